// How soon the sigclkd decoder holds the second's phase (what --chrony-phase sends), in virtual
// time: started at each of 60 phases of the minute, on a clean signal and on the noisy models
// (several seeds a phase), the time from the start to the first phase held, its median, 90th
// percentile and largest. Every phase held is checked against the true second marks: none may
// lie on another edge.
//
//   sigclk_refclock_first_phase [SEEDS]   seeds a phase on each noisy model (default 3)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/refclock/virtual_time.h"

namespace {

struct Model {
  const char* name;
  dcf77::Impairments (*impairments)(uint32_t seed);
};

dcf77::Impairments clean(uint32_t) { return {}; }

dcf77::Impairments bitErrorsAndGlitches(uint32_t seed) {
  dcf77::Impairments im;
  im.seed = seed;
  im.bitErrorRate = 0.01;
  im.glitchRate = 0.5;
  im.jitter = 0.01;
  im.dropRate = 0.01;
  return im;
}

dcf77::Impairments realReceiver(uint32_t seed) {
  dcf77::Impairments im = dcf77::realReceiver(seed);
  im.bitErrorRate = 0.01;
  im.glitchRate = 0.3;
  return im;
}

dcf77::Impairments weakSignal(uint32_t seed) {
  dcf77::Impairments im = dcf77::weakReceiver(seed);
  im.bitErrorRate = 0.01;
  return im;
}

const Model kModels[] = {
    {"clean", clean},
    {"1 % bit errors, glitches", bitErrorsAndGlitches},
    {"real receiver", realReceiver},
    {"weak signal", weakSignal},
    {"noisy day", dcf77::noisyDay},
};

// The value below which `share` of the sorted `values` lie.
double quantile(const std::vector<double>& values, double share) {
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (seeds < 1) {
    std::fprintf(stderr, "usage: sigclk_refclock_first_phase [SEEDS]\n");
    return 2;
  }
  int64_t wrong = 0;
  for (const Model& model : kModels) {
    bool isClean = model.impairments == clean;
    std::vector<refclocktest::Scenario> scenarios;
    for (int phase = 0; phase < 60; ++phase) {
      for (int seed = 0; seed < (isClean ? 1 : seeds); ++seed) {
        refclocktest::Scenario s;
        s.name = model.name;
        s.start = refclocktest::utc(2026, 6, 10 + seed, 12 + seed, 0, phase + 0.37);
        s.minutes = 5;
        s.phases = true;
        s.impairments = model.impairments(static_cast<uint32_t>(100 * phase + seed + 1));
        scenarios.push_back(s);
      }
    }
    std::vector<double> firsts;
    int without = 0;
    refclocktest::Outcome all;
    for (const refclocktest::Outcome& o : refclocktest::runAll(scenarios)) {
      all.add(o);
      if (o.firstPhase < 0) {
        ++without;
      } else {
        firsts.push_back(o.firstPhase);
      }
    }
    std::sort(firsts.begin(), firsts.end());
    wrong += all.wrongPhases;
    if (firsts.empty()) {
      std::printf("%-26s %4zu runs: no phase held\n", model.name, scenarios.size());
      continue;
    }
    std::printf(
        "%-26s %4zu runs: first phase median %5.1f s, 90 %% %5.1f s, at most %5.1f s; %d "
        "without; %lld phases, %lld on another edge, the others within %.1f ms\n",
        model.name, scenarios.size(), quantile(firsts, 0.5), quantile(firsts, 0.9), firsts.back(),
        without, static_cast<long long>(all.phases), static_cast<long long>(all.wrongPhases),
        1000 * all.largestPhaseError);
  }
  return wrong == 0 ? 0 : 1;
}
