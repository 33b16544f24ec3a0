#!/bin/sh
# chronyd accepts every refclock line that sigclkd's man page and the README give as an example.
# Usage: chrony_conf_test.sh MAN_PAGE CHRONYD [README]
set -eu
page="$1"
chronyd="$2"
readme="${3:-/dev/null}"
[ -x "$chronyd" ] || { echo "no chronyd at $chronyd: run scripts/fetch_chrony.sh"; exit 1; }
dir=$(mktemp -d)
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT
{
  # chrony names its drivers in capitals; NTPsec's "refclock shm" is not chrony's.
  grep '^refclock [A-Z]' "$page" | sed 's/\\-/-/g'
  # The README's, each in backquotes.
  grep -o '`refclock [A-Z][^`]*`' "$readme" | tr -d '`' || true
} | awk '!seen[$0]++' >"$dir/examples"
[ -s "$dir/examples" ] || { echo "$page holds no refclock example"; exit 1; }
status=0
while read -r line; do
  { echo "$line"; echo "pidfile $dir/chronyd.pid"; } >"$dir/chrony.conf"
  # -p prints the parsed configuration and exits; it never touches a clock.
  if out=$(capsh --drop=cap_sys_time -- -c "exec \"$chronyd\" -p -f \"$dir/chrony.conf\"" 2>&1) &&
      printf '%s\n' "$out" | grep -q '^refclock '; then
    echo "accepted: $line"
  else
    echo "refused: $line"; printf '%s\n' "$out"; status=1
  fi
done <"$dir/examples"
# chronyd 4.3 makes a SOCK refclock's socket root's, mode 0755, and keeps /run/chrony closed:
# the socket must lie directly in /run, and every socket path the page and the README give to
# --chrony or --chrony-phase must name one of them.
sockets=$(sed -n 's/^refclock SOCK \([^ ]*\).*/\1/p' "$dir/examples" | sort -u)
for socket in $sockets; do
  case "$socket" in
    /run/*/*|/var/*) echo "refused: $socket is not directly in /run"; status=1 ;;
    /run/*) ;;
    *) echo "refused: $socket is not in /run"; status=1 ;;
  esac
done
# The page writes each dash as \-.
paths() {
  sed 's/\\-/-/g' "$@" | grep -o -e '--chrony\(-phase\)\? /[^ ",`]*' | sed 's/^--chrony[a-z-]* //'
}
[ -n "$(paths "$page")" ] || { echo "refused: $page gives --chrony no socket path"; status=1; }
for path in $(paths "$page" "$readme" | sort -u); do
  if printf '%s\n' $sockets | grep -qxF -- "$path"; then
    echo "--chrony $path names a SOCK refclock's socket"
  else
    echo "refused: --chrony $path names no SOCK refclock's socket"; status=1
  fi
done
exit $status
