#ifndef SIGCLK_REFCLOCK_DECODE_SIGNAL_SOFT_SECOND_H
#define SIGCLK_REFCLOCK_DECODE_SIGNAL_SOFT_SECOND_H

// The reading of a second from the line's level in the windows of the station's shape, once its
// start is known from the phase: the shortest mark (high in every second, but DCF77's minute's
// last), the bit's window (DCF77's 140-200 ms, high for a 1 only), MSF's B bit's, the framing
// symbol's (a marker, MSF's long mark) and the rest (the noise floor). The result is evidence,
// not a length: the log of how much likelier a 1 is than a 0, and a mark or a framing symbol
// there than not. Under heavy noise one second says little; many minutes of them say a lot.

#include <stdint.h>

#include <array>
#include <deque>
#include <utility>

#include "refclock/decode/codes/time_code.h"

namespace refclock {

struct SoftSecond {
  int64_t slot = 0;
  double start = 0;    // the second's start by the phase
  double mark = 0;     // the high share of the line in 0-100 ms,
  double tail = 0;     // in 140-200 ms,
  double floor = 0;    // and in 300-950 ms
  double one = 0;      // log likelihood ratio: a 1 against a 0 (0 when nothing is known)
  double present = 0;  // log likelihood ratio: a second mark against none
  double oneB = 0;     // MSF's B bit: a 1 against a 0
  double framing = 0;  // the station's framing symbol against none (DCF77: no mark)
  // How sure the bit is: 0 for a guess, 1 for a certainty.
  double confidence() const;
};

class SecondReader {
 public:
  static constexpr double kLargestEvidence = 6;  // one second never says more than this

  explicit SecondReader(const SecondShape& shape = kDcf77.shape) : shape_(&shape) {}
  // A level change of the line, in time order.
  void level(double time, bool high);
  // Reads the second `slot` that begins at `start`, once the line is known up to start + 1 s.
  SoftSecond read(int64_t slot, double start);

 private:
  double highIn(double from, double to) const;
  // A window's slicer: its mean share in the seconds read high and low, and their spread.
  struct Slicer {
    bool sliced = false;
    double zero = 0;
    double one = 1;
    double sq = 0;
  };
  // The evidence that a window of share `share` is high, at most `largest`, as much as the
  // second's mark is there; the slicer learns from a second whose mark likely is.
  double sliceWindow(Slicer& w, double share, double variance, double present, double largest);

  const SecondShape* shape_;
  bool high_ = false;
  double since_ = 0;
  std::deque<std::pair<double, double>> pulses_;  // the recent high spans of the line
  // What the recent seconds showed: the mark window's and the floor's mean high share, and
  // the spread of the floor's share over windows as long as the bit's.
  double markMean_ = 0.5;
  double floorMean_ = 0.5;
  double floorSq_ = 0.5;
  bool started_ = false;
  Slicer bit_, bitB_, framing_;
  double falseOnes_ = 0;  // the share of the floor's windows that read as a 1 would
};

// The minute's frame: where the station's framing symbols lie (DCF77's second without a mark,
// WWVB's and JJY's markers, MSF's long mark), judged over several minutes from each second's
// evidence of its symbol.
class MinuteFrame {
 public:
  static constexpr double kMargin = 12;  // evidence by which the frame beats every other,
  // and for a frame by symbols that are there (not a missing mark): one clear reading of them
  static constexpr double kMarginOfSymbols = 10;

  explicit MinuteFrame(const TimeCode& code = kDcf77);

  void add(const SoftSecond& s);
  // The slot of a minute's last second modulo 60, or -1.
  int markSlot() const { return mark_; }
  void clear();

 private:
  // Decayed evidence, per slot modulo 60, of the framing symbol there.
  std::array<double, 60> absent_{};
  std::array<int, 60> framing_{};  // the seconds that carry it, counted from second 0
  int framingCount_ = 0;
  double margin_ = kMargin;
  int mark_ = -1;
};

}  // namespace refclock

#endif
