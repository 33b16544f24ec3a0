#include "refclock/decode/pulses/second_history.h"

namespace refclock {

MinuteBits SecondHistory::bitsFrom(int64_t first) const {
  MinuteBits bits;
  for (int i = 0; i < kDcf77.bits; ++i) {
    int value = at(first + i);
    bits[static_cast<size_t>(i)] = value < 0 ? kUnreadable : value;
  }
  return bits;
}

bool SecondHistory::markElsewhere(int64_t markSlot, int minutes) const {
  auto empties = [&](int offset) {
    int n = 0;
    for (int j = 0; j < minutes; ++j) n += empty(markSlot + offset - 60 * j);
    return n;
  };
  int counted = empties(0);
  for (int offset : {-2, -1, 1, 2}) {
    if (empties(offset) > counted) return true;
  }
  return false;
}

}  // namespace refclock
