#ifndef SIGCLK_REFCLOCK_DECODE_CODES_TELEGRAM_H
#define SIGCLK_REFCLOCK_DECODE_CODES_TELEGRAM_H

// The DCF77 time code of one minute, checked in full by the rules of its table and turned into
// UTC by its own zone bits.

#include <stdint.h>

#include <array>
#include <string>

#include "refclock/decode/codes/time_code.h"
#include "refclock/decode/common/second_value.h"

namespace refclock {

// Seconds 0 to 58 of a minute as read: kBitZero, kBitOne, or kUnreadable for a pulse that could
// not be read (or none).
using MinuteBits = std::array<int, kDcf77.bits>;

struct Telegram {
  int minute = 0;
  int hour = 0;
  int day = 0;
  int weekday = 0;  // 1 Monday to 7 Sunday
  int month = 0;
  int year = 0;                  // 2000-2099
  bool summer = false;           // bit 17: CEST, UTC+2; bit 18: CET, UTC+1
  bool changeAnnounced = false;  // bit 16
  bool leapKnown = false;        // bit 19 was read
  bool leapAnnounced = false;    // bit 19
  bool guessed = false;          // unreadable bits were filled in by the checks
  int64_t utcMinute = 0;         // Unix time of the announced minute's second 0
  int utcOffsetMinutes() const {
    return summer ? kDcf77.zone.summerMinutes : kDcf77.zone.standardMinutes;
  }
};

// Checks every rule of the time code: bit 0 = 0, bit 20 = 1, exactly one of bits 17 and 18, the
// three even parities, BCD digits and ranges, the day within its month, the weekday matching the
// date, every bit that carries the time readable. Returns nullptr and fills `out` when the
// telegram passes, otherwise the failed check in a few words.
const char* checkTelegram(const MinuteBits& bits, Telegram* out);

// As checkTelegram, but with up to kMostUnknown unreadable bits that carry the time: every
// reading of them is tried, and the telegram passes when exactly one reading passes every check.
// A pulse cut short or stretched by noise then costs no minute, while two readings that both pass
// give none.
constexpr int kMostUnknown = 3;
const char* decodeTelegram(const MinuteBits& bits, Telegram* out);

// The telegram's date and legal time, as "YYYY-MM-DD HH:MM CEST" (or CET).
std::string timeText(const Telegram& t);

}  // namespace refclock

#endif
