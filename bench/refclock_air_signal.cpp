// The signal stages (the phase from the level, the soft seconds, the minute frame and the time
// from evidence) run on a recording, their labels checked against a truth table: how many
// seconds they label, how many against the truth, and the stamps' spread around a smooth phase.
//
//   sigclk_air_signal PULSES [TRUTH]   both uncompressed; TRUTH lines are `SECOND UTC`
// It exits 1 when a label is against the truth.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "refclock/decode/signal/signal_time.h"
#include "refclock/frontend/recording.h"

namespace {

struct Label {
  double stamp;
  int64_t utc;
  double confidence;
  bool held;  // labelled by the count alone, its mark not seen
};

// The labelled seconds of the chain, as the tool counts them.
class Chain {
 public:
  Chain()
      : time_(refclock::kDcf77, [this](const refclock::SignalTime::Second& s) {
          if (s.labelled) labels_.push_back({s.stamp.time, s.utc, s.confidence, s.held});
        }) {}
  void level(double time, bool high) { time_.edge(refclock::recordedEdge(time), high); }
  const std::vector<Label>& labels() const { return labels_; }

 private:
  std::vector<Label> labels_;
  refclock::SignalTime time_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sigclk_air_signal PULSES [TRUTH]\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "r");
  if (!f) {
    std::fprintf(stderr, "sigclk_air_signal: cannot open %s\n", argv[1]);
    return 2;
  }
  auto begin = std::chrono::steady_clock::now();
  Chain chain;
  char line[256];
  bool open = false;
  double end = 0;
  while (std::fgets(line, sizeof line, f)) {
    double s, e;
    if (line[0] == '#' || std::sscanf(line, "%lf %lf", &s, &e) != 2) continue;
    if (open && s <= end) {
      end = std::max(end, e);
      continue;
    }
    if (open) chain.level(end, false);
    chain.level(s, true);
    open = true;
    end = e;
  }
  if (open) chain.level(end, false);
  std::fclose(f);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  std::unordered_map<int64_t, int64_t> truth;
  if (argc > 2) {
    FILE* t = std::fopen(argv[2], "r");
    if (!t) {
      std::fprintf(stderr, "sigclk_air_signal: cannot open %s\n", argv[2]);
      return 2;
    }
    long long k, u;
    while (std::fgets(line, sizeof line, t))
      if (line[0] != '#' && std::sscanf(line, "%lld %lld", &k, &u) == 2) truth[k] = u;
    std::fclose(t);
  }
  const auto& labels = chain.labels();
  if (std::getenv("SIGCLK_LABELS"))
    for (const Label& l : labels)
      std::printf("label %.3f %lld %.3f %d\n", l.stamp, (long long)l.utc, l.utc - l.stamp, l.held);
  int64_t right = 0, wrong = 0, unknown = 0, held = 0;
  for (const Label& l : labels) {
    held += l.held;
    auto it = truth.find(static_cast<int64_t>(std::floor(l.stamp)));
    if (it == truth.end()) {
      ++unknown;
    } else if (it->second == l.utc ||
               (it->second + 1 == l.utc && l.stamp - std::floor(l.stamp) >= 0.97)) {
      ++right;  // a start just before the next whole second may be the next second's mark
    } else {
      ++wrong;
      if (wrong <= 5)
        std::printf("against the truth: %.3f labelled %lld, truth %lld\n", l.stamp,
                    static_cast<long long>(l.utc), static_cast<long long>(it->second));
    }
  }
  // Self-consistency, with or without a truth: each label against a line through UTC minus
  // stamp (the recording's time scale may run off by some ppm), fitted to all the labels.
  if (!labels.empty()) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    double x0 = labels.front().stamp, y0 = labels.front().utc - labels.front().stamp;
    for (const Label& l : labels) {
      double x = l.stamp - x0, y = l.utc - l.stamp - y0;
      n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    double d = n * sxx - sx * sx;
    double slope = d > 0 ? (n * sxy - sx * sy) / d : 0;
    double at0 = (sy - slope * sx) / n;
    int64_t inconsistent = 0;
    for (const Label& l : labels)
      inconsistent += std::fabs(l.utc - l.stamp - y0 - at0 - slope * (l.stamp - x0)) > 0.5;
    std::printf("UTC minus stamp: a line of %.1f ppm, %lld labels more than 0.5 s off it\n",
                slope * 1e6, static_cast<long long>(inconsistent));
    std::printf("first label %lld, last %lld\n", static_cast<long long>(labels.front().utc),
                static_cast<long long>(labels.back().utc));
  }
  // The stamps' spread around a smooth phase: a line through each ten minutes of stamp minus
  // UTC, and the distance of each stamp from it.
  for (int heldToo = 0; heldToo < 2; ++heldToo) {
    std::vector<double> off;
    size_t i = 0;
    while (i < labels.size()) {
      size_t j = i;
      int64_t window = labels[i].utc / 600;
      std::vector<std::pair<double, double>> xy;
      for (; j < labels.size() && labels[j].utc / 600 == window; ++j)
        if (heldToo || !labels[j].held)
          xy.emplace_back(double(labels[j].utc - labels[i].utc),
                          labels[j].stamp - double(labels[j].utc - labels[i].utc));
      i = j;
      if (xy.size() < 60) continue;
      double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, y0 = xy[0].second;
      for (auto [x, y] : xy) n += 1, sx += x, sy += y - y0, sxx += x * x, sxy += x * (y - y0);
      double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
      double at0 = y0 + (sy - slope * sx) / n;
      for (auto [x, y] : xy) off.push_back(std::fabs(y - at0 - slope * x));
    }
    if (off.empty()) continue;
    std::sort(off.begin(), off.end());
    std::printf(
        "stamps around ten-minute lines (%s): median %.2f ms, 95th percentile %.2f ms, "
        "largest %.2f ms, of %zu\n",
        heldToo ? "all labels" : "phase supported", 1e3 * off[off.size() / 2],
        1e3 * off[off.size() * 95 / 100], 1e3 * off.back(), off.size());
  }
  // Hour by hour of the recording: the truth's seconds, and the labels right, against, unknown.
  if (!labels.empty() || !truth.empty()) {
    double first = 1e300;
    for (const auto& [k, u] : truth) first = std::min(first, double(k));
    if (!labels.empty()) first = std::min(first, std::floor(labels.front().stamp));
    std::unordered_map<int, std::array<int64_t, 5>> hours;
    for (const auto& [k, u] : truth) hours[int((k - first) / 3600)][0]++;
    for (const Label& l : labels) {
      auto it = truth.find(static_cast<int64_t>(std::floor(l.stamp)));
      int slot = it == truth.end() ? 3 : it->second == l.utc ? 1 : 2;
      hours[int((l.stamp - first) / 3600)][slot]++;
      if (slot == 1 && l.held) hours[int((l.stamp - first) / 3600)][4]++;
    }
    int last = 0;
    for (const auto& [h, c] : hours) last = std::max(last, h);
    std::printf("hour  truth  right (held)  against  unknown\n");
    for (int h = 0; h <= last; ++h) {
      auto& c = hours[h];
      std::printf("%4d %6lld %6lld %6lld %8lld %8lld\n", h, (long long)c[0], (long long)c[1],
                  (long long)c[4], (long long)c[2], (long long)c[3]);
    }
  }
  std::printf(
      "labelled %zu (held %lld), right %lld, against %lld, no truth %lld, truth %zu (%.1f %%)\n",
      labels.size(), static_cast<long long>(held), static_cast<long long>(right),
      static_cast<long long>(wrong), static_cast<long long>(unknown), truth.size(),
      truth.empty() ? 0.0 : 100.0 * right / truth.size());
  std::printf("replayed in %.3f s\n", seconds);
  return wrong > 0 ? 1 : 0;  // a label against the truth is a failure, not a figure
}
