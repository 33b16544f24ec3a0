#ifndef SIGCLK_REFCLOCK_DECODE_COMMON_REPORTS_H
#define SIGCLK_REFCLOCK_DECODE_COMMON_REPORTS_H

// What the decoder tells its listener: samples, and reports of each second, minute and change of
// its lock, in the one shape that every chain, stage and listener shares.

#include <stdint.h>

#include <string>
#include <vector>

#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/common/lock_state.h"
#include "refclock/decode/common/second_value.h"

namespace refclock {

// What one minute of the signal gave, reported at its minute mark.
struct MinuteReport {
  bool decoded = false;      // a telegram was read, none of its bits filled in by the checks
                             // (or the count confirmed it), and passed every check
  std::string verdict;       // "accepted" when the lock took it, or why not, in a few words
  int64_t utcMinute = 0;     // when decoded: Unix time of the minute's start (second 0)
  int utcOffsetMinutes = 0;  // when decoded: 60 (CET) or 120 (CEST), from bits 17/18
  int pulses = 0;            // pulses taken as second marks
  int glitches = 0;          // pulses ignored
  double shortestPulse = 0;  // seconds, over the pulses taken
  double longestPulse = 0;
  // The signal's own evidence (signal_phase.h, soft_second.h): the strength of the phase from the
  // line's level (its fold's contrast in units of its noise; 0 while there is none), and how
  // sure the reading of the minute's seconds was on average (0 to 1; -1 when none was read).
  double phaseStrength = 0;
  double confidence = -1;
  bool signalTime = false;  // the signal's evidence holds the time and labels the seconds too
  int heldSeconds = 0;      // of them, labelled by its count alone in the last minute
  // UT1 - UTC in tenths of a second as the minute sends it, for a station that sends it.
  bool dut1Read = false;
  int dut1 = 0;
};

// How the decoder took a pulse of the line.
enum class PulseKind {
  Labelled,  // the second mark (or a fragment of it) of a second that gave a sample
  Mark,      // a second mark that gave no sample
  Glitch,    // no part of a second mark
};

struct PulseReport {
  double start = 0;   // the decoder's time (EdgeTime::time)
  double length = 0;  // seconds; up to the judgement of its second if it was still active then
  PulseKind kind = PulseKind::Glitch;
};

// One second as the decoder judged it, once it knows the phase of the second.
struct SecondReport {
  double secondStart = 0;  // where the second began by the fitted phase, in the decoder's time
  int value = kNoPulse;    // a SecondValue: the bit read, kUnreadable for a mark it cannot read
  double markStart = 0;    // the second mark with its fragments joined, when there is one:
  double markLength = 0;   // its start (decoder's time) and length
  int fragments = 0;       // pulses the mark was joined from
  int glitches = 0;        // pulses of the second that were no part of its mark
  std::vector<PulseReport> pulses;  // every pulse that began in the second, in time order
};

// The phase of the second, once a second while it is known: held with confidence, and then the
// edge at which this second starts, or not held and why.
struct PhaseReport {
  bool held = false;
  EdgeTime secondStart;  // when held: the start of this second's mark, its stamp as taken
  const char* why = "";  // when not held: what is missing, in a few words
};

// Each second as the signal's own chain read it from the line's level (signal_time.h), once its
// phase is found: how strong that phase is and how sure the second's bit.
struct SignalSecondReport {
  double secondStart = 0;  // by the signal's phase, in the decoder's time
  double phaseStrength = 0;
  double confidence = 0;  // 0 for a guess, 1 for a certainty
  bool labelled = false;  // its count gave the second a label,
  bool held = false;      // by the count alone, its mark not seen
  int64_t utc = 0;        // when labelled: Unix time of the second
  // Its place in the minute once the minute's frame is known (-1 before), and its soft reading:
  // log likelihood ratios of a 1 against a 0 (MSF's A bit), of MSF's B bit, and of the
  // station's framing symbol (a marker, MSF's long mark; DCF77's missing mark) against none.
  int second = -1;
  double one = 0;
  double oneB = 0;
  double framing = 0;
};

// The reports of the decoder and its chains. A listener made with a `next` passes on to it every
// report it does not take itself, so that a stage between the decoder and its listener overrides
// only the reports it changes, and a new report is one method here.
class DecoderListener {
 public:
  DecoderListener() = default;
  explicit DecoderListener(DecoderListener& next) : next_(&next) {}
  virtual ~DecoderListener() = default;
  virtual void sample(const Sample& s) {
    if (next_ != nullptr) next_->sample(s);
  }
  // One second of the current minute as it arrives: its bit, or kUnreadable for a pulse it cannot
  // read (or none).
  virtual void bit(int second, int value) {
    if (next_ != nullptr) next_->bit(second, value);
  }
  virtual void minute(const MinuteReport& r) {
    if (next_ != nullptr) next_->minute(r);
  }
  // Each change of lock state, with its reason in a few words.
  virtual void lockChanged(LockState from, LockState to, const std::string& reason) {
    if (next_ != nullptr) next_->lockChanged(from, to, reason);
  }
  // Each second judged, with its pulses as they were taken; none while the phase is unknown.
  virtual void second(const SecondReport& r) {
    if (next_ != nullptr) next_->second(r);
  }
  virtual void signalSecond(const SignalSecondReport& r) {
    if (next_ != nullptr) next_->signalSecond(r);
  }
  // Each second's phase as it comes: held as soon as its mark is taken, not held when the second
  // is judged without such a mark or the phase is lost. Only for a listener that wants it: the
  // evidence is weighed anew each second, which costs a few microseconds.
  virtual bool wantsPhase() const { return next_ != nullptr && next_->wantsPhase(); }
  virtual void phase(const PhaseReport& r) {
    if (next_ != nullptr) next_->phase(r);
  }

 private:
  DecoderListener* next_ = nullptr;
};

}  // namespace refclock

#endif
