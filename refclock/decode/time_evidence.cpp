#include "refclock/decode/time_evidence.h"

#include <algorithm>
#include <cmath>

#include "platform/common/legal_time.h"

namespace refclock {

namespace {

// The evidence for a field's value: half of each bit's ratio, signed by the bit the value gives.
double agreement(const double* evidence, int value, int bits, bool withParity) {
  // Binary-coded decimal, lowest bit first.
  int code = (value % 10) | ((value / 10) << 4);
  double sum = 0;
  int ones = 0;
  for (int i = 0; i < bits; ++i) {
    bool bit = (code >> i) & 1;
    ones += bit;
    sum += bit ? evidence[i] : -evidence[i];
  }
  if (withParity) sum += (ones & 1) ? evidence[bits] : -evidence[bits];
  return sum / 2;
}

int ones(int value) {
  int code = (value % 10) | ((value / 10) << 4);
  return __builtin_popcount(static_cast<unsigned>(code));
}

// The best of the scores from `first` to `last` and its margin over the next.
struct Choice {
  int value = -1;
  double margin = 0;
};
Choice choose(const double* score, int first, int last) {
  Choice c;
  double best = -1e300, rival = -1e300;
  for (int v = first; v <= last; ++v) {
    if (score[v] > best) {
      rival = best;
      best = score[v];
      c.value = v;
    } else if (score[v] > rival) {
      rival = score[v];
    }
  }
  c.margin = best - rival;
  return c;
}

int daysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

void TimeEvidence::add(int64_t minute, int second, double one) {
  if (second < 0 || second > 58) return;
  if (minutes_.empty() || minutes_.back().first < minute) {
    minutes_.emplace_back(minute, Bits{});
    while (minutes_.size() > kMinutesKept) minutes_.pop_front();
  }
  for (auto it = minutes_.rbegin(); it != minutes_.rend(); ++it) {
    if (it->first == minute) {
      it->second[second] += one;
      return;
    }
  }
}

void TimeEvidence::clear() { minutes_.clear(); }

TimeEvidence::Time TimeEvidence::decide(int64_t minute) const {
  Time t;
  // The minute field: its value at `minute`, each older minute one less.
  std::array<double, 60> byMinute{};
  Bits fixed{};
  for (const auto& [m, bits] : minutes_) {
    int64_t age = minute - m;
    if (age < 0 || age >= kMinutesPerField) continue;
    for (int v = 0; v < 60; ++v)
      byMinute[v] += agreement(&bits[21], static_cast<int>(((v - age) % 60 + 60) % 60), 7, true);
    for (int i = 0; i < 59; ++i) fixed[i] += bits[i];
  }
  Choice mm = choose(byMinute.data(), 0, 59);
  // The hour: that of each older minute follows from the minute chosen.
  std::array<double, 24> byHour{};
  for (const auto& [m, bits] : minutes_) {
    int64_t age = minute - m;
    if (age < 0 || age >= kMinutesPerField) continue;
    for (int h = 0; h < 24; ++h) {
      int64_t then = legal::floorDiv(h * 60 + mm.value - age, 60);
      byHour[h] += agreement(&bits[29], static_cast<int>(((then % 24) + 24) % 24), 6, true);
    }
  }
  Choice hh = choose(byHour.data(), 0, 23);
  t.margin = std::min(mm.margin, hh.margin);
  if (t.margin < kMargin) return t;  // no date can make up for it
  // The zone: bit 17 for summer time, bit 18 for winter time.
  double summer = (fixed[17] - fixed[18]) / 2;
  int offset = summer > 0 ? 120 : 60;
  // The date: from the minutes of the same day only.
  Bits day{};
  int64_t sinceMidnight = hh.value * 60 + mm.value;
  for (const auto& [m, bits] : minutes_) {
    int64_t age = minute - m;
    if (age < 0 || age > sinceMidnight) continue;
    for (int i = 36; i < 59; ++i) day[i] += bits[i];
  }
  std::array<double, 32> byDay{};
  std::array<double, 8> byWeekday{};
  std::array<double, 13> byMonth{};
  std::array<double, 100> byYear{};
  for (int v = 1; v <= 31; ++v) byDay[v] = agreement(&day[36], v, 6, false);
  for (int v = 1; v <= 7; ++v) byWeekday[v] = agreement(&day[42], v, 3, false);
  for (int v = 1; v <= 12; ++v) byMonth[v] = agreement(&day[45], v, 5, false);
  for (int v = 0; v < 100; ++v) byYear[v] = agreement(&day[50], v, 8, false);
  double best = -1e300, rival = -1e300;
  int bestYear = 0, bestMonth = 0, bestDay = 0;
  std::array<int, 100> odd{};  // the parity of each value's code
  for (int v = 0; v < 100; ++v) odd[v] = ones(v) & 1;
  for (int y = 0; y < 100; ++y) {
    for (int mo = 1; mo <= 12; ++mo) {
      double yearMonth = byYear[y] + byMonth[mo];
      int yearMonthOdd = odd[y] ^ odd[mo];
      int64_t first = legal::daysFromCivil(2000 + y, mo, 1);
      for (int d = 1; d <= daysIn(2000 + y, mo); ++d) {
        int weekday = static_cast<int>(((first + d - 1 + 3) % 7 + 7) % 7) + 1;  // 1 Monday
        int parity = yearMonthOdd ^ odd[d] ^ odd[weekday];
        double s = yearMonth + byDay[d] + byWeekday[weekday] + (parity ? day[58] : -day[58]) / 2;
        if (s > best) {
          rival = best;
          best = s;
          bestYear = 2000 + y;
          bestMonth = mo;
          bestDay = d;
        } else if (s > rival) {
          rival = s;
        }
      }
    }
  }
  t.margin = std::min({t.margin, best - rival, std::fabs(summer) * 2});
  t.offsetMinutes = offset;
  int64_t local =
      (legal::daysFromCivil(bestYear, bestMonth, bestDay) * 24 + hh.value) * 60 + mm.value;
  t.utcMinute = (local - offset) * 60;
  // The fixed bits: 0 for second 0, 1 for second 20; and the zone that the date has then.
  bool fixedAgree = fixed[0] <= 0 && fixed[20] >= 0;
  bool zoneAgrees = legal::offsetFromUtc(t.utcMinute) == offset * 60;
  t.found = t.margin >= kMargin && fixedAgree && zoneAgrees;
  return t;
}

}  // namespace refclock
