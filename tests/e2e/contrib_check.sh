#!/bin/bash
# The service definition and the nftables recipes of contrib/ as printed: systemd accepts the unit
# (its kxhost path pointed at this build's), kxhost accepts the unit's command line, nft accepts
# both rule sets.
#   contrib_check.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no systemd-analyze here)
set -u
. "$(dirname "$0")/e2e_common.sh"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
e2e_init "$1"
[ -z "$RUN" ] || e2e_skip "the unit file and the nftables rules are for the Linux build"
command -v systemd-analyze >/dev/null || e2e_skip "systemd-analyze not installed"
contrib="$(cd "$(dirname "$0")/../../contrib" && pwd)"

status=0
expect() { # DESCRIPTION COMMAND...
  if "${@:2}" >"$WORK/out.txt" 2>&1; then echo "ok: $1"; else echo "FAIL: $1"; cat "$WORK/out.txt"; status=1; fi
}
sed -e "s|/opt/kxhost/kxhost-reload|$contrib/kxhost-reload|" -e "s|/opt/kxhost/kxhost |$BUILD/kxhost |" \
  "$contrib/kxhost.service" >"$WORK/kxhost.service"
expect "systemd-analyze verify accepts kxhost.service" systemd-analyze verify "$WORK/kxhost.service"

# The unit's ExecStart, continuation lines joined; --version last makes kxhost parse every option
# before it and stop there.
args=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$contrib/kxhost.service" | sed 's/\\$//' | tr '\n' ' ' |
  sed 's/^ExecStart=[^ ]* //')
# shellcheck disable=SC2086
expect "kxhost accepts the unit's command line" "$BUILD/kxhost" $args --version

# Documentation= names what an install puts beside kxhost (the README), not another program's page.
docs=$(sed -n 's/^Documentation=//p' "$contrib/kxhost.service")
expect "the unit documents kxhost with its own README" \
  bash -c '[ -n "$1" ] && for d in $1; do case "$d" in file:/opt/kxhost/*) [ -f "$2/${d#file:/opt/kxhost/}" ] || exit 1 ;; *) exit 1 ;; esac; done' \
  _ "$docs" "$contrib/.."

# A start that fails on its configuration (here the block file is missing) is not restarted
# for ever: its exit code is one the unit does not restart on.
# shellcheck disable=SC2086
"$BUILD/kxhost" --module "$BUILD/KxphYmsg.so" $(printf '%s\n' $args | sed "s|^/etc/kxhost/blocklist.txt$|$WORK/missing.txt|") \
  >"$WORK/start.out" 2>"$WORK/start.err"
start_rc=$?
prevent=$(sed -n 's/^RestartPreventExitStatus=//p' "$contrib/kxhost.service")
expect "a missing block file fails the start (exit code $start_rc)" grep -q "cannot read block file" "$WORK/start.err"
expect "the unit does not restart on that exit code ($start_rc; RestartPreventExitStatus=$prevent)" \
  bash -c '[ "$1" -ne 0 ] && for c in $2; do [ "$c" = "$1" ] && exit 0; done; exit 1' _ "$start_rc" "$prevent"

# Any other failure restarts it, but not for ever: the start limit is reached at the restart pace.
restart_sec=$(sed -n 's/^RestartSec=\([0-9]*\)s*$/\1/p' "$contrib/kxhost.service")
interval=$(sed -n 's/^StartLimitIntervalSec=\([0-9]*\)s*$/\1/p' "$contrib/kxhost.service")
burst=$(sed -n 's/^StartLimitBurst=//p' "$contrib/kxhost.service")
expect "a crash loop ends in the start limit ($burst starts in ${interval}s, one every ${restart_sec}s)" \
  bash -c '[ -n "$1" ] && [ -n "$2" ] && [ -n "$3" ] && [ $(($3 * $1)) -lt "$2" ]' _ "$restart_sec" "$interval" "$burst"

if nft -c -f "$contrib/kxhost-gateway.nft" >/dev/null 2>&1 || nft -c -f /dev/null >/dev/null 2>&1; then
  expect "nft accepts kxhost-gateway.nft" nft -c -f "$contrib/kxhost-gateway.nft"
  expect "nft accepts kxhost-local.nft" nft -c -f "$contrib/kxhost-local.nft"
else
  echo "skip: nft cannot check rule sets here"
fi
exit $status
