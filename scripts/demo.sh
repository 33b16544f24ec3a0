#!/usr/bin/env bash
# Builds sigclk-sim and runs the demo: the PC's clock set from a simulated receiver, at ten times
# real speed unless told otherwise. Any options are passed on to sigclk-sim.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
packages=(
  cmake make g++ binutils                            # building sigclk-sim and SIGCLK.COM
  zlib1g-dev                                         # sigclkd, built beside them, reads .gz
)
need_packages "${packages[@]}"
# The first build takes a while: say so rather than sit silent.
echo "Building the demo in build/demo ..." >&2
build_tree "$root" "$root/build/demo" -DSIGCLK_TESTS=OFF >/dev/null
if [ $# -eq 0 ]; then set -- --speed 10 2; fi
echo "Running sigclk-sim $* ..." >&2
exec "$root/build/demo/sigclk-sim" "$@"
