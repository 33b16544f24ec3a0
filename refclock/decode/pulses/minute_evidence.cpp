#include "refclock/decode/pulses/minute_evidence.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace refclock {
namespace {

constexpr int kEvidenceMinutes = 30;  // minutes whose bits are combined
constexpr int kFewestMinutes = 3;     // minutes that must agree
constexpr int kClearVotes = 2;        // how far a combined bit's votes must lean

class MinuteEvidence {
 public:
  // A field's seconds and its own parity bit.
  using SentBits = std::array<int, kMostFieldWidth + 1>;

  MinuteEvidence(const SecondHistory& history, int64_t mark) : history_(history), mark_(mark) {}

  // Whether `mark` is the minute mark of the last `minutes` minutes: no pulse there in any of
  // them (in all but one in ten of many), while every other second of the minute had its pulse
  // in most.
  bool clearMark(int64_t mark, int minutes) const {
    for (int offset = 0; offset < 60; ++offset) {
      int empty = 0;
      for (int j = 0; j < minutes; ++j) {
        if (history_.empty(mark - offset - 60 * j)) ++empty;
      }
      // Over many minutes, a few marks may hold a spike.
      if (offset == 0 && empty < minutes - (minutes - 1) / 10) return false;
      if (offset != 0 && 2 * empty > minutes) return false;
    }
    return true;
  }

  // The time from the last `window` minutes before the mark at mark_. The minute field counts
  // on through every minute, and the hour field with it; the other fields only within the day of
  // the latest minute.
  bool combine(int window, Telegram* out) const {
    const CodeField& minuteField = fieldOf(kDcf77, Quantity::kMinute);
    const CodeField& hourField = fieldOf(kDcf77, Quantity::kHour);
    // The minute field: the latest minute's value m, so that minute j sent m - j.
    int minute = clearField(window, minuteField, [](int j, int m) { return (m - j + 60) % 60; });
    if (minute < 0) return false;
    // The hour field: the minutes before the latest one's hour sent the hour before.
    int hour =
        clearField(window, hourField, [&](int j, int h) { return j > minute ? (h + 23) % 24 : h; });
    if (hour < 0) return false;
    int sameDay = hour == 0 ? std::min(window, minute + 1) : window;
    MinuteBits bits{};
    bits.fill(kUnreadable);
    for (auto [field, value] : {std::pair{&minuteField, minute}, std::pair{&hourField, hour}}) {
      SentBits sent = fieldBits(*field, value);
      for (int i = 0; i <= field->width; ++i)
        bits[static_cast<size_t>(field->first + i)] = sent[static_cast<size_t>(i)];
    }
    for (int i = 0; i < kDcf77.bits; ++i) {
      if (bits[static_cast<size_t>(i)] >= 0) continue;  // the minute's and the hour's
      int votes = 0, readings = 0;
      for (int j = 0; j < sameDay; ++j) {
        int b = bitOf(j, i);
        if (b < 0) continue;
        votes += b == 1 ? 1 : -1;
        ++readings;
      }
      if (votes >= clearLean(readings)) bits[static_cast<size_t>(i)] = 1;
      if (votes <= -clearLean(readings)) bits[static_cast<size_t>(i)] = 0;
      if (carriesTheTime(kDcf77, i) && bits[static_cast<size_t>(i)] < 0) return false;
    }
    if (checkTelegram(bits, out) != nullptr) return false;
    // Across the hour of a change of summer time the hours do not count on by one.
    bool acrossAnHour = window > minute + 1;
    bool changeDay = zoneMayChangeOn(kDcf77.zone, out->month, out->weekday);
    return !(acrossAnHour && changeDay && out->hour <= 4);
  }

  // Bit `second` of minute j (0 the latest) before the mark at mark_, or kUnreadable.
  int bitOf(int j, int second) const {
    int value = history_.at(mark_ - 59 - 60 * j + second);
    return value == kBitZero || value == kBitOne ? value : kUnreadable;
  }

  // The value of the field, of those it may take, that the last `window` minutes fit best, its
  // own parity bit included, when minute j sent sent(j, value); -1 when no value beats every other
  // clearly.
  template <typename Sent>
  int clearField(int window, const CodeField& field, Sent sent) const {
    // What each value sends, made once for the many minutes.
    std::vector<SentBits> sends(static_cast<size_t>(field.most + 1));
    for (int v = field.least; v <= field.most; ++v)
      sends[static_cast<size_t>(v)] = fieldBits(field, v);
    int best = -1, bestScore = 0, secondScore = 0, readings = 0;
    for (int v = field.least; v <= field.most; ++v) {
      int score = 0;
      readings = 0;
      for (int j = 0; j < window; ++j) {
        const SentBits& sentBits = sends[static_cast<size_t>(sent(j, v))];
        for (int i = 0; i <= field.width; ++i) {
          int b = bitOf(j, field.first + i);
          if (b < 0) continue;
          score += b == sentBits[static_cast<size_t>(i)] ? 1 : -1;
          ++readings;
        }
      }
      if (best < 0 || score > bestScore) {
        secondScore = best < 0 ? score : bestScore;
        bestScore = score;
        best = v;
      } else if (score > secondScore) {
        secondScore = score;
      }
    }
    return bestScore - secondScore >= std::max<double>(2 * kClearVotes, clearLean(readings)) ? best
                                                                                             : -1;
  }

  // How far the votes of `readings` readings must lean to be clear: by kClearVotes, and by as
  // much as chance alone leans many of them (the square root of their number), since the trials
  // of a day without a lock, each over up to 30 minutes of noisy bits, would otherwise pass one.
  static double clearLean(int readings) {
    return std::max<double>(kClearVotes, std::sqrt(1.0 * readings));
  }

  // A field's seconds followed by its own parity bit, as sent.
  static SentBits fieldBits(const CodeField& field, int value) {
    unsigned code = codePattern(field, value);
    SentBits sent{};
    for (int i = 0; i < field.width; ++i) sent[static_cast<size_t>(i)] = (code >> i) & 1;
    const ParityGroup* parity = ownParity(kDcf77, field);
    sent[static_cast<size_t>(field.width)] = (std::popcount(code) & 1) == parity->even;
    return sent;
  }

 private:
  const SecondHistory& history_;
  int64_t mark_;
};

}  // namespace

bool combineMinutes(const SecondHistory& history, int64_t mark, int minutes, Telegram* out,
                    int* window) {
  minutes = std::min(minutes, kEvidenceMinutes);
  if (minutes < kFewestMinutes) return false;
  MinuteEvidence evidence(history, mark);
  // The fewer the minutes, the fewer may have lost their mark to a pulse. Beyond ten, a few
  // windows stand for the rest, so that a day without a lock stays quick to replay.
  for (int w = minutes; w >= kFewestMinutes; --w) {
    if (w > 10 && w != minutes && w % 5 != 0) continue;
    if (evidence.clearMark(mark, w) && evidence.combine(w, out)) {
      *window = w;
      return true;
    }
  }
  return false;
}

}  // namespace refclock
