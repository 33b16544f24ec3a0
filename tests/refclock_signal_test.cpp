// The signal stages, each on its own and in their chain: the phase from the level, the soft
// seconds and the minute frame, the time from evidence, and the stamps from the marks' line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "refclock/decode/signal/mark_stamps.h"
#include "refclock/decode/signal/signal_phase.h"
#include "refclock/decode/signal/signal_time.h"
#include "refclock/decode/signal/soft_second.h"
#include "refclock/decode/signal/time_evidence.h"
#include "sim/dcf77.h"
#include "sim/second_transmitter.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::utc;

// A recording of the generator from `start` (UTC) for `seconds`, as line levels in time order.
void replay(double start, double seconds, const dcf77::Impairments& im,
            const std::function<void(double time, bool high)>& level) {
  bool open = false;
  double end = 0;
  dcf77::recordPulses(start, seconds, im, dcf77::leapSecondsSince2000(), [&](double s, double e) {
    if (open && s <= end) {
      end = std::max(end, e);
      return;
    }
    if (open) level(end, false);
    level(s, true);
    open = true;
    end = e;
  });
  if (open) level(end, false);
}

// Where the mark of UTC second `second` lies on the recording's clock, which runs on through
// leap seconds.
double trueMark(int64_t second, double start, const dcf77::Impairments& im) {
  double x = static_cast<double>(second);
  for (dcf77::UtcSeconds leap : dcf77::leapSecondsSince2000())
    if (leap > start && second >= leap) x += 1;
  return start + (x + im.delay - start) * (1 + im.rateError);
}

dcf77::Impairments spiky(double spikesPerSecond, double dropRate = 0, double rateError = 0) {
  dcf77::Impairments im;
  im.spikesPerSecond = spikesPerSecond;
  im.spikeLongest = 0.04;
  im.dropRate = dropRate;
  im.rateError = rateError;
  im.zeroLength = 0.13;
  im.oneLength = 0.21;
  return im;
}

TEST(RefclockSignalPhase, FindsThePhaseUnderSpikesAndHoldsItWhileTheMarksFade) {
  struct Case {
    const char* name;
    dcf77::Impairments im;
    bool found;        // by the end of half an hour
    double firstMost;  // seconds to the first phase
  };
  const Case cases[] = {
      {"clean", spiky(0), true, 150},
      {"ten spikes a second", spiky(10), true, 300},
      {"450 ppm fast", spiky(2, 0, 450e-6), true, 200},
      {"450 ppm slow", spiky(2, 0, -450e-6), true, 200},
      {"one pulse in two, two spikes a second", spiky(2, 0.5), true, 300},
      {"spikes only", spiky(10, 1.0), false, 0},
  };
  const double start = utc(2017, 4, 29, 20, 0, 0.25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::SignalPhase phase;
    double first = -1;
    double worst = 0;
    replay(start, 1800, c.im, [&](double t, bool high) {
      phase.level(t, high);
      if (!phase.found()) return;
      if (first < 0) first = t - start;
      // The phase's start of the second now, against the generator's mark.
      double due = phase.start(phase.slotAt(t));
      int64_t second = dcf77::markedSecond(due, start, c.im, {});
      worst = std::max(worst, std::fabs(due - trueMark(second, start, c.im)));
    });
    EXPECT_EQ(phase.found(), c.found);
    if (!c.found) continue;
    EXPECT_GT(first, 0);
    EXPECT_LE(first, c.firstMost);
    EXPECT_LE(worst, 0.015);
  }
}

TEST(RefclockSignalPhase, HoldsThroughAnHourOfNoiseAndTheRateItHad) {
  // Ten minutes of signal at 80 ppm slow, then an hour of spikes alone, then the signal again.
  dcf77::Impairments im = spiky(3, 0, -80e-6);
  dcf77::Impairments noise = spiky(8, 1.0, -80e-6);
  const double start = utc(2017, 4, 29, 20, 0, 0.5);
  refclock::SignalPhase phase;
  replay(start, 600, im, [&](double t, bool high) { phase.level(t, high); });
  ASSERT_TRUE(phase.found());
  int generation = phase.generation();
  double end = start + 600 * (1 + im.rateError);
  // The noise on the same clock, then the signal, each from where the last ended.
  replay(start + 600, 3600, noise,
         [&](double t, bool high) { phase.level(t - start - 600 + end, high); });
  EXPECT_TRUE(phase.found());
  double due = phase.start(phase.slotAt(end + 3600));
  EXPECT_NEAR(due, trueMark(dcf77::markedSecond(due, start, im, {}), start, im), 0.01);
  EXPECT_EQ(phase.generation(), generation);
}

