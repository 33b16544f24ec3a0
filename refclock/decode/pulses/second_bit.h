#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_BIT_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_BIT_H

// The reading of a second. In: the length of its mark, from the phase of the second to the end
// of the mark's last fragment. Out: its bit, or kUnreadable when the length lies too near the
// threshold between the two, or is too long for a bit. The threshold is learnt from the lengths
// read, since receivers differ in their 0 and 1 lengths.

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "refclock/decode/common/second_value.h"

namespace refclock {

constexpr double kLongestBit = 0.4;  // a mark still active this long after the phase is no bit
// The lengths of a 0 and a 1 as broadcast, until the reader has learnt the receiver's.
constexpr double kZeroLength = 0.1;
constexpr double kOneLength = 0.2;

// The recent pulse lengths (from the phase of the second to the pulse end) in two classes, the
// 0 and the 1 pulses.
class LengthClasses {
 public:
  // Returns how many lengths were added.
  int64_t add(double length);

  // The two class means, left alone until enough lengths fall clearly in two classes.
  void split(double* zero, double* one) const;

 private:
  static constexpr double kBin = 0.005;
  static constexpr int kBins = 80;
  static constexpr int kKept = 240;
  // Lengths needed before the classes are split: half a minute's marks.
  static constexpr int kFewestToSplit = 30;
  // Two classes only where the smaller holds this share of the lengths, and their means lie
  // half the broadcast's distance between a 0 and a 1 apart.
  static constexpr double kSmallestShare = 0.05;
  static constexpr double kLeastDistance = (kOneLength - kZeroLength) / 2;
  static double center(int bin) { return (bin + 0.5) * kBin; }

  std::array<int, kBins> histogram_{};
  std::array<int, kKept> ring_{};
  int count_ = 0;
  int next_ = 0;
  int64_t added_ = 0;
};

class BitReader {
 public:
  int read(double length);

 private:
  // The lengths are split in two classes again after this many more.
  static constexpr int kSplitEvery = 8;
  // Lengths this near the threshold, a share of the distance between the classes, read as no bit.
  static constexpr double kUnreadMargin = 1.0 / 8;

  double zeroLength_ = kZeroLength;
  double oneLength_ = kOneLength;
  LengthClasses lengths_;
};

}  // namespace refclock

#endif
