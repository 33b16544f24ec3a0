#include "refclock/lock_start.h"

#include <cmath>
#include <utility>

namespace refclock {

const char* checkFromZone(const MinuteBits& bits, Telegram* out) {
  MinuteBits held = bits;
  // Bit 0 is always 0: a missing one takes nothing from the checks, a bad one fails them.
  if (held[0] < 0) held[0] = 0;
  return checkTelegram(held, out);
}

const char* checkWithNextZone(const MinuteBits& bits, int nextSummer, int nextWinter,
                              Telegram* out) {
  if ((nextSummer != 0 && nextSummer != 1) || nextSummer + nextWinter != 1) {
    return "next zone unreadable";
  }
  MinuteBits held = bits;
  for (auto [i, next] : {std::pair{17, nextSummer}, std::pair{18, nextWinter}}) {
    int& own = held[static_cast<size_t>(i)];
    if (own >= 0 && own != next) return "zone differs from the next minute's";
    own = next;
  }
  Telegram t;
  const char* fault = checkFromZone(held, &t);
  if (fault != nullptr) return fault;
  if (t.minute == 59) return "zone may change after minute 59";
  *out = t;
  return nullptr;
}

namespace {

// Whether slot `slot`, beginning at `time`, is the one after the mark in `markSlot` that began at
// `markTime`. The slots are counted anew when the phase is found again; the time tells an old
// mark.
bool secondAfter(int64_t slot, double time, int64_t markSlot, double markTime) {
  double sinceMark = time - markTime;
  return slot == markSlot + 1 && sinceMark >= 0.5 && sinceMark <= 1.5;
}

}  // namespace

bool clockAgrees(const Telegram& t, const EdgeTime& secondZero) {
  double clock =
      static_cast<double>(secondZero.stampSec - t.utcMinute) + secondZero.stampNsec * 1e-9;
  return std::fabs(clock) <= kClockAgreement;
}

void ClockCheck::offer(const Telegram& t, int64_t markSlot, double markTime) {
  offered_ = !t.guessed;
  telegram_ = t;
  markSlot_ = markSlot;
  markTime_ = markTime;
}

bool ClockCheck::confirm(int64_t slot, const EdgeTime& start, Telegram* out) {
  if (!offered_ || slot <= markSlot_) return false;
  offered_ = false;
  if (!secondAfter(slot, start.time, markSlot_, markTime_)) return false;
  if (!clockAgrees(telegram_, start)) return false;
  *out = telegram_;
  return true;
}

void NextZone::hold(const MinuteBits& bits, int64_t markSlot, double markTime) {
  held_ = true;
  bits_ = bits;
  markSlot_ = markSlot;
  markTime_ = markTime;
  haveZero_ = false;
}

void NextZone::pulse(int64_t slot, const EdgeTime& start) {
  if (!held_ || !secondAfter(slot, start.time, markSlot_, markTime_)) return;
  haveZero_ = true;
  secondZero_ = start;
}

bool NextZone::complete(int64_t slot, int nextSummer, int nextWinter, Telegram* out) {
  if (!held_ || slot < markSlot_ + 19) return false;
  held_ = false;
  Telegram t;
  if (slot != markSlot_ + 19 || !haveZero_) return false;
  if (checkWithNextZone(bits_, nextSummer, nextWinter, &t) != nullptr) return false;
  if (!clockAgrees(t, secondZero_)) return false;
  *out = t;
  return true;
}

}  // namespace refclock
