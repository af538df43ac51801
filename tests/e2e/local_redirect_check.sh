#!/bin/bash
# The one-machine layout of contrib/kxhost-local.nft, as printed but for its ports: in a network
# namespace of the test's own, a client's connection to a local YMSG server is redirected in the
# output hook to kxhost --transparent --mark 1, and kxhost's own connection to the server (marked,
# so exempt) reaches the server instead of kxhost again. Without --mark that connection comes back
# to kxhost, which refuses it once rather than relaying it again.
#   local_redirect_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no namespaces here)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init_transparent "$1"
contrib="$(cd "$(dirname "$0")/../../contrib" && pwd)"

ns="kxe2e-l-$$"
remove_namespace() { ip netns del "$ns" 2>/dev/null; return 0; }
E2E_CLEANUP_HOOK=remove_namespace
ip netns add "$ns" 2>"$WORK/netns.err" || e2e_skip "cannot create a network namespace: $(head -n 1 "$WORK/netns.err")"
ip -n "$ns" link set lo up || e2e_fail "cannot bring up the namespace's loopback"

e2e_start server ip netns exec "$ns" "$BUILD/ymsgpeer" server --listen "127.0.0.1:0" --ignore-stdin
server_pid=$LAST_PID
server_port=$(e2e_port "$WORK/server.out" "$server_pid") || e2e_fail "the YMSG server did not start"

mkfifo "$WORK/control"
ip netns exec "$ns" "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" --transparent --listen 127.0.0.1:0 --mark 1 \
  --block secret --verdicts "$WORK/verdicts.json" --control-stdin <"$WORK/control" >"$WORK/host.out" 2>"$WORK/host.err" &
host_pid=$!
E2E_PIDS="$E2E_PIDS $host_pid"
exec 4>"$WORK/control"
host_port=$(e2e_port "$WORK/host.out" "$host_pid") || e2e_fail "kxhost did not start"

sed -e "s/^define YMSG_PORTS = .*/define YMSG_PORTS = { $server_port }/" \
  -e "s/^define KXHOST_PORT = .*/define KXHOST_PORT = $host_port/" "$contrib/kxhost-local.nft" >"$WORK/rules.nft"
ip netns exec "$ns" nft -f "$WORK/rules.nft" 2>"$WORK/nft.err" ||
  e2e_skip "cannot load the nftables rules: $(head -n 1 "$WORK/nft.err")"

e2e_redirected_client "$ns" "127.0.0.1:$server_port"

e2e_end_run "$host_pid" "$server_pid"

e2e_expect "kxhost quit with code 0" [ "$HOST_RC" -eq 0 ]
e2e_expect "kxhost took the one client connection and no connection of its own" \
  grep -q '^kxhost: 1 connections, 3 scanned, 1 blocked' "$WORK/host.out"
e2e_expect "the server saw exactly one connection" [ "$(grep -c '^open conn=' "$WORK/server.out")" -eq 1 ]
e2e_expect "the two innocent messages reached the server" \
  [ "$(grep -c '^recv conn=0 service=6 .*14=\(hello through the redirect\|goodbye\) ' "$WORK/server.out")" -eq 2 ]
e2e_expect "the blocked message did not" bash -c "! grep -q secret '$WORK/server.out'"

# The same rules with kxhost started without --mark: its connection to the server is redirected to
# itself. It is refused there, once, instead of being relayed again and again.
e2e_start server2 ip netns exec "$ns" "$BUILD/ymsgpeer" server --listen "127.0.0.1:0" --ignore-stdin
server2_pid=$LAST_PID
server2_port=$(e2e_port "$WORK/server2.out" "$server2_pid") || e2e_fail "the second YMSG server did not start"
mkfifo "$WORK/control2"
ip netns exec "$ns" "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" --transparent --listen 127.0.0.1:0 \
  --control-stdin <"$WORK/control2" >"$WORK/host2.out" 2>"$WORK/host2.err" &
host2_pid=$!
E2E_PIDS="$E2E_PIDS $host2_pid"
exec 4>"$WORK/control2"
host2_port=$(e2e_port "$WORK/host2.out" "$host2_pid") || e2e_fail "kxhost without --mark did not start"
ip netns exec "$ns" nft delete table inet kxhost
sed -e "s/^define YMSG_PORTS = .*/define YMSG_PORTS = { $server2_port }/" \
  -e "s/^define KXHOST_PORT = .*/define KXHOST_PORT = $host2_port/" "$contrib/kxhost-local.nft" >"$WORK/rules2.nft"
ip netns exec "$ns" nft -f "$WORK/rules2.nft" || e2e_fail "cannot load the second rule set"
timeout 30 ip netns exec "$ns" "$BUILD/ymsgpeer" client --connect "127.0.0.1:$server2_port" --from alice --to bob \
  --message "hello without the mark" --wait-echo --timeout 2000 >"$WORK/client2.out" 2>&1
client2_rc=$?
echo stats >&4
e2e_end_run "$host2_pid" "$server2_pid"
e2e_expect "without --mark kxhost still quit with code 0" [ "$HOST_RC" -eq 0 ]
e2e_expect "the client was closed, not held (exit code $client2_rc)" [ "$client2_rc" -ne 124 ]
e2e_expect "its own connection, come back, was refused" \
  grep -q "^kxhost: connection 2 from 127\.0\.0\.1:[0-9]*: this is kxhost's own connection to the server, come back to it" "$WORK/host2.err"
e2e_expect "two connections, not thousands" grep -q '^kxhost: 2 connections, ' "$WORK/host2.out"
e2e_expect "and counted" grep -q '"not_relayed": {"not_redirected": 0, "own_connection": 1}' "$WORK/host2.out"
e2e_finish host.out host.err server.out client.out verdicts.json rules.nft host2.out host2.err client2.out
