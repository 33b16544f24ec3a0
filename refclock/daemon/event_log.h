#ifndef SIGCLK_REFCLOCK_DAEMON_EVENT_LOG_H
#define SIGCLK_REFCLOCK_DAEMON_EVENT_LOG_H

// sigclkd's log: one line per event on standard error, which journald takes as it is.

#include <string>

#include "refclock/frontend/seconds_text.h"

namespace refclock {

void logLine(const std::string& line);
// Writes all of `text` to `fd`, however many writes that takes; false when one fails.
bool writeWhole(int fd, const std::string& text);

// A fault with a start and an end, each logged once however often it is reported.
class Fault {
 public:
  // Logs `why` when the fault starts; later calls while it lasts say nothing.
  void raise(const std::string& why);
  // Logs `how` when a fault that was raised ends.
  void clear(const std::string& how);
  bool active() const { return active_; }
  // What the fault's start said, while it lasts.
  const std::string& why() const { return why_; }

 private:
  bool active_ = false;
  std::string why_;
};

}  // namespace refclock

#endif
