#!/bin/sh
# Builds the Debian package and checks what it holds, what it depends on, and that Debian's own
# checker finds no error and no warning in it.
set -eu
build="$1"
cd "$build"
rm -f sigclk_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
deb=$(ls sigclk_*.deb)
contents=$(dpkg -c "$deb")
echo "$contents"
expected="./usr/bin/sigclk ./usr/bin/sigclk-sim ./usr/bin/sigclk-signal
  ./usr/share/man/man1/sigclk.1.gz ./usr/share/man/man1/sigclk-sim.1.gz
  ./usr/share/man/man1/sigclk-signal.1.gz ./usr/share/doc/sigclk/copyright
  ./usr/share/doc/sigclk/changelog.gz
  ./usr/bin/sigclkd ./usr/share/man/man8/sigclkd.8.gz ./usr/lib/systemd/system/sigclkd@.service"
# SIGCLK.COM comes with the trees that build it (g++ only).
[ -e dos/SIGCLK.COM ] && expected="$expected ./usr/share/sigclk/SIGCLK.COM"
for file in $expected; do
  echo "$contents" | grep -q " $file\$" || { echo "missing from $deb: $file"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Nothing beyond the C and C++ runtime and zlib (sigclkd reads gzip-compressed recordings).
extra=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' |
  grep -v -E '^(libc6|libstdc\+\+6|libgcc-s1|zlib1g)$' || true)
[ -z "$extra" ] || { echo "unexpected dependencies: $extra"; exit 1; }
# The unit names the program where the package puts it.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/sigclkd@.service |
  grep -q '^ExecStart=/usr/bin/sigclkd ' || { echo "sigclkd@.service does not start /usr/bin/sigclkd"; exit 1; }
# The changelog's latest entry is this very version.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/sigclk/changelog.gz | gzip -dc |
  head -1 | grep -qF "sigclk ($version)" || { echo "changelog does not start at $version"; exit 1; }
# Any override says why, in a comment line just above it.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/sigclk 2>/dev/null |
  awk '/^#/ { why = 1; next } NF && !why { print "override without a reason: " $0; bad = 1 }
       { why = 0 } END { exit bad }' || exit 1
# Errors and warnings fail; lintian's notes (I:) are shown but do not.
status=0
tags=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
echo "$tags" | grep -v 'running with root privileges' || true
[ "$status" -eq 0 ] || { echo "lintian finds errors or warnings in $deb"; exit 1; }
echo "$deb holds the programs, the man pages, the systemd unit, copyright and changelog; lintian passes"
