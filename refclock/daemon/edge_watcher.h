#ifndef SIGCLK_REFCLOCK_DAEMON_EDGE_WATCHER_H
#define SIGCLK_REFCLOCK_DAEMON_EDGE_WATCHER_H

// Sees the edges of the receiver's pulses on an open line: woken by the driver (TIOCMIWAIT), or
// by sampling the modem lines every millisecond where the driver's wait is refused or stays
// silent. Each edge is stamped with both clocks read at the same moment.

#include <string>

#include "refclock/daemon/options.h"
#include "refclock/daemon/serial_line.h"
#include "refclock/daemon/stop_signal.h"
#include "refclock/decode/common/edge_time.h"

namespace refclock {

struct LineEvent {
  enum Kind {
    Edge,     // the chosen input changed: `at` (coarse where a poll saw it late), `active`
    Other,    // another modem input changed, the chosen one did not: `at`, `lines`
    Nothing,  // a wake with no change to show (see `missed`)
    Silence,  // no change on any input for kSilence
    Gone,     // the device stopped answering: `error`
    Stopped,  // SIGTERM or SIGINT
    Refused,  // the wait was forced and the driver refuses it: `error`
  };
  Kind kind = Edge;
  EdgeTime at;
  bool active = false;
  int lines = 0;   // the modem lines at the event (TIOCM_ bits)
  int missed = 0;  // changes the driver counted that the levels did not show, before this one
  int error = 0;
};

// Both clocks, read one right after the other.
EdgeTime readClocks();

class EdgeWatcher {
 public:
  static constexpr double kSilence = 2.5;  // seconds: longer than the minute mark's gap

  // `stop` ends every wait and poll; its wake timer ends a wait that stays silent.
  EdgeWatcher(SerialLine& line, EdgeSourceKind requested, StopSignal& stop);
  // Starts on a freshly opened line and logs the source it begins with.
  void start();
  LineEvent next();
  bool polling() const { return polling_; }

 private:
  LineEvent waitForChange();
  LineEvent pollForChange(double giveUpAfter);
  // The event for a wait that our own timer ended: silence, whatever the levels did meanwhile.
  LineEvent quietSpell(const EdgeTime& at);
  // The event for modem lines `bits` read at `at`, after a wake or a sample.
  LineEvent changeTo(int bits, const EdgeTime& at, int missed);
  void beginPolling();
  // The next poll: a millisecond on, or up to kCoarseInterval where no pulse start is due.
  MonotonicStamp nextDeadline(MonotonicStamp now) const;
  void notePulseStart(MonotonicStamp at);
  void switchToPolling(const std::string& why);

  SerialLine& line_;
  EdgeSourceKind requested_;
  StopSignal& stop_;
  bool polling_ = false;
  int lines_ = 0;
  bool active_ = false;
  bool countsChanges_ = false;
  bool toldSilentWaits_ = false;
  bool quietSpellMoved_ = false;  // the line moved while the last silent wait lasted
  bool probeMoved_ = false;       // the poll after a silent wait saw the line move, no wake since
  long changes_ = 0;
  EdgeTime lastSample_;
  double lastChange_ = 0;    // EdgeTime::time of the last change or silence
  MonotonicStamp deadline_;  // the next poll
  // The last pulse start seen by a 1 ms poll; at first, long before any.
  MonotonicStamp lastStart_ = MonotonicStamp::fromSeconds(-1e9);
  bool inStep_ = false;  // and it came whole seconds after the one before
};

}  // namespace refclock

#endif
