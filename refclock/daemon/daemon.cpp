#include "refclock/daemon/daemon.h"

#include <string.h>

#include "refclock/daemon/clocks.h"
#include "refclock/daemon/event_log.h"

namespace refclock {
namespace {

constexpr double kRetryInterval = 5;  // seconds between attempts to open a missing device

}  // namespace

Daemon::Daemon(const Options& options)
    : options_(options),
      line_(options.power, options.input, options.invert),
      watcher_(line_, options.source, stop_),
      gpio_(options.line.empty() ? nullptr : std::make_unique<GpioLine>(options, stop_)),
      door_(*this,
            WiringHints(options.input, options.invert,
                        options.line.empty() ? "" : "line " + options.line),
            stationOf(options)),
      service_(options, hour_, deviceGone_, noPulses_) {}

bool Daemon::openOutputs() {
  std::string why;
  if (!options_.chronySocket.empty())
    chrony_ = std::make_unique<ChronySocket>(options_.chronySocket);
  if (!options_.chronyPhaseSocket.empty())
    chronyPhase_ = std::make_unique<ChronySocket>(options_.chronyPhaseSocket);
  if (options_.shmUnit >= 0) {
    shm_ = std::make_unique<SharedMemory>(options_.shmUnit);
    if (!shm_->attach(why)) {
      logLine("sigclkd: " + why);
      return false;
    }
  }
  if (!options_.recordPath.empty()) {
    recording_ = std::make_unique<RecordingWriter>(options_.recordPath);
    if (!recording_->open(stationOf(options_), "sigclkd " SIGCLK_VERSION " on " + options_.device,
                          &why)) {
      logLine("sigclkd: " + why);
      return false;
    }
    checkRecording();
  }
  if (options_.monitor) {
    monitor_ = std::make_unique<Monitor>(
        stdout, [] { return readClocks().time; }, stationOf(options_));
  }
  if (!service_.start(readClocks().time, door_.state(), why)) {
    logLine("sigclkd: " + why);
    return false;
  }
  return true;
}

int Daemon::run() {
  if (!stop_.install()) {
    std::string why =
        std::string("cannot make a wake timer (") + strerror(stop_.timerError()) + "): ";
    if (options_.source == EdgeSourceKind::Wait) {
      // A wait that nothing ends would hold a silent line, and a stop, for ever.
      logLine(why + "a wait on the line could not end on silence; use --source poll or auto");
      return 1;
    }
    logLine(why + "the line is polled, which needs none");
  }
  // Only a device that is missing or busy may come right by waiting.
  std::string never = gpio_ ? "" : SerialLine::neverAPort(options_.device);
  if (!never.empty()) {
    logLine("sigclkd: cannot use " + options_.device + ": " + never);
    return 1;
  }
  if (!openOutputs()) return 1;
  std::string outputs;
  if (chrony_) outputs += ", samples to chrony at " + options_.chronySocket;
  if (chronyPhase_) outputs += ", the second's phase to chrony at " + options_.chronyPhaseSocket;
  if (shm_) outputs += ", samples to shared memory unit " + std::to_string(options_.shmUnit);
  if (recording_) outputs += ", pulses recorded in " + options_.recordPath;
  if (!options_.metricsPath.empty())
    outputs += ", figures for Prometheus in " + options_.metricsPath;
  std::string wiring = gpio_ ? gpio_->wiring()
                             : std::string("power ") + powerName(options_.power) + ", pulses on " +
                                   inputName(options_.input) + (options_.invert ? " inverted" : "");
  logLine("sigclkd " SIGCLK_VERSION " on " + options_.device + ": station " +
          stationOf(options_).name + ", " + wiring + outputs);
  int status = 0;
  while (!stop_.stopRequested()) {
    service_.tick(readClocks().time, door_.state());
    if (gpio_ ? !gpio_->isOpen() : !line_.isOpen()) {
      std::string why;
      bool fatal = false;
      if (gpio_ ? !gpio_->open(why, fatal) : !line_.open(options_.device, why)) {
        if (fatal || (!gpio_ && line_.hopeless())) {
          logLine("sigclkd: " + why);
          status = 1;
          break;
        }
        deviceGone_.raise(why + "; trying again every " + secondsText(kRetryInterval));
        service_.tick(readClocks().time, door_.state());
        if (!stop_.sleepUnlessStopped(kRetryInterval)) break;
        continue;
      }
      deviceGone_.clear(options_.device + " is back");
      if (gpio_) {
        gpio_->start();
      } else {
        watcher_.start();
        line_.readLines(lastLines_);
      }
      door_.lineReopened();
      service_.ready(readClocks().time, door_.state());
    }
    LineEvent event = gpio_ ? gpio_->next() : watcher_.next();
    if (event.kind == LineEvent::Stopped) break;
    if (event.kind == LineEvent::Refused) {
      logLine("sigclkd: " + options_.device + " refuses TIOCMIWAIT (" + strerror(event.error) +
              "): use --source poll or auto");
      status = 1;
      break;
    }
    if (event.kind == LineEvent::Gone) {
      deviceGone_.raise(options_.device + " stopped answering (" + strerror(event.error) +
                        "); trying again every " + secondsText(kRetryInterval));
      line_.release();
      if (gpio_) gpio_->release();
      continue;
    }
    handle(event);
  }
  // Says only what was done: a device that was not open at the end was not touched.
  bool open = gpio_ ? gpio_->isOpen() : line_.isOpen();
  bool powered = gpio_ ? gpio_->powered() : line_.powered();
  std::string done = !open     ? options_.device + " was not open, nothing to restore"
                     : powered ? "receiver power released, " + options_.device + " restored"
                               : options_.device + " restored";
  line_.release();
  if (gpio_) gpio_->release();
  monitor_.reset();
  logLine("stopped: " + done);
  return status;
}

void Daemon::handle(const LineEvent& event) {
  std::string summary = hour_.at(event.at, door_.state());
  if (!summary.empty()) logLine(summary);
  if (event.missed > 0) {
    hour_.missedEdges(event.missed);
    door_.missed(event.missed);
    if (recording_) {
      recording_->missed(event.missed);
      checkRecording();
    }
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
                    secondsText(EdgeWatcher::kSilence) +
                    ": receiver unpowered, unplugged or out of reception?");
    return;
  }
  if (event.kind == LineEvent::Other || event.kind == LineEvent::Edge) {
    door_.lines(lastLines_, event.lines, event.at.time);
    lastLines_ = event.lines;
  }
  if (event.kind != LineEvent::Edge) return;
  hour_.edge();
  noPulses_.clear("pulses on " + options_.device + " again");
  if (recording_) {
    recording_->edge(event.at, event.active);
    checkRecording();
  }
  // The kernel's word on the system clock, read at each pulse, weighs a time that contradicts it.
  if (event.active) door_.systemClock(systemClockSynchronised());
  door_.edge(event.at, event.active);
}

