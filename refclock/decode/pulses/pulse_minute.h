#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_MINUTE_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_MINUTE_H

// The minute on the pulses' chain. In: each second's mark and glitches as it is judged, and the
// telegram read at the minute's mark. Out: the minute's report: its pulses taken and ignored,
// the shortest and the longest, and what the lock makes of its telegram. At the mark of a
// counted minute the checks run in the order they need (countMark).

#include <stdint.h>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/common/reports.h"
#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/lock.h"
#include "refclock/decode/pulses/second_history.h"

namespace refclock {

class MinuteTally {
 public:
  // The mark `number` of a second judged, `length` long by then; `stillOn` when it was still on
  // at its judgement (an inverted line's pause): its length is taken once it has ended, so that
  // the minute shows how long it really was.
  void mark(int64_t number, double length, bool stillOn);
  void glitches(int count) { report_.glitches += count; }
  // The length of a mark still on at its judgement, taken a second later at `until`, when any
  // second mark has ended; as it was then if the line no longer keeps the pulse.
  void settle(const LinePulses& line, double until);
  // The minute ended with the telegram `t` (`fault` nullptr when it passed every check), of
  // which the lock says `verdict` (Lock::verdict, asked before the lock's step): its report,
  // which names the time only as read; a telegram whose bits the checks filled in names it only
  // when the count confirms it. The next minute is tallied afresh.
  MinuteReport close(const char* fault, const Telegram& t, const char* verdict);

 private:
  void count(double length);

  MinuteReport report_;
  int lengths_ = 0;         // pulses of the minute whose length is counted
  int64_t unsettled_ = -1;  // the line's number of a mark that waits for its length
  double unsettledLength_ = 0;
};

// What the mark of the counted minute gives: its report, and the lock's step.
struct CountedMark {
  MinuteReport report;
  LockStep step;  // when it drops the phase, no telegram was read
};

// The mark of the counted minute in slot `slot`, begun at `due`, `history` holding its seconds:
// an announced leap second not there stops the count before the telegram is read; otherwise the
// telegram is read, the lock's verdict on it taken, and then the lock counts the minute.
CountedMark countMark(Lock& lock, MinuteTally& tally, const SecondHistory& history, int64_t slot,
                      double due);

}  // namespace refclock

#endif
