#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_PHASE_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_PHASE_H

// The phase of the second for a server, on the pulses' chain. In: each second's mark as it is
// taken, and each second as it is judged with its pulses. Out: the mark held as the phase when
// the seconds judged before hold it with confidence (second_phase.h) and the mark lies on their
// line, its bit readable; otherwise, at the second's judgement, why not.

#include <stdint.h>

#include "refclock/decode/common/reports.h"
#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/second_phase.h"

namespace refclock {

class PulsePhase {
 public:
  // The mark `mark` of the line, of the second `slot` due at `due`, was taken: true, with
  // `report` held, when it is the phase.
  bool markTaken(const LinePulses& line, int64_t mark, int64_t slot, double due,
                 PhaseReport* report);
  // The second `slot` due at `due` was judged, its mark `mark` (-1 for none) and its pulses in
  // `second`: it is evidence for the phase. True, with `report` not held, when its mark was not
  // held as the phase; `quiet` takes the evidence and reports nothing.
  bool judged(const LinePulses& line, const SecondReport& second, int64_t mark, int64_t slot,
              double due, bool quiet, PhaseReport* report);
  // On to the next second.
  void next() { held_ = false; }

 private:
  PhaseConfidence confidence_;
  bool held_ = false;       // this second's mark was held as the phase
  const char* doubt_ = "";  // why this second's mark was not
};

}  // namespace refclock

#endif
