// The decoder against a signal of the test's own: a small generator written here from the
// published DCF77 time code alone (the bits of a minute, the German legal time, the leap second),
// sharing nothing with the project's generator or decoder, with its own cases of a phase lost
// and found again. Every sample must name the UTC second its pulse marks.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "refclock/decode/join/decoder.h"

namespace {

// Days since 1970-01-01 of a civil date (the proleptic Gregorian calendar).
int64_t daysOf(int year, int month, int day) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = 0;
  for (int y = 1970; y < year; ++y)
    days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  bool leapYear = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return days + before[month - 1] + (leapYear && month > 2 ? 1 : 0) + day - 1;
}

struct Civil {
  int year, month, day, hour, minute, weekday;  // weekday 1 Monday to 7 Sunday
};

Civil civilOf(int64_t unix) {
  int64_t days = unix / 86400;
  Civil c{};
  c.hour = static_cast<int>(unix % 86400 / 3600);
  c.minute = static_cast<int>(unix % 3600 / 60);
  c.weekday = static_cast<int>((days + 3) % 7) + 1;  // 1970-01-01 was a Thursday
  c.year = 1970;
  while (daysOf(c.year + 1, 1, 1) <= days) ++c.year;
  c.month = 1;
  while (c.month < 12 && daysOf(c.year, c.month + 1, 1) <= days) ++c.month;
  c.day = static_cast<int>(days - daysOf(c.year, c.month, 1)) + 1;
  return c;
}

// Summer time (CEST) from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday
// of October.
int64_t lastSunday(int year, int month) {
  int64_t last = daysOf(year, month, 31);
  return (last - ((last + 3) % 7 + 1) % 7) * 86400 + 3600;
}

bool summer(int64_t unix) {
  int year = civilOf(unix).year;
  int64_t start = lastSunday(year, 3), end = lastSunday(year, 10);
  return unix >= start && unix < end;
}

// The 59 bits sent during the UTC minute `minute`: they name the next minute in legal time.
// `leap`: a leap second is inserted at the end of the hour after `minute`.
std::vector<int> bitsSentDuring(int64_t minute, bool leap) {
  int64_t named = minute + 60;
  bool cest = summer(named);
  Civil c = civilOf(named + (cest ? 7200 : 3600));
  std::vector<int> b(59, 0);
  auto bcd = [&](int value, int first, int count) {
    int digits = value % 10 + (value / 10) * 16;
    for (int i = 0; i < count; ++i) b[static_cast<size_t>(first + i)] = (digits >> i) & 1;
  };
  auto parity = [&](int first, int last) {
    int sum = 0;
    for (int i = first; i < last; ++i) sum += b[static_cast<size_t>(i)];
    b[static_cast<size_t>(last)] = sum & 1;
  };
  b[16] = summer(named + 3600) != cest ? 1 : 0;  // the zone changes within the hour
  b[17] = cest ? 1 : 0;
  b[18] = cest ? 0 : 1;
  b[19] = leap ? 1 : 0;
  b[20] = 1;
  bcd(c.minute, 21, 7);
  parity(21, 28);
  bcd(c.hour, 29, 6);
  parity(29, 35);
  bcd(c.day, 36, 6);
  bcd(c.weekday, 42, 3);
  bcd(c.month, 45, 5);
  bcd(c.year % 100, 50, 8);
  parity(36, 58);
  return b;
}

// The signal: from UTC `start` (a whole minute) for `minutes`, the receiver's pulses on a time
// axis that reads UTC at the start and runs on through a leap second.
struct Signal {
  int64_t start = 0;
  int minutes = 0;
  int64_t leapAfter = -1;  // UTC of the midnight before which a second is inserted
  double delay = 0.02;     // of every pulse start
  double shiftAt = -1;     // from this axis time on, pulses are `shift` later
  double shift = 0;
  std::vector<std::pair<double, double>> silent;  // axis times without pulses
  std::vector<int64_t> lost;                      // UTC seconds whose pulse is lost
  double lossRate = 0;                            // chance that a pulse is lost
  double lossUntil = 1e18;                        // up to this axis time
  double clockError = 0;                          // of the system clock's stamps
  bool synchronised = false;                      // the kernel says the clock is synchronised
  uint32_t seed = 1;
  // A second transmitter: from minute `otherFrom` of the run for `otherMinutes` minutes, the
  // telegrams of the time `otherShift` seconds away, on the same second marks.
  int otherFrom = 0, otherMinutes = 0;
  int64_t otherShift = 0;
};

struct Pulse {
  double start, end;
  int64_t utc;
};

