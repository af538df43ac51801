#!/bin/sh
# End-to-end run of the ymsgpeer tool: a server with --echo and --record, clients against it,
# stop on stdin EOF (and on SIGTERM when the tool runs natively).
# usage: ymsgpeer_tool_test.sh TOOL WORKDIR [RUNNER]
set -u
tool=$1
work=$2
runner=${3:-}
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
peer() { $runner "$tool" "$@"; }

# Waits for the listening line in $1 and prints the port.
port_of() {
  i=0
  while [ $i -lt 150 ]; do
    p=$(sed -n 's/^ymsgpeer: listening on .*:\([0-9][0-9]*\)\r*$/\1/p' "$1")
    [ -n "$p" ] && { echo "$p"; return 0; }
    i=$((i + 1)); sleep 0.1
  done
  return 1
}

mkfifo ctl
peer server --listen 127.0.0.1:0 --echo --record rec.bin <ctl >server.out 2>&1 &
spid=$!
exec 3>ctl
port=$(port_of server.out) || { fail "no listening line"; cat server.out; exit 1; }
[ "$(grep -c '^ymsgpeer: listening on' server.out)" = 1 ] || fail "listening line not printed once"

peer client --connect 127.0.0.1:$port --from alice --to bob --message hi --message "two words" \
  --typing --wait-echo >client.out 2>&1 || fail "echo client exit code $?"
grep -q '^recv service=6 .* 14=two words' client.out || fail "second echo not printed"
peer client --connect 127.0.0.1:$port --from alice --to bob --message inner --wrap 79 --wait-echo \
  >wrap.out 2>&1 || fail "wrapped client exit code $?"

exec 3>&-   # stdin EOF stops the server
wait $spid || fail "server exit code $?"
tr -d '\r' <server.out >server.txt
grep -q '^recv conn=0 service=75 len=44 49=TYPING 1=alice 14=  13=1 5=bob$' server.txt || fail "typing line"
grep -q '^recv conn=0 service=6 len=57 1=alice 5=bob 14=hi 97=1 63=;0 64=0 1002=1$' server.txt || fail "message line"
grep -q '^recv conn=1 service=79 ' server.txt || fail "offer line"
grep -q '^recv conn=1 service=6 .* 14=inner ' server.txt || fail "inner packet line"
grep -q '^ymsgpeer: stopped connections=2 packets=6$' server.txt || fail "stop line"
# Contents of 44, 57, 64 and 44 bytes plus 20 per header on conn 0; 67 and 60 plus 40 on conn 1.
size=$(wc -c <rec.bin | tr -d ' ')
[ "$size" = $((44 + 57 + 64 + 44 + 80 + 67 + 60 + 40)) ] || fail "recorded $size bytes"

# Without --echo the waiting client gives up and says so.
rm -f ctl && mkfifo ctl
peer server --listen 127.0.0.1:0 <ctl >quiet.out 2>&1 &
spid=$!
exec 3>ctl
port=$(port_of quiet.out) || fail "no listening line (quiet)"
peer client --connect 127.0.0.1:$port --from a --to b --message x --wait-echo --timeout 300 >noecho.out 2>&1
rc=$?
[ $rc = 1 ] || fail "client without echo: exit code $rc"
grep -q 'no echo of message 1 within 300 ms' noecho.out || fail "no-echo reason"
exec 3>&-
wait $spid

peer client --connect 127.0.0.1 --from a --to b >usage.out 2>&1
[ $? = 2 ] || fail "bad address is not a usage error"

if [ -z "$runner" ]; then
  "$tool" server --listen '[::1]:0' --ignore-stdin </dev/null >term.out 2>&1 &
  spid=$!
  if port_of term.out >/dev/null; then
    kill -TERM $spid
    wait $spid || fail "SIGTERM exit code"
    grep -q '^ymsgpeer: stopped' term.out || fail "no stop line after SIGTERM"
  else
    kill $spid 2>/dev/null
    echo "skipped: no IPv6 loopback ($(cat term.out))"
  fi
fi

[ $failures = 0 ] && echo "ymsgpeer tool: all checks passed"
exit $failures
