#include "refclock/decode/pulses/pulse_clock.h"

namespace refclock {

SecondClock::SecondClock(const SecondPhase& fit, int64_t firstSlot)
    : fit_(fit), slot_(firstSlot), due_(fit.predicted(firstSlot)), lastMarked_(firstSlot) {}

void SecondClock::markTaken(double start, bool counting) {
  lastMarked_ = slot_;
  if (counting) {
    minuteMarks_.push_back({slot_, start});
  } else {
    fit_.add(slot_, start);
  }
}

void SecondClock::judged(bool counting) {
  if (!counting) fit_.fit();
}

bool SecondClock::next(bool counting) {
  ++slot_;
  due_ = fit_.predicted(slot_);
  return counting || slot_ - lastMarked_ <= kLostAfter;
}

void SecondClock::minuteCounted(bool refit) {
  if (refit) {
    for (const SecondMark& m : minuteMarks_) fit_.add(m.slot, m.start);
    fit_.fit();
  }
  minuteMarks_.clear();
}

}  // namespace refclock
