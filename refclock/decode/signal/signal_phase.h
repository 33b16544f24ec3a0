#ifndef SIGCLK_REFCLOCK_DECODE_SIGNAL_SIGNAL_PHASE_H
#define SIGCLK_REFCLOCK_DECODE_SIGNAL_SIGNAL_PHASE_H

// The phase of the second from the line's level, not from its pulses. The level is kept as the
// high share of 10 ms bins, summed in blocks of ten seconds and folded on the second over the
// last two minutes at each rate within +-500 ppm. The fold is matched against the shape of the
// station's second (high for its shortest mark, low before it and after its longest). A
// spike lands anywhere in the second and raises every bin alike; the marks raise the same bins
// every second. So the fold finds the phase under many spikes a second, and a line fitted
// through the folds of the last ten minutes holds it while the marks fade.

#include <stdint.h>

#include <array>
#include <deque>
#include <vector>

#include "refclock/decode/codes/time_code.h"

namespace refclock {

class SignalPhase {
 public:
  // `firstBlocks`: the blocks folded before a first search. A chain that another one leads to
  // the first samples waits for the whole fold; one alone searches sooner.
  explicit SignalPhase(const SecondShape& shape = kDcf77.shape, int firstBlocks = kBlocksFolded);

  static constexpr int kBins = 100;         // bins a second, 10 ms each
  static constexpr int kBlockSeconds = 10;  // seconds summed in a block of the fold
  static constexpr int kBlocksFolded = 12;  // two minutes folded
  static constexpr int kFirstBlocksAlone = 3;
  static constexpr double kLargestRateError = 500e-6;
  static constexpr double kFindStrength = 9;          // a first phase, twice in a row
  static constexpr double kHoldStrength = 7;          // a fold that supports the phase held
  static constexpr double kHoldSeconds = 3 * 3600.0;  // the phase held without support

  // A level change of the line at `time` (seconds, in time order).
  void level(double time, bool high);
  // Time has reached `time` without a level change.
  void advanceTo(double time);

  // The phase found: pulses of the second `slot` begin at start(slot). Slots count on from the
  // first phase found and are numbered anew (`generation` counts up) whenever a phase is found
  // again after it was lost or jumped.
  bool found() const { return found_; }
  int generation() const { return generation_; }
  double start(int64_t slot) const { return anchor_ + period_ * static_cast<double>(slot); }
  int64_t slotAt(double time) const;
  double period() const { return period_; }
  // The contrast of the mark window over the rest of the latest fold, in units of its noise.
  double strength() const { return strength_; }
  // The latest fold found no support for the phase held but a strong one elsewhere: the marks
  // may have moved (another receiver delay, a restarted module), or the held phase was noise.
  // Nothing may be counted on the held phase until it is supported again.
  bool contested() const { return contested_; }

  // One fold matched against the shape: where a second's pulse begins (time), the rate, and
  // the strength. Exposed for the tests and the measurement tools.
  struct Match {
    double start = 0;
    double rate = 0;
    double strength = 0;
  };

 private:
  using Bins = std::array<float, kBins>;
  void closeBin();
  void closeBlock();
  // The best match of the fold, and the best near the phase held.
  void search(Match* best, Match* near);
  void take(const Match& best, const Match& near);
  void refit();

  int markBins_;   // the shortest mark: high in every second (but a missing mark)
  int floorFrom_;  // the floor: after the longest mark, to 950 ms
  size_t firstBlocks_;
  bool started_ = false;
  double origin_ = 0;  // time of bin 0
  int64_t bin_ = 0;    // bin being filled, counted from origin_
  bool high_ = false;
  double at_ = 0;  // time reached
  double binHigh_ = 0;
  Bins block_{};
  std::deque<Bins> blocks_;
  int64_t searches_ = 0;

  // The phase: a line through the starts of the supporting folds, slot against time.
  bool found_ = false;
  bool contested_ = false;
  int generation_ = 0;
  double anchor_ = 0;
  double period_ = 1.0;
  double strength_ = 0;
  double lastSupport_ = 0;
  std::deque<std::pair<int64_t, double>> support_;  // (slot, start) of the folds fitted
  std::vector<Match> candidates_;  // strong folds off the phase (or before one), in a row
};

}  // namespace refclock

#endif
