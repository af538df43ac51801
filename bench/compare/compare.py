#!/usr/bin/env python3
"""kxhost with the module beside socat -b4096 and HAProxy (no splice), on loopback.

Each run starts a fresh relay between kxloadgen's client and server, streams one kind of traffic
one way for a fixed time, and reads the relay process's CPU time before and after. Runs are
interleaved: every round measures every kind through every relay, in an order that turns from
round to round. Prints a Markdown table of medians; each ratio (kxhost / peer, per round) comes
with its spread over the rounds (min-max).
"""

import argparse
import datetime
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

KINDS = [
    ("raw", "raw bytes (not YMSG), one way"),
    ("ymsg", "YMSG packets of an uninspected type, 1 KiB each"),
    ("message", "type-6 messages, 1 KiB, scanned"),
]
# Ping-pong kinds and their message sizes.
PING_SIZES = {"latency": 100, "latency6k": 6000}
# Occurs nowhere in the generated text: every message is scanned and passes.
NEVER_MATCHES = "zqxvjkbwnevermatches"
GIB = 1024 ** 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True when something listens on 127.0.0.1:port (read from /proc: a test connection would
    reach the sink)."""
    want = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == want and fields[3] == "0A":
                return True
    return False


def cpu_seconds(pid):
    """User plus system time of every thread of the process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The CPUs of the relay and of kxloadgen (None: wherever the scheduler puts them; see --no-pin).
PIN = {"relay": None, "loadgen": None}


def pinned(cpus):
    """A preexec_fn that puts the child on the given CPUs, or None."""
    return (lambda: os.sched_setaffinity(0, cpus)) if cpus else None


def stop(proc, grace):
    """Ends a child still running: terminate, then kill after `grace` seconds."""
    if proc is not None and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Relay:
    """A relay under test: command(port, sink_port, workdir) gives its command line."""

    def __init__(self, name, label, command, env=None):
        self.name, self.label, self.command, self.env = name, label, command, env

    def start(self, port, sink_port, workdir, stderr=subprocess.PIPE):
        return subprocess.Popen(self.command(port, sink_port, workdir), cwd=workdir, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                                preexec_fn=pinned(PIN["relay"]))


def kxhost_relay(build, workdir, name="kxhost", label="kxhost"):
    # A copy of kxhost and its libraries beside a KxProxy.ini of our own: the log is off whatever
    # lies in the build folder.
    home = os.path.join(workdir, name)
    os.makedirs(home, exist_ok=True)
    for binary in ("kxhost", "KxphYmsg.so", "KxDbg32.so"):
        shutil.copy2(os.path.join(build, binary), home)
    with open(os.path.join(home, "KxProxy.ini"), "w") as f:
        f.write("[InteractiveSession]\nEnable=0\n[ServiceSession]\nEnable=0\n")
    return Relay(name, label, lambda port, sink, wd: [
        os.path.join(home, "kxhost"), "--listen", "127.0.0.1:%d" % port,
        "--upstream", "127.0.0.1:%d" % sink, "--mode", "0", "--block", NEVER_MATCHES])


