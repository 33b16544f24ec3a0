#ifndef SIGCLK_REFCLOCK_DAEMON_HOURLY_SUMMARY_H
#define SIGCLK_REFCLOCK_DAEMON_HOURLY_SUMMARY_H

// One log line an hour about reception, which follows the time of day: minutes decoded, damaged
// and carried by the flywheel, glitches, missed edges, samples withheld, seconds held by the
// signal's count alone, time locked. It keeps the totals since the start too, which the
// figures for Prometheus give as counters.

#include <stdint.h>

#include <string>

#include "refclock/decode/join/decoder.h"

namespace refclock {

class HourlySummary {
 public:
  // What reception gave since the start.
  struct Counts {
    int64_t decoded = 0;  // minutes
    int64_t damaged = 0;
    int64_t flywheel = 0;  // of them, carried by the flywheel
    int64_t glitches = 0;
    int64_t missedEdges = 0;
    int64_t withheld = 0;
    int64_t held = 0;
    int64_t sent = 0;   // samples handed to the server
    int64_t edges = 0;  // edges of the pulse input fed to the decoder
  };

  // Called with the time of each event (the system clock and the line's) and the lock state
  // then. Returns the summary line once a new hour of the system clock has begun, else "". An
  // event without a time (its system clock 0) changes nothing.
  std::string at(const EdgeTime& when, LockState state);
  void minute(const MinuteReport& report, LockState state);
  void missedEdges(int count) { total_.missedEdges += count; }
  // A sample kept from the server for its quality.
  void withheld() { ++total_.withheld; }
  // A second labelled by the signal's count alone, which no server is given either.
  void held() { ++total_.held; }
  void sent() { ++total_.sent; }
  void edge() { ++total_.edges; }
  const Counts& totals() const { return total_; }

 private:
  Counts total_;
  Counts hourStart_;  // the totals when the hour being summed began
  double lockedSeconds_ = 0;
  double lockedSince_ = -1;  // line time, -1 while unlocked
  int64_t hour_ = -1;        // the hour being summed, Unix seconds
};

}  // namespace refclock

#endif
