// A day of real WWVB air replayed through the front door with WWVB's table, as --replay reads a
// recording: under a second a day, best of five runs, the file's reading included.
//
//   sigclk_wwvb_replay_bench [RECORDING...]   default: every wwvb-*.pulses.gz among the
//                                             recordings beside the source tree

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "refclock/frontend/front_door.h"
#include "refclock/frontend/recording.h"

namespace {

class Count : public refclock::DoorListener {
 public:
  void send(const refclock::Sample&) override { ++sent; }
  void held(const refclock::Sample&) override { ++others; }
  void withheld(const refclock::Sample&) override { ++others; }
  long long sent = 0, others = 0;
};

// One replay of `path`; false when it cannot be read.
bool replay(const std::string& path, Count* count, long long* pulses) {
  refclock::RecordingReader reader;
  std::string error;
  if (!reader.open(path, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  refclock::FrontDoor door(*count, refclock::WiringHints(false), refclock::kWwvb);
  refclock::EdgeFeeder feeder(
      [&](const refclock::EdgeTime& at, bool active) { door.edge(at, active); });
  refclock::RecordedEntry entry;
  while (reader.next(&entry)) {
    if (entry.kind != refclock::RecordedEntry::WholePulse) continue;
    ++*pulses;
    feeder.pulse(entry.pulse);
  }
  feeder.finish();
  return reader.readError().empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> recordings(argv + 1, argv + argc);
  if (recordings.empty()) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SIGCLK_RECORDINGS_DIR, error)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("wwvb-", 0) == 0 && name.find(".pulses") != std::string::npos) {
        recordings.push_back(entry.path().string());
      }
    }
    std::sort(recordings.begin(), recordings.end());
  }
  if (recordings.empty()) {
    std::fprintf(stderr, "no WWVB recordings in %s\n", SIGCLK_RECORDINGS_DIR);
    return 2;
  }
  bool good = true;
  for (const std::string& path : recordings) {
    double best = 1e9;
    long long pulses = 0, sent = 0, others = 0;
    for (int i = 0; i < 5; ++i) {
      Count count;
      pulses = 0;
      auto begin = std::chrono::steady_clock::now();
      if (!replay(path, &count, &pulses)) return 2;
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
      sent = count.sent;
      others = count.others;
    }
    std::printf("%s: %lld pulses, %lld samples sent (%lld others), replayed in %.3f s\n",
                std::filesystem::path(path).filename().c_str(), pulses, sent, others, best);
    good = good && best < 1.0;
  }
  std::printf("%s\n", good ? "within the bar" : "OVER THE BAR: a day replays in under a second");
  return good ? 0 : 1;
}