void Daemon::checkRecording() {
  if (recording_->failing()) {
    recordingFails_.raise(recording_->error() + "; edges are lost");
  } else if (recordingFails_.active()) {
    recordingFails_.clear("writing to " + options_.recordPath + " again");
  }
}

void Daemon::hint(const std::string& text) {
  logLine("hint: " + text);
  if (monitor_) monitor_->note("hint: " + text);
}

void Daemon::send(const Sample& sample) {
  service_.sent(sample);
  hour_.sent();
  if (chrony_) chrony_->send(sample);
  if (shm_) shm_->write(sample);
}

void Daemon::held(const Sample& sample) {
  service_.held(sample);
  hour_.held();
}

void Daemon::withheld(const Sample& sample) {
  service_.withheld(sample);
  hour_.withheld();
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
  chronyPhase_->sendPhase(report.secondStart);
}

void Daemon::bit(int second, int value) {
  if (monitor_) monitor_->bit(second, value);
}

void Daemon::minute(const MinuteReport& report) {
  hour_.minute(report, door_.state());
  service_.minute(report);
  if (monitor_) monitor_->minute(report, door_.state());
}

void Daemon::lockChanged(LockState from, LockState to, const std::string& reason) {
  std::string line = "lock: " + lockChangeText(from, to, reason);
  logLine(line);
  service_.lockChanged(reason);
  if (monitor_) monitor_->lockChanged(to, line);
}

void Daemon::second(const SecondReport& report) {
  service_.second(report);
  if (monitor_) monitor_->second(report);
}

void Daemon::signalSecond(const SignalSecondReport& report) {
  service_.signalSecond(report);
  if (monitor_) monitor_->signalSecond(report);
}

}  // namespace refclock
