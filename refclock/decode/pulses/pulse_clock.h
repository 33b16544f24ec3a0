#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_CLOCK_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_CLOCK_H

// The clock of the seconds on the pulses' chain, on one found phase. In: the marks taken and
// each second judged. Out: the second being read (its slot), where it is due by the fitted
// phase, when it is judged, and when a phase that is not counted has lost its marks. While the
// lock counts, the minute's marks wait for its end, which says whether they go into the fit.

#include <stdint.h>

#include <vector>

#include "refclock/decode/pulses/second_mark.h"
#include "refclock/decode/pulses/second_phase.h"

namespace refclock {

class SecondClock {
 public:
  static constexpr double kJudgeAfter = 0.45;  // seconds after its due start a second is judged
  // What the line keeps while the phase is known: the pulses the second not yet judged may
  // hold, begun since the last judgement less than a second ago, with a window to spare. A
  // search after a drop starts from these alone.
  static constexpr double kKept = 1 + kJudgeAfter + kMarkWindow;
  static constexpr int kLostAfter = 20;  // seconds without a mark before an uncounted phase goes

  // The phase `fit` was found, `firstSlot` the first second to read on it.
  SecondClock(const SecondPhase& fit, int64_t firstSlot);

  int64_t slot() const { return slot_; }
  double due() const { return due_; }
  double judgement() const { return due_ + kJudgeAfter; }
  bool judgedBy(double time) const { return time >= judgement(); }

  // The mark of this second began at `start`: into the fit, or while `counting` kept for the
  // minute's end.
  void markTaken(double start, bool counting);
  // This second was judged: the fit follows its mark unless `counting`.
  void judged(bool counting);
  // On to the next second; false when the phase is lost, no mark taken for kLostAfter seconds
  // while not `counting`.
  bool next(bool counting);
  // The counted minute ended: its marks go into the fit when `refit`, and are dropped either way.
  void minuteCounted(bool refit);

 private:
  SecondPhase fit_;
  int64_t slot_;
  double due_;
  int64_t lastMarked_;
  std::vector<SecondMark> minuteMarks_;
};

}  // namespace refclock

#endif
