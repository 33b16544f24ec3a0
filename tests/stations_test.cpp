// The generator's stations: minutes worked out by hand from each station's published time code,
// WWVB's against every clean minute of the real module's recordings, and sigclk-signal's pulses
// of each station's shape.

#include "sim/stations.h"
#include "tests/refclock/recordings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using stations::Signal;
using stations::Station;

int64_t utcOf(int year, int month, int day, int hour, int minute) {
  using namespace std::chrono;
  sys_days date = std::chrono::year(year) / month / day;
  return date.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60;
}

// A minute's symbols written as characters: 0-3 (MSF: A + 2 B), M a marker, - no pulse, C the
// call sign's first second, c its others.
std::string written(const std::vector<int>& symbols) {
  std::string text;
  for (int s : symbols) {
    text += s == stations::kMarker       ? 'M'
            : s == stations::kNoPulse    ? '-'
            : s == stations::kCallSign   ? 'C'
            : s == stations::kInCallSign ? 'c'
                                         : static_cast<char>('0' + s);
  }
  return text;
}

// MSF's A and B bits as written by hand, put together as the generator's symbols (second 0 the
// 500 ms mark).
std::string msf(const std::string& a, const std::string& b) {
  std::string text;
  for (size_t i = 0; i < a.size(); ++i)
    text += static_cast<char>('0' + (a[i] - '0') + 2 * (b[i] - '0'));
  text[0] = 'M';
  return text;
}

std::string symbolsAt(Station station, int64_t minute, int dut1 = 0) {
  return written(
      stations::minuteSymbols(Signal{station, dut1}, minute, dcf77::leapSecondsSince2000()));
}

