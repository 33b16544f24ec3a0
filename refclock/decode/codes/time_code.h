#ifndef SIGCLK_REFCLOCK_DECODE_CODES_TIME_CODE_H
#define SIGCLK_REFCLOCK_DECODE_CODES_TIME_CODE_H

// A station's time code as data: where each field of a minute's telegram lies and what its seconds
// weigh, the parity groups, the fixed bits, which minute the telegram names, its zone and its leap
// rule. The telegram check, the evidence stages and the generator all read the table, so another
// station is another table. The calendar they share is here too.

#include <stdint.h>

#include <array>
#include <span>
#include <string_view>

namespace refclock {

// What a field counts.
// kDayOfYear counts from 1 on 1 January; kSundayWeekday from 0 on Sunday to 6 on Saturday.
enum class Quantity { kMinute, kHour, kDay, kWeekday, kMonth, kYear, kDayOfYear, kSundayWeekday };

// Where a minute's bits hold a second's second bit (MSF's B): at kB + second. A table names
// such a bit by that place, and a minute's bits then run to 2 * kB.
constexpr int kB = 60;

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
  int coveredLast = -1;  // if not -1, it covers first to this, and its parity bit at last apart
};

struct FixedBit {
  int second;
  int value;
  const char* fault;
};

enum class SummerRule {
  kNone,
  kUnitedStates,  // from the second Sunday of March to the first Sunday of November, local time
  kEuropean,      // from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday of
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
  // Bits for local clocks only, which leave the time sent alone: daylight time in force at the
  // start (00:00 UTC) and at the end (24:00 UTC) of the day, or -1.
  int localDayStartBit = -1, localDayEndBit = -1;
};

// What the second of a minute a table calls a marker carries (a third symbol beside 0 and 1).
constexpr int kMarker = 2;

struct LeapRule {
  int announceBit;  // a 1 announces a leap second within notice seconds, at the end of a month;
  int notice;       // -1: none is announced
  int noticeFromDay = 0;       // if not 0: announced from 00:00 UTC on this day of its month
  int secondAnnounceBit = -1;  // a bit that is 1 with announceBit for an inserted second
  // The minute of the leap second sends an extra second after second insertAfter, carrying
  // `inserted`; the second before it then carries `before`, or its usual bit if -1.
  int insertAfter = 59;
  int inserted = 0;
  int before = -1;
};

// UT1 - UTC as sent, in tenths of a second.
enum class Dut1Form {
  kNone,
  kUnary,          // one 1 a tenth: count seconds from first for plus, the count after for minus
  kSignMagnitude,  // sign seconds from signFirst (101 plus, 010 minus), a BCD field of tenths
};

struct Dut1 {
  Dut1Form form = Dut1Form::kNone;
  int first = 0;  // kUnary: the first plus second; kSignMagnitude: the field's first
  int count = 0;  // kUnary: seconds for each sign; kSignMagnitude: the field's width
  int signFirst = 0;
};

// A second as the decoder's line shows it: active while the carrier is reduced, so that each
// second's mark starts the second. A station whose seconds start at full carrier (JJY) has its
// module's line read the other way, which puts its mark at the start too.
struct Window {
  double from, to;  // seconds from the second's start
};

// How a minute's first second is told from the others.
enum class Framing {
  kMissingMark,  // the second before it has no mark (DCF77's second 59)
  kMarkers,      // markers at the table's seconds, two in a row at the turn of the minute
  kLongMark,     // its mark lasts longer than any other second's (MSF's 500 ms)
};

struct SecondShape {
  bool fullCarrierFirst = false;  // the module's line is read inverted
  double mark;       // every second's mark lasts this long at least (but a missing one)
  double quietFrom;  // no second's mark but a long one reaches this far
  Window bit;        // high for a 1 in the bit's second (bitHigh), for a 0 otherwise
  bool bitHigh = true;
  Window bitB = {0, 0};  // MSF's B bit, high for a 1; empty for a code without one
  Framing framing = Framing::kMissingMark;
  int framingSecond = 59;  // kMissingMark: the second without a mark; kLongMark: the long one
  Window framingWindow = {0, 0};  // high at a marker or the long mark (framingHigh), low otherwise
  bool framingHigh = true;
  Window floor;  // what no mark reaches: the line's noise,
  // measured in windows from these starts, each noiseLength long (0: the bit's window's length)
  std::span<const double> noise;
  double noiseLength = 0;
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
  std::span<const int> markers = {};  // seconds that carry kMarker
  Dut1 dut1 = {};
  int leapYearBit = -1;  // a 1 says the year has 29 February
  // Minutes of the hour (UTC) whose seconds callFirst to callLast carry the call sign, which
  // takes the place of the bits there and of the year.
  std::span<const int> callMinutes = {};
  int callFirst = 0, callLast = -1;
  SecondShape shape = {};
};

