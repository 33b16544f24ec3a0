#ifndef SIGCLK_REFCLOCK_DECODE_SIGNAL_SOFT_SECOND_H
#define SIGCLK_REFCLOCK_DECODE_SIGNAL_SOFT_SECOND_H

// The reading of a second from the line's level in its windows, once its start is known from
// the phase: the first 100 ms (high in every second but the minute's last), 140-200 ms (high
// for a 1 only) and the rest (the noise floor). The result is evidence, not a length: the log
// of how much likelier a 1 is than a 0, and that a mark is there than not. Under heavy noise
// one second says little; many minutes of them, combined, say a lot.

#include <stdint.h>

#include <array>
#include <deque>
#include <utility>

namespace refclock {

struct SoftSecond {
  int64_t slot = 0;
  double start = 0;    // the second's start by the phase
  double mark = 0;     // the high share of the line in 0-100 ms,
  double tail = 0;     // in 140-200 ms,
  double floor = 0;    // and in 300-950 ms
  double one = 0;      // log likelihood ratio: a 1 against a 0 (0 when nothing is known)
  double present = 0;  // log likelihood ratio: a second mark against none
  // How sure the bit is: 0 for a guess, 1 for a certainty.
  double confidence() const;
};

class SecondReader {
 public:
  static constexpr double kLargestEvidence = 6;  // one second never says more than this

  // A level change of the line, in time order.
  void level(double time, bool high);
  // Reads the second `slot` that begins at `start`, once the line is known up to start + 1 s.
  SoftSecond read(int64_t slot, double start);

 private:
  double highIn(double from, double to) const;

  bool high_ = false;
  double since_ = 0;
  std::deque<std::pair<double, double>> pulses_;  // the recent high spans of the line
  // What the recent seconds showed: the mark window's and the floor's mean high share, and
  // the spread of the floor's share over windows as long as the bit's.
  double markMean_ = 0.5;
  double floorMean_ = 0.5;
  double floorSq_ = 0.5;
  bool started_ = false;
  // The tail's slicer: its mean share in the seconds read as 0 and as 1, and their spread.
  bool sliced_ = false;
  double zeroTail_ = 0;
  double oneTail_ = 1;
  double tailSq_ = 0;
  double falseOnes_ = 0;  // the share of the floor's windows that read as a 1 would
};

// The minute mark: the second of the minute whose start stays low, judged over several
// minutes from each second's evidence that its mark is there.
class MinuteFrame {
 public:
  static constexpr double kMargin = 12;  // evidence by which the mark beats every other second

  void add(const SoftSecond& s);
  // The slot of a minute's last second (the one without a mark) modulo 60, or -1.
  int markSlot() const { return mark_; }
  void clear();

 private:
  std::array<double, 60> absent_{};  // decayed evidence, per slot modulo 60, that no mark is there
  int mark_ = -1;
};

}  // namespace refclock

#endif
