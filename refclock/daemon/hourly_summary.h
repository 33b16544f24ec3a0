#ifndef SIGCLK_REFCLOCK_DAEMON_HOURLY_SUMMARY_H
#define SIGCLK_REFCLOCK_DAEMON_HOURLY_SUMMARY_H

// One log line an hour about reception, which follows the time of day: minutes decoded, damaged
// and carried by the flywheel, glitches, missed edges, samples withheld, seconds held by the
// signal's count alone, time locked.

#include <stdint.h>

#include <string>

#include "refclock/decode/join/decoder.h"

namespace refclock {

class HourlySummary {
 public:
  // Called with the time of each event (the system clock and the line's) and the lock state
  // then. Returns the summary line once a new hour of the system clock has begun, else "". An
  // event without a time (its system clock 0) changes nothing.
  std::string at(const EdgeTime& when, LockState state);
  void minute(const MinuteReport& report, LockState state);
  void missedEdges(int count) { missedEdges_ += count; }
  // A sample kept from the server for its quality.
  void withheld() { ++withheld_; }
  // A second labelled by the signal's count alone, which no server is given either.
  void held() { ++held_; }

 private:
  int decoded_ = 0;
  int damaged_ = 0;
  int flywheel_ = 0;
  int glitches_ = 0;
  int missedEdges_ = 0;
  int withheld_ = 0;
  int held_ = 0;
  double lockedSeconds_ = 0;
  double lockedSince_ = -1;  // line time, -1 while unlocked
  int64_t hour_ = -1;        // the hour being summed, Unix seconds
};

}  // namespace refclock

#endif
