#include "refclock/decode/pulses/second_bit.h"

#include <algorithm>

namespace refclock {

int64_t LengthClasses::add(double length) {
  int bin = std::clamp(static_cast<int>(length / kBin), 0, kBins - 1);
  if (count_ == kKept) --histogram_[static_cast<size_t>(ring_[next_])];
  if (count_ < kKept) ++count_;
  ring_[next_] = bin;
  next_ = (next_ + 1) % kKept;
  ++histogram_[static_cast<size_t>(bin)];
  return ++added_;
}

void LengthClasses::split(double* zero, double* one) const {
  if (count_ < kFewestToSplit) return;
  double total = 0, weighted = 0;
  for (int i = 0; i < kBins; ++i) {
    total += histogram_[static_cast<size_t>(i)];
    weighted += histogram_[static_cast<size_t>(i)] * center(i);
  }
  double below = 0, belowWeighted = 0, best = -1, m0 = 0, m1 = 0, share = 0;
  for (int i = 0; i < kBins - 1; ++i) {
    below += histogram_[static_cast<size_t>(i)];
    belowWeighted += histogram_[static_cast<size_t>(i)] * center(i);
    double above = total - below;
    if (below == 0 || above == 0) continue;
    double a = belowWeighted / below;
    double b = (weighted - belowWeighted) / above;
    double between = below * above * (b - a) * (b - a);
    if (between > best) {
      best = between;
      m0 = a;
      m1 = b;
      share = std::min(below, above) / total;
    }
  }
  if (best < 0 || share < kSmallestShare || m1 - m0 < kLeastDistance) return;
  *zero = m0;
  *one = m1;
}

// The lengths read are split in two classes where they lie apart the most (Otsu's method), every
// kSplitEvery lengths; the threshold lies midway between the classes.
int BitReader::read(double length) {
  if (length >= kLongestBit - 1e-9) return kUnreadable;
  if (lengths_.add(length) % kSplitEvery == 0) lengths_.split(&zeroLength_, &oneLength_);
  double threshold = (zeroLength_ + oneLength_) / 2;
  double margin = (oneLength_ - zeroLength_) * kUnreadMargin;
  if (length < threshold - margin) return kBitZero;
  if (length > threshold + margin) return kBitOne;
  return kUnreadable;
}

}  // namespace refclock
