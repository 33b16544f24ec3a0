// The decoder's stages, each on its own: what goes in, what comes out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refclock/leap_vote.h"
#include "refclock/second_history.h"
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

}  // namespace
