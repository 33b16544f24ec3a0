#ifndef SIGCLK_REFCLOCK_DECODE_COMMON_EDGE_TIME_H
#define SIGCLK_REFCLOCK_DECODE_COMMON_EDGE_TIME_H

// What passes between the line, the decoder and the outputs: the time of an edge, and the
// labelled pulse start that the decoder makes of it.

#include <stdint.h>

#include "refclock/decode/common/stamps.h"

namespace refclock {

// When an edge was seen. `time` measures lengths and gaps (a clock that never steps or slews,
// or a recording's own scale); `realtime` is the system clock read at the same moment, handed
// back unchanged in the sample of the pulse that began at that edge.
struct EdgeTime {
  double time = 0;
  RealtimeStamp realtime;
  bool coarse = false;  // seen by a poll more than a millisecond after the one before
  // The first edge after edges the line did not show: it may have been seen late.
  bool afterMissed = false;
};

// What a sample tells of a leap second at the end of its UTC day, with the numbers that the
// server's protocols give the same meaning.
enum LeapState : int {
  kNoLeap = 0,
  kLeapInserted = 1,  // a second is to be inserted
  kLeapDeleted = 2,   // a second is to be deleted
};

// A pulse start labelled with the UTC second it marks, with its quality: a coarse start
// (`pulseStart.coarse`) or a minute with missed edges makes it no sample for a server.
struct Sample {
  EdgeTime pulseStart;
  int64_t utc = 0;  // Unix time of the second this pulse marks
  LeapState leap = kNoLeap;
  bool missedEdges = false;  // its minute, or the one before, had edges the line did not show
  // Labelled by the count on a phase carried through a fade or a noise that hides the marks:
  // its second is known, its stamp only extrapolated, so a server is not given it.
  bool held = false;
};

}  // namespace refclock

#endif
