#ifndef SIGCLK_REFCLOCK_DAEMON_STOP_SIGNAL_H
#define SIGCLK_REFCLOCK_DAEMON_STOP_SIGNAL_H

// SIGTERM and SIGINT end sigclkd, and a timer of its own interrupts a wait that never returns.
// No handler restarts a system call, so every blocking call comes back with EINTR.

namespace refclock {

void installStopHandlers();
bool stopRequested();
// A signal after `seconds` that interrupts whatever call then blocks; 0 cancels it.
void armWake(double seconds);
// Sleeps for `seconds`; false when a stop ended the sleep early.
bool sleepUnlessStopped(double seconds);

}  // namespace refclock

#endif
