#ifndef SIGCLK_REFCLOCK_FRONTEND_SIGNAL_QUALITY_H
#define SIGCLK_REFCLOCK_FRONTEND_SIGNAL_QUALITY_H

// The quality figure of --monitor: the share of the recent seconds that held exactly one clean
// pulse, near the phase of the second, of a readable length; for a station whose seconds the
// pulses' chain does not read, the share that the signal's chain read clearly. Ten seconds, so
// that it answers a turn of the antenna at once; the minute line carries the same figure over
// its minute.

#include <deque>
#include <string>

#include "refclock/decode/join/decoder.h"

namespace refclock {

class SignalQuality {
 public:
  static constexpr double kSpan = 10;    // seconds the live figure looks back
  static constexpr double kClear = 0.5;  // how sure the signal's chain is of a clear second

  explicit SignalQuality(const TimeCode& code = kDcf77) { station(code); }
  // The station whose seconds come next.
  void station(const TimeCode& code) { bySignal_ = !pulsesFrame(code); }
  void second(const SecondReport& report);
  void signalSecond(const SignalSecondReport& report);
  // The share (0 to 1) of the kSpan whole seconds before `now` (the decoder's time) that were
  // clean. The minute mark, which carries no pulse, is left out; a second the decoder did not
  // judge (no phase, no edges) counts as not clean.
  double share(double now) const;
  // The share over the seconds judged since the last call, which starts the next minute; -1
  // when none was judged.
  double minuteShare();
  // The last second and the figure, in one line of under 60 columns:
  // "pulse 102 ms at  +3 ms  0 glitches  quality  90 % #########.".
  std::string status(double now) const;

 private:
  struct Judged {
    double secondStart;
    bool clean;
    bool mark;  // taken as the minute mark
  };
  void judged(const Judged& j);

  bool bySignal_ = false;
  std::deque<Judged> recent_;
  double lastMark_ = -1e300;
  bool haveLast_ = false;
  SecondReport last_;
  int minuteClean_ = 0;
  int minuteCounted_ = 0;
};

// "quality  90 % #########.": a share (0 to 1) as a percentage and a bar of ten.
std::string qualityText(double share);

}  // namespace refclock

#endif
