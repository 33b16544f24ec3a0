// The signal stages, each on its own and in their chain: the phase from the level, the soft
// seconds and the minute frame, the time from evidence, and the stamps from the marks' line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "refclock/decode/signal/mark_stamps.h"
#include "refclock/decode/signal/signal_phase.h"
#include "refclock/decode/signal/signal_time.h"
#include "refclock/decode/signal/soft_second.h"
#include "refclock/decode/signal/time_evidence.h"
#include "sim/dcf77.h"
#include "sim/second_transmitter.h"
#include "sim/stations.h"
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

// A station's minute sent from `start` (UTC) as soft bits, counted as minute `count`: each the
// ratio `weight` for the bit sent, read the wrong way with probability `wrong`; a marker as a 1,
// and JJY's call sign and the notices after it in a call minute as noise.
void feedStation(refclock::TimeEvidence& ev, const stations::Signal& signal, int64_t count,
                 int64_t start, double weight, double wrong, std::mt19937& random) {
  const refclock::TimeCode& code = stations::codeOf(signal.station);
  std::vector<int> bits = stations::codeBits(signal, start, dcf77::leapSecondsSince2000());
  std::bernoulli_distribution flip(wrong), coin(0.5);
  int64_t minuteOfHour = start / 60 % 60;
  bool call = std::find(code.callMinutes.begin(), code.callMinutes.end(), minuteOfHour) !=
              code.callMinutes.end();
  for (int i = 0; i < code.bits; ++i) {
    bool one = bits[static_cast<size_t>(i)] != 0;
    if (call && i >= code.callFirst && i < 59) one = coin(random);
    if (flip(random)) one = !one;
    ev.add(count, i, one ? weight : -weight);
  }
}

stations::Station stationOf(const char* name) { return *stations::stationNamed(name); }

