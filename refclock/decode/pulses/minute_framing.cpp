#include "refclock/decode/pulses/minute_framing.h"

#include <cstdio>

#include "refclock/decode/pulses/minute_evidence.h"

namespace refclock {

int MinuteFraming::secondOf(int64_t slot) const {
  return static_cast<int>(lastMarkSlot_ >= 0 ? slot - lastMarkSlot_ - 1 : slot - firstSlot_);
}

FramingStep MinuteFraming::judged(const SecondHistory& history, int64_t slot, int value,
                                  double start) {
  FramingStep step;
  // The first minute held, completed by this one's bits: the count starts with this minute.
  if (partialMinute_.held()) {
    Telegram t;
    int64_t minuteStart = 0;
    int64_t next = partialMinute_.nextMinute();
    if (partialMinute_.complete(slot, history.bitsFrom(next), &t, &minuteStart)) {
      // Completed by the zone alone, it is the first minute's telegram and votes on a leap
      // second; completed by more, it is the next minute's, which votes at its mark like any
      // counted one.
      bool zoneOnly = slot - next == kLastZoneBit;
      step.starts = true;
      step.vote = zoneOnly;
      step.start = t;
      step.start.utcMinute = minuteStart;
      step.startSlot = next;
      step.reason =
          zoneOnly ? "one telegram agrees with the system clock, its zone read in the next minute"
                   : "one telegram agrees with the system clock, read across its minute mark";
      return step;
    }
  }
  if (value != kNoPulse) return step;
  MinuteBits bits = history.bitsFrom(slot - kBitSeconds);
  Telegram t;
  if (slot - firstSlot_ < kBitSeconds) {
    // Before a whole minute was seen: perhaps the mark of the minute the daemon started in.
    // What it saw of the telegram may start the count when the system clock agrees; the minute
    // is reported only when it passes. Seen too late for its zone bits, it waits for those of
    // the next minute.
    if (checkFromZone(bits, &t) != nullptr) {
      partialMinute_.hold(bits, slot, start);
      return step;
    }
    step.minuteEnded = true;
    step.telegram = t;
    lastMarkSlot_ = slot;
    clockCheck_.offer(t, slot, start);
    return step;
  }
  // A minute's bits since the last mark, or none seen: a mark, whose telegram goes to the lock.
  // A second without a pulse sooner after the last mark is a lost pulse, unless its telegram
  // passes.
  bool due = lastMarkSlot_ < 0 || slot - lastMarkSlot_ >= kBitSeconds;
  const char* fault = decodeTelegram(bits, &t);
  if (fault != nullptr && !due) return step;
  step.minuteEnded = true;
  step.read = true;
  step.fault = fault;
  step.telegram = t;
  lastMarkSlot_ = slot;
  return step;
}

FramingStep MinuteFraming::combined(const SecondHistory& history, int64_t slot) const {
  FramingStep step;
  Telegram t;
  int window = 0;
  int minutes = static_cast<int>((slot - firstSlot_ + 1) / kMinuteSeconds);
  if (!combineMinutes(history, slot, minutes, &t, &window)) return step;
  char why[32];
  std::snprintf(why, sizeof why, "%d minutes agree: ", window);
  step.starts = true;
  step.start = t;
  step.startSlot = slot + 1;
  step.reason = why + timeText(t);
  return step;
}

FramingStep MinuteFraming::markTaken(int64_t slot, const EdgeTime& pulse) {
  FramingStep step;
  Telegram t;
  if (clockCheck_.confirm(slot, pulse, &t)) {
    step.starts = true;
    step.vote = true;
    step.start = t;
    step.startSlot = slot;
    step.reason = "one telegram agrees with the system clock";
  }
  partialMinute_.pulse(slot, pulse);
  return step;
}

}  // namespace refclock
