#include "refclock/decode/codes/telegram.h"

#include <stddef.h>

#include <cstdio>

#include "platform/common/legal_time.h"

namespace refclock {
namespace {

// Whether a field's range is checked against the date, after the others.
bool checkedByTheDate(Quantity quantity) {
  return quantity == Quantity::kDay || quantity == Quantity::kWeekday;
}

}  // namespace

const char* checkTelegram(const MinuteBits& bits, Telegram* out) {
  const TimeCode& code = kDcf77;
  for (int i = 0; i < code.bits; ++i) {
    int bit = bits[static_cast<size_t>(i)];
    if (carriesTheTime(code, i) && bit != 0 && bit != 1) return "unreadable bit";
  }
  for (const FixedBit& b : code.fixedBits)
    if (bits[static_cast<size_t>(b.second)] != b.value) return b.fault;
  const Zone& zone = code.zone;
  if (bits[static_cast<size_t>(zone.summerBit)] == bits[static_cast<size_t>(zone.winterBit)])
    return zone.bothAlike;
  for (const ParityGroup& p : code.parities)
    if (!parityHolds(p, bits.data())) return p.fault;
  Telegram t;
  // The year as read, less its century, until its range is checked.
  for (const CodeField& f : code.fields) fieldIn(t, f.quantity) = fieldValue(f, bits.data());
  for (bool byDate : {false, true}) {
    for (const CodeField& f : code.fields) {
      if (checkedByTheDate(f.quantity) != byDate) continue;
      int value = fieldIn(t, f.quantity);
      int most = f.quantity == Quantity::kDay ? daysInMonth(t.year, t.month) : f.most;
      if (value < f.least || value > most) return f.outOfRange;
      if (f.quantity == Quantity::kYear) t.year = code.century + value;
    }
  }
  int64_t days = legal::daysFromCivil(t.year, t.month, t.day);
  if (weekdayOf(days) != t.weekday) return "weekday does not match the date";
  t.summer = bits[static_cast<size_t>(zone.summerBit)] == 1;
  t.changeAnnounced = bits[static_cast<size_t>(zone.changeBit)] == 1;
  int leap = bits[static_cast<size_t>(code.leap.announceBit)];
  t.leapKnown = leap == 0 || leap == 1;
  t.leapAnnounced = leap == 1;
  t.utcMinute = days * 86400 + t.hour * 3600 + t.minute * 60 - t.utcOffsetMinutes() * 60;
  *out = t;
  return nullptr;
}

const char* decodeTelegram(const MinuteBits& bits, Telegram* out) {
  std::array<int, kMostUnknown> unknown{};
  int count = 0;
  for (int i = 0; i < kDcf77.bits; ++i) {
    int bit = bits[static_cast<size_t>(i)];
    if (!carriesTheTime(kDcf77, i) || bit == 0 || bit == 1) continue;
    if (count == kMostUnknown) return "unreadable bits";
    unknown[static_cast<size_t>(count++)] = i;
  }
  if (count == 0) return checkTelegram(bits, out);
  MinuteBits trial = bits;
  int passed = 0;
  Telegram found;
  for (int combination = 0; combination < (1 << count); ++combination) {
    for (int k = 0; k < count; ++k) {
      trial[static_cast<size_t>(unknown[static_cast<size_t>(k)])] = (combination >> k) & 1;
    }
    Telegram t;
    if (checkTelegram(trial, &t) == nullptr) {
      found = t;
      ++passed;
    }
  }
  if (passed != 1)
    return passed == 0 ? "no reading of the unreadable bits passes"
                       : "unreadable bits read more than one way";
  found.guessed = true;
  *out = found;
  return nullptr;
}

std::string timeText(const Telegram& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d %s", t.year, t.month, t.day, t.hour,
                t.minute, t.summer ? kDcf77.zone.summerName : kDcf77.zone.standardName);
  return text;
}

}  // namespace refclock