// The soft reading of one second after a minute of clean ones, 0 and 1 by turns.
TEST(RefclockSoftSecond, ReadsTheMarkAndTheBitFromTheWindowsAgainstTheFloor) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> pulses;  // within the second read
    int one;                                        // the sign of each ratio: 1, -1, 0 for none
    int present;
  };
  const Case cases[] = {
      {"a 0", {{0, 0.13}}, -1, 1},
      {"a 1", {{0, 0.21}}, 1, 1},
      {"a 1 cut by a dropout", {{0, 0.09}, {0.11, 0.21}}, 1, 1},
      {"the minute's last second: no bit without a mark", {}, 0, -1},
      {"a 0 beside a spike in the floor", {{0, 0.13}, {0.5, 0.53}}, -1, 1},
      {"a spike where a 1 would be, no mark", {{0.15, 0.17}}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::SecondReader reader;
    for (int k = 0; k < 60; ++k) {
      reader.level(k, true);
      reader.level(k + (k % 2 ? 0.21 : 0.13), false);
      if (k > 0) reader.read(k - 1, k - 1);
    }
    reader.read(59, 59);
    for (auto [from, to] : c.pulses) {
      reader.level(60 + from, true);
      reader.level(60 + to, false);
    }
    reader.level(61.5, true);
    refclock::SoftSecond s = reader.read(60, 60);
    EXPECT_EQ((s.one > 1) - (s.one < -1), c.one) << s.one;
    EXPECT_EQ((s.present > 1) - (s.present < -1), c.present) << s.present;
  }
}

TEST(RefclockMinuteFrame, TakesTheMarkOnlyOnceItStaysLowForSeveralMinutes) {
  struct Case {
    const char* name;
    double present;  // of every second but the mark's
    double absent;   // of the mark's
    int minutes;
    int mark;  // expected, or -1
  };
  const Case cases[] = {
      {"clear marks, a minute", 6, -6, 1, 17},
      {"weak marks, a minute", 1, -1, 1, -1},
      {"weak marks, five minutes", 1, -1, 5, -1},
      {"weak marks, ten minutes", 1, -1, 10, 17},
      {"no signal", 0, 0, 20, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::MinuteFrame frame;
    for (int64_t slot = 0; slot < 60 * c.minutes; ++slot) {
      refclock::SoftSecond s;
      s.slot = 1000 + slot;
      // DCF77's framing symbol is the missing mark.
      s.framing = -((s.slot % 60 == 17) ? c.absent : c.present);
      frame.add(s);
    }
    EXPECT_EQ(frame.markSlot(), c.mark);
  }
}

// WWVB's markers repeat every ten seconds but for the pair at the turn of the minute, and
// MSF marks second 0 alone: the frame is the pair's, or the long mark's.
TEST(RefclockMinuteFrame, FindsTheMinuteByTheStationsFramingSymbols) {
  struct Case {
    const refclock::TimeCode* code;
    double clarity;  // of each second's framing evidence
    int minutes;
    int mark;  // expected: the slot of second 59, modulo 60, or -1
  };
  const Case cases[] = {
      {&refclock::kWwvb, 6, 2, 16},
      {&refclock::kWwvb, 0.5, 10, -1},  // the pair's second 0 alone tells it from a shift by 10
      {&refclock::kWwvb, 2, 10, 16},
      {&refclock::kMsf, 6, 2, 16},
      {&refclock::kJjy, 1, 5, -1},
      {&refclock::kJjy, 1, 10, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code->name) + " " + std::to_string(c.minutes));
    refclock::MinuteFrame frame(*c.code);
    for (int64_t slot = 0; slot < 60 * c.minutes; ++slot) {
      refclock::SoftSecond s;
      s.slot = 1000 + slot;  // second 0 at slot 17 modulo 60
      int second = static_cast<int>(((s.slot - 17) % 60 + 60) % 60);
      bool symbol = c.code->markers.empty()
                        ? second == c.code->shape.framingSecond
                        : std::find(c.code->markers.begin(), c.code->markers.end(), second) !=
                              c.code->markers.end();
      s.framing = symbol ? c.clarity : -c.clarity;
      frame.add(s);
    }
    EXPECT_EQ(frame.markSlot(), c.mark);
  }
}

