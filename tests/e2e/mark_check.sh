#!/bin/bash
# kxhost --transparent --mark without CAP_NET_ADMIN, in a network namespace of the test's own:
# unmarked upstream connections would pass the rule that exempts the mark and come back to kxhost,
# so it must refuse to start (exit code 2, the reason on stderr) instead of warning and running.
#   mark_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no namespaces or setpriv here)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init_transparent "$1"
command -v setpriv >/dev/null || e2e_skip "setpriv (util-linux) not installed"

ns="kxe2e-m-$$"
remove_namespace() { ip netns del "$ns" 2>/dev/null; return 0; }
E2E_CLEANUP_HOOK=remove_namespace
ip netns add "$ns" 2>"$WORK/netns.err" || e2e_skip "cannot create a network namespace: $(head -n 1 "$WORK/netns.err")"
ip -n "$ns" link set lo up || e2e_fail "cannot bring up the namespace's loopback"

run_host() { # NAME SETPRIV-ARGS...: kxhost with --mark under setpriv, bounded; sets RC
  local name=$1; shift
  timeout 20 ip netns exec "$ns" setpriv "$@" -- "$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" --transparent \
    --listen 127.0.0.1:0 --mark 1 --control-stdin </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err"
  RC=$?
}
# Without the capabilities (SO_MARK takes either): neither bounding (root's exec gets no more) nor inheritable nor ambient.
run_host without --bounding-set=-net_admin,-net_raw --inh-caps=-net_admin,-net_raw --ambient-caps=-net_admin,-net_raw
e2e_expect "without CAP_NET_ADMIN and CAP_NET_RAW kxhost refuses to start (exit code $RC)" [ "$RC" -eq 2 ]
e2e_expect "and says why, in one line" \
  grep -qx 'kxhost: --mark 1: cannot mark the upstream socket: Operation not permitted (SO_MARK needs CAP_NET_ADMIN or CAP_NET_RAW); without the mark every upstream connection would be redirected back to kxhost' "$WORK/without.err"
e2e_expect "and never listened" bash -c "! grep -q 'listening on' '$WORK/without.out'"
# With CAP_NET_ADMIN alone (the end of the empty input quits at once): the same command line starts.
run_host with --bounding-set=-net_raw --inh-caps=-net_raw
e2e_expect "with CAP_NET_ADMIN the same command line starts and quits cleanly (exit code $RC)" [ "$RC" -eq 0 ]
e2e_expect "and listened" grep -q '^kxhost: listening on 127.0.0.1:' "$WORK/with.out"
e2e_finish without.out without.err with.out with.err