TEST(Stations, MinutesWorkedOutByHand) {
  const int64_t june3 = utcOf(2022, 6, 3, 0, 0);  // 00:00 UTC
  //                 DUT1     year    month day    wd hour   minute  fixed
  const std::string a =
      "00000000000000000"
      "00100010"
      "00110"
      "000011"
      "101"
      "010100"
      "1000101"
      "01111110";
  struct Case {
    const char* what;
    Station station;
    int64_t minute;
    int dut1;
    std::string want;
  };
  const Case cases[] = {
      // Sent at 13:44 UTC for 14:45 BST, Friday 2022-06-03; DUT1 -0.2 s on B 9-10; odd
      // parities 54B-57B of 2, 4, 2 and 5 ones; 58B BST.
      {"MSF, a summer day", Station::kMsf, june3 + 13 * 3600 + 44 * 60, -2,
       msf(a, "000000000110000000000000000000000000000000000000000000111010")},
      // The frame of 22:43 JST (13:43 UTC), day 154, Friday: PA1 even over the hour's two ones,
      // PA2 1 over the minute's three.
      {"JJY, a plain minute", Station::kJjy, june3 + 13 * 3600 + 43 * 60, 0,
       "M10000011M001000010M000100101M010000010M000100010M101000000M"},
      // 22:45 JST: the call sign at 40-48, no year, no weekday.
      {"JJY, a call-sign minute", Station::kJjy, june3 + 13 * 3600 + 45 * 60, 0,
       "M10000101M001000010M000100101M010000010MCccccccccM000000000M"},
      // 13:43 UTC, day 154 of 2022, DUT1 -0.2 s (sign 010, 0010), daylight time in force both
      // ends of the day (57-58).
      {"WWVB, a summer day", Station::kWwvb, june3 + 13 * 3600 + 43 * 60, -2,
       "M10000011M000100011M000100101M010000010M001000010M001000011M"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(symbolsAt(c.station, c.minute, c.dut1), c.want) << c.what;
  }
}

// The tables read back what they wrote: each field's value, each parity, each fixed bit, over a
// day of each station's minutes.
TEST(Stations, TablesReadBackWhatTheyWrite) {
  for (Station station : {Station::kMsf, Station::kWwvb, Station::kJjy}) {
    const refclock::TimeCode& code = stations::codeOf(station);
    int minutes = 0;
    for (int64_t minute = utcOf(2024, 2, 28, 0, 0); minute < utcOf(2024, 3, 1, 0, 0);
         minute += 60) {
      std::vector<int> bits = stations::codeBits(Signal{station}, minute, {});
      int64_t named = minute + code.namesMinute * 60;
      int64_t local = named + refclock::offsetMinutesAt(code.zone, named) * 60;
      int minuteOfHour = static_cast<int>(local / 60 % 60);
      bool call = minuteOfHour == 15 || minuteOfHour == 45;
      for (const refclock::CodeField& f : code.fields) {
        int value = refclock::fieldValue(f, bits.data());
        if (call && f.first > code.callFirst) continue;
        EXPECT_GE(value, f.least) << code.name << " " << minute << " " << f.outOfRange;
        EXPECT_LE(value, f.most) << code.name << " " << minute << " " << f.outOfRange;
      }
      EXPECT_EQ(
          refclock::fieldValue(refclock::fieldOf(code, refclock::Quantity::kMinute), bits.data()),
          minuteOfHour)
          << code.name;
      for (const refclock::ParityGroup& p : code.parities) {
        EXPECT_TRUE(refclock::parityHolds(p, bits.data()))
            << code.name << " " << minute << " " << p.fault;
      }
      for (const refclock::FixedBit& b : code.fixedBits) {
        EXPECT_EQ(bits[static_cast<size_t>(b.second)], b.value) << code.name << " " << b.fault;
      }
      ++minutes;
    }
    EXPECT_EQ(minutes, 2 * 1440) << code.name;
  }
  // 29 February 2024 is day 60.
  std::vector<int> bits = stations::codeBits(Signal{Station::kWwvb}, utcOf(2024, 2, 29, 12, 0), {});
  EXPECT_EQ(refclock::fieldValue(refclock::fieldOf(refclock::kWwvb, refclock::Quantity::kDayOfYear),
                                 bits.data()),
            60);
  EXPECT_EQ(bits[55], 1);  // a leap year
}

// The B bits 53 (change near) and 58 (BST), and the hour sent, about both changes of 2022.
TEST(Stations, MsfAcrossBothSummerTimeChanges) {
  struct Case {
    int64_t sentAt;  // UTC
    int hour, minute;
    bool near, bst;
  };
  const int64_t spring = utcOf(2022, 3, 27, 1, 0);
  const int64_t autumn = utcOf(2022, 10, 30, 1, 0);
  const Case cases[] = {
      {spring - 2 * 60, 0, 59, true, false},  // sent 00:58 UTC: 00:59 GMT, the change near
      {spring - 60, 2, 0, true, true},        // sent 00:59 UTC: 02:00 BST
      {spring, 2, 1, false, true},           {spring - 62 * 60, 23, 59, false, false},
      {autumn - 2 * 60, 1, 59, true, true},  // sent 00:58 UTC: 01:59 BST
      {autumn - 60, 1, 0, true, false},      // sent 00:59 UTC: 01:00 GMT
      {autumn, 1, 1, false, false},
  };
  for (const Case& c : cases) {
    std::vector<int> bits = stations::codeBits(Signal{Station::kMsf}, c.sentAt, {});
    auto value = [&](int first, std::vector<int> weights) {
      int v = 0;
      for (size_t i = 0; i < weights.size(); ++i)
        v += bits[static_cast<size_t>(first) + i] * weights[i];
      return v;
    };
    EXPECT_EQ(value(39, {20, 10, 8, 4, 2, 1}), c.hour) << c.sentAt;
    EXPECT_EQ(value(45, {40, 20, 10, 8, 4, 2, 1}), c.minute) << c.sentAt;
    EXPECT_EQ(bits[refclock::kB + 53], c.near ? 1 : 0) << c.sentAt;
    EXPECT_EQ(bits[refclock::kB + 58], c.bst ? 1 : 0) << c.sentAt;
  }
}

// The minute before 2017-01-01 00:00 UTC ends with a leap second, each station its way.
TEST(Stations, LeapSecondMinutes) {
  const int64_t leap = 1483228800;
  const int64_t last = leap - 60;
  std::string plain, minute;
  // DCF77: second 59 a 0, the inserted 60 no pulse.
  minute = symbolsAt(Station::kDcf77, last);
  EXPECT_EQ(minute.size(), 61u);
  EXPECT_EQ(minute.substr(59), "0-");
  EXPECT_EQ(symbolsAt(Station::kDcf77, last - 60).size(), 60u);
  // MSF: not announced; a 0 after second 16, the rest a second later.
  plain = written(stations::minuteSymbols(Signal{Station::kMsf}, last, {}));
  minute = symbolsAt(Station::kMsf, last);
  ASSERT_EQ(minute.size(), 61u);
  EXPECT_EQ(minute.substr(0, 17), plain.substr(0, 17));
  EXPECT_EQ(minute[17], '0');
  EXPECT_EQ(minute.substr(18), plain.substr(17));
  // WWVB: bit 56 from the first of the month, three markers at 59, 60 and 0.
  minute = symbolsAt(Station::kWwvb, last);
  ASSERT_EQ(minute.size(), 61u);
  EXPECT_EQ(minute.substr(56), "100MM");
  EXPECT_EQ(symbolsAt(Station::kWwvb, utcOf(2016, 12, 1, 0, 0))[56], '1');
  EXPECT_EQ(symbolsAt(Station::kWwvb, utcOf(2016, 12, 1, 0, 0) - 60)[56], '0');
  // JJY: LS1 and LS2 from the second of the month, 00:00 UTC; a 0 at 59, the marker at 60.
  minute = symbolsAt(Station::kJjy, last);
  ASSERT_EQ(minute.size(), 61u);
  EXPECT_EQ(minute.substr(53, 2), "11");
  EXPECT_EQ(minute.substr(59), "0M");
  EXPECT_EQ(symbolsAt(Station::kJjy, utcOf(2016, 12, 2, 0, 0)).substr(53, 2), "11");
  EXPECT_EQ(symbolsAt(Station::kJjy, utcOf(2016, 12, 2, 0, 0) - 60).substr(53, 2), "00");
}

// WWVB on real air: every minute that reads cleanly (one pulse of a clear length each second)
// must be the generator's minute for the truth's UTC minute, DUT1 as that day's.
TEST(Stations, WwvbAgreesWithRealAir) {
  const std::string dir = SIGCLK_RECORDINGS_DIR;
  struct Day {
    const char* name;
    int dut1;  // tenths, as broadcast that day
  };
  const Day days[] = {{"wwvb-2022-01-15", -1}, {"wwvb-2022-06-03", -1}, {"wwvb-2022-09-15", 0}};
  int checked = 0, agreeing = 0, read = 0;
  for (const Day& day : days) {
    std::string pulsesPath = dir + "/" + day.name + ".pulses.gz";
    std::string truthPath = dir + "/" + day.name + ".truth.gz";
    if (access(pulsesPath.c_str(), R_OK) != 0 || access(truthPath.c_str(), R_OK) != 0) continue;
    ++read;
    std::vector<std::pair<double, double>> pulses, truthLines;
    ASSERT_TRUE(refclocktest::readPairs(pulsesPath, &pulses));
    ASSERT_TRUE(refclocktest::readPairs(truthPath, &truthLines));
    std::map<int64_t, int64_t> truth;
    for (auto [k, utc] : truthLines) truth[std::llround(k)] = std::llround(utc);
    // The symbol of each UTC second that holds exactly one pulse of a clear length.
    std::map<int64_t, int> symbol;
    std::set<int64_t> unclear;
    for (auto [start, end] : pulses) {
      auto found = truth.find(static_cast<int64_t>(std::floor(start)));
      if (found == truth.end()) continue;
      int s = refclocktest::wwvbSymbolOfLength(end - start);
      if (s < 0 || !symbol.emplace(found->second, s).second) unclear.insert(found->second);
    }
    int dayChecked = 0, dayAgreeing = 0;
    std::string firstWrong;
    for (auto [utc, s] : symbol) {
      if (utc % 60 != 0) continue;
      std::string heard;
      for (int64_t t = utc; t < utc + 60; ++t) {
        auto found = symbol.find(t);
        if (found == symbol.end() || unclear.count(t) != 0) break;
        heard += written({found->second});
      }
      if (heard.size() != 60) continue;
      ++dayChecked;
      std::string sent = symbolsAt(Station::kWwvb, utc, day.dut1);
      if (sent == heard) {
        ++dayAgreeing;
      } else if (firstWrong.empty()) {
        firstWrong = std::to_string(utc) + ": heard " + heard + ", sent " + sent;
      }
    }
    std::printf("%s: %d clean minutes, %d agree\n", day.name, dayChecked, dayAgreeing);
    EXPECT_EQ(dayAgreeing, dayChecked) << day.name << " " << firstWrong;
    EXPECT_GT(dayChecked, 200) << day.name;
    checked += dayChecked;
    agreeing += dayAgreeing;
  }
  if (read == 0) GTEST_SKIP() << "no WWVB recordings in " << dir;
  std::printf("WWVB on air: %d clean minutes, %d agree\n", checked, agreeing);
}

// sigclk-signal --station X: the pulses of each station's shape, by where in the second each
// starts and how long it is (tenths of a second), over 13:14-13:16 UTC, with JJY's call sign.
TEST(Stations, SignalProgramGivesEachStationsShape) {
  struct Case {
    const char* station;
    std::set<std::pair<int, int>> shapes;  // {start, length} in tenths
  };
  const Case cases[] = {
      {"dcf77", {{0, 1}, {0, 2}}},
      {"msf", {{0, 1}, {0, 2}, {0, 3}, {2, 1}, {0, 5}}},
      {"wwvb", {{0, 2}, {0, 5}, {0, 8}}},
      // The call sign's gaps of one and three 200 ms units anywhere in the tenth's grid.
      {"jjy",
       {{8, 2},
        {5, 5},
        {2, 8},
        {0, 2},
        {2, 2},
        {4, 2},
        {6, 2},
        {8, 2},
        {0, 6},
        {2, 6},
        {4, 6},
        {6, 6},
        {8, 6}}},
  };
  for (const Case& c : cases) {
    // DUT1 -0.2 s sends MSF's B alone in seconds 9 and 10.
    std::string command = std::string(SIGCLK_SIGNAL_BINARY) + " --station " + c.station +
                          " --dut1 -0.2 --start '2022-06-03 13:14:00' --minutes 2";
    FILE* in = popen(command.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char line[128];
    std::set<std::pair<int, int>> seen;
    int count = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
      double start, end;
      if (line[0] == '#' || std::sscanf(line, "%lf %lf", &start, &end) != 2) continue;
      ++count;
      int into = static_cast<int>(std::lround((start - std::floor(start + 1e-6)) * 10)) % 10;
      seen.insert({into, static_cast<int>(std::lround((end - start) * 10))});
    }
    EXPECT_EQ(pclose(in), 0) << c.station;
    EXPECT_GE(count, 110) << c.station;
    for (const auto& shape : seen) {
      EXPECT_TRUE(c.shapes.count(shape) != 0)
          << c.station << ": a pulse " << shape.first << "/10 s into its second, " << shape.second
          << "/10 s long";
    }
    if (std::string(c.station) != "jjy") {
      EXPECT_EQ(seen, c.shapes) << c.station;
    }
  }
}

}  // namespace
