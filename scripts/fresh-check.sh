#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would: bootstraps a minimal Debian 12 into a
# temporary folder, clones the current commit into it and runs scripts/demo.sh and
# scripts/test.sh there, then prints how each ended and a verdict. Run it before resolving an
# issue that adds a dependency. Needs root and Debian's mirror; takes about half an hour.
# SIGCLK_JOBS is handed on to cap the build and test jobs; the full output of both commands
# stays in build/fresh-check/, and so, when the test command fails, do each tree's ctest logs
# with the failing tests' output (build/fresh-check/trees/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mirror="${SIGCLK_MIRROR:-http://deb.debian.org/debian}"
home=/root/sigclk

# Inside a mount and PID namespace of its own: the mounts and every process started in the
# chroot go away with it, however the check ends.
if [ "${1:-}" = --inside ]; then
  target="$2" command="$3"
  mount -t proc proc "$target/proc"
  for dir in /sys /dev /dev/pts; do mount --bind "$dir" "$target$dir"; done
  cp /etc/resolv.conf "$target/etc/resolv.conf"
  # No right to set the clock anywhere in the chroot, whatever runs there.
  status=0
  capsh --drop=cap_sys_time -- -c 'exec "$@"' chroot chroot "$target" /usr/bin/env -i \
    HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${SIGCLK_JOBS:+SIGCLK_JOBS="$SIGCLK_JOBS"} \
    bash -c "cd $home && $command" </dev/null || status=$?
  for dir in /dev/pts /dev /sys /proc; do umount "$target$dir"; done
  exit "$status"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check.sh: needs root (debootstrap, chroot, mounts)" >&2
  exit 2
fi
source "$root/scripts/deps.sh"
need_packages debootstrap git libcap2-bin util-linux

commit="$(git -C "$root" rev-parse HEAD)"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not part of the check" >&2
fi
logs="$root/build/fresh-check"
mkdir -p "$logs"
rm -rf "$logs/trees"
work="$(mktemp -d -t sigclk-fresh.XXXXXX)"
target="$work/debian"
inner=0

cleanup() {
  trap - EXIT INT TERM HUP
  if [ "$inner" -ne 0 ]; then
    kill "$inner" 2>/dev/null || true
    wait "$inner" 2>/dev/null || true
  fi
  remove_scratch "$work" fresh-check.sh
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Copies each test tree's logs out of the fresh machine before it goes: the test command's
# ctest.log (with --output-on-failure, the failing tests' output) and ctest's own LastTest.log
# and list of failed tests, to `kept`/TREE/.
keep_tree_logs() {
  local builds="$1" kept="$2" tree log
  rm -rf "$kept"
  for tree in "$builds"/*/; do
    tree="${tree%/}"
    for log in "$tree/ctest.log" "$tree"/Testing/Temporary/LastTest*.log; do
      [ -f "$log" ] || continue
      mkdir -p "$kept/${tree##*/}"
      cp "$log" "$kept/${tree##*/}/"
    done
  done
}

# Runs one command in the chroot; sets `status` and `seconds`, its output into the log `name`.
run_inside() {
  local name="$1" command="$2" start=$SECONDS
  status=0
  unshare --mount --pid --fork --kill-child -- "$0" --inside "$target" "$command" \
    >"$logs/$name.log" 2>&1 &
  inner=$!
  wait "$inner" || status=$?
  inner=0
  seconds=$((SECONDS - start))
}

started=$SECONDS
echo "Bootstrapping a minimal Debian 12 into $work ..."
mkdir -p "$logs/cache"
# debootstrap mounts /proc and /sys in the target while it works: in a namespace of its own too.
if ! unshare --mount --pid --fork --kill-child -- debootstrap --variant=minbase --cache-dir="$logs/cache" bookworm "$target" "$mirror" \
  >"$logs/debootstrap.log" 2>&1; then
  tail -n 15 "$logs/debootstrap.log"
  echo "FAILED: debootstrap did not finish; see build/fresh-check/debootstrap.log"
  exit 1
fi
echo "Bootstrapped in $((SECONDS - started)) s; cloning ${commit:0:12} ..."
git clone --quiet --no-local "$root" "$target$home"
git -C "$target$home" checkout --quiet --detach "$commit"

verdict=0
report() {
  local name="$1" command="$2"
  echo "== $command: exit status $status, $seconds s; its last lines:"
  tail -n 12 "$logs/$name.log" | sed 's/^/   /'
}
echo "Running scripts/demo.sh ..."
run_inside demo scripts/demo.sh
report demo scripts/demo.sh
[ "$status" -eq 0 ] && grep -q 'No errors\.' "$logs/demo.log" || verdict=1
echo "Running scripts/test.sh ..."
run_inside test scripts/test.sh
report test scripts/test.sh
if ! { [ "$status" -eq 0 ] && tail -n 1 "$logs/test.log" | grep -qE '^[0-9]+ passed, 0 failed$'; }; then
  verdict=1
  keep_tree_logs "$target$home/build" "$logs/trees"
  if [ -d "$logs/trees" ]; then
    echo "The trees' ctest logs, with the failing tests' output: build/fresh-check/trees/*/"
    grep -h -A 30 '^The following tests FAILED' "$logs"/trees/*/ctest.log 2>/dev/null |
      grep -E '^\s+[0-9]+ - ' | sed 's/^\s*/   /' || true
  fi
fi

if [ "$verdict" -eq 0 ]; then
  echo "PASSED: on a fresh Debian 12, both commands work with no step done by hand."
else
  echo "FAILED: a fresh Debian 12 does not run both commands; see build/fresh-check/*.log"
fi
exit "$verdict"
