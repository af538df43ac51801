#!/bin/bash
# kxhost.exe as a Windows service under Wine's service control manager, in the build's own prefix:
# --service install with the options of a relay, net start, a conversation through it, sc stop
# with a session open (a drain, as a quit), a start that fails on its configuration, --service uninstall; sc query
# tells the state at each step.
#   service_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (not a Windows build)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init "$1"
[ -n "$RUN" ] || e2e_skip "the Windows service is the Windows build's (the Linux build has contrib/kxhost.service)"
command -v python3 >/dev/null || e2e_skip "python3 not installed"
log="$BUILD/kxhost-service.log"
remove_service() { timeout 120 $RUN "$BUILD/kxhost.exe" --service uninstall >/dev/null 2>&1; return 0; }
E2E_CLEANUP_HOOK=remove_service
remove_service
rm -f "$log"
state() { # the service's state as sc query says it; empty when there is none (sc's words kept in sc.txt)
  timeout 60 $RUN sc query kxhost >"$WORK/sc.txt" 2>&1
  tr -d '\r' <"$WORK/sc.txt" | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}
wait_state() { # STATE: up to 60 s
  local i
  for i in $(seq 120); do [ "$(state)" = "$1" ] && return 0; sleep 0.5; done
  return 1
}

e2e_start server $RUN "$BUILD/ymsgpeer.exe" server --listen 127.0.0.1:0 --ignore-stdin
server_pid=$LAST_PID
server_port=$(e2e_port "$WORK/server.out" "$server_pid") || e2e_fail "the YMSG server did not start"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The verdict file's path is relative, as an operator may type it: the service, which starts in
# the system folder, must write where it was meant.
timeout 120 $RUN "$BUILD/kxhost.exe" --service install --module "$BUILD/KxphYmsg.dll" --listen "127.0.0.1:$port" \
  --upstream "127.0.0.1:$server_port" --block secret --verdicts "$(basename "$WORK")/verdicts.json" --drain-seconds 10 \
  >"$WORK/install.out" 2>"$WORK/install.err"
e2e_expect "--service install succeeds" grep -q '^kxhost: installed the service kxhost: ' "$WORK/install.out"
e2e_expect "sc query knows the service" bash -c '[ -n "$1" ]' _ "$(state)" || cat "$WORK/sc.txt"
timeout 120 $RUN net start kxhost >"$WORK/start.out" 2>&1
e2e_expect "net start starts it" wait_state RUNNING
[ "$E2E_STATUS" -eq 0 ] || { cat "$WORK/sc.txt" "$WORK/start.out"; e2e_fail "the service did not start"; }
e2e_expect "it listens where its options say" bash -c 'for i in $(seq 100); do grep -q "^kxhost: listening on 127.0.0.1:$1" "$2" && exit 0; sleep 0.2; done; exit 1' _ "$port" "$log"

timeout 60 $RUN "$BUILD/ymsgpeer.exe" client --connect "127.0.0.1:$port" --from alice --to bob --pause 100 \
  --message "hello through the service" --message "the secret plan" --message "goodbye" \
  >"$WORK/client.out" 2>"$WORK/client.err"
e2e_expect "the client's conversation went through" [ $? -eq 0 ]
e2e_expect "the innocent messages reached the server" \
  [ "$(tr -d '\r' <"$WORK/server.out" | grep -c '^recv conn=0 service=6 .*14=\(hello through the service\|goodbye\) ')" -eq 2 ]
e2e_expect "the blocked one did not" bash -c "! grep -q secret '$WORK/server.out'"

# A stop while a session runs is a drain: the service stays STOP_PENDING, the session goes on (its
# next message, sent seconds after the stop, still reaches the server), and the service stops once
# the session ends.
server_has() { # TEXT: up to 30 s for a type-6 message with TEXT at the server
  local i
  for i in $(seq 150); do tr -d '\r' <"$WORK/server.out" | grep -q "^recv conn=1 service=6 .*14=$1 " && return 0; sleep 0.2; done
  return 1
}
timeout 120 $RUN "$BUILD/ymsgpeer.exe" client --connect "127.0.0.1:$port" --from carol --to dave --pause 4000 \
  --message "before the stop" --message "during the drain" >"$WORK/drain-client.out" 2>"$WORK/drain-client.err" &
