#ifndef SIGCLK_REFCLOCK_LOCK_START_H
#define SIGCLK_REFCLOCK_LOCK_START_H

// How the count may start on a single telegram: when the system clock, read at the pulse of the
// second 0 the telegram names, already agrees with it. A second telegram would add little then.
// The telegram may be a whole one or the part of the first minute seen from the zone bits on.

#include <stdint.h>

#include "refclock/decoder.h"
#include "refclock/telegram.h"

namespace refclock {

// How far the system clock may be from the minute a telegram names and still agree, seconds.
constexpr double kClockAgreement = 2;

// The telegram of a minute whose first seconds were missed, as when the daemon starts during it:
// checked as a whole one, but bits 1 to 16 and 19 may be missing and bit 0 is checked only when
// it was read. Bits 17 to 58 but 19 must all be read; none is filled in. Returns nullptr and fills
// `out` when it passes, otherwise the failed check in a few words.
const char* checkFromZone(const MinuteBits& bits, Telegram* out);

// Whether the system clock, read at the pulse `secondZero`, names the minute `t` begins, within
// kClockAgreement.
bool clockAgrees(const Telegram& t, const EdgeTime& secondZero);

// A telegram read at a minute mark, waiting for the pulse of its second 0 and the system clock's
// word on it.
class ClockCheck {
 public:
  // `t` was read at the mark in slot `markSlot`, whose second began at `markTime` (the decoder's
  // time). A telegram whose unreadable bits were filled in is not taken.
  void offer(const Telegram& t, int64_t markSlot, double markTime);
  // A second mark: slot `slot`, starting at `start`. True, with `out` set, when it is the pulse
  // of the offered telegram's second 0 and the system clock agreed with the telegram then. An
  // offer is used up by its second 0, or by any later second.
  bool confirm(int64_t slot, const EdgeTime& start, Telegram* out);

 private:
  bool offered_ = false;
  Telegram telegram_;
  int64_t markSlot_ = 0;
  double markTime_ = 0;
};

}  // namespace refclock

#endif
