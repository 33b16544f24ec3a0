#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_CHAIN_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_CHAIN_H

// The pulses' chain: the time from the line's pulses. In: the line's edges. Out, to a listener:
// the samples it labels, and the reports of each second, bit, minute, phase and change of the
// lock. Its stages run in order: the line's pulses, the search for the phase of the second, the
// clock of the seconds on it, each second's mark and its judgement, the minutes framed before
// the count, the lock and the count. Everything numbered by the count of seconds, or tied to one
// fitted phase, is one value here, replaced whole whenever the phase is dropped or found again.

#include <stdint.h>

#include <optional>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/common/reports.h"
#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/lock.h"
#include "refclock/decode/pulses/minute_framing.h"
#include "refclock/decode/pulses/phase_search.h"
#include "refclock/decode/pulses/pulse_clock.h"
#include "refclock/decode/pulses/pulse_minute.h"
#include "refclock/decode/pulses/pulse_phase.h"
#include "refclock/decode/pulses/pulse_second.h"
#include "refclock/decode/pulses/second_bit.h"
#include "refclock/decode/pulses/second_history.h"
#include "refclock/decode/pulses/second_phase.h"

namespace refclock {

class PulseChain {
 public:
  explicit PulseChain(DecoderListener& listener) : listener_(listener) {}
  // An edge of the line: `active` true when a pulse begins. Edges out of order and repeated
  // levels are dropped.
  void edge(const EdgeTime& at, bool active);
  LockState lock() const { return lock_.state(); }
  // Whether the system clock is kept synchronised by other sources (see Decoder::systemClock).
  void systemClock(bool synchronised) {
    synchronised_ = synchronised;
    if (!synchronised) lock_.systemClock({});
  }

 private:
  // Everything of one phase, replaced whole: a mark numbered on the old count in the new fit
  // labels whole seconds wrong.
  struct Phase {
    Phase(const SecondPhase& fit, int64_t first) : clock(fit, first), framing(first) {}
    SecondClock clock;
    PulseSecond second;
    SecondHistory history;
    MinuteFraming framing;
    MinuteTally tally;
    PulsePhase phase;
  };

  void rise(const EdgeTime& at);
  void fall(double time);
  void search();
  void advanceTo(double time);
  void takeMark(double until);
  void offerPhase();
  void notePhase(const SecondReport& second);
  void judge();
  void take(const FramingStep& step);
  void markCounted();
  void finishMinute(const char* fault, const Telegram& t);
  void label(const EdgeTime& start);
  void apply(const LockStep& step);
  bool counting() const { return lock_.counting(); }

  DecoderListener& listener_;
  LinePulses line_;
  PhaseSearch search_;
  // The learnt 0 and 1 lengths are the receiver's, not the phase's: they outlive a phase, so
  // that the seconds of the next one are read as well from the first (on real air that labels
  // more seconds after a relock, none wrong).
  BitReader reader_;
  std::optional<Phase> phase_;
  bool rewinding_ = false;     // judging the kept pulses again, just after the phase was found
  bool synchronised_ = false;  // the system clock is kept synchronised by other sources
  Lock lock_;
};

}  // namespace refclock

#endif
