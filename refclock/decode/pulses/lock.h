#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_LOCK_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_LOCK_H

// The lock and the count of the minute. In: the telegrams read at the minute marks, the history
// of seconds, the starts that other stages find (two telegrams, several minutes combined, one
// telegram the system clock agrees with) and the time. Out: the label of each second, its
// verdict on each minute's telegram, and after each step a change of state with its reason and
// what the phase is to do (take the counted minute's marks into its fit, or be dropped and sought
// again). It reads no pulse and writes no other stage. The count keeps the minutes that confirmed
// it: a valid time that contradicts it, or the count just dropped, contends with it, no second
// labelled, until one outweighs the other or a synchronised system clock agrees with it.

#include <stdint.h>

#include <optional>
#include <string>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/common/lock_state.h"
#include "refclock/decode/common/rival_time.h"
#include "refclock/decode/pulses/leap_vote.h"
#include "refclock/decode/pulses/second_history.h"

namespace refclock {

// What one step of the lock gives.
struct LockStep {
  bool changed = false;  // the state changed from `from` to `to` for `reason`
  LockState from = LockState::Searching;
  LockState to = LockState::Searching;
  std::string reason;
  bool refit = false;      // the marks of the minute just counted go into the phase's fit
  bool dropPhase = false;  // the phase is to be sought again
  bool waits = false;      // the telegram waits for the next one; the system clock may confirm it
};

// The system clock as the kernel keeps it: whether it is synchronised to other sources (its
// status says so and its error is small), and how far it reads ahead of the decoder's time.
struct SystemClock {
  bool synchronised = false;
  double ahead = 0;
};

class Lock {
 public:
  LockState state() const { return state_; }
  bool counting() const {
    return state_ == LockState::Locked || state_ == LockState::Flywheel ||
           state_ == LockState::Contended;
  }
  void systemClock(const SystemClock& clock) { clock_ = clock; }

  // A valid telegram that votes on a leap second, before a count starts with it.
  void vote(const Telegram& t) { leap_.count(t); }
  // Starts the count with the minute of `t` at slot `minuteSlot`, confirmed by the phase at
  // `secondStart`, the start of slot `slot` (without it, of `minuteSlot`).
  LockStep start(const Telegram& t, int64_t minuteSlot, double secondStart,
                 const std::string& reason, int64_t slot);
  LockStep start(const Telegram& t, int64_t minuteSlot, double secondStart,
                 const std::string& reason) {
    return start(t, minuteSlot, secondStart, reason, minuteSlot);
  }
  // Drops the phase: the other stages lost it for `why`.
  LockStep phaseLost(const std::string& why);
  // At `time`, the decoder's time: a count unconfirmed for an hour drops the phase.
  LockStep hold(double time);

  // While not counting: the telegram read at the mark in `markSlot` (`fault` nullptr when valid),
  // its second begun at `secondStart`.
  LockStep telegramRead(const char* fault, const Telegram& t, int64_t markSlot, double secondStart);

  // While counting: the second of the counted minute at `slot`, and whether it is its mark.
  int secondOf(int64_t slot) const { return static_cast<int>(slot - count_.minuteSlot); }
  bool isMark(int64_t slot) const { return secondOf(slot) == count_.minuteLength - 1; }
  int64_t minuteSlot() const { return count_.minuteSlot; }
  // The second at `slot` judged, its value in `history`: a second 0 may show the mark a second
  // late.
  LockStep secondJudged(const SecondHistory& history, int64_t slot);
  // The mark of the counted minute at `markSlot` before its telegram is read: an announced leap
  // second that was not there drops the phase.
  LockStep leapSecondCheck(const SecondHistory& history, int64_t markSlot);
  // The mark of the counted minute at `markSlot`, with the minute's telegram.
  LockStep minuteEnd(const SecondHistory& history, int64_t markSlot, const char* fault,
                     const Telegram& t, double secondStart);

  // What the lock makes of the telegram read at the mark of the minute now ending (`fault`
  // nullptr when it passed every check): nullptr when it takes it, that is when it confirms the
  // count or, with none to confirm, has no bit filled in by the checks; otherwise why not.
  const char* verdict(const char* fault, const Telegram& t) const;

  // The UTC second and leap flag of the pulse at `slot`; false when it gets no label.
  bool label(int64_t slot, int64_t* utc, LeapState* leap) const;

 private:
  // The count last dropped, while the decoder's time still tells its seconds.
  struct Dropped {
    double utcLessTime = 0;
    int confirmed = 0;
    double at = 0;
  };

  void change(LockStep& step, LockState to, const std::string& why);
  void drop(LockStep& step, const std::string& why);
  void startCounting(const Telegram& t, int64_t minuteSlot, double secondStart);
  bool startOnTwo(LockStep& step, const Telegram& t, int64_t markSlot, double secondStart,
                  const char* why);
  // The count just started at `time`: locked, or contended when it contradicts the count dropped
  // before or a synchronised system clock.
  void started(LockStep& step, double time, const std::string& why);
  // Whether the synchronised system clock keeps the time that reads `utcLessTime` ahead of the
  // decoder's, within kClockAgreement.
  bool clockAgrees(double utcLessTime) const;
  // The count dropped before, while still kept at `time`, or nullptr.
  const Dropped* dropped(double time) const;
  // Whether the count dropped before, kept at `time`, kept the time `utcLessTime` ahead.
  bool droppedAgrees(double utcLessTime, double time) const;
  // While the count contends with the time before it: whether it has outweighed it now.
  void outweighs(LockStep& step, const Telegram& t);
  // Keeps the count about to be dropped as the count before.
  void remember();
  // A valid telegram `t` read at the mark in `markSlot` that disagrees with the count.
  void rivalRead(LockStep& step, const Telegram& t, int64_t markSlot, double secondStart);

  LockState state_ = LockState::Searching;
  // A valid telegram that did not start or confirm a count, and the slot of its mark: the next
  // minute's telegram may start the count with it.
  std::optional<Telegram> waiting_;
  int64_t waitingMark_ = 0;
  // The count, numbered on the slots of one phase: replaced whole when a count starts and when
  // the phase is dropped, so that nothing of an old count outlives it.
  struct Count {
    int64_t minuteSlot = 0;  // the counted minute: its first slot, UTC second 0 and length
    int64_t minuteUtc = 0;
    int minuteLength = 60;
    double lastConfirmed = 0;
    int missedMarks = 0;
    bool markHadPulse = false;
    bool markDoubted = false;  // a mark seemed a second late: no labels until the count is shown
    int clearMarks = 0;        // right; marks where counted since
    int confirmed = 0;         // minutes that confirmed it, the telegrams that started it too
    int against = 0;           // contended: the minutes of the count dropped, or of the clock
    double utcLessTime = 0;    // UTC less the decoder's time, by the count
  };
  Count count_;
  // Another valid time that disagrees with the count: the UTC of slot 0 by it, and the minutes
  // whose telegram named it.
  struct Rival {
    int64_t tie = 0;
    int minutes = 0;
  };
  std::optional<Rival> rival_;
  std::optional<Dropped> dropped_;
  SystemClock clock_;
  LeapVote leap_;
};

}  // namespace refclock

#endif
