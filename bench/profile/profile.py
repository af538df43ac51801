#!/usr/bin/env python3
"""Where kxhost's CPU time goes per relayed unit (1 KiB: a message, or 1 KiB of raw bytes).

For each kind of traffic of bench/compare (raw, ymsg, message) it streams through a kxhost of the
given build, pinned as the comparison pins:
  - --runs plain runs: throughput and the process's user and system time a unit (the figures of
    the table; nothing attached);
  - one run under `perf stat` on the syscall tracepoints: the calls a unit;
  - one run under `perf record` (DWARF call chains): each sample's stack is put in one place of a
    table (the framer, the packet record, the pair walk, the readers, the policy, a syscall by its
    caller, ...), with the inlined frames that perf reads from the debug lines, so that a build
    with link-time optimisation still tells its parts apart.
The share of samples of a place times the CPU time of a unit (from the plain runs) is its cost a
unit. Build with frame pointers and debug lines (README, "Performance"): build/prof.

  bench/profile/profile.py --build build/prof [--kinds raw,ymsg,message] [--seconds 5] [--runs 3]
"""

import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "compare"))
import compare  # noqa: E402

UNIT = 1024
TICK = os.sysconf("SC_CLK_TCK")
SYSCALLS = ["poll", "ppoll", "select", "recvfrom", "sendto", "ioctl", "setsockopt", "futex", "read", "write"]

# Where a sample of user code counts: the innermost frame of ours (inlined frames included) that
# matches a row, neutral frames (helpers that serve every place) stepped over. First match wins.
PLACES = [
    ("framer", r"^CYmsgFrameDecoder::"),
    ("packet record", r"^CYmsgServicePacket::"),
    ("parser: header", r"^CYmsgPacketParser::(ParsePacketHeader|DecodeHeader|PartView|GetPacketData|"
                       r"ParseInnerHeader)"),
    ("parser: readers and clean-up", r"^(CYmsgReaders::|CYmsgMarkup::|CYmsgHtmlReferences::|"
                                     r"CYmsgPacketParser::(ReadText|KeepText|RemoveFormatting|ReaderText))"),
    ("parser: pair walk", r"^(CYmsgPairWalks::|CYmsgKeyNumber::|YmsgKeySet::|CYmsgPacketParser::)"),
    ("scan call, module side", r"^(CYmsgInspector::ScanRecord|CYmsgSession::Scan)"),
    ("inspector (decision)", r"^CYmsgInspector::|^(FindInspectedService|IsYmsgSignature)"),
    ("worker shell", r"^(CYmsgServiceSession::|CYmsgServiceSocket::|CWorkerSession::|CYmsgSession::)"),
    ("relay: sockets, session", r"^(CBufferedSocket::|CBufferedSession::)"),
    ("scan callback, kxhost", r"^HostCallbacks::"),
    ("policy", r"^(ScanPolicy::|WordSearcher::|WordSet::|TextFolder::|LegacyCharset::|BlockPattern|"
               r"\(anonymous namespace\)::(IsAscii|Trim|SameRecipient))"),
    ("verdicts and metrics", r"^(HostStats::|ThreadCounts::|VerdictWriter::|MetricsExporter)"),
    ("log level checks", r"^(KxCommon::DebugLog|KxCommon::.*Log)"),
    ("platform layer", r"^(send|recv|select|ioctlsocket|setsockopt|getsockopt|WSAGetLastError|KxWakeup::|"
                       r"closesocket|shutdown|KxSelect)"),
    ("kxhost, other", r"^(ProxyHost::|StackProbe::|WorkerPool::)"),
]
NEUTRAL = re.compile(r"^(CYmsgByteView::|std::|operator new|operator delete|__gnu_cxx::|YmsgDecision|YmsgPiece|"
                     r"(__)?mem(cpy|move|chr|cmp|set)|strlen)")
OURS = ("KxphYmsg.so", "kxhost", "KxDbg32.so")
# The C library's entry points of the syscalls, for samples on the way into or out of the kernel.
LIBC_SYSCALLS = {"__libc_send": "sendto", "__send": "sendto", "__libc_recv": "recvfrom", "__recv": "recvfrom",
                 "__poll": "poll", "__GI___poll": "poll", "__ioctl": "ioctl", "__GI___ioctl": "ioctl",
                 "setsockopt": "setsockopt", "__setsockopt": "setsockopt", "__GI___setsockopt": "setsockopt"}
FRAME = re.compile(r"^\s*([0-9a-f]+) (.*) \((.*)\)$")


def place_of(sym):
    for name, pattern in PLACES:
        if re.search(pattern, sym):
            return name
    return None


