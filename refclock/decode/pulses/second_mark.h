#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_MARK_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_MARK_H

// The mark of one second. In: the pulses of the line, where the second is due to begin by the
// fitted phase, and how far the line has been seen. Out: the pulse taken as the second's mark
// (by its number on the line): of the pulses that begin within kMarkWindow of the due start and
// have been active kMarkProof by then, their fragments joined, the one nearest it. At the
// second's judgement: where that mark ends and how many pulses it was joined from.

#include <stdint.h>

#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/second_bit.h"

namespace refclock {

constexpr double kMarkWindow = 0.05;  // a second mark starts this close to the due start
constexpr double kMarkProof = 0.05;   // active time that proves a pulse a second mark

// The number of the pulse taken as the mark of the second due at `due`, as the line stands at
// `until`; -1 when none is yet.
int64_t chooseMark(const LinePulses& line, double due, double until);

struct MarkSpan {
  double end = 0;     // where its last fragment ends, or kLongestBit after the due start
  int fragments = 0;  // pulses it was joined from
};

// The mark `mark` (a number from chooseMark, still kept on the line) of the second due at `due`.
MarkSpan markSpan(const LinePulses& line, int64_t mark, double due);

}  // namespace refclock

#endif
