// sigclkd on real air: each recording of a real receiver's output with a truth table replayed
// through the decoder, every sample checked against the truth of an independent decoder, and
// every second's phase held against the samples found right around it. The recordings live
// beside the source tree (SIGCLK_RECORDINGS_DIR); without them the test is skipped.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "refclock/decode/join/decoder.h"
#include "refclock/frontend/recording.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The lines of a gzip file, each handed to `line`.
template <typename Line>
bool readGzip(const std::string& path, Line line) {
  std::string command = "gzip -dc '" + path + "'";
  FILE* in = popen(command.c_str(), "r");
  if (in == nullptr) return false;
  char text[512];
  while (std::fgets(text, sizeof text, in) != nullptr) line(text);
  return pclose(in) == 0;
}

constexpr double kBoundary = 0.03;  // three steps of the recordings' 10 ms
// A phase held on a wrong edge (a spike, the trailing edge of a 100 ms or 200 ms mark) lies this
// far or further from the marks around it; a true mark's start scatters by up to the 50 ms the
// phase allows about its line on noisy air, and the recordings' 10 ms steps come on top.
constexpr double kWrongEdge = 0.075;

class Tally : public refclock::DecoderListener {
 public:
  explicit Tally(const std::map<int64_t, int64_t>& truth) : truth_(truth) {}

  void sample(const refclock::Sample& s) override {
    // A second labelled as held may come again measured: the truth counts it once.
    bool again = !labelled.insert(s.utc).second;
    ++samples;
    held += s.held;
    all.push_back({s.utc, s.pulseStart.time});
    if (!s.held) starts.push_back(s.pulseStart.time);
    double whole = std::floor(s.pulseStart.time);
    auto found = truth_.find(static_cast<int64_t>(whole));
    if (found == truth_.end()) return;
    // Where the truth's second boundaries lie close to the recording's whole seconds, a pulse
    // that starts a few milliseconds before the next whole second marks the second after.
    bool late = s.pulseStart.time - whole >= 1 - kBoundary;
    if (found->second == s.utc || (late && found->second + 1 == s.utc)) {
      agreeing += !again;
      if (!s.held) {
        right.push_back(s.pulseStart.time);
        confirmed.push_back({s.utc, s.pulseStart.time});
      }
      measured += !s.held;
    } else if (disagreeing++ == 0) {
      char text[160];
      std::snprintf(text, sizeof text, "pulse at %.6f labelled %lld, but it marks %lld",
                    s.pulseStart.time, static_cast<long long>(s.utc),
                    static_cast<long long>(found->second));
      firstWrong = text;
    }
  }
  void minute(const refclock::MinuteReport& r) override {
    glitches += r.glitches;
    secondMarks += r.pulses;
  }
  bool wantsPhase() const override { return true; }
  void phase(const refclock::PhaseReport& r) override {
    if (r.held) phaseHeld.push_back(r.secondStart.time);
  }
  void lockChanged(refclock::LockState, refclock::LockState to, const std::string&) override {
    if (to == refclock::LockState::Locked) ++locks;
  }

  int64_t samples = 0;
  int64_t held = 0;  // of them labelled by the count alone, for no server
  int64_t agreeing = 0;
  int64_t measured = 0;  // of them measured, as a server is given them
  int64_t disagreeing = 0;
  int64_t glitches = 0;
  int64_t secondMarks = 0;
  int locks = 0;
  std::string firstWrong;
  std::set<int64_t> labelled;
  struct Label {
    int64_t utc;
    double start;
  };
  std::vector<Label> all;         // every sample, in time order
  std::vector<Label> confirmed;   // the measured samples the truth confirms
  std::vector<double> right;      // their starts
  std::vector<double> phaseHeld;  // starts of the seconds whose phase was held
  std::vector<double> starts;     // starts of every measured sample, in time order
  std::string firstOff;           // the first of them off the samples

