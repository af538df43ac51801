#!/usr/bin/env python3
"""Mutation run over a few source files: each mutant is one small change to one line (a comparison
flipped, a bound moved by one, a condition negated, a statement or a constant changed), built in a
scratch copy of the tree and run against the tests that guard the file. A mutant is caught when a
test fails (or times out), survives when every test passes, and does not count when it does not
build. Writes one line per mutant (mutants.tsv) and caught/total per file (summary.txt).

    tests/mutation/mutate.py [--workers 4] [--out DIR] [--only FILE ...] [--list]

Each worker has a copy of the tree and a build folder of its own and builds with one job, so
--workers is also the number of compilers running at once.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The files under test, with the test executables that guard them, fastest first: a mutant stops
# at the first stage that fails, so the slow module tests run only for what the unit tests miss.
FAST_YMSG = ["ymsg_parser_tests", "ymsg_session_tests", "YmsgParserFuzz_replay", "YmsgWorkerFuzz_replay",
             "YmsgFramerFuzz_replay"]
# The module's own tests, its log, and its tests again with every service that carries text inspected.
MODULE = ["kxph_module_tests", "kxph_module_log_tests", "kxph_module_alltext_tests"]
TARGETS = {
    "ymsg/YmsgFrameDecoder.cpp": [FAST_YMSG, MODULE],
    "ymsg/YmsgMarkup.cpp": [FAST_YMSG, MODULE],
    "ymsg/YmsgServiceSession.cpp": [FAST_YMSG, MODULE],
    "ymsg/YmsgInspector.cpp": [FAST_YMSG, MODULE],
    "ymsg/YmsgSession.cpp": [FAST_YMSG, ["kxproxy_tests", "kxproxy_concurrency_tests"], MODULE],
    "lib/SessionManager.cpp": [["kxproxy_tests", "kxproxy_concurrency_tests", "ymsg_session_tests"], MODULE],
    "host/ScanPolicy.cpp": [["kxhost_unit_tests", "kxhost_concurrency_tests"]],
}
# Seconds a stage's test may take: the unit tests take milliseconds, so a mutant that makes one
# loop for good is caught by its timeout without holding a worker for long.
STAGE_TIMEOUTS = [15, 120, 120]

RELATIONAL = {"==": "!=", "!=": "==", "<": "<=", "<=": "<", ">": ">=", ">=": ">"}
DECL_START = re.compile(
    r"^\s*(const\s+|static\s+|constexpr\s+)*(auto|bool|char|int|long|unsigned|size_t|u?int\d+_t|double|float|"
    r"std::[\w:<>, ]+|[A-Z]\w*(::\w+)*[\s\*&]+\w+)\b")


def mask(line):
    """The line with string and character literals and any // comment blanked out (same length)."""
    out = []
    i = 0
    quote = None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                out.append("  ")
                i += 2
                continue
            out.append(" " if c != quote else c)
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            out.append(c)
        elif line.startswith("//", i):
            out.append(" " * (len(line) - i))
            break
        else:
            out.append(c)
        i += 1
    return "".join(out)[: len(line)]


