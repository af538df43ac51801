#!/bin/bash
# The traffic kxhost relays, decoded by tshark's own YMSG dissector: on the leg from the client to
# kxhost it shows exactly the packets the peer sent (service types and key/value pairs), on the
# leg from kxhost to the server the same packets minus the blocked ones, and the server agrees.
#   capture_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no capture possible here)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
command -v tshark >/dev/null && command -v dumpcap >/dev/null || e2e_skip "tshark/dumpcap not installed"
e2e_init "$1"

# One packet a line, as ymsgpeer prints them: "service=S len=L k=v k=v ...", for the packets
# sent to the given TCP port.
decode_leg() {
  tshark -r "$WORK/capture.pcapng" -Y "ymsg && tcp.dstport == $2" -T pdml 2>/dev/null | awk '
    function unxml(s) {
      gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s); gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s)
      gsub(/&amp;/, "\\&", s); return s
    }
    function show(line,   m) { match(line, / show="[^"]*"/); return unxml(substr(line, RSTART + 7, RLENGTH - 8)) }
    function flush() { if (open) print "service=" service " len=" len pairs; open = 0 }
    /<proto name="ymsg"/ { flush(); open = 1; service = ""; len = ""; pairs = "" }
    /<\/packet>/ { flush() }
    /name="ymsg.service"/ { service = show($0) }
    /name="ymsg.len"/ { len = show($0) }
    /name="ymsg.content-line.key"/ { pairs = pairs " " show($0) }
    /name="ymsg.content-line.value"/ { pairs = pairs "=" show($0) }
    END { flush() }' >"$WORK/$1"
}

e2e_start server $RUN "$BUILD/ymsgpeer$EXE" server --listen 127.0.0.1:0 --ignore-stdin
server_pid=$LAST_PID
server_port=$(e2e_port "$WORK/server.out" "$server_pid") || e2e_fail "the YMSG server did not start"

mkfifo "$WORK/control"
$RUN "$BUILD/kxhost$EXE" --module "$BUILD/KxphYmsg$LIB" --listen 127.0.0.1:0 \
  --upstream "127.0.0.1:$server_port" --block secret --verdicts "$WORK/verdicts.json" --control-stdin \
  <"$WORK/control" >"$WORK/host.out" 2>"$WORK/host.err" &
host_pid=$!
E2E_PIDS="$E2E_PIDS $host_pid"
exec 4>"$WORK/control"
host_port=$(e2e_port "$WORK/host.out" "$host_pid") || e2e_fail "kxhost did not start"

# The capture runs once a probe datagram of its own shows up in the file; dumpcap's "Capturing
# on" line comes before the capture really starts.
probe_port=$(( 20000 + RANDOM % 20000 ))
dumpcap -q -i lo -f "tcp port $server_port or tcp port $host_port or udp port $probe_port" \
  -w "$WORK/capture.pcapng" >"$WORK/dumpcap.out" 2>"$WORK/dumpcap.err" </dev/null &
dumpcap_pid=$!
E2E_PIDS="$E2E_PIDS $dumpcap_pid"
ready=no
for _ in $(seq 40); do
  if ! kill -0 "$dumpcap_pid" 2>/dev/null; then
    e2e_skip "no packet capture on lo here ($(grep -v '^Capturing' "$WORK/dumpcap.err" | head -n 1))"
  fi
  echo probe >/dev/udp/127.0.0.1/$probe_port 2>/dev/null || true
  if [ -s "$WORK/capture.pcapng" ] &&
     [ "$(tshark -r "$WORK/capture.pcapng" -Y "udp.dstport == $probe_port" 2>/dev/null | wc -l)" -gt 0 ]; then
    ready=yes; break
  fi
  sleep 0.1
done
[ $ready = yes ] || e2e_skip "the capture on lo shows no packets"