// Minutes of the generator's telegrams as soft bits: each bit's ratio `weight`, and every
// `wrongEvery`th bit read the wrong way.
void feed(refclock::TimeEvidence& ev, int64_t firstMinuteStart, int minutes, double weight,
          int wrongEvery) {
  int n = 0;
  for (int m = 0; m < minutes; ++m) {
    std::array<int, 60> bits = dcf77::telegramBits(firstMinuteStart + 60 * m);
    for (int s = 0; s < 59; ++s) {
      bool wrong = wrongEvery > 0 && ++n % wrongEvery == 0;
      ev.add(m, s, (bits[s] != wrong) ? weight : -weight);
    }
  }
}

TEST(RefclockTimeEvidence, TakesATimeOnlyWhenItBeatsEveryRivalByItsMargin) {
  struct Case {
    const char* name;
    int64_t first;  // the first minute's start
    int minutes;
    double weight;
    int wrongEvery;
    bool found;
  };
  const int64_t evening = static_cast<int64_t>(utc(2017, 4, 29, 19, 40));
  const int64_t beforeMidnight = static_cast<int64_t>(utc(2017, 12, 31, 22, 50));  // CET
  const Case cases[] = {
      {"one clean minute", evening, 1, 6, 0, false},
      {"three clean minutes", evening, 3, 6, 0, true},
      {"thirty weak minutes, a bit in five wrong", evening, 30, 1, 5, true},
      {"five weak minutes, a bit in five wrong", evening, 5, 1, 5, false},
      {"across local midnight", beforeMidnight, 30, 6, 11, true},
      {"bits at random", evening, 60, 6, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::TimeEvidence ev;
    feed(ev, c.first, c.minutes, c.weight, c.wrongEvery);
    refclock::TimeEvidence::Time t = ev.decide(c.minutes - 1);
    EXPECT_EQ(t.found, c.found) << t.margin;
    if (c.found) {
      EXPECT_EQ(t.utcMinute, c.first + 60 * c.minutes);
    }
  }
  // Minutes that speak for another time: two an hour off after two clean ones leave no margin.
  refclock::TimeEvidence ev;
  feed(ev, evening, 2, 6, 0);
  for (int m = 2; m < 4; ++m) {
    std::array<int, 60> other = dcf77::telegramBits(evening + m * 60 + 3600);
    for (int s = 0; s < 59; ++s) ev.add(m, s, other[s] ? 6 : -6);
  }
  EXPECT_FALSE(ev.decide(3).found);
}

TEST(RefclockMarkStamps, StampsOnTheLineThroughTheMarksInTheSystemClockOfThatInstant) {
  struct Case {
    const char* name;
    double jitter;   // largest shift of a mark's edge, seconds
    bool spikes;     // a noise edge 15 ms before each third mark
    double largest;  // error of the stamp against the true mark
  };
  const Case cases[] = {
      {"clean", 0, false, 1e-6},
      {"edges jittered by 10 ms", 0.010, false, 0.002},
      {"noise edges near the marks", 0.005, true, 0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::MarkStamps stamps;
    uint32_t seed = 7;
    auto random = [&] {  // in [-1, 1)
      seed = seed * 1664525u + 1013904223u;
      return static_cast<double>(seed >> 8) / (1 << 23) - 1;
    };
    // The system clock runs 1000.25 s ahead of the raw one and is slewed 500 ppm.
    auto edge = [](double raw) {
      double system = raw + 1000.25 + (raw - 5000) * 500e-6;
      refclock::EdgeTime e;
      e.time = raw;
      e.realtime = refclock::RealtimeStamp::fromSeconds(system);
      return e;
    };
    double worst = 0;
    for (int k = 0; k < 900; ++k) {
      double mark = 5000.05 + k * 1.00002;
      if (c.spikes && k % 3 == 0) stamps.rise(edge(mark - 0.015));
      stamps.rise(edge(mark + c.jitter * random()));
      stamps.mark(k, mark + 0.004);
      if (k < 300) continue;
      refclock::EdgeTime s = stamps.stamp(k, mark + 0.004);
      worst = std::max(worst, std::fabs(s.time - mark));
      refclock::EdgeTime truth = edge(s.time);
      EXPECT_NEAR(s.realtime.secondsSince(truth.realtime), 0, 2e-5);
    }
    EXPECT_LE(worst, c.largest);
  }
}

// The chain on the generator's models: every label right, and the stamps near the true marks.
TEST(RefclockSignalTime, LabelsOnlyRightSecondsOnTheModels) {
  struct Case {
    const char* name;
    dcf77::Impairments im;
    double start;
    double hours;
    double labelledLeast;  // share of the seconds after the first half hour; 0: none labelled
  };
  const Case cases[] = {
      {"clean", spiky(0), utc(2017, 4, 29, 20, 0, 0.3), 1, 0.95},
      {"the real receiver", dcf77::realReceiver(3), utc(2017, 5, 4, 22, 0, 0.7), 2, 0.9},
      // The generator's noisy day reads too poorly for a time to clear its checks: none is taken.
      {"a noisy day", dcf77::noisyDay(5), utc(2017, 8, 19, 18, 0, 0.1), 2, 0},
      {"eight spikes a second", spiky(8), utc(2017, 4, 30, 2, 0, 0.6), 2, 0.5},
      {"across a leap second", spiky(2), utc(2016, 12, 31, 23, 0), 2, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t labelled = 0, wrong = 0;
    std::vector<double> error;
    refclock::SignalTime chain(refclock::kDcf77, [&](const refclock::SignalTime::Second& s) {
      if (!s.labelled) return;
      int64_t second =
          dcf77::markedSecond(s.stamp.time, c.start, c.im, dcf77::leapSecondsSince2000());
      if (second != s.utc) ++wrong;
      if (s.stamp.time - c.start < 1800) return;
      ++labelled;
      error.push_back(s.stamp.time - trueMark(second, c.start, c.im));
    });
    bool active = false;
    replay(c.start, c.hours * 3600, c.im, [&](double t, bool high) {
      if (high == active) return;
      active = high;
      refclock::EdgeTime at;
      at.time = t;
      chain.edge(at, high);
    });
    EXPECT_EQ(wrong, 0);
    if (c.labelledLeast > 0) {
      EXPECT_GE(labelled, c.labelledLeast * (c.hours * 3600 - 1800));
    } else {
      EXPECT_EQ(labelled, 0);  // no time is taken
    }
    if (error.empty()) continue;
    // Against the module's own delay (the late rise of its pulses), the server's offset to set.
    refclocktest::StampFigures f =
        refclocktest::stampFigures(error, refclocktest::expectedLag(c.im));
    std::printf(
        "%-22s %6lld labelled, stamps %+.2f ms from the model's lag, 95 %% within %.2f ms\n",
        c.name, static_cast<long long>(labelled), 1e3 * f.median, 1e3 * f.error95);
    EXPECT_LE(std::fabs(f.median), 0.001);
    EXPECT_LE(f.error95, 0.005);
  }
}

// The chain alone after 40 minutes of the station: a second transmitter's time, a day on or the
// signal played back an hour late, is never labelled, on the frame that held the station's time
// or on a new one, begun as the pulses' lock makes it give its time up.
TEST(RefclockSignalTime, ASecondTransmittersTimeIsNeverLabelled) {
  const double start = utc(2026, 6, 10, 12, 0, 0.3);
  const int64_t switched = static_cast<int64_t>(utc(2026, 6, 10, 12, 40));
  struct Case {
    const char* name;
    int minutes;  // of the other time
    int64_t shift;
    bool givenUp;  // the time and frame given up as it begins
  } const cases[] = {
      {"two hours of another day", 120, 86400, false},
      {"two hours of another day, the frame given up", 120, 86400, true},
      {"an hour played back an hour late, the frame given up", 60, -3600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dcf77::Impairments im = spiky(0);
    dcf77::addSecondTransmitter(im, switched, c.minutes, c.shift);
    int64_t labelled = 0, wrong = 0;
    refclock::SignalTime chain(refclock::kDcf77, [&](const refclock::SignalTime::Second& s) {
      if (!s.labelled) return;
      ++labelled;
      if (dcf77::markedSecond(s.stamp.time, start, im, {}) != s.utc) ++wrong;
    });
    bool active = false, given = false;
    replay(start, (40 + c.minutes + 30) * 60.0, im, [&](double t, bool high) {
      if (high == active) return;
      active = high;
      if (c.givenUp && !given && t > static_cast<double>(switched) + 5) {
        chain.distrust();
        given = true;
      }
      refclock::EdgeTime at;
      at.time = t;
      chain.edge(at, high);
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(labelled, 1200);  // the station's time was taken before
    std::printf("%-54s %6lld labelled\n", c.name, static_cast<long long>(labelled));
  }
}

}  // namespace
