#!/bin/bash
# kxhost --accept-proxy behind a real HAProxy, as an operator runs it, in network namespaces of the
# test's own: a client namespace and a server namespace joined by a veth pair. In the server
# namespace HAProxy sends each connection on to kxhost with a PROXY header (send-proxy-v2 and
# send-proxy); kxhost must name the client, not HAProxy, and relay as ever. A connection without
# a header is closed and counted. With --transparent, HAProxy catches the client's connection to
# the server through an nftables redirect and the header's destination is the server kxhost
# relays to.
#   proxy_protocol_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init_transparent "$1"
command -v haproxy >/dev/null || e2e_skip "haproxy not installed (scripts/setup installs it)"

client_addr=10.202.0.1
server_addr=10.202.0.2
e2e_client_server_namespaces "$client_addr" "$server_addr"

e2e_start server ip netns exec "$ns_s" "$BUILD/ymsgpeer" server --listen "$server_addr:0" --ignore-stdin
server_pid=$LAST_PID
server_port=$(e2e_port "$WORK/server.out" "$server_pid") || e2e_fail "the YMSG server did not start"

# The namespace's ports are the test's own: fixed ones serve.
relay_port=15050       # kxhost --upstream, behind HAProxy
transparent_port=15060 # kxhost --transparent, behind HAProxy
mkfifo "$WORK/control" "$WORK/tcontrol"
ip netns exec "$ns_s" "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" --accept-proxy --listen "127.0.0.1:$relay_port" \
  --upstream "$server_addr:$server_port" --block secret --verdicts "$WORK/verdicts.json" --control-stdin \
  --metrics 127.0.0.1:0 <"$WORK/control" >"$WORK/host.out" 2>"$WORK/host.err" &
host_pid=$!
ip netns exec "$ns_s" "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" --accept-proxy --transparent \
  --listen "127.0.0.1:$transparent_port" --block secret --control-stdin \
  <"$WORK/tcontrol" >"$WORK/thost.out" 2>"$WORK/thost.err" &
thost_pid=$!
E2E_PIDS="$E2E_PIDS $host_pid $thost_pid"
exec 4>"$WORK/control" 5>"$WORK/tcontrol"
e2e_port "$WORK/host.out" "$host_pid" >/dev/null || e2e_fail "kxhost did not start"
e2e_port "$WORK/thost.out" "$thost_pid" >/dev/null || e2e_fail "kxhost --transparent did not start"

cat >"$WORK/haproxy.cfg" <<CFG
global
  maxconn 100
defaults
  mode tcp
  timeout connect 5s
  timeout client 30s
  timeout server 30s
frontend v2
  bind $server_addr:15102
  default_backend kxhost_v2
frontend v1
  bind $server_addr:15101
  default_backend kxhost_v1
frontend intercepted
  bind $server_addr:15103
  default_backend kxhost_transparent
backend kxhost_v2
  server kxhost 127.0.0.1:$relay_port send-proxy-v2
backend kxhost_v1
  server kxhost 127.0.0.1:$relay_port send-proxy
backend kxhost_transparent
  server kxhost 127.0.0.1:$transparent_port send-proxy-v2
CFG
ip netns exec "$ns_s" haproxy -f "$WORK/haproxy.cfg" -db >"$WORK/haproxy.out" 2>"$WORK/haproxy.err" &
E2E_PIDS="$E2E_PIDS $!"
# Listening when ss says so (a probe connection would reach kxhost).
for _ in $(seq 200); do [ "$(in_s ss -ltnH | grep -c ':1510[123] ')" -eq 3 ] && break; sleep 0.05; done

client() { # NAME ADDR:PORT: alice's three messages (the middle one blocked) from the client namespace
  timeout 30 ip netns exec "$ns_c" "$BUILD/ymsgpeer" client --connect "$2" --from alice --to bob --pause 100 \
    --message "hello through the balancer" --message "the secret plan" --message "goodbye" \
    >"$WORK/$1.out" 2>"$WORK/$1.err" || e2e_fail "client $1 failed: $(cat "$WORK/$1.err")"
}
client v2 "$server_addr:15102"
client v1 "$server_addr:15101"
# The health check's probe that connects and says nothing a PROXY header could be, straight to kxhost.
# Its unread bytes make the close a reset: ended either way, and not by the timeout (124).
timeout 20 ip netns exec "$ns_s" bash -c "exec 3<>/dev/tcp/127.0.0.1/$relay_port && printf 'YMSG' >&3 && cat <&3 >/dev/null" 2>/dev/null
probe_rc=$?
echo stats >&4
metrics_url=$(sed -n 's/^kxhost: metrics on //p' "$WORK/host.out")
# Debian's interpreter, which has prometheus_client (python3-prometheus-client).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
in_s "$python" "$(dirname "$0")/scrape_metrics.py" "$metrics_url" >"$WORK/metrics.txt" 2>&1
# Intercepted: the client connects to the server itself; the redirect hands it to HAProxy.
in_s nft add table ip nat &&
  in_s nft add chain ip nat prerouting '{ type nat hook prerouting priority -100; }' &&
  in_s nft add rule ip nat prerouting ip daddr "$server_addr" tcp dport "$server_port" redirect to :15103 ||
  e2e_skip "cannot add the nftables redirect rule (nft failed)"
client intercepted "$server_addr:$server_port"

echo quit >&4
echo quit >&5
exec 4>&- 5>&-
e2e_stop "$host_pid"
host_rc=$STOP_RC
e2e_stop "$thost_pid"
thost_rc=$STOP_RC

e2e_expect "both kxhosts quit with code 0" [ "$host_rc-$thost_rc" = 0-0 ]
e2e_expect "the v2 and the v1 connection are named by the client's address, via HAProxy" \
  [ "$(grep -c "^kxhost: connection [12] from $client_addr:[0-9]* (via 127\.0\.0\.1:[0-9]*) to $server_addr:$server_port: closed after" "$WORK/host.err")" -eq 2 ]
e2e_expect "the connection without a header was closed at once (probe exit code $probe_rc)" [ "$probe_rc" -ne 124 ]
e2e_expect "and said why" grep -q "^kxhost: connection 3 from 127\.0\.0\.1:[0-9]*: no PROXY header (the connection starts with 'Y'); closed it" "$WORK/host.err"
e2e_expect "and counted" grep -q '"proxy_header_errors": 1,' "$WORK/host.out"
e2e_expect "in the metrics too" grep -qx 'kxhost_proxy_header_errors_total{} 1.0' "$WORK/metrics.txt"
e2e_expect "kxhost relayed both, scanned 6, blocked 2" grep -q '^kxhost: 3 connections, 6 scanned, 2 blocked' "$WORK/host.out"
e2e_expect "the innocent messages reached the server, through both kxhosts" \
  [ "$(grep -c '^recv conn=[0-9]* service=6 .*14=\(hello through the balancer\|goodbye\) ' "$WORK/server.out")" -eq 6 ]
e2e_expect "the blocked ones did not" bash -c "! grep -q secret '$WORK/server.out'"
e2e_expect "--transparent relayed to the header's destination, the server" \
  grep -q "^kxhost: connection 1 from $client_addr:[0-9]* (via 127\.0\.0\.1:[0-9]*) to $server_addr:$server_port: closed after" "$WORK/thost.err"
e2e_expect "the verdicts name the messages of both connections" [ "$(grep -c '"verdict": "block"' "$WORK/verdicts.json")" -eq 2 ]
e2e_finish host.out host.err metrics.txt thost.out thost.err server.out haproxy.err verdicts.json
