#include "refclock/decode/second_phase.h"

#include <algorithm>
#include <cmath>

namespace refclock {
namespace {

constexpr double kGridTolerance = 0.06;  // a start this close to the grid lies on it
constexpr size_t kFewestForRate = 20;    // marks that give the rate
constexpr double kOffLine = 0.015;       // a mark is never left out nearer the line than this
// Marks further off the line than this many robust deviations are left out of the second fit;
// the median absolute deviation times kMadToDeviation is a normal spread's standard deviation.
constexpr double kFarOff = 3;
constexpr double kMadToDeviation = 1.4826;
// The trial rates of the phase search lie this far apart, from 0 to the largest rate error each
// way: over a short span a start then strays from the grid of the nearest by less than
// kGridTolerance.
constexpr double kTrialRateStep = SecondPhase::kLargestRateError / 2;

// The least-squares line through `marks` (those with `use` set); the rate only from enough.
void lineThrough(const std::deque<SecondMark>& marks, const std::vector<bool>& use, double* period,
                 int64_t* slot, double* time) {
  int64_t k0 = marks.back().slot;
  double t0 = marks.back().start;
  double n = 0, sumK = 0, sumT = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!use[i]) continue;
    n += 1;
    sumK += static_cast<double>(marks[i].slot - k0);
    sumT += marks[i].start - t0;
  }
  if (n == 0) return;
  double meanK = sumK / n, meanT = sumT / n;
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!use[i]) continue;
    double dk = static_cast<double>(marks[i].slot - k0) - meanK;
    sxx += dk * dk;
    sxy += dk * (marks[i].start - t0 - meanT);
  }
  if (n >= kFewestForRate && sxx > 0) {
    double limit = SecondPhase::kLargestRateError;
    *period = std::clamp(sxy / sxx, 1 - limit, 1 + limit);
  }
  *slot = k0;
  *time = t0 + meanT - meanK * *period;
}

}  // namespace

std::vector<SecondMark> findPhase(const std::deque<double>& starts, int fewest) {
  std::vector<SecondMark> best;
  if (starts.empty()) return best;
  // The latest start is tried as a mark, at a few rates; over a short span the others then stray
  // from its grid by less than the tolerance. Each start has its turn as it comes.
  double anchor = starts.back();
  const double rates[] = {0, -kTrialRateStep, kTrialRateStep, -2 * kTrialRateStep,
                          2 * kTrialRateStep};
  for (double rate : rates) {
    std::vector<SecondMark> marks;
    for (double t : starts) {
      double seconds = (t - anchor) / (1 + rate);
      double whole = std::round(seconds);
      if (std::fabs(seconds - whole) > kGridTolerance) continue;
      // One mark a second: the one nearer the grid.
      int64_t slot = static_cast<int64_t>(whole);
      if (!marks.empty() && marks.back().slot == slot) {
        double kept = (marks.back().start - anchor) / (1 + rate) - whole;
        if (std::fabs(kept) <= std::fabs(seconds - whole)) continue;
        marks.pop_back();
      }
      marks.push_back({slot, t});
    }
    if (marks.size() > best.size()) best = marks;
  }
  if (static_cast<int>(best.size()) < fewest) return {};
  return best;
}

void SecondPhase::start(const std::vector<SecondMark>& marks) {
  marks_.assign(marks.begin(), marks.end());
  period_ = 1.0;
  fit();
}

void SecondPhase::add(int64_t slot, double time) {
  marks_.push_back({slot, time});
  if (marks_.size() > kKept) marks_.pop_front();
}

void SecondPhase::fit() {
  if (marks_.empty()) return;
  std::vector<bool> use(marks_.size(), true);
  lineThrough(marks_, use, &period_, &fitSlot_, &fitTime_);
  if (marks_.size() < kFewestForRate) return;
  // Once more without the marks far off the line: further than three robust deviations.
  std::vector<double> off;
  for (const SecondMark& m : marks_) off.push_back(std::fabs(m.start - predicted(m.slot)));
  std::vector<double> sorted = off;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                   sorted.end());
  double limit = std::max(kOffLine, kFarOff * kMadToDeviation * sorted[sorted.size() / 2]);
  for (size_t i = 0; i < off.size(); ++i) use[i] = off[i] <= limit;
  lineThrough(marks_, use, &period_, &fitSlot_, &fitTime_);
}

}  // namespace refclock
