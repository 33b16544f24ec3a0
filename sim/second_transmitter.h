#ifndef SIGCLK_SIM_SECOND_TRANSMITTER_H
#define SIGCLK_SIM_SECOND_TRANSMITTER_H

// A second transmitter, as indoors, where a small emulator set to another time, or a recording
// played back, drowns the station: from the minute `from` (UTC, second 0) for `minutes` minutes
// each minute carries the valid telegram of the minute `shift` seconds away (a whole number of
// minutes; negative for a delayed copy of the signal), on the station's second marks.

#include <stdint.h>

#include "sim/dcf77.h"

namespace dcf77 {

inline void addSecondTransmitter(Impairments& impairments, UtcSeconds from, int minutes,
                                 int64_t shift) {
  for (int m = 0; m < minutes; ++m) {
    UtcSeconds during = from + 60 * m;
    impairments.foreignTelegrams.push_back({during, during + shift});
  }
}

}  // namespace dcf77

#endif
