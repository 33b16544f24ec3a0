// sigclkd on real air: each recording of a real receiver's output with a truth table replayed
// through the decoder, every sample checked against the truth of an independent decoder. The
// recordings live beside the source tree (SIGCLK_RECORDINGS_DIR); without them the test is
// skipped.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "refclock/decode/decoder.h"
#include "refclock/tools/recording.h"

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

class Tally : public refclock::DecoderListener {
 public:
  explicit Tally(const std::map<int64_t, int64_t>& truth) : truth_(truth) {}

  void sample(const refclock::Sample& s) override {
    ++samples;
    double whole = std::floor(s.pulseStart.time);
    auto found = truth_.find(static_cast<int64_t>(whole));
    if (found == truth_.end()) return;
    // Where the truth's second boundaries lie close to the recording's whole seconds, a pulse
    // that starts a few milliseconds before the next whole second marks the second after.
    bool late = s.pulseStart.time - whole >= 1 - kBoundary;
    if (found->second == s.utc || (late && found->second + 1 == s.utc)) {
      ++agreeing;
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
  void lockChanged(refclock::LockState, refclock::LockState to, const std::string&) override {
    if (to == refclock::LockState::Locked) ++locks;
  }

  int64_t samples = 0;
  int64_t agreeing = 0;
  int64_t disagreeing = 0;
  int64_t glitches = 0;
  int64_t secondMarks = 0;
  int locks = 0;
  std::string firstWrong;

 private:
  const std::map<int64_t, int64_t>& truth_;
};

// Each recording with a truth table: no sample against it, and at least `share` of its seconds
// labelled.
struct Recording {
  const char* name;
  double share;
};

TEST(RefclockAir, EachRecordingWithATruthGivesNoWrongSecond) {
  const std::string folder = SIGCLK_RECORDINGS_DIR;
  const Recording recordings[] = {{"air-2017-08-19", 0.90}, {"air-2017-04-29", 0.35}};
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
    refclock::EdgeFeeder feeder(decoder);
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
        "%lld samples, %.2f %% of the %zu truth seconds labelled, %lld wrong; locked %d "
        "times\n",
        name.c_str(), static_cast<long long>(lines), 100 * glitchShare, 100 * notMarks,
        static_cast<long long>(tally.samples), 100 * share, truth.size(),
        static_cast<long long>(tally.disagreeing), tally.locks);
    EXPECT_EQ(tally.disagreeing, 0) << tally.firstWrong;
    EXPECT_GE(share, recording.share);
  }
}

}  // namespace