drain_client=$!
E2E_PIDS="$E2E_PIDS $drain_client"
e2e_expect "a second client's first message went through" server_has "before the stop"
timeout 120 $RUN sc stop kxhost >"$WORK/stop.out" 2>&1
e2e_expect "sc stop with a session open leaves the service stopping (the drain)" wait_state STOP_PENDING
e2e_expect "the session's message sent after the stop still reached the server" server_has "during the drain"
e2e_stop "$drain_client" 60
e2e_expect "the client's session ended cleanly (exit code $STOP_RC)" [ "$STOP_RC" -eq 0 ]
e2e_expect "then the service stopped" wait_state STOPPED
e2e_expect "the drain was the host's own" bash -c 'tr -d "\r" <"$1" | grep -q "^kxhost: draining 1 sessions for up to 10 s"' _ "$log"
e2e_expect "through the host's own quit: its summary line" \
  bash -c 'for i in $(seq 50); do tr -d "\r" <"$1" | grep -q "^kxhost: 2 connections, 5 scanned, 1 blocked" && exit 0; sleep 0.2; done; exit 1' _ "$log"
e2e_expect "the verdicts were written" [ "$(grep -c '"verdict": ' "$WORK/verdicts.json")" -eq 5 ]

# With --workers 2 (and --control-stdin, which a service has no input for): the parent and its
# workers run as the service, and a stop ends them all.
remove_service
timeout 120 $RUN "$BUILD/kxhost.exe" --service install --module "$BUILD/KxphYmsg.dll" --listen "127.0.0.1:$port" \
  --upstream "127.0.0.1:$server_port" --workers 2 --control-stdin >/dev/null 2>&1
timeout 120 $RUN net start kxhost >"$WORK/start-workers.out" 2>&1
e2e_expect "with --workers 2 it runs" wait_state RUNNING
e2e_expect "as two workers" bash -c 'for i in $(seq 100); do tr -d "\r" <"$1" | grep -q "^kxhost: 2 workers (processes " && exit 0; sleep 0.2; done; exit 1' _ "$log"
timeout 120 $RUN net stop kxhost >"$WORK/stop-workers.out" 2>&1
e2e_expect "and a stop ends them all" wait_state STOPPED
e2e_expect "each worker through its own quit" \
  bash -c 'for i in $(seq 50); do [ "$(tr -d "\r" <"$1" | grep -c "^kxhost: worker [12]: 0 connections")" -eq 2 ] && exit 0; sleep 0.2; done; exit 1' _ "$log"
e2e_expect "with the service's exit code 0" \
  bash -c 'timeout 60 $1 sc query kxhost | tr -d "\r" | grep -q "WIN32_EXIT_CODE *: *0 "' _ "$RUN"

# The same service with a block file that is not there: it stops at once, with kxhost's exit code.
remove_service
timeout 120 $RUN "$BUILD/kxhost.exe" --service install --module "$BUILD/KxphYmsg.dll" --listen "127.0.0.1:$port" \
  --upstream "127.0.0.1:$server_port" --block-file "$WORK/missing.txt" >/dev/null 2>&1
timeout 120 $RUN net start kxhost >"$WORK/start2.out" 2>&1
e2e_expect "a start that fails leaves the service stopped" wait_state STOPPED
e2e_expect "with kxhost's exit code 2 as the service's own" \
  bash -c 'timeout 60 $1 sc query kxhost | tr -d "\r" | grep -q "SERVICE_EXIT_CODE *: *2 "' _ "$RUN"
e2e_expect "and its reason in the log" grep -q "^kxhost: cannot read block file" "$log"

timeout 120 $RUN "$BUILD/kxhost.exe" --service uninstall >"$WORK/uninstall.out" 2>&1
e2e_expect "--service uninstall removes it" grep -q '^kxhost: removed the service kxhost' "$WORK/uninstall.out"
e2e_expect "sc query no longer knows it" bash -c '[ -z "$1" ]' _ "$(state)"
kill "$server_pid" 2>/dev/null
cp "$log" "$WORK/service.log" 2>/dev/null
e2e_finish install.out install.err start.out stop.out drain-client.out drain-client.err start2.out uninstall.out service.log server.out client.err
