#!/usr/bin/env bash
# Builds every target and runs every test: the suite as built, again under AddressSanitizer and
# UBSan, again in a Release tree, and the whole-run fuzzer for a bounded time (SIGCLK_FUZZ_SECONDS,
# 60 by default). The tests run without the right to set the clock, so that a slip can never
# touch the machine's real one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
packages=(
  cmake make ninja-build g++ binutils                # building
  googletest libgtest-dev libbenchmark-dev           # the tests and the benchmarks
  libcap2-bin                                        # capsh: tests without the right to set the clock
  clang libclang-rt-dev                              # the fuzzer
  dosbox                                             # SIGCLK.COM end to end
  man-db groff-base                                  # the man pages
  dpkg-dev file lintian                              # the Debian package
  g++-mingw-w64-x86-64 wine wine64                   # sigclk.exe, built and run under wine
  tmux                                               # sigclkd --monitor on a real terminal
  libxml2-utils chromium imagemagick                 # sigclkd --plot: xmllint, a browser's picture
  # chronyd's own libraries: sigclkd's end-to-end tests run the chronyd that
  # scripts/fetch_chrony.sh unpacks from Debian's package, which is never installed.
  libcap2 libedit2 libgnutls30 libnettle8 libhogweed6 libseccomp2
)
need_packages "${packages[@]}"

# The suite as a developer builds it (RelWithDebInfo, make, under AddressSanitizer too), again as
# a packager builds it (Release, Ninja: a second generator and the optimiser's warnings; g++, so
# that SIGCLK.COM is in it), and the fuzzer with clang. Warnings are errors in all three.
# sigclk.exe is cross-built and run under wine, and sigclkd's tests that wait minutes for a lock
# run, in the first tree only. chronyd for them is unpacked from Debian's package, never installed.
"$root/scripts/fetch_chrony.sh" "$root/build/chrony"
chrony=-DSIGCLK_CHRONY_DIR="$root/build/chrony"
build_tree "$root" "$root/build/test" -DSIGCLK_WERROR=ON "$chrony"
build_tree "$root" "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIGCLK_WERROR=ON \
  -DSIGCLK_SANITIZED_TESTS=OFF -DSIGCLK_WINDOWS=OFF -DSIGCLKD_LIVE_TESTS=OFF "$chrony"
CXX=clang++ build_tree "$root" "$root/build/fuzz" -DSIGCLK_WERROR=ON -DSIGCLK_TESTS=OFF \
  -DSIGCLK_WINDOWS=OFF -DSIGCLK_FUZZ=ON -DSIGCLK_FUZZ_SECONDS="${SIGCLK_FUZZ_SECONDS:-60}"

# Runs ctest in each tree given, then closes with one line for all of them.
run_suites() {
  local passed=0 failed=0 tree log
  for tree in "$@"; do
    log="$tree/ctest.log"
    (cd "$tree" && ctest --output-on-failure -j "${SIGCLK_JOBS:-$(nproc)}") 2>&1 | tee "$log" || true
    local line
    line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)"
    if [ -z "$line" ]; then
      failed=$((failed + 1))
      continue
    fi
    local bad total
    bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
    total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  done
  echo "${passed} passed, ${failed} failed"
  [ "$failed" -eq 0 ]
}

if [ "$(id -u)" -eq 0 ]; then
  export -f run_suites
  exec capsh --drop=cap_sys_time -- -c "run_suites '$root/build/test' '$root/build/release' '$root/build/fuzz'"
fi
run_suites "$root/build/test" "$root/build/release" "$root/build/fuzz"
