#!/usr/bin/env python3
"""Concurrent sessions through the product build under Wine: kxhost.exe with KxphYmsg.dll.

kxloadgen (native) opens COUNT client connections to kxhost.exe and keeps every one open; each
sends one type-6 message (scanned, passed) that the upstream server echoes back through the
relay. A session counts as served when its echo came back whole while all the others were still
open. kxhost.exe spreads the sessions over --workers processes (Wine fits about 1,870 session
threads in one 32-bit process) and is stopped with a quit on its standard input, which must
end every worker cleanly. Then a short throughput run of each kind of traffic through one
kxhost.exe process, for the Wine figure beside the linux one.
Exit code 0 only when every session was served and kxhost.exe stopped cleanly.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import compare


def wine_relay(win32, workdir, extra=()):
    home = os.path.join(workdir, "kxhost-win32")
    os.makedirs(home, exist_ok=True)
    for name in ("kxhost.exe", "KxphYmsg.dll", "KxDbg32.dll"):
        shutil.copy2(os.path.join(win32, name), home)
    with open(os.path.join(home, "KxProxy.ini"), "w") as f:
        f.write("[InteractiveSession]\r\nEnable=0\r\n[ServiceSession]\r\nEnable=0\r\n")
    env = dict(os.environ, WINEPREFIX=os.path.join(win32, "wineprefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    return compare.Relay("kxhost.exe", "kxhost.exe under Wine", lambda port, sink, wd: [
        "wine", os.path.join(home, "kxhost.exe"), "--listen", "127.0.0.1:%d" % port,
        "--upstream", "127.0.0.1:%d" % sink, "--mode", "0", "--block", compare.NEVER_MATCHES] + list(extra), env)


def sessions(loadgen, relay, count, window, timeout, workdir):
    gen = subprocess.Popen([loadgen, "sessions", "--count", str(count), "--window", str(window),
                            "--timeout", str(timeout)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    log_path = os.path.join(workdir, "kxhost-sessions.err")
    proc = None
    try:
        line = gen.stdout.readline().split()
        if len(line) != 2 or line[0] != "sink":
            raise RuntimeError("kxloadgen did not start")
        port = compare.free_port()
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(relay.command(port, int(line[1]), workdir), cwd=workdir, env=relay.env,
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.time() + 60
        while not compare.listening(port):
            if proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("kxhost.exe did not listen (see %s)" % log_path)
            time.sleep(0.05)
        gen.stdin.write("go 127.0.0.1:%d\n" % port)
        gen.stdin.flush()
        result = gen.stdout.readline().split()
        alive = proc.poll() is None
        gen.stdin.write("done\n")
        gen.stdin.flush()
        # The sessions close with kxloadgen's; a quit then drains and ends every worker.
        quit = time.time()
        proc.stdin.write(b"quit\n")
        proc.stdin.close()
        stopped = proc.wait(240)
        stop_seconds = time.time() - quit
    finally:
        compare.stop(proc, 10)
        try:
            gen.stdin.close()
            gen.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            gen.kill()
    if not result or result[0] != "result":
        raise RuntimeError("kxloadgen gave no result")
    values = dict(field.split("=") for field in result[1:])
    with open(log_path, errors="replace") as f:
        errors = [l.rstrip() for l in f if l.strip()]
    return values, alive, stopped, stop_seconds, errors


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--win32", default=os.path.join(here, "..", "..", "build", "win32"))
    parser.add_argument("--linux", default=os.path.join(here, "..", "..", "build", "linux"),
                        help="the linux build folder, for kxloadgen")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--window", type=int, default=100, help="sessions waiting for their echo at once")
    parser.add_argument("--timeout", type=float, default=240, help="time limit of the session run (s)")
    parser.add_argument("--seconds", type=float, default=3, help="time of each throughput run; 0: none")
    parser.add_argument("--max-sessions", type=int, help="passed to kxhost.exe (default: kxhost's own limit)")
    parser.add_argument("--workers", type=int, default=2,
                        help="kxhost.exe's worker processes for the session run (1: one process alone)")
    args = parser.parse_args()
    win32, loadgen = os.path.abspath(args.win32), os.path.join(os.path.abspath(args.linux), "kxloadgen")
    for path in (os.path.join(win32, "kxhost.exe"), os.path.join(win32, "KxphYmsg.dll"), loadgen):
        if not os.path.exists(path):
            sys.exit("load-wine: %s missing (make linux win32)" % path)

    with tempfile.TemporaryDirectory(prefix="kx-load-wine-") as workdir:
        limit = ["--max-sessions", str(args.max_sessions)] if args.max_sessions else []
        pool = wine_relay(win32, workdir, limit + ["--workers", str(args.workers), "--control-stdin",
                                                   "--drain-seconds", "0", "--quiet"])
        values, alive, stopped, stop_seconds, errors = sessions(loadgen, pool, args.count, args.window, args.timeout,
                                                                 workdir)
        print("%s sessions through kxhost.exe under Wine (%s), all kept open: %s served, %s failed, "
              "%s pending; peak %s concurrent upstream connections; %s s; kxhost.exe %s at the end, exit code %s "
              "%.1f s after the quit" % (values["count"], "%d worker processes" % args.workers if args.workers > 1
                                         else "one process", values["served"], values["failed"],
                                         values["pending"], values["peak_upstream"], values["seconds"],
                                         "running" if alive else "NOT running", stopped, stop_seconds))
        if errors:
            kinds = sorted(set(re.sub(r"\d+", "N", l) for l in errors))
            print("kxhost.exe reported %d error lines: %s" % (len(errors), "; ".join(kinds[:3])))
        relay = wine_relay(win32, workdir, limit)
        if args.seconds > 0:
            for kind, label in compare.KINDS:
                m = compare.measure(loadgen, relay, kind, args.seconds, workdir, start_timeout=60)
                print("throughput under Wine, %s: %.3f Gbit/s, %.1f CPU s/GiB (kxhost.exe's process, wineserver "
                      "not counted)" % (label, m["gbps"], m["cpu"]))
    ok = values["served"] == values["count"] and alive and stopped == 0
    print("load-wine: %s" % ("all sessions served" if ok else "NOT all sessions served"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