// The windows each station's noise is measured in.
inline constexpr double kDcf77Noise[] = {0.40, 0.55, 0.70, 0.85};
inline constexpr double kMsfNoise[] = {0.55, 0.65, 0.75, 0.85};
inline constexpr double kFrameNoise[] = {0.86, 0.91};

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
    .shape = {.mark = 0.1,
              .quietFrom = 0.25,
              .bit = {0.14, 0.2},
              .framing = Framing::kMissingMark,
              .framingSecond = 59,
              .floor = {0.3, 0.95},
              .noise = kDcf77Noise},
};

// MSF: UK legal time of the next minute, GMT or BST, in BCD highest bit first, on the A bits;
// parities and the zone on the B bits, DUT1 on B 1-16. A leap second is not announced: the
// leap minute sends a 0 after second 16, as heard on air at the end of 2016.
inline constexpr CodeField kMsfFields[] = {
    {Quantity::kYear, 17, 8, {80, 40, 20, 10, 8, 4, 2, 1}, 0, 99, "year out of range"},
    {Quantity::kMonth, 25, 5, {10, 8, 4, 2, 1}, 1, 12, "month out of range"},
    {Quantity::kDay, 30, 6, {20, 10, 8, 4, 2, 1}, 1, 31, "day out of range"},
    {Quantity::kSundayWeekday, 36, 3, {4, 2, 1}, 0, 6, "weekday out of range"},
    {Quantity::kHour, 39, 6, {20, 10, 8, 4, 2, 1}, 0, 23, "hour out of range"},
    {Quantity::kMinute, 45, 7, {40, 20, 10, 8, 4, 2, 1}, 0, 59, "minute out of range"},
};
// Each B parity covers A bits and is the B bit of another second.
inline constexpr ParityGroup kMsfParities[] = {
    {17, kB + 54, false, "year parity", 24},
    {25, kB + 55, false, "date parity", 35},
    {36, kB + 56, false, "weekday parity", 38},
    {39, kB + 57, false, "time parity", 51},
};
inline constexpr FixedBit kMsfFixedBits[] = {
    {52, 0, "bit 52A is not 0"}, {53, 1, "bit 53A is not 1"}, {54, 1, "bit 54A is not 1"},
    {55, 1, "bit 55A is not 1"}, {56, 1, "bit 56A is not 1"}, {57, 1, "bit 57A is not 1"},
    {58, 1, "bit 58A is not 1"}, {59, 0, "bit 59A is not 0"},
};
inline constexpr TimeCode kMsf = {
    .name = "msf",
    .bits = 2 * kB,
    .namesMinute = 1,
    .century = 2000,
    .fields = kMsfFields,
    .parities = kMsfParities,
    .fixedBits = kMsfFixedBits,
    .zone = {.summerBit = kB + 58,
             .winterBit = -1,
             .bothAlike = nullptr,
             .changeBit = kB + 53,
             .changeNotice = 61 * 60,
             .standardMinutes = 0,
             .summerMinutes = 60,
             .standardName = "GMT",
             .summerName = "BST",
             .rule = SummerRule::kEuropean},
    .leap = {.announceBit = -1, .notice = -1, .insertAfter = 16, .inserted = 0},
    .dut1 = {.form = Dut1Form::kUnary, .first = kB + 1, .count = 8},
    .shape = {.mark = 0.1,
              .quietFrom = 0.35,
              .bit = {0.12, 0.19},
              .bitB = {0.22, 0.29},
              .framing = Framing::kLongMark,
              .framingSecond = 0,
              .framingWindow = {0.33, 0.47},
              .floor = {0.55, 0.95},
              .noise = kMsfNoise},
};

// WWVB and JJY frame a minute by markers at these seconds, and their fields leave zero bits and
// markers inside them.
inline constexpr int kFrameMarkers[] = {0, 9, 19, 29, 39, 49, 59};

// The minute, the hour and the day of the year lie alike in WWVB's frame and JJY's.
inline constexpr CodeField kFrameMinute = {
    Quantity::kMinute, 1, 8, {40, 20, 10, 0, 8, 4, 2, 1}, 0, 59, "minute out of range"};
inline constexpr CodeField kFrameHour = {Quantity::kHour,    12, 7, {20, 10, 0, 8, 4, 2, 1}, 0, 23,
                                         "hour out of range"};
