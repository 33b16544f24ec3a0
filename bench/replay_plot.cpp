// sigclkd --replay with and without --plot: the picture must not slow the replay noticeably (under
// twice its time), and a day of pulses must draw in well under 10 MB. Best of five runs each.
//
//   sigclk_replay_plot_bench [RECORDING]   default: a day of the real receiver's faults with two
//                                          more spikes a second, about 350,000 pulses, made here

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "refclock/replay/replay.h"
#include "sim/dcf77.h"
#include "tests/refclock/temp_dir.h"
#include "tests/refclock/virtual_time.h"

namespace {

double bestOfFive(const std::string& recording, const refclock::ReplayOptions& options,
                  std::string* summary) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    std::ostringstream out, err;
    auto begin = std::chrono::steady_clock::now();
    refclock::replayRecording(recording, out, err, options);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    std::string text = out.str();
    size_t last = text.rfind("# ");
    *summary = last != std::string::npos ? text.substr(last) : "";
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  refclocktest::TempDir dir;
  std::string recording = argc > 1 ? argv[1] : dir.file("day.pulses");
  if (argc <= 1) {
    std::ofstream file(recording);
    dcf77::Impairments noisy = dcf77::realReceiver(9);
    noisy.spikesPerSecond += 2;
    dcf77::recordPulses(refclocktest::utc(2026, 5, 4), 86400, noisy, {}, [&](double a, double b) {
      char line[64];
      std::snprintf(line, sizeof line, "%.6f %.6f\n", a, b);
      file << line;
    });
  }
  std::string summary;
  double alone = bestOfFive(recording, {}, &summary);
  refclock::ReplayOptions plotting;
  plotting.plotPath = dir.file("plot.svg");
  double withPlot = bestOfFive(recording, plotting, &summary);
  std::ifstream svg(plotting.plotPath, std::ios::binary | std::ios::ate);
  long long bytes = static_cast<long long>(svg.tellg());
  std::printf("%s", summary.c_str());
  std::printf("replay %.3f s, with --plot %.3f s (%.2f times), SVG %lld bytes\n", alone, withPlot,
              withPlot / alone, bytes);
  bool good = withPlot < 2 * alone && bytes < 10 * 1000 * 1000;
  std::printf("%s\n", good ? "within the bars" : "OVER A BAR: under twice the time, under 10 MB");
  return good ? 0 : 1;
}
