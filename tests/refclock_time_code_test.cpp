// The time code's table and the calendar the checks share.

#include <gtest/gtest.h>

#include <array>

#include "refclock/decode/codes/time_code.h"

namespace {

using refclock::CodeField;
using refclock::Quantity;

// Weights as other stations send them: highest first, with a second inside that carries none.
constexpr CodeField kHighFirstMinute = {
    Quantity::kMinute, 1, 8, {40, 20, 10, 0, 8, 4, 2, 1}, 0, 59, "minute out of range"};
constexpr CodeField kDayOfYear = {
    Quantity::kDay,    0, 12, {200, 100, 0, 80, 40, 20, 10, 0, 8, 4, 2, 1}, 1, 366,
    "day out of range"};

TEST(RefclockTimeCode, FieldsReadAndWriteBcdInTheOrderOfTheirWeights) {
  struct Case {
    const CodeField* field;
    int value;
    unsigned pattern;  // bit i: the field's second first + i
  };
  const CodeField& minute = refclock::fieldOf(refclock::kDcf77, Quantity::kMinute);
  const CodeField& year = refclock::fieldOf(refclock::kDcf77, Quantity::kYear);
  const Case cases[] = {
      {&minute, 42, 0b1000010u},  // 40 + 2
      {&minute, 0, 0u},
      {&year, 99, 0b10011001u},  // 80 + 10 + 8 + 1
      {&kHighFirstMinute, 37, 0b11100110u},
      {&kHighFirstMinute, 59, 0b10010101u},  // 40 + 10 + 8 + 1
      {&kDayOfYear, 366, 0b11000110011u},    // 200 + 100 + 40 + 20 + 4 + 2
      {&kDayOfYear, 109, 0b100100000010u},   // 100 + 8 + 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refclock::codePattern(*c.field, c.value), c.pattern) << c.value;
    std::array<int, 20> bits{};
    for (int i = 0; i < c.field->width; ++i) bits[c.field->first + i] = (c.pattern >> i) & 1;
    EXPECT_EQ(refclock::fieldValue(*c.field, bits.data()), c.value) << c.value;
  }
  // A digit above 9 is no value: units of 8 + 2, tens of 8 + 4 (a year's 80 + 40).
  std::array<int, 60> bits{};
  bits[minute.first + 3] = bits[minute.first + 1] = 1;
  EXPECT_EQ(refclock::fieldValue(minute, bits.data()), -1);
  bits = {};
  bits[year.first + 7] = bits[year.first + 6] = 1;
  EXPECT_EQ(refclock::fieldValue(year, bits.data()), -1);
}

TEST(RefclockTimeCode, Dcf77CarriesTheTimeInItsFieldsParitiesFixedAndZoneBits) {
  // Seconds 0 and 17 to 58, but the leap second's announcement (19).
  for (int second = 0; second < refclock::kDcf77.bits; ++second) {
    bool expected = second == 0 || (second >= 17 && second != 19);
    EXPECT_EQ(refclock::carriesTheTime(refclock::kDcf77, second), expected) << second;
  }
  const CodeField& minute = refclock::fieldOf(refclock::kDcf77, Quantity::kMinute);
  const CodeField& day = refclock::fieldOf(refclock::kDcf77, Quantity::kDay);
  ASSERT_NE(refclock::ownParity(refclock::kDcf77, minute), nullptr);
  EXPECT_EQ(refclock::ownParity(refclock::kDcf77, minute)->last, 28);
  EXPECT_EQ(refclock::ownParity(refclock::kDcf77, day), nullptr);  // the date's covers four
  // A group whose parity bit lies apart is a field's own when it covers that field alone.
  struct Own {
    const refclock::TimeCode* code;
    Quantity quantity;
    int parityBit;  // -1: none of its own
  };
  for (const Own& o :
       {Own{&refclock::kJjy, Quantity::kHour, 36}, Own{&refclock::kJjy, Quantity::kMinute, 37},
        Own{&refclock::kMsf, Quantity::kYear, refclock::kB + 54},
        Own{&refclock::kMsf, Quantity::kSundayWeekday, refclock::kB + 56},
        Own{&refclock::kMsf, Quantity::kDay, -1},   // with the month
        Own{&refclock::kMsf, Quantity::kHour, -1},  // with the minute
        Own{&refclock::kWwvb, Quantity::kMinute, -1}}) {
    const refclock::ParityGroup* p =
        refclock::ownParity(*o.code, refclock::fieldOf(*o.code, o.quantity));
    EXPECT_EQ(p ? p->last : -1, o.parityBit) << o.code->name;
  }
}

TEST(RefclockTimeCode, CalendarAndZone) {
  struct Month {
    int year, month, days;
  };
  for (const Month& m : {Month{2024, 2, 29}, Month{2100, 2, 28}, Month{2000, 2, 29},
                         Month{2027, 2, 28}, Month{2026, 4, 30}, Month{2026, 12, 31}}) {
    EXPECT_EQ(refclock::daysInMonth(m.year, m.month), m.days) << m.year << "-" << m.month;
  }
  EXPECT_EQ(refclock::weekdayOf(0), 4);      // 1970-01-01, a Thursday
  EXPECT_EQ(refclock::weekdayOf(-1), 3);     // the Wednesday before
  EXPECT_EQ(refclock::weekdayOf(20821), 7);  // 2027-01-03, a Sunday
  const refclock::Zone& zone = refclock::kDcf77.zone;
  const int64_t spring = 1774746000;  // 2026-03-29 01:00 UTC
  const int64_t autumn = 1792890000;  // 2026-10-25 01:00 UTC
  EXPECT_EQ(refclock::offsetMinutesAt(zone, spring - 1), 60);
  EXPECT_EQ(refclock::offsetMinutesAt(zone, spring), 120);
  EXPECT_EQ(refclock::offsetMinutesAt(zone, autumn - 1), 120);
  EXPECT_EQ(refclock::offsetMinutesAt(zone, autumn), 60);
  refclock::Zone fixed = zone;
  fixed.rule = refclock::SummerRule::kNone;
  EXPECT_EQ(refclock::offsetMinutesAt(fixed, spring), 60);
  EXPECT_TRUE(refclock::zoneMayChangeOn(zone, 10, 7));
  EXPECT_FALSE(refclock::zoneMayChangeOn(zone, 10, 6));
  EXPECT_FALSE(refclock::zoneMayChangeOn(fixed, 3, 7));
}

}  // namespace