def socat_relay(socat):
    return Relay("socat", "socat -b4096", lambda port, sink, wd: [
        socat, "-b4096", "TCP4-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "TCP4:127.0.0.1:%d" % sink])


def haproxy_relay(haproxy):
    def command(port, sink, wd):
        config = os.path.join(wd, "haproxy-%d.cfg" % port)
        with open(config, "w") as f:
            f.write("global\n  nbthread 1\n  nosplice\n  maxconn 64\n"
                    "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 120s\n"
                    "  timeout server 120s\n"
                    "listen relay\n  bind 127.0.0.1:%d\n  server sink 127.0.0.1:%d\n" % (port, sink))
        return [haproxy, "-db", "-f", config]
    return Relay("haproxy", "HAProxy (no splice)", command)


def perf_observer(args, settle, grace):
    """An observer (see run) that attaches `perf ARGS -p PID` to the relay, lets it settle for
    `settle` seconds before the traffic, and stops it with SIGINT once the traffic is through."""
    def observe(pid):
        profiler = subprocess.Popen(["perf"] + args + ["-p", str(pid)], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        time.sleep(settle)

        def finish():
            profiler.send_signal(signal.SIGINT)
            profiler.wait(grace)
        return finish
    return observe


def perf_record(out):
    """An observer that records the relay under perf with DWARF call chains (the C library has no
    frame pointers)."""
    return perf_observer(["record", "-q", "-F", "999", "--call-graph", "dwarf,16384", "-o", out], 0.5, 60)


def run(loadgen_args, relay, workdir, start_timeout=15, observe=None):
    """Runs kxloadgen with the relay between its client and server: its result fields and the
    relay's CPU seconds meanwhile. observe(pid), when given, is called once the relay listens and
    returns what to call once the traffic is through (a profiler attached meanwhile)."""
    gen = subprocess.Popen(loadgen_args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                           preexec_fn=pinned(PIN["loadgen"]))
    proc = None
    try:
        line = gen.stdout.readline().split()
        if len(line) != 2 or line[0] != "sink":
            raise RuntimeError("kxloadgen did not start")
        port = free_port()
        proc = relay.start(port, int(line[1]), workdir)
        deadline = time.time() + start_timeout
        while not listening(port):
            if proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("%s did not listen: %s" % (relay.name, proc.stderr.read().decode(errors="replace")
                                                              if proc.poll() is not None else "time-out"))
            time.sleep(0.01)
        finish = observe(proc.pid) if observe else None
        cpu0 = cpu_seconds(proc.pid)
        gen.stdin.write("go 127.0.0.1:%d\n" % port)
        gen.stdin.flush()
        result = gen.stdout.readline().split()
        # socat ends by itself once both directions are done: then its resource usage from wait4.
        ended, _, usage = os.wait4(proc.pid, os.WNOHANG)
        cpu1 = usage.ru_utime + usage.ru_stime if ended else cpu_seconds(proc.pid)
        if not result or result[0] != "result":
            raise RuntimeError("kxloadgen gave no result")
        values = dict(field.split("=") for field in result[1:])
        if finish:
            finish()
        gen.stdin.write("done\n")
        gen.stdin.flush()
    finally:
        stop(proc, 5)
        try:
            gen.stdin.close()
        except OSError:
            pass
        try:
            gen.wait(10)
        except subprocess.TimeoutExpired:
            gen.kill()
    return values, cpu1 - cpu0


def measure(loadgen, relay, kind, seconds, workdir, start_timeout=15, observe=None):
    """One kind of traffic streamed one way through the relay (observe: as for run)."""
    values, cpu = run([loadgen, "stream", "--kind", kind, "--seconds", str(seconds)], relay, workdir,
                      start_timeout, observe)
    received, elapsed = int(values["received"]), float(values["seconds"])
    if values["intact"] != "1":
        raise RuntimeError("%s: %s traffic came out changed or short (sent %s, received %d)"
                           % (relay.name, kind, values["sent"], received))
    return {"gbps": received * 8 / elapsed / 1e9, "cpu": cpu / (received / GIB),
            "msgs": received / 1024 / elapsed}


def latency(loadgen, relay, size, seconds, workdir):
    """Messages of `size` bytes out and back, one at a time (5,000 at most): round-trip
    percentiles in microseconds."""
    values, _ = run([loadgen, "pingpong", "--size", str(size), "--seconds", str(seconds)], relay, workdir)
    if values["intact"] != "1" or int(values["count"]) == 0:
        raise RuntimeError("%s: the ping-pong came back changed or not at all" % relay.name)
    return {"p50": float(values["p50_us"]), "p99": float(values["p99_us"])}


def spread(values):
    # Two decimals, or two significant digits for ratios far below 1 (a stalled peer).
    def show(v):
        return "%.2f" % v if v >= 0.1 else "%.2g" % v
    return "%s (%s–%s)" % (show(statistics.median(values)), show(min(values)), show(max(values)))


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores, Linux %s" % (model, os.cpu_count() or 0, platform.release())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build", "linux"),
                        help="the linux build folder (kxhost, KxphYmsg.so, kxloadgen)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=3, help="streaming time of each run")
    parser.add_argument("--kinds", default="raw,ymsg,message,latency,latency6k",
                        help="raw, ymsg, message (streams); latency, latency6k (ping-pong of 100 and "
                             "6,000-byte messages: the latter outgrows the relay's 4 KiB buffers)")
    parser.add_argument("--relays", default="kxhost,socat,haproxy")
    parser.add_argument("--baseline", metavar="DIR",
                        help="another build's folder (kxhost, KxphYmsg.so, KxDbg32.so): measured as one more "
                             "peer, to see what a change gained")
    parser.add_argument("--perf", metavar="DIR",
                        help="after the rounds, one more kxhost run of each kind under perf record "
                             "(not in the table): DIR/kxhost-KIND.data")
    parser.add_argument("--no-pin", action="store_true",
                        help="leave the processes where the scheduler puts them; by default, with three CPUs "
                             "or more, the relay runs on one CPU and kxloadgen on two others, the same for "
                             "every relay, so that runs do not differ by where they happened to land")
    args = parser.parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    if not args.no_pin and len(cpus) >= 3:
        PIN["relay"], PIN["loadgen"] = {cpus[-1]}, {cpus[-2], cpus[-3]}
    if args.rounds < 1 or not 0 < args.seconds <= 60:
        parser.error("--rounds must be at least 1 and --seconds in (0, 60]")

    build = os.path.abspath(args.build)
    loadgen = os.path.join(build, "kxloadgen")
    for name in ("kxhost", "KxphYmsg.so", "KxDbg32.so", "kxloadgen"):
        if not os.path.exists(os.path.join(build, name)):
            sys.exit("bench-compare: %s missing in %s (make linux)" % (name, build))
    kinds = [k for k in args.kinds.split(",") if k]
    wanted = args.relays.split(",")
    with tempfile.TemporaryDirectory(prefix="kx-bench-compare-") as workdir:
        relays = [kxhost_relay(build, workdir)]
        if args.baseline:
            relays.append(kxhost_relay(os.path.abspath(args.baseline), workdir, "baseline", "kxhost (baseline)"))
        socat = shutil.which("socat")
        haproxy = shutil.which("haproxy") or ("/usr/sbin/haproxy" if os.access("/usr/sbin/haproxy", os.X_OK) else None)
        if "socat" in wanted:
            if socat:
                relays.append(socat_relay(socat))
            else:
                print("bench-compare: socat not installed: left out", file=sys.stderr)
        if "haproxy" in wanted:
            if haproxy:
                relays.append(haproxy_relay(haproxy))
            else:
                print("bench-compare: HAProxy not installed: left out", file=sys.stderr)
        results = {kind: {r.name: [] for r in relays} for kind in kinds}
        for rnd in range(args.rounds):
            for i, kind in enumerate(kinds):
                shift = (rnd + i) % len(relays)
                for relay in relays[shift:] + relays[:shift]:
                    if kind in PING_SIZES:
                        m = latency(loadgen, relay, PING_SIZES[kind], args.seconds, workdir)
                        shown = "p50 %6.1f µs  p99 %6.1f µs" % (m["p50"], m["p99"])
                    else:
                        m = measure(loadgen, relay, kind, args.seconds, workdir)
                        shown = "%6.2f Gbit/s  %6.2f CPU s/GiB" % (m["gbps"], m["cpu"])
                    results[kind][relay.name].append(m)
                    print("round %d  %-8s %-20s %s" % (rnd + 1, kind, relay.label, shown), file=sys.stderr, flush=True)
        if args.perf:
            os.makedirs(args.perf, exist_ok=True)
            for kind in (k for k in kinds if k not in PING_SIZES):
                out = os.path.abspath(os.path.join(args.perf, "kxhost-%s.data" % kind))
                measure(loadgen, relays[0], kind, args.seconds, workdir, observe=perf_record(out))
                print("profile of kxhost, %s: %s" % (kind, out), file=sys.stderr)
    lines = table_rows(relays, results, args.rounds, args.seconds)
    print("\n".join(lines))


def table_rows(relays, results, rounds, seconds):
    peers = [r for r in relays if r.name != "kxhost"]
    where = ("the relay on CPU %s, kxloadgen on CPUs %s" % (
        ",".join(map(str, sorted(PIN["relay"]))), ",".join(map(str, sorted(PIN["loadgen"]))))
        if PIN["relay"] else "unpinned")
    lines = ["%s, %s; %d rounds of %g s a run, interleaved, %s; medians; ratio = kxhost / peer in each "
             "round, median (min–max)" % (datetime.date.today().isoformat(), machine(), rounds, seconds, where), "",
             "| traffic | kxhost |" + "".join(" %s | ratio |" % p.label for p in peers),
             "|---|---|" + "---|---|" * len(peers)]

    def row(label, kind, key, unit, msgs, digits=2):
        runs = results[kind]
        kx = runs["kxhost"]

        def median(rs, k):
            return statistics.median(v[k] for v in rs)
        cells = [label, "%.*f%s" % (digits, median(kx, key), unit) +
                 (" (%.0f k msg/s)" % (median(kx, "msgs") / 1000) if msgs else "")]
        for p in peers:
            cells.append("%.*f" % (digits, median(runs[p.name], key)) +
                         (" (%.0f k)" % (median(runs[p.name], "msgs") / 1000) if msgs else ""))
            cells.append(spread([a[key] / b[key] for a, b in zip(kx, runs[p.name])]))
        return "| " + " | ".join(cells) + " |"

    for kind, label in KINDS:
        if kind in results:
            lines.append(row(label, kind, "gbps", " Gbit/s", kind == "message"))
    short = {"raw": "raw", "ymsg": "uninspected YMSG", "message": "scanned type 6"}
    for kind, _ in KINDS:
        if kind in results:
            lines.append(row("CPU s/GiB, " + short[kind], kind, "cpu", "", False))
    for kind, size in PING_SIZES.items():
        if kind in results:
            for q in ("p50", "p99"):
                lines.append(row("type-6 ping-pong of %d bytes, %s" % (size, q), kind, q, " µs", False, 0))
    return lines


if __name__ == "__main__":
    main()
