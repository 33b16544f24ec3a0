#ifndef SIGCLK_REFCLOCK_DAEMON_OUTPUTS_H
#define SIGCLK_REFCLOCK_DAEMON_OUTPUTS_H

// Where samples go: chrony's SOCK refclock and the NTP shared-memory segment.

#include <stdint.h>

#include <string>

#include "refclock/daemon/event_log.h"
#include "refclock/decode/common/edge_time.h"

namespace refclock {

// chrony's `refclock SOCK PATH`: one datagram per sample, never blocking. A socket that cannot
// be made is a fault of its own, tried again with each sample.
class ChronySocket {
 public:
  explicit ChronySocket(const std::string& path);
  ~ChronySocket();
  void send(const Sample& sample);
  // The start of a second alone, for a `pps` source: referred to the nearest whole second of the
  // system clock, of which chrony takes only the fraction.
  void sendPhase(const EdgeTime& secondStart);

 private:
  // Makes the socket where there is none yet; false while that fails.
  bool haveSocket();
  void sendDatagram(const EdgeTime& stamp, int64_t second, int leap);

  std::string path_;
  int fd_ = -1;
  Fault noSocket_;
  Fault notListening_;
};

// The NTP shared-memory segment of unit N, as ntpd's SHM driver and chrony's `refclock SHM` read
// it, written in mode 1 (a count before and after, and a valid flag).
class SharedMemory {
 public:
  explicit SharedMemory(int unit);
  ~SharedMemory();
  // False, with `why`, when the segment cannot be had.
  bool attach(std::string& why);
  void write(const Sample& sample);

 private:
  int unit_;
  void* segment_ = nullptr;
};

}  // namespace refclock

#endif