inline constexpr CodeField kFrameDayOfYear = {
    Quantity::kDayOfYear,          22, 12, {200, 100, 0, 80, 40, 20, 10, 0, 8, 4, 2, 1}, 1, 366,
    "day of the year out of range"};

// WWVB: the UTC minute the frame starts in, BCD highest bit first, the day of the year. No
// parity: the markers and the zero bits are the checks. Bit 56 warns of a leap second from the
// start of its month; the leap minute sends a third marker at second 60.
inline constexpr CodeField kWwvbFields[] = {
    kFrameMinute,
    kFrameHour,
    kFrameDayOfYear,
    {Quantity::kYear, 45, 9, {80, 40, 20, 10, 0, 8, 4, 2, 1}, 0, 99, "year out of range"},
};
inline constexpr FixedBit kWwvbFixedBits[] = {
    {4, 0, "bit 4 is not 0"},   {10, 0, "bit 10 is not 0"}, {11, 0, "bit 11 is not 0"},
    {14, 0, "bit 14 is not 0"}, {20, 0, "bit 20 is not 0"}, {21, 0, "bit 21 is not 0"},
    {24, 0, "bit 24 is not 0"}, {34, 0, "bit 34 is not 0"}, {35, 0, "bit 35 is not 0"},
    {44, 0, "bit 44 is not 0"}, {54, 0, "bit 54 is not 0"},
};
inline constexpr TimeCode kWwvb = {
    .name = "wwvb",
    .bits = 60,
    .namesMinute = 0,
    .century = 2000,
    .fields = kWwvbFields,
    .parities = {},
    .fixedBits = kWwvbFixedBits,
    .zone = {.summerBit = -1,
             .winterBit = -1,
             .bothAlike = nullptr,
             .changeBit = -1,
             .changeNotice = 0,
             .standardMinutes = 0,
             .summerMinutes = 0,
             .standardName = "UTC",
             .summerName = "UTC",
             .rule = SummerRule::kUnitedStates,
             .localDayStartBit = 58,
             .localDayEndBit = 57},
    .leap = {.announceBit = 56, .notice = 0, .noticeFromDay = 1, .inserted = kMarker},
    .markers = kFrameMarkers,
    .dut1 = {.form = Dut1Form::kSignMagnitude, .first = 40, .count = 4, .signFirst = 36},
    .leapYearBit = 55,
    .shape = {.mark = 0.2,
              .quietFrom = 0.85,
              .bit = {0.24, 0.46},
              .framing = Framing::kMarkers,
              .framingWindow = {0.54, 0.76},
              .floor = {0.85, 0.97},
              .noise = kFrameNoise,
              .noiseLength = 0.05},
};

// JJY: the JST (UTC+9) minute the frame starts in, BCD highest bit first, the day of the year;
// even parities of the hour (PA1) and the minute (PA2). LS1 and LS2 are both 1 from 00:00 UTC on
// the second day of a leap second's month; the leap minute sends a 0 at second 59 and the
// marker at second 60. In minutes 15 and 45 seconds 40-48 carry the call sign in Morse.
inline constexpr CodeField kJjyFields[] = {
    kFrameMinute,
    kFrameHour,
    kFrameDayOfYear,
    {Quantity::kYear, 41, 8, {80, 40, 20, 10, 8, 4, 2, 1}, 0, 99, "year out of range"},
    {Quantity::kSundayWeekday, 50, 3, {4, 2, 1}, 0, 6, "weekday out of range"},
};
inline constexpr ParityGroup kJjyParities[] = {
    {12, 36, true, "hour parity", 18},
    {1, 37, true, "minute parity", 8},
};
inline constexpr FixedBit kJjyFixedBits[] = {
    {4, 0, "bit 4 is not 0"},   {10, 0, "bit 10 is not 0"}, {11, 0, "bit 11 is not 0"},
    {14, 0, "bit 14 is not 0"}, {20, 0, "bit 20 is not 0"}, {21, 0, "bit 21 is not 0"},
    {24, 0, "bit 24 is not 0"}, {34, 0, "bit 34 is not 0"}, {35, 0, "bit 35 is not 0"},
    {38, 0, "bit 38 is not 0"}, {40, 0, "bit 40 is not 0"}, {55, 0, "bit 55 is not 0"},
    {56, 0, "bit 56 is not 0"}, {57, 0, "bit 57 is not 0"}, {58, 0, "bit 58 is not 0"},
};
inline constexpr int kJjyCallMinutes[] = {15, 45};
inline constexpr TimeCode kJjy = {
    .name = "jjy",
    .bits = 60,
    .namesMinute = 0,
    .century = 2000,
    .fields = kJjyFields,
    .parities = kJjyParities,
    .fixedBits = kJjyFixedBits,
    .zone = {.summerBit = -1,
             .winterBit = -1,
             .bothAlike = nullptr,
             .changeBit = -1,
             .changeNotice = 0,
             .standardMinutes = 9 * 60,
             .summerMinutes = 9 * 60,
             .standardName = "JST",
             .summerName = "JST",
             .rule = SummerRule::kNone},
    .leap = {.announceBit = 53,
             .notice = 0,
             .noticeFromDay = 2,
             .secondAnnounceBit = 54,
             .inserted = kMarker,
             .before = 0},
    .markers = kFrameMarkers,
    .callMinutes = kJjyCallMinutes,
    .callFirst = 40,
    .callLast = 48,
    .shape = {.fullCarrierFirst = true,
              .mark = 0.2,
              .quietFrom = 0.85,
              .bit = {0.54, 0.76},
              .bitHigh = false,
              .framing = Framing::kMarkers,
              .framingWindow = {0.24, 0.46},
              .framingHigh = false,
              .floor = {0.85, 0.97},
              .noise = kFrameNoise,
              .noiseLength = 0.05},
};