  // The phases held more than kWrongEdge from those of the confirmed samples within a minute of
  // them (where there are five or more), and how many could be so checked.
  int offTheMarks(int* checked) {
    int off = 0;
    *checked = 0;
    for (double t : phaseHeld) {
      auto from = std::lower_bound(right.begin(), right.end(), t - 60);
      auto to = std::upper_bound(right.begin(), right.end(), t + 60);
      if (to - from < 5) continue;
      std::vector<double> offsets;
      for (auto i = from; i != to; ++i) offsets.push_back(*i - t - std::round(*i - t));
      std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
      ++*checked;
      double median = offsets[offsets.size() / 2];
      if (std::fabs(median) <= kWrongEdge) continue;
      if (off++ == 0) {
        char text[120];
        std::snprintf(text, sizeof text, "phase held at %.3f, %.3f s off the samples around it", t,
                      median);
        firstOff = text;
      }
    }
    return off;
  }

 private:
  const std::map<int64_t, int64_t>& truth_;
};

// The recording's own scale against UTC: where the mark of a UTC second starts on it, by least
// squares through the samples the truth confirms.
struct ScaleLine {
  int64_t utc0 = 0;
  double start0 = 0, rate = 1;
  double at(int64_t utc) const { return start0 + rate * static_cast<double>(utc - utc0); }
};

ScaleLine fitScale(const std::vector<Tally::Label>& pairs) {
  ScaleLine line;
  if (pairs.size() < 2) return line;
  line.utc0 = pairs.front().utc;
  double base = pairs.front().start;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Tally::Label& p : pairs) {
    double x = static_cast<double>(p.utc - line.utc0), y = p.start - base;
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  line.rate = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  line.start0 = base + (sy - line.rate * sx) / n;
  return line;
}

// Each recording with a truth table: no sample against it, at least `share` of its seconds
// labelled, `measured` of them by samples for a server, and at least `phasesChecked` seconds of
// the phase held beside confirmed samples.
struct Recording {
  const char* name;
  double share;
  double measured;
  int phasesChecked;
};

