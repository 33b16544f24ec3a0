#include "refclock/daemon/event_log.h"

#include <unistd.h>

namespace refclock {

void logLine(const std::string& line) {
  // One write per line, so that lines never interleave with another writer's.
  std::string text = line + "\n";
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(STDERR_FILENO, at, left);
    if (written <= 0) return;
    at += written;
    left -= static_cast<size_t>(written);
  }
}

void Fault::raise(const std::string& why) {
  if (active_) return;
  active_ = true;
  why_ = why;
  logLine(why);
}

void Fault::clear(const std::string& how) {
  if (!active_) return;
  active_ = false;
  why_.clear();
  logLine(how);
}

}  // namespace refclock
