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

bool Recording::open(const std::string& what, std::string& why) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    why = "cannot open " + path_ + " for recording: " + strerror(errno);
    return false;
  }
  std::string line = "start " + what + "\n";
  write(line.data(), static_cast<int>(line.size()));
  return true;
}

void Recording::edge(const EdgeTime& at, bool active) {
  char line[96];
  // 17 digits give the line's clock back to the bit, as the decoder had it.
  int length = snprintf(line, sizeof line, "%s %.17g %lld.%09d%s\n", active ? "rise" : "fall",
                        at.time, static_cast<long long>(at.realtime.wholeSeconds()),
                        at.realtime.nanosecondsOfSecond(), at.coarse ? " coarse" : "");
  write(line, length);
}

void Recording::missed(int edges) {
  char line[32];
  write(line, snprintf(line, sizeof line, "missed %d\n", edges));
}

void Recording::write(const char* line, int length) {
  // One write per line: the file holds whole lines even if the daemon is killed.
  if (::write(fd_, line, static_cast<size_t>(length)) != length) {
    failing_.raise("cannot write to " + path_ + ": " + strerror(errno) + "; edges are lost");
  } else {
    failing_.clear("writing to " + path_ + " again");
  }
}

}  // namespace refclock
