#include "refclock/decode/codes/time_code.h"

#include "platform/common/legal_time.h"

namespace refclock {

const TimeCode* timeCodeNamed(std::string_view name) {
  for (const TimeCode* code : kTimeCodes)
    if (name == code->name) return code;
  return nullptr;
}

const CodeField& fieldOf(const TimeCode& code, Quantity quantity) {
  for (const CodeField& f : code.fields)
    if (f.quantity == quantity) return f;
  return code.fields.front();
}

const ParityGroup* ownParity(const TimeCode& code, const CodeField& field) {
  for (const ParityGroup& p : code.parities)
    if (p.first == field.first && coveredEnd(p) == field.first + field.width - 1) return &p;
  return nullptr;
}

bool carriesTheTime(const TimeCode& code, int second) {
  for (const FixedBit& b : code.fixedBits)
    if (b.second == second) return true;
  if (second == code.zone.summerBit || second == code.zone.winterBit) return true;
  for (const CodeField& f : code.fields)
    if (second >= f.first && second < f.first + f.width) return true;
  for (const ParityGroup& p : code.parities)
    if (second == p.last) return true;
  return false;
}

unsigned codePattern(const CodeField& field, int value) {
  unsigned pattern = 0;
  for (int i = 0; i < field.width; ++i) {
    int weight = field.weights[static_cast<size_t>(i)];
    int decade = 1;
    while (weight >= 10) {
      weight /= 10;
      decade *= 10;
    }
    if ((value / decade % 10 & weight) != 0) pattern |= 1u << i;
  }
  return pattern;
}

int fieldValue(const CodeField& field, const int* bits) {
  std::array<int, 4> digits{};  // units, tens, hundreds, thousands
  int value = 0;
  for (int i = 0; i < field.width; ++i) {
    if (bits[field.first + i] == 0) continue;
    int weight = field.weights[static_cast<size_t>(i)];
    value += weight;
    size_t decade = 0;
    while (weight >= 10) {
      weight /= 10;
      ++decade;
    }
    digits[decade] += weight;
  }
  for (int digit : digits)
    if (digit > 9) return -1;
  return value;
}

bool parityHolds(const ParityGroup& group, const int* bits) {
  int ones = 0;
  for (int i = group.first; i <= coveredEnd(group); ++i) ones += bits[i];
  ones += bits[group.last];
  return (ones % 2 == 0) == group.even;
}

bool summerAt(const Zone& zone, int64_t utc) {
  // The US rule says only which days carry local daylight time: it leaves UTC alone.
  return zone.rule == SummerRule::kEuropean && legal::isSummerTime(utc);
}

int offsetMinutesAt(const Zone& zone, int64_t utc) {
  return summerAt(zone, utc) ? zone.summerMinutes : zone.standardMinutes;
}

bool zoneMayChangeOn(const Zone& zone, int month, int weekday) {
  return zone.rule == SummerRule::kEuropean && (month == 3 || month == 10) && weekday == 7;
}

int dayOfYear(int year, int month, int day) {
  return static_cast<int>(legal::daysFromCivil(year, month, day) -
                          legal::daysFromCivil(year, 1, 1)) +
         1;
}

int daysInMonth(int year, int month) {
  int64_t first = legal::daysFromCivil(year, month, 1);
  return static_cast<int>(legal::daysFromCivil(year + month / 12, month % 12 + 1, 1) - first);
}

int weekdayOf(int64_t days) {
  // 1970-01-01 was a Thursday (4).
  return static_cast<int>(days + 3 - legal::floorDiv(days + 3, 7) * 7) + 1;
}

}  // namespace refclock
