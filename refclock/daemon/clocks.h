#ifndef SIGCLK_REFCLOCK_DAEMON_CLOCKS_H
#define SIGCLK_REFCLOCK_DAEMON_CLOCKS_H

// Reads each of the daemon's clocks as its own stamp type.

#include <time.h>

#include "refclock/decode/stamps.h"

namespace refclock {

template <ClockId kClock>
Stamp<kClock> readClock() {
  constexpr clockid_t kId = kClock == ClockId::MonotonicRaw ? CLOCK_MONOTONIC_RAW
                            : kClock == ClockId::Monotonic  ? CLOCK_MONOTONIC
                                                            : CLOCK_REALTIME;
  timespec now;
  clock_gettime(kId, &now);
  return Stamp<kClock>::fromTimespec(now);
}

inline RawStamp readRaw() { return readClock<ClockId::MonotonicRaw>(); }
inline MonotonicStamp readMonotonic() { return readClock<ClockId::Monotonic>(); }
inline RealtimeStamp readRealtime() { return readClock<ClockId::Realtime>(); }

}  // namespace refclock

#endif
