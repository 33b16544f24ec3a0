#!/usr/bin/env bash
# Builds every target and runs every test. The tests run without the right to set the clock, so
# that a slip can never touch the machine's real one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
need_packages cmake make g++ googletest libgtest-dev libbenchmark-dev libcap2-bin
build="$root/build/test"
build_tree "$root" "$build"
cd "$build"
if [ "$(id -u)" -eq 0 ]; then
  exec capsh --drop=cap_sys_time -- -c "ctest --output-on-failure -j $(nproc)"
fi
exec ctest --output-on-failure -j "$(nproc)"
