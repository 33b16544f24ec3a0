// The decoder's stages, each on its own: what goes in, what comes out.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "refclock/decode/join/sample_quality.h"
#include "refclock/decode/pulses/leap_vote.h"
#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/lock.h"
#include "refclock/decode/pulses/minute_evidence.h"
#include "refclock/decode/pulses/second_bit.h"
#include "refclock/decode/pulses/second_history.h"
#include "sim/dcf77.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::utc;

int64_t at(int year, int month, int day, int hour, int minute, double second = 0) {
  return static_cast<int64_t>(utc(year, month, day, hour, minute, second));
}

// A valid telegram of the minute beginning at `utcMinute`, as far as the vote reads it.
refclock::Telegram telegram(int64_t utcMinute, int bit19) {
  refclock::Telegram t;
  t.utcMinute = utcMinute;
  t.leapKnown = bit19 >= 0;
  t.leapAnnounced = bit19 == 1;
  return t;
}

TEST(RefclockLeapVote, FiveTelegramsOfTheHourBeforeAFirstOfTheMonthAnnounceIt) {
  const int64_t newYear = at(2017, 1, 1, 0, 0);
  struct Vote {
    int64_t minute;  // the first telegram's; the others follow a minute apart
    int count;
    int bit19;  // 1 announced, 0 not, -1 unread
  };
  struct Case {
    const char* name;
    std::vector<Vote> votes;
    int64_t midnight;  // the leap second asked about
    bool announced;
  };
  // A telegram names the minute after the one it is sent in: those sent in the last hour name
  // 23:01 to 00:00.
  const int64_t lastHour = newYear - 3600 + 60;
  const Case cases[] = {
      {"five announce it", {{lastHour, 5, 1}}, newYear, true},
      {"four announce it", {{lastHour, 4, 1}}, newYear, false},
      {"five announce it, six not", {{lastHour, 5, 1}, {lastHour + 300, 6, 0}}, newYear, false},
      {"six announce it, five not", {{lastHour, 6, 1}, {lastHour + 360, 5, 0}}, newYear, true},
      {"five with bit 19 unread", {{lastHour, 4, 1}, {lastHour + 240, 5, -1}}, newYear, false},
      {"five of the hour before that", {{lastHour - 300, 5, 1}}, newYear, false},
      {"the first of them sent before the hour", {{lastHour - 60, 5, 1}}, newYear, false},
      {"five before the 15th", {{at(2017, 1, 14, 23, 0), 5, 1}}, at(2017, 1, 15, 0, 0), false},
      {"five before 1 July", {{at(2017, 6, 30, 23, 10), 5, 1}}, at(2017, 7, 1, 0, 0), true},
      {"a vote on the next month's midnight starts afresh",
       {{lastHour, 5, 1}, {at(2017, 1, 31, 23, 5), 1, 0}},
       newYear,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::LeapVote vote;
    for (const Vote& v : c.votes) {
      for (int i = 0; i < v.count; ++i) vote.count(telegram(v.minute + 60 * i, v.bit19));
    }
    EXPECT_EQ(vote.announced(c.midnight - 1), c.announced);
    EXPECT_EQ(vote.announced(c.midnight - 3600), c.announced);
    EXPECT_EQ(vote.longMinute(c.midnight - 60), c.announced);
    // Never outside the hour before it, and only its last minute is long.
    EXPECT_FALSE(vote.announced(c.midnight));
    EXPECT_FALSE(vote.announced(c.midnight - 3601));
    EXPECT_FALSE(vote.longMinute(c.midnight - 120));
    EXPECT_FALSE(vote.longMinute(c.midnight));
  }
}

// Minutes of clean seconds with their marks at slots 59, 119, ..., and the cases where the marks
// lay elsewhere: the history tells where a slot a second or two off was empty more often.
TEST(RefclockSecondHistory, KeepsThirtyTwoMinutesAndTellsWhereTheMarksLay) {
  using refclock::kNoPulse;
  struct Case {
    const char* name;
    std::vector<int>
        markOffsets;  // of each minute's empty slot from the counted mark, oldest first
    bool elsewhere;
  };
  const Case cases[] = {
      {"every mark where counted", {0, 0, 0, 0}, false},
      {"one a second late", {0, 0, 0, 1}, false},
      {"two of four a second late", {0, 0, 1, 1}, false},
      {"three of four a second late", {0, 1, 1, 1}, true},
      {"three of four two seconds early", {-2, -2, 0, -2}, true},
      {"every mark lost to a pulse but one", {9, 9, 9, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::SecondHistory h;
    const int minutes = static_cast<int>(c.markOffsets.size());
    for (int64_t slot = 0; slot < 60 * minutes + 5; ++slot) h.set(slot, slot % 2);
    for (int j = 0; j < minutes; ++j)
      h.set(59 + 60 * j + c.markOffsets[static_cast<size_t>(j)], kNoPulse);
    EXPECT_EQ(h.markElsewhere(59 + 60 * (minutes - 1), minutes), c.elsewhere);
  }
  refclock::SecondHistory h;
  h.set(0, 1);
  h.set(1, -1);
  h.set(3, 0);
  refclock::MinuteBits bits = h.bitsFrom(0);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[1], -1);
  EXPECT_EQ(bits[2], -1);  // no pulse: no bit
  EXPECT_EQ(bits[3], 0);
  EXPECT_TRUE(h.empty(2));
  // A slot 32 minutes on takes the place of the oldest.
  h.set(refclock::SecondHistory::kSlots, 0);
  EXPECT_EQ(h.at(0), 0);
  h.clear();
  EXPECT_TRUE(h.empty(1));
}

// The lock on its own: minutes of seconds and their telegrams in, its changes out. Each minute
// of a case is one of these; the count starts Locked at 12:00 UTC, slot 0, phase 0.
enum class Minute {
  Good,       // every pulse, the mark, the telegram of the counted minute
  Bad,        // the same with a telegram that fails a check
  Elsewhere,  // a valid telegram an hour on from the count
  Weak,       // half the pulses, a bad telegram: no confirmation of the phase
  LostMark,   // a pulse in the mark, the telegram bad
  LateMark,   // a pulse in the mark and none in the next second 0, the telegram bad
  Restart,    // no minute: the count starts again (as a start stage would) at the next slot
};

struct LockRun {
  std::vector<std::string> changes;
  int refits = 0;
  bool dropped = false;
  int64_t labelAfter = -1;  // the label of the next second after the last minute, -1 for none
};

LockRun runLock(const std::vector<Minute>& minutes) {
  using refclock::kNoPulse;
  const int64_t noon = at(2026, 6, 10, 12, 0);
  auto telegramOf = [](int64_t utcMinute) {
    refclock::Telegram t;
    t.utcMinute = utcMinute;
    t.year = 2026;
    return t;
  };
  LockRun run;
  refclock::Lock lock;
  refclock::SecondHistory history;
  auto take = [&](const refclock::LockStep& step) {
    if (step.changed)
      run.changes.push_back(refclock::lockChangeText(step.from, step.to, step.reason));
    run.refits += step.refit;
    run.dropped |= step.dropPhase;
    return !step.dropPhase;
  };
  take(lock.start(telegramOf(noon), 0, 0, "start"));
  run.changes.clear();
  int64_t slot = 0;
  int64_t utcMinute = noon;  // of the minute the signal sends
  bool lateMarkBefore = false;
  for (Minute m : minutes) {
    if (m == Minute::Restart) {
      take(lock.start(telegramOf(utcMinute), slot, static_cast<double>(slot), "start again"));
      continue;
    }
    for (int second = 0; second < 59; ++second, ++slot) {
      bool pulse = !(m == Minute::Weak && second % 2 == 1) && !(second == 0 && lateMarkBefore);
      history.set(slot, pulse ? 0 : kNoPulse);
      if (!take(lock.secondJudged(history, slot))) return run;
    }
    lateMarkBefore = m == Minute::LateMark;
    bool markPulse = m == Minute::LostMark || m == Minute::LateMark;
    history.set(slot, markPulse ? 0 : kNoPulse);
    EXPECT_TRUE(lock.isMark(slot));
    if (!take(lock.leapSecondCheck(history, slot))) return run;
    utcMinute += 60;
    const char* fault = m == Minute::Good || m == Minute::Elsewhere ? nullptr : "bad";
    int64_t named = m == Minute::Elsewhere ? utcMinute + 3600 : utcMinute;
    if (!take(lock.minuteEnd(history, slot, fault, telegramOf(named), static_cast<double>(slot)))) {
      return run;
    }
    ++slot;
  }
  int64_t utc = 0;
  refclock::LeapState leap = refclock::kNoLeap;
  if (lock.label(slot, &utc, &leap)) run.labelAfter = utc - noon;
  return run;
}

TEST(RefclockLock, ChangesByTheMinutesItCounts) {
  using M = Minute;
  struct Case {
    const char* name;
    std::vector<Minute> minutes;
    std::vector<std::string> changes;
    bool dropped;
    int64_t labelAfter;  // seconds after 12:00 UTC, -1 none
  };
  const std::string bad = "locked -> flywheel: telegram bad: bad";
  const std::string kContends =
      "flywheel -> contended: two telegrams agree: 2026-00-00 00:00 CET; contends with the count "
      "confirmed 3 minutes: no samples until one outweighs the other";
  const std::vector<Case> cases = {
      {"good minutes", {M::Good, M::Good}, {}, false, 120},
      {"a bad telegram: flywheel, labels on; a good one: locked",
       {M::Good, M::Bad, M::Good},
       {bad, "flywheel -> locked: telegram agrees: 2026-00-00 00:00 CET"},
       false,
       180},
      {"two telegrams a minute apart, an hour off: they contend with the count, no labels",
       {M::Elsewhere, M::Elsewhere},
       {"locked -> flywheel: telegram disagrees: 2026-00-00 00:00 CET", kContends},
       false,
       -1},
      {"contended, then a telegram that agrees: locked on the count",
       {M::Elsewhere, M::Elsewhere, M::Good},
       {"locked -> flywheel: telegram disagrees: 2026-00-00 00:00 CET", kContends,
        "contended -> locked: telegram agrees: 2026-00-00 00:00 CET"},
       false,
       180},
      {"the other time confirmed four times as long as the count: relocked on it",
       std::vector<Minute>(13, M::Elsewhere),
       {"locked -> flywheel: telegram disagrees: 2026-00-00 00:00 CET", kContends,
        "contended -> locked: relocked: 2026-00-00 00:00 CET confirmed 13 minutes, outweighing "
        "the count's 3 minutes"},
       false,
       3600 + 13 * 60},
      {"one late mark withholds the labels", {M::Good, M::LateMark, M::Bad}, {bad}, false, -1},
      {"a late mark shown wrong by two marks where counted",
       {M::LateMark, M::Bad, M::Bad, M::Bad},
       {bad},
       false,
       240},
      {"a late mark again before it was shown wrong drops the phase",
       {M::LateMark, M::Bad, M::LateMark, M::Bad},
       {bad, "flywheel -> searching: minute mark a second late"},
       true,
       -1},
      {"two late marks in a row: the marks lie a second on",
       {M::LateMark, M::LateMark},
       {bad, "flywheel -> searching: minute marks not where counted"},
       true,
       -1},
      {"five marks lost in a row keep the count",
       {M::LostMark, M::LostMark, M::LostMark, M::LostMark, M::LostMark},
       {bad},
       false,
       -1},
      {"six marks lost in a row drop it",
       {M::LostMark, M::LostMark, M::LostMark, M::LostMark, M::LostMark, M::LostMark},
       {bad, "flywheel -> searching: minute marks not where counted"},
       true,
       -1},
      {"a restarted count starts its missed marks afresh",
       {M::LostMark, M::LostMark, M::LostMark, M::LostMark, M::LostMark, M::Restart, M::LostMark},
       {bad, "flywheel -> locked: start again", bad},
       false,
       360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockRun run = runLock(c.minutes);
    EXPECT_EQ(run.changes, c.changes);
    EXPECT_EQ(run.dropped, c.dropped);
    EXPECT_EQ(run.labelAfter, c.labelAfter);
  }
}

// A count after the one dropped: the same time again locks at once; another contends with the
// one dropped until it outweighs it, unless a synchronised system clock agrees with it. With no
// count before, only a synchronised clock that disagrees makes a new count contend.
TEST(RefclockLock, ANewCountContendsWithTheOneDroppedOrASynchronisedClock) {
  using refclock::LockState;
  const int64_t noon = at(2026, 6, 10, 12, 0);
  refclock::Telegram t;
  t.year = 2026;
  struct Case {
    const char* name;
    bool countBefore;  // ten minutes counted at noon, then the phase lost
    int64_t off;       // of the new count's time from the station's, seconds
    bool synchronised;
    int64_t clockOff;  // of the synchronised clock from the station's time
    LockState state;
    // Good minutes of the new count until it is locked: it was confirmed in more than four times
    // as many minutes as the count dropped (11) or the clock (15).
    int minutesToLock;
  } const cases[] = {
      {"the same time again", true, 0, false, 0, LockState::Locked, 0},
      {"a day off", true, 86400, false, 0, LockState::Contended, 44},
      {"a minute off, the synchronised clock the one dropped", true, 60, true, 0,
       LockState::Contended, 44},
      {"a day off, the synchronised clock agreeing", true, 86400, true, 86400, LockState::Locked,
       0},
      {"no count before", false, 86400, false, 0, LockState::Locked, 0},
      {"no count before, the synchronised clock disagreeing", false, 86400, true, 0,
       LockState::Contended, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::Lock lock;
    refclock::SecondHistory history;
    int64_t slot = 0;
    // The decoder's time is the slot, and the station's UTC `noon` at slot 0.
    auto minute = [&](int64_t utcMinute) {
      for (int second = 0; second < 59; ++second) history.set(slot++, 0);
      history.set(slot, refclock::kNoPulse);
      t.utcMinute = utcMinute;
      refclock::LockStep step =
          lock.minuteEnd(history, slot, nullptr, t, static_cast<double>(slot));
      ++slot;
      return step;
    };
    if (c.countBefore) {
      t.utcMinute = noon;
      lock.start(t, 0, 0, "start");
      for (int m = 1; m <= 10; ++m) minute(noon + 60 * m);
      lock.phaseLost("gone");
    }
    slot += 600;
    lock.systemClock({c.synchronised, static_cast<double>(noon + c.clockOff)});
    t.utcMinute = noon + slot + c.off;
    lock.start(t, slot, static_cast<double>(slot), "start again");
    EXPECT_EQ(lock.state(), c.state);
    int64_t utc = 0;
    refclock::LeapState leap;
    EXPECT_EQ(lock.label(slot, &utc, &leap), c.state == LockState::Locked);
    int good = 0;
    while (lock.state() != LockState::Locked && good < 60) {
      minute(noon + slot + 60 + c.off);
      ++good;
    }
    EXPECT_EQ(lock.state() == LockState::Locked ? good : -1, c.minutesToLock);
  }
}

// The hold limit: a count that no minute confirms drops the phase after an hour; a minute whose
// marks and pulses were in step confirms it, and its marks refit the phase.
TEST(RefclockLock, HoldsACountAnHourUnconfirmed) {
  refclock::Telegram t;
  t.utcMinute = at(2026, 6, 10, 12, 0);
  refclock::Lock lock;
  lock.start(t, 0, 0, "start");
  EXPECT_FALSE(lock.hold(3600).dropPhase);
  refclock::LockStep step = lock.hold(3600.5);
  EXPECT_TRUE(step.dropPhase);
  EXPECT_EQ(refclock::lockChangeText(step.from, step.to, step.reason),
            "locked -> searching: count unconfirmed for an hour");
  EXPECT_FALSE(lock.counting());

  EXPECT_EQ(runLock({Minute::Bad}).refits, 1);
  EXPECT_EQ(runLock({Minute::Weak}).refits, 0);
  EXPECT_EQ(runLock({Minute::LostMark}).refits, 0);
}

// The reading of a second, before and after it learnt a receiver's lengths of 130 and 230 ms.
TEST(RefclockBitReader, ReadsByTheLengthsItLearnt) {
  struct Case {
    double length;  // seconds from the phase to the mark's end
    int fresh;      // the bit read with the nominal lengths, 100 and 200 ms
    int learnt;     // after 240 marks of 130 and 230 ms
  };
  const Case cases[] = {
      {0.10, 0, 0}, {0.13, 0, 0}, {0.16, -1, 0}, {0.18, 1, -1},
      {0.20, 1, 1}, {0.23, 1, 1}, {0.39, 1, 1},  {0.40, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    refclock::BitReader fresh;
    EXPECT_EQ(fresh.read(c.length), c.fresh);
    refclock::BitReader learnt;
    for (int i = 0; i < 240; ++i) learnt.read(i % 2 == 0 ? 0.13 : 0.23);
    EXPECT_EQ(learnt.read(c.length), c.learnt);
  }
  // One class alone teaches nothing: the nominal threshold stays.
  refclock::BitReader zeros;
  for (int i = 0; i < 240; ++i) zeros.read(0.13);
  EXPECT_EQ(zeros.read(0.16), -1);
}

// The evidence of several minutes: `minutes` minutes before the mark at slot kMark, the latest
// sent from 14:30 UTC and so naming 14:31, each second read as `reading` says (the bit sent, or
// another value).
constexpr int64_t kMark = 10000;
refclock::SecondHistory minutesBefore(
    int minutes, const std::function<int(int j, int second, int sent)>& reading) {
  const int64_t named = at(2026, 7, 14, 14, 31);
  refclock::SecondHistory h;
  for (int j = 0; j < minutes; ++j) {
    std::array<int, 60> sent = dcf77::telegramBits(named - 60 - 60 * j);
    for (int i = 0; i < 59; ++i) {
      h.set(kMark - 59 - 60 * j + i, reading(j, i, sent[static_cast<size_t>(i)]));
    }
  }
  return h;
}

TEST(RefclockMinuteEvidence, CombinesMinutesOnlyWhenTheyClearlyAgree) {
  auto asSent = [](int, int, int sent) { return sent; };
  // A third of each minute's bits unreadable, another third in each minute.
  auto thirds = [](int j, int i, int sent) { return (i + j) % 3 == 0 ? -1 : sent; };
  // Bit 25 (of the minute field) read wrong in every minute.
  auto wrongMinuteBit = [](int, int i, int sent) { return i == 25 ? 1 - sent : sent; };
  // Every tenth second without a pulse.
  auto gaps = [](int, int i, int sent) { return i % 10 == 5 ? refclock::kNoPulse : sent; };
  struct Case {
    const char* name;
    int minutes;
    std::function<int(int, int, int)> reading;
    int64_t mark;
    int window;  // 0: no time
  };
  const Case cases[] = {
      {"three clean minutes", 3, asSent, kMark, 3},
      {"two clean minutes are too few", 2, asSent, kMark, 0},
      {"thirty clean minutes", 30, asSent, kMark, 30},
      {"more than thirty are not all weighed", 40, asSent, kMark, 30},
      {"the slot before the mark", 5, asSent, kMark - 1, 0},
      {"six minutes, each a third unreadable", 6, thirds, kMark, 6},
      {"a bit of the minute field read wrong in every minute", 10, wrongMinuteBit, kMark, 0},
      {"seconds without a pulse besides the mark", 5, gaps, kMark, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::SecondHistory h = minutesBefore(c.minutes, c.reading);
    refclock::Telegram t;
    int window = 0;
    bool found = refclock::combineMinutes(h, c.mark, c.minutes, &t, &window);
    EXPECT_EQ(found, c.window > 0);
    if (!found) continue;
    EXPECT_EQ(window, c.window);
    EXPECT_EQ(t.utcMinute, at(2026, 7, 14, 14, 31));
  }
}

// The pulses of the line: fragments over short dropouts joined, and the edges of no line ignored.
TEST(RefclockLinePulses, JoinsFragmentsOverShortDropouts) {
  struct Edge {
    double time;
    bool active;
  };
  struct Case {
    const char* name;
    std::vector<Edge> edges;
    double until;   // active time asked for up to here, from the first pulse
    double active;  // seconds
    double end;     // where the chain ends
    size_t kept;    // pulses kept
  };
  const Case cases[] = {
      {"one pulse", {{1.0, true}, {1.1, false}}, 1.4, 0.1, 1.1, 1},
      {"cut short by the time asked", {{1.0, true}, {1.1, false}}, 1.05, 0.05, 1.05, 1},
      {"three fragments, dropouts of 30 ms",
       {{1.0, true}, {1.05, false}, {1.08, true}, {1.12, false}, {1.15, true}, {1.2, false}},
       1.4,
       0.14,
       1.2,
       3},
      {"a dropout of 50 ms ends the chain",
       {{1.0, true}, {1.05, false}, {1.10, true}, {1.2, false}},
       1.4,
       0.05,
       1.05,
       2},
      {"a fragment still active counts up to the time asked",
       {{1.0, true}, {1.05, false}, {1.07, true}},
       1.2,
       0.18,
       1.2,
       2},
      {"repeated levels and an edge out of order ignored",
       {{1.0, true}, {1.0, true}, {1.1, false}, {1.1, false}, {0.9, true}, {0.95, false}},
       1.4,
       0.1,
       1.1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::LinePulses line;
    for (const Edge& e : c.edges) {
      refclock::EdgeTime at;
      at.time = e.time;
      if (!line.accept(at, e.active)) continue;
      if (e.active) {
        line.begin(at, 10);
      } else {
        line.end(e.time);
      }
    }
    ASSERT_EQ(line.size(), c.kept);
    double end = 0;
    EXPECT_NEAR(line.chainActive(0, c.until, &end), c.active, 1e-9);
    EXPECT_NEAR(end, c.end, 1e-9);
  }
  // The chain that ends with the latest pulse begins with its first fragment; pulses that ended
  // long before a new one are forgotten.
  refclock::LinePulses line;
  refclock::EdgeTime at;
  for (double t : {1.0, 1.5, 1.53, 1.57}) {
    at.time = t;
    line.begin(at, 10);
    line.end(t + 0.02);
  }
  EXPECT_EQ(line.chainHead(), 1u);
  at.time = 3.0;
  EXPECT_EQ(line.begin(at, 1.0), 4);
  EXPECT_EQ(line.size(), 1u);
  EXPECT_TRUE(line.end(3.1));
  EXPECT_FALSE(line.end(3.2));  // none open
}

// Every report passes the quality stage unchanged but for the samples: a coarse start, a second
// held by the count alone, or a minute with missed edges or the one after it, is no sample for a
// server.
TEST(RefclockSampleQuality, MarksTheSamplesOfMinutesWithMissedEdges) {
  struct Seen : refclock::DecoderListener {
    void sample(const refclock::Sample& s) override { text += refclock::sendable(s) ? '+' : '-'; }
    void minute(const refclock::MinuteReport& r) override { text += "m" + r.verdict; }
    void bit(int second, int value) override { text += "b" + std::to_string(second + value); }
    void lockChanged(refclock::LockState, refclock::LockState, const std::string& why) override {
      text += "l" + why;
    }
    void second(const refclock::SecondReport& r) override { text += "s" + std::to_string(r.value); }
    std::string text;
  };
  // What is fed: M edges missed, m a minute, p a sample, c a sample with a coarse start, h one
  // held by the count alone.
  struct Case {
    const char* fed;
    const char* samples;
  } const cases[] = {
      {"p", "+"},    {"c", "-"},     {"h", "-"},      {"Mp", "-"},           {"Mmp", "-"},
      {"Mmmp", "+"}, {"MmMmp", "-"}, {"MmMmmp", "+"}, {"pMpmcpmp", "+---+"}, {"phmp", "+-+"},
  };
  for (const Case& c : cases) {
    Seen seen;
    refclock::SampleQuality quality(seen);
    refclock::MinuteReport minute;
    minute.verdict = "x";
    for (const char* f = c.fed; *f != '\0'; ++f) {
      refclock::Sample sample;
      sample.pulseStart.coarse = *f == 'c';
      sample.held = *f == 'h';
      if (*f == 'M') quality.missedEdges();
      if (*f == 'm') quality.minute(minute);
      if (*f == 'p' || *f == 'c' || *f == 'h') quality.sample(sample);
    }
    std::string samples;
    for (char t : seen.text) {
      if (t == '+' || t == '-') samples += t;
    }
    EXPECT_EQ(samples, c.samples) << c.fed;
  }
  Seen seen;
  refclock::SampleQuality quality(seen);
  refclock::MinuteReport minute;
  minute.verdict = "accepted";
  refclock::SecondReport second;
  second.value = 1;
  quality.bit(3, 1);
  quality.second(second);
  quality.minute(minute);
  quality.lockChanged(refclock::LockState::Searching, refclock::LockState::Locked, "why");
  EXPECT_EQ(seen.text, "b4s1macceptedlwhy");
}

// The phase for a server passes the quality stage held only where its mark was seen cleanly: a
// mark seen only by a coarse poll, or as the first edge after missed ones, is not held; missed
// edges before an earlier edge, which may fake a label, do not move a mark.
TEST(RefclockSampleQuality, HoldsThePhaseOnlyOnAMarkSeenCleanly) {
  struct Seen : refclock::DecoderListener {
    bool wantsPhase() const override { return true; }
    void phase(const refclock::PhaseReport& r) override { text += r.held ? '+' : '-'; }
    std::string text;
  };
  // What is fed: M edges missed, h a held phase, c one whose mark was coarse, a one whose mark
  // came first after missed edges, n a phase not held.
  struct Case {
    const char* fed;
    const char* phases;
  } const cases[] = {
      {"h", "+"}, {"c", "-"}, {"a", "-"}, {"n", "-"}, {"Mh", "+"}, {"Mahh", "-++"},
  };
  for (const Case& c : cases) {
    Seen seen;
    refclock::SampleQuality quality(seen);
    EXPECT_TRUE(quality.wantsPhase());
    for (const char* f = c.fed; *f != '\0'; ++f) {
      if (*f == 'M') {
        quality.missedEdges();
        continue;
      }
      refclock::PhaseReport report;
      report.held = *f != 'n';
      report.secondStart.coarse = *f == 'c';
      report.secondStart.afterMissed = *f == 'a';
      quality.phase(report);
    }
    EXPECT_EQ(seen.text, c.phases) << c.fed;
  }
}

}  // namespace
