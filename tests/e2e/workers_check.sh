#!/bin/bash
# kxhost.exe --workers 2 under Wine, a worker killed from the outside as an operator's kill -9 (or
# the OOM killer) ends it: SIGKILL to the worker's own process. Wine reports such a process's exit
# code as 0; the parent must tell it from a worker's own clean end, say so, stop the other worker
# and fail (exit code 4) so that a supervisor starts it afresh.
#   workers_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (not a Windows build)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init "$1"
[ -n "$RUN" ] || e2e_skip "--workers is the Windows build's"
command -v pgrep >/dev/null || e2e_skip "pgrep (procps) not installed"

e2e_start server $RUN "$BUILD/ymsgpeer.exe" server --listen 127.0.0.1:0 --ignore-stdin
server_pid=$LAST_PID
server_port=$(e2e_port "$WORK/server.out" "$server_pid") || e2e_fail "the YMSG server did not start"
mkfifo "$WORK/control"
# The verdict file names this run, so that the worker's process is told from any other's.
$RUN "$BUILD/kxhost.exe" --module "$BUILD/KxphYmsg.dll" --listen 127.0.0.1:0 --upstream "127.0.0.1:$server_port" \
  --workers 2 --verdicts "$WORK/verdicts.json" --control-stdin <"$WORK/control" >"$WORK/host.out" 2>"$WORK/host.err" &
host_pid=$!
E2E_PIDS="$E2E_PIDS $host_pid"
exec 4>"$WORK/control"
e2e_port "$WORK/host.out" "$host_pid" >/dev/null || e2e_fail "kxhost did not start"
for _ in $(seq 200); do tr -d '\r' <"$WORK/host.out" | grep -q '^kxhost: 2 workers (processes ' && break; sleep 0.1; done
# The process of worker 1 as Linux sees it (its command line is the parent's with --as-worker 1:).
worker=""
for _ in $(seq 100); do
  worker=$(pgrep -f -- "--as-worker 1:[0-9]* .*$(basename "$WORK")/verdicts.json" | head -n 1)
  [ -n "$worker" ] && break
  sleep 0.1
done
[ -n "$worker" ] || e2e_fail "no process of worker 1: $(cat "$WORK/host.out")"
kill -KILL "$worker"
e2e_stop "$host_pid" 60
e2e_expect "kxhost failed with exit code 4 (it was $STOP_RC)" [ "$STOP_RC" -eq 4 ]
e2e_expect "and said the worker was killed, not that it ended cleanly" \
  bash -c 'tr -d "\r" <"$1" | grep -q "^kxhost: worker 1 (process [0-9]*) was killed or crashed (exit code 0, not one of a worker'"'"'s own); stopping the others$"' _ "$WORK/host.err"
e2e_expect "the other worker ended through its own quit" bash -c 'tr -d "\r" <"$1" | grep -q "^kxhost: worker 2: 0 connections"' _ "$WORK/host.out"
exec 4>&-
kill "$server_pid" 2>/dev/null
e2e_stop "$server_pid"
e2e_finish host.out host.err
