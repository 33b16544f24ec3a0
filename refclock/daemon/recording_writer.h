#ifndef SIGCLK_REFCLOCK_DAEMON_RECORDING_WRITER_H
#define SIGCLK_REFCLOCK_DAEMON_RECORDING_WRITER_H

// sigclkd --record: what the decoder is fed, appended to a file in the form that
// tools/recording.h reads, so that a replay gives the samples the daemon sent.

#include <string>

#include "refclock/daemon/event_log.h"
#include "refclock/decode/edge_time.h"

namespace refclock {

// One line per run, edge and count of missed edges: "start WHAT", "rise LINE SYSTEM [coarse]",
// "fall LINE SYSTEM" and "missed N", LINE the line's clock as the decoder took it, SYSTEM the
// system clock's Unix time with nine decimals.
class Recording {
 public:
  explicit Recording(const std::string& path);
  ~Recording();
  // Opens the file and begins a run, `what` saying whose.
  bool open(const std::string& what, std::string& why);
  void edge(const EdgeTime& at, bool active);
  void missed(int edges);

 private:
  void write(const char* line, int length);

  std::string path_;
  int fd_ = -1;
  Fault failing_;
};

}  // namespace refclock

#endif
