#include "refclock/daemon/edge_watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "refclock/daemon/clocks.h"
#include "refclock/daemon/event_log.h"

namespace refclock {
namespace {

constexpr double kPollInterval = 0.001;
// Between pulse starts that come in step, polls this far apart, and every millisecond within
// kStartWindow of each start due: the starts, which chrony gets, keep their ±0.5 ms; the ends
// only tell 100 from 200 ms. Waking a thousand times a second costs more than 1 % of a core on
// some machines.
constexpr double kCoarseInterval = 0.010;
constexpr double kStartWindow = 0.030;
constexpr int64_t kTightRead = 20000;  // nanoseconds between the raw reads about the system clock

// Halfway between two readings: where an edge seen by a sample most likely lies.
EdgeTime midpoint(const EdgeTime& a, const EdgeTime& b) {
  EdgeTime middle;
  middle.time = (a.time + b.time) / 2;
  middle.realtime = a.realtime.halfwayTo(b.realtime);
  return middle;
}

bool isRefusal(int error) { return error == EINVAL || error == ENOTTY; }

// A wake that waited this long for a processor (a busy machine) stamps its edge as late: coarse.
constexpr int64_t kLateWake = 1000000;  // nanoseconds

// How long this thread has waited for a processor so far, in nanoseconds (Linux's schedstat); -1
// where it cannot be read.
int64_t runQueueWait() {
  static thread_local int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  char text[96];
  ssize_t length = fd < 0 ? -1 : pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) return -1;
  text[length] = '\0';
  unsigned long long running = 0, waiting = 0;
  if (sscanf(text, "%llu %llu", &running, &waiting) != 2) return -1;
  return static_cast<int64_t>(waiting);
}

}  // namespace

EdgeTime readClocks() {
  // The system clock read between two raw readings and paired with their middle: a busy machine
  // that preempts us between two reads would pair it with a later instant. The tightest of a
  // few tries.
  EdgeTime at;
  int64_t tightest = 0;
  for (int tries = 0; tries < 3; ++tries) {
    RawStamp before = readRaw();
    RealtimeStamp realtime = readRealtime();
    RawStamp after = readRaw();
    int64_t gap = after.nanosecondsSince(before);
    if (tries == 0 || gap < tightest) {
      tightest = gap;
      at.time = before.halfwayTo(after).seconds();
      at.realtime = realtime;
    }
    if (gap < kTightRead) break;
  }
  return at;
}

EdgeWatcher::EdgeWatcher(SerialLine& line, EdgeSourceKind requested, StopSignal& stop)
    : line_(line), requested_(requested), stop_(stop) {}

void EdgeWatcher::start() {
  // Without a wake timer a silent wait would never end: auto polls from the start.
  bool noWaits = requested_ == EdgeSourceKind::Auto && !stop_.canWake();
  polling_ = requested_ == EdgeSourceKind::Poll || noWaits;
  lines_ = 0;
  line_.readLines(lines_);
  active_ = line_.pulseIn(lines_);
  lastSample_ = readClocks();
  lastChange_ = lastSample_.time;
  deadline_ = readMonotonic();
  inStep_ = false;
  quietSpellMoved_ = false;
  probeMoved_ = false;
  countsChanges_ = line_.readChanges(changes_);
  std::string driver = line_.driver();
  std::string on = line_.path() + (driver.empty() ? "" : " (driver " + driver + ")");
  if (polling_) {
    logLine("edge source: poll on " + on + ", every millisecond around pulse starts, " +
            (noWaits ? "for want of a wake timer" : "as asked"));
  } else {
    logLine(
        "edge source: wait on " + on +
        (countsChanges_ ? ", edges counted by the driver" : ", no edge counts from the driver"));
  }
}