TEST(RefclockTimeEvidence, EveryStationsTableGivesTheTimeSentOrNothing) {
  enum class Last { kFound, kAny };  // what the last minute must give
  struct Case {
    const char* name;
    const char* station;
    int64_t start;  // the first minute's start, UTC
    int minutes;
    double weight;
    double wrong;   // the share of bits read the wrong way
    int foundFrom;  // from this minute on every minute gives the time (-1: none need)
    Last last;
  };
  const auto at = [](int y, int mo, int d, int h, int mi) {
    return static_cast<int64_t>(utc(y, mo, d, h, mi));
  };
  const Case cases[] = {
      {"DCF77 clean", "dcf77", at(2024, 7, 10, 18, 20), 10, 4, 0, 2, Last::kFound},
      {"MSF clean in winter", "msf", at(2024, 1, 10, 10, 20), 10, 4, 0, 5, Last::kFound},
      {"MSF clean in summer", "msf", at(2024, 7, 10, 10, 20), 10, 4, 0, 5, Last::kFound},
      {"WWVB clean", "wwvb", at(2024, 5, 10, 17, 20), 10, 4, 0, 5, Last::kFound},
      {"JJY clean", "jjy", at(2024, 5, 10, 3, 20), 10, 4, 0, 2, Last::kFound},
      {"DCF77, a bit in fifty wrong", "dcf77", at(2024, 7, 10, 18, 20), 30, 4, 0.02, 10,
       Last::kFound},
      {"MSF, a bit in fifty wrong", "msf", at(2024, 7, 10, 18, 20), 30, 4, 0.02, 10, Last::kFound},
      {"WWVB, a bit in fifty wrong", "wwvb", at(2024, 5, 10, 17, 20), 30, 4, 0.02, 10,
       Last::kFound},
      {"JJY, a bit in fifty wrong", "jjy", at(2024, 5, 10, 3, 20), 30, 4, 0.02, 10, Last::kFound},
      {"DCF77 weak, a bit in five wrong", "dcf77", at(2024, 7, 10, 18, 20), 40, 1, 0.2, -1,
       Last::kAny},
      {"MSF weak, a bit in five wrong", "msf", at(2024, 7, 10, 18, 20), 40, 1, 0.2, -1, Last::kAny},
      {"WWVB weak, a bit in five wrong", "wwvb", at(2024, 5, 10, 17, 20), 40, 1, 0.2, -1,
       Last::kAny},
      {"JJY weak, a bit in five wrong", "jjy", at(2024, 5, 10, 3, 20), 40, 1, 0.2, -1, Last::kAny},
      {"MSF across the start of summer time", "msf", at(2024, 3, 31, 0, 0), 180, 4, 0.01, -1,
       Last::kFound},
      {"MSF across the end of summer time", "msf", at(2024, 10, 27, 0, 0), 180, 4, 0.01, -1,
       Last::kFound},
      {"JJY across its call-sign minutes", "jjy", at(2024, 5, 10, 2, 5), 45, 4, 0.01, 8,
       Last::kFound},
      {"JJY across the JST new year", "jjy", at(2024, 12, 31, 14, 30), 60, 4, 0.01, -1,
       Last::kFound},
      {"WWVB across New Year", "wwvb", at(2024, 12, 31, 23, 30), 60, 4, 0.01, -1, Last::kFound},
      {"WWVB into 29 February", "wwvb", at(2024, 2, 28, 23, 40), 40, 4, 0.01, -1, Last::kFound},
      {"WWVB out of 29 February", "wwvb", at(2024, 2, 29, 23, 40), 40, 4, 0.01, -1, Last::kFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stations::Signal signal{stationOf(c.station)};
    const refclock::TimeCode& code = stations::codeOf(signal.station);
    refclock::TimeEvidence ev(code);
    std::mt19937 random(7);
    refclock::TimeEvidence::Time t;
    for (int m = 0; m < c.minutes; ++m) {
      int64_t start = c.start + 60 * m;
      feedStation(ev, signal, m, start, c.weight, c.wrong, random);
      t = ev.decide(m);
      if (c.foundFrom >= 0 && m >= c.foundFrom) {
        EXPECT_TRUE(t.found) << "minute " << m;
      }
      if (!t.found) continue;
      int64_t named = start + 60 * code.namesMinute;
      ASSERT_EQ(t.utcMinute, start + 60) << "minute " << m;
      ASSERT_EQ(t.offsetMinutes, refclock::offsetMinutesAt(code.zone, named)) << "minute " << m;
    }
    if (c.last == Last::kFound) {
      EXPECT_TRUE(t.found);
    }
  }
}

TEST(RefclockTimeEvidence, NoiseGivesNoTime) {
  // Ratios at random; and telegrams of random bits whose fixed bits and zone read right, which
  // only the fields' agreement over the minutes tells from a station.
  struct Case {
    const char* name;
    double spread;
    bool fixedRight;
  };
  const Case cases[] = {
      {"weak noise", 1, false}, {"strong noise", 6, false}, {"random telegrams", 4, true}};
  for (const refclock::TimeCode* code : refclock::kTimeCodes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(code->name) + ", " + c.name);
      refclock::TimeEvidence ev(*code);
      std::mt19937 random(11);
      std::normal_distribution<double> noise(0, c.spread);
      std::bernoulli_distribution coin(0.5);
      int found = 0;
      for (int m = 0; m < 2000; ++m) {
        for (int i = 0; i < code->bits; ++i) {
          double one = c.fixedRight ? (coin(random) ? c.spread : -c.spread) : noise(random);
          ev.add(m, i, one);
        }
        if (c.fixedRight) {
          for (const refclock::FixedBit& b : code->fixedBits)
            ev.add(m, b.second, b.value ? 2 * c.spread : -2 * c.spread);
          if (code->zone.winterBit >= 0) {
            ev.add(m, code->zone.summerBit, -2 * c.spread);
            ev.add(m, code->zone.winterBit, 2 * c.spread);
          }
        }
        if (ev.decide(m).found) ++found;
      }
      EXPECT_EQ(found, 0);
    }
  }
}

