#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_LOCK_START_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_LOCK_START_H

// How the count may start on a single telegram: when the system clock, read at the pulse of the
// second 0 the telegram names, already agrees with it. A second telegram would add little then.
// The telegram may be a whole one or the part of the first minute seen from the zone bits on, or
// seen only from its start bit on, with the zone read at the start of the next minute.

#include <stdint.h>

#include <algorithm>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/common/rival_time.h"

namespace refclock {

// Bits 17 and 18 give the zone: a first minute seen too late for them is completed by the
// next minute's at its second 18.
constexpr int kLastZoneBit = std::max(kDcf77.zone.summerBit, kDcf77.zone.winterBit);

// The telegram of a minute whose first seconds were missed, as when the daemon starts during it:
// checked as a whole one, but bits 1 to 16 and 19 may be missing and bit 0 is checked only when
// it was read. Bits 17 to 58 but 19 must all be read; none is filled in. Returns nullptr and fills
// `out` when it passes, otherwise the failed check in a few words.
const char* checkFromZone(const MinuteBits& bits, Telegram* out);

// Whether the system clock, read at the pulse `secondZero`, names the minute `t` begins, within
// kClockAgreement.
bool clockAgrees(const Telegram& t, const EdgeTime& secondZero);

// The first minute seen from bit 20 on, its zone bits (17 and 18) missing: with the zone of the
// next minute (`nextSummer`, `nextWinter`: its bits 17 and 18 as read) it is checked as by
// checkFromZone. Where a bit of its own zone was read it must be the next minute's. The zone
// changes only at the end of a minute 59 (01:59 CET, 02:59 CEST), so such a minute is refused.
const char* checkWithNextZone(const MinuteBits& bits, int nextSummer, int nextWinter,
                              Telegram* out);

// The first minute as read (too late for its zone bits, or damaged), joined with the next
// minute's bits 0 to `through` (28 to 58: the next minute field and more): the telegram of the
// next minute, checked as by checkFromZone. The other fields stay the same from one minute to the
// next but for minute 0, when the hour, the date or the zone may change, so a minute 0 is refused.
const char* checkWithNextMinute(const MinuteBits& bits, const MinuteBits& next, int through,
                                Telegram* out);

// The first minute, when checkFromZone refused it (seen too late for its zone bits, or damaged),
// waiting to be completed by the next minute and for the system clock's word at that minute's
// second 0.
class PartialMinute {
 public:
  // `bits` were read up to the mark in slot `markSlot`, whose second began at `markTime`.
  void hold(const MinuteBits& bits, int64_t markSlot, double markTime);
  bool held() const { return held_; }
  // The slot of the next minute's second 0.
  int64_t nextMinute() const { return markSlot_ + 1; }
  // The pulse of a second, slot `slot`, starting at `start`: kept when it is the next minute's
  // second 0.
  void pulse(int64_t slot, const EdgeTime& start);
  // Second `slot` of the next minute was judged, `next` holding that minute's bits up to it. True
  // when the held minute is complete: at second 18 by checkWithNextZone, from second 28 on by
  // checkWithNextMinute, and the system clock agreed at the next minute's second 0 with the start
  // of that minute. `out` is then the telegram checked and `minuteStart` the Unix time of the next
  // minute's second 0. The held minute is used up then, or at the next minute's second 58.
  bool complete(int64_t slot, const MinuteBits& next, Telegram* out, int64_t* minuteStart);

 private:
  bool held_ = false;
  MinuteBits bits_{};
  int64_t markSlot_ = 0;
  double markTime_ = 0;
  bool haveZero_ = false;
  EdgeTime secondZero_;
};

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
