#ifndef SIGCLK_REFCLOCK_DECODE_COMMON_SECOND_VALUE_H
#define SIGCLK_REFCLOCK_DECODE_COMMON_SECOND_VALUE_H

// What one second of a minute gave, as every stage passes it on: its bit, a pulse that could not
// be read, or no pulse at all. Plain ints where seconds are kept, so a minute's bits stay an array
// of numbers; below zero is no bit.

namespace refclock {

enum SecondValue : int {
  kNoPulse = -2,
  kUnreadable = -1,
  kBitZero = 0,
  kBitOne = 1,
};

}  // namespace refclock

#endif
