#include "sim/dcf77.h"

#include <chrono>
#include <cmath>
#include <random>

namespace dcf77 {
namespace {

using namespace std::chrono;

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

UtcSeconds midnightUtc(year_month_day date) {
  return sys_days(date).time_since_epoch().count() * kDay;
}

// Sets `count` bits from `first` to the BCD code of `value`; returns the number of ones.
int putBcd(std::array<int, 60>& bits, int first, int count, int value) {
  static const int kWeights[8] = {1, 2, 4, 8, 10, 20, 40, 80};
  int ones = 0;
  for (int i = count - 1; i >= 0; --i) {
    bits[first + i] = value >= kWeights[i] ? 1 : 0;
    if (bits[first + i] != 0) {
      value -= kWeights[i];
      ++ones;
    }
  }
  return ones;
}

}  // namespace

// Summer time runs from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday
// of October.
UtcSeconds summerTimeStart(int year) {
  return midnightUtc(year_month_day(sys_days(std::chrono::year(year) / March / Sunday[last]))) +
         kHour;
}

UtcSeconds summerTimeEnd(int year) {
  return midnightUtc(year_month_day(sys_days(std::chrono::year(year) / October / Sunday[last]))) +
         kHour;
}

bool isSummerTime(UtcSeconds instant) {
  int year = static_cast<int>(year_month_day(floor<days>(sys_seconds(seconds(instant)))).year());
  return instant >= summerTimeStart(year) && instant < summerTimeEnd(year);
}

LegalTime legalTimeAt(UtcSeconds instant) {
  bool summer = isSummerTime(instant);
  sys_seconds local(seconds(instant + (summer ? 2 : 1) * kHour));
  sys_days day = floor<days>(local);
  year_month_day date(day);
  hh_mm_ss<seconds> time(local - day);
  LegalTime legal;
  legal.year = static_cast<int>(date.year());
  legal.month = static_cast<int>(static_cast<unsigned>(date.month()));
  legal.day = static_cast<int>(static_cast<unsigned>(date.day()));
  legal.hour = static_cast<int>(time.hours().count());
  legal.minute = static_cast<int>(time.minutes().count());
  legal.second = static_cast<int>(time.seconds().count());
  legal.weekday = static_cast<int>(weekday(day).iso_encoding());
  legal.summer = summer;
  return legal;
}

std::optional<UtcSeconds> instantOf(int year, int month, int day, int hour, int minute,
                                    int second) {
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  UtcSeconds local = midnightUtc(date) + hour * kHour + minute * kMinute + second;
  // Try summer time first, so the doubled autumn hour names its first occurrence.
  for (int offset : {2, 1}) {
    UtcSeconds instant = local - offset * kHour;
    if (isSummerTime(instant) == (offset == 2)) return instant;
  }
  return std::nullopt;
}

std::array<int, 60> encodeTelegram(const LegalTime& time, bool announceChange) {
  std::array<int, 60> bits{};
  bits[16] = announceChange ? 1 : 0;
  bits[17] = time.summer ? 1 : 0;
  bits[18] = time.summer ? 0 : 1;
  bits[20] = 1;
  bits[28] = putBcd(bits, 21, 7, time.minute) % 2;
  bits[35] = putBcd(bits, 29, 6, time.hour) % 2;
  int dateOnes = putBcd(bits, 36, 6, time.day) + putBcd(bits, 42, 3, time.weekday) +
                 putBcd(bits, 45, 5, time.month) + putBcd(bits, 50, 8, time.year % 100);
  bits[58] = dateOnes % 2;
  return bits;
}

std::array<int, 60> telegramBits(UtcSeconds minuteStart) {
  UtcSeconds announced = minuteStart + kMinute;
  LegalTime time = legalTimeAt(announced);
  // The change of time is announced during the hour before it.
  bool announce = false;
  for (UtcSeconds change : {summerTimeStart(time.year), summerTimeEnd(time.year)}) {
    if (announced > change - kHour && announced <= change) announce = true;
  }
  return encodeTelegram(time, announce);
}

std::vector<sim::Interval> pulseTrain(double start, double duration,
                                      const Impairments& impairments) {
  std::mt19937 random(impairments.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto shift = [&] { return impairments.jitter * (2.0 * unit(random) - 1.0); };

  std::vector<sim::Interval> pulses;
  UtcSeconds first = static_cast<UtcSeconds>(std::floor(start)) - 2;
  UtcSeconds last = static_cast<UtcSeconds>(std::ceil(start + duration));
  std::array<int, 60> bits{};
  UtcSeconds bitsFor = -1;
  for (UtcSeconds mark = first; mark <= last; ++mark) {
    UtcSeconds minuteStart = mark - ((mark % kMinute) + kMinute) % kMinute;
    int second = static_cast<int>(mark - minuteStart);
    if (second == 59) continue;
    if (minuteStart != bitsFor) {
      bits = telegramBits(minuteStart);
      bitsFor = minuteStart;
    }
    double begin = static_cast<double>(mark) - start + impairments.delay;
    double length = (bits[second] != 0 ? 0.2 : 0.1) + impairments.stretch;
    bool dropped = impairments.dropRate > 0 && unit(random) < impairments.dropRate;
    if (!dropped) pulses.push_back({begin + shift(), begin + length + shift()});
    if (impairments.glitchRate > 0 && unit(random) < impairments.glitchRate) {
      double at = begin + 0.3 + 0.5 * unit(random);
      pulses.push_back({at, at + 0.005 + 0.02 * unit(random)});
    }
  }
  return pulses;
}

}  // namespace dcf77
