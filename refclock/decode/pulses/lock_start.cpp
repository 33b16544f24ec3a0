#include "refclock/decode/pulses/lock_start.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace refclock {
namespace {

// The second by which the minute field and its parity bit have been read.
int minuteFieldRead() { return ownParity(kDcf77, fieldOf(kDcf77, Quantity::kMinute))->last; }

}  // namespace

const char* checkFromZone(const MinuteBits& bits, Telegram* out) {
  MinuteBits held = bits;
  // Bit 0 is always 0: a missing one takes nothing from the checks, a bad one fails them.
  if (held[0] < 0) held[0] = kBitZero;
  return checkTelegram(held, out);
}

const char* checkWithNextZone(const MinuteBits& bits, int nextSummer, int nextWinter,
                              Telegram* out) {
  if ((nextSummer != 0 && nextSummer != 1) || nextSummer + nextWinter != 1) {
    return "next zone unreadable";
  }
  MinuteBits held = bits;
  const Zone& zone = kDcf77.zone;
  for (auto [i, next] :
       {std::pair{zone.summerBit, nextSummer}, std::pair{zone.winterBit, nextWinter}}) {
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

const char* checkWithNextMinute(const MinuteBits& bits, const MinuteBits& next, int through,
                                Telegram* out) {
  if (through < minuteFieldRead() || through >= kDcf77.bits) return "next minute field not read";
  MinuteBits joined = bits;
  std::copy(next.begin(), next.begin() + through + 1, joined.begin());
  Telegram t;
  const char* fault = checkFromZone(joined, &t);
  if (fault != nullptr) return fault;
  if (t.minute == 0) return "hour, date or zone may change at minute 0";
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
  double clock = secondZero.realtime.secondsAfter(t.utcMinute);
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

void PartialMinute::hold(const MinuteBits& bits, int64_t markSlot, double markTime) {
  held_ = true;
  bits_ = bits;
  markSlot_ = markSlot;
  markTime_ = markTime;
  haveZero_ = false;
}

void PartialMinute::pulse(int64_t slot, const EdgeTime& start) {
  if (!held_ || !secondAfter(slot, start.time, markSlot_, markTime_)) return;
  haveZero_ = true;
  secondZero_ = start;
}

bool PartialMinute::complete(int64_t slot, const MinuteBits& next, Telegram* out,
                             int64_t* minuteStart) {
  if (!held_) return false;
  int64_t second = slot - markSlot_ - 1;
  if (second >= kDcf77.bits - 1 || (second >= 1 && !haveZero_)) held_ = false;
  if (!haveZero_) return false;
  Telegram t;
  const char* fault = "not yet";
  if (second == kLastZoneBit) {
    const Zone& zone = kDcf77.zone;
    fault = checkWithNextZone(bits_, next[static_cast<size_t>(zone.summerBit)],
                              next[static_cast<size_t>(zone.winterBit)], &t);
  }
  if (second >= minuteFieldRead() && second < kDcf77.bits) {
    fault = checkWithNextMinute(bits_, next, static_cast<int>(second), &t);
  }
  if (fault != nullptr) return false;
  Telegram started = t;
  if (second != kLastZoneBit) started.utcMinute -= 60;
  if (!clockAgrees(started, secondZero_)) return false;
  held_ = false;
  *out = t;
  *minuteStart = started.utcMinute;
  return true;
}

}  // namespace refclock
