#!/bin/bash
# scripts/setup on a machine that lacks a tool make test calls: for each such tool, setup (dry run)
# is run with a PATH that hides it and must name a package to install.
#   setup_check.sh      exit 0 pass, 1 fail
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# The tools make test runs by name (the style check, the builds, the captures, the namespaces),
# each with the package that brings it.
# Every command of the system's PATH, once; each tool's links are moved aside while it is hidden.
bin="$work/bin"
mkdir "$bin" "$work/aside"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
  [ -d "$dir" ] || continue
  for f in "$dir"/*; do
    name=${f##*/}
    [ -e "$bin/$name" ] || ln -s "$f" "$bin/$name"
  done
done
for entry in clang-format:clang-format cmake:cmake make:make g++:g++ clang++:clang \
  i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix tshark:tshark ip:iproute2 nft:nftables haproxy:haproxy \
  pkg-config:pkg-config systemd-analyze:systemd pgrep:procps; do
  tool=${entry%%:*} want=${entry#*:}
  # The tool and its versioned names (clang-format-14).
  find "$bin" -maxdepth 1 \( -name "$tool" -o -name "$tool-[0-9]*" \) -exec mv {} "$work/aside/" \;
  out=$(PATH="$bin" KX_SETUP_DRY_RUN=1 sh "$root/scripts/setup" 2>&1)
  mv "$work/aside/"* "$bin/" 2>/dev/null
  if printf '%s\n' "$out" | grep -q "^setup: would install:.* $want\( \|$\)"; then
    echo "ok: without $tool, setup installs $want"
  else
    echo "FAIL: without $tool, setup does not install $want: $out"
    status=1
  fi
done
exit $status
