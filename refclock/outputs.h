#ifndef SIGCLK_REFCLOCK_OUTPUTS_H
#define SIGCLK_REFCLOCK_OUTPUTS_H

// Where samples and pulses go: chrony's SOCK refclock, the NTP shared-memory segment, and a
// recording of the line.

#include <stdint.h>

#include <string>

#include "refclock/decoder.h"
#include "refclock/event_log.h"

namespace refclock {

// chrony's `refclock SOCK PATH`: one datagram per sample, never blocking.
class ChronySocket {
 public:
  explicit ChronySocket(const std::string& path);
  ~ChronySocket();
  void send(const Sample& sample);

 private:
  std::string path_;
  int fd_ = -1;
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
