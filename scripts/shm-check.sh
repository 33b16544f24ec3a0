#!/usr/bin/env bash
# Shows that sigclkd's tests leave a real time server's shared memory alone: holds a segment for
# every NTP unit from 0 to 255, each with contents of its own, runs sigclkd's tests beside them,
# then checks that every segment still holds what it held and that no other is left behind.
# It all happens in an IPC namespace of its own, which stands for the machine's: the machine's own
# segments are never part of it, and the 256 go with it however the check ends.
#   scripts/shm-check.sh [TREE [CTEST ARGUMENTS]]  (TREE: build/test by default)
# Needs root or user namespaces; the tree must be built (the test command builds build/test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tree="$(cd "${1:-$root/build/test}" && pwd)"
[ $# -gt 0 ] && shift

if [ "${SIGCLK_SHM_CHECK_INSIDE:-}" != 1 ]; then
  if unshare --ipc true 2>/dev/null; then
    namespace=(unshare --ipc)
  elif unshare --user --map-root-user --ipc true 2>/dev/null; then
    namespace=(unshare --user --map-root-user --ipc)
  else
    echo "shm-check.sh: needs root or user namespaces for an IPC namespace of its own" >&2
    exit 2
  fi
  SIGCLK_SHM_CHECK_INSIDE=1 exec "${namespace[@]}" -- "$0" "$tree" "$@"
fi

units="$tree/sigclk_shm_units"
if [ ! -x "$units" ]; then
  echo "shm-check.sh: $units is not built" >&2
  exit 2
fi
segments() { ipcs -m | awk '$1 ~ /^0x/ {print $1, $2}' | sort; }
if [ -n "$(segments)" ]; then
  echo "shm-check.sh: the namespace is not empty" >&2
  exit 2
fi
"$units" hold
trap '"$units" release' EXIT
held="$(segments)"

status=0
(cd "$tree" && ctest -R '^sigclkd\.' "$@") || status=1
"$units" check || status=1
left="$(comm -13 <(echo "$held") <(segments))"
if [ -n "$left" ]; then
  echo "left behind (key, id):"
  echo "$left"
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "PASSED: sigclkd's tests passed beside 256 held units, touched none, and left nothing"
else
  echo "FAILED: see above"
fi
exit "$status"
