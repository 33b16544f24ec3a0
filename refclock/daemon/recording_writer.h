#ifndef SIGCLK_REFCLOCK_DAEMON_RECORDING_WRITER_H
#define SIGCLK_REFCLOCK_DAEMON_RECORDING_WRITER_H

// sigclkd --record: the line's pulses appended to a file in the form that tools/recording.h
// reads.

#include <string>

#include "refclock/daemon/event_log.h"
#include "refclock/decode/edge_time.h"

namespace refclock {

// Every pulse the line shows, appended as "START END": system clock, seconds, 6 decimals.
class Recording {
 public:
  explicit Recording(const std::string& path);
  ~Recording();
  bool open(std::string& why);
  void edge(const EdgeTime& at, bool active);
  // The line went away in the middle of a pulse: that pulse is not recorded.
  void lineLost() { inPulse_ = false; }

 private:
  std::string path_;
  int fd_ = -1;
  bool inPulse_ = false;
  EdgeTime start_;
  Fault failing_;
};

}  // namespace refclock

#endif
