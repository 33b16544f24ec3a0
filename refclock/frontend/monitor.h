#ifndef SIGCLK_REFCLOCK_FRONTEND_MONITOR_H
#define SIGCLK_REFCLOCK_FRONTEND_MONITOR_H

// --monitor: what a person aligning the antenna needs. On a terminal a status line redrawn once a
// second: the last second's bit and pulse, its glitches, the quality of the last 10 seconds, the
// strength of the signal's phase and how sure the reading of the latest second was; one line per
// minute with the decoded time, the verdict, the pulse counts, the minute's quality, and the
// phase's strength and the reading's sureness over the minute.

#include <stdio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "refclock/decode/join/decoder.h"
#include "refclock/frontend/signal_quality.h"

namespace refclock {

// A UTC time formatted by strftime.
std::string utcText(int64_t instant, const char* format);

// The minute's line: "2026-12-23 16:30 UTC  2026-12-23 17:30 CET  accepted  59 pulses  ...",
// the second clock in `code`'s zone (none for a station that keeps UTC), with UT1 - UTC where the
// minute sent it ("DUT1 -0.3 s"), the pulses' counts where they were counted, and the minute's
// quality when `quality` (0 to 1) is not negative.
std::string minuteLine(const MinuteReport& report, LockState state, double quality = -1,
                       const TimeCode& code = kDcf77);

// A second as the signal's chain read it, for the status line: "M" for the framing symbol (a
// marker, MSF's long mark), else its bit, MSF's as "AB" ("01"); "?" before the minute's frame
// is known.
std::string signalSymbol(const SignalSecondReport& report, const TimeCode& code);

class Monitor {
 public:
  // On a terminal, `now` reads the decoder's clock for the status line, which a thread of the
  // monitor's own redraws once a second, whether edges come or not. `code`: the station.
  Monitor(FILE* out, double (*now)(), const TimeCode& code = kDcf77);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void bit(int second, int value);
  void second(const SecondReport& report);
  // Each second as the signal's own chain read it: how sure its bit was goes on the status line.
  void signalSecond(const SignalSecondReport& report);
  void minute(const MinuteReport& report, LockState state);
  void lockChanged(LockState to, const std::string& line);
  // A line of its own: wiring hints.
  void note(const std::string& text);

 private:
  void tick();
  // With `lock_` held.
  void lineAbove(const std::string& text);
  void drawStatus();

  FILE* out_;
  double (*now_)();
  const TimeCode& code_;
  // The seconds on the status line are the signal chain's: the pulses' chain reads DCF77's alone.
  bool signalSeconds_;
  bool terminal_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;  // the status line is on the screen
  int second_ = -1;
  std::string symbol_;      // the signal chain's reading of that second
  double sure_ = -1;        // the confidence of the signal's last second read, or -1
  double sureAt_ = -1e300;  // and when that second began, in the decoder's time
  int bit_ = kNoPulse;
  LockState state_ = LockState::Searching;
  SignalQuality quality_;
  std::thread ticker_;
};

}  // namespace refclock

#endif
