#ifndef SIGCLK_REFCLOCK_DAEMON_CLOCKS_H
#define SIGCLK_REFCLOCK_DAEMON_CLOCKS_H

// Reads each of the daemon's clocks as its own stamp type.

#include <sys/timex.h>
#include <time.h>

#include "refclock/decode/common/stamps.h"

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

// The largest error bound, in microseconds, of a system clock that can judge a telegram's time:
// one the server no longer corrects grows past it within minutes.
constexpr long kSynchronisedMaxError = 100000;

// Whether the kernel says the system clock is kept synchronised (a read, no capability needed;
// the unit lets adjtimex through for it).
inline bool systemClockSynchronised() {
  timex status{};
  int state = adjtimex(&status);
  return state != -1 && state != TIME_ERROR && (status.status & STA_UNSYNC) == 0 &&
         status.maxerror <= kSynchronisedMaxError;
}

}  // namespace refclock

#endif
