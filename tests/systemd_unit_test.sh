#!/bin/sh
# systemd-analyze verify finds nothing to say about the unit, for one instance of it, both as
# shipped and with the drop-in that sigclkd's man page gives for `systemctl edit`.
# Usage: systemd_unit_test.sh UNIT.in SIGCLKD_BINARY
set -eu
# systemd is an init system, no light dependency for a test machine: without it, skip (77).
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
page="$(dirname "$1")/../../man/sigclkd.8"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bindir=$(dirname "$2")
sed "s|@CMAKE_INSTALL_FULL_BINDIR@|$bindir|" "$1" >"$dir/sigclkd@.service"
ln -s "sigclkd@.service" "$dir/sigclkd@ttyS0.service"
verify() {
  out=$(cd "$dir" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$dir/sigclkd@ttyS0.service" 2>&1) || {
    echo "$out"; exit 1; }
  if [ -n "$out" ]; then
    echo "$out"; exit 1
  fi
}
verify
echo "sigclkd@.service: systemd-analyze verify is clean"
# The man page's [Service] block, between .nf and .fi, roff's escaped minus signs undone.
mkdir "$dir/sigclkd@ttyS0.service.d"
sed -n '/^\.SH SYSTEMD$/,/^\.SH /p' "$page" | sed 's/\\-/-/g' | awk '
  /^\.nf$/ { block = ""; on = 1; next }
  /^\.fi$/ { if (block ~ /^\[Service\]\n/) printf "%s", block; on = 0 }
  on { block = block $0 "\n" }' >"$dir/sigclkd@ttyS0.service.d/override.conf"
[ -s "$dir/sigclkd@ttyS0.service.d/override.conf" ] ||
  { echo "$page holds no [Service] block under SYSTEMD"; exit 1; }
verify
echo "with the man page's drop-in:"; cat "$dir/sigclkd@ttyS0.service.d/override.conf"
echo "sigclkd@.service: systemd-analyze verify is clean with it too"
