// How soon the sigclkd decoder gives its first sample, in virtual time with the system clock
// right: started at each of 60 phases of the minute (whole seconds plus a half), on a clean
// signal and at 1 % bit errors (several seeds a phase), the time from the start to the first
// sample, its largest and its mean. Every sample is checked against the second the generator
// marked.
//
//   sigclk_refclock_first_sample [SEEDS]   seeds a phase at 1 % bit errors (default 10)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/refclock/virtual_time.h"

namespace {

struct Spread {
  double largest = 0;
  double sum = 0;
  int runs = 0;
  int without = 0;  // runs that gave no sample at all
  int64_t wrong = 0;
  int64_t falseLeaps = 0;
};

Spread measure(const std::vector<refclocktest::Scenario>& scenarios) {
  Spread s;
  for (const refclocktest::Outcome& o : refclocktest::runAll(scenarios)) {
    s.wrong += o.wrong;
    s.falseLeaps += o.falseLeaps;
    if (o.firstSample < 0) {
      ++s.without;
      continue;
    }
    s.largest = std::max(s.largest, o.firstSample);
    s.sum += o.firstSample;
    ++s.runs;
  }
  return s;
}

void print(const char* name, const Spread& s) {
  std::printf(
      "%-20s %4d runs: first sample at most %6.1f s, mean %6.1f s after the start; %d "
      "without a sample, %lld wrong seconds, %lld false leap flags\n",
      name, s.runs + s.without, s.largest, s.runs > 0 ? s.sum / s.runs : 0, s.without,
      static_cast<long long>(s.wrong), static_cast<long long>(s.falseLeaps));
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seeds < 1) {
    std::fprintf(stderr, "usage: sigclk_refclock_first_sample [SEEDS]\n");
    return 2;
  }
  std::vector<refclocktest::Scenario> clean, noisy;
  for (int phase = 0; phase < 60; ++phase) {
    refclocktest::Scenario s;
    s.name = "clean";
    s.start = refclocktest::utc(2026, 6, 10, 12, 0, phase + 0.5);
    s.minutes = 6;
    clean.push_back(s);
    for (int seed = 0; seed < seeds; ++seed) {
      s.name = "1 % bit errors";
      s.start = refclocktest::utc(2026, 6, 10 + seed, 12 + seed, 0, phase + 0.5);
      s.minutes = 30;
      s.impairments.bitErrorRate = 0.01;
      s.impairments.seed = static_cast<uint32_t>(100 * phase + seed + 1);
      noisy.push_back(s);
    }
  }
  Spread a = measure(clean);
  Spread b = measure(noisy);
  print("clean", a);
  print("1 % bit errors", b);
  return a.wrong + b.wrong + a.falseLeaps + b.falseLeaps == 0 ? 0 : 1;
}
