#ifndef SIGCLK_REFCLOCK_DECODE_CODES_TIME_CODE_H
#define SIGCLK_REFCLOCK_DECODE_CODES_TIME_CODE_H

// A station's time code as data: where each field of a minute's telegram lies and what its seconds
// weigh, the parity groups, the fixed bits, which minute the telegram names, its zone and its leap
// rule. The telegram check, the evidence stages and the generator all read the table, so another
// station is another table. The calendar they share is here too.

#include <stdint.h>

#include <array>
#include <span>

namespace refclock {

// What a field counts.
enum class Quantity { kMinute, kHour, kDay, kWeekday, kMonth, kYear };

// The most seconds a field spans.
constexpr int kMostFieldWidth = 12;

struct CodeField {
  Quantity quantity;
  int first;  // its first second
  int width;  // seconds from the first
  // Each second's weight, the first second's first: a BCD digit's bit times its decade, or 0 for
  // a second inside the field that carries none.
  std::array<int, kMostFieldWidth> weights;
  int least, most;         // the values it may take (a day also within its month)
  const char* outOfRange;  // the check's words when it holds another
};

struct ParityGroup {
  int first, last;  // the seconds it covers; the last is its parity bit
  bool even;        // the ones among them are even (odd otherwise)
  const char* fault;
};

struct FixedBit {
  int second;
  int value;
  const char* fault;
};

enum class SummerRule {
  kNone,
  kEuropean,  // from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday of
              // October
};

struct Zone {
  int summerBit, winterBit;  // a 1 in the one says summer time is in force, in the other it is not
  const char* bothAlike;     // the check's words when the two read alike
  int changeBit;             // a 1 announces a change of zone within changeNotice seconds
  int changeNotice;
  int standardMinutes, summerMinutes;  // ahead of UTC
  const char* standardName;
  const char* summerName;
  SummerRule rule;
};

struct LeapRule {
  int announceBit;  // a 1 announces a leap second within notice seconds, at the end of a month
  int notice;
};

struct TimeCode {
  const char* name;
  int bits;         // the seconds of a minute that carry a bit, from second 0
  int namesMinute;  // the minute the telegram names, counted from the one it is sent during
  int century;      // that of the two-digit year
  std::span<const CodeField> fields;
  std::span<const ParityGroup> parities;
  std::span<const FixedBit> fixedBits;
  Zone zone;
  LeapRule leap;
};

// DCF77: German legal time of the next minute, CET or CEST, in BCD lowest bit first.
inline constexpr CodeField kDcf77Fields[] = {
    {Quantity::kMinute, 21, 7, {1, 2, 4, 8, 10, 20, 40}, 0, 59, "minute out of range"},
    {Quantity::kHour, 29, 6, {1, 2, 4, 8, 10, 20}, 0, 23, "hour out of range"},
    {Quantity::kDay, 36, 6, {1, 2, 4, 8, 10, 20}, 1, 31, "day out of range"},
    {Quantity::kWeekday, 42, 3, {1, 2, 4}, 1, 7, "weekday out of range"},  // 1 Monday
    {Quantity::kMonth, 45, 5, {1, 2, 4, 8, 10}, 1, 12, "month out of range"},
    {Quantity::kYear, 50, 8, {1, 2, 4, 8, 10, 20, 40, 80}, 0, 99, "year out of range"},
};
inline constexpr ParityGroup kDcf77Parities[] = {
    {21, 28, true, "minute parity"},
    {29, 35, true, "hour parity"},
    {36, 58, true, "date parity"},
};
inline constexpr FixedBit kDcf77FixedBits[] = {
    {0, 0, "bit 0 is not 0"},
    {20, 1, "bit 20 is not 1"},
};
inline constexpr TimeCode kDcf77 = {
    .name = "dcf77",
    .bits = 59,
    .namesMinute = 1,
    .century = 2000,
    .fields = kDcf77Fields,
    .parities = kDcf77Parities,
    .fixedBits = kDcf77FixedBits,
    .zone = {.summerBit = 17,
             .winterBit = 18,
             .bothAlike = "bits 17 and 18 alike",
             .changeBit = 16,
             .changeNotice = 3600,
             .standardMinutes = 60,
             .summerMinutes = 120,
             .standardName = "CET",
             .summerName = "CEST",
             .rule = SummerRule::kEuropean},
    .leap = {.announceBit = 19, .notice = 3600},
};

// The member of `time` (with members minute, hour, day, weekday, month and year) that a field
// counting `quantity` gives; the year in full, which the field gives less its century.
template <typename Time>
auto& fieldIn(Time& time, Quantity quantity) {
  switch (quantity) {
    case Quantity::kMinute:
      return time.minute;
    case Quantity::kHour:
      return time.hour;
    case Quantity::kDay:
      return time.day;
    case Quantity::kWeekday:
      return time.weekday;
    case Quantity::kMonth:
      return time.month;
    case Quantity::kYear:
      break;
  }
  return time.year;
}

// The value a field gives for `time`: the year's less its century.
template <typename Time>
int valueFor(const CodeField& field, const Time& time) {
  int value = fieldIn(time, field.quantity);
  return field.quantity == Quantity::kYear ? value % 100 : value;
}

// The field of `code` that counts `quantity`; it must have one.
const CodeField& fieldOf(const TimeCode& code, Quantity quantity);
// The parity group whose parity bit follows `field` alone, or nullptr.
const ParityGroup* ownParity(const TimeCode& code, const CodeField& field);

// Whether second `second` carries the time: a field's, a parity bit, a fixed or a zone bit. The
// others (weather, call bit, announcements) do not decide the time, so they need not be read.
bool carriesTheTime(const TimeCode& code, int second);

// The field's seconds that are 1 in the code of `value`, bit i for its second first + i.
unsigned codePattern(const CodeField& field, int value);
// The value `bits` (one per second of the minute, 0 or 1) give the field, or -1 when a decimal
// digit of it is above 9.
int fieldValue(const CodeField& field, const int* bits);
// Whether the parity group holds in `bits`.
bool parityHolds(const ParityGroup& group, const int* bits);

// Whether summer time is in force at `utc` (Unix seconds), and the minutes ahead of UTC then.
bool summerAt(const Zone& zone, int64_t utc);
int offsetMinutesAt(const Zone& zone, int64_t utc);
// Whether the zone may change on a date of `month` and `weekday` (1 Monday): for the European
// rule, any Sunday of March or October, which needs no day of the month.
bool zoneMayChangeOn(const Zone& zone, int month, int weekday);

// The calendar: days in `month` (1 to 12) of `year`, and the weekday (1 Monday to 7 Sunday) of a
// count of days since 1970-01-01.
int daysInMonth(int year, int month);
int weekdayOf(int64_t days);

}  // namespace refclock

#endif
