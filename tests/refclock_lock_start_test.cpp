// The start of the count on one telegram: the first minute read from its zone bits on, and the
// system clock's word at the pulse of second 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "refclock/decode/pulses/lock_start.h"
#include "sim/dcf77.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::utc;

refclock::MinuteBits bitsOf(double minute) {
  std::array<int, 60> sent = dcf77::telegramBits(static_cast<int64_t>(minute));
  refclock::MinuteBits bits;
  std::copy(sent.begin(), sent.begin() + 59, bits.begin());
  return bits;
}

TEST(RefclockLockStart, ChecksTheFirstMinuteInEveryFieldItHolds) {
  // Sent during 2026-07-14 13:41 UTC, for 15:42 CEST.
  const refclock::MinuteBits sent = bitsOf(utc(2026, 7, 14, 13, 41));
  struct Case {
    const char* name;
    int missingBefore;         // seconds before this one were not seen
    std::vector<int> missing;  // and these neither
    std::vector<int> flipped;  // read the other way
    const char* verdict;       // nullptr: it passes
  } const cases[] = {
      {"whole", 0, {}, {}, nullptr},
      {"from bit 1 on", 1, {}, {}, nullptr},
      {"from the zone on", 17, {}, {}, nullptr},
      {"from the zone on, without the leap bit", 17, {19}, {}, nullptr},
      {"from bit 18 on", 18, {}, {}, "unreadable bit"},
      {"a time bit missing", 17, {40}, {}, "unreadable bit"},
      {"bit 0 read as 1", 0, {}, {0}, "bit 0 is not 0"},
      {"bit 20 read as 0", 17, {}, {20}, "bit 20 is not 1"},
      {"both zones", 17, {}, {18}, "bits 17 and 18 alike"},
      {"minute parity", 17, {}, {23}, "minute parity"},
      {"hour parity", 17, {}, {31}, "hour parity"},
      {"date parity", 17, {}, {52}, "date parity"},
      {"minute 62", 17, {}, {22, 26}, "minute out of range"},
      {"weekday", 17, {}, {42, 43}, "weekday does not match the date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::MinuteBits bits = sent;
    for (int i = 0; i < c.missingBefore; ++i) bits[static_cast<size_t>(i)] = -1;
    for (int i : c.missing) bits[static_cast<size_t>(i)] = -1;
    for (int i : c.flipped) bits[static_cast<size_t>(i)] ^= 1;
    refclock::Telegram t;
    const char* verdict = refclock::checkFromZone(bits, &t);
    if (c.verdict != nullptr) {
      EXPECT_STREQ(verdict, c.verdict);
      continue;
    }
    ASSERT_EQ(verdict, nullptr);
    EXPECT_EQ(t.utcMinute, static_cast<int64_t>(utc(2026, 7, 14, 13, 42)));
    EXPECT_TRUE(t.summer);
    EXPECT_FALSE(t.guessed);
    EXPECT_EQ(t.leapKnown, bits[19] >= 0);
  }
}

TEST(RefclockLockStart, TakesTheZoneOfTheFirstMinuteFromTheNextOneWhenItCannotChange) {
  struct Case {
    const char* name;
    double sentDuring;   // UTC minute the first telegram was sent in
    int seenFrom;        // the first second read
    int summer, winter;  // the next minute's bits 17 and 18 as read
    std::vector<int> flipped;
    const char* verdict;  // nullptr: it passes
  } const cases[] = {
      {"from bit 18 on, CEST", utc(2026, 7, 14, 13, 41), 18, 1, 0, {}, nullptr},
      {"from bit 20 on, CET", utc(2026, 1, 14, 13, 41), 20, 0, 1, {}, nullptr},
      {"from bit 21 on", utc(2026, 7, 14, 13, 41), 21, 1, 0, {}, "unreadable bit"},
      {"the other zone next",
       utc(2026, 7, 14, 13, 41),
       18,
       0,
       1,
       {},
       "zone differs from the next minute's"},
      {"next zone both set", utc(2026, 7, 14, 13, 41), 19, 1, 1, {}, "next zone unreadable"},
      {"next zone neither", utc(2026, 7, 14, 13, 41), 19, 0, 0, {}, "next zone unreadable"},
      {"next bit 17 unreadable", utc(2026, 7, 14, 13, 41), 19, -1, 0, {}, "next zone unreadable"},
      {"next bit 18 missing", utc(2026, 7, 14, 13, 41), 19, 1, -2, {}, "next zone unreadable"},
      {"hour parity", utc(2026, 7, 14, 13, 41), 19, 1, 0, {31}, "hour parity"},
      // 01:59 CET, then 03:00 CEST: the zone changes with the next minute.
      {"minute 59 before the change",
       utc(2026, 3, 29, 0, 58),
       19,
       1,
       0,
       {},
       "zone may change after minute 59"},
      {"minute 59 of any hour",
       utc(2026, 7, 14, 13, 58),
       19,
       1,
       0,
       {},
       "zone may change after minute 59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::MinuteBits bits = bitsOf(c.sentDuring);
    for (int i = 0; i < c.seenFrom; ++i) bits[static_cast<size_t>(i)] = -1;
    for (int i : c.flipped) bits[static_cast<size_t>(i)] ^= 1;
    refclock::Telegram t;
    const char* verdict = refclock::checkWithNextZone(bits, c.summer, c.winter, &t);
    if (c.verdict != nullptr) {
      EXPECT_STREQ(verdict, c.verdict);
      continue;
    }
    ASSERT_EQ(verdict, nullptr);
    EXPECT_EQ(t.utcMinute, static_cast<int64_t>(c.sentDuring) + 60);
    EXPECT_EQ(t.summer, c.summer == 1);
    EXPECT_FALSE(t.guessed);
    EXPECT_EQ(t.leapKnown, c.seenFrom <= 19);
  }
}

TEST(RefclockLockStart, CompletesTheFirstMinuteWithTheNextOneUnlessItIsAMinute0) {
  const double july = utc(2026, 7, 14, 13, 41);
  struct Case {
    const char* name;
    double firstSent, nextSent;  // UTC minutes the two telegrams were sent in
    int seenFrom;                // the first minute's first second read
    int through;                 // the next minute's last second read
    std::vector<int> flipped, nextFlipped;
    const char* verdict;  // nullptr: it passes
  } const cases[] = {
      {"next minute field read", july, july + 60, 29, 28, {}, {}, nullptr},
      {"next hour field read", july, july + 60, 36, 35, {}, {}, nullptr},
      {"all but the last bit", july, july + 60, 58, 57, {}, {}, nullptr},
      {"the next minute alone", july, july + 60, 59, 58, {}, {}, nullptr},
      {"next minute field not all read",
       july,
       july + 60,
       30,
       27,
       {},
       {},
       "next minute field not read"},
      {"a gap between the two", july, july + 60, 31, 29, {}, {}, "unreadable bit"},
      {"next minute parity", july, july + 60, 30, 30, {}, {25}, "minute parity"},
      {"first date parity", july, july + 60, 30, 30, {45}, {}, "date parity"},
      {"first date bit replaced", july, july + 60, 30, 45, {45}, {}, nullptr},
      {"next minute 0",
       july + 17 * 60,
       july + 18 * 60,
       30,
       30,
       {},
       {},
       "hour, date or zone may change at minute 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::MinuteBits first = bitsOf(c.firstSent), next = bitsOf(c.nextSent);
    for (int i = 0; i < c.seenFrom; ++i) first[static_cast<size_t>(i)] = -1;
    for (int i : c.flipped) first[static_cast<size_t>(i)] ^= 1;
    for (int i : c.nextFlipped) next[static_cast<size_t>(i)] ^= 1;
    // What the next minute has not sent yet is unknown.
    for (int i = c.through + 1; i < 59; ++i)
      next[static_cast<size_t>(i)] = 1 - next[static_cast<size_t>(i)];
    refclock::Telegram t;
    const char* verdict = refclock::checkWithNextMinute(first, next, c.through, &t);
    if (c.verdict != nullptr) {
      EXPECT_STREQ(verdict, c.verdict);
      continue;
    }
    ASSERT_EQ(verdict, nullptr);
    EXPECT_EQ(t.utcMinute, static_cast<int64_t>(c.nextSent) + 60);
    EXPECT_FALSE(t.guessed);
  }
}

refclock::EdgeTime at(double time, double stamp) {
  refclock::EdgeTime edge;
  edge.time = time;
  edge.realtime = refclock::RealtimeStamp::fromSeconds(stamp);
  return edge;
}

TEST(RefclockLockStart, TakesATelegramOnlyAtItsSecondZeroWithTheClockAgreeing) {
  refclock::Telegram t;
  ASSERT_EQ(refclock::checkTelegram(bitsOf(utc(2026, 7, 14, 13, 41)), &t), nullptr);
  const double minute = static_cast<double>(t.utcMinute);
  // The mark in slot 100 began at 5000.0 on the decoder's time.
  struct Case {
    const char* name;
    int64_t slot;
    double time;
    double clock;  // the system clock at that pulse
    bool guessed;
    bool taken;
  } const cases[] = {
      {"right clock", 101, 5001.0, minute + 0.0002, false, true},
      {"clock 2 s ahead", 101, 5001.0, minute + 2.0, false, true},
      {"clock 1.99 s behind", 101, 5001.0, minute - 1.99, false, true},
      {"clock 2.01 s ahead", 101, 5001.0, minute + 2.01, false, false},
      {"clock an hour ahead", 101, 5001.0, minute + 3600, false, false},
      {"clock a minute behind", 101, 5001.0, minute - 60, false, false},
      {"filled-in bits", 101, 5001.0, minute, true, false},
      {"a second late", 102, 5002.0, minute, false, false},
      {"slots counted anew since", 101, 9001.0, minute, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refclock::ClockCheck check;
    refclock::Telegram offered = t;
    offered.guessed = c.guessed;
    check.offer(offered, 100, 5000.0);
    refclock::Telegram out;
    // The pulses of the mark's own second and before do not use the offer up.
    EXPECT_FALSE(check.confirm(100, at(5000.0, minute - 1), &out));
    EXPECT_EQ(check.confirm(c.slot, at(c.time, c.clock), &out), c.taken);
    if (c.taken) {
      EXPECT_EQ(out.utcMinute, t.utcMinute);
    }
    // Used up either way.
    EXPECT_FALSE(check.confirm(c.slot, at(c.time, c.clock), &out));
  }
}

}  // namespace
