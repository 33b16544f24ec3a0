#include "refclock/decode/signal/signal_time.h"

#include <algorithm>
#include <cmath>

#include "platform/common/legal_time.h"
#include "refclock/decode/common/rival_time.h"

namespace refclock {

namespace {

constexpr double kWindowsFollowLine = 0.01;  // seconds between the marks' line and the phase
constexpr double kOnThePhase = 0.1;          // seconds between a pulse and the phase it is taken on
constexpr double kLeastPresent = 0.3;  // a second's evidence that its mark is there, to label it
constexpr double kFreshSupport = 6;    // a minute's own evidence for the time it confirms
constexpr double kClockSupport = 24;   // a minute's own evidence for the system clock's time,
constexpr double kClockMargin = 4;     // and over every time near it: one bit read clearly

// The last minute of a day that may end in a leap second: its UTC start, 23:59, on the last day
// of March, June, September or December. The count does not reach across one.
bool mayEndInLeapSecond(int64_t utcMinute) {
  int64_t days = legal::floorDiv(utcMinute, 86400);
  if (utcMinute - days * 86400 != 86400 - 60) return false;
  int y, m, d, y2, m2, d2;
  legal::civilFromDays(days, &y, &m, &d);
  legal::civilFromDays(days + 1, &y2, &m2, &d2);
  return d2 == 1 && m % 3 == 0;
}

// Whether Unix second `utc` lies on the last day of its month: the day a leap second a station
// warns of all month is flagged.
bool lastDayOfMonth(int64_t utc) {
  int64_t days = legal::floorDiv(utc, 86400);
  int y, m, d;
  legal::civilFromDays(days + 1, &y, &m, &d);
  return d == 1;
}

// Whether second `second` of a minute of `code` carries a marker.
bool isMarker(const TimeCode& code, int second) {
  for (int m : code.markers)
    if (m == second) return true;
  return false;
}

int lastBitOf(const TimeCode& code) {
  int last = std::min(code.bits, 60) - 1;
  while (last > 0 && isMarker(code, last)) --last;
  return last;
}

}  // namespace

SignalTime::SignalTime(const TimeCode& code, std::function<void(const Second&)> read,
                       std::function<void(const Minute&)> minute)
    : code_(code),
      lastBit_(lastBitOf(code)),
      read_(std::move(read)),
      minute_(std::move(minute)),
      phase_(code.shape,
             pulsesFrame(code) ? SignalPhase::kBlocksFolded : SignalPhase::kFirstBlocksAlone),
      reader_(code.shape),
      count_(code) {}

void SignalTime::edge(const EdgeTime& at, bool active) {
  if (active == active_) return;
  active_ = active;
  clockAhead_ = at.realtime.seconds() - at.time;
  phase_.level(at.time, active);
  reader_.level(at.time, active);
  if (active) count_.stamps.rise(at);
  readUpTo(at.time);
}

void SignalTime::readUpTo(double time) {
  if (!phase_.found()) return;
  if (phase_.generation() != count_.generation) {
    count_ = Count(code_);
    count_.generation = phase_.generation();
    count_.next = phase_.slotAt(time);
  }
  // A phase that may have moved labels nothing until a minute confirms the time on it again.
  if (phase_.contested()) count_.lockedMinute = -1;
  while (phase_.start(count_.next) + 1.0 <= time) {
    int64_t slot = count_.next++;
    double due = phase_.start(slot);
    count_.stamps.mark(slot, due);
    Second out;
    out.slot = slot;
    out.stamp = count_.stamps.stamp(slot, due);
    // The windows from the marks' line where it is fitted, as it follows the edges closer; but
    // never far from the fold's phase, which the edges found in those windows do not move.
    double start = std::fabs(out.stamp.time - due) < kWindowsFollowLine ? out.stamp.time : due;
    SoftSecond soft = reader_.read(slot, start);
    out.one = soft.one;
    out.present = soft.present;
    out.confidence = soft.confidence();
    out.oneB = soft.oneB;
    out.framing = soft.framing;
    out.strength = phase_.strength();
    out.supported = phase_.strength() >= SignalPhase::kHoldStrength;
    count_.minuteFrame.add(soft);
    int frame = count_.minuteFrame.markSlot();
    if (frame != count_.frame) {
      // A new frame numbers the minutes anew: nothing counted on the old one stays.
      MinuteFrame kept = count_.minuteFrame;
      std::deque<SoftSecond> recent = std::move(count_.recent);
      startFrameAgain();
      count_.minuteFrame = kept;
      count_.frame = frame;
      // Alone, the chain reads the seconds of this minute before its frame was known, so that
      // the first minute it frames can give the time.
      if (frame >= 0 && !pulsesFrame(code_)) {
        for (const SoftSecond& r : recent) {
          int64_t from = r.slot - (frame + 1);
          int64_t m = legal::floorDiv(from, 60);
          if (m == legal::floorDiv(slot - (frame + 1), 60))
            addEvidence(m, static_cast<int>(from - m * 60), r);
        }
      }
      count_.recent = std::move(recent);
    }
    count_.recent.push_back(soft);
    if (count_.recent.size() > 60) count_.recent.pop_front();
    if (frame >= 0) {
      int64_t fromFirst = slot - (frame + 1);
      int64_t minute = legal::floorDiv(fromFirst, 60);
      out.second = static_cast<int>(fromFirst - minute * 60);
      if (count_.lockedMinute >= 0 && minute - count_.lockedMinute > kHeldMinutes)
        count_.lockedMinute = -1;
      // A second whose mark is missing from the phase still has its place in the count: the
      // phase cannot slip by half a second in the hour it is held. But its stamp measures
      // nothing, so it is labelled as held.
      // DCF77's last second has no mark to stamp, and may be a leap second.
      bool unmarked =
          code_.shape.framing == Framing::kMissingMark && out.second == code_.shape.framingSecond;
      // The seconds after the last bit of the minute that confirmed the time have theirs too.
      bool counted =
          minute > count_.lockedMinute || (minute == count_.lockedMinute && out.second > lastBit_);
      if (count_.lockedMinute >= 0 && counted && !unmarked) {
        out.labelled = true;
        out.held = soft.present <= kLeastPresent;
        out.utc = count_.lockedUtc + (minute - count_.lockedMinute - 1) * 60 + out.second;
        if (count_.leapWarned && lastDayOfMonth(out.utc)) out.leap = kLeapInserted;
      }
      addEvidence(minute, out.second, soft);
      if (out.second == lastBit_) minuteCounted(out, minute);
    }
    read_(out);
  }
}

void SignalTime::addEvidence(int64_t minute, int second, const SoftSecond& soft) {
  if (second > lastBit_) return;
  if (!isMarker(code_, second)) count_.evidence.add(minute, second, soft.one);
  if (code_.shape.bitB.to > code_.shape.bitB.from)
    count_.evidence.add(minute, kB + second, soft.oneB);
}

bool SignalTime::labelFor(double time, int64_t* utc) const {
  if (!labelling() || !phase_.found() || phase_.generation() != count_.generation) return false;
  int64_t slot = phase_.slotAt(time);
  if (std::fabs(time - phase_.start(slot)) > kOnThePhase) return false;
  int64_t fromFirst = slot - (count_.frame + 1);
  int64_t minute = legal::floorDiv(fromFirst, 60);
  int second = static_cast<int>(fromFirst - minute * 60);
  *utc = count_.lockedUtc + (minute - count_.lockedMinute - 1) * 60 + second;
  return true;
}

bool SignalTime::stampFor(double time, EdgeTime* stamp) const {
  if (!phase_.found() || phase_.generation() != count_.generation) return false;
  if (!count_.stamps.fitted()) return false;
  int64_t slot = phase_.slotAt(time);
  EdgeTime s = count_.stamps.stamp(slot, phase_.start(slot));
  if (std::fabs(s.time - time) > kOnThePhase) return false;
  *stamp = s;
  return true;
}

void SignalTime::startFrameAgain() {
  Count fresh(code_);
  fresh.generation = count_.generation;
  fresh.next = count_.next;
  fresh.stamps = std::move(count_.stamps);
  count_ = std::move(fresh);
}

bool SignalTime::mayTake(int64_t minute, int64_t utcMinute, double time) {
  // The next minute's second 0 begins this many seconds after the minute's last bit.
  double utcLessTime = static_cast<double>(utcMinute) - (time + (60 - lastBit_));
  bool clock = synchronised_ && std::fabs(clockAhead_ - utcLessTime) <= kClockAgreement;
  bool kept = held_ && time - held_->at <= kDroppedKept;
  bool same = kept && std::fabs(held_->utcLessTime - utcLessTime) <= kDroppedAgreement;
  if (!clock && !same && (kept || synchronised_)) {
    // A minute counts for the rival only by evidence of its own against the time held, as the
    // lock counts a telegram; one whose evidence is the time held's starts the rival anew.
    if (kept) {
      double heldUtc = std::round((held_->utcLessTime + time + (60 - lastBit_)) / 60) * 60;
      double own = count_.evidence.support(minute, utcMinute) -
                   count_.evidence.support(minute, static_cast<int64_t>(heldUtc));
      if (own >= kFreshSupport) ++count_.rivalMinutes;
      if (own <= -kFreshSupport) count_.rivalMinutes = 0;
    } else if (count_.evidence.support(minute, utcMinute) >= kFreshSupport) {
      ++count_.rivalMinutes;
    }
    int against = kept ? held_->minutes : kSynchronisedClockMinutes;
    if (count_.rivalMinutes <= kOutweighs * against) return false;
  }
  int minutes = std::max(1, same ? 1 : count_.rivalMinutes);
  held_ = Held{utcLessTime, (same ? held_->minutes : 0) + minutes, time};
  count_.rivalMinutes = 0;
  return true;
}

bool SignalTime::clockConfirms(int64_t minute, double time, int64_t* utcMinute) const {
  if (!synchronised_) return false;
  double next = time + (60 - lastBit_) + clockAhead_;
  int64_t clock = static_cast<int64_t>(std::llround(next / 60)) * 60;
  if (std::fabs(next - static_cast<double>(clock)) > kClockAgreement) return false;
  double own = count_.evidence.support(minute, clock);
  if (own < kClockSupport) return false;
  // The minutes, hours and days the clock might be off by: its own must beat each clearly.
  constexpr int64_t kMinute = 60, kHour = 3600, kDay = 86400;
  for (int64_t sign : {-1, 1}) {
    for (int64_t off : {kMinute, 2 * kMinute, kDay, 30 * kDay, 365 * kDay})
      if (own - count_.evidence.support(minute, clock + sign * off) < kClockMargin) return false;
    for (int64_t hours = 1; hours <= 14; ++hours)
      if (own - count_.evidence.support(minute, clock + sign * hours * kHour) < kClockMargin)
        return false;
  }
  *utcMinute = clock;
  return true;
}

void SignalTime::minuteCounted(const Second& s, int64_t minute) {
  TimeEvidence::Time t = count_.evidence.decide(minute);
  bool held = count_.lockedMinute >= 0;
  int64_t heldUtc = count_.lockedUtc + 60 * (minute - count_.lockedMinute);
  bool confirmed = held ? heldUtc == t.utcMinute
                        : count_.previous.found && count_.previous.utcMinute + 60 == t.utcMinute;
  // Alone, the chain takes a time from one minute that agrees with a synchronised system clock,
  // as the pulses' chain does for the stations it reads.
  int64_t byClock = 0;
  if (!held && !(t.found && confirmed) && !pulsesFrame(code_) && !count_.contradicted &&
      clockConfirms(minute, s.stamp.time, &byClock)) {
    t.found = true;
    t.utcMinute = byClock;
    t.offsetMinutes = offsetMinutesAt(code_.zone, byClock);
    confirmed = true;
  }
  // One phase and one frame tie each slot to one second for good: once a time was taken on
  // them, a time that ties the slots otherwise is wrong, or the first one was. Neither is used
  // again until a new phase or frame.
  int64_t tie = t.utcMinute - 60 * minute;
  if (t.found && count_.tied && tie != count_.tie) {
    count_.contradicted = true;
    count_.lockedMinute = -1;
  }
  // A minute confirms the time only by evidence of its own: the older minutes, which found the
  // time, would find it again without any signal left.
  bool fresh = !held || count_.evidence.support(minute, t.utcMinute) >= kFreshSupport;
  // Nor is a time taken from a minute that may end in a leap second: the count would be a second
  // off after it.
  bool mayLeap = !held && mayEndInLeapSecond(t.utcMinute - 60);
  if (t.found && confirmed && fresh && !mayLeap && !count_.contradicted &&
      (held || mayTake(minute, t.utcMinute, s.stamp.time))) {
    if (held && held_) {
      ++held_->minutes;
      held_->at = s.stamp.time;
      held_->utcLessTime = static_cast<double>(t.utcMinute) - (s.stamp.time + (60 - lastBit_));
    }
    count_.tied = true;
    count_.tie = tie;
    count_.lockedMinute = minute;
    count_.lockedUtc = t.utcMinute;
  }
  count_.previous = t;
  count_.leapWarned = code_.leap.noticeFromDay > 0 && t.found && t.leapWarning;
  if (minute_) {
    Minute m;
    m.found = t.found;
    m.utcMinute = t.utcMinute;
    m.offsetMinutes = t.offsetMinutes;
    m.taken = count_.lockedMinute == minute;
    m.dut1Read = t.dut1Read;
    m.dut1 = t.dut1;
    minute_(m);
  }
  // A leap second would shift the frame by a second: the count stops before one may come.
  if (count_.lockedMinute >= 0 && s.labelled && mayEndInLeapSecond(s.utc - s.second + 60))
    startFrameAgain();
}

}  // namespace refclock
