// The phase of the second alone: the first phase from the starts of a few seconds, and the line
// that holds it, under rate errors, spread and quantised starts, skipped seconds and spikes.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "refclock/decode/second_phase.h"

namespace {

struct Line {
  const char* name;
  double rateError;    // the time base runs this fast
  double spread;       // standard deviation of the starts, seconds
  double quantum;      // starts in steps of this, 0 for none
  double skipped;      // chance that a second has no mark
  double spikes;       // chance that a second's mark is a spike this far off instead...
  double spikeOffset;  // ...seconds from the true start
};

const Line kLines[] = {
    {"clean", 0, 0, 0, 0, 0, 0},
    {"500 ppm fast", 500e-6, 0, 0, 0, 0, 0},
    {"500 ppm slow", -500e-6, 0, 0, 0, 0, 0},
    {"starts spread +-45 ms, 350 ppm slow", -350e-6, 0.027, 0, 0, 0, 0},
    {"10 ms steps, 480 ppm fast", 480e-6, 0.01, 0.01, 0, 0, 0},
    {"a second in five skipped", -350e-6, 0.027, 0.01, 0.2, 0, 0},
    {"spikes at the window's edge", 500e-6, 0.02, 0.01, 0.05, 0.1, 0.045},
};

// The mark of second k on the line: at 1000 + k seconds of the time base.
double trueStart(const Line& line, int64_t k) {
  return 1000.37 + static_cast<double>(k) * (1 + line.rateError);
}

// The start as seen: spread, a spike instead at times, quantised; NAN when skipped.
double seenStart(const Line& line, int64_t k, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> normal(0, 1);
  if (unit(random) < line.skipped) return NAN;
  double t = trueStart(line, k) + line.spread * std::clamp(normal(random), -3.0, 3.0);
  if (unit(random) < line.spikes) t = trueStart(line, k) + line.spikeOffset;
  if (line.quantum > 0) t = std::floor(t / line.quantum) * line.quantum;
  return t;
}

TEST(RefclockSecondPhase, FindsThePhaseAndHoldsItOverHalfAnHour) {
  for (const Line& line : kLines) {
    SCOPED_TRACE(line.name);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    // Twenty seconds of starts, a noise pulse in most of them.
    std::deque<double> starts;
    for (int64_t k = 0; k < 20; ++k) {
      double t = seenStart(line, k, random);
      if (!std::isnan(t)) starts.push_back(t);
      if (unit(random) < 0.6) starts.push_back(trueStart(line, k) + 0.15 + 0.7 * unit(random));
    }
    std::sort(starts.begin(), starts.end());
    // Tried as each start comes, as the decoder does.
    std::deque<double> seen;
    std::vector<refclock::SecondMark> marks;
    for (size_t i = 0; i < starts.size() && marks.empty(); ++i) {
      seen.push_back(starts[i]);
      marks = refclock::findPhase(seen, 8);
    }
    ASSERT_GE(marks.size(), 8u);
    EXPECT_EQ(marks.back().slot, 0);
    refclock::SecondPhase phase;
    phase.start(marks);
    // Number the seconds as the phase does: its slot 0 is the latest mark found.
    int64_t offset = static_cast<int64_t>(std::llround(marks.back().start - trueStart(line, 0)));
    EXPECT_NEAR(phase.predicted(0), trueStart(line, offset), 0.06);
    // Half an hour on, the marks that land near the prediction go in, as the decoder takes them.
    for (int64_t k = 20; k < 1800; ++k) {
      int64_t slot = k - offset;
      double t = seenStart(line, k, random);
      if (std::isnan(t) || std::fabs(t - phase.predicted(slot)) > 0.05) continue;
      phase.add(slot, t);
      phase.fit();
    }
    // Within a few milliseconds (the steps shift the starts early by half a step on average),
    // and the rate far closer than any rate error told apart.
    int64_t last = 1799 - offset;
    EXPECT_NEAR(phase.predicted(last), trueStart(line, 1799), 0.012);
    EXPECT_NEAR(phase.period(), 1 + line.rateError, 100e-6);
  }
}

TEST(RefclockSecondPhase, NoPhaseFromNoiseOrTooFewSeconds) {
  std::mt19937 random(9);
  std::uniform_real_distribution<double> unit(0, 1);
  std::deque<double> noise;
  for (int i = 0; i < 40; ++i) noise.push_back(1000 + 20 * unit(random));
  std::sort(noise.begin(), noise.end());
  EXPECT_TRUE(refclock::findPhase(noise, 8).empty());
  std::deque<double> few = {1000.2, 1001.2, 1002.21, 1004.19, 1005.2, 1007.2, 1009.21};
  EXPECT_TRUE(refclock::findPhase(few, 8).empty());
  few.push_back(1010.2);
  EXPECT_EQ(refclock::findPhase(few, 8).size(), 8u);
  EXPECT_TRUE(refclock::findPhase({}, 8).empty());
}

}  // namespace
