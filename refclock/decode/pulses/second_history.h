#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_HISTORY_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_HISTORY_H

// The history of seconds: what each of the last 32 minutes' seconds gave, by slot (the count of
// seconds since the phase was found). In: the value of each second as it is judged. Out: the
// value of any slot still kept, the bits of a minute, and where the minute marks lay.

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/common/second_value.h"

namespace refclock {

class SecondHistory {
 public:
  static constexpr int kSlots = 1920;  // 32 minutes

  SecondHistory() { clear(); }
  void clear() { values_.fill(kNoPulse); }
  void set(int64_t slot, int value) { values_[index(slot)] = value; }
  // A SecondValue; a slot older than kSlots reads as the one kSlots later.
  int at(int64_t slot) const { return values_[index(slot)]; }
  bool empty(int64_t slot) const { return at(slot) == kNoPulse; }

  // The bits of seconds 0 to 58 of the minute that begins at slot `first`.
  MinuteBits bitsFrom(int64_t first) const;
  // Whether in the `minutes` minutes up to the mark at `markSlot` a slot a second or two away
  // from the counted marks was without a pulse more often than they were.
  bool markElsewhere(int64_t markSlot, int minutes) const;

 private:
  static size_t index(int64_t slot) {
    return static_cast<size_t>(((slot % kSlots) + kSlots) % kSlots);
  }
  std::array<int, kSlots> values_{};
};

}  // namespace refclock

#endif
