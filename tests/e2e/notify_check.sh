#!/bin/bash
# kxhost under a service manager, as contrib/kxhost.service runs it (Type=notify): a listener of
# the test's own on NOTIFY_SOCKET (what systemd gives the service) hears READY=1 once kxhost
# listens, RELOADING=1 and READY=1 with the result around each reload, STOPPING=1 at the stop.
# The unit's ExecReload (contrib/kxhost-reload) fails when the reload failed, as `systemctl
# reload` must, and succeeds when it succeeded.
#   notify_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init "$1"
[ -z "$RUN" ] || e2e_skip "sd_notify and the unit are for the Linux build"
contrib="$(cd "$(dirname "$0")/../../contrib" && pwd)"
command -v python3 >/dev/null || e2e_skip "python3 not installed"

# The service manager's end: every datagram on a line of its own (newlines as |).
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
print("bound", flush=True)
while True:
    data = s.recv(4096).decode()
    print(data.replace("\n", "|"), flush=True)
' "$WORK/notify" >"$WORK/notes.txt" 2>"$WORK/notes.err" &
E2E_PIDS="$E2E_PIDS $!"
for _ in $(seq 100); do grep -q bound "$WORK/notes.txt" && break; sleep 0.05; done

# The ExecReload line as the unit has it, with this run's status file.
reload_cmd=$(sed -n 's/^ExecReload=//p' "$contrib/kxhost.service")
status_file=$(sed -n 's/.*--reload-status \([^ ]*\).*/\1/p' "$contrib/kxhost.service")
[ -n "$reload_cmd" ] && [ -n "$status_file" ] || e2e_fail "the unit has no ExecReload or --reload-status"
printf 'alpha\n' >"$WORK/words.txt"
e2e_start host env NOTIFY_SOCKET="$WORK/notify" "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" \
  --listen 127.0.0.1:0 --upstream 127.0.0.1:9 --block-file "$WORK/words.txt" --reload-status "$WORK/status"
host_pid=$LAST_PID
e2e_port "$WORK/host.out" "$host_pid" >/dev/null || e2e_fail "kxhost did not start"
for _ in $(seq 100); do grep -q READY=1 "$WORK/notes.txt" && break; sleep 0.05; done

reload() { # the unit's ExecReload for kxhost; sets RELOAD_RC
  local cmd=${reload_cmd//\$MAINPID/$host_pid}
  cmd=${cmd//$status_file/$WORK/status}
  cmd=${cmd//\/opt\/kxhost\/kxhost-reload/$contrib/kxhost-reload}
  $cmd >"$WORK/reload.out" 2>"$WORK/reload.err"
  RELOAD_RC=$?
}
printf 'alpha\nbeta\n' >"$WORK/words.txt"
reload
e2e_expect "a reload that loads succeeds (exit code $RELOAD_RC)" [ "$RELOAD_RC" -eq 0 ]
e2e_expect "and says what it loaded" grep -q '^kxhost: reloaded (2 words)' "$WORK/reload.out"
rm "$WORK/words.txt"
reload
e2e_expect "a reload whose block file is gone fails (exit code $RELOAD_RC)" [ "$RELOAD_RC" -eq 1 ]
e2e_expect "with kxhost's reason" grep -q '^kxhost: reload failed: cannot read block file .*; the rules in force stay (2 words)' "$WORK/reload.err"

kill -TERM "$host_pid"
e2e_stop "$host_pid"
e2e_expect "kxhost quit with code 0" [ "$STOP_RC" -eq 0 ]
notes=$(grep -v '^bound$' "$WORK/notes.txt" | tr '\n' '#')
e2e_expect "the manager heard READY, then RELOADING and READY for each reload, then STOPPING" \
  bash -c '[[ "$1" =~ ^READY=1\|STATUS=listening\ on\ 127\.0\.0\.1:[0-9]+#RELOADING=1#READY=1\|STATUS=reloaded\ \(2\ words\)#RELOADING=1#READY=1\|STATUS=reload\ failed:\ [^#]*#STOPPING=1\|STATUS=stopping[^#]*#$ ]]' _ "$notes"
e2e_finish host.out host.err notes.txt reload.out reload.err status
