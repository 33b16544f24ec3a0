// sigclkd on real WWVB air: each day of a real module with its truth (the shared days and any
// other kept beside them) through the one front door, as a replay feeds it. No sample may name a
// second against the truth, the stamps must lie close around a smooth phase, and on the shared
// days the decoder must label well more seconds than a plain reader that takes only minutes read
// cleanly whole. Without the recordings (SIGCLK_RECORDINGS_DIR) the tests are skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/common/legal_time.h"
#include "refclock/frontend/front_door.h"
#include "refclock/frontend/recording.h"
#include "tests/refclock/recordings.h"

namespace {

using Pairs = std::vector<std::pair<double, double>>;

// The days the bar against the plain reader is set on; others are judged on the rest alone.
const std::set<std::string> kSharedDays = {"wwvb-2022-01-15", "wwvb-2022-06-03", "wwvb-2022-09-15"};

// Every wwvb-* recording in `folder` that has a truth beside it, by name.
std::vector<std::string> daysIn(const std::string& folder) {
  std::vector<std::string> days;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".pulses.gz";
    if (file.rfind("wwvb-", 0) != 0 || file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::string name = file.substr(0, file.size() - suffix.size());
    if (refclocktest::readable(folder + "/" + name + ".truth.gz")) days.push_back(name);
  }
  std::sort(days.begin(), days.end());
  return days;
}

// A sample as the door gave it.
struct Label {
  int64_t utc;
  double start;
  bool sent;  // for a server; the others held or withheld
};

class Samples : public refclock::DoorListener {
 public:
  void send(const refclock::Sample& s) override { all.push_back({s.utc, s.pulseStart.time, true}); }
  void held(const refclock::Sample& s) override {
    all.push_back({s.utc, s.pulseStart.time, false});
  }
  void withheld(const refclock::Sample& s) override {
    all.push_back({s.utc, s.pulseStart.time, false});
  }
  std::vector<Label> all;
};

// The plain reader: a minute counts only when its 60 pulses come one a second from the second
// marker of a pair, each of a clear length, with the markers where the table has them and nowhere
// else, its fixed bits as they must be, DUT1's sign one of its two and every field in range. Each
// second of such a minute is labelled by the minute its frame names. As a simple debounce does,
// it first joins pulses split by a gap up to `gap`, and drops pulses shorter than `glitch` between
// the clear ones; any other pulse breaks the minute.
std::vector<Label> plainReader(const Pairs& line, double gap, double glitch) {
  const refclock::TimeCode& code = refclock::kWwvb;
  Pairs joined;
  for (auto [start, end] : line) {
    if (!joined.empty() && start - joined.back().second <= gap) {
      joined.back().second = std::max(joined.back().second, end);
    } else {
      joined.push_back({start, end});
    }
  }
  Pairs pulses;
  std::vector<bool> brokenBefore;  // a pulse neither clear nor a glitch came before this one
  bool broken = false;
  for (auto [start, end] : joined) {
    if (refclocktest::wwvbSymbolOfLength(end - start) < 0) {
      broken |= end - start >= glitch;
      continue;
    }
    pulses.push_back({start, end});
    brokenBefore.push_back(broken);
    broken = false;
  }
  std::vector<Label> labels;
  auto symbol = [&](size_t i) {
    return refclocktest::wwvbSymbolOfLength(pulses[i].second - pulses[i].first);
  };
  auto nextSecond = [&](size_t i) {
    double step = pulses[i].first - pulses[i - 1].first;
    return step > 0.9 && step < 1.1 && !brokenBefore[i];
  };
  size_t i = 1;
  while (i + 60 <= pulses.size()) {
    if (symbol(i - 1) != stations::kMarker || symbol(i) != stations::kMarker || !nextSecond(i)) {
      ++i;
      continue;
    }
    int bits[60];
    bool clean = true;
    for (int s = 0; s < 60 && clean; ++s) {
      size_t at = i + static_cast<size_t>(s);
      int value = symbol(at);
      bool marker = std::find(code.markers.begin(), code.markers.end(), s) != code.markers.end();
      clean = value >= 0 && (value == stations::kMarker) == marker && (s == 0 || nextSecond(at));
      bits[s] = value == stations::kMarker ? refclock::kMarker : value;
    }
    for (const refclock::FixedBit& b : code.fixedBits) clean = clean && bits[b.second] == b.value;
    const refclock::Dut1& dut1 = code.dut1;
    int sign = 4 * bits[dut1.signFirst] + 2 * bits[dut1.signFirst + 1] + bits[dut1.signFirst + 2];
    clean = clean && (sign == 5 || sign == 2);
    int year = 0, day = 0, hour = 0, minute = 0;
    for (const refclock::CodeField& f : code.fields) {
      int value = clean ? refclock::fieldValue(f, bits) : -1;
      clean = clean && value >= f.least && value <= f.most;
      if (f.quantity == refclock::Quantity::kYear) year = code.century + value;
      if (f.quantity == refclock::Quantity::kDayOfYear) day = value;
      if (f.quantity == refclock::Quantity::kHour) hour = value;
      if (f.quantity == refclock::Quantity::kMinute) minute = value;
    }
    bool leapYear = code.leapYearBit >= 0 && bits[code.leapYearBit] == 1;
    clean = clean && day <= (leapYear ? 366 : 365);
    if (!clean) {
      ++i;
      continue;
    }
    int64_t first =
        (legal::daysFromCivil(year, 1, 1) + day - 1) * 86400 + hour * 3600 + minute * 60;
    for (size_t s = 0; s < 60; ++s)
      labels.push_back({first + static_cast<int64_t>(s), pulses[i + s].first, true});
    i += 60;
  }
  return labels;
}

// What one day gave.
struct Day {
  std::string name;
  int64_t pulses = 0;
  int64_t truthSeconds = 0;
  int64_t samples = 0, sent = 0;
  int64_t labelled = 0;  // distinct seconds the decoder labelled
  int64_t wrong = 0;     // samples against the truth
  int64_t unjudged = 0;  // samples whose pulse starts where the truth has no entry
  std::string firstWrong;
  // The plain reader's seconds, and those against the truth: without parity a bit misread in a
  // minute that reads cleanly names another minute, which it cannot tell.
  int64_t plainLabelled = 0, plainWrong = 0;
  int64_t strictLabelled = 0;  // by a plain reader that takes no glitch at all
  double spread95 = -1;  // the sent stamps' distance from their running median, 95th percentile
  int64_t spreadJudged = 0;
};

// Each sample's second by the truth's rule: the pulse starting at T marks truth[floor(T)].
void judge(const std::vector<Label>& labels, const std::map<int64_t, int64_t>& truth,
           int64_t* wrong, int64_t* unjudged, std::string* firstWrong) {
  for (const Label& l : labels) {
    auto found = truth.find(static_cast<int64_t>(std::floor(l.start)));
    if (found == truth.end()) {
      if (unjudged != nullptr) ++*unjudged;
    } else if (found->second != l.utc && (*wrong)++ == 0 && firstWrong != nullptr) {
      char text[160];
      std::snprintf(text, sizeof text, "pulse at %.3f labelled %lld, but it marks %lld", l.start,
                    static_cast<long long>(l.utc), static_cast<long long>(found->second));
      *firstWrong = text;
    }
  }
}

// The sent stamps' distance from the phase they follow: each stamp less the start of its truth
// second on the scale, against the median of those within five minutes of it.
void spread(const std::vector<Label>& labels, const std::map<int64_t, int64_t>& truth, Day* day) {
  std::map<int64_t, int64_t> scaleOf;
  for (const auto& [second, utc] : truth) scaleOf.emplace(utc, second);
  std::vector<std::pair<double, double>> offsets;  // {start, offset}
  for (const Label& l : labels) {
    auto found = scaleOf.find(l.utc);
    if (!l.sent || found == scaleOf.end()) continue;
    offsets.push_back({l.start, l.start - static_cast<double>(found->second)});
  }
  if (offsets.empty()) return;
  std::sort(offsets.begin(), offsets.end());
  std::vector<double> distances;
  size_t from = 0, to = 0;
  std::vector<double> window;
  for (size_t k = 0; k < offsets.size();) {
    // One median for each minute of the scale, from the five minutes on either side.
    double minute = std::floor(offsets[k].first / 60) * 60;
    while (from < offsets.size() && offsets[from].first < minute - 300) ++from;
    while (to < offsets.size() && offsets[to].first < minute + 360) ++to;
    window.clear();
    for (size_t j = from; j < to; ++j) window.push_back(offsets[j].second);
    std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
    double median = window[window.size() / 2];
    for (; k < offsets.size() && offsets[k].first < minute + 60; ++k) {
      distances.push_back(std::fabs(offsets[k].second - median));
    }
  }
  std::nth_element(distances.begin(), distances.begin() + distances.size() * 95 / 100,
                   distances.end());
  day->spread95 = distances[distances.size() * 95 / 100];
  day->spreadJudged = static_cast<int64_t>(distances.size());
}

Day runDay(const std::string& folder, const std::string& name) {
  Day day;
  day.name = name;
  Pairs pulses, truthLines;
  EXPECT_TRUE(refclocktest::readPairs(folder + "/" + name + ".pulses.gz", &pulses)) << name;
  EXPECT_TRUE(refclocktest::readPairs(folder + "/" + name + ".truth.gz", &truthLines)) << name;
  std::map<int64_t, int64_t> truth;
  for (auto [k, utc] : truthLines) truth[std::llround(k)] = std::llround(utc);
  day.pulses = static_cast<int64_t>(pulses.size());
  day.truthSeconds = static_cast<int64_t>(truth.size());

  Samples samples;
  refclock::FrontDoor door(samples, refclock::WiringHints(false), refclock::kWwvb);
  refclock::EdgeFeeder feeder(
      [&](const refclock::EdgeTime& at, bool active) { door.edge(at, active); });
  for (auto [start, end] : pulses) feeder.pulse({start, end});
  feeder.finish();

  std::set<int64_t> labelled;
  for (const Label& l : samples.all) {
    labelled.insert(l.utc);
    day.sent += l.sent;
  }
  day.samples = static_cast<int64_t>(samples.all.size());
  day.labelled = static_cast<int64_t>(labelled.size());
  judge(samples.all, truth, &day.wrong, &day.unjudged, &day.firstWrong);
  spread(samples.all, truth, &day);

  // The yardstick joins gaps of up to two of the logger's 20 ms steps (a dropout) and drops
  // glitches shorter than 100 ms; the strictest reader does neither.
  for (bool debounced : {true, false}) {
    std::vector<Label> plain = plainReader(pulses, debounced ? 0.041 : 0, debounced ? 0.1 : 0);
    std::set<int64_t> plainSeconds;
    for (const Label& l : plain) plainSeconds.insert(l.utc);
    (debounced ? day.plainLabelled : day.strictLabelled) =
        static_cast<int64_t>(plainSeconds.size());
    if (debounced) judge(plain, truth, &day.plainWrong, nullptr, nullptr);
  }

  std::printf(
      "%s: %lld pulses, %lld truth seconds; %lld samples (%lld sent), %lld seconds labelled, "
      "%lld wrong, %lld beyond the truth; plain reader %lld seconds (%lld wrong; %lld without "
      "its debounce), ratio %.3f; "
      "stamps 95 %% within %.2f ms of their running median (%lld sent)\n",
      name.c_str(), static_cast<long long>(day.pulses), static_cast<long long>(day.truthSeconds),
      static_cast<long long>(day.samples), static_cast<long long>(day.sent),
      static_cast<long long>(day.labelled), static_cast<long long>(day.wrong),
      static_cast<long long>(day.unjudged), static_cast<long long>(day.plainLabelled),
      static_cast<long long>(day.plainWrong), static_cast<long long>(day.strictLabelled),
      day.plainLabelled > 0 ? static_cast<double>(day.labelled) / day.plainLabelled : 0.0,
      1e3 * day.spread95, static_cast<long long>(day.spreadJudged));
  return day;
}

// Each day once per test program.
const std::vector<Day>& days() {
  static const std::vector<Day> all = [] {
    std::vector<Day> result;
    const std::string folder = SIGCLK_RECORDINGS_DIR;
    for (const std::string& name : daysIn(folder)) result.push_back(runDay(folder, name));
    return result;
  }();
  return all;
}

TEST(RefclockWwvbAir, NoSampleAgainstTheTruth) {
  if (days().empty()) GTEST_SKIP() << "no WWVB recordings in " << SIGCLK_RECORDINGS_DIR;
  for (const Day& day : days()) {
    SCOPED_TRACE(day.name);
    EXPECT_EQ(day.wrong, 0) << day.firstWrong;
    EXPECT_GT(day.samples, 0);
  }
}

TEST(RefclockWwvbAir, StampsLieCloseAroundASmoothPhase) {
  if (days().empty()) GTEST_SKIP() << "no WWVB recordings in " << SIGCLK_RECORDINGS_DIR;
  for (const Day& day : days()) {
    SCOPED_TRACE(day.name);
    EXPECT_GT(day.spreadJudged, 1000);
    EXPECT_LE(day.spread95, 0.005);
  }
}

TEST(RefclockWwvbAir, LabelsWellMoreThanAPlainReaderOnTheSharedDays) {
  int64_t labelled = 0, plain = 0;
  for (const Day& day : days()) {
    if (kSharedDays.count(day.name) == 0) continue;
    labelled += day.labelled;
    plain += day.plainLabelled;
  }
  if (plain == 0) GTEST_SKIP() << "no shared WWVB days in " << SIGCLK_RECORDINGS_DIR;
  double ratio = static_cast<double>(labelled) / static_cast<double>(plain);
  std::printf("the shared days: %lld seconds labelled, the plain reader's %lld, ratio %.3f\n",
              static_cast<long long>(labelled), static_cast<long long>(plain), ratio);
  EXPECT_GE(ratio, 1.3);
}

}  // namespace
