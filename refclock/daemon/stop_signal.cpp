#include "refclock/daemon/stop_signal.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include "refclock/daemon/clocks.h"

namespace refclock {
namespace {

// A signal handler reaches nothing else: the state it shares with StopSignal lives here.
volatile sig_atomic_t stop_ = 0;
timer_t wakeTimer_;
bool haveTimer_ = false;

void setTimer(double seconds) {
  if (!haveTimer_) return;
  itimerspec when{};
  when.it_value = timespecOf(seconds);
  timer_settime(wakeTimer_, 0, &when, nullptr);
}

void onStop(int) {
  int saved = errno;
  stop_ = 1;
  // The signal may land just before a wait begins; the timer then breaks that wait at once.
  setTimer(0.01);
  errno = saved;
}

void onWake(int) {}

}  // namespace

bool StopSignal::install() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = onWake;
  sigaction(SIGALRM, &action, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  haveTimer_ = timer_create(CLOCK_MONOTONIC, &event, &wakeTimer_) == 0;
  timerError_ = haveTimer_ ? 0 : errno;
  return haveTimer_;
}

bool StopSignal::canWake() const { return haveTimer_; }

bool StopSignal::stopRequested() const { return stop_ != 0; }

void StopSignal::armWake(double seconds) { setTimer(seconds); }

bool StopSignal::sleepUnlessStopped(double seconds) {
  timespec deadline = readMonotonic().after(seconds).toTimespec();
  while (!stopRequested()) {
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == 0) return true;
  }
  return false;
}

}  // namespace refclock
