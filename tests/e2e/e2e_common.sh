# Shared by the end-to-end scripts (sourced, bash): the build's programs, background processes
# that are always stopped, and waiting for "listening on" lines.
#   e2e_init BUILD_DIR   sets RUN (wine-run for a win32 build), EXE, LIB and WORK (a fresh folder
#                        under the current one, removed at exit unless KX_E2E_KEEP is set).
# Exit code 77 means skipped (ctest SKIP_RETURN_CODE).

E2E_PIDS=""

e2e_fail() { echo "FAIL: $*" >&2; exit 1; }
e2e_skip() { echo "SKIP: $*"; exit 77; }

e2e_cleanup() {
  local pid
  for pid in $E2E_PIDS; do kill "$pid" 2>/dev/null || true; done
  for pid in $E2E_PIDS; do wait "$pid" 2>/dev/null || true; done
  E2E_PIDS=""
  if [ -n "${E2E_CLEANUP_HOOK:-}" ]; then $E2E_CLEANUP_HOOK || true; fi
  if [ -n "${WORK:-}" ] && [ -z "${KX_E2E_KEEP:-}" ]; then rm -rf "$WORK"; fi
}

e2e_init() {
  BUILD=$(cd "$1" && pwd)
  RUN=""; EXE=""; LIB=".so"
  if [ -f "$BUILD/kxhost.exe" ]; then RUN="$BUILD/wine-run"; EXE=".exe"; LIB=".dll"; fi
  local f
  for f in "kxhost$EXE" "KxphYmsg$LIB" "ymsgpeer$EXE"; do
    [ -f "$BUILD/$f" ] || e2e_fail "$BUILD/$f is missing"
  done
  WORK=$(mktemp -d "$PWD/e2e-$(basename "$0" .sh).XXXXXX")
  trap e2e_cleanup EXIT
  trap 'exit 1' INT TERM HUP
}

# e2e_init for the --transparent checks: they need iproute2, nftables and the linux build.
e2e_init_transparent() {
  command -v ip >/dev/null || e2e_skip "ip (iproute2) not installed"
  command -v nft >/dev/null || e2e_skip "nft (nftables) not installed"
  e2e_init "$1"
  [ -z "$RUN" ] || e2e_skip "--transparent is a Linux feature; this is a Windows build"
}

# e2e_client_server_namespaces CLIENT_ADDR SERVER_ADDR: a client namespace ($ns_c) and a server
# namespace ($ns_s) of the test's own, joined by a veth pair with these addresses (a /24), removed
# at exit; skips where namespaces cannot be made. in_s CMD... runs CMD in the server namespace
# (background processes use "ip netns exec" directly, so that their pid is the program's own).
e2e_client_server_namespaces() {
  ns_c="kxe2e-c-$$"
  ns_s="kxe2e-s-$$"
  E2E_CLEANUP_HOOK=e2e_remove_namespaces
  ip netns add "$ns_c" 2>"$WORK/netns.err" || e2e_skip "cannot create a network namespace: $(head -n 1 "$WORK/netns.err")"
  ip netns add "$ns_s" 2>"$WORK/netns.err" || e2e_skip "cannot create a network namespace: $(head -n 1 "$WORK/netns.err")"
  ip link add kxc0 netns "$ns_c" type veth peer name kxs0 netns "$ns_s" || e2e_fail "cannot create the veth pair"
  ip -n "$ns_c" addr add "$1/24" dev kxc0 && ip -n "$ns_c" link set kxc0 up && ip -n "$ns_c" link set lo up &&
    ip -n "$ns_s" addr add "$2/24" dev kxs0 && ip -n "$ns_s" link set kxs0 up && ip -n "$ns_s" link set lo up ||
    e2e_fail "cannot set up the namespaces' addresses"
}
e2e_remove_namespaces() {
  # Deleting a namespace deletes its end of the veth pair, and with it the other end.
  ip netns del "$ns_c" 2>/dev/null
  ip netns del "$ns_s" 2>/dev/null
  return 0
}
in_s() { ip netns exec "$ns_s" "$@"; }

# e2e_start NAME CMD...: runs CMD in the background, output in $WORK/NAME.out and NAME.err;
# sets LAST_PID.
e2e_start() {
  local name=$1; shift
  "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null &
  LAST_PID=$!
  E2E_PIDS="$E2E_PIDS $LAST_PID"
}

# e2e_port FILE PID: the port of the first "listening on ADDR:PORT" line of FILE, waiting up to
# 30 s (a first Wine start is slow) unless PID ends first.
e2e_port() {
  local i=0 port
  while [ $i -lt 600 ]; do
    port=$(tr -d '\r' <"$1" | sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' | head -n 1)
    if [ -n "$port" ]; then echo "$port"; return 0; fi
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
    i=$((i + 1))
  done
  echo "no 'listening on' line in $1:" >&2
  cat "$1" "${1%.out}.err" >&2 2>/dev/null
  return 1
}

# e2e_stop PID [SECONDS]: waits for PID to end, killing it after SECONDS (default 10); sets
# STOP_RC to its exit code. Every wait of these scripts is bounded like this one.
e2e_stop() {
  local i=0 limit=$(( ${2:-10} * 20 ))
  while kill -0 "$1" 2>/dev/null && [ $i -lt $limit ]; do sleep 0.05; i=$((i + 1)); done
  kill "$1" 2>/dev/null || true
  STOP_RC=0
  wait "$1" 2>/dev/null || STOP_RC=$?
}

# e2e_redirected_client NAMESPACE ADDR:PORT: in NAMESPACE, alice sends bob the redirect scripts'
# three messages (the middle one blocked) through ADDR:PORT; fails the script when the client does.
e2e_redirected_client() {
  timeout 30 ip netns exec "$1" "$BUILD/ymsgpeer" client --connect "$2" \
    --from alice --to bob --pause 100 --message "hello through the redirect" --message "the secret plan" \
    --message "goodbye" >"$WORK/client.out" 2>"$WORK/client.err" || e2e_fail "client failed: $(cat "$WORK/client.err")"
}

# e2e_end_run HOST_PID SERVER_PID: tells kxhost to quit (on fd 4, its --control-stdin pipe), then
# stops both; sets HOST_RC to kxhost's exit code.
e2e_end_run() {
  echo quit >&4
  exec 4>&-
  e2e_stop "$1"
  HOST_RC=$STOP_RC
  kill "$2" 2>/dev/null
  e2e_stop "$2"
}

# e2e_expect DESCRIPTION COMMAND...: says "ok:" or "FAIL:" with DESCRIPTION as COMMAND succeeds or
# not; a failure sets E2E_STATUS to 1.
E2E_STATUS=0
e2e_expect() {
  if "${@:2}"; then echo "ok: $1"; else echo "FAIL: $1"; E2E_STATUS=1; fi
}

# e2e_finish FILE...: exits with E2E_STATUS, showing the named files of $WORK after a failure.
e2e_finish() {
  if [ "$E2E_STATUS" -ne 0 ]; then
    local f
    for f in "$@"; do echo "--- $f"; cat "$WORK/$f"; done
  fi
  exit "$E2E_STATUS"
}
