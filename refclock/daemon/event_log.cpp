#include "refclock/daemon/event_log.h"

#include <unistd.h>

namespace refclock {

bool writeWhole(int fd, const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(fd, at, left);
    if (written <= 0) return false;
    at += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

void logLine(const std::string& line) {
  // One write per line, so that lines never interleave with another writer's.
  writeWhole(STDERR_FILENO, line + "\n");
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
