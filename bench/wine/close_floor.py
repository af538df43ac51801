#!/usr/bin/env python3
"""The time Wine takes to let N threads, each blocked in select() on its own connections, see their
peers close and close their sockets: kxclosefloor.exe (bench/wine/CloseFloor.cpp, win32 build),
with this script as the native peer that opens every connection and then closes them all at once.

  bench/wine/close_floor.py [--win32 build/win32] [--threads 500,1000,2000] [--processes 2]
                            [--sockets 2] [--wakeup] [--steps bare|relay]

Prints one line per thread count: the time from the close until every thread had closed its
sockets and ended.
"""

import argparse
import os
import select
import socket
import subprocess
import sys
import time


def run(exe, env, threads, processes, sockets, wakeup, steps, timeout):
    """(the slowest process's time from its first wake to its last end, the time from the close
    until every process had ended its threads), in seconds."""
    args = ["wine", exe, "--threads", str(threads // processes), "--sockets", str(sockets), "--steps", steps]
    if wakeup:
        args.append("--wakeup")
    procs = [subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, text=True)
             for _ in range(processes)]
    peers = []
    try:
        for proc in procs:
            line = proc.stdout.readline().split()
            if len(line) != 2 or line[0] != "port":
                raise RuntimeError("kxclosefloor.exe did not listen")
            for _ in range(threads // processes * sockets):
                peers.append(socket.create_connection(("127.0.0.1", int(line[1]))))
        for proc in procs:
            ready, _, _ = select.select([proc.stdout], [], [], timeout)
            if not ready or proc.stdout.readline().strip() != "ready":
                raise RuntimeError("kxclosefloor.exe did not get ready")
        closed = time.time()
        for p in peers:
            p.close()
        peers = []
        inside = 0
        for proc in procs:
            ready, _, _ = select.select([proc.stdout], [], [], max(1, timeout - (time.time() - closed)))
            line = proc.stdout.readline().split() if ready else []
            if len(line) != 3 or line[0] != "ended":
                raise RuntimeError("kxclosefloor.exe did not end its threads in %d s" % timeout)
            inside = max(inside, float(line[2]) / 1000)
        seen = time.time() - closed
        for proc in procs:
            proc.wait(30)
        return inside, seen
    finally:
        for p in peers:
            p.close()
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--win32", default=os.path.join(here, "..", "..", "build", "win32"))
    parser.add_argument("--threads", default="500,1000,2000")
    parser.add_argument("--processes", type=int, default=1,
                        help="the threads spread over this many processes (as kxhost's --workers; one Wine "
                             "process holds about 1,900 threads)")
    parser.add_argument("--sockets", type=int, default=2, help="connections a thread waits on (1 or 2)")
    parser.add_argument("--wakeup", action="store_true", help="a self-connected UDP socket joins every select")
    parser.add_argument("--steps", default="bare", choices=("bare", "relay"))
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    win32 = os.path.abspath(args.win32)
    exe = os.path.join(win32, "kxclosefloor.exe")
    if not os.path.exists(exe):
        sys.exit("close_floor: %s missing (make win32)" % exe)
    env = dict(os.environ, WINEPREFIX=os.path.join(win32, "wineprefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    for threads in (int(t) for t in args.threads.split(",")):
        inside, outside = run(exe, env, threads, args.processes, args.sockets, args.wakeup, args.steps,
                              args.timeout)
        print("%d threads in %d process%s, %d socket%s each%s, %s steps: all ended %.2f s after the close "
              "(%.2f s from a process's first wake to its last end)" % (
                  threads, args.processes, "es" if args.processes > 1 else "", args.sockets,
                  "s" if args.sockets > 1 else "",
                  " and a wakeup" if args.wakeup else "", args.steps, outside, inside), flush=True)


if __name__ == "__main__":
    main()