LineEvent EdgeWatcher::next() {
  if (polling_) return pollForChange(0);
  LineEvent event = waitForChange();
  if (event.kind == LineEvent::Refused && requested_ == EdgeSourceKind::Auto) {
    switchToPolling(std::string("the driver refuses TIOCMIWAIT (") + strerror(event.error) + ")");
    beginPolling();
    return pollForChange(0);
  }
  if (event.kind == LineEvent::Silence && requested_ == EdgeSourceKind::Auto) {
    // Some drivers accept the wait and never end it; a short poll tells them from a dead line.
    beginPolling();
    LineEvent probe = pollForChange(kSilence);
    bool moves = probe.kind == LineEvent::Edge || probe.kind == LineEvent::Other;
    // A line that moves once the silence is over may only have got its signal back: the waits
    // are broken if the line moved while they were silent, or moves again after a second
    // silent wait with no wake between (drivers that count no edges show it no other way).
    if (moves && (quietSpellMoved_ || probeMoved_)) {
      switchToPolling("the waits stay silent while the line moves");
    } else {
      probeMoved_ = moves;
      // The poll saw its edges itself: the next wait must not count them as missed.
      if (countsChanges_) line_.readChanges(changes_);
    }
    probe.missed += event.missed;
    return probe;
  }
  if (event.kind != LineEvent::Silence) probeMoved_ = false;
  return event;
}

void EdgeWatcher::beginPolling() {
  lastSample_ = readClocks();
  deadline_ = readMonotonic();
  inStep_ = false;
}

void EdgeWatcher::switchToPolling(const std::string& why) {
  polling_ = true;
  logLine("edge source: poll on " + line_.path() +
          " every millisecond around pulse starts: " + why);
}

LineEvent EdgeWatcher::waitForChange() {
  // The timer goes first: a stop that lands after the check below still breaks the wait.
  stop_.armWake(kSilence);
  LineEvent event;
  if (stop_.stopRequested()) {
    stop_.armWake(0);
    event.kind = LineEvent::Stopped;
    return event;
  }
  int64_t queuedBefore = runQueueWait();
  int result = ioctl(line_.fd(), TIOCMIWAIT, static_cast<unsigned long>(SerialLine::kAllInputs));
  int error = errno;
  EdgeTime at = readClocks();
  int64_t queuedAfter = runQueueWait();
  stop_.armWake(0);
  if (result != 0 && error != EINTR) {
    event.kind = isRefusal(error) ? LineEvent::Refused : LineEvent::Gone;
    event.error = error;
    return event;
  }
  if (stop_.stopRequested()) {
    event.kind = LineEvent::Stopped;
    return event;
  }
  if (result != 0) return quietSpell(at);
  int bits = 0;
  if (!line_.readLines(bits)) {
    event.kind = LineEvent::Gone;
    event.error = errno;
    return event;
  }
  int missed = 0;
  long changes = 0;
  if (countsChanges_ && line_.readChanges(changes)) {
    long seen = line_.pulseIn(bits) != active_ ? 1 : 0;
    if (changes - changes_ > seen) missed = static_cast<int>(changes - changes_ - seen);
    changes_ = changes;
  }
  LineEvent change = changeTo(bits, at, missed);
  // Woken at the edge but run only later: its stamp is late by as much, so no sample takes it.
  change.at.coarse = queuedBefore >= 0 && queuedAfter - queuedBefore > kLateWake;
  // A wake that shows no change is no silence: the driver saw something (two edges, perhaps).
  if (result == 0 && change.kind == LineEvent::Silence) change.kind = LineEvent::Nothing;
  return change;
}

LineEvent EdgeWatcher::quietSpell(const EdgeTime& at) {
  LineEvent event;
  int bits = 0;
  if (!line_.readLines(bits)) {
    event.kind = LineEvent::Gone;
    event.error = errno;
    return event;
  }
  // Whatever the line did while the wait stayed silent cannot be placed in time: take the
  // levels as they are now, and count what changed as missed edges.
  long changes = 0;
  int missed = 0;
  if (countsChanges_ && line_.readChanges(changes)) {
    missed = static_cast<int>(changes - changes_);
    changes_ = changes;
  }
  bool active = line_.pulseIn(bits);
  if (missed == 0 && active != active_) missed = 1;
  bool moved = missed > 0 || ((bits ^ lines_) & SerialLine::kAllInputs) != 0;
  quietSpellMoved_ = moved;
  active_ = active;
  lines_ = bits;
  if (moved && requested_ == EdgeSourceKind::Wait && !toldSilentWaits_) {
    toldSilentWaits_ = true;
    logLine("the waits on " + line_.path() +
            " stay silent while the line moves: --source auto or poll would poll it");
  }
  event.kind = LineEvent::Silence;
  event.at = at;
  event.lines = bits;
  event.missed = missed;
  return event;
}

