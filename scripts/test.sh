#!/usr/bin/env bash
# Builds every target and runs every test: the suite as built, again under AddressSanitizer and
# UBSan, the quick tests again in a Release tree and in a tree built with clang (plain and
# sanitised), and the whole-run fuzzer for a bounded time (SIGCLK_FUZZ_SECONDS, 60 by default).
# The tests run without the right to set the clock, so that a slip can never touch the machine's
# real one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
packages=(
  cmake make ninja-build g++ binutils                # building
  googletest libgtest-dev libbenchmark-dev           # the tests and the benchmarks
  zlib1g-dev                                         # sigclkd --replay of gzip-compressed recordings
  libcap2-bin                                        # capsh: tests without the right to set the clock
  clang libclang-rt-dev                              # the fuzzer
  dosbox                                             # SIGCLK.COM end to end
  man-db groff-base                                  # the man pages
  dpkg-dev file lintian                              # the Debian package
  g++-mingw-w64-x86-64 wine wine64                   # sigclk.exe, built and run under wine
  tmux                                               # sigclkd --monitor on a real terminal
  python3-prometheus-client                          # sigclkd --metrics, read by its parser
  libxml2-utils chromium imagemagick                 # sigclkd --plot: xmllint, a browser's picture
  # chronyd's own libraries: sigclkd's end-to-end tests run the chronyd that
  # scripts/fetch_chrony.sh unpacks from Debian's package, which is never installed.
  libcap2 libedit2 libgnutls30 libnettle8 libhogweed6 libseccomp2
  libssl3 libbsd0                                    # the unpacked ntpd's, that reads the docs
)
need_packages "${packages[@]}"

# The suite as a developer builds it (RelWithDebInfo, make, under AddressSanitizer too), again as
# a packager builds it (Release, Ninja: a second generator and the optimiser's warnings; g++, so
# that SIGCLK.COM is in it), and again with clang (its UBSan checks more than GCC's), with the
# fuzzer beside it. Warnings are errors in all three.
# The tests that run whole minutes in real time (ctest label realtime: SIGCLK.COM in DOSBox,
# sigclk on Linux and sigclk.exe under wine, sigclkd's that wait minutes for a lock) set the
# pace, one at a time: they run in the first tree only, the other two run the quick tests.
# chronyd for sigclkd's is unpacked from Debian's package, never installed; so is NTPsec's ntpd,
# which only reads the documents' ntpd lines.
"$root/scripts/fetch_chrony.sh" "$root/build/chrony"
"$root/scripts/fetch_chrony.sh" "$root/build/ntpsec" ntpsec
chrony=-DSIGCLK_CHRONY_DIR="$root/build/chrony"
ntpsec=-DSIGCLK_NTPSEC_DIR="$root/build/ntpsec"
build_tree "$root" "$root/build/test" -DSIGCLK_WERROR=ON "$chrony" "$ntpsec"
build_tree "$root" "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIGCLK_WERROR=ON \
  -DSIGCLK_SANITIZED_TESTS=OFF -DSIGCLK_WINDOWS=OFF -DSIGCLKD_LIVE_TESTS=OFF "$chrony" "$ntpsec"
CXX=clang++ build_tree "$root" "$root/build/clang" -DSIGCLK_WERROR=ON -DSIGCLK_WINDOWS=OFF \
  -DSIGCLKD_LIVE_TESTS=OFF -DSIGCLK_FUZZ=ON -DSIGCLK_FUZZ_SECONDS="${SIGCLK_FUZZ_SECONDS:-60}" \
  "$chrony" "$ntpsec"

# Runs ctest in each tree given ("quick:TREE": without the realtime tests), then closes with one
# line for all of them. Each tree's output, with the failing tests', stays in TREE/ctest.log.
run_suites() {
  local passed=0 failed=0 tree log only
  for tree in "$@"; do
    only=()
    if [ "${tree#quick:}" != "$tree" ]; then
      tree="${tree#quick:}"
      only=(-LE realtime)
    fi
    log="$tree/ctest.log"
    (cd "$tree" && ctest --output-on-failure -j "${SIGCLK_JOBS:-$(nproc)}" "${only[@]}") 2>&1 |
      tee "$log" || true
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

suites=("$root/build/test" "quick:$root/build/release" "quick:$root/build/clang")
if [ "$(id -u)" -eq 0 ]; then
  export -f run_suites
  exec capsh --drop=cap_sys_time -- -c 'run_suites "$@"' run_suites "${suites[@]}"
fi
run_suites "${suites[@]}"
