#!/bin/sh
# systemd-analyze verify finds nothing to say about the unit, for one instance of it, both as
# shipped and with the drop-in that sigclkd's man page gives for `systemctl edit`.
# Usage: systemd_unit_test.sh UNIT.in SIGCLKD_BINARY [SECTION INSTANCE]
# (the drop-in of another section of the man page, for another instance: GPIO LINES gpiochip0)
set -eu
section=${3:-SYSTEMD}
instance=${4:-ttyS0}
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
ln -s "sigclkd@.service" "$dir/sigclkd@$instance.service"
verify() {
  out=$(cd "$dir" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$dir/sigclkd@$instance.service" 2>&1) || {
    echo "$out"; exit 1; }
  if [ -n "$out" ]; then
    echo "$out"; exit 1
  fi
}
verify
echo "sigclkd@.service: systemd-analyze verify is clean"
# The man page's [Service] block, between .nf and .fi, roff's escaped minus signs and
# backslashes undone, and the installed binary's path the one built here.
mkdir "$dir/sigclkd@$instance.service.d"
sed -n "/^\.SH $section\$/,/^\.SH /p" "$page" | sed 's/\\-/-/g; s/\\e/\\/g' | sed "s|/usr/bin/sigclkd|$2|" | awk '
  /^\.nf$/ { block = ""; on = 1; next }
  /^\.fi$/ { if (block ~ /^\[Service\]\n/) printf "%s", block; on = 0 }
  on { block = block $0 "\n" }' >"$dir/sigclkd@$instance.service.d/override.conf"
[ -s "$dir/sigclkd@$instance.service.d/override.conf" ] ||
  { echo "$page holds no [Service] block under $section"; exit 1; }
verify
echo "with the man page's drop-in:"; cat "$dir/sigclkd@$instance.service.d/override.conf"
echo "sigclkd@.service: systemd-analyze verify is clean with it too"
