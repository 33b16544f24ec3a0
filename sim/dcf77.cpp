#include "sim/dcf77.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "refclock/decode/codes/time_code.h"
#include "sim/stations.h"

namespace dcf77 {
namespace {

using namespace std::chrono;

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

UtcSeconds midnightUtc(year_month_day date) {
  return sys_days(date).time_since_epoch().count() * kDay;
}

const refclock::TimeCode& kCode = refclock::kDcf77;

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
  if (kCode.zone.rule != refclock::SummerRule::kEuropean) return false;
  int year = static_cast<int>(year_month_day(floor<days>(sys_seconds(seconds(instant)))).year());
  return instant >= summerTimeStart(year) && instant < summerTimeEnd(year);
}

LegalTime legalTimeAt(UtcSeconds instant) {
  bool summer = isSummerTime(instant);
  const refclock::Zone& zone = kCode.zone;
  sys_seconds local(
      seconds(instant + (summer ? zone.summerMinutes : zone.standardMinutes) * kMinute));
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
  for (bool summer : {true, false}) {
    const refclock::Zone& zone = kCode.zone;
    UtcSeconds instant = local - (summer ? zone.summerMinutes : zone.standardMinutes) * kMinute;
    if (isSummerTime(instant) == summer) return instant;
  }
  return std::nullopt;
}

std::array<int, 60> encodeTelegram(const LegalTime& time, bool announceChange) {
  std::array<int, 60> bits{};
  const refclock::Zone& zone = kCode.zone;
  bits[zone.changeBit] = announceChange ? 1 : 0;
  bits[zone.summerBit] = time.summer ? 1 : 0;
  bits[zone.winterBit] = time.summer ? 0 : 1;
  for (const refclock::FixedBit& b : kCode.fixedBits) bits[b.second] = b.value;
  for (const refclock::CodeField& f : kCode.fields) {
    unsigned code = refclock::codePattern(f, refclock::valueFor(f, time));
    for (int i = 0; i < f.width; ++i) bits[f.first + i] = (code >> i) & 1;
  }
  for (const refclock::ParityGroup& p : kCode.parities) {
    int ones = 0;
    for (int i = p.first; i < p.last; ++i) ones += bits[i];
    bits[p.last] = (ones % 2 == 1) == p.even ? 1 : 0;
  }
  return bits;
}

const LeapSeconds& leapSecondsSince2000() {
  static const LeapSeconds kTable = {
      1136073600,  // 2006-01-01
      1230768000,  // 2009-01-01
      1341100800,  // 2012-07-01
      1435708800,  // 2015-07-01
      1483228800,  // 2017-01-01
  };
  return kTable;
}

std::array<int, 60> telegramBits(UtcSeconds minuteStart) {
  static const LeapSeconds kNone;
  return telegramBits(minuteStart, kNone);
}

std::array<int, 60> telegramBits(UtcSeconds minuteStart, const LeapSeconds& leapSeconds) {
  UtcSeconds announced = minuteStart + kCode.namesMinute * kMinute;
  LegalTime time = legalTimeAt(announced);
  // The change of time is announced during the hour before it.
  bool announce = false;
  for (UtcSeconds change : {summerTimeStart(time.year), summerTimeEnd(time.year)}) {
    if (announced > change - kCode.zone.changeNotice && announced <= change) announce = true;
  }
  std::array<int, 60> bits = encodeTelegram(time, announce);
  // So is a leap second.
  for (UtcSeconds leap : leapSeconds) {
    if (announced > leap - kCode.leap.notice && announced <= leap) bits[kCode.leap.announceBit] = 1;
  }
  return bits;
}

Impairments realReceiver(uint32_t seed) {
  Impairments receiver;
  receiver.seed = seed;
  receiver.jitter = 0.005;
  receiver.dropRate = 0.01;
  receiver.bitErrorRate = 0.002;
  receiver.zeroLength = 0.13;
  receiver.oneLength = 0.21;
  receiver.lateRise = 0.03;
  receiver.dropoutRate = 0.05;
  receiver.preSpikeRate = 0.05;
  receiver.spikesPerSecond = 0.3;
  receiver.noisyHourRate = 0.2;
  receiver.spikesPerNoisySecond = 3;
  receiver.rateError = 75e-6;
  return receiver;
}

Impairments weakReceiver(uint32_t seed) {
  Impairments receiver = realReceiver(seed);
  receiver.dropRate = 0.04;
  receiver.bitErrorRate = 0.005;
  receiver.zeroLength = 0.14;
  receiver.lateRise = 0.08;
  receiver.dropoutRate = 0.15;
  receiver.preSpikeRate = 0.2;
  receiver.spikesPerSecond = 1;
  receiver.noisyHourRate = 0.5;
  return receiver;
}

Impairments noisyDay(uint32_t seed) {
  Impairments receiver;
  receiver.seed = seed;
  receiver.dropRate = 0.2;
  receiver.bitErrorRate = 0.005;
  receiver.zeroLength = 0.13;
  receiver.oneLength = 0.21;
  receiver.fragmentRate = 0.6;
  receiver.fragmentsMost = 5;
  receiver.spikesPerSecond = 2.5;
  receiver.spikeLongest = 0.09;
  receiver.noisyHourRate = 0.3;
  receiver.spikesPerNoisySecond = 2.5;
  receiver.startSpread = 0.027;  // 1.645 standard deviations make 45 ms
  receiver.endSpread = 0.045;
  receiver.skippedSeconds = 1.0 / 70;
  receiver.quantum = 0.01;
  receiver.rateError = -350e-6;
  return receiver;
}

Impairments heavyNoise(uint32_t seed) {
  Impairments receiver;
  receiver.seed = seed;
  receiver.zeroLength = 0.13;
  receiver.oneLength = 0.21;
  receiver.spikesPerSecond = 8.5;
  receiver.spikeFalloff = 0.11;
  receiver.fragmentRate = 0.8;
  receiver.fragmentsMost = 4;
  receiver.dropRate = 0.3;
  receiver.bitErrorRate = 0.005;
  receiver.startSpread = 0.01;
  receiver.endSpread = 0.02;
  receiver.quantum = 0.01;
  receiver.rateError = 10e-6;
  return receiver;
}

Impairments fadingSignal(uint32_t seed) {
  Impairments receiver = heavyNoise(seed);
  receiver.spikesPerSecond = 1.1;
  receiver.spikeFalloff = 0.04;
  receiver.dropRate = 0.7;
  receiver.stretch = -0.03;
  return receiver;
}

namespace {

bool listed(const std::vector<UtcSeconds>& list, UtcSeconds value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether `hour` (UTC hours since the epoch) is a noisy one, the same for every run with `seed`.
bool noisyHour(int64_t hour, uint32_t seed, double rate) {
  uint64_t x = static_cast<uint64_t>(hour) * 0x9e3779b97f4a7c15ull ^ (uint64_t{seed} << 32);
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return static_cast<double>(x >> 11) / 9007199254740992.0 < rate;
}

}  // namespace

std::vector<sim::Interval> pulseTrain(double start, double duration,
                                      const Impairments& impairments) {
  static const LeapSeconds kNone;
  return pulseTrain(start, duration, impairments, kNone);
}

std::vector<sim::Interval> pulseTrain(double start, double duration, const Impairments& impairments,
                                      const LeapSeconds& leapSeconds) {
  return pulseTrain(start, duration, impairments, leapSeconds, stations::Signal{});
}

std::vector<sim::Interval> pulseTrain(double start, double duration, const Impairments& impairments,
                                      const LeapSeconds& leapSeconds,
                                      const stations::Signal& signal) {
  const Impairments& im = impairments;
  std::mt19937 random(im.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto shift = [&] { return im.jitter * (2.0 * unit(random) - 1.0); };
  std::normal_distribution<double> normal(0.0, 1.0);
  // A shift of `spread` standard deviation, cut at three of them.
  auto spread = [&](double spread) {
    return spread > 0 ? spread * std::clamp(normal(random), -3.0, 3.0) : 0.0;
  };
  bool receiverEffects = im.lateRise > 0 || im.dropoutRate > 0 || im.preSpikeRate > 0 ||
                         im.spikesPerSecond > 0 || im.noisyHourRate > 0 || im.fragmentRate > 0 ||
                         im.startSpread > 0 || im.endSpread > 0;

  std::vector<sim::Interval> pulses;
  UtcSeconds first = static_cast<UtcSeconds>(std::floor(start)) - 2;
  UtcSeconds last = static_cast<UtcSeconds>(std::ceil(start + duration));
  std::vector<int> symbols;
  UtcSeconds symbolsFor = -1;
  int inserted = 0;  // leap seconds inserted since `start`
  auto spikes = [&](double from, double count) {
    // `count` spikes on average in the second after `from`, each 10-40 ms, or up to
    // spikeLongest with most of them 10 ms.
    std::poisson_distribution<int> number(count);
    int n = number(random);
    for (int i = 0; i < n; ++i) {
      double at = from + unit(random);
      double length = 0.01 + 0.03 * unit(random);
      if (im.spikeFalloff > 0) {
        length = 0.01 + (im.spikeFalloff - 0.01) * (1 - std::sqrt(unit(random)));
      } else if (im.spikeLongest > 0 && unit(random) > 0.6) {
        length = 0.01 + (im.spikeLongest - 0.01) * unit(random);
      } else if (im.spikeLongest > 0) {
        length = 0.01;
      }
      pulses.push_back({at, at + length});
    }
  };
  // The pulse from `rise` to `fall` cut into 2 to fragmentsMost fragments by gaps of 10-40 ms.
  auto fragments = [&](double rise, double fall) {
    int n = 2 + static_cast<int>(unit(random) * (im.fragmentsMost - 1));
    double total = fall - rise;
    while (n > 1 && total < n * 0.05) --n;
    double from = rise;
    for (int k = 1; k < n; ++k) {
      double cut = rise + total * (k + 0.5 * (unit(random) - 0.5)) / n;
      double gap = 0.01 + 0.03 * unit(random);
      pulses.push_back({from, cut - gap / 2});
      from = cut + gap / 2;
    }
    pulses.push_back({from, fall});
  };
  // The receiver's pulses for a second carrying `symbol` from `begin`: `mark` is its UTC second,
  // or -1 for an inserted leap second.
  auto emit = [&](int symbol, double begin, int second, UtcSeconds mark, UtcSeconds minuteEnd) {
    if (symbol == stations::kNoPulse) {
      // A lost minute mark shows a 0 pulse.
      bool lost = listed(im.lostMarks, minuteEnd) ||
                  (mark >= 0 && im.lostMarkRate > 0 && unit(random) < im.lostMarkRate);
      if (lost) pulses.push_back({begin, begin + im.zeroLength + im.stretch});
      return;
    }
    bool isBit = symbol >= 0 && symbol < stations::kMarker;
    if (isBit && im.bitErrorRate > 0 && unit(random) < im.bitErrorRate) symbol ^= 1;
    bool dropped = im.dropRate > 0 && unit(random) < im.dropRate;
    if (im.lostSecondZeroRate > 0 && second == 0 && unit(random) < im.lostSecondZeroRate) {
      dropped = true;
    }
    if (listed(im.lostPulses, mark)) dropped = true;
    // The module lengthens other stations' pulses as it does DCF77's 0.
    double tail =
        signal.station == stations::Station::kDcf77 ? im.stretch : im.zeroLength - 0.1 + im.stretch;
    std::vector<stations::Piece> pieces =
        dropped ? std::vector<stations::Piece>{}
                : stations::piecesOf(signal.station, symbol, im.zeroLength, im.oneLength);
    for (const stations::Piece& piece : pieces) {
      double length = piece.to + tail;
      double rise = begin + piece.from + shift();
      double fall = begin + length + shift();
      if (im.lateRise > 0) rise += im.lateRise * unit(random);
      rise += spread(im.startSpread);
      fall += spread(im.endSpread);
      if (fall < rise + 0.01) fall = rise + 0.01;
      if (im.preSpikeRate > 0 && unit(random) < im.preSpikeRate) {
        double end = rise - 0.01 - 0.02 * unit(random);
        pulses.push_back({end - 0.01 - 0.02 * unit(random), end});
      }
      if (im.fragmentRate > 0 && unit(random) < im.fragmentRate) {
        fragments(rise, fall);
      } else if (im.dropoutRate > 0 && unit(random) < im.dropoutRate && fall - rise > 0.06) {
        double cut = rise + 0.02 + (fall - rise - 0.06) * unit(random);
        double gap = 0.01 + 0.02 * unit(random);
        pulses.push_back({rise, cut});
        pulses.push_back({cut + gap, fall});
      } else {
        pulses.push_back({rise, fall});
      }
    }
    if (im.glitchRate > 0 && unit(random) < im.glitchRate) {
      double at = begin + 0.3 + 0.5 * unit(random);
      pulses.push_back({at, at + 0.005 + 0.02 * unit(random)});
    }
  };
  for (UtcSeconds mark = first; mark + inserted <= last; ++mark) {
    UtcSeconds minuteStart = mark - ((mark % kMinute) + kMinute) % kMinute;
    int second = static_cast<int>(mark - minuteStart);
    bool leapMinute = listed(leapSeconds, minuteStart + kMinute);
    double begin = static_cast<double>(mark) - start + inserted + im.delay;
    bool silent = false;
    for (const auto& silence : im.silences) {
      if (mark >= silence.first && mark < silence.second) silent = true;
    }
    // A leap second 23:59:60 follows this mark; it counts once it lies after `start`.
    bool insertsAfter = second == 59 && leapMinute && static_cast<double>(mark) + 1 > start;
    // The logger may skip a second, pulses and all.
    if (im.skippedSeconds > 0 && unit(random) < im.skippedSeconds) silent = true;
    if (silent) {
      if (insertsAfter) ++inserted;
      continue;
    }
    if (receiverEffects) {
      double extra = im.spikesPerSecond;
      if (im.noisyHourRate > 0 && noisyHour(mark / kHour, im.seed, im.noisyHourRate)) {
        extra += im.spikesPerNoisySecond;
      }
      if (extra > 0) spikes(begin, extra);
    }
    if (minuteStart != symbolsFor) {
      symbols = stations::minuteSymbols(signal, minuteStart, leapSeconds);
      for (const auto& foreign : im.foreignTelegrams) {
        if (foreign.first != minuteStart) continue;
        // Another minute's bits; this minute's end and leap second stay.
        std::vector<int> sent = stations::minuteSymbols(signal, foreign.second, leapSeconds);
        std::copy(sent.begin(), sent.begin() + 59, symbols.begin());
      }
      symbolsFor = minuteStart;
    }
    emit(symbols[static_cast<size_t>(second)], begin, second, mark, minuteStart + kMinute);
    if (insertsAfter) {
      // The leap second 23:59:60 follows.
      emit(symbols[60], begin + 1, 60, -1, minuteStart + kMinute);
      ++inserted;
    }
  }
  if (receiverEffects || im.rateError != 0) {
    std::stable_sort(
        pulses.begin(), pulses.end(),
        [](const sim::Interval& a, const sim::Interval& b) { return a.start < b.start; });
    double scale = 1.0 + im.rateError;
    for (sim::Interval& p : pulses) {
      p.start *= scale;
      p.end *= scale;
    }
  }
  return pulses;
}

void recordPulses(double start, double duration, const Impairments& impairments,
                  const LeapSeconds& leapSeconds,
                  const std::function<void(double start, double end)>& pulse) {
  recordPulses(start, duration, impairments, leapSeconds, stations::Signal{}, pulse);
}

void recordPulses(double start, double duration, const Impairments& impairments,
                  const LeapSeconds& leapSeconds, const stations::Signal& signal,
                  const std::function<void(double start, double end)>& pulse) {
  double end = start + duration;
  double from = start;
  for (int hour = 0; from < end; ++hour) {
    double to = std::min(end, std::floor(start) + 3600.0 * (hour + 1) + 0.5 + impairments.delay);
    Impairments im = impairments;
    im.seed = impairments.seed + static_cast<uint32_t>(hour) * 7919u;
    std::vector<sim::Interval> train = pulseTrain(from, to - from, im, leapSeconds, signal);
    int inserted = 0;
    int insertedWithin = 0;
    for (UtcSeconds leap : leapSeconds) {
      if (leap > start && leap <= from) ++inserted;
      if (leap > from && leap <= to) ++insertedWithin;
    }
    double offset = start + (from - start + inserted) * (1.0 + im.rateError);
    double limit = (to - from + insertedWithin) * (1.0 + im.rateError);
    for (const sim::Interval& p : train) {
      if (p.start < 0 || p.start >= limit) continue;  // another hour's
      double a = offset + p.start, b = offset + p.end;
      if (im.quantum > 0) {
        // The logger counts whole steps: a pulse lasts at least one.
        a = std::floor(a / im.quantum) * im.quantum;
        b = std::max(a + im.quantum, std::floor(b / im.quantum) * im.quantum);
      }
      pulse(a, b);
    }
    from = to;
  }
}

int64_t markedSecond(double time, double start, const Impairments& impairments,
                     const LeapSeconds& leapSeconds) {
  double x = start + (time - start) / (1.0 + impairments.rateError) - impairments.delay;
  LeapSeconds leaps = leapSeconds;
  std::sort(leaps.begin(), leaps.end());
  for (UtcSeconds leap : leaps) {
    if (leap <= start) continue;
    double at = static_cast<double>(leap);  // where the mark of 23:59:60 lies on this scale
    if (x >= at + 0.5) {
      x -= 1;
    } else if (x >= at - 0.5) {
      return -1;
    }
  }
  return std::llround(x);
}

}  // namespace dcf77
