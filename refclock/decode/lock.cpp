#include "refclock/decode/lock.h"

namespace refclock {
namespace {

constexpr double kHoldLimit = 3600;    // the longest a count is kept without confirmation
constexpr int kMostMissedMarks = 6;    // minute marks missing in a row that drop the count
constexpr int kGoodMinutePulses = 40;  // second marks that make a minute confirm the phase
// A telegram whose unreadable bits the checks filled in may confirm a count, never start one.
constexpr const char* kGuessed = "unreadable bits";

}  // namespace

void Lock::change(LockStep& step, LockState to, const std::string& why) {
  step.changed = true;
  step.from = state_;
  step.to = to;
  step.reason = why;
  state_ = to;
}

void Lock::drop(LockStep& step, const std::string& why) {
  step.dropPhase = true;
  // The count and the waiting telegram's mark are numbered on the phase that goes.
  count_ = Count();
  waiting_.reset();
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

void Lock::startCounting(const Telegram& t, int64_t minuteSlot, double phase) {
  count_ = Count();
  count_.minuteSlot = minuteSlot;
  count_.minuteUtc = t.utcMinute;
  count_.minuteLength = leap_.longMinute(count_.minuteUtc) ? 61 : 60;
  count_.lastConfirmed = phase;
  waiting_.reset();
}

LockStep Lock::start(const Telegram& t, int64_t minuteSlot, double phase,
                     const std::string& reason) {
  LockStep step;
  startCounting(t, minuteSlot, phase);
  change(step, LockState::Locked, reason);
  return step;
}

// Starts the count when `t`, read at the mark in `markSlot`, names the minute after the waiting
// telegram's.
bool Lock::startOnTwo(LockStep& step, const Telegram& t, int64_t markSlot, double phase,
                      const char* why) {
  if (!waiting_ || t.utcMinute != waiting_->utcMinute + 60) return false;
  leap_.count(*waiting_);
  leap_.count(t);
  startCounting(t, markSlot + 1, phase);
  change(step, LockState::Locked, why + timeText(t));
  return true;
}

LockStep Lock::telegramRead(const char* fault, const Telegram& t, int64_t markSlot, double phase) {
  LockStep step;
  fault = verdict(fault, t);
  if (fault != nullptr) {
    if (state_ == LockState::OneTelegram && markSlot >= waitingMark_ + 60) {
      change(step, LockState::Searching, std::string("next telegram bad: ") + fault);
    }
    return step;
  }
  if (state_ == LockState::OneTelegram && markSlot == waitingMark_ + 60 &&
      startOnTwo(step, t, markSlot, phase, "two telegrams agree: ")) {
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
                         const Telegram& t, double phase) {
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
  if (fault == nullptr && t.utcMinute == nextUtc) {
    count_.markDoubted = false;
    leap_.count(t);
    waiting_.reset();
    count_.lastConfirmed = phase;
    if (state_ != LockState::Locked)
      change(step, LockState::Locked, "telegram agrees: " + timeText(t));
    return step;
  }
  if (inStep) count_.lastConfirmed = phase;
  if (fault == nullptr && t.guessed) fault = kGuessed;
  if (fault == nullptr) {
    if (startOnTwo(step, t, markSlot, phase, "relocked: two telegrams agree: ")) return step;
    waiting_ = t;
    waitingMark_ = markSlot;
  } else {
    waiting_.reset();
  }
  if (state_ == LockState::Locked) {
    change(step, LockState::Flywheel,
           fault != nullptr ? std::string("telegram bad: ") + fault
                            : "telegram disagrees: " + timeText(t));
  }
  return step;
}

const char* Lock::verdict(const char* fault, const Telegram& t) const {
  if (fault != nullptr) return fault;
  if (counting() && t.utcMinute == count_.minuteUtc + 60) return nullptr;
  if (t.guessed) return kGuessed;
  return counting() ? "disagrees with the count" : nullptr;
}

bool Lock::label(int64_t slot, int64_t* utc, int* leap) const {
  if (!counting() || count_.markDoubted) return false;
  int64_t second = slot - count_.minuteSlot;
  if (second < 0 || second >= count_.minuteLength - 1) return false;
  *utc = count_.minuteUtc + second;
  *leap = leap_.announced(*utc) ? 1 : 0;
  return true;
}

}  // namespace refclock
