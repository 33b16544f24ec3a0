#include "sim/stations.h"

#include <chrono>
#include <cstring>

namespace stations {
namespace {

using namespace std::chrono;
using dcf77::UtcSeconds;

constexpr int64_t kMinute = 60;
constexpr int64_t kDay = 86400;

struct Civil {
  int year, month, day, hour, minute, weekday;  // weekday 1 Monday to 7 Sunday
};

Civil civilAt(UtcSeconds local) {
  sys_seconds at{seconds(local)};
  sys_days day = floor<days>(at);
  year_month_day date(day);
  hh_mm_ss<seconds> time(at - day);
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(weekday(day).iso_encoding())};
}

int64_t daysOf(year_month_day date) { return sys_days(date).time_since_epoch().count(); }

// Whether US daylight time is in force at 00:00 UTC of day `days`: from the day after the second
// Sunday of March to the first Sunday of November, as that instant is the evening before in every
// US zone.
bool usDaylightAtDayStart(int64_t days) {
  int year = static_cast<int>(year_month_day(sys_days(std::chrono::days(days))).year());
  int64_t begins = daysOf(year_month_day(sys_days(std::chrono::year(year) / March / Sunday[2])));
  int64_t ends = daysOf(year_month_day(sys_days(std::chrono::year(year) / November / Sunday[1])));
  return days > begins && days <= ends;
}

bool summerChangeWithin(UtcSeconds named, int notice) {
  int year = civilAt(named).year;
  for (UtcSeconds change : {dcf77::summerTimeStart(year), dcf77::summerTimeEnd(year)}) {
    if (named > change - notice && named <= change) return true;
  }
  return false;
}

bool leapAnnounced(const refclock::LeapRule& rule, UtcSeconds named,
                   const dcf77::LeapSeconds& leapSeconds) {
  for (UtcSeconds leap : leapSeconds) {
    UtcSeconds from = leap - rule.notice;
    if (rule.noticeFromDay > 0) {
      // The leap's month starts on the first day of the month before the midnight it precedes.
      year_month_day next(floor<days>(sys_seconds(seconds(leap))));
      year_month_day first = year_month_day(next.year() / next.month() / 1) - months(1);
      from = daysOf(first) * kDay + (rule.noticeFromDay - 1) * kDay;
    }
    if (rule.notice >= 0 && named >= from && named < leap) return true;
  }
  return false;
}

bool isCallMinute(const refclock::TimeCode& code, int minute) {
  for (int m : code.callMinutes)
    if (m == minute) return true;
  return false;
}

// JJY's call sign: J .--- J .--- Y -.--, in units of 200 ms, which fills seconds 40-48.
constexpr const char* kCallSignMorse = ".--- .--- -.--";
constexpr double kMorseUnit = 0.2;

std::vector<Piece> callSignGaps() {
  // Full carrier for each element, none between: the module's pulses are the gaps.
  std::vector<Piece> gaps;
  int unit = 0;
  auto gap = [&](int units) {
    gaps.push_back({unit * kMorseUnit, (unit + units) * kMorseUnit});
    unit += units;
  };
  for (const char* c = kCallSignMorse; *c != 0; ++c) {
    if (*c == ' ') {
      gaps.back().to += 2 * kMorseUnit;  // a letter's gap is three units
      unit += 2;
      continue;
    }
    unit += *c == '.' ? 1 : 3;
    if (c[1] != 0) gap(1);
  }
  return gaps;
}

}  // namespace

std::optional<Station> stationNamed(const char* name) {
  for (Station s : {Station::kDcf77, Station::kMsf, Station::kWwvb, Station::kJjy}) {
    if (std::strcmp(codeOf(s).name, name) == 0) return s;
  }
  return std::nullopt;
}

const refclock::TimeCode& codeOf(Station station) {
  switch (station) {
    case Station::kMsf:
      return refclock::kMsf;
    case Station::kWwvb:
      return refclock::kWwvb;
    case Station::kJjy:
      return refclock::kJjy;
    case Station::kDcf77:
      break;
  }
  return refclock::kDcf77;
}

