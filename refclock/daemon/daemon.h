#ifndef SIGCLK_REFCLOCK_DAEMON_DAEMON_H
#define SIGCLK_REFCLOCK_DAEMON_DAEMON_H

// sigclkd's life on a device: open and power the line, feed every edge to the decoder and every
// sample to the NTP server, and come through unplugged devices and restarted servers.

#include <memory>

#include "refclock/daemon/edge_watcher.h"
#include "refclock/daemon/gpio_line.h"
#include "refclock/daemon/hourly_summary.h"
#include "refclock/daemon/options.h"
#include "refclock/daemon/outputs.h"
#include "refclock/daemon/serial_line.h"
#include "refclock/daemon/service_status.h"
#include "refclock/daemon/stop_signal.h"
#include "refclock/frontend/front_door.h"
#include "refclock/frontend/monitor.h"
#include "refclock/frontend/recording.h"

namespace refclock {

class Daemon : public DoorListener {
 public:
  static constexpr int kPhaseDoubtsLogged = 10;  // seconds without the phase before it is logged

  explicit Daemon(const Options& options);
  // Runs until SIGTERM or SIGINT; the exit status.
  int run();

  void send(const Sample& sample) override;
  void held(const Sample& sample) override;
  void withheld(const Sample& sample) override;
  void hint(const std::string& text) override;
  void bit(int second, int value) override;
  void minute(const MinuteReport& report) override;
  void lockChanged(LockState from, LockState to, const std::string& reason) override;
  void second(const SecondReport& report) override;
  void signalSecond(const SignalSecondReport& report) override;
  bool wantsPhase() const override { return chronyPhase_ != nullptr; }
  void phase(const PhaseReport& report) override;

 private:
  bool openOutputs();
  void handle(const LineEvent& event);
  // Logs a recording's failure to write once, and its end.
  void checkRecording();

  Options options_;
  StopSignal stop_;
  SerialLine line_;
  EdgeWatcher watcher_;
  std::unique_ptr<GpioLine> gpio_;  // instead of the serial line, with --line
  FrontDoor door_;
  std::unique_ptr<ChronySocket> chrony_;
  std::unique_ptr<ChronySocket> chronyPhase_;
  // Seconds in a row whose phase was not held (0 while it is held).
  int phaseDoubts_ = kPhaseDoubtsLogged;
  std::unique_ptr<SharedMemory> shm_;
  std::unique_ptr<RecordingWriter> recording_;
  Fault recordingFails_;
  std::unique_ptr<Monitor> monitor_;
  Fault deviceGone_;
  Fault noPulses_;
  int lastLines_ = 0;
  bool toldMissed_ = false;
  HourlySummary hour_;
  ServiceStatus service_;  // systemd's status line and the figures for Prometheus
};

}  // namespace refclock

#endif
