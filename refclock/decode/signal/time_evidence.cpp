#include "refclock/decode/signal/time_evidence.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <utility>

#include "platform/common/legal_time.h"

namespace refclock {

namespace {

// The evidence for a field's value of code `code`: half of each second's ratio, signed by the bit
// the value gives; with its own parity bit when it has one.
double agreement(const double* evidence, const CodeField& field, const ParityGroup* parity,
                 unsigned code) {
  double sum = 0;
  for (int i = 0; i < field.width; ++i) {
    bool bit = (code >> i) & 1;
    sum += bit ? evidence[field.first + i] : -evidence[field.first + i];
  }
  if (parity) {
    bool bit = (std::popcount(code) & 1) == parity->even;
    sum += bit ? evidence[parity->last] : -evidence[parity->last];
  }
  return sum / 2;
}

double agreement(const double* evidence, const CodeField& field, int value) {
  return agreement(evidence, field, ownParity(kDcf77, field), codePattern(field, value));
}

// The parity of the ones in the field's code of `value`.
int odd(const CodeField& field, int value) { return std::popcount(codePattern(field, value)) & 1; }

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

}  // namespace

void TimeEvidence::add(int64_t minute, int second, double one) {
  if (second < 0 || second >= kDcf77.bits) return;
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
  // A fixed bit reads clearly wrong, or both zone bits read clearly alike.
  const double k = kMisread;
  for (const FixedBit& b : kDcf77.fixedBits)
    if (b.value == 0 ? bits[b.second] > k : bits[b.second] < -k) return true;
  double summer = bits[kDcf77.zone.summerBit], winter = bits[kDcf77.zone.winterBit];
  return (summer > k && winter > k) || (summer < -k && winter < -k);
}

namespace {

// The date and time of day of a telegram, as a field reads it.
struct NamedTime {
  int minute, hour, day, weekday, month, year;
};

// The last second of a field and of its own parity bit.
int lastOf(const CodeField& field) {
  const ParityGroup* p = ownParity(kDcf77, field);
  return p ? p->last : field.first + field.width - 1;
}

}  // namespace

double TimeEvidence::support(int64_t minute, int64_t utcMinute) const {
  const Bits* bits = nullptr;
  for (auto it = minutes_.rbegin(); it != minutes_.rend() && it->first >= minute; ++it)
    if (it->first == minute) bits = &it->second;
  if (!bits || misread(*bits)) return 0;
  const Zone& zone = kDcf77.zone;
  legal::CivilTime c = legal::legalTimeAt(utcMinute);
  bool summer = summerAt(zone, utcMinute);
  NamedTime t = {c.minute, c.hour, c.day, weekdayOf(legal::daysFromCivil(c.year, c.month, c.day)),
                 c.month,  c.year};
  const Bits& b = *bits;
  double sum = ((summer ? b[zone.summerBit] : -b[zone.summerBit]) +
                (summer ? -b[zone.winterBit] : b[zone.winterBit])) /
               2;
  // Each field by its own bits, and the parity of the groups that cover more than one.
  for (const CodeField& f : kDcf77.fields) sum += agreement(b.data(), f, valueFor(f, t));
  for (const ParityGroup& p : kDcf77.parities) {
    int ones = 0;
    bool shared = true;
    for (const CodeField& f : kDcf77.fields) {
      if (f.first < p.first || f.first >= p.last) continue;
      if (ownParity(kDcf77, f) == &p) shared = false;
      ones += odd(f, valueFor(f, t));
    }
    bool bit = (ones & 1) == p.even;
    if (shared) sum += (bit ? b[p.last] : -b[p.last]) / 2;
  }
  return sum;
}

TimeEvidence::Time TimeEvidence::decide(int64_t minute) const {
  const TimeCode& code = kDcf77;
  const CodeField& minuteField = fieldOf(code, Quantity::kMinute);
  const CodeField& hourField = fieldOf(code, Quantity::kHour);
  Time t;
  // The codes of the minute's and the hour's values, made once for the many minutes.
  const ParityGroup* minuteParity = ownParity(code, minuteField);
  const ParityGroup* hourParity = ownParity(code, hourField);
  std::array<unsigned, 60> minuteCodes{};
  std::array<unsigned, 24> hourCodes{};
  for (int v = 0; v < 60; ++v) minuteCodes[v] = codePattern(minuteField, v);
  for (int v = 0; v < 24; ++v) hourCodes[v] = codePattern(hourField, v);
  // The minute field: its value at `minute`, each older minute one less.
  std::array<double, 60> byMinute{};
  Bits fixed{}, weight{};
  for (const auto& [m, bits] : minutes_) {
    if (misread(bits)) continue;
    int64_t age = minute - m;
    if (age < 0 || age >= kMinutesPerField) continue;
    for (int v = 0; v < 60; ++v)
      byMinute[v] += agreement(bits.data(), minuteField, minuteParity,
                               minuteCodes[((v - age) % 60 + 60) % 60]);
    for (int i = 0; i < code.bits; ++i) {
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
      byHour[h] +=
          agreement(bits.data(), hourField, hourParity, hourCodes[((then % 24) + 24) % 24]);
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
  t.fit = std::min(share(byMinute[mm.value], minuteField.first, lastOf(minuteField)),
                   share(byHour[hh.value], hourField.first, lastOf(hourField)));
  // The zone: one bit for summer time, the other for winter time.
  const Zone& zone = code.zone;
  double summer = (fixed[zone.summerBit] - fixed[zone.winterBit]) / 2;
  int offset = summer > 0 ? zone.summerMinutes : zone.standardMinutes;
  // The date: from the minutes of the same day only, its fields and the parity that covers them.
  const CodeField& dayField = fieldOf(code, Quantity::kDay);
  const CodeField& weekdayField = fieldOf(code, Quantity::kWeekday);
  const CodeField& monthField = fieldOf(code, Quantity::kMonth);
  const CodeField& yearField = fieldOf(code, Quantity::kYear);
  const ParityGroup* dateParity = nullptr;
  for (const ParityGroup& p : code.parities)
    if (p.first <= dayField.first && dayField.first < p.last) dateParity = &p;
  int dateFirst = dateParity->first, dateLast = dateParity->last;
  Bits day{}, dayWeight{};
  int64_t sinceMidnight = hh.value * 60 + mm.value;
  for (const auto& [m, bits] : minutes_) {
    if (misread(bits)) continue;
    int64_t age = minute - m;
    if (age < 0 || age > sinceMidnight) continue;
    for (int i = dateFirst; i <= dateLast; ++i) {
      day[i] += bits[i];
      dayWeight[i] += std::fabs(bits[i]) / 2;
    }
  }
  std::array<double, 32> byDay{};
  std::array<double, 8> byWeekday{};
  std::array<double, 13> byMonth{};
  std::array<double, 100> byYear{};
  // The parity of each value's code.
  std::array<int, 32> oddDay{};
  std::array<int, 8> oddWeekday{};
  std::array<int, 13> oddMonth{};
  std::array<int, 100> oddYear{};
  for (int v = 1; v <= 31; ++v) byDay[v] = agreement(day.data(), dayField, v);
  for (int v = 1; v <= 7; ++v) byWeekday[v] = agreement(day.data(), weekdayField, v);
  for (int v = 1; v <= 12; ++v) byMonth[v] = agreement(day.data(), monthField, v);
  for (int v = 0; v < 100; ++v) byYear[v] = agreement(day.data(), yearField, v);
  for (int v = 1; v <= 31; ++v) oddDay[v] = odd(dayField, v);
  for (int v = 1; v <= 7; ++v) oddWeekday[v] = odd(weekdayField, v);
  for (int v = 1; v <= 12; ++v) oddMonth[v] = odd(monthField, v);
  for (int v = 0; v < 100; ++v) oddYear[v] = odd(yearField, v);
  double parityBit = day[dateParity->last];
  double best = -1e300, rival = -1e300;
  int bestYear = 0, bestMonth = 0, bestDate = 0;
  // No day and weekday can add more than their best values and the parity: a year and month
  // that cannot reach the runner-up so far need not be gone through.
  double bestDay = *std::max_element(byDay.begin() + 1, byDay.end());
  double bestWeekday = *std::max_element(byWeekday.begin() + 1, byWeekday.end());
  double most = bestDay + bestWeekday + std::fabs(parityBit) / 2;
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
    int yearMonthOdd = oddYear[y] ^ oddMonth[mo];
    int64_t first = legal::daysFromCivil(code.century + y, mo, 1);
    for (int d = 1; d <= daysInMonth(code.century + y, mo); ++d) {
      int weekday = weekdayOf(first + d - 1);
      bool parity = (yearMonthOdd ^ oddDay[d] ^ oddWeekday[weekday]) == dateParity->even;
      double s = yearMonth + byDay[d] + byWeekday[weekday] + (parity ? parityBit : -parityBit) / 2;
      if (s > best) {
        rival = best;
        best = s;
        bestYear = code.century + y;
        bestMonth = mo;
        bestDate = d;
      } else if (s > rival) {
        rival = s;
      }
    }
  }
  t.margin = std::min({t.margin, best - rival, std::fabs(summer) * 2});
  double dayTotal = 0;
  for (int i = dateFirst; i <= dateLast; ++i) dayTotal += dayWeight[i];
  t.fit = std::min(t.fit, dayTotal > 0 ? best / dayTotal : 0);
  t.offsetMinutes = offset;
  int64_t local =
      (legal::daysFromCivil(bestYear, bestMonth, bestDate) * 24 + hh.value) * 60 + mm.value;
  t.utcMinute = (local - offset) * 60;
  // The fixed bits as they must be; and the zone that the date has then.
  bool fixedAgree = true;
  for (const FixedBit& b : code.fixedBits)
    if (b.value == 0 ? fixed[b.second] > 0 : fixed[b.second] < 0) fixedAgree = false;
  bool zoneAgrees = offsetMinutesAt(zone, t.utcMinute) == offset;
  t.found = t.margin >= kMargin && t.fit >= kLeastFit && fixedAgree && zoneAgrees;
  return t;
}

}  // namespace refclock
