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
#include "refclock/daemon/recording_writer.h"
#include "refclock/daemon/serial_line.h"
#include "refclock/daemon/service_status.h"
#include "refclock/daemon/stop_signal.h"
#include "refclock/decode/decoder.h"
#include "refclock/decode/sample_quality.h"
#include "refclock/tools/monitor.h"
#include "refclock/tools/recording.h"
#include "refclock/tools/wiring_hints.h"

namespace refclock {

class Daemon : public DecoderListener {
 public:
  static constexpr int kPhaseDoubtsLogged = 10;  // seconds without the phase before it is logged

  explicit Daemon(const Options& options);
  // Runs until SIGTERM or SIGINT; the exit status.
  int run();

  void sample(const Sample& sample) override;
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
  void hint(const std::string& text);

  Options options_;
  StopSignal stop_;
  SerialLine line_;
  EdgeWatcher watcher_;
  std::unique_ptr<GpioLine> gpio_;  // instead of the serial line, with --line
  SampleQuality quality_;           // between the decoder and this daemon
  Decoder decoder_;
  WiringHints hints_;
  std::unique_ptr<ChronySocket> chrony_;
  std::unique_ptr<ChronySocket> chronyPhase_;
  // Seconds in a row whose phase was not held (0 while it is held).
  int phaseDoubts_ = kPhaseDoubtsLogged;
  std::unique_ptr<SharedMemory> shm_;
  std::unique_ptr<Recording> recording_;
  std::unique_ptr<Monitor> monitor_;
  Fault deviceGone_;
  Fault noPulses_;
  bool pulseOn_ = false;
  EdgeTime pulseStart_;
  int lastLines_ = 0;
  bool toldMissed_ = false;
  bool missedSinceEdge_ = false;  // edges were missed since the last edge handed on
  HourlySummary hour_;
  ServiceStatus service_;  // systemd's status line and the figures for Prometheus
};

}  // namespace refclock

#endif