def proc_times(pid):
    """(user, system) seconds of the process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) / TICK, int(fields[12]) / TICK


def times_observer(box):
    def observe(pid):
        before = proc_times(pid)

        def finish():
            after = proc_times(pid)
            box["user"], box["sys"] = after[0] - before[0], after[1] - before[1]
        return finish
    return observe


def stat_observer(out):
    events = ",".join("syscalls:sys_enter_" + s for s in SYSCALLS)
    return compare.perf_observer(["stat", "-x", ",", "-e", events, "-o", out], 0.3, 60)


def record_observer(out, freq, stack):
    return compare.perf_observer(["record", "-q", "-F", str(freq), "--call-graph", "dwarf,%d" % stack, "-o", out], 0.5, 120)


def read_stat(path):
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_"):
                try:
                    counts[fields[2][len("syscalls:sys_enter_"):]] = int(fields[0])
                except ValueError:
                    pass
    return counts


def samples(data):
    """Each sample of perf.data as (period, frames leaf first: (symbol, dso, inlined))."""
    text = subprocess.run(["perf", "script", "-i", data, "-F", "period,ip,sym,dso", "--inline"],
                          capture_output=True, text=True, check=True).stdout
    period, frames = None, []
    for line in text.splitlines() + [""]:
        if not line.strip():
            if period is not None and frames:
                yield period, frames
            period, frames = None, []
            continue
        m = FRAME.match(line)
        if m:
            sym, dso = m.group(2), m.group(3)
            sym = re.sub(r"\+0x[0-9a-f]+$", "", sym)
            frames.append((sym, os.path.basename(dso), dso == "inlined", m.group(1)))
        elif period is None:
            try:
                period = int(line.split()[-1])
            except ValueError:
                period = 1


def resolved(frames):
    """The frames as (symbol, dso, inlined), an inlined frame given the DSO of the real frame at its
    address (perf prints the inlined frames of a library's code without that frame)."""
    out = []
    for i, (sym, dso, inlined, addr) in enumerate(frames):
        if inlined:
            real = next((f for f in frames[i + 1:] if not f[2]), None)
            dso = real[1] if real is not None and real[3] == addr else "library"
        out.append((sym, dso, inlined))
    return out


def our_frames(frames):
    """Our frames, leaf first, inlined ones included."""
    return [sym for sym, dso, _ in frames if dso in OURS]


def short(sym):
    """A symbol without its argument list and template arguments, as a table shows it."""
    lam = "{lambda" in sym
    out, depth = [], 0
    for i, c in enumerate(sym):
        if c == "<" and not sym.startswith("operator<", max(0, i - 8)):
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0:
            if c == "(" and i > 0 and sym[i - 1] not in " :" and "anonymous" not in sym[i:i + 10]:
                break
            out.append(c)
    return "".join(out) + ("::{lambda}" if lam and "{lambda" not in "".join(out) else "")


def call_site(ours, depth=2):
    """The caller of a syscall as its first frames of ours, the platform layer stepped over."""
    names = []
    for sym in ours:
        name = short(sym)
        if place_of(sym) == "platform layer" or (names and names[-1] == name):
            continue
        names.append(name)
        if len(names) == depth:
            break
    return " < ".join(names) or "?"


def classify(frames):
    """(place, detail) of one sample."""
    frames = resolved(frames)
    leaf_sym, leaf_dso, _ = frames[0]
    ours = our_frames(frames)
    if leaf_dso == "[kernel.kallsyms]" or leaf_dso.startswith("[kernel"):
        syscall = None
        for sym, _, _ in frames:
            m = re.match(r"^__(?:x64|ia32)_sys_(\w+)", sym)
            if m:
                syscall = m.group(1)
                break
        if syscall is None:
            for sym, dso, _ in frames:
                if not dso.startswith("[kernel") and sym in LIBC_SYSCALLS:
                    syscall = LIBC_SYSCALLS[sym]
                    break
        if syscall is None:
            kernel = [s for s, d, _ in frames if d.startswith("[kernel")]
            if any("page_fault" in s for s in kernel):
                return "kernel: page faults", short(ours[0]) if ours else leaf_sym
            if any("syscall" in s.lower() for s in kernel):
                syscall = "entry and exit"
            else:
                return "kernel: interrupts, scheduler", kernel[-1] if kernel else leaf_sym
        return "kernel: " + syscall, call_site(ours)
    if leaf_dso in OURS:
        for sym in ours:
            if NEUTRAL.match(sym):
                continue
            place = place_of(sym)
            if place:
                return place, short(ours[0])
        return "ours, unplaced", short(ours[0]) if ours else leaf_sym
    callee = short(leaf_sym)
    if callee in LIBC_SYSCALLS:
        # The C library's syscall stub: a sample that lands there comes from the call (a timer tick
        # in the kernel is often taken on the way back out).
        return "kernel: " + LIBC_SYSCALLS[callee], call_site(ours)
    # A library's code (the C library: memchr, memmove, malloc; libstdc++): counted where it was called.
    for sym in ours:
        if NEUTRAL.match(sym):
            continue
        place = place_of(sym)
        if place:
            return place, "%s (%s)" % (callee, short(sym))
    return "libraries, unplaced", callee


def profile(data):
    places = collections.Counter()
    details = collections.defaultdict(collections.Counter)
    count = 0
    for period, frames in samples(data):
        place, detail = classify(frames)
        places[place] += period
        details[place][detail] += period
        count += 1
    return count, places, details


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build", "prof"))
    parser.add_argument("--kinds", default="raw,ymsg,message")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--runs", type=int, default=3, help="plain runs of each kind, for the CPU time a unit")
    parser.add_argument("--freq", type=int, default=1999)
    parser.add_argument("--stack", type=int, default=8192, help="bytes of stack copied a sample")
    parser.add_argument("--keep", metavar="DIR", help="keep the perf data in DIR")
    parser.add_argument("--details", type=int, default=4, help="call sites or functions shown a place")
    args = parser.parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 3:
        compare.PIN["relay"], compare.PIN["loadgen"] = {cpus[-1]}, {cpus[-2], cpus[-3]}
    build = os.path.abspath(args.build)
    loadgen = os.path.join(build, "kxloadgen")
    with tempfile.TemporaryDirectory(prefix="kx-profile-") as workdir:
        keep = os.path.abspath(args.keep) if args.keep else workdir
        os.makedirs(keep, exist_ok=True)
        relay = compare.kxhost_relay(build, workdir)
        print("%s; kxhost of %s; relay on CPU %s, kxloadgen on %s; load average %s at the start" % (
            compare.machine(), build, ",".join(map(str, sorted(compare.PIN["relay"] or []))),
            ",".join(map(str, sorted(compare.PIN["loadgen"] or []))), " ".join(
                open("/proc/loadavg").read().split()[:3])))
        for kind in args.kinds.split(","):
            runs = []
            for _ in range(args.runs):
                box = {}
                m = compare.measure(loadgen, relay, kind, args.seconds, workdir, observe=times_observer(box))
                runs.append((m, box))
            gbps = statistics.median(m["gbps"] for m, _ in runs)
            # CPU a unit from the process's own times: µs per 1 KiB.
            per_unit = statistics.median(m["cpu"] / (1024 ** 3 / UNIT) * 1e6 for m, _ in runs)
            user_share = statistics.median(b["user"] / max(b["user"] + b["sys"], 1e-9) for _, b in runs)
            stat_out = os.path.join(keep, "stat-%s.txt" % kind)
            m_stat = compare.measure(loadgen, relay, kind, args.seconds, workdir, observe=stat_observer(stat_out))
            counts = read_stat(stat_out)
            # The units of the stat run: its bytes over the stat's window are not known exactly; the
            # run's whole stream is the window (perf stat attaches before the traffic starts).
            stat_units = m_stat["gbps"] * 1e9 / 8 / UNIT * args.seconds
            data = os.path.join(keep, "kxhost-%s.data" % kind)
            compare.measure(loadgen, relay, kind, args.seconds, workdir,
                            observe=record_observer(data, args.freq, args.stack))
            count, places, details = profile(data)
            total = sum(places.values())
            print()
            print("## %s: %.2f Gbit/s (%.0f k units/s), %.3f µs CPU a unit, %.0f%% of it user" % (
                kind, gbps, gbps * 1e9 / 8 / UNIT / 1000, per_unit, 100 * user_share))
            print("runs: " + "; ".join("%.2f Gbit/s %.3f µs" % (m["gbps"], m["cpu"] / (1024 ** 2) * 1e6)
                                       for m, _ in runs))
            print("syscalls a unit: " + ", ".join("%s %.3f" % (s, counts[s] / stat_units)
                                                  for s in SYSCALLS if counts.get(s)))
            print("%d samples" % count)
            print()
            print("| place | share of CPU | ns a unit | where (share of the place) |")
            print("|---|---|---|---|")
            for place, weight in places.most_common():
                share = weight / total
                top = details[place].most_common(args.details)
                where = "; ".join("%s %.0f%%" % (d, 100 * w / weight) for d, w in top)
                print("| %s | %.1f%% | %.0f | %s |" % (place, 100 * share, share * per_unit * 1000, where))


if __name__ == "__main__":
    main()