client() {
  timeout 30 $RUN "$BUILD/ymsgpeer$EXE" client --connect "127.0.0.1:$host_port" --from alice --to bob \
    --pause 100 "$@" >>"$WORK/client.out" 2>>"$WORK/client.err" ||
    e2e_fail "ymsgpeer client $* failed: $(cat "$WORK/client.err")"
}
# Typing, messages (one blocked), and peer-to-peer packets with a message inside, passing and
# blocked (the blocked one goes as a whole: outer and inner packet).
client --typing --message "hello world" --message "the secret plan" --message "bye now"
client --wrap 79 --message "wrapped hello"
sent_before_blocked=$(grep -c "^sent " "$WORK/client.out")
client --wrap 75 --message "a secret inside"

echo quit >&4
exec 4>&-
e2e_stop "$host_pid"
[ "$STOP_RC" -eq 0 ] || e2e_fail "kxhost exited with $STOP_RC: $(cat "$WORK/host.err")"
# The capture ends once the file shows the last packet on both legs (a busy machine delays the
# capture's writes; a fixed pause was not always enough), or after 10 s: the checks below then say
# what is missing.
tr -d '\r' <"$WORK/client.out" | sed -n 's/^sent //p' >"$WORK/sent.txt"
want_client=$(wc -l <"$WORK/sent.txt")
want_server=$(head -n "$sent_before_blocked" "$WORK/sent.txt" | grep -vc "14=the secret plan ")
# YMSG packets seen so far on the leg to the given port (a frame may carry several).
seen() {
  tshark -r "$WORK/capture.pcapng" -Y "ymsg && tcp.dstport == $1" -T fields -e ymsg.service 2>/dev/null |
    tr ',' '\n' | grep -c .
}
deadline=$((SECONDS + 10))
while [ $SECONDS -lt $deadline ]; do
  [ "$(seen "$host_port")" -ge "$want_client" ] && [ "$(seen "$server_port")" -ge "$want_server" ] && break
  sleep 0.1
done
kill -INT "$dumpcap_pid"
e2e_stop "$dumpcap_pid"
kill "$server_pid" 2>/dev/null
e2e_stop "$server_pid"

tr -d '\r' <"$WORK/server.out" | sed -n 's/^recv conn=[0-9]* //p' >"$WORK/server-recv.txt"
# What must reach the server: everything sent but the blocked message and the blocked unit.
head -n "$sent_before_blocked" "$WORK/sent.txt" | grep -v "14=the secret plan " >"$WORK/expected.txt"
decode_leg client-leg.txt "$host_port"
decode_leg server-leg.txt "$server_port"

status=0
check() { # NAME EXPECTED ACTUAL
  if cmp -s "$2" "$3"; then echo "ok: $1 ($(wc -l <"$3") packets)"
  else echo "FAIL: $1"; diff "$2" "$3" | head -n 20; status=1; fi
}
[ "$(wc -l <"$WORK/sent.txt")" -eq 9 ] || { echo "FAIL: the peer reports $(wc -l <"$WORK/sent.txt") packets, not 9"; status=1; }
# A capture that dropped packets (a loaded machine) cannot show a leg whole: then only what the
# server received is held against what must reach it.
dropped=$(sed -n 's#.*received/dropped on interface.*: [0-9]*/\([0-9]*\) .*#\1#p' "$WORK/dumpcap.err" | head -n 1)
if [ "${dropped:-0}" -gt 0 ]; then
  echo "note: the capture dropped $dropped packets; the decoded legs are not compared"
  check "the server received what the peer sent minus the blocked packets" "$WORK/expected.txt" "$WORK/server-recv.txt"
else
  check "tshark: client to kxhost is what the peer sent" "$WORK/sent.txt" "$WORK/client-leg.txt"
  check "tshark: kxhost to server is that minus the blocked packets" "$WORK/expected.txt" "$WORK/server-leg.txt"
  check "the server received what tshark saw" "$WORK/server-leg.txt" "$WORK/server-recv.txt"
  grep -q 'secret' "$WORK/server-leg.txt" && { echo "FAIL: a blocked text reached the server"; status=1; }
fi
grep -q 'secret' "$WORK/server-recv.txt" && { echo "FAIL: a blocked text reached the server"; status=1; }
exit $status