std::vector<Pulse> pulsesOf(const Signal& s) {
  std::vector<Pulse> out;
  uint32_t random = s.seed * 2654435761u + 1;
  auto chance = [&] {
    random = random * 1664525u + 1013904223u;
    return (random >> 8) / 16777216.0;
  };
  double axis = static_cast<double>(s.start);
  for (int m = 0; m < s.minutes; ++m) {
    int64_t minute = s.start + 60 * m;
    bool leapMinute = s.leapAfter >= 0 && minute + 60 == s.leapAfter;
    bool announced = s.leapAfter >= 0 && minute >= s.leapAfter - 3600 && minute < s.leapAfter;
    bool other = m >= s.otherFrom && m < s.otherFrom + s.otherMinutes;
    std::vector<int> bits = bitsSentDuring(minute + (other ? s.otherShift : 0), announced);
    int seconds = leapMinute ? 61 : 60;
    for (int second = 0; second < seconds; ++second, axis += 1) {
      // Second 59 is the mark; in a leap minute it carries a 0, and the inserted 60 is the mark.
      if (second == seconds - 1) continue;
      int bit = second < 59 ? bits[static_cast<size_t>(second)] : 0;
      int64_t utc = minute + second;
      bool dropped = chance() < s.lossRate && axis < s.lossUntil;
      for (int64_t l : s.lost) dropped |= l == utc;
      double rise = axis + s.delay + (s.shiftAt >= 0 && axis >= s.shiftAt ? s.shift : 0);
      for (const auto& [from, to] : s.silent) dropped |= rise >= from && rise < to;
      if (!dropped) out.push_back({rise, rise + (bit != 0 ? 0.2 : 0.1), utc});
    }
  }
  return out;
}

struct Result {
  int64_t samples = 0, wrong = 0, pulsesAtEnd = 0, labelledAtEnd = 0;
  std::string firstWrong, log;
};

// A measured sample must lie on a pulse and name its second. A sample held by the count alone
// lies where no mark is seen, perhaps where the marks were before the output moved: it must name
// the second that the axis reads there.
class Check : public refclock::DecoderListener {
 public:
  Check(const std::map<double, int64_t>& truth, const Signal& signal, double endFrom, Result* r)
      : truth_(truth), signal_(signal), endFrom_(endFrom), r_(r) {}
  void sample(const refclock::Sample& s) override {
    ++r_->samples;
    auto found = truth_.find(s.pulseStart.time);
    int64_t marked = found == truth_.end() ? -1 : found->second;
    if (s.held) {
      double axis = s.pulseStart.time - signal_.delay;
      marked = std::lround(axis) - (signal_.leapAfter >= 0 && axis > signal_.leapAfter ? 1 : 0);
    }
    if (marked != s.utc && r_->wrong++ == 0) {
      char text[120];
      std::snprintf(text, sizeof text, "pulse at %.3f labelled %lld, marks %lld", s.pulseStart.time,
                    static_cast<long long>(s.utc), static_cast<long long>(marked));
      r_->firstWrong = text;
    }
    if (marked == s.utc && s.pulseStart.time >= endFrom_) ++r_->labelledAtEnd;
  }
  void lockChanged(refclock::LockState from, refclock::LockState to,
                   const std::string& reason) override {
    r_->log += "\n  " + refclock::lockChangeText(from, to, reason);
  }

 private:
  const std::map<double, int64_t>& truth_;
  const Signal& signal_;
  double endFrom_;
  Result* r_;
};

// Feeds the signal to a fresh decoder; the share labelled counts the pulses of the last
// `endMinutes`.
Result run(const Signal& s, int endMinutes) {
  std::vector<Pulse> pulses = pulsesOf(s);
  std::map<double, int64_t> truth;
  for (const Pulse& p : pulses) truth[p.start] = p.utc;
  double endFrom = static_cast<double>(s.start) + 60.0 * (s.minutes - endMinutes);
  Result r;
  Check check(truth, s, endFrom, &r);
  refclock::Decoder decoder(check);
  decoder.systemClock(s.synchronised);
  int inserted = 0;
  for (const Pulse& p : pulses) {
    if (p.start >= endFrom) ++r.pulsesAtEnd;
    if (s.leapAfter >= 0 && p.start > static_cast<double>(s.leapAfter)) inserted = 1;
    for (auto [time, active] : {std::pair{p.start, true}, std::pair{p.end, false}}) {
      refclock::EdgeTime at;
      at.time = time;
      double clock = time - inserted + s.clockError;
      at.realtime = refclock::RealtimeStamp::fromSeconds(clock);
      decoder.edge(at, active);
    }
  }
  return r;
}

