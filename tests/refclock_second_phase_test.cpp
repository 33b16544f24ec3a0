// The phase of the second alone: the first phase from the starts of a few seconds, and the line
// that holds it, under rate errors, spread and quantised starts, skipped seconds and spikes; and
// when it is held with confidence, alone and as the decoder reports it.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "refclock/decode/join/decoder.h"
#include "refclock/decode/pulses/second_phase.h"
#include "sim/dcf77.h"
#include "tests/refclock/virtual_time.h"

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

// The confidence alone, on seconds made to order: marks at 1000.37 + k, each case with its own
// faults, and how many seconds it takes to hold the phase (0: never in 60 s).
TEST(RefclockPhaseConfidence, HoldsAPhaseOnlyWhereTheEvidenceIsClear) {
  struct Case {
    const char* name;
    double spread;  // marks' starts uniform over +-spread
    double rival;   // every second in `rivalEvery`: no mark, a long pulse this far after instead
    int rivalEvery;
    int heldAfter;  // seconds
    int within;     // seconds either way
  } cases[] = {
      {"clean: ten marks", 0, 0, 0, 10, 0},
      {"spread +-5 ms", 0.005, 0, 0, 11, 1},
      {"spread +-40 ms: the rate needs more marks", 0.04, 0, 0, 31, 10},
      {"a 100 ms edge in two seconds of five", 0, 0.1, 2, 0, 0},
      {"a 200 ms edge in one second of five: ten marks", 0, 0.2, 5, 13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(-1, 1);
    refclock::PhaseConfidence confidence;
    int heldAfter = 0;
    for (int64_t k = 0; k < 60 && heldAfter == 0; ++k) {
      double mark = 1000.37 + static_cast<double>(k) + c.spread * unit(random);
      bool rival = c.rivalEvery > 0 && (k % 5) < (c.rivalEvery == 2 ? 2 : 1);
      if (!rival && confidence.supports(k, mark) == nullptr) heldAfter = static_cast<int>(k);
      if (rival) {
        confidence.second(k, {mark + c.rival}, NAN);
      } else {
        confidence.second(k, {mark}, mark);
      }
    }
    EXPECT_NEAR(heldAfter, c.heldAfter, c.within);
  }
  // Held: a mark off the line is refused, and a cleared one holds nothing.
  refclock::PhaseConfidence confidence;
  for (int64_t k = 0; k < 12; ++k) confidence.second(k, {1000.37 + k}, 1000.37 + k);
  EXPECT_EQ(confidence.supports(12, 1012.37), nullptr);
  EXPECT_STREQ(confidence.supports(12, 1012.39), "this second's mark lies off the phase");
  confidence.clear();
  EXPECT_NE(confidence.supports(12, 1012.37), nullptr);
}

// The decoder's phase reports on lines of the generator, each fed as it is, read the wrong way
// up, or with every pulse 100 ms later from 40 s on.
class PhaseRecorder : public refclock::DecoderListener {
 public:
  bool wantsPhase() const override { return true; }
  void phase(const refclock::PhaseReport& report) override {
    ++reports;
    if (report.held) {
      held.push_back(report.secondStart.time);
    } else if (std::string(report.why) == "the phase is lost") {
      lost.push_back(last);
    }
  }
  std::vector<double> held;
  std::vector<double> lost;  // the time of the last edge fed before each loss
  double last = 0;
  int reports = 0;
};

TEST(RefclockSecondPhase, HeldOnlyOnTheMarksAndStoppedWhenTheyMove) {
  enum class Feed { AsItIs, Inverted, LateFrom40s };
  struct Case {
    const char* name;
    dcf77::Impairments impairments;
    Feed feed;
    double latestFirst;  // seconds after the start; -1: never held
  } cases[] = {
      {"clean", {}, Feed::AsItIs, 12},
      {"real receiver", dcf77::realReceiver(7), Feed::AsItIs, 40},
      {"read the wrong way up", {}, Feed::Inverted, -1},
      {"a real receiver read the wrong way up", dcf77::realReceiver(8), Feed::Inverted, -1},
      {"pulses 100 ms later from 40 s on", {}, Feed::LateFrom40s, 12},
  };
  const double start = refclocktest::utc(2026, 6, 10, 12, 0, 0.37);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseRecorder r;
    refclock::Decoder decoder(r);
    auto edge = [&](double time, bool active) {
      refclock::EdgeTime at;
      at.time = time;
      r.last = time;
      decoder.edge(at, active);
    };
    dcf77::recordPulses(start, 180, c.impairments, {}, [&](double a, double b) {
      double late = c.feed == Feed::LateFrom40s && a > start + 40 ? 0.1 : 0;
      edge(a + late, c.feed != Feed::Inverted);
      edge(b + late, c.feed == Feed::Inverted);
    });
    if (c.latestFirst < 0) {
      EXPECT_TRUE(r.held.empty()) << r.held.front() - start;
      // The decoder took a phase from those starts, but never held it.
      EXPECT_GT(r.reports, 60);
      continue;
    }
    ASSERT_FALSE(r.held.empty());
    EXPECT_LE(r.held.front() - start, c.latestFirst);
    // Every phase held is a mark's start: on the true second, or 100 ms after it once the pulses
    // come late, and then only after the phase on time was lost.
    double lost = r.lost.empty() ? 1e18 : r.lost.front();
    for (double t : r.held) {
      double late = c.feed == Feed::LateFrom40s && t > start + 40 ? 0.1 : 0;
      // On the generator's own scale, whose clock runs at 1 + rateError.
      double x = start + (t - late - start) / (1 + c.impairments.rateError);
      double off = x - std::round(x);
      double tolerance = c.impairments.lateRise + c.impairments.jitter + 1e-6;
      EXPECT_LE(off, tolerance) << t - start;
      EXPECT_GE(off, -c.impairments.jitter - 1e-6) << t - start;
      if (late > 0) {
        EXPECT_GT(t, lost) << "a late pulse held before the phase was lost";
      }
    }
    if (c.feed == Feed::LateFrom40s) {
      ASSERT_FALSE(r.lost.empty());
      EXPECT_GT(r.held.back(), start + 120) << "the phase of the late pulses is held in the end";
    }
  }
}

}  // namespace