std::vector<int> codeBits(const Signal& signal, UtcSeconds minuteStart,
                          const dcf77::LeapSeconds& leapSeconds) {
  const refclock::TimeCode& code = codeOf(signal.station);
  if (signal.station == Station::kDcf77) {
    std::array<int, 60> bits = dcf77::telegramBits(minuteStart, leapSeconds);
    return {bits.begin(), bits.end()};
  }
  std::vector<int> bits(static_cast<size_t>(code.bits), 0);
  UtcSeconds named = minuteStart + code.namesMinute * kMinute;
  const refclock::Zone& zone = code.zone;
  bool summer = refclock::summerAt(zone, named);
  Civil time = civilAt(named + refclock::offsetMinutesAt(zone, named) * kMinute);
  bool call = isCallMinute(code, time.minute);
  for (const refclock::CodeField& f : code.fields) {
    if (call && f.first + f.width > code.callFirst) continue;  // the year gives way
    unsigned pattern = refclock::codePattern(f, refclock::valueFor(f, time));
    for (int i = 0; i < f.width; ++i) bits[static_cast<size_t>(f.first + i)] = (pattern >> i) & 1;
  }
  for (const refclock::FixedBit& b : code.fixedBits) bits[static_cast<size_t>(b.second)] = b.value;
  for (int m : code.markers) bits[static_cast<size_t>(m)] = refclock::kMarker;
  for (const refclock::ParityGroup& p : code.parities) {
    int ones = 0;
    for (int i = p.first; i <= refclock::coveredEnd(p); ++i) ones += bits[static_cast<size_t>(i)];
    bits[static_cast<size_t>(p.last)] = (ones % 2 == 1) == p.even ? 1 : 0;
  }
  if (zone.summerBit >= 0) bits[static_cast<size_t>(zone.summerBit)] = summer ? 1 : 0;
  if (zone.changeBit >= 0 && summerChangeWithin(named, zone.changeNotice)) {
    bits[static_cast<size_t>(zone.changeBit)] = 1;
  }
  if (zone.rule == refclock::SummerRule::kUnitedStates) {
    int64_t day = minuteStart / kDay;
    bits[static_cast<size_t>(zone.localDayStartBit)] = usDaylightAtDayStart(day) ? 1 : 0;
    bits[static_cast<size_t>(zone.localDayEndBit)] = usDaylightAtDayStart(day + 1) ? 1 : 0;
  }
  if (code.leapYearBit >= 0) {
    bits[static_cast<size_t>(code.leapYearBit)] = std::chrono::year(time.year).is_leap() ? 1 : 0;
  }
  const refclock::LeapRule& leap = code.leap;
  if (!call && leap.announceBit >= 0 && leapAnnounced(leap, named, leapSeconds)) {
    bits[static_cast<size_t>(leap.announceBit)] = 1;
    if (leap.secondAnnounceBit >= 0) bits[static_cast<size_t>(leap.secondAnnounceBit)] = 1;
  }
  const refclock::Dut1& dut1 = code.dut1;
  int tenths = signal.dut1 < 0 ? -signal.dut1 : signal.dut1;
  if (dut1.form == refclock::Dut1Form::kUnary) {
    int from = dut1.first + (signal.dut1 < 0 ? dut1.count : 0);
    for (int i = 0; i < tenths && i < dut1.count; ++i) bits[static_cast<size_t>(from + i)] = 1;
  } else if (dut1.form == refclock::Dut1Form::kSignMagnitude) {
    for (int i = 0; i < 3; ++i) {
      bits[static_cast<size_t>(dut1.signFirst + i)] = (i == 1) == (signal.dut1 < 0) ? 1 : 0;
    }
    for (int i = 0; i < dut1.count; ++i) {
      bits[static_cast<size_t>(dut1.first + i)] = (tenths >> (dut1.count - 1 - i)) & 1;
    }
  }
  if (call) {
    // The call sign, then the service notices (none here) where the weekday and leap bits were.
    for (int i = code.callFirst; i <= code.callLast; ++i) bits[static_cast<size_t>(i)] = 0;
    for (int i = code.callLast + 2; i < 59; ++i) bits[static_cast<size_t>(i)] = 0;
  }
  return bits;
}

std::vector<int> minuteSymbols(const Signal& signal, UtcSeconds minuteStart,
                               const dcf77::LeapSeconds& leapSeconds) {
  const refclock::TimeCode& code = codeOf(signal.station);
  std::vector<int> bits = codeBits(signal, minuteStart, leapSeconds);
  std::vector<int> symbols(60);
  for (size_t s = 0; s < 60; ++s) {
    int bit = bits[s];
    if (signal.station == Station::kMsf) bit += 2 * bits[refclock::kB + s];
    symbols[s] = bit == refclock::kMarker && signal.station != Station::kMsf ? kMarker : bit;
  }
  bool leapMinute = false;
  for (UtcSeconds leap : leapSeconds)
    if (leap == minuteStart + kMinute) leapMinute = true;
  if (signal.station == Station::kDcf77) {
    // Second 59 carries no pulse; in a leap minute it carries a 0 and the inserted 60 none.
    symbols[59] = leapMinute ? 0 : kNoPulse;
    if (leapMinute) symbols.push_back(kNoPulse);
    return symbols;
  }
  if (signal.station == Station::kMsf) symbols[0] = kMarker;
  if (signal.station == Station::kJjy && isCallMinute(code, civilAt(minuteStart).minute)) {
    symbols[static_cast<size_t>(code.callFirst)] = kCallSign;
    for (int i = code.callFirst + 1; i <= code.callLast; ++i)
      symbols[static_cast<size_t>(i)] = kInCallSign;
  }
  if (leapMinute) {
    const refclock::LeapRule& leap = code.leap;
    int inserted = leap.inserted == refclock::kMarker ? kMarker : leap.inserted;
    symbols.insert(symbols.begin() + leap.insertAfter + 1, inserted);
    if (leap.before >= 0) symbols[static_cast<size_t>(leap.insertAfter)] = leap.before;
  }
  return symbols;
}

std::vector<Piece> piecesOf(Station station, int symbol, double zeroLength, double oneLength) {
  if (symbol == kNoPulse || symbol == kInCallSign) return {};
  switch (station) {
    case Station::kDcf77:
      return {{0, symbol != 0 ? oneLength : zeroLength}};
    case Station::kMsf:
      // Off for 100 ms, and for the next 100 ms when A is 1, the 100 ms after when B is.
      if (symbol == kMarker) return {{0, 0.5}};
      if (symbol == 2) return {{0, 0.1}, {0.2, 0.3}};
      return {{0, symbol == 3 ? 0.3 : symbol == 1 ? 0.2 : 0.1}};
    case Station::kWwvb:
      return {{0, symbol == kMarker ? 0.8 : symbol == 1 ? 0.5 : 0.2}};
    case Station::kJjy:
      // Full carrier first; the reduced carrier, the module's pulse, to the next second.
      if (symbol == kCallSign) {
        static const std::vector<Piece> kGaps = callSignGaps();
        return kGaps;
      }
      return {{symbol == kMarker ? 0.2 : symbol == 1 ? 0.5 : 0.8, 1.0}};
  }
  return {};
}

}  // namespace stations