MonotonicStamp EdgeWatcher::nextDeadline(MonotonicStamp now) const {
  MonotonicStamp fine = deadline_.after(kPollInterval);
  if (!inStep_ || now.secondsSince(lastStart_) > kSilence) return fine;
  double sinceStart = now.secondsSince(lastStart_);
  double phase = sinceStart - static_cast<double>(static_cast<long>(sinceStart));
  if (phase >= 1 - kStartWindow || phase <= kStartWindow) return fine;
  MonotonicStamp windowOpens = now.after(-phase + 1 - kStartWindow);
  MonotonicStamp coarse = deadline_.after(kCoarseInterval);
  return coarse < windowOpens ? coarse : windowOpens;
}

void EdgeWatcher::notePulseStart(MonotonicStamp at) {
  double apart = at.secondsSince(lastStart_);
  double seconds = static_cast<double>(static_cast<long>(apart + 0.5));
  // The minute mark leaves out one start: two seconds apart is in step too.
  inStep_ = (seconds == 1 || seconds == 2) && apart - seconds < 0.005 && seconds - apart < 0.005;
  lastStart_ = at;
}

LineEvent EdgeWatcher::pollForChange(double giveUpAfter) {
  MonotonicStamp began = readMonotonic();
  for (;;) {
    MonotonicStamp last = deadline_;
    MonotonicStamp now = readMonotonic();
    deadline_ = giveUpAfter > 0 ? deadline_.after(kPollInterval) : nextDeadline(now);
    // After a stall (a suspended machine, a loaded one) start afresh rather than race to catch up.
    if (deadline_ < now.after(-0.05)) deadline_ = now;
    timespec wake = deadline_.toTimespec();
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    LineEvent event;
    if (stop_.stopRequested()) {
      event.kind = LineEvent::Stopped;
      return event;
    }
    int bits = 0;
    bool answered = line_.readLines(bits);
    int error = errno;
    EdgeTime at = readClocks();
    if (!answered) {
      event.kind = LineEvent::Gone;
      event.error = error;
      return event;
    }
    EdgeTime seenBetween = midpoint(lastSample_, at);
    double sinceLastSample = at.time - lastSample_.time;
    lastSample_ = at;
    if (bits != lines_) {
      // Stamped halfway through the interval in which the change came. A wake later than planned
      // (a busy machine) leaves it as wide: coarse too, so no sample is taken from it.
      LineEvent change = changeTo(bits, seenBetween, 0);
      change.at.coarse = deadline_.secondsSince(last) > 1.5 * kPollInterval ||
                         sinceLastSample > 1.5 * kPollInterval;
      if (change.kind == LineEvent::Edge && change.active && !change.at.coarse) {
        notePulseStart(last.halfwayTo(deadline_));
      }
      return change;
    }
    double waited = readMonotonic().secondsSince(began);
    if (giveUpAfter > 0 && waited >= giveUpAfter) {
      event.kind = LineEvent::Silence;
      event.at = at;
      return event;
    }
    if (giveUpAfter == 0 && at.time - lastChange_ >= kSilence) {
      // Said once per quiet spell of kSilence, as the wait does.
      lastChange_ = at.time;
      event.kind = LineEvent::Silence;
      event.at = at;
      return event;
    }
  }
}

LineEvent EdgeWatcher::changeTo(int bits, const EdgeTime& at, int missed) {
  LineEvent event;
  event.at = at;
  event.lines = bits;
  event.missed = missed;
  bool active = line_.pulseIn(bits);
  if (active != active_) {
    event.kind = LineEvent::Edge;
    event.active = active;
  } else if ((bits & SerialLine::kAllInputs) != (lines_ & SerialLine::kAllInputs)) {
    event.kind = LineEvent::Other;
  } else {
    event.kind = LineEvent::Silence;
  }
  active_ = active;
  lines_ = bits;
  if (event.kind != LineEvent::Silence) lastChange_ = at.time;
  return event;
}

}  // namespace refclock