def matching_paren(text, open_at):
    depth = 0
    for k in range(open_at, len(text)):
        if text[k] == "(":
            depth += 1
        elif text[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def mutants_of(path):
    """(line number, kind, new line) for every mutant of the file."""
    lines = open(os.path.join(ROOT, path), encoding="utf-8").read().split("\n")
    found = []
    in_block_comment = False
    for n, line in enumerate(lines):
        stripped = line.strip()
        if in_block_comment:
            in_block_comment = "*/" not in stripped
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if not stripped or stripped.startswith(("//", "#", "static_assert")) or "KX_COUNT_WORK" in line:
            continue
        m = mask(line)
        seen = set()

        def add(kind, new):
            if new != line and new not in seen:
                seen.add(new)
                found.append((n + 1, kind, new))

        # Comparisons flipped and bounds moved by one (binary operators stand between blanks).
        for hit in re.finditer(r"(?<= )(==|!=|<=|>=|<|>)(?= )", m):
            op = hit.group(1)
            add("compare " + op + " -> " + RELATIONAL[op], line[: hit.start()] + RELATIONAL[op] + line[hit.end():])
        for hit in re.finditer(r"(?<= )(&&|\|\|)(?= )", m):
            other = "||" if hit.group(1) == "&&" else "&&"
            add("logic " + hit.group(1) + " -> " + other, line[: hit.start()] + other + line[hit.end():])
        for hit in re.finditer(r"(?<= )([+-])(?= )", m):
            other = "-" if hit.group(1) == "+" else "+"
            add("arith " + hit.group(1) + " -> " + other, line[: hit.start()] + other + line[hit.end():])
        for hit in re.finditer(r"\b(true|false)\b", m):
            other = "false" if hit.group(1) == "true" else "true"
            add("bool " + hit.group(1) + " -> " + other, line[: hit.start()] + other + line[hit.end():])
        # A condition negated.
        for hit in re.finditer(r"\b(if|while) \(", m):
            open_at = hit.end() - 1
            close = matching_paren(m, open_at)
            if close > 0:
                add("negate " + hit.group(1),
                    line[: open_at + 1] + "!(" + line[open_at + 1: close] + ")" + line[close:])
        # A constant moved by one where it bounds or counts something.
        if re.search(r"(==|!=|<|>|return|\+|-|\*|\[)", m) and not re.match(r"^\s*\{", m):
            for hit in re.finditer(r"(?<![\w.])(\d+)(?![\w.])", m):
                value = int(hit.group(1))
                add("const " + hit.group(1) + " -> " + str(value + 1),
                    line[: hit.start()] + str(value + 1) + line[hit.end():])
                if value > 0:
                    add("const " + hit.group(1) + " -> " + str(value - 1),
                        line[: hit.start()] + str(value - 1) + line[hit.end():])
        # A whole statement dropped: a call, an assignment, an increment, a break or continue.
        if (m.rstrip().endswith(";") and m.count("(") == m.count(")") and not DECL_START.match(m)
                and not stripped.startswith(("return ", "case ", "default", "}", "delete ", "using ", "typedef"))
                and (re.match(r"^\s*(break|continue|return);", m) or re.search(r"[\w\]\)]\s*(=|\+=|-=|\|=|&=)\s", m)
                     or re.match(r"^\s*(\+\+|--)?[\w\.\->\[\]\*:]+(\+\+|--)?\s*(\(.*\))?;\s*$", m))):
            indent = line[: len(line) - len(line.lstrip())]
            add("drop statement", indent + ";")
    return lines, found


class Worker:
    def __init__(self, index, scratch):
        self.index = index
        self.src = os.path.join(scratch, "w%d" % index, "src")
        self.build = os.path.join(scratch, "w%d" % index, "build")
        self.tests = {}

    def prepare(self, executables):
        if os.path.exists(self.src):
            shutil.rmtree(self.src)
        os.makedirs(self.src)
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
        for rel in filter(None, files.decode().split("\0")):
            source = os.path.join(ROOT, rel)
            if not os.path.isfile(source):
                continue
            target = os.path.join(self.src, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
        # Configured every time: a target added since the last run is unknown to the old files.
        subprocess.run(["cmake", "-S", self.src, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release"], capture_output=True,
                       check=True)
        ok, log = self.make(executables)
        if not ok:
            raise RuntimeError("worker %d: the unmutated tree does not build:\n%s" % (self.index, log[-3000:]))
        listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=self.build, capture_output=True,
                                 check=True).stdout
        for number, test in enumerate(json.loads(listing)["tests"], 1):
            command = test.get("command") or [""]
            self.tests.setdefault(os.path.basename(command[0]), []).append(number)

    def make(self, executables):
        done = subprocess.run(["cmake", "--build", self.build, "-j", "1", "--target"] + executables,
                              capture_output=True, text=True)
        return done.returncode == 0, done.stdout + done.stderr

    def run_stage(self, executables, timeout):
        numbers = [n for e in executables for n in self.tests.get(e, [])]
        if not numbers:
            return True, "no tests"
        selection = "0,0,0," + ",".join(str(n) for n in numbers)
        # A session of its own, so that a test left hanging goes with ctest when time is up.
        process = subprocess.Popen(["ctest", "-j", "1", "--stop-on-failure", "--timeout", str(timeout), "-I", selection],
                                   cwd=self.build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   start_new_session=True)
        try:
            stdout, _ = process.communicate(timeout=timeout * 3)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return False, "timeout"
        done = subprocess.CompletedProcess(process.args, process.returncode, stdout, "")
        failed = []
        listing = done.stdout.split("The following tests FAILED:")[-1] if done.returncode else ""
        for line in listing.splitlines():
            hit = re.match(r"\s*\d+ - (\S+)", line)
            if hit:
                failed.append(hit.group(1) + (" (timeout)" if "Timeout" in line else ""))
        return done.returncode == 0, ",".join(failed[:2])[:120]

    def run_mutant(self, path, lines, number, new_line, stages):
        target = os.path.join(self.src, path)
        mutated = list(lines)
        mutated[number - 1] = new_line
        with open(target, "w", encoding="utf-8") as f:
            f.write("\n".join(mutated))
        try:
            for number_in_order, stage in enumerate(stages):
                ok, log = self.make(stage)
                if not ok:
                    return "invalid", ""
                passed, detail = self.run_stage(stage, STAGE_TIMEOUTS[min(number_in_order, len(STAGE_TIMEOUTS) - 1)])
                if not passed:
                    return "caught", detail
            return "survived", ""
        finally:
            with open(target, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            # The restored file must be older than nothing the next build compares it with.
            os.utime(target, None)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "mutation"))
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build", "mutation", "scratch"))
    parser.add_argument("--only", nargs="*", help="files to mutate (default: every file of the table)")
    parser.add_argument("--lines", help="only mutants on these lines, e.g. 10-40,77")
    parser.add_argument("--every", nargs="*", default=[], metavar="FILE=K",
                        help="a sample: every K-th mutant of FILE (in line order) only")
    parser.add_argument("--list", action="store_true", help="print the mutants and stop")
    parser.add_argument("--survivors-of", metavar="TSV",
                        help="run again only the mutants that survived in an earlier mutants.tsv (after tests were "
                             "added); the others keep their earlier result")
    args = parser.parse_args()

    files = args.only or list(TARGETS)
    wanted_lines = None
    if args.lines:
        wanted_lines = set()
        for part in args.lines.split(","):
            a, _, b = part.partition("-")
            wanted_lines.update(range(int(a), int(b or a) + 1))
    jobs = []
    every = dict((k, int(v)) for k, _, v in (e.partition("=") for e in args.every))
    for path in files:
        lines, found = mutants_of(path)
        found = found[:: every.get(path, 1)]
        for number, kind, new in found:
            if wanted_lines is None or number in wanted_lines:
                jobs.append((path, lines, number, kind, new))
    earlier = []
    if args.survivors_of:
        with open(args.survivors_of, encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        files = sorted({r[0] for r in rows}, key=list(TARGETS).index)
        wanted = {(r[0], int(r[1]), r[2], r[5]) for r in rows if r[3] == "survived"}
        earlier = [(r[0], int(r[1]), r[2], r[3], r[4], r[5]) for r in rows if r[3] != "survived"]
        jobs = []
        for path in files:
            lines, found = mutants_of(path)
            for number, kind, new in found:
                if (path, number, kind, new.strip()) in wanted:
                    jobs.append((path, lines, number, kind, new))
    if args.list:
        for path, lines, number, kind, new in jobs:
            print("%s:%d\t%s\t%s" % (path, number, kind, new.strip()))
        print("%d mutants" % len(jobs), file=sys.stderr)
        return 0

    os.makedirs(args.out, exist_ok=True)
    executables = sorted({e for path in files for stage in TARGETS[path] for e in stage})
    workers = [Worker(i, args.scratch) for i in range(args.workers)]
    print("preparing %d workers..." % len(workers), file=sys.stderr)
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(executables), workers))

    free = list(workers)
    free_lock = threading.Condition()
    results = list(earlier)
    started = time.time()
    table = open(os.path.join(args.out, "mutants.tsv"), "w", encoding="utf-8")
    table.write("file\tline\tmutation\tresult\tcaught by\tmutated line\n")
    for row in earlier:
        table.write("%s\t%d\t%s\t%s\t%s\t%s\n" % row)

    def run(job):
        path, lines, number, kind, new = job
        with free_lock:
            while not free:
                free_lock.wait()
            worker = free.pop()
        try:
            outcome, detail = worker.run_mutant(path, lines, number, new, TARGETS[path])
        finally:
            with free_lock:
                free.append(worker)
                free_lock.notify()
        with free_lock:
            results.append((path, number, kind, outcome, detail, new.strip()))
            table.write("%s\t%d\t%s\t%s\t%s\t%s\n" % (path, number, kind, outcome, detail, new.strip()))
            table.flush()
            print("[%d/%d %4.0fs] %s:%d %s: %s %s" % (len(results) - len(earlier), len(jobs), time.time() - started, path,
                                                      number, kind, outcome, detail), file=sys.stderr)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(run, jobs))
    table.close()

    summary = ["%-30s %7s %7s %8s %8s" % ("file", "caught", "total", "survived", "no build")]
    for path in files:
        mine = [r for r in results if r[0] == path]
        caught = sum(1 for r in mine if r[3] == "caught")
        survived = sum(1 for r in mine if r[3] == "survived")
        invalid = sum(1 for r in mine if r[3] == "invalid")
        summary.append("%-30s %7d %7d %8d %8d" % (path, caught, caught + survived, survived, invalid))
    summary.append("")
    summary.append("survivors:")
    for r in sorted(results):
        if r[3] == "survived":
            summary.append("  %s:%d  %s  | %s" % (r[0], r[1], r[2], r[5]))
    text = "\n".join(summary) + "\n"
    open(os.path.join(args.out, "summary.txt"), "w", encoding="utf-8").write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