TEST(RefclockAir, EachRecordingWithATruthGivesNoWrongSecond) {
  const std::string folder = SIGCLK_RECORDINGS_DIR;
  // Each bar a few points below today's figure (98.3 % and 93.5 %, 87.0 % and 59.7 %; 6,860 and
  // 7,883 phases checked), what a change of the decoder may lose without a regression.
  const Recording recordings[] = {{"air-2017-08-19", 0.95, 0.90, 6500},
                                  {"air-2017-04-29", 0.84, 0.57, 7500}};
  for (const Recording& recording : recordings) {
    const std::string name = recording.name;
    SCOPED_TRACE(name);
    const std::string pulses = folder + "/" + name + ".pulses.gz";
    const std::string truthFile = folder + "/" + name + ".truth.gz";
    if (!exists(pulses) || !exists(truthFile)) {
      GTEST_SKIP() << "no recordings in " << folder;
    }
    std::map<int64_t, int64_t> truth;
    ASSERT_TRUE(readGzip(truthFile, [&](const char* line) {
      long long second = 0, utc = 0;
      if (line[0] != '#' && std::sscanf(line, "%lld %lld", &second, &utc) == 2) {
        truth[second] = utc;
      }
    }));
    ASSERT_GT(truth.size(), 1000u);

    Tally tally(truth);
    refclock::Decoder decoder(tally);
    refclock::EdgeFeeder feeder(
        [&](const refclock::EdgeTime& at, bool active) { decoder.edge(at, active); });
    int64_t lines = 0;
    ASSERT_TRUE(readGzip(pulses, [&](const char* line) {
      refclock::Pulse pulse;
      std::string why;
      if (!refclock::parsePulseLine(line, &pulse, &why)) return;
      ++lines;
      feeder.pulse(pulse);
    }));
    feeder.finish();

    double share = static_cast<double>(tally.agreeing) / static_cast<double>(truth.size());
    double glitchShare = static_cast<double>(tally.glitches) / static_cast<double>(lines);
    double notMarks = 1 - static_cast<double>(tally.secondMarks) / static_cast<double>(lines);
    std::printf(
        "%s: %lld pulses, %.1f %% of them glitches (%.1f %% not taken as second marks); "
        "%lld samples (%lld held), %.2f %% of the %zu truth seconds labelled (%.2f %% measured), "
        "%lld wrong; locked %d times\n",
        name.c_str(), static_cast<long long>(lines), 100 * glitchShare, 100 * notMarks,
        static_cast<long long>(tally.samples), static_cast<long long>(tally.held), 100 * share,
        truth.size(),
        100.0 * static_cast<double>(tally.measured) / static_cast<double>(truth.size()),
        static_cast<long long>(tally.disagreeing), tally.locks);
    EXPECT_EQ(tally.disagreeing, 0) << tally.firstWrong;

    // The truth covers only part of the labels; the scale's line through it judges them all. It
    // is unambiguous where every confirmed start lies near it and every truth second agrees with
    // it: a wrong label then lies a whole second off.
    ScaleLine line = fitScale(tally.confirmed);
    double largest = 0;
    for (const Tally::Label& p : tally.confirmed) {
      largest = std::max(largest, std::fabs(p.start - line.at(p.utc)));
    }
    int64_t truthOff = 0;
    for (const auto& [second, utc] : truth) {
      double at = line.at(utc) - static_cast<double>(second);
      truthOff += at < -kBoundary || at >= 1 + kBoundary;
    }
    int64_t judged = 0, beyondTruth = 0, againstLine = 0;
    std::string firstAgainst;
    for (const Tally::Label& l : tally.all) {
      ++judged;
      beyondTruth += truth.count(static_cast<int64_t>(std::floor(l.start))) == 0;
      if (std::fabs(l.start - line.at(l.utc)) < 0.5) continue;
      if (againstLine++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "pulse at %.6f labelled %lld, %.3f s off the line",
                      l.start, static_cast<long long>(l.utc), l.start - line.at(l.utc));
        firstAgainst = text;
      }
    }
    std::printf(
        "%s: the scale runs %+.1f ppm, confirmed starts within %.0f ms of its line, %lld truth "
        "seconds off it; %lld labels judged against it (%lld beyond the truth), %lld wrong\n",
        name.c_str(), 1e6 * (line.rate - 1), 1e3 * largest, static_cast<long long>(truthOff),
        static_cast<long long>(judged), static_cast<long long>(beyondTruth),
        static_cast<long long>(againstLine));
    EXPECT_LE(largest, 0.15);
    EXPECT_EQ(truthOff, 0);
    EXPECT_EQ(againstLine, 0) << firstAgainst;
    EXPECT_GE(share, recording.share);
    EXPECT_GE(static_cast<double>(tally.measured) / static_cast<double>(truth.size()),
              recording.measured);
    int checked = 0;
    int off = tally.offTheMarks(&checked);
    std::printf(
        "%s: %zu seconds with the phase held, %d of them beside confirmed samples, %d off them\n",
        name.c_str(), tally.phaseHeld.size(), checked, off);
    EXPECT_EQ(off, 0) << tally.firstOff;
    EXPECT_GE(checked, recording.phasesChecked);
    // The phase comes in seconds that give no sample as well.
    int64_t alone = 0;
    for (double t : tally.phaseHeld) {
      auto next = std::lower_bound(tally.starts.begin(), tally.starts.end(), t - 0.5);
      if (next == tally.starts.end() || *next > t + 0.5) ++alone;
    }
    std::printf("%s: %lld seconds with the phase held and no sample\n", name.c_str(),
                static_cast<long long>(alone));
    EXPECT_GT(alone, 500);  // 935 and 702 today
  }
}

}  // namespace
