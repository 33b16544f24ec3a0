// The pulses' chain's own stages: the clock of the seconds and the minute's tally.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/pulse_clock.h"
#include "refclock/decode/pulses/pulse_minute.h"
#include "refclock/decode/pulses/pulse_second.h"
#include "refclock/decode/pulses/second_phase.h"

namespace {

// A phase found on eight marks a second apart, the latest at 100 s in slot 0.
refclock::SecondPhase foundPhase() {
  std::vector<refclock::SecondMark> marks;
  for (int64_t slot = -7; slot <= 0; ++slot) marks.push_back({slot, 100.0 + slot});
  refclock::SecondPhase fit;
  fit.start(marks);
  return fit;
}

// An uncounted phase is lost after kLostAfter seconds in a row without a mark; a counted one is
// kept, as the lock answers for its marks.
TEST(RefclockSecondClock, LosesAnUncountedPhaseTwentySecondsAfterItsLastMark) {
  struct Case {
    std::string marks;  // a second each: 'm' its mark taken, '.' none
    bool counting;
    int lostAfter;  // seconds judged when the phase is lost; -1: kept
  } const cases[] = {
      {std::string(25, '.'), false, 21},
      {"m" + std::string(24, '.'), false, 21},
      {"....m" + std::string(25, '.'), false, 25},
      {"m" + std::string(19, '.') + "m" + std::string(19, '.'), false, -1},
      {"m" + std::string(19, '.') + "m" + std::string(21, '.'), false, 41},
      {std::string(40, '.'), true, -1},
  };
  for (const Case& c : cases) {
    refclock::SecondClock clock(foundPhase(), 1);
    int lost = -1;
    for (size_t i = 0; i < c.marks.size() && lost < 0; ++i) {
      EXPECT_EQ(clock.slot(), static_cast<int64_t>(i) + 1);
      EXPECT_NEAR(clock.due(), 101.0 + static_cast<double>(i), 1e-9);
      EXPECT_FALSE(clock.judgedBy(clock.due() + refclock::SecondClock::kJudgeAfter - 1e-6));
      EXPECT_TRUE(clock.judgedBy(clock.due() + refclock::SecondClock::kJudgeAfter));
      if (c.marks[i] == 'm') clock.markTaken(clock.due(), c.counting);
      clock.judged(c.counting);
      if (!clock.next(c.counting)) lost = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(lost, c.lostAfter) << c.marks << (c.counting ? " counting" : "");
  }
}

// While the lock counts, the minute's marks wait for its end: they move the fit only when the
// minute confirms the phase.
TEST(RefclockSecondClock, TakesTheCountedMinutesMarksIntoTheFitOnlyWhenTold) {
  for (bool refit : {false, true}) {
    refclock::SecondClock clock(foundPhase(), 1);
    for (int i = 0; i < 30; ++i) {
      clock.markTaken(clock.due() + 0.02, true);
      clock.judged(true);
      ASSERT_TRUE(clock.next(true));
    }
    EXPECT_NEAR(clock.due(), 131.0, 1e-9);
    clock.minuteCounted(refit);
    // The second being read keeps its due start; the next ones follow the fit.
    EXPECT_NEAR(clock.due(), 131.0, 1e-9);
    ASSERT_TRUE(clock.next(true));
    EXPECT_EQ(clock.due() > 132.01, refit) << refit;
    // Dropped either way: a later refit is not given them again.
    clock.minuteCounted(true);
    ASSERT_TRUE(clock.next(true));
    EXPECT_EQ(clock.due() > 133.01, refit) << refit;
  }
}

// A second judged: its mark joined from its fragments and read, every pulse begun in it sorted
// by how it was taken, the others counted as glitches in its minute.
TEST(RefclockPulseSecond, ReadsItsMarkAndSortsItsPulses) {
  constexpr double kDue = 10.0;
  constexpr double kOpen = -1;
  struct Pulse {
    double start, end;  // after the due start; end kOpen: still on at the judgement
  };
  struct Case {
    const char* name;
    std::vector<Pulse> pulses;
    int mark;  // which of them was taken as the mark, -1 none
    bool sampled;
    const char* kinds;  // each pulse: L labelled, M a mark with no sample, G a glitch
    int value, fragments, glitches;
    double markLength;
  } const cases[] = {
      {"a 0 of two fragments and a glitch, sampled",
       {{0, 0.06}, {0.08, 0.1}, {0.3, 0.31}},
       0,
       true,
       "LLG",
       0,
       2,
       1,
       0.1},
      {"the same without a sample",
       {{0, 0.06}, {0.08, 0.1}, {0.3, 0.31}},
       0,
       false,
       "MMG",
       0,
       2,
       1,
       0.1},
      {"a 1 after a glitch", {{-0.03, -0.02}, {0.01, 0.21}}, 1, true, "GL", 1, 1, 1, 0.2},
      {"no mark", {{0.3, 0.31}, {0.6, 0.65}}, -1, false, "GG", refclock::kNoPulse, 0, 2, 0},
      {"a mark still on", {{0, kOpen}}, 0, false, "M", refclock::kUnreadable, 1, 0, 0.45},
  };
  for (const Case& c : cases) {
    refclock::LinePulses line;
    refclock::PulseSecond second;
    for (const Pulse& p : c.pulses) {
      refclock::EdgeTime at;
      at.time = kDue + p.start;
      line.begin(at, 5);
      second.pulseBegan();
      if (p.end != kOpen) line.end(kDue + p.end);
    }
    if (c.mark >= 0) second.markTaken(line.numberOf(static_cast<size_t>(c.mark)));
    if (c.sampled) second.sampled();
    refclock::BitReader reader;
    refclock::MinuteTally tally;
    const refclock::SecondReport& r =
        second.judge(line, reader, kDue, kDue + refclock::SecondClock::kJudgeAfter, tally);
    std::string kinds;
    for (const refclock::PulseReport& p : r.pulses) {
      kinds += p.kind == refclock::PulseKind::Labelled ? 'L'
               : p.kind == refclock::PulseKind::Mark   ? 'M'
                                                       : 'G';
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.fragments, c.fragments) << c.name;
    EXPECT_EQ(r.glitches, c.glitches) << c.name;
    EXPECT_NEAR(r.markLength, c.markLength, 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(r.secondStart, kDue) << c.name;
    refclock::MinuteReport minute = tally.close(nullptr, refclock::Telegram(), nullptr);
    EXPECT_EQ(minute.pulses, c.mark >= 0 ? 1 : 0) << c.name;
    EXPECT_EQ(minute.glitches, c.glitches) << c.name;
  }
}

// The minute's pulses: counted as they are judged, a mark still on at its judgement measured
// once it has ended, or as it was when the line no longer keeps it.
TEST(RefclockMinuteTally, CountsTheMinutesMarksAndTheirLengths) {
  refclock::LinePulses line;
  refclock::EdgeTime at;
  at.time = 10.0;
  line.begin(at, 5);
  line.end(10.7);  // pulse 0: an inverted line's pause, 0.7 s
  refclock::MinuteTally tally;
  tally.mark(5, 0.1, false);
  tally.mark(6, 0.2, false);
  tally.glitches(2);
  tally.mark(0, 0.45, true);
  tally.settle(line, 11.45);
  tally.glitches(1);
  tally.settle(line, 12.45);  // nothing waits
  refclock::MinuteReport r = tally.close(nullptr, refclock::Telegram(), nullptr);
  EXPECT_EQ(r.pulses, 3);
  EXPECT_EQ(r.glitches, 3);
  EXPECT_DOUBLE_EQ(r.shortestPulse, 0.1);
  EXPECT_NEAR(r.longestPulse, 0.7, 1e-12);

  // Begun afresh; a mark the line forgot keeps the length it had at its judgement.
  tally.mark(7, 0.45, true);
  tally.settle(line, 12.45);
  r = tally.close(nullptr, refclock::Telegram(), nullptr);
  EXPECT_EQ(r.pulses, 1);
  EXPECT_EQ(r.glitches, 0);
  EXPECT_DOUBLE_EQ(r.shortestPulse, 0.45);
  EXPECT_DOUBLE_EQ(r.longestPulse, 0.45);
}

// The minute's report names the time only as read: a telegram whose bits the checks filled in
// names it only when the lock takes it.
TEST(RefclockMinuteTally, NamesTheTimeOnlyAsRead) {
  struct Case {
    const char* fault;
    bool guessed;
    const char* verdict;
    bool decoded;
    const char* says;
  } const cases[] = {
      {nullptr, false, nullptr, true, "accepted"},
      {nullptr, true, nullptr, true, "accepted"},
      {nullptr, true, "unreadable bits", false, "unreadable bits"},
      {nullptr, false, "disagrees with the count", true, "disagrees with the count"},
      {"parity", false, "parity", false, "parity"},
  };
  for (const Case& c : cases) {
    refclock::Telegram t;
    t.utcMinute = 1800000000 - 1800000000 % 60;
    t.summer = true;
    t.guessed = c.guessed;
    refclock::MinuteTally tally;
    refclock::MinuteReport r = tally.close(c.fault, t, c.verdict);
    EXPECT_EQ(r.decoded, c.decoded) << c.says;
    EXPECT_EQ(r.verdict, c.says);
    EXPECT_EQ(r.utcMinute, c.decoded ? t.utcMinute : 0) << c.says;
    EXPECT_EQ(r.utcOffsetMinutes, c.decoded ? 120 : 0) << c.says;
  }
}

}  // namespace
