#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_MINUTE_FRAMING_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_MINUTE_FRAMING_H

// The minutes before the count starts. While the phase is known and the lock does not count, a
// second without a pulse may be a minute mark. In: each second as it is judged (its slot, value
// and start, the history of seconds), each second mark as it is taken, and the telegrams the
// lock lets wait for the system clock. Out: each second's place in its minute, the minutes to
// report, the telegrams read at the marks (for the lock), and the starts of the count that the
// system clock, the next minute's bits or several minutes together allow. Every slot it holds
// is one phase's: it goes with that phase.

#include <stdint.h>

#include <string>
#include <tuple>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/pulses/lock_start.h"
#include "refclock/decode/pulses/second_history.h"

namespace refclock {

// The seconds of a minute that carry a bit, and of a whole minute with its mark.
constexpr int kBitSeconds = static_cast<int>(std::tuple_size<MinuteBits>::value);
constexpr int kMinuteSeconds = kBitSeconds + 1;

struct FramingStep {
  // A minute ended: to report, with `fault` nullptr when `telegram` passed every check.
  bool minuteEnded = false;
  // The telegram read at a mark goes to the lock (Lock::telegramRead), passed or not.
  bool read = false;
  const char* fault = nullptr;
  Telegram telegram;
  // The count may start with `start`'s minute at slot `startSlot`, for `reason`; `vote`: the
  // telegram votes on a leap second first, as a telegram read alone does.
  bool starts = false;
  Telegram start;
  int64_t startSlot = 0;
  std::string reason;
  bool vote = false;
};

class MinuteFraming {
 public:
  // The phase was found with `firstSlot` the first second read.
  explicit MinuteFraming(int64_t firstSlot) : firstSlot_(firstSlot) {}

  // The second of its minute that slot `slot` holds: counted from the last mark, or from the
  // first second read while none was seen.
  int secondOf(int64_t slot) const;
  // Second `slot`, begun at `start`, was judged `value` (kNoPulse for none), `history` holding
  // it: the next minute may complete a first minute held, and a second without a pulse may be
  // a minute mark.
  FramingStep judged(const SecondHistory& history, int64_t slot, int value, double start);
  // Whether several minutes up to a mark at `slot` give the time together.
  FramingStep combined(const SecondHistory& history, int64_t slot) const;
  // The mark of second `slot` was taken, its pulse beginning at `pulse`: the second 0 of a
  // telegram offered may start the count when the system clock agrees.
  FramingStep markTaken(int64_t slot, const EdgeTime& pulse);
  // The telegram `t` read at the mark in `slot`, begun at `start`, waits for its second 0.
  void offer(const Telegram& t, int64_t slot, double start) { clockCheck_.offer(t, slot, start); }
  // The counted minute's mark was at `slot`: should the count stop, the minutes go on from it.
  void markCounted(int64_t slot) { lastMarkSlot_ = slot; }

 private:
  int64_t firstSlot_;
  int64_t lastMarkSlot_ = -1;
  ClockCheck clockCheck_;
  PartialMinute partialMinute_;
};

}  // namespace refclock

#endif
