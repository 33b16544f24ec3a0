// The decoder's stages between the line and the lock, each on its own: the choice of a second's
// mark, the search for the phase, the minutes framed before the count starts, and the lock's
// verdict on each minute's telegram, which the minute's report carries.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/lock.h"
#include "refclock/decode/pulses/minute_framing.h"
#include "refclock/decode/pulses/phase_search.h"
#include "refclock/decode/pulses/second_mark.h"
#include "sim/dcf77.h"
#include "tests/refclock/virtual_time.h"

namespace {

using Pulses = std::vector<std::pair<double, double>>;  // start, end

// A line that saw `pulses`, forgetting none.
refclock::LinePulses lineOf(const Pulses& pulses) {
  refclock::LinePulses line;
  for (const auto& [start, end] : pulses) {
    refclock::EdgeTime at;
    at.time = start;
    line.begin(at, 1e9);
    line.end(end);
  }
  return line;
}

TEST(RefclockSecondMark, TakesThePulseNearestTheDueStartOnceProven) {
  const double due = 100;
  struct Case {
    const char* name;
    Pulses pulses;
    double until;   // the line as seen up to here
    int64_t mark;   // the pulse taken, -1 for none
    double end;     // where the mark ends, when one is taken
    int fragments;  // and how many pulses it joins
  };
  const Case cases[] = {
      {"a 0 pulse", {{100.01, 100.11}}, 100.45, 0, 100.11, 1},
      {"a 1 pulse, not yet active long enough", {{100.01, 100.21}}, 100.04, -1, 0, 0},
      {"a 1 pulse, proven", {{100.01, 100.21}}, 100.07, 0, 100.21, 1},
      {"too late for the window", {{100.06, 100.16}}, 100.45, -1, 0, 0},
      {"too early for the window", {{99.94, 100.04}}, 100.45, -1, 0, 0},
      {"a spike of 20 ms proves nothing", {{100.0, 100.02}}, 100.45, -1, 0, 0},
      {"fragments over a short dropout prove it",
       {{100.0, 100.03}, {100.05, 100.12}},
       100.45,
       0,
       100.12,
       2},
      {"the nearer of two", {{99.96, 100.02}, {100.03, 100.13}}, 100.45, 1, 100.13, 1},
      {"a pulse of the last second and a glitch before are no candidates",
       {{99.0, 99.1}, {99.6, 99.62}, {100.02, 100.12}},
       100.45,
       2,
       100.12,
       1},
      {"still active past the longest bit", {{100.0, 101.0}}, 100.45, 0, 100.4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::LinePulses line = lineOf(c.pulses);
    int64_t mark = refclock::chooseMark(line, due, c.until);
    EXPECT_EQ(mark, c.mark);
    if (mark < 0) continue;
    refclock::MarkSpan span = refclock::markSpan(line, mark, due);
    EXPECT_NEAR(span.end, c.end, 1e-9);
    EXPECT_EQ(span.fragments, c.fragments);
  }
  // A mark keeps its number while older pulses are forgotten, and a forgotten one has no span.
  refclock::LinePulses line = lineOf({{97.0, 97.1}, {98.0, 98.1}, {99.0, 99.1}});
  refclock::EdgeTime at;
  at.time = 100.01;
  EXPECT_EQ(line.begin(at, 1.5), 2);
  line.end(100.11);
  int64_t mark = refclock::chooseMark(line, due, 100.45);
  EXPECT_EQ(mark, 3);
  EXPECT_EQ(refclock::markSpan(line, mark, due).fragments, 1);
  EXPECT_EQ(refclock::markSpan(line, 0, due).fragments, 0);
}

TEST(RefclockPhaseSearch, FindsThePhaseFromEnoughMarksOnOneGrid) {
  struct Case {
    const char* name;
    Pulses pulses;
    int foundAt;    // the pulse whose end gives the phase, -1 for none
    double latest;  // where the latest mark then began
  };
  // Second marks at 1000.3 and the seconds after, `every` seconds apart, `length` long, each
  // with the extra pulses `extra` after its start.
  auto marks = [](int count, double every, double length, const Pulses& extra = {}) {
    Pulses p;
    for (int i = 0; i < count; ++i) {
      double start = 1000.3 + every * i;
      p.push_back({start, start + length});
      for (const auto& [from, to] : extra) p.push_back({start + from, start + to});
    }
    return p;
  };
  const Case cases[] = {
      {"eight marks", marks(10, 1, 0.1), 7, 1007.3},
      {"seven marks", marks(7, 1, 0.2), -1, 0},
      {"pulses too short for marks", marks(10, 1, 0.03), -1, 0},
      {"a spike after each mark", marks(10, 1, 0.1, {{0.5, 0.52}}), 14, 1007.3},
      {"marks cut in two", marks(10, 1, 0.03, {{0.05, 0.12}}), 15, 1007.3},
      {"marks two seconds apart", marks(10, 2, 0.1), 7, 1014.3},
      // Only those within 20.5 s of the latest count: never eight of them.
      {"marks three seconds apart", marks(12, 3, 0.1), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::PhaseSearch search;
    refclock::LinePulses line;
    int found = -1;
    refclock::SecondPhase phase;
    for (size_t i = 0; i < c.pulses.size() && found < 0; ++i) {
      refclock::EdgeTime at;
      at.time = c.pulses[i].first;
      line.begin(at, refclock::PhaseSearch::kKept);
      line.end(c.pulses[i].second);
      if (search.pulseEnded(line, &phase)) found = static_cast<int>(i);
    }
    EXPECT_EQ(found, c.foundAt);
    if (found < 0) continue;
    // Slot 0 is the latest mark's second.
    EXPECT_NEAR(phase.predicted(0), c.latest, 0.01);
  }
  // The seconds judged again: from the earliest pulse kept, at most kRewind seconds back.
  refclock::SecondPhase phase;
  phase.start({{-2, 998.0}, {-1, 999.0}, {0, 1000.0}});
  EXPECT_EQ(refclock::PhaseSearch::firstSlot(phase, lineOf({{995.02, 995.1}})), -5);
  EXPECT_EQ(refclock::PhaseSearch::firstSlot(phase, lineOf({{980.0, 980.1}})), -12);
  std::deque<refclock::LinePulse> kept;
  for (double start : {994.5, 994.96, 995.0, 995.5}) {
    refclock::LinePulse p;
    p.start.time = start;
    p.end = start + 0.1;
    kept.push_back(p);
  }
  std::vector<refclock::LinePulse> again = refclock::PhaseSearch::toJudgeAgain(kept, 995.0);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again.front().start.time, 994.96);
}

// The minutes before the count, fed second by second: each second of a clean signal judged,
// its mark taken first, from second `from` of the minute `minute` on.
struct Framed {
  std::vector<std::string> events;  // "reported 12:01", "read 12:02", "starts at S: reason"
};

Framed frame(double minute, int from, int seconds, double clockError = 0,
             const std::vector<int>& lost = {}) {
  using refclocktest::utc;
  Framed out;
  refclock::SecondHistory history;
  refclock::MinuteFraming framing(0);
  auto text = [](const refclock::Telegram& t) {
    return std::to_string(t.hour) + ":" + (t.minute < 10 ? "0" : "") + std::to_string(t.minute);
  };
  for (int slot = 0; slot < seconds; ++slot) {
    auto second = static_cast<int64_t>(minute) + from + slot;
    int64_t minuteStart = second - (second % 60 + 60) % 60;
    int ofMinute = static_cast<int>(second - minuteStart);
    int value = ofMinute == 59 ? refclock::kNoPulse : dcf77::telegramBits(minuteStart)[ofMinute];
    for (int l : lost) value = slot == l ? refclock::kNoPulse : value;
    std::vector<refclock::FramingStep> steps;
    if (value != refclock::kNoPulse) {
      refclock::EdgeTime pulse;
      pulse.time = slot;
      pulse.realtime = refclock::RealtimeStamp::fromNanoseconds(
          (second + static_cast<int64_t>(clockError)) * refclock::kNanosecondsPerSecond);
      steps.push_back(framing.markTaken(slot, pulse));
    }
    history.set(slot, value);
    steps.push_back(framing.judged(history, slot, value, slot));
    if (value == refclock::kNoPulse) steps.push_back(framing.combined(history, slot));
    for (const refclock::FramingStep& s : steps) {
      if (s.minuteEnded) {
        out.events.push_back((s.read ? "read " : "reported ") +
                             (s.fault == nullptr ? text(s.telegram) : std::string(s.fault)));
      }
      if (s.read && s.fault == nullptr) framing.offer(s.telegram, slot, slot);
      if (s.starts) {
        out.events.push_back("starts at " + std::to_string(s.startSlot) + ": " + s.reason +
                             (s.vote ? " (votes)" : ""));
        return out;
      }
    }
  }
  return out;
}

TEST(RefclockMinuteFraming, FramesTheMinutesUntilTheCountMayStart) {
  using refclocktest::utc;
  const double june = utc(2026, 6, 10, 12, 0);  // 14:00 CEST; a telegram names the next minute
  const std::string kClock = "one telegram agrees with the system clock";
  struct Case {
    const char* name;
    int from;               // the first second read, of the minute 12:00 UTC
    double clockError;      // of the system clock
    std::vector<int> lost;  // slots without a pulse
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"from second 0: the telegram read at the mark waits for its second 0",
       0,
       0,
       {},
       {"read 14:01", "starts at 60: " + kClock + " (votes)"}},
      {"from second 5: the first minute from its zone bits on",
       5,
       0,
       {},
       {"reported 14:01", "starts at 55: " + kClock + " (votes)"}},
      {"from second 5, the clock 3 s off: the next telegrams",
       5,
       3,
       {},
       {"reported 14:01", "read 14:02", "read 14:03"}},
      {"from second 18.5: the zone of the next minute",
       19,
       0,
       {},
       {"starts at 41: " + kClock + ", its zone read in the next minute (votes)"}},
      {"from second 25: the next minute's minute field",
       25,
       0,
       {},
       {"starts at 35: " + kClock + ", read across its minute mark"}},
      // Three minutes read, their telegrams refused by the clock, together start the count.
      {"a lost pulse is no mark",
       0,
       3,
       {30},
       {"read 14:01", "read 14:02", "read 14:03",
        "starts at 180: 3 minutes agree: 2026-06-10 14:03 CEST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framed f = frame(june, c.from, 180, c.clockError, c.lost);
    EXPECT_EQ(f.events, c.events);
  }
  // The second of the minute: from the first second read, then from each mark.
  refclock::MinuteFraming framing(-3);
  EXPECT_EQ(framing.secondOf(-3), 0);
  EXPECT_EQ(framing.secondOf(10), 13);
  framing.markCounted(20);
  EXPECT_EQ(framing.secondOf(21), 0);
  EXPECT_EQ(framing.secondOf(30), 9);
}

// A telegram is accepted only when the lock takes it: one whose unreadable bits the checks
// filled in only when it confirms the count, a valid one for another minute never while counting.
TEST(RefclockLock, GivesItsVerdictOnEachMinutesTelegram) {
  refclock::Telegram next;  // the minute after the counted one
  next.utcMinute = static_cast<int64_t>(refclocktest::utc(2026, 6, 10, 12, 1));
  refclock::Telegram other = next;
  other.utcMinute += 3600;
  struct Case {
    const char* name;
    bool counting;
    const char* fault;
    const refclock::Telegram& telegram;
    bool guessed;
    const char* verdict;  // nullptr: accepted
  };
  const Case cases[] = {
      {"searching, valid", false, nullptr, next, false, nullptr},
      {"searching, bits filled in", false, nullptr, next, true, "unreadable bits"},
      {"searching, a failed check", false, "hour parity", next, false, "hour parity"},
      {"counting, agrees", true, nullptr, next, false, nullptr},
      {"counting, agrees with bits filled in", true, nullptr, next, true, nullptr},
      {"counting, another minute", true, nullptr, other, false, "disagrees with the count"},
      {"counting, another minute with bits filled in", true, nullptr, other, true,
       "unreadable bits"},
      {"counting, a failed check", true, "date parity", next, false, "date parity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::Lock lock;
    refclock::Telegram start;
    start.utcMinute = next.utcMinute - 60;
    if (c.counting) lock.start(start, 0, 0, "start");
    refclock::Telegram t = c.telegram;
    t.guessed = c.guessed;
    const char* verdict = lock.verdict(c.fault, t);
    if (c.verdict == nullptr) {
      EXPECT_EQ(verdict, nullptr);
    } else {
      EXPECT_STREQ(verdict, c.verdict);
    }
  }
}

}  // namespace
