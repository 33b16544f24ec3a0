#include "refclock/decode/signal/time_evidence.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "platform/common/legal_time.h"

namespace refclock {

namespace {

// The evidence for a field's value of code `code`: half of each second's ratio, signed by the bit
// the value gives; with its own parity bit when it has one. A second of no weight (a fixed bit or
// a marker inside the field) tells no value from another.
double agreement(const double* evidence, const CodeField& field, const ParityGroup* parity,
                 unsigned code) {
  double sum = 0;
  for (int i = 0; i < field.width; ++i) {
    if (field.weights[static_cast<size_t>(i)] == 0) continue;
    bool bit = (code >> i) & 1;
    sum += bit ? evidence[field.first + i] : -evidence[field.first + i];
  }
  if (parity) {
    bool bit = (std::popcount(code) & 1) == parity->even;
    sum += bit ? evidence[parity->last] : -evidence[parity->last];
  }
  return sum / 2;
}

double agreement(const TimeCode& code, const double* evidence, const CodeField& field, int value) {
  return agreement(evidence, field, ownParity(code, field), codePattern(field, value));
}

// The parity of the ones in the field's code of `value`.
int odd(const CodeField& field, int value) { return std::popcount(codePattern(field, value)) & 1; }

// Half a bit's ratio, signed by the bit.
double signedHalf(double evidence, bool bit) { return (bit ? evidence : -evidence) / 2; }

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

bool isDate(Quantity q) { return q != Quantity::kMinute && q != Quantity::kHour; }

bool covers(const ParityGroup& p, const CodeField& f) {
  return f.first >= p.first && f.first <= coveredEnd(p);
}

// A parity group that covers more than one field, all of the date (or all of the time of day
// when `date` is false); the rest have their own field or none.
bool sharedOver(const TimeCode& code, const ParityGroup& p, bool date) {
  int fields = 0;
  for (const CodeField& f : code.fields) {
    if (!covers(p, f)) continue;
    if (isDate(f.quantity) != date || ownParity(code, f) == &p) return false;
    ++fields;
  }
  return fields > 1;
}

// Whether minute `minuteOfHour` of the time sent carries the call sign.
bool callMinute(const TimeCode& code, int64_t minuteOfHour) {
  for (int m : code.callMinutes)
    if (m == minuteOfHour) return true;
  return false;
}

// Whether a second of a call minute gives way to the call sign and the service notices after it.
bool givesWay(const TimeCode& code, int second) {
  return !code.callMinutes.empty() && second >= code.callFirst && second < kB;
}

int weekdayValue(const CodeField& field, int weekday) {
  return field.quantity == Quantity::kSundayWeekday ? weekday % 7 : weekday;
}

// The date and time of day of a telegram, as a field reads it.
struct NamedTime {
  int minute, hour, day, weekday, month, year;
};

// The seconds that speak for a field: its weighted ones and its own parity bit.
double fieldWeight(const TimeCode& code, const double* weight, const CodeField& field) {
  double w = 0;
  for (int i = 0; i < field.width; ++i)
    if (field.weights[static_cast<size_t>(i)] != 0) w += weight[field.first + i];
  if (const ParityGroup* p = ownParity(code, field)) w += weight[p->last];
  return w;
}

// The table's DUT1 bits for `tenths`, as (index, bit) pairs; false for a value it cannot send.
bool dut1Bits(const Dut1& d, int tenths, std::vector<std::pair<int, bool>>* bits) {
  bits->clear();
  int size = tenths < 0 ? -tenths : tenths;
  if (d.form == Dut1Form::kUnary) {
    if (size > d.count) return false;
    for (int i = 0; i < 2 * d.count; ++i) {
      bool minus = i >= d.count;
      int k = minus ? i - d.count : i;
      bits->push_back({d.first + i, (minus == (tenths < 0)) && k < size});
    }
    return true;
  }
  if (size > 9) return false;
  for (int i = 0; i < 3; ++i) bits->push_back({d.signFirst + i, (i == 1) == (tenths < 0)});
  for (int i = 0; i < d.count; ++i) bits->push_back({d.first + i, (size >> (d.count - 1 - i)) & 1});
  return true;
}

}  // namespace

void TimeEvidence::add(int64_t minute, int index, double one) {
  if (index < 0 || index >= code_->bits) return;
  if (minutes_.empty() || minutes_.back().first < minute) {
    minutes_.emplace_back(minute, Bits{});
    while (minutes_.size() > kMinutesKept) minutes_.pop_front();
  }
  for (auto it = minutes_.rbegin(); it != minutes_.rend(); ++it) {
    if (it->first == minute) {
      it->second[static_cast<size_t>(index)] += one;
      return;
    }
  }
}

void TimeEvidence::clear() { minutes_.clear(); }

bool TimeEvidence::misread(const Bits& bits) const {
  // A fixed bit reads clearly wrong, or both zone bits read clearly alike. A fixed bit where the
  // call sign may be says nothing before the minute is known.
  const double k = kMisread;
  for (const FixedBit& b : code_->fixedBits) {
    if (givesWay(*code_, b.second)) continue;
    if (b.value == 0 ? bits[b.second] > k : bits[b.second] < -k) return true;
  }
  const Zone& zone = code_->zone;
  if (zone.summerBit < 0 || zone.winterBit < 0) return false;
  double summer = bits[zone.summerBit], winter = bits[zone.winterBit];
  return (summer > k && winter > k) || (summer < -k && winter < -k);
}

double TimeEvidence::support(int64_t minute, int64_t utcMinute) const {
  const TimeCode& code = *code_;
  const Bits* bits = nullptr;
  for (auto it = minutes_.rbegin(); it != minutes_.rend() && it->first >= minute; ++it)
    if (it->first == minute) bits = &it->second;
  if (!bits || misread(*bits)) return 0;
  const Zone& zone = code.zone;
  int64_t named = utcMinute - (1 - code.namesMinute) * 60;
  bool summer = summerAt(zone, named);
  int64_t local = named + offsetMinutesAt(zone, named) * 60;
  int64_t days = legal::floorDiv(local, 86400);
  NamedTime t{};
  legal::civilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>((local - days * 86400) / 3600);
  t.minute = static_cast<int>((local - days * 86400) / 60 % 60);
  t.weekday = weekdayOf(days);
  bool call = callMinute(code, t.minute);
  const Bits& b = *bits;
  double sum = 0;
  if (zone.summerBit >= 0 && zone.winterBit >= 0) {
    sum = ((summer ? b[zone.summerBit] : -b[zone.summerBit]) +
           (summer ? -b[zone.winterBit] : b[zone.winterBit])) /
          2;
  } else if (zone.summerBit >= 0) {
    sum = signedHalf(b[zone.summerBit], summer);
  }
  // Each field by its own bits, and the parity of the groups that cover more than one.
  for (const CodeField& f : code.fields) {
    if (call && givesWay(code, f.first + f.width - 1)) continue;
    sum += agreement(code, b.data(), f, valueFor(f, t));
  }
  for (const ParityGroup& p : code.parities) {
    int ones = 0;
    bool shared = true;
    for (const CodeField& f : code.fields) {
      if (!covers(p, f)) continue;
      if (ownParity(code, f) == &p) shared = false;
      ones += odd(f, valueFor(f, t));
    }
    bool bit = (ones & 1) == p.even;
    if (shared && !(call && givesWay(code, p.last))) sum += (bit ? b[p.last] : -b[p.last]) / 2;
  }
  if (code.leapYearBit >= 0) sum += signedHalf(b[code.leapYearBit], daysInMonth(t.year, 2) == 29);
  return sum;
}

TimeEvidence::Time TimeEvidence::decide(int64_t minute) const {
  const TimeCode& code = *code_;
  const CodeField& minuteField = fieldOf(code, Quantity::kMinute);
  const CodeField& hourField = fieldOf(code, Quantity::kHour);
  Time t;
  // The codes of the minute's and the hour's values, made once for the many minutes.
  const ParityGroup* minuteParity = ownParity(code, minuteField);
  const ParityGroup* hourParity = ownParity(code, hourField);
  const ParityGroup* timeParity = nullptr;  // MSF's, over the hour and the minute together
  for (const ParityGroup& p : code.parities)
    if (sharedOver(code, p, false)) timeParity = &p;
  std::array<unsigned, 60> minuteCodes{};
  std::array<unsigned, 24> hourCodes{};
  for (int v = 0; v < 60; ++v) minuteCodes[v] = codePattern(minuteField, v);
  for (int v = 0; v < 24; ++v) hourCodes[v] = codePattern(hourField, v);
  auto used = [&](int64_t m, const Bits& bits) {
    int64_t age = minute - m;
    return age >= 0 && age < kMinutesPerField && !misread(bits);
  };
  // The minute field: its value at `minute`, each older minute one less.
  std::array<double, 60> byMinute{};
  for (const auto& [m, bits] : minutes_) {
    if (!used(m, bits)) continue;
    int64_t age = minute - m;
    for (int v = 0; v < 60; ++v)
      byMinute[v] += agreement(bits.data(), minuteField, minuteParity,
                               minuteCodes[((v - age) % 60 + 60) % 60]);
  }
  Choice mm = choose(byMinute.data(), 0, 59);
  auto minuteAt = [&](int64_t age) { return ((mm.value - age) % 60 + 60) % 60; };
  // The hour: that of each older minute follows from the minute chosen.
  std::array<double, 24> byHour{};
  for (const auto& [m, bits] : minutes_) {
    if (!used(m, bits)) continue;
    int64_t age = minute - m;
    for (int h = 0; h < 24; ++h) {
      int64_t then = legal::floorDiv(h * 60 + mm.value - age, 60);
      unsigned hourCode = hourCodes[((then % 24) + 24) % 24];
      byHour[h] += agreement(bits.data(), hourField, hourParity, hourCode);
      if (timeParity) {
        int ones = std::popcount(hourCode) + std::popcount(minuteCodes[minuteAt(age)]);
        byHour[h] += signedHalf(bits[timeParity->last], (ones & 1) == timeParity->even);
      }
    }
  }
  Choice hh = choose(byHour.data(), 0, 23);
  t.margin = std::min(mm.margin, hh.margin);
  if (t.margin < kMargin) return t;  // no date can make up for it
  // The sum of each bit, and of its weight, but where a call minute's call sign took its place.
  Bits fixed{}, weight{};
  for (const auto& [m, bits] : minutes_) {
    if (!used(m, bits)) continue;
    bool call = callMinute(code, minuteAt(minute - m));
    for (int i = 0; i < code.bits; ++i) {
      if (call && givesWay(code, i)) continue;
      fixed[i] += bits[i];
      weight[i] += std::fabs(bits[i]) / 2;
    }
  }
  // How much of the evidence the best values explain: garbage read steadily from a noise may
  // still leave one value ahead of its rivals, but never explains most of what was read.
  auto share = [](double score, double w) { return w > 0 ? score / w : 0; };
  double hourWeight = fieldWeight(code, weight.data(), hourField);
  if (timeParity) hourWeight += weight[timeParity->last];
  t.fit = std::min(share(byMinute[mm.value], fieldWeight(code, weight.data(), minuteField)),
                   share(byHour[hh.value], hourWeight));
  // The zone: one bit for summer time, the other for winter time, where the code sends them.
  const Zone& zone = code.zone;
  double summer = 0;
  if (zone.summerBit >= 0 && zone.winterBit >= 0)
    summer = (fixed[zone.summerBit] - fixed[zone.winterBit]) / 2;
  else if (zone.summerBit >= 0)
    summer = fixed[zone.summerBit] / 2;
  int offset = summer > 0 ? zone.summerMinutes : zone.standardMinutes;
  // The date: from the minutes of the same day only, its fields and the parities that cover them.
  const CodeField* dayField = nullptr;
  const CodeField* weekdayField = nullptr;
  const CodeField* monthField = nullptr;
  const CodeField& yearField = fieldOf(code, Quantity::kYear);
  for (const CodeField& f : code.fields) {
    if (f.quantity == Quantity::kDay || f.quantity == Quantity::kDayOfYear) dayField = &f;
    if (f.quantity == Quantity::kWeekday || f.quantity == Quantity::kSundayWeekday)
      weekdayField = &f;
    if (f.quantity == Quantity::kMonth) monthField = &f;
  }
  bool ofYear = dayField->quantity == Quantity::kDayOfYear;
  std::vector<const ParityGroup*> dateParities;
  for (const ParityGroup& p : code.parities)
    if (sharedOver(code, p, true)) dateParities.push_back(&p);
  std::array<bool, 2 * kB> dateBit{};
  for (const CodeField& f : code.fields) {
    if (!isDate(f.quantity)) continue;
    for (int i = 0; i < f.width; ++i)
      if (f.weights[static_cast<size_t>(i)] != 0) dateBit[f.first + i] = true;
    if (const ParityGroup* p = ownParity(code, f)) dateBit[p->last] = true;
  }
  for (const ParityGroup* p : dateParities) dateBit[p->last] = true;
  if (code.leapYearBit >= 0) dateBit[code.leapYearBit] = true;
  // The leap announcement over the same minutes, and DUT1 over those of the same hour.
  const LeapRule& leap = code.leap;
  double announced = 0, announcedWeight = 0, alsoAnnounced = 0, alsoWeight = 0;
  Bits thisHour{}, hourWeights{};
  Bits day{}, dayWeight{};
  int64_t sinceMidnight = hh.value * 60 + mm.value;
  int64_t sinceHour = ((mm.value - code.namesMinute) % 60 + 60) % 60;
  for (const auto& [m, bits] : minutes_) {
    if (misread(bits)) continue;
    int64_t age = minute - m;
    if (age < 0 || age > sinceMidnight) continue;
    bool call = callMinute(code, minuteAt(age));
    for (int i = 0; i < code.bits; ++i) {
      if (!dateBit[i] || (call && givesWay(code, i))) continue;
      day[i] += bits[i];
      dayWeight[i] += std::fabs(bits[i]) / 2;
    }
    if (!call && leap.announceBit >= 0) {
      announced += bits[leap.announceBit];
      announcedWeight += std::fabs(bits[leap.announceBit]);
      if (leap.secondAnnounceBit >= 0) {
        alsoAnnounced += bits[leap.secondAnnounceBit];
        alsoWeight += std::fabs(bits[leap.secondAnnounceBit]);
      }
    }
    if (age <= sinceHour) {
      for (int i = 0; i < code.bits; ++i) {
        thisHour[i] += bits[i];
        hourWeights[i] += std::fabs(bits[i]) / 2;
      }
    }
  }
  std::array<double, 367> byDay{};
  std::array<double, 8> byWeekday{};  // 1 Monday to 7 Sunday
  std::array<double, 13> byMonth{};
  std::array<double, 100> byYear{};
  // The parity of each value's code.
  std::array<int, 367> oddDay{};
  std::array<int, 8> oddWeekday{};
  std::array<int, 13> oddMonth{};
  std::array<int, 100> oddYear{};
  int lastDay = ofYear ? 366 : 31;
  for (int v = 1; v <= lastDay; ++v) byDay[v] = agreement(code, day.data(), *dayField, v);
  if (weekdayField) {
    for (int v = 1; v <= 7; ++v)
      byWeekday[v] = agreement(code, day.data(), *weekdayField, weekdayValue(*weekdayField, v));
  }
  if (monthField) {
    for (int v = 1; v <= 12; ++v) byMonth[v] = agreement(code, day.data(), *monthField, v);
  }
  for (int v = 0; v < 100; ++v) byYear[v] = agreement(code, day.data(), yearField, v);
  for (int v = 1; v <= lastDay; ++v) oddDay[v] = odd(*dayField, v);
  if (weekdayField) {
    for (int v = 1; v <= 7; ++v) oddWeekday[v] = odd(*weekdayField, weekdayValue(*weekdayField, v));
  }
  if (monthField) {
    for (int v = 1; v <= 12; ++v) oddMonth[v] = odd(*monthField, v);
  }
  for (int v = 0; v < 100; ++v) oddYear[v] = odd(yearField, v);
  // Which fields each shared date parity covers, and its bit's evidence.
  struct DateParity {
    bool year, month, day, weekday, even;
    double bit;
  };
  std::vector<DateParity> parities;
  for (const ParityGroup* p : dateParities) {
    parities.push_back({covers(*p, yearField), monthField && covers(*p, *monthField),
                        covers(*p, *dayField), weekdayField && covers(*p, *weekdayField), p->even,
                        day[p->last]});
  }
  double best = -1e300, rival = -1e300;
  int64_t bestDays = 0;
  // No day and weekday can add more than their best values and the parities: a year and month
  // that cannot reach the runner-up so far need not be gone through.
  double bestDay = *std::max_element(byDay.begin() + 1, byDay.begin() + lastDay + 1);
  double most = bestDay;
  if (weekdayField) most += *std::max_element(byWeekday.begin() + 1, byWeekday.end());
  for (const DateParity& p : parities) most += std::fabs(p.bit) / 2;
  // The years and months best first, so that the runner-up is soon high enough to pass over
  // the rest. A code with the day of the year has a year alone, and perhaps its leap-year bit.
  int months = monthField ? 12 : 1;
  std::vector<std::pair<double, int>> yearMonths(static_cast<size_t>(100 * months));
  for (int y = 0; y < 100; ++y) {
    for (int mo = 1; mo <= months; ++mo) {
      double score = byYear[y];
      if (monthField) score += byMonth[mo];
      if (code.leapYearBit >= 0)
        score += signedHalf(day[code.leapYearBit], daysInMonth(code.century + y, 2) == 29);
      yearMonths[static_cast<size_t>(y * months + mo - 1)] = {score, y * months + mo - 1};
    }
  }
  std::sort(yearMonths.begin(), yearMonths.end(), std::greater<>());
  for (const auto& [yearMonth, which] : yearMonths) {
    if (yearMonth + most <= rival) break;
    int y = which / months, mo = which % months + 1;
    int year = code.century + y;
    int64_t first = legal::daysFromCivil(year, ofYear ? 1 : mo, 1);
    int daysThen = ofYear ? (daysInMonth(year, 2) == 29 ? 366 : 365) : daysInMonth(year, mo);
    for (int d = 1; d <= daysThen; ++d) {
      int weekday = weekdayOf(first + d - 1);
      double s = yearMonth + byDay[d];
      if (weekdayField) s += byWeekday[weekday];
      for (const DateParity& p : parities) {
        int ones = (p.year ? oddYear[y] : 0) ^ (p.month ? oddMonth[mo] : 0) ^
                   (p.day ? oddDay[d] : 0) ^ (p.weekday ? oddWeekday[weekday] : 0);
        s += ((ones == 1) == p.even ? p.bit : -p.bit) / 2;
      }
      if (s > best) {
        rival = best;
        best = s;
        bestDays = first + d - 1;
      } else if (s > rival) {
        rival = s;
      }
    }
  }
  if (zone.summerBit >= 0)
    t.margin = std::min({t.margin, best - rival, std::fabs(summer) * 2});
  else
    t.margin = std::min(t.margin, best - rival);
  double dayTotal = 0;
  for (int i = 0; i < code.bits; ++i)
    if (dateBit[i]) dayTotal += dayWeight[i];
  t.fit = std::min(t.fit, dayTotal > 0 ? best / dayTotal : 0);
  t.offsetMinutes = offset;
  int64_t local = (bestDays * 24 + hh.value) * 60 + mm.value;
  int64_t named = (local - offset) * 60;
  t.utcMinute = named + (1 - code.namesMinute) * 60;
  // The fixed bits as they must be; and the zone that the date has then.
  bool fixedAgree = true;
  for (const FixedBit& b : code.fixedBits)
    if (b.value == 0 ? fixed[b.second] > 0 : fixed[b.second] < 0) fixedAgree = false;
  bool zoneAgrees = offsetMinutesAt(zone, named) == offset;
  t.found = t.margin >= kMargin && t.fit >= kLeastFit && fixedAgree && zoneAgrees;
  // A bit reads 1 clearly: by the margin, and for the most part.
  auto clearOne = [](double sum, double w) { return sum >= kMargin && sum >= kLeastFit * w; };
  t.leapWarning = t.found && leap.announceBit >= 0 && clearOne(announced, announcedWeight) &&
                  (leap.secondAnnounceBit < 0 || clearOne(alsoAnnounced, alsoWeight));
  // DUT1 changes seldom: it is read only when one value beats every other by the margin.
  const Dut1& dut1 = code.dut1;
  if (t.found && dut1.form != Dut1Form::kNone) {
    constexpr int kMost = 9;
    std::array<double, 2 * kMost + 1> byDut1;
    byDut1.fill(-1e300);
    std::vector<std::pair<int, bool>> bits;
    dut1Bits(dut1, 0, &bits);
    double dut1Weight = 0;
    for (const auto& [i, bit] : bits) dut1Weight += hourWeights[i];
    for (int v = -kMost; v <= kMost; ++v) {
      if (!dut1Bits(dut1, v, &bits)) continue;
      double s = 0;
      for (const auto& [i, bit] : bits) s += signedHalf(thisHour[i], bit);
      byDut1[v + kMost] = s;
    }
    if (dut1.form == Dut1Form::kSignMagnitude) {
      // Nought may be sent with either sign.
      double minusNought = 0;
      for (int i = 0; i < 3; ++i) minusNought += signedHalf(thisHour[dut1.signFirst + i], i == 1);
      for (int i = 0; i < dut1.count; ++i) minusNought -= thisHour[dut1.first + i] / 2;
      byDut1[kMost] = std::max(byDut1[kMost], minusNought);
    }
    Choice c = choose(byDut1.data(), 0, 2 * kMost);
    t.dut1Read = c.margin >= kMargin && share(byDut1[c.value], dut1Weight) >= kLeastFit;
    t.dut1 = t.dut1Read ? c.value - kMost : 0;
  }
  return t;
}

}  // namespace refclock
