// Every station's generated signal through the one front door in virtual time, as the daemon and
// the replay feed it: each sample checked against the second the generator marked, with the
// share labelled, the first sample, the stamps, the leap seconds, the zone changes, JJY's call
// sign, a system clock kept in local time and pure noise, per station.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "refclock/frontend/front_door.h"
#include "sim/stations.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::Outcome;
using refclocktest::Scenario;
using refclocktest::utc;
using stations::Station;

struct Case {
  Scenario scenario;
  double minShare = 0;        // of the seconds after the first sample (or shareFrom), labelled
  double latestFirst = -1;    // the first sample at most this long after the start
  double stampsWithin = -1;   // the stamps' distance from the true marks at the 95th percentile
  int64_t leapFlaggedTo = 0;  // the last second flagged for a leap, when one must be
  int maxLockLosses = -1;
  // The case whose first sample this one's may not come before: a clock that does not agree.
  int notBefore = -1;
};

const char* nameOf(Station station) { return stations::codeOf(station).name; }

// The UTC offset a system clock kept in the station's local time is off by in June.
double localTimeOffset(Station station) {
  switch (station) {
    case Station::kDcf77:
      return 2 * 3600;  // CEST
    case Station::kMsf:
      return 3600;  // BST
    case Station::kWwvb:
      return -6 * 3600;  // MDT, the transmitter's own
    case Station::kJjy:
      return 9 * 3600;  // JST
  }
  return 0;
}

std::vector<Case> cases(Station station) {
  std::vector<Case> list;
  list.reserve(16);  // each case is filled in through the reference add() gives
  auto add = [&](const std::string& name, double start, double minutes) -> Case& {
    Case c;
    c.scenario.name = std::string(nameOf(station)) + ", " + name;
    c.scenario.start = start;
    c.scenario.minutes = minutes;
    c.scenario.signal.station = station;
    c.scenario.frontDoor = true;
    list.push_back(c);
    return list.back();
  };
  const double midMinute = utc(2026, 6, 10, 12, 0, 30.37);

  // A clean hour started in mid-minute beside a right, synchronised clock.
  Case& clean = add("a clean hour, a right clock", midMinute, 60);
  clean.scenario.clockSynchronised = true;
  clean.scenario.stamps = true;
  clean.minShare = 0.99;
  clean.latestFirst = 190;
  clean.stampsWithin = 0.002;
  clean.maxLockLosses = 0;

  // The same with every edge shifted by up to 5 ms: the stamps come from the phase, not the edge.
  Case& jittered = add("a clean hour, edges jittered by 5 ms", midMinute, 60);
  jittered.scenario.clockSynchronised = true;
  jittered.scenario.stamps = true;
  jittered.scenario.impairments.jitter = 0.005;
  jittered.scenario.impairments.seed = 5;
  jittered.minShare = 0.99;
  jittered.stampsWithin = 0.002;

  // 1 % of the seconds with a bit error, a glitch and a dropped pulse each, no clock to lean on.
  Case& impaired = add("1 % bit errors, glitches and drops", midMinute, 60);
  impaired.scenario.impairments.bitErrorRate = 0.01;
  impaired.scenario.impairments.glitchRate = 0.01;
  impaired.scenario.impairments.dropRate = 0.01;
  impaired.scenario.impairments.seed = 37;
  impaired.minShare = 0.90;

  // A clock kept in local time, a whole number of hours off, is never agreed with, whether the
  // kernel calls it synchronised or not: no label follows it, and a sample comes no sooner than
  // beside a clock plainly off.
  for (bool synchronised : {true, false}) {
    std::string kept = synchronised ? "a synchronised clock" : "a clock";
    Case& off = add(kept + " 37 minutes ahead", midMinute, 60);
    off.scenario.clockSynchronised = synchronised;
    off.scenario.clockError = 37 * 60;
    int offIndex = static_cast<int>(list.size()) - 1;
    Case& local = add(kept + " kept in local time", midMinute, 60);
    local.scenario.clockSynchronised = synchronised;
    local.scenario.clockError = localTimeOffset(station);
    local.notBefore = offIndex;
  }

  // Leap seconds as each station carries them: DCF77 announces it in the hour before, WWVB and
  // JJY all month (flagged on the last day only), MSF not at all (the samples after it right).
  const dcf77::LeapSeconds& leaps = dcf77::leapSecondsSince2000();
  const double leap = utc(2017, 1, 1);
  Case& leapMinute = add("across the leap second of 2016-12-31", leap - 40 * 60 + 0.37, 60);
  leapMinute.scenario.leapSeconds = leaps;
  leapMinute.scenario.shareFrom = leap + 1;
  leapMinute.minShare = 0.5;
  // DCF77's samples are flagged to the leap; WWVB's and JJY's to the second 58 before the leap
  // minute, where their count stops: the leap minute is not counted.
  if (station == Station::kDcf77) leapMinute.leapFlaggedTo = static_cast<int64_t>(leap) - 1;
  if (station == Station::kWwvb || station == Station::kJjy)
    leapMinute.leapFlaggedTo = static_cast<int64_t>(leap) - 62;
  if (station == Station::kWwvb || station == Station::kJjy) {
    // The warning sent on an earlier day of the month flags nothing.
    add("a leap second warned of, on 2016-12-15", utc(2016, 12, 15, 12, 0, 30.37), 30)
        .scenario.leapSeconds = leaps;
  }

  if (station == Station::kMsf) {
    // Both of the year's changes between GMT and BST.
    for (double change : {utc(2026, 3, 29, 1), utc(2026, 10, 25, 1)}) {
      Case& c = add("across the change of zone at " + std::to_string(static_cast<int64_t>(change)),
                    change - 20 * 60 + 0.37, 40);
      c.minShare = 0.99;
    }
  }
  if (station == Station::kJjy) {
    // Minutes 15 and 45 carry the call sign in place of the year.
    add("across the call-sign minutes", utc(2026, 6, 10, 3, 10, 30.37), 45).minShare = 0.99;
  }
  return list;
}

