#include "refclock/daemon/daemon.h"

#include <string.h>

#include "refclock/daemon/event_log.h"
#include "refclock/daemon/stop_signal.h"

namespace refclock {
namespace {

constexpr double kRetryInterval = 5;  // seconds between attempts to open a missing device

}  // namespace

Daemon::Daemon(const Options& options)
    : options_(options),
      line_(options.power, options.input, options.invert),
      watcher_(line_, options.source),
      decoder_(*this),
      hints_(options.input, options.invert) {}

bool Daemon::openOutputs() {
  std::string why;
  if (!options_.chronySocket.empty())
    chrony_ = std::make_unique<ChronySocket>(options_.chronySocket);
  if (!options_.chronyPhaseSocket.empty())
    chronyPhase_ = std::make_unique<ChronySocket>(options_.chronyPhaseSocket);
  if (options_.shmUnit >= 0) {
    shm_ = std::make_unique<SharedMemory>(options_.shmUnit);
    if (!shm_->attach(why)) {
      logLine(why);
      return false;
    }
  }
  if (!options_.recordPath.empty()) {
    recording_ = std::make_unique<Recording>(options_.recordPath);
    if (!recording_->open(why)) {
      logLine(why);
      return false;
    }
  }
  if (options_.monitor) {
    monitor_ = std::make_unique<Monitor>(stdout, [] { return readClocks().time; });
  }
  return true;
}

int Daemon::run() {
  installStopHandlers();
  if (!openOutputs()) return 1;
  std::string outputs;
  if (chrony_) outputs += ", samples to chrony at " + options_.chronySocket;
  if (chronyPhase_) outputs += ", the second's phase to chrony at " + options_.chronyPhaseSocket;
  if (shm_) outputs += ", samples to shared memory unit " + std::to_string(options_.shmUnit);
  if (recording_) outputs += ", pulses recorded in " + options_.recordPath;
  logLine("sigclkd " SIGCLK_VERSION " on " + options_.device + ": power " +
          powerName(options_.power) + ", pulses on " + inputName(options_.input) +
          (options_.invert ? " inverted" : "") + outputs);
  int status = 0;
  while (!stopRequested()) {
    if (!line_.isOpen()) {
      std::string why;
      if (!line_.open(options_.device, why)) {
        deviceGone_.raise(why + "; trying again every 5 s");
        if (!sleepUnlessStopped(kRetryInterval)) break;
        continue;
      }
      deviceGone_.clear(options_.device + " is back");
      watcher_.start();
      line_.readLines(lastLines_);
      pulseOn_ = false;
    }
    LineEvent event = watcher_.next();
    if (event.kind == LineEvent::Stopped) break;
    if (event.kind == LineEvent::Refused) {
      logLine(options_.device + " refuses TIOCMIWAIT (" + strerror(event.error) +
              "): use --source poll or auto");
      status = 1;
      break;
    }
    if (event.kind == LineEvent::Gone) {
      deviceGone_.raise(options_.device + " stopped answering (" + strerror(event.error) +
                        "); trying again every 5 s");
      line_.release();
      if (recording_) recording_->lineLost();
      continue;
    }
    handle(event);
  }
  line_.release();
  monitor_.reset();
  logLine(std::string("stopped: receiver power released, ") + options_.device + " restored");
  return status;
}

void Daemon::handle(const LineEvent& event) {
  std::string summary = hour_.at(event.at.stampSec, event.at.time, decoder_.state());
  if (!summary.empty()) logLine(summary);
  if (event.missed > 0) {
    // Edges the levels did not show: that minute cannot be trusted, nor can the next, whose
    // mark the lost pulse may have faked.
    hour_.missedEdges(event.missed);
    damagedMinutes_ = 2;
    if (!toldMissed_) {
      toldMissed_ = true;
      logLine("the driver counted " + std::to_string(event.missed) +
              " edges that the line's levels did not show; minutes with missed edges give no "
              "samples (counted in the hourly summary)");
    }
  }
  if (event.kind == LineEvent::Silence) {
    // A quiet spell in which the driver still counted changes is a silent wait, not a dead line.
    if (event.missed > 0) return;
    noPulses_.raise("no pulses on " + options_.device + " for " +
                    std::to_string(static_cast<int>(EdgeWatcher::kSilence)) +
                    " s: receiver unpowered, unplugged or out of reception?");
    return;
  }
  if (event.kind == LineEvent::Other || event.kind == LineEvent::Edge) {
    hint(hints_.lines(lastLines_, event.lines, event.at.time));
    lastLines_ = event.lines;
  }
  if (event.kind != LineEvent::Edge) return;
  noPulses_.clear("pulses on " + options_.device + " again");
  if (recording_) recording_->edge(event.at, event.active);
  // A start seen just after edges were missed may have been seen late.
  if (event.active && (event.coarse || event.missed > 0)) {
    unsureStarts_[nextUnsure_] = event.at;
    nextUnsure_ = (nextUnsure_ + 1) % 4;
  }
  if (event.active) {
    pulseOn_ = true;
    pulseStart_ = event.at;
  } else if (pulseOn_) {
    pulseOn_ = false;
    hint(hints_.pulse(event.at.time - pulseStart_.time, event.at.time));
  }
  decoder_.edge(event.at, event.active);
}

void Daemon::hint(const std::string& text) {
  if (text.empty()) return;
  logLine("hint: " + text);
  if (monitor_) monitor_->note("hint: " + text);
}

// Whether a pulse start was seen only by a coarse poll, or after missed edges: its stamp may not
// go out.
bool Daemon::unsure(const EdgeTime& pulseStart) const {
  for (const EdgeTime& start : unsureStarts_) {
    if (start.stampSec == pulseStart.stampSec && start.stampNsec == pulseStart.stampNsec) {
      return true;
    }
  }
  return false;
}

void Daemon::sample(const Sample& sample) {
  if (damagedMinutes_ > 0 || unsure(sample.pulseStart)) return;
  if (chrony_) chrony_->send(sample);
  if (shm_) shm_->write(sample);
}

void Daemon::phase(const PhaseReport& report) {
  if (!chronyPhase_) return;
  // A second or two without the phase on a noisy signal is no news; a longer spell is.
  if (!report.held) {
    if (++phaseDoubts_ == kPhaseDoubtsLogged) {
      logLine(std::string("phase: not held for ") + std::to_string(kPhaseDoubtsLogged) + " s (" +
              report.why + "); none to chrony until it is again");
    }
    return;
  }
  if (phaseDoubts_ >= kPhaseDoubtsLogged) {
    logLine("phase: held; each second's phase to chrony at " + options_.chronyPhaseSocket);
  }
  phaseDoubts_ = 0;
  // Missed edges may fake a minute mark, and so a label, but never move a mark that was seen.
  if (!unsure(report.secondStart)) chronyPhase_->sendPhase(report.secondStart);
}

void Daemon::bit(int second, int value) {
  if (monitor_) monitor_->bit(second, value);
}

void Daemon::minute(const MinuteReport& report) {
  if (damagedMinutes_ > 0) --damagedMinutes_;
  hour_.minute(report, decoder_.state());
  if (monitor_) monitor_->minute(report, decoder_.state());
}

void Daemon::lockChanged(LockState from, LockState to, const std::string& reason) {
  std::string line = "lock: " + lockChangeText(from, to, reason);
  logLine(line);
  if (monitor_) monitor_->lockChanged(to, line);
}

void Daemon::second(const SecondReport& report) {
  if (monitor_) monitor_->second(report);
}

}  // namespace refclock