TEST(RefclockOwnSignal, ThePhaseLostAndFoundAgainNamesNoWrongSecond) {
  const int64_t june = daysOf(2027, 6, 9) * 86400 + 10 * 3600;  // 2027-06-09 10:00 UTC
  const int64_t newYear = daysOf(2017, 1, 1) * 86400;
  struct Case {
    std::string name;
    Signal signal;
    int endMinutes;  // the last minutes, of which at least 90 % of the pulses are labelled
  };
  std::vector<Case> cases;
  auto add = [&](const std::string& name, int64_t start, int minutes) -> Signal& {
    Case c;
    c.name = name;
    c.signal.start = start;
    c.signal.minutes = minutes;
    c.endMinutes = 20;
    cases.push_back(c);
    return cases.back().signal;
  };
  add("clean", june, 30);
  add("clean, the clock an hour off", june, 30).clockError = 3600;
  // Both changes of the legal time, with the hour before announcing them: UTC runs on.
  add("summer time begins", lastSunday(2027, 3) - 40 * 60, 80);
  add("summer time ends", lastSunday(2027, 10) - 40 * 60, 80);
  // A leap second whose 23:59:59 pulse is lost: two silent seconds where one was due.
  Signal& leap = add("leap second, 23:59:59 lost", newYear - 1800, 60);
  leap.leapAfter = newYear;
  leap.lost = {newYear - 1};
  Signal& leapClock = add("leap second, 23:59:59 lost, the clock off", newYear - 1800, 60);
  leapClock = leap;
  leapClock.clockError = -7200;
  // The receiver's output moves by 0.4 s at second k of a minute (a new receiver): the count
  // sees no marks where it counts them, holds on for an hour and drops; the phase is found again.
  for (int k : {0, 1, 17, 30, 44, 58, 59}) {
    Signal& s = add("the output 0.4 s later from second " + std::to_string(k), june, 100);
    s.shiftAt = static_cast<double>(june + 10 * 60 + k);
    s.shift = 0.4;
  }
  // No pulse for over an hour from second k, then a clean signal.
  for (int k : {5, 31, 59}) {
    Signal& s = add("silent 62 minutes from second " + std::to_string(k), june, 100);
    double from = static_cast<double>(june + 10 * 60 + k);
    s.silent = {{from, from + 62 * 60}};
  }
  // Weak: a third of the pulses lost for an hour, the phase lost now and then, then clean.
  Signal& weak = add("a third of the pulses lost, then clean", june, 120);
  weak.lossRate = 0.33;
  weak.lossUntil = static_cast<double>(june + 90 * 60);
  weak.silent = {{static_cast<double>(june + 95 * 60 + 13), static_cast<double>(june + 97 * 60)}};
  for (const Case& c : cases) {
    Result r = run(c.signal, c.endMinutes);
    SCOPED_TRACE(c.name + ": " + std::to_string(r.samples) + " samples, " +
                 std::to_string(r.labelledAtEnd) + " of " + std::to_string(r.pulsesAtEnd) +
                 " labelled at the end; " + r.firstWrong + r.log);
    EXPECT_EQ(r.wrong, 0);
    EXPECT_GE(r.labelledAtEnd, 0.9 * static_cast<double>(r.pulsesAtEnd));
    std::printf("%-48s %6lld samples, %5.1f %% of the last %d minutes' pulses labelled\n",
                c.name.c_str(), static_cast<long long>(r.samples),
                100.0 * static_cast<double>(r.labelledAtEnd) / static_cast<double>(r.pulsesAtEnd),
                c.endMinutes);
  }
}

// A second transmitter after 40 minutes of the station: its time, a day on or the signal played
// back late, never gives a sample, with or without a synchronised clock, and the station's
// seconds are labelled again once it is back.
TEST(RefclockOwnSignal, ASecondTransmittersTimeGivesNoSample) {
  const int64_t june = daysOf(2027, 6, 9) * 86400 + 10 * 3600;
  struct Row {
    int minutes;
    int64_t shift;
  } const rows[] = {{1, 86400}, {10, 86400}, {60, 86400}, {120, 86400}, {30, -60}, {30, -3600}};
  for (const Row& row : rows) {
    for (bool synchronised : {false, true}) {
      Signal s;
      s.start = june;
      s.minutes = 40 + row.minutes + 30;
      s.synchronised = synchronised;
      s.otherFrom = 40;
      s.otherMinutes = row.minutes;
      s.otherShift = row.shift;
      Result r = run(s, 20);
      SCOPED_TRACE(std::to_string(row.minutes) + " minutes " + std::to_string(row.shift) +
                   " s away" + (synchronised ? ", synchronised" : "") + ": " + r.firstWrong +
                   r.log);
      EXPECT_EQ(r.wrong, 0);
      EXPECT_GE(r.labelledAtEnd, 0.9 * static_cast<double>(r.pulsesAtEnd));
    }
  }
}

}  // namespace
