#include "refclock/daemon/recording_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace refclock {

Recording::Recording(const std::string& path) : path_(path) {}

Recording::~Recording() {
  if (fd_ >= 0) close(fd_);
}

bool Recording::open(std::string& why) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    why = "cannot open " + path_ + " for recording: " + strerror(errno);
    return false;
  }
  return true;
}

void Recording::edge(const EdgeTime& at, bool active) {
  if (active) {
    inPulse_ = true;
    start_ = at;
    return;
  }
  if (!inPulse_) return;
  inPulse_ = false;
  char line[96];
  int length =
      snprintf(line, sizeof line, "%lld.%06d %lld.%06d\n", static_cast<long long>(start_.stampSec),
               start_.stampNsec / 1000, static_cast<long long>(at.stampSec), at.stampNsec / 1000);
  // One write per pulse: the file holds whole lines even if the daemon is killed.
  if (::write(fd_, line, static_cast<size_t>(length)) != length) {
    failing_.raise("cannot write to " + path_ + ": " + strerror(errno) + "; pulses are lost");
  } else {
    failing_.clear("writing to " + path_ + " again");
  }
}

}  // namespace refclock
