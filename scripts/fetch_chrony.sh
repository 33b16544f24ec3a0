#!/usr/bin/env bash
# Unpacks chronyd and chronyc from Debian's package into DIR (DIR/usr/sbin/chronyd), for the
# end-to-end tests of sigclkd; with PACKAGE ntpsec, NTPsec's ntpd (DIR/usr/sbin/ntpd), whose
# parser checks the documents' ntpd lines. Neither package is ever installed: no chronyd or ntpd
# may ever run as a service or control this machine's clock.
#   scripts/fetch_chrony.sh DIR [chrony|ntpsec]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/deps.sh"
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
package="${2:-chrony}"
case "$package" in
  chrony) programs=(usr/sbin/chronyd usr/bin/chronyc) ;;
  ntpsec) programs=(usr/sbin/ntpd) ;;
  *) echo "fetch_chrony.sh: chrony or ntpsec, not $package" >&2; exit 2 ;;
esac
missing=0
for program in "${programs[@]}"; do [ -x "$dir/$program" ] || missing=1; done
[ "$missing" -eq 0 ] && exit 0
rm -f "$dir/.unpacked-$package"
if ! unpack_packages "$dir" "$package" 2>/dev/null; then
  # A fresh machine has no package lists yet.
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  apt_quietly "${sudo[@]}" apt-get update -q
  unpack_packages "$dir" "$package"
fi
