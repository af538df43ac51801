#!/bin/bash
# kxhost --transparent in network namespaces of the test's own: a client namespace and a server
# namespace joined by a veth pair; in the server namespace an nftables rule redirects connections
# for the server's address to kxhost, which finds the original destination and relays to it.
# kxhost listens on [::], both families: an IPv4 client (a mapped address there) and an IPv6 one.
#   transparent_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no namespaces here)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init_transparent "$1"

client_addr=10.200.0.1
server_addr=10.200.0.2
e2e_client_server_namespaces "$client_addr" "$server_addr"
client6=fd00:200::1
server6=fd00:200::2
ip -n "$ns_c" addr add "$client6/64" dev kxc0 nodad && ip -n "$ns_s" addr add "$server6/64" dev kxs0 nodad ||
  e2e_skip "cannot give the namespaces IPv6 addresses"

e2e_start server ip netns exec "$ns_s" "$BUILD/ymsgpeer" server --listen "$server_addr:0" --ignore-stdin
server_pid=$LAST_PID
server_port=$(e2e_port "$WORK/server.out" "$server_pid") || e2e_fail "the YMSG server did not start"
e2e_start server6 ip netns exec "$ns_s" "$BUILD/ymsgpeer" server --listen "[$server6]:0" --ignore-stdin
server6_pid=$LAST_PID
server6_port=$(e2e_port "$WORK/server6.out" "$server6_pid") || e2e_fail "the IPv6 YMSG server did not start"

mkfifo "$WORK/control"
ip netns exec "$ns_s" "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" --transparent --listen [::]:0 --block secret \
  --verdicts "$WORK/verdicts.json" --control-stdin <"$WORK/control" >"$WORK/host.out" 2>"$WORK/host.err" &
host_pid=$!
E2E_PIDS="$E2E_PIDS $host_pid"
exec 4>"$WORK/control"
host_port=$(e2e_port "$WORK/host.out" "$host_pid") || e2e_fail "kxhost did not start"

# Only connections arriving from outside are redirected: kxhost's own connection to the server is
# generated locally and never passes the prerouting hook.
in_s nft add table ip nat &&
  in_s nft add chain ip nat prerouting '{ type nat hook prerouting priority -100; }' &&
  in_s nft add rule ip nat prerouting ip daddr "$server_addr" tcp dport "$server_port" redirect to ":$host_port" &&
  in_s nft add table ip6 nat &&
  in_s nft add chain ip6 nat prerouting '{ type nat hook prerouting priority -100; }' &&
  in_s nft add rule ip6 nat prerouting ip6 daddr "$server6" tcp dport "$server6_port" redirect to ":$host_port" ||
  e2e_skip "cannot add the nftables redirect rules (nft failed)"

e2e_redirected_client "$ns_c" "$server_addr:$server_port"
timeout 30 ip netns exec "$ns_c" "$BUILD/ymsgpeer" client --connect "[$server6]:$server6_port" \
  --from alice --to bob --message "hello over IPv6" >"$WORK/client6.out" 2>&1 || e2e_fail "IPv6 client failed: $(cat "$WORK/client6.out")"
# A connection straight to kxhost's own port was not redirected, but conntrack tracks it all the
# same (the redirect rule needs it): its original destination is kxhost itself, and it is refused
# rather than relayed to kxhost again and again.
timeout 30 ip netns exec "$ns_c" "$BUILD/ymsgpeer" client --connect "$server_addr:$host_port" \
  --from alice --to bob --message "straight to kxhost" --wait-echo --timeout 2000 >"$WORK/direct.out" 2>&1
echo stats >&4

e2e_end_run "$host_pid" "$server_pid"
kill "$server6_pid" 2>/dev/null
e2e_stop "$server6_pid"

e2e_expect "kxhost quit with code 0" [ "$HOST_RC" -eq 0 ]
e2e_expect "kxhost relayed the redirected connections (4 scanned, 1 blocked) and refused the direct one" \
  grep -q '^kxhost: 3 connections, 4 scanned, 1 blocked' "$WORK/host.out"
e2e_expect "the IPv4 client came as a mapped address, relayed to the IPv4 server" \
  grep -q "^kxhost: connection 1 from \[::ffff:$client_addr\]:[0-9]* to $server_addr:$server_port: closed after" "$WORK/host.err"
e2e_expect "the IPv6 client was relayed to the IPv6 server" \
  grep -q "^kxhost: connection 2 from \[$client6\]:[0-9]* to \[$server6\]:$server6_port: closed after" "$WORK/host.err"
e2e_expect "its message reached that server" grep -q '^recv conn=0 service=6 .*14=hello over IPv6 ' "$WORK/server6.out"
e2e_expect "the direct connection was refused as not redirected" grep -q 'connection 3 from .*: the connection was not redirected' "$WORK/host.err"
e2e_expect "and counted" grep -q '"not_relayed": {"not_redirected": 1, "own_connection": 0}' "$WORK/host.out"
# The server's peer is kxhost (the server's own address), not the client: the rule redirected.
e2e_expect "the server's connection came from kxhost" grep -q "^open conn=0 peer=$server_addr:" "$WORK/server.out"
e2e_expect "the two innocent messages reached the server" \
  [ "$(grep -c '^recv conn=0 service=6 .*14=\(hello through the redirect\|goodbye\) ' "$WORK/server.out")" -eq 2 ]
e2e_expect "the blocked message did not" bash -c "! grep -q secret '$WORK/server.out'"
e2e_expect "the verdict file has one line per message, one of them blocked" \
  [ "$(grep -c '"verdict": "pass"' "$WORK/verdicts.json")-$(grep -c '"verdict": "block"' "$WORK/verdicts.json")" = 3-1 ]
e2e_finish host.out host.err server.out server6.out client.out client6.out direct.out verdicts.json
