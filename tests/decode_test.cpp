#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "decode/clock_report.h"
#include "decode/telegram.h"

namespace {

PulseTable tableWithOnes(std::initializer_list<int> ones) {
  PulseTable table = {};
  for (int k : ones) table.entries[k] = 1;
  return table;
}

TEST(Telegram, WorkedExampleDecodes) {
  Telegram t = readTelegram(tableWithOnes({21, 23, 29, 32, 36, 37, 38, 42, 45, 46, 50, 52}));
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.day, 7);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.year, 5);
  EXPECT_EQ(t.minuteSum, 2);
  EXPECT_EQ(t.hourSum, 2);
  EXPECT_EQ(t.dateSum, 8);
  EXPECT_TRUE(parityMatches(t.minuteParity, t.minuteSum));
  EXPECT_TRUE(parityMatches(t.hourParity, t.hourSum));
  EXPECT_TRUE(parityMatches(t.dateParity, t.dateSum));
  EXPECT_STREQ(timeTextOf(t).chars(), "9:5:00");
  EXPECT_STREQ(dateTextOf(t).chars(), "3/7/2005");
}

TEST(Telegram, AllZeroDecodesToZeroWithEveryParityMatching) {
  Telegram t = readTelegram(tableWithOnes({}));
  for (float field : {t.minute, t.hour, t.day, t.month, t.year}) EXPECT_EQ(field, 0);
  EXPECT_TRUE(parityMatches(t.minuteParity, t.minuteSum));
  EXPECT_TRUE(parityMatches(t.hourParity, t.hourSum));
  EXPECT_TRUE(parityMatches(t.dateParity, t.dateSum));
  EXPECT_STREQ(timeTextOf(t).chars(), "0:0:00");
}

TEST(Telegram, WeekdayChangesDateParityButNoField) {
  Telegram t = readTelegram(tableWithOnes({42, 43, 44}));
  EXPECT_EQ(t.dateSum, 3);
  EXPECT_EQ(t.day + t.month + t.year, 0);
}

TEST(Telegram, EntriesAreUsedAsStored) {
  PulseTable table = tableWithOnes({});
  table.entries[33] = 2;  // a stretched tens-of-hours pulse
  table.entries[27] = 1;
  table.entries[57] = 1;
  Telegram t = readTelegram(table);
  EXPECT_EQ(t.hour, 20);
  EXPECT_EQ(t.minute, 40);
  EXPECT_EQ(t.year, 80);
  EXPECT_EQ(t.hourSum, 2);
  table.entries[10] = 1;  // outside every field
  table.entries[0] = 1;
  Telegram same = readTelegram(table);
  EXPECT_EQ(same.dateSum, t.dateSum);
}

struct ParityCase {
  float entry;
  float sum;
  bool matches;
};

TEST(Parity, EntryMustEqualTheRoundedSumModuloTwo) {
  const ParityCase cases[] = {
      {0, 0, true},    {0, 2, true},   {1, 3, true},   {1, 2, false},   {0, 1, false},
      {2, 0, false},   {2, 2, false},  {2, 3, false},  {0, 2.5f, true}, {1, 3.5f, false},
      {1, 2.6f, true}, {-1, -3, true}, {0, -3, false},
  };
  for (const ParityCase& c : cases) {
    EXPECT_EQ(parityMatches(c.entry, c.sum), c.matches) << c.entry << " over " << c.sum;
  }
}

struct DateCase {
  float month;
  float day;
  float year;
  const char* text;
};

TEST(ClockTexts, DateTextKeepsTheYearsLastDigits) {
  const DateCase cases[] = {
      {3, 7, 5, "3/7/2005"},  {12, 24, 12, "12/24/2012"}, {1, 1, 9, "1/1/2009"},
      {1, 1, 10, "1/1/2010"}, {1, 1, 0, "1/1/2000"},      {1, 1, 123, "1/1/2023"},
  };
  for (const DateCase& c : cases) {
    Telegram t = {};
    t.month = c.month;
    t.day = c.day;
    t.year = c.year;
    EXPECT_STREQ(dateTextOf(t).chars(), c.text);
  }
  Telegram late = {};
  late.hour = 23;
  late.minute = 59;
  EXPECT_STREQ(timeTextOf(late).chars(), "23:59:00");
}

}  // namespace
