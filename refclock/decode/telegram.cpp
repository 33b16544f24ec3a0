#include "refclock/decode/telegram.h"

#include <stddef.h>

#include <cstdio>

#include "platform/common/legal_time.h"

namespace refclock {
namespace {

// The BCD value of `count` bits from `first`, or -1 when a digit is above 9.
int bcd(const MinuteBits& bits, int first, int count) {
  static const int kWeights[8] = {1, 2, 4, 8, 10, 20, 40, 80};
  int units = 0;
  int tens = 0;
  for (int i = 0; i < count; ++i) {
    if (bits[first + i] == 0) continue;
    if (i < 4) {
      units += kWeights[i];
    } else {
      tens += kWeights[i];
    }
  }
  if (units > 9) return -1;
  return tens + units;
}

bool evenParity(const MinuteBits& bits, int first, int last) {
  int ones = 0;
  for (int i = first; i <= last; ++i) ones += bits[i];
  return ones % 2 == 0;
}

int daysInMonth(int year, int month) {
  int64_t first = legal::daysFromCivil(year, month, 1);
  return static_cast<int>(legal::daysFromCivil(year + month / 12, month % 12 + 1, 1) - first);
}

}  // namespace

bool carriesTheTime(int second) { return second == 0 || (second >= 17 && second != 19); }

const char* checkTelegram(const MinuteBits& bits, Telegram* out) {
  for (int i = 0; i < 59; ++i) {
    int bit = bits[static_cast<size_t>(i)];
    if (carriesTheTime(i) && bit != 0 && bit != 1) return "unreadable bit";
  }
  if (bits[0] != 0) return "bit 0 is not 0";
  if (bits[20] != 1) return "bit 20 is not 1";
  if (bits[17] == bits[18]) return "bits 17 and 18 alike";
  if (!evenParity(bits, 21, 28)) return "minute parity";
  if (!evenParity(bits, 29, 35)) return "hour parity";
  if (!evenParity(bits, 36, 58)) return "date parity";
  Telegram t;
  t.minute = bcd(bits, 21, 7);
  t.hour = bcd(bits, 29, 6);
  t.day = bcd(bits, 36, 6);
  t.weekday = bcd(bits, 42, 3);
  t.month = bcd(bits, 45, 5);
  int year = bcd(bits, 50, 8);
  if (t.minute < 0 || t.minute > 59) return "minute out of range";
  if (t.hour < 0 || t.hour > 23) return "hour out of range";
  if (t.month < 1 || t.month > 12) return "month out of range";
  if (year < 0 || year > 99) return "year out of range";
  t.year = 2000 + year;
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return "day out of range";
  if (t.weekday < 1 || t.weekday > 7) return "weekday out of range";
  int64_t days = legal::daysFromCivil(t.year, t.month, t.day);
  // 1970-01-01 was a Thursday (4).
  int weekday = static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;
  if (weekday != t.weekday) return "weekday does not match the date";
  t.summer = bits[17] == 1;
  t.changeAnnounced = bits[16] == 1;
  t.leapKnown = bits[19] == 0 || bits[19] == 1;
  t.leapAnnounced = bits[19] == 1;
  t.utcMinute = days * 86400 + t.hour * 3600 + t.minute * 60 - t.utcOffsetMinutes() * 60;
  *out = t;
  return nullptr;
}

const char* decodeTelegram(const MinuteBits& bits, Telegram* out) {
  std::array<int, kMostUnknown> unknown{};
  int count = 0;
  for (int i = 0; i < 59; ++i) {
    int bit = bits[static_cast<size_t>(i)];
    if (!carriesTheTime(i) || bit == 0 || bit == 1) continue;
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
                t.minute, t.summer ? "CEST" : "CET");
  return text;
}

}  // namespace refclock
