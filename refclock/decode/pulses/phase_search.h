#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_PHASE_SEARCH_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_PHASE_SEARCH_H

// The search for the phase of the second, while it is unknown. In: the line as each pulse ends.
// Out: once the pulses long enough to be second marks (their fragments joined) lie on one grid
// of whole seconds in kSearchMarks of the last kSearchSpan seconds, the first phase; and then the
// pulses the line kept meanwhile (kKept seconds of them), to be judged again on that phase, so
// that the seconds before it was found count too.

#include <stdint.h>

#include <deque>
#include <vector>

#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/second_phase.h"

namespace refclock {

class PhaseSearch {
 public:
  static constexpr int kSearchMarks = 8;        // seconds on one grid that give the first phase
  static constexpr double kSearchSpan = 20.5;   // over this many seconds
  static constexpr double kRewind = 12;         // seconds judged again when the phase is found
  static constexpr double kKept = kRewind + 1;  // how long the line keeps its pulses meanwhile

  // The latest pulse of `line` ended. True, with `phase` started on the marks found, when the
  // phase is found; the search is used up then.
  bool pulseEnded(const LinePulses& line, SecondPhase* phase);

  // The slot of the first second to judge again on `phase`: that of the earliest pulse kept, at
  // most kRewind back from the latest mark found (slot 0).
  static int64_t firstSlot(const SecondPhase& phase, const LinePulses& line);
  // The pulses of `kept` to judge again from the second due at `due`: those that may belong to
  // it or to a later one.
  static std::vector<LinePulse> toJudgeAgain(const std::deque<LinePulse>& kept, double due);

 private:
  std::deque<double> recentStarts_;
  double lastStart_ = -1;
};

}  // namespace refclock

#endif
