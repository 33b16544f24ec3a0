#ifndef SIGCLK_REFCLOCK_DAEMON_STOP_SIGNAL_H
#define SIGCLK_REFCLOCK_DAEMON_STOP_SIGNAL_H

// SIGTERM and SIGINT end sigclkd, and a timer of its own interrupts a wait that never returns.
// No handler restarts a system call, so every blocking call comes back with EINTR.

namespace refclock {

// The stop and wake source of the process: one object, made once and handed to what waits.
class StopSignal {
 public:
  // Installs the handlers and makes the wake timer. False when the timer cannot be made (its
  // errno in `timerError`): a stop still ends every poll and sleep, but nothing ends a wait.
  bool install();
  bool canWake() const;
  int timerError() const { return timerError_; }
  bool stopRequested() const;
  // A signal after `seconds` that interrupts whatever call then blocks; 0 cancels it.
  void armWake(double seconds);
  // Sleeps for `seconds`; false when a stop ended the sleep early.
  bool sleepUnlessStopped(double seconds);

 private:
  int timerError_ = 0;
};

}  // namespace refclock

#endif
