#include "refclock/lock_start.h"

#include <cmath>

namespace refclock {

const char* checkFromZone(const MinuteBits& bits, Telegram* out) {
  MinuteBits held = bits;
  // Bit 0 is always 0: a missing one takes nothing from the checks, a bad one fails them.
  if (held[0] < 0) held[0] = 0;
  return checkTelegram(held, out);
}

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
  // The slots are counted anew when the phase is found again; the time tells an old offer.
  double sinceMark = start.time - markTime_;
  if (slot != markSlot_ + 1 || sinceMark < 0.5 || sinceMark > 1.5) return false;
  if (!clockAgrees(telegram_, start)) return false;
  *out = telegram_;
  return true;
}

}  // namespace refclock
