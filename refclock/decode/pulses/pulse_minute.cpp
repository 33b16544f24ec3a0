#include "refclock/decode/pulses/pulse_minute.h"

namespace refclock {

void MinuteTally::mark(int64_t number, double length, bool stillOn) {
  ++report_.pulses;
  if (stillOn) {
    unsettled_ = number;
    unsettledLength_ = length;
  } else {
    count(length);
  }
}

void MinuteTally::count(double length) {
  if (lengths_++ == 0 || length < report_.shortestPulse) report_.shortestPulse = length;
  if (lengths_ == 1 || length > report_.longestPulse) report_.longestPulse = length;
}

void MinuteTally::settle(const LinePulses& line, double until) {
  if (unsettled_ < 0) return;
  double length = unsettledLength_;
  size_t i = line.indexOf(unsettled_);
  if (i < line.size()) {
    double end = 0;
    line.chainActive(i, until, &end);
    length = end - line[i].start.time;
  }
  unsettled_ = -1;
  count(length);
}

MinuteReport MinuteTally::close(const char* fault, const Telegram& t, const char* verdict) {
  MinuteReport report = report_;
  report.decoded = verdict == nullptr || (fault == nullptr && !t.guessed);
  report.verdict = verdict == nullptr ? "accepted" : verdict;
  report.utcMinute = report.decoded ? t.utcMinute : 0;
  report.utcOffsetMinutes = report.decoded ? t.utcOffsetMinutes() : 0;
  report_ = MinuteReport();
  lengths_ = 0;
  return report;
}

CountedMark countMark(Lock& lock, MinuteTally& tally, const SecondHistory& history, int64_t slot,
                      double due) {
  CountedMark m;
  m.step = lock.leapSecondCheck(history, slot);
  if (m.step.dropPhase) {
    const char* why = m.step.reason.c_str();
    m.report = tally.close(why, Telegram(), lock.verdict(why, Telegram()));
    return m;
  }
  Telegram t;
  const char* fault = decodeTelegram(history.bitsFrom(lock.minuteSlot()), &t);
  m.report = tally.close(fault, t, lock.verdict(fault, t));
  m.step = lock.minuteEnd(history, slot, fault, t, due);
  return m;
}

}  // namespace refclock
