#include "refclock/decode/pulses/lock.h"

#include <cmath>

#include "refclock/decode/pulses/lock_start.h"

namespace refclock {
namespace {

constexpr double kHoldLimit = 3600;    // the longest a count is kept without confirmation
constexpr int kMostMissedMarks = 6;    // minute marks missing in a row that drop the count
constexpr int kGoodMinutePulses = 40;  // second marks that make a minute confirm the phase
// A telegram whose unreadable bits the checks filled in may confirm a count, never start one.
constexpr const char* kGuessed = "unreadable bits";

std::string minutesText(int minutes) {
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace

void Lock::change(LockStep& step, LockState to, const std::string& why) {
  step.changed = true;
  step.from = state_;
  step.to = to;
  step.reason = why;
  state_ = to;
}

// The count about to be dropped is kept for the times that may follow it; one that contended with
// the count dropped before it and had not outweighed it is not.
void Lock::remember() {
  if (!counting() || count_.confirmed == 0) return;
  if (state_ == LockState::Contended && count_.against > 0 && dropped_) return;
  dropped_ = Dropped{count_.utcLessTime, count_.confirmed, count_.lastConfirmed};
}

void Lock::drop(LockStep& step, const std::string& why) {
  step.dropPhase = true;
  remember();
  // The count and the waiting telegram's mark are numbered on the phase that goes.
  count_ = Count();
  waiting_.reset();
  rival_.reset();
  if (state_ != LockState::Searching) change(step, LockState::Searching, why);
}

LockStep Lock::phaseLost(const std::string& why) {
  LockStep step;
  drop(step, why);
  return step;
}

LockStep Lock::hold(double time) {
  LockStep step;
  if (counting() && time - count_.lastConfirmed > kHoldLimit)
    drop(step, "count unconfirmed for an hour");
  return step;
}

void Lock::startCounting(const Telegram& t, int64_t minuteSlot, double secondStart) {
  count_ = Count();
  count_.minuteSlot = minuteSlot;
  count_.minuteUtc = t.utcMinute;
  count_.minuteLength = leap_.longMinute(count_.minuteUtc) ? 61 : 60;
  count_.lastConfirmed = secondStart;
  waiting_.reset();
  rival_.reset();
}

bool Lock::clockAgrees(double utcLessTime) const {
  return clock_.synchronised && std::fabs(clock_.ahead - utcLessTime) <= kClockAgreement;
}

const Lock::Dropped* Lock::dropped(double time) const {
  if (!dropped_ || time - dropped_->at > kDroppedKept) return nullptr;
  return &*dropped_;
}

bool Lock::droppedAgrees(double utcLessTime, double time) const {
  const Dropped* d = dropped(time);
  return d != nullptr && std::fabs(d->utcLessTime - utcLessTime) <= kDroppedAgreement;
}

void Lock::started(LockStep& step, double time, const std::string& why) {
  const Dropped* before = dropped(time);
  bool same = droppedAgrees(count_.utcLessTime, time);
  std::string against;
  if (clockAgrees(count_.utcLessTime) || same) {
    // The same time again: the evidence that confirmed it before still holds.
    if (same) count_.confirmed += before->confirmed;
  } else if (before != nullptr) {
    count_.against = before->confirmed;
    against = "the count before it, confirmed " + minutesText(before->confirmed);
  } else if (clock_.synchronised) {
    count_.against = kSynchronisedClockMinutes;
    against = "the synchronised system clock";
  }
  if (count_.against > 0) {
    change(step, LockState::Contended,
           why + "; contends with " + against + ": no samples until one outweighs the other");
    return;
  }
  dropped_.reset();
  change(step, LockState::Locked, why);
}

LockStep Lock::start(const Telegram& t, int64_t minuteSlot, double secondStart,
                     const std::string& reason, int64_t slot) {
  LockStep step;
  startCounting(t, minuteSlot, secondStart);
  count_.confirmed = 1;
  count_.utcLessTime = static_cast<double>(t.utcMinute + (slot - minuteSlot)) - secondStart;
  started(step, secondStart, reason);
  return step;
}

// Starts the count when `t`, read at the mark in `markSlot`, names the minute after the waiting
// telegram's.
bool Lock::startOnTwo(LockStep& step, const Telegram& t, int64_t markSlot, double secondStart,
                      const char* why) {
  if (!waiting_ || t.utcMinute != waiting_->utcMinute + 60) return false;
  leap_.count(*waiting_);
  leap_.count(t);
  startCounting(t, markSlot + 1, secondStart);
  count_.confirmed = 2;
  count_.utcLessTime = static_cast<double>(t.utcMinute) - (secondStart + 1);
  started(step, secondStart, why + timeText(t));
  return true;
}

// Once the count has been confirmed in more than kOutweighs times as many minutes as the time it
// contends with, or the synchronised system clock agrees with it, it is taken.
void Lock::outweighs(LockStep& step, const Telegram& t) {
  std::string why;
  if (clockAgrees(count_.utcLessTime)) {
    why = "the synchronised system clock agrees";
  } else if (count_.confirmed > kOutweighs * count_.against) {
    why = "confirmed " + minutesText(count_.confirmed) + ", outweighing " +
          minutesText(count_.against);
  } else {
    return;
  }
  count_.against = 0;
  dropped_.reset();
  change(step, LockState::Locked,
         why + (t.utcMinute == count_.minuteUtc ? ": " + timeText(t) : ""));
}

void Lock::rivalRead(LockStep& step, const Telegram& t, int64_t markSlot, double secondStart) {
  double utcLessTime = static_cast<double>(t.utcMinute) - (secondStart + 1);
  int64_t tie = t.utcMinute - (markSlot + 1);
  if (rival_ && rival_->tie == tie) {
    ++rival_->minutes;
  } else {
    rival_ = Rival{tie, 1};
  }
  int minutes = rival_->minutes;
  // The count held is the one in doubt when the synchronised clock keeps the other time, or when
  // two telegrams in a row name the count before again, as they would start a first count.
  bool clock = clockAgrees(utcLessTime);
  const Dropped* before =
      minutes >= 2 && droppedAgrees(utcLessTime, secondStart) ? dropped(secondStart) : nullptr;
  int held = count_.confirmed;
  if (clock || before != nullptr || minutes > kOutweighs * held) {
    std::string why = clock               ? "the synchronised system clock agrees: " + timeText(t)
                      : before != nullptr ? "two telegrams name the count before: " + timeText(t)
                                          : timeText(t) + " confirmed " + minutesText(minutes) +
                                                ", outweighing the count's " + minutesText(held);
    int confirmed = minutes + (before != nullptr ? before->confirmed : 0);
    leap_.count(t);
    startCounting(t, markSlot + 1, secondStart);
    count_.confirmed = confirmed;
    count_.utcLessTime = utcLessTime;
    dropped_.reset();
    change(step, LockState::Locked, "relocked: " + why);
    return;
  }
  // A synchronised clock that keeps the count's time does not silence the rival: the server may
  // keep it from this count alone.
  if (minutes >= 2) {
    if (state_ != LockState::Contended) {
      change(step, LockState::Contended,
             "two telegrams agree: " + timeText(t) + "; contends with the count confirmed " +
                 minutesText(held) + ": no samples until one outweighs the other");
    }
    return;
  }
  if (state_ == LockState::Locked)
    change(step, LockState::Flywheel, "telegram disagrees: " + timeText(t));
}

LockStep Lock::telegramRead(const char* fault, const Telegram& t, int64_t markSlot,
                            double secondStart) {
  LockStep step;
  fault = verdict(fault, t);
  if (fault != nullptr) {
    if (state_ == LockState::OneTelegram && markSlot >= waitingMark_ + 60) {
      change(step, LockState::Searching, std::string("next telegram bad: ") + fault);
    }
    return step;
  }
  if (state_ == LockState::OneTelegram && markSlot == waitingMark_ + 60 &&
      startOnTwo(step, t, markSlot, secondStart, "two telegrams agree: ")) {
    return step;
  }
  LockState before = state_;
  waiting_ = t;
  waitingMark_ = markSlot;
  change(
      step, LockState::OneTelegram,
      (before == LockState::OneTelegram ? "telegrams disagree; now " : "telegram ") + timeText(t));
  step.waits = true;
  return step;
}

// A pulse where the mark should have been and none a second later: the minute may be a second
// longer than counted (a leap second not seen announced), or the mark held a spike and the pulse
// of second 0 was lost. No second is labelled until the count is shown right (a telegram that
// agrees, or two marks in a row where counted, with pulses on both sides, which a lost pulse
// cannot fake); the same again drops the count.
LockStep Lock::secondJudged(const SecondHistory& history, int64_t slot) {
  LockStep step;
  if (secondOf(slot) != 0) return step;
  bool empty = history.empty(slot);
  if (count_.markHadPulse && empty) {
    if (count_.markDoubted) {
      drop(step, "minute mark a second late");
      return step;
    }
    count_.markDoubted = true;
    count_.clearMarks = 0;
  } else if (count_.markDoubted) {
    bool clear = history.empty(slot - 1) && !history.empty(slot - 2) && !empty;
    count_.clearMarks = clear ? count_.clearMarks + 1 : 0;
    if (count_.clearMarks >= 2) count_.markDoubted = false;
  }
  return step;
}

LockStep Lock::leapSecondCheck(const SecondHistory& history, int64_t markSlot) {
  LockStep step;
  if (count_.minuteLength == 61 && history.empty(markSlot - 1)) {
    drop(step, "announced leap second not seen");
  }
  return step;
}

LockStep Lock::minuteEnd(const SecondHistory& history, int64_t markSlot, const char* fault,
                         const Telegram& t, double secondStart) {
  LockStep step;
  bool markMissing = !history.empty(markSlot);
  count_.markHadPulse = markMissing;
  int marks = 0;
  for (int i = 0; i < count_.minuteLength - 1; ++i) {
    if (!history.empty(count_.minuteSlot + i)) ++marks;
  }
  int64_t nextUtc = count_.minuteUtc + 60;
  // A minute whose marks and pulses were in step confirms the phase: its marks go into the
  // fit, and the count runs on.
  bool inStep = !markMissing && marks >= kGoodMinutePulses;
  step.refit = inStep;
  count_.minuteSlot = markSlot + 1;
  count_.minuteUtc = nextUtc;
  count_.minuteLength = leap_.longMinute(count_.minuteUtc) ? 61 : 60;
  // Marks missing in a row: spikes in the marks of a noisy stretch, or a count that is off.
  // The count drops once the last minutes show the mark a second or two away more often than
  // where counted, or after kMostMissedMarks; meanwhile no second is labelled.
  if (markMissing && ++count_.missedMarks >= 2) {
    if (count_.missedMarks >= kMostMissedMarks ||
        history.markElsewhere(markSlot, count_.missedMarks + 2)) {
      drop(step, "minute marks not where counted");
      return step;
    }
    count_.markDoubted = true;
    count_.clearMarks = 0;
  }
  if (!markMissing) count_.missedMarks = 0;
  count_.utcLessTime = static_cast<double>(nextUtc) - (secondStart + 1);
  // While the count contends with the time before it, its own minutes add to its weight; while a
  // rival contends with it, only its telegrams do, for the rival's marks lie where it counts them.
  bool contendsWithBefore = state_ == LockState::Contended && count_.against > 0;
  if (fault == nullptr && t.utcMinute == nextUtc) {
    count_.markDoubted = false;
    leap_.count(t);
    waiting_.reset();
    rival_.reset();
    count_.lastConfirmed = secondStart;
    ++count_.confirmed;
    if (contendsWithBefore) {
      outweighs(step, t);
    } else if (state_ != LockState::Locked) {
      change(step, LockState::Locked, "telegram agrees: " + timeText(t));
    }
    return step;
  }
  if (inStep) {
    count_.lastConfirmed = secondStart;
    if (state_ != LockState::Contended || contendsWithBefore) ++count_.confirmed;
  }
  if (contendsWithBefore) {
    outweighs(step, Telegram());
    if (step.changed) return step;
  }
  if (fault == nullptr && t.guessed) fault = kGuessed;
  if (fault == nullptr) {
    rivalRead(step, t, markSlot, secondStart);
    return step;
  }
  waiting_.reset();
  if (state_ == LockState::Locked)
    change(step, LockState::Flywheel, std::string("telegram bad: ") + fault);
  return step;
}

const char* Lock::verdict(const char* fault, const Telegram& t) const {
  if (fault != nullptr) return fault;
  if (counting() && t.utcMinute == count_.minuteUtc + 60) return nullptr;
  if (t.guessed) return kGuessed;
  return counting() ? "disagrees with the count" : nullptr;
}

bool Lock::label(int64_t slot, int64_t* utc, LeapState* leap) const {
  if (!counting() || state_ == LockState::Contended || count_.markDoubted) return false;
  int64_t second = slot - count_.minuteSlot;
  if (second < 0 || second >= count_.minuteLength - 1) return false;
  *utc = count_.minuteUtc + second;
  *leap = leap_.announced(*utc) ? kLeapInserted : kNoLeap;
  return true;
}

}  // namespace refclock
