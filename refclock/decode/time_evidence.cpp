#include "refclock/decode/time_evidence.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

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

bool TimeEvidence::misread(const Bits& bits) {
  // Second 0 is always a 0, second 20 always a 1, and one of seconds 17 and 18 is a 1.
  const double k = kMisread;
  return bits[0] > k || bits[20] < -k || (bits[17] > k && bits[18] > k) ||
         (bits[17] < -k && bits[18] < -k);
}

double TimeEvidence::support(int64_t minute, int64_t utcMinute) const {
  const Bits* bits = nullptr;
  for (auto it = minutes_.rbegin(); it != minutes_.rend() && it->first >= minute; ++it)
    if (it->first == minute) bits = &it->second;
  if (!bits || misread(*bits)) return 0;
  legal::CivilTime t = legal::legalTimeAt(utcMinute);
  bool summer = legal::offsetFromUtc(utcMinute) == 7200;
  int64_t days = legal::daysFromCivil(t.year, t.month, t.day);
  int weekday = static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;
  const Bits& b = *bits;
  double sum = ((summer ? b[17] : -b[17]) + (summer ? -b[18] : b[18])) / 2;
  sum += agreement(&b[21], t.minute, 7, true) + agreement(&b[29], t.hour, 6, true);
  int odd = (ones(t.day) + ones(weekday) + ones(t.month) + ones(t.year % 100)) & 1;
  sum += agreement(&b[36], t.day, 6, false) + agreement(&b[42], weekday, 3, false) +
         agreement(&b[45], t.month, 5, false) + agreement(&b[50], t.year % 100, 8, false) +
         (odd ? b[58] : -b[58]) / 2;
  return sum;
}

TimeEvidence::Time TimeEvidence::decide(int64_t minute) const {
  Time t;
  // The minute field: its value at `minute`, each older minute one less.
  std::array<double, 60> byMinute{};
  Bits fixed{}, weight{};
  for (const auto& [m, bits] : minutes_) {
    if (misread(bits)) continue;
    int64_t age = minute - m;
    if (age < 0 || age >= kMinutesPerField) continue;
    for (int v = 0; v < 60; ++v)
      byMinute[v] += agreement(&bits[21], static_cast<int>(((v - age) % 60 + 60) % 60), 7, true);
    for (int i = 0; i < 59; ++i) {
      fixed[i] += bits[i];
      weight[i] += std::fabs(bits[i]) / 2;
    }
  }
  Choice mm = choose(byMinute.data(), 0, 59);
  // The hour: that of each older minute follows from the minute chosen.
  std::array<double, 24> byHour{};
  for (const auto& [m, bits] : minutes_) {
    if (misread(bits)) continue;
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
  // How much of the evidence the best values explain: garbage read steadily from a noise may
  // still leave one value ahead of its rivals, but never explains most of what was read.
  auto share = [&](double score, int from, int to) {
    double w = 0;
    for (int i = from; i <= to; ++i) w += weight[i];
    return w > 0 ? score / w : 0;
  };
  t.fit = std::min(share(byMinute[mm.value], 21, 28), share(byHour[hh.value], 29, 35));
  // The zone: bit 17 for summer time, bit 18 for winter time.
  double summer = (fixed[17] - fixed[18]) / 2;
  int offset = summer > 0 ? 120 : 60;
  // The date: from the minutes of the same day only.
  Bits day{}, dayWeight{};
  int64_t sinceMidnight = hh.value * 60 + mm.value;
  for (const auto& [m, bits] : minutes_) {
    if (misread(bits)) continue;
    int64_t age = minute - m;
    if (age < 0 || age > sinceMidnight) continue;
    for (int i = 36; i < 59; ++i) {
      day[i] += bits[i];
      dayWeight[i] += std::fabs(bits[i]) / 2;
    }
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
  int bestYear = 0, bestMonth = 0, bestDate = 0;
  std::array<int, 100> odd{};  // the parity of each value's code
  for (int v = 0; v < 100; ++v) odd[v] = ones(v) & 1;
  // No day and weekday can add more than their best values and the parity: a year and month
  // that cannot reach the runner-up so far need not be gone through.
  double bestDay = *std::max_element(byDay.begin() + 1, byDay.end());
  double bestWeekday = *std::max_element(byWeekday.begin() + 1, byWeekday.end());
  double most = bestDay + bestWeekday + std::fabs(day[58]) / 2;
  // The years and months best first, so that the runner-up is soon high enough to pass over
  // the rest.
  std::array<std::pair<double, int>, 1200> yearMonths;
  for (int y = 0; y < 100; ++y)
    for (int mo = 1; mo <= 12; ++mo)
      yearMonths[y * 12 + mo - 1] = {byYear[y] + byMonth[mo], y * 12 + mo - 1};
  std::sort(yearMonths.begin(), yearMonths.end(), std::greater<>());
  for (const auto& [yearMonth, which] : yearMonths) {
    if (yearMonth + most <= rival) break;
    int y = which / 12, mo = which % 12 + 1;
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
        bestDate = d;
      } else if (s > rival) {
        rival = s;
      }
    }
  }
  t.margin = std::min({t.margin, best - rival, std::fabs(summer) * 2});
  double dayTotal = 0;
  for (int i = 36; i < 59; ++i) dayTotal += dayWeight[i];
  t.fit = std::min(t.fit, dayTotal > 0 ? best / dayTotal : 0);
  t.offsetMinutes = offset;
  int64_t local =
      (legal::daysFromCivil(bestYear, bestMonth, bestDate) * 24 + hh.value) * 60 + mm.value;
  t.utcMinute = (local - offset) * 60;
  // The fixed bits: 0 for second 0, 1 for second 20; and the zone that the date has then.
  bool fixedAgree = fixed[0] <= 0 && fixed[20] >= 0;
  bool zoneAgrees = legal::offsetFromUtc(t.utcMinute) == offset * 60;
  t.found = t.margin >= kMargin && t.fit >= kLeastFit && fixedAgree && zoneAgrees;
  return t;
}

}  // namespace refclock
