#!/bin/bash
# kxhost --transparent where the kernel tracks connections (a nat table is loaded, so every
# connection has a conntrack entry and SO_ORIGINAL_DST answers): a connection straight to
# kxhost's own port (a balancer's health check, a port scan) has kxhost's listening address as
# its original destination, and must be refused, not relayed to kxhost itself over and over.
#   self_relay_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no namespaces here)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init_transparent "$1"

ns="kxe2e-r-$$"
remove_namespace() { ip netns del "$ns" 2>/dev/null; return 0; }
E2E_CLEANUP_HOOK=remove_namespace
ip netns add "$ns" 2>"$WORK/netns.err" || e2e_skip "cannot create a network namespace: $(head -n 1 "$WORK/netns.err")"
ip -n "$ns" link set lo up || e2e_fail "cannot bring up the namespace's loopback"
# A redirect for some other port: what matters is that conntrack now sees every connection.
ip netns exec "$ns" nft -f - <<'RULES' 2>"$WORK/nft.err" || e2e_skip "cannot load a nat table: $(head -n 1 "$WORK/nft.err")"
table ip nat {
  chain output { type nat hook output priority -100; tcp dport 1 redirect to :2; }
}
RULES

mkfifo "$WORK/control"
ip netns exec "$ns" "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" --transparent --listen 0.0.0.0:0 \
  --control-stdin <"$WORK/control" >"$WORK/host.out" 2>"$WORK/host.err" &
host_pid=$!
E2E_PIDS="$E2E_PIDS $host_pid"
exec 4>"$WORK/control"
host_port=$(e2e_port "$WORK/host.out" "$host_pid") || e2e_fail "kxhost did not start"

# Straight to the port, as a health check does; kxhost must close it (cat ends at the close).
timeout 20 ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/127.0.0.1/$host_port && cat <&3 >/dev/null"
client_rc=$?
echo quit >&4
exec 4>&-
e2e_stop "$host_pid"
HOST_RC=$STOP_RC

e2e_expect "kxhost closed the connection (client exit code $client_rc)" [ "$client_rc" -eq 0 ]
e2e_expect "kxhost quit with code 0" [ "$HOST_RC" -eq 0 ]
e2e_expect "the kernel gave an original destination and kxhost saw it was its own" \
  grep -q '^kxhost: connection 1 from 127\.0\.0\.1:[0-9]*: the connection was not redirected' "$WORK/host.err"
e2e_expect "kxhost took the one connection and made none to itself" \
  grep -q '^kxhost: 1 connections, 0 scanned, 0 blocked' "$WORK/host.out"
e2e_finish host.out host.err