TEST(RefclockTimeEvidence, SupportsTheTimeSentAboveAClockInLocalTimeOrMinutesOff) {
  struct Case {
    const char* station;
    int64_t start;
    std::vector<int64_t> offBy;  // seconds by which the rival clocks are off
  };
  const std::vector<int64_t> minutesOff = {-180, -120, -60, 60, 120, 180, 3600, -3600};
  const Case cases[] = {
      {"dcf77", static_cast<int64_t>(utc(2024, 7, 10, 18, 20)), {3600, 7200}},
      {"msf", static_cast<int64_t>(utc(2024, 7, 10, 18, 20)), {3600}},
      {"wwvb", static_cast<int64_t>(utc(2024, 7, 10, 18, 20)), {-4 * 3600, -5 * 3600, -7 * 3600}},
      {"jjy", static_cast<int64_t>(utc(2024, 7, 10, 3, 20)), {9 * 3600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    stations::Signal signal{stationOf(c.station)};
    refclock::TimeEvidence ev(stations::codeOf(signal.station));
    std::mt19937 random(3);
    const int minutes = 10;
    for (int m = 0; m < minutes; ++m) feedStation(ev, signal, m, c.start + 60 * m, 4, 0, random);
    int64_t sent = c.start + 60 * minutes;  // as decide gives it for the last minute
    ASSERT_EQ(ev.decide(minutes - 1).utcMinute, sent);
    double truth = ev.support(minutes - 1, sent);
    EXPECT_GE(truth, 40);
    std::vector<int64_t> rivals = minutesOff;
    rivals.insert(rivals.end(), c.offBy.begin(), c.offBy.end());
    for (int64_t off : rivals) {
      SCOPED_TRACE(off);
      // At least one bit's ratio apart: each bit a rival reads otherwise counts against it.
      EXPECT_GE(truth - ev.support(minutes - 1, sent + off), 4);
    }
  }
}

TEST(RefclockTimeEvidence, ReadsTheLeapWarningAndDut1WhereTheCodeSendsThem) {
  struct Case {
    const char* name;
    const char* station;
    int64_t start;
    int minutes;
    int dut1;  // sent
    bool leapWarning;
    bool dut1Read;
  };
  const auto at = [](int y, int mo, int d, int h, int mi) {
    return static_cast<int64_t>(utc(y, mo, d, h, mi));
  };
  const Case cases[] = {
      {"WWVB on the last day of a leap month", "wwvb", at(2016, 12, 31, 12, 5), 20, -4, true, true},
      {"WWVB after it", "wwvb", at(2017, 1, 1, 12, 5), 20, 7, false, true},
      {"WWVB, nought", "wwvb", at(2017, 1, 1, 12, 5), 20, 0, false, true},
      {"WWVB, five minutes into the hour", "wwvb", at(2017, 1, 1, 12, 35), 30, 3, false, false},
      {"JJY in a leap month", "jjy", at(2016, 12, 31, 3, 5), 20, 0, true, false},
      {"JJY after it", "jjy", at(2017, 1, 1, 3, 5), 20, 0, false, false},
      {"MSF, plus", "msf", at(2016, 12, 31, 12, 5), 20, 3, false, true},
      {"MSF, minus", "msf", at(2016, 12, 31, 12, 5), 20, -5, false, true},
      {"DCF77 in the hour before a leap second", "dcf77", at(2016, 12, 31, 23, 5), 20, 0, true,
       false},
      {"DCF77 the hour after", "dcf77", at(2017, 1, 1, 0, 5), 20, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stations::Signal signal{stationOf(c.station), c.dut1};
    refclock::TimeEvidence ev(stations::codeOf(signal.station));
    std::mt19937 random(5);
    for (int m = 0; m < c.minutes; ++m)
      feedStation(ev, signal, m, c.start + 60 * m, 4, 0.01, random);
    refclock::TimeEvidence::Time t = ev.decide(c.minutes - 1);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.leapWarning, c.leapWarning);
    EXPECT_EQ(t.dut1Read, c.dut1Read);
    if (c.dut1Read) {
      EXPECT_EQ(t.dut1, c.dut1);
    }
  }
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
