#ifndef SIGCLK_REFCLOCK_DAEMON_GPIO_LINE_H
#define SIGCLK_REFCLOCK_DAEMON_GPIO_LINE_H

// The receiver on a GPIO chip's character device: its pulses on one input line, each edge
// stamped by the kernel in its interrupt handler, and optionally its supply on a second line
// driven high while the daemon runs.

#include <stdint.h>

#include <string>

#include "refclock/daemon/edge_watcher.h"
#include "refclock/daemon/options.h"
#include "refclock/daemon/stop_signal.h"

namespace refclock {

class GpioLine {
 public:
  GpioLine(const Options& options, StopSignal& stop);
  ~GpioLine();

  // Opens the chip, drives the power line high and requests the input for both edges. On
  // failure `why` is one line and nothing stays requested; `fatal` tells a fault that waiting
  // will not mend (no such line, a line held by another program, an old kernel) from a chip
  // that is not there yet.
  bool open(std::string& why, bool& fatal);
  // Drives the power line low and gives both lines back.
  void release();
  bool isOpen() const { return eventFd_ >= 0; }
  // Whether a power line is driven for the receiver.
  bool powered() const { return powerFd_ >= 0; }
  // Logs the edge source on a freshly opened line.
  void start();
  // The next edge, a quiet spell of EdgeWatcher::kSilence, a stop or a chip gone.
  LineEvent next();
  // How the receiver hangs on the chip, for the start line: "line 17 (GPIO17), power line 27".
  std::string wiring() const;

 private:
  // Finds the input line's offset by number or name; false with `why` set.
  bool resolveLine(int chip, std::string& why);
  // Requests `offset` with `flags` (and the output high when `output`); the line's fd, or -1
  // with `why` saying who holds it where the kernel says.
  int request(int chip, uint32_t offset, uint64_t flags, std::string& why);
  // "line 17 (GPIO17)", the name as line info gives it.
  std::string lineName(uint32_t offset) const;

  Options options_;
  StopSignal& stop_;
  int chipFd_ = -1;
  int eventFd_ = -1;
  int powerFd_ = -1;
  uint32_t offset_ = 0;
  std::string name_;            // the input line's name, as line info gives it
  bool realtimeStamps_ = true;  // false: the kernel stamps in CLOCK_MONOTONIC
  bool active_ = false;
  uint32_t lastSequence_ = 0;
  int missedCarry_ = 0;    // edges lost before the next one handed on
  double lastChange_ = 0;  // EdgeTime::time of the last event or silence
  // Events read but not yet handed on: the kernel may give several in one read.
  struct Pending {
    EdgeTime at;
    bool rising;
    uint32_t sequence;
  };
  Pending pending_[16];
  int pendingCount_ = 0;
  int pendingNext_ = 0;
};

}  // namespace refclock

#endif
