#ifndef SIGCLK_REFCLOCK_DAEMON_SERVICE_STATUS_H
#define SIGCLK_REFCLOCK_DAEMON_SERVICE_STATUS_H

// What an operator sees of a running sigclkd: one line for `systemctl status`, sent through the
// notify socket once a minute and at each change of state, and with --metrics the figures for
// Prometheus, written whole once a minute. The quality is --monitor's figure, the counts are
// the hourly summary's, the faults and the lock are the log's own.

#include <stdint.h>

#include <deque>
#include <string>

#include "refclock/daemon/event_log.h"
#include "refclock/daemon/hourly_summary.h"
#include "refclock/daemon/notify_socket.h"
#include "refclock/daemon/options.h"
#include "refclock/decode/join/decoder.h"
#include "refclock/frontend/signal_quality.h"

namespace refclock {

class ServiceStatus {
 public:
  static constexpr double kInterval = 60;  // seconds between reports while nothing changes

  // `counts`, `deviceGone` and `noPulses` are the daemon's, read at each report.
  ServiceStatus(const Options& options, const HourlySummary& counts, const Fault& deviceGone,
                const Fault& noPulses);

  // Each sample as the front door sorted it: sent to the servers, withheld, or held by the count.
  void sent(const Sample& sample) { take(sample, kSent); }
  void withheld(const Sample& sample) { take(sample, kWithheld); }
  void held(const Sample& sample) { take(sample, kHeld); }
  void second(const SecondReport& report);
  void signalSecond(const SignalSecondReport& report);
  void minute(const MinuteReport& report);
  void lockChanged(const std::string& reason);

  // The first metrics file, before the device is opened: false, with `why`, when it cannot be
  // written. True without --metrics.
  bool start(double now, LockState state, std::string& why);
  // The device is open and the receiver powered: the first time, "READY=1" with the status.
  void ready(double now, LockState state);
  // At each turn of the daemon's loop, with the line's clock: whatever report is due.
  void tick(double now, LockState state);

  // "DCF77 locked: 59 samples a minute, quality 98 %, last telegram 12:34 UTC", or what keeps
  // samples back: "DCF77 searching: nothing sent (no telegram yet), quality 80 %".
  std::string statusLine(double now, LockState state) const;
  // The figures in Prometheus's text format.
  std::string metrics(double now, LockState state) const;

 private:
  enum Fate { kSent, kWithheld, kHeld };
  struct Labelled {
    double time;  // the line's clock
    Fate fate;
  };
  void take(const Sample& sample, Fate fate);
  int lastMinute(double now, Fate fate) const;
  // The minute's quality while minutes end; the last 10 seconds' where none has for a while.
  double quality(double now) const;
  double phaseStrength(double now) const;
  bool writeMetrics(double now, LockState state, std::string& why) const;

  std::string station_;  // its name in upper case: "DCF77", "MSF", ...
  std::string device_;
  std::string metricsPath_;
  const HourlySummary& counts_;
  const Fault& deviceGone_;
  const Fault& noPulses_;
  NotifySocket notify_;
  Fault metricsFailed_;

  std::deque<Labelled> recent_;  // the labelled seconds of the last minute
  SignalQuality quality_;
  bool bySignal_;  // the station's seconds are the signal chain's alone
  double minuteQuality_ = -1;
  double minuteAt_ = -1e300;  // the line's clock at the last minute report
  double lastSecond_ = -1e300;
  SignalSecondReport signal_;
  bool haveSignal_ = false;
  int64_t lastSample_ = 0;    // the UTC second of the last sample sent, 0 for none
  int64_t lastTelegram_ = 0;  // the UTC minute of the last telegram decoded, 0 for none
  LeapState leap_ = kNoLeap;
  std::string reason_;  // of the last change of lock

  bool ready_ = false;
  bool changed_ = true;  // a report is due at the next tick
  bool wasGone_ = false;
  bool wasSilent_ = false;
  LockState reported_ = LockState::Searching;
  double lastReport_ = -1e300;
  double lastMetrics_ = -1e300;
  double lastPing_ = -1e300;
};

}  // namespace refclock

#endif
