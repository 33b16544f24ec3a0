#ifndef SIGCLK_REFCLOCK_DECODE_SIGNAL_SIGNAL_TIME_H
#define SIGCLK_REFCLOCK_DECODE_SIGNAL_SIGNAL_TIME_H

// The time from the signal: the signal stages in a chain, line edges in and read seconds out.
// The phase from the line's level numbers the seconds; each is read softly at its windows; the
// minute frame and the evidence of many minutes give the time; the marks' edges give the stamp.
// Once taken, the time is counted on with the phase while the evidence does not turn against it,
// for at most an hour without a minute that confirms it. Everything numbered by the phase's
// slots lives in one value that a new phase or a new frame replaces whole.

#include <stdint.h>

#include <deque>
#include <functional>
#include <optional>

#include "refclock/decode/codes/time_code.h"
#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/signal/mark_stamps.h"
#include "refclock/decode/signal/signal_phase.h"
#include "refclock/decode/signal/soft_second.h"
#include "refclock/decode/signal/time_evidence.h"

namespace refclock {

class SignalTime {
 public:
  static constexpr int kHeldMinutes = 60;  // counted on without a confirming minute

  struct Second {
    int64_t slot = 0;
    EdgeTime stamp;         // the second's start
    bool labelled = false;  // the time is known:
    int64_t utc = 0;        // Unix time of this second
    int second = -1;        // of the minute, once the minute mark is known
    double one = 0;         // the soft reading (soft_second.h)
    double present = 0;
    double confidence = 0;
    double strength = 0;     // the phase's
    bool supported = false;  // the phase had a fold supporting it at the latest search
    // Labelled by the count alone: no mark of its own was seen. Its second is right, but its
    // stamp is the phase carried on, not a measurement.
    bool held = false;
    double oneB = 0;           // MSF's B bit (soft_second.h)
    double framing = 0;        // the framing symbol's evidence
    LeapState leap = kNoLeap;  // as the station announces it, for a station that announces it
  };

  // What a minute's evidence gave, once its last bit was read.
  struct Minute {
    bool found = false;     // the evidence gives a time:
    int64_t utcMinute = 0;  // the next minute's second 0, Unix time
    int offsetMinutes = 0;  // the zone's, ahead of UTC
    bool taken = false;     // the count took it or confirmed it
    bool dut1Read = false;
    int dut1 = 0;  // tenths of a second
  };

  SignalTime(const TimeCode& code, std::function<void(const Second&)> read,
             std::function<void(const Minute&)> minute = nullptr);
  // An edge of the line, in time order: `active` true when a pulse begins.
  void edge(const EdgeTime& at, bool active);
  const SignalPhase& phase() const { return phase_; }
  bool labelling() const { return count_.lockedMinute >= 0; }
  // The UTC second of the pulse that began at `time`, by the time held, when it is labelling
  // and the pulse lies on the phase.
  bool labelFor(double time, int64_t* utc) const;
  // The stamp of the second whose pulse began at `time`, from the marks' line, when there is
  // one and that pulse lies on it; in the system clock of the nearest edge.
  bool stampFor(double time, EdgeTime* stamp) const;
  // Another decoder labelled a pulse otherwise: the time held is given up, and its frame with it.
  void distrust() { startFrameAgain(); }
  // Whether the system clock is kept synchronised by other sources (decoder.h).
  void systemClock(bool synchronised) { synchronised_ = synchronised; }

 private:
  // What one phase and one minute frame have counted.
  struct Count {
    explicit Count(const TimeCode& code) : minuteFrame(code), evidence(code) {}
    int generation = 0;
    int64_t next = 0;  // the slot read next
    int frame = -1;    // the minute frame's mark slot, modulo 60
    MinuteFrame minuteFrame;
    TimeEvidence evidence;
    MarkStamps stamps;
    TimeEvidence::Time previous;
    int64_t lockedMinute = -1;      // the last minute that confirmed the time
    int64_t lockedUtc = 0;          // the time it announced
    bool tied = false;              // a time was taken on this count:
    int64_t tie = 0;                // its minute's announced time less 60 s a minute of the count
    bool contradicted = false;      // a time found since tied the count otherwise
    int rivalMinutes = 0;           // minutes that confirmed a time the one held before contradicts
    bool leapWarned = false;        // the last minute decided warns of a leap second this month
    std::deque<SoftSecond> recent;  // the last minute's seconds read
  };
  // The time last taken, on any phase and frame: UTC less the decoder's time by it, the minutes
  // that confirmed it and when it was last confirmed. A time that contradicts it is taken only
  // as the pulses' lock would take it (lock.h).
  struct Held {
    double utcLessTime = 0;
    int minutes = 0;
    double at = 0;
  };
  // Whether the time that minute `minute` announces, `utcMinute`, its second 58 begun at `time`,
  // may be taken now.
  bool mayTake(int64_t minute, int64_t utcMinute, double time);
  void readUpTo(double time);
  // Second `second` of minute `minute`, read as `soft`, to the evidence.
  void addEvidence(int64_t minute, int second, const SoftSecond& soft);
  // Whether minute `minute`, its last bit begun at `time`, speaks clearly for the system clock's
  // time: that minute's end, `utcMinute`.
  bool clockConfirms(int64_t minute, double time, int64_t* utcMinute) const;
  void minuteCounted(const Second& s, int64_t minute);
  // Drops the frame and all counted on it; the phase and its marks stay.
  void startFrameAgain();

  const TimeCode& code_;
  // The last second of a minute that carries a bit: the minute is decided then.
  int lastBit_;
  std::function<void(const Second&)> read_;
  std::function<void(const Minute&)> minute_;
  SignalPhase phase_;
  SecondReader reader_;
  Count count_;
  std::optional<Held> held_;
  bool synchronised_ = false;
  double clockAhead_ = 0;  // the system clock less the decoder's time, at the last edge
  bool active_ = false;
};

}  // namespace refclock

#endif