// Whether the pulses' chain reads the station's minutes: those framed by a missing mark. For the
// others the signal's chain is alone.
constexpr bool pulsesFrame(const TimeCode& code) {
  return code.shape.framing == Framing::kMissingMark;
}

// Every station's table, DCF77's first; and the one a name ("dcf77", "msf", ...) names, or
// nullptr.
inline constexpr const TimeCode* kTimeCodes[] = {&kDcf77, &kMsf, &kWwvb, &kJjy};
const TimeCode* timeCodeNamed(std::string_view name);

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
    case Quantity::kDayOfYear:  // a day of the year, until a reader makes a date of it
      return time.day;
    case Quantity::kWeekday:
    case Quantity::kSundayWeekday:  // the member counts 1 Monday to 7 Sunday all the same
      return time.weekday;
    case Quantity::kMonth:
      return time.month;
    case Quantity::kYear:
      break;
  }
  return time.year;
}

// The value a field gives for `time`: the year's less its century.
int dayOfYear(int year, int month, int day);
template <typename Time>
int valueFor(const CodeField& field, const Time& time) {
  if (field.quantity == Quantity::kDayOfYear) return dayOfYear(time.year, time.month, time.day);
  int value = fieldIn(time, field.quantity);
  if (field.quantity == Quantity::kSundayWeekday) return value % 7;
  return field.quantity == Quantity::kYear ? value % 100 : value;
}

// The field of `code` that counts `quantity`; it must have one.
const CodeField& fieldOf(const TimeCode& code, Quantity quantity);
// The parity group that covers `field` alone, its parity bit after it or apart, or nullptr.
const ParityGroup* ownParity(const TimeCode& code, const CodeField& field);

// Whether second `second` carries the time: a field's, a parity bit, a fixed or a zone bit. The
// others (weather, call bit, announcements) do not decide the time, so they need not be read.
bool carriesTheTime(const TimeCode& code, int second);

// The field's seconds that are 1 in the code of `value`, bit i for its second first + i.
unsigned codePattern(const CodeField& field, int value);
// The value `bits` (one per second of the minute, 0 or 1) give the field, or -1 when a decimal
// digit of it is above 9.
int fieldValue(const CodeField& field, const int* bits);
// The last second a parity group covers before its parity bit.
inline int coveredEnd(const ParityGroup& group) {
  return group.coveredLast >= 0 ? group.coveredLast : group.last - 1;
}
// Whether the parity group holds in `bits`.
bool parityHolds(const ParityGroup& group, const int* bits);

// Whether summer time is in force at `utc` (Unix seconds), and the minutes ahead of UTC then.
bool summerAt(const Zone& zone, int64_t utc);
int offsetMinutesAt(const Zone& zone, int64_t utc);
// Whether the zone may change on a date of `month` and `weekday` (1 Monday): for the European
// rule, any Sunday of March or October, which needs no day of the month.
bool zoneMayChangeOn(const Zone& zone, int month, int weekday);

// The calendar: the day of the year (1 on 1 January) of a date; days in `month` (1 to 12) of
// `year`, and the weekday (1 Monday to 7 Sunday) of a count of days since 1970-01-01.
int daysInMonth(int year, int month);
int weekdayOf(int64_t days);

}  // namespace refclock

#endif