// Every case names no wrong second and flags no leap second the station did not announce; with
// `promises`, the share, the first sample, the stamps, the lock and the leap flag are held to
// their bars too.
void check(const std::vector<Case>& list, const std::vector<Outcome>& outcomes, size_t i,
           bool promises) {
  const Case& c = list[i];
  const Outcome& o = outcomes[i];
  SCOPED_TRACE(c.scenario.name + ": " + refclocktest::describe(o));
  std::printf(
      "%-62s %8.3f %% labelled, first after %6.1f s, %lld samples, %lld wrong, %d lock losses\n",
      c.scenario.name.c_str(), 100 * o.shareAfterLock(), o.firstSample,
      static_cast<long long>(o.samples), static_cast<long long>(o.wrong), o.lockLosses);
  EXPECT_EQ(o.wrong, 0);
  EXPECT_EQ(o.falseLeaps, 0);
  if (!promises) return;
  if (c.maxLockLosses >= 0) {
    EXPECT_LE(o.lockLosses, c.maxLockLosses);
  }
  if (c.minShare > 0) {
    EXPECT_GE(o.labelledAfterLock, 1);
    EXPECT_GE(o.shareAfterLock(), c.minShare);
  }
  if (c.latestFirst >= 0) {
    EXPECT_GE(o.firstSample, 0);
    EXPECT_LE(o.firstSample, c.latestFirst);
  }
  if (c.stampsWithin >= 0) {
    EXPECT_GT(o.stampErrors.size(), 1000u);
    refclocktest::StampFigures f = refclocktest::stampFigures(
        o.stampErrors, refclocktest::expectedLag(c.scenario.impairments));
    std::printf("%-62s stamps %+.3f ms from the true marks, 95 %% within %.3f ms\n",
                c.scenario.name.c_str(), 1e3 * f.median, 1e3 * f.error95);
    EXPECT_LE(f.error95, c.stampsWithin);
  }
  if (c.leapFlaggedTo != 0) {
    EXPECT_GT(o.leapFlagged, 0);
    EXPECT_EQ(o.lastLeapFlagged, c.leapFlaggedTo);
  }
  if (c.notBefore >= 0) {
    const Outcome& other = outcomes[static_cast<size_t>(c.notBefore)];
    if (o.firstSample >= 0) {
      EXPECT_GE(other.firstSample, 0);
      EXPECT_GE(o.firstSample, other.firstSample - 0.5);
    }
  }
}

void checkStation(Station station, bool promises) {
  std::vector<Case> list = cases(station);
  std::vector<Scenario> scenarios;
  for (const Case& c : list) scenarios.push_back(c.scenario);
  std::vector<Outcome> outcomes = refclocktest::runAll(scenarios);
  for (size_t i = 0; i < list.size(); ++i) check(list, outcomes, i, promises);
}

TEST(RefclockStations, Dcf77KeepsEveryPromise) { checkStation(Station::kDcf77, true); }
TEST(RefclockStations, MsfKeepsEveryPromise) { checkStation(Station::kMsf, true); }
TEST(RefclockStations, WwvbKeepsEveryPromise) { checkStation(Station::kWwvb, true); }
TEST(RefclockStations, JjyKeepsEveryPromise) { checkStation(Station::kJjy, true); }

// Two hours of random pulses, 10 to 900 ms long and about two a second, give no sample on any
// station's line, either way round.
class Count : public refclock::DoorListener {
 public:
  void send(const refclock::Sample&) override { ++samples; }
  void held(const refclock::Sample&) override { ++samples; }
  void withheld(const refclock::Sample&) override { ++samples; }
  int64_t samples = 0;
};

TEST(RefclockStations, PureNoiseGivesNothing) {
  for (const refclock::TimeCode* code : refclock::kTimeCodes) {
    for (bool invert : {false, true}) {
      SCOPED_TRACE(std::string(code->name) + (invert ? ", inverted" : ""));
      Count count;
      refclock::FrontDoor door(count, refclock::WiringHints(invert), *code);
      door.systemClock(true);
      std::mt19937 random(77);
      std::exponential_distribution<double> gap(2.0);
      std::uniform_real_distribution<double> length(0.01, 0.9);
      double t = utc(2026, 6, 10, 12);
      const double end = t + 2 * 3600;
      auto edge = [&](double time, bool active) {
        refclock::EdgeTime at;
        at.time = time;
        at.realtime = refclock::RealtimeStamp::fromSeconds(time);
        door.edge(at, active != invert);
      };
      while (t < end) {
        t += gap(random);
        double fall = t + length(random);
        edge(t, true);
        edge(fall, false);
        t = fall;
      }
      EXPECT_EQ(count.samples, 0);
    }
  }
}

}  // namespace
