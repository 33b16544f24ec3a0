#!/bin/sh
# NTPsec's ntpd parses, without a word of complaint, every ntpd configuration that sigclkd's man
# page and the README give. Usage: ntpd_conf_test.sh MAN_PAGE README NTPD
# ntpd has no mode that only reads its configuration, so it runs just long enough to read it:
# without the right to set the clock, in a network namespace of its own (loopback only, so it
# talks to nobody) and an IPC namespace of its own (its shared memory is no real server's), its
# files in a private folder, and is stopped by its pid.
set -eu
page="$1"
readme="$2"
ntpd="$3"
[ -x "$ntpd" ] || { echo "no ntpd at $ntpd: scripts/test.sh unpacks NTPsec's package there"; exit 77; }
# As root, or else as root of a user namespace of its own.
namespaces="unshare --net --ipc"
$namespaces true 2>/dev/null || namespaces="unshare --user --map-root-user --net --ipc"
$namespaces true 2>/dev/null || { echo "cannot make namespaces here"; exit 77; }
dir=$(mktemp -d)
chmod 700 "$dir"
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
ntp_lines='^(refclock shm|server 127\.127\.|fudge 127\.127\.)'
# Each configuration once: a refclock or server line, with the fudge lines that follow it.
{
  sed 's/\\-/-/g' "$page" | grep -E "$ntp_lines" || true
  grep -o '`[^`]*`' "$readme" | tr -d '`' | grep -E "$ntp_lines" || true
} | awk '!seen[$0]++ { if ($1 != "fudge") n++; print > (dir "/" n ".conf") }' dir="$dir"
ls "$dir"/*.conf >/dev/null 2>&1 || { echo "$page and $readme hold no ntpd line"; exit 1; }

# Runs ntpd on CONF until it has read it; its log is CONF.log.
read_by_ntpd() {
  log="$1.log"
  $namespaces capsh --drop=cap_sys_time -- -c "exec \"$ntpd\" -n -c \"$1\" -l \"$log\" \
    -p \"$dir/pid\" -f \"$dir/drift\" -s \"$dir\"" >/dev/null 2>&1 &
  pid=$!
  # The configuration is read before the first socket is opened.
  tries=0
  until grep -q ' IO: ' "$log" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "ntpd never got past its configuration:"; cat "$log"; exit 1; }
    kill -0 "$pid" 2>/dev/null || { echo "ntpd ended:"; cat "$log" 2>/dev/null; exit 1; }
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  grep -q 'readconfig: parsing file' "$log" || { echo "ntpd read no configuration:"; cat "$log"; exit 1; }
}

status=0
for conf in "$dir"/*.conf; do
  read_by_ntpd "$conf"
  complaints=$(grep 'CONFIG: ' "$conf.log" | grep -v 'readconfig: parsing file' || true)
  if [ -n "$complaints" ]; then
    echo "refused:"; sed 's/^/  /' "$conf"; printf '%s\n' "$complaints"; status=1
  else
    echo "accepted:"; sed 's/^/  /' "$conf"
  fi
done
exit $status
