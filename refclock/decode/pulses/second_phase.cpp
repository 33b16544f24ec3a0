#include "refclock/decode/pulses/second_phase.h"

#include <algorithm>
#include <array>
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

// The phase held with confidence.
constexpr int kFewestHeld = 10;       // readable marks in the span
constexpr double kTrialWidth = 0.05;  // a trial phase counts the starts this close to it
constexpr double kTrialStep = 0.01;   // trial phases every this many seconds
constexpr double kOtherPhase = 0.1;   // trial phases this far from the line compete with it
constexpr double kClearPeak = 3;      // the line's marks outnumber any other phase's starts so

// The least-squares line through `marks` (those with `use` set); the rate only from `fewest`
// marks or more. Returns the spread of their slots (the sum of squares about their mean).
double lineThrough(const std::deque<SecondMark>& marks, const std::vector<bool>& use, size_t fewest,
                   double* period, int64_t* slot, double* time) {
  int64_t k0 = marks.back().slot;
  double t0 = marks.back().start;
  double n = 0, sumK = 0, sumT = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!use[i]) continue;
    n += 1;
    sumK += static_cast<double>(marks[i].slot - k0);
    sumT += marks[i].start - t0;
  }
  if (n == 0) return 0;
  double meanK = sumK / n, meanT = sumT / n;
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!use[i]) continue;
    double dk = static_cast<double>(marks[i].slot - k0) - meanK;
    sxx += dk * dk;
    sxy += dk * (marks[i].start - t0 - meanT);
  }
  if (n >= static_cast<double>(fewest) && sxx > 0) {
    double limit = SecondPhase::kLargestRateError;
    *period = std::clamp(sxy / sxx, 1 - limit, 1 + limit);
  }
  *slot = k0;
  *time = t0 + meanT - meanK * *period;
  return sxx;
}

// A robust standard deviation: from the median of the distances.
double robustDeviation(std::vector<double> distances) {
  std::nth_element(distances.begin(), distances.begin() + static_cast<long>(distances.size() / 2),
                   distances.end());
  return kMadToDeviation * distances[distances.size() / 2];
}

// Which marks lie near the line: within kFarOff robust deviations, and never left out nearer
// than kOffLine.
std::vector<bool> nearLine(const std::deque<SecondMark>& marks, double period, int64_t slot,
                           double time) {
  std::vector<double> off;
  for (const SecondMark& m : marks) {
    off.push_back(std::fabs(m.start - time - static_cast<double>(m.slot - slot) * period));
  }
  double limit = std::max(kOffLine, kFarOff * robustDeviation(off));
  std::vector<bool> use(marks.size());
  for (size_t i = 0; i < off.size(); ++i) use[i] = off[i] <= limit;
  return use;
}

// Half a second either side: where `t` lies from the second that starts at `start`.
double aroundSecond(double t, double start) {
  double off = std::fmod(t - start, 1.0);
  if (off > 0.5) off -= 1;
  if (off <= -0.5) off += 1;
  return off;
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
  lineThrough(marks_, use, kFewestForRate, &period_, &fitSlot_, &fitTime_);
  if (marks_.size() < kFewestForRate) return;
  // Once more without the marks far off the line (spikes taken for marks).
  use = nearLine(marks_, period_, fitSlot_, fitTime_);
  lineThrough(marks_, use, kFewestForRate, &period_, &fitSlot_, &fitTime_);
}

void PhaseConfidence::clear() {
  seconds_.clear();
  doubt_ = "no second judged on the phase";
}

void PhaseConfidence::second(int64_t slot, const std::vector<double>& candidates, double mark) {
  seconds_.push_back({slot, mark, candidates});
  while (slot - seconds_.front().slot >= kSpan) seconds_.pop_front();
  refresh();
}

void PhaseConfidence::refresh() {
  std::deque<SecondMark> marks;
  for (const Judged& j : seconds_) {
    if (!std::isnan(j.mark)) marks.push_back({j.slot, j.mark});
  }
  if (static_cast<int>(marks.size()) < kFewestHeld) {
    doubt_ = "too few marks on the phase";
    return;
  }
  // The line through the marks, once more without those far off it, as the phase's own fit does.
  std::vector<bool> use(marks.size(), true);
  lineThrough(marks, use, 2, &period_, &fitSlot_, &fitTime_);
  use = nearLine(marks, period_, fitSlot_, fitTime_);
  double sxx = lineThrough(marks, use, 2, &period_, &fitSlot_, &fitTime_);
  double squares = 0;
  std::vector<double> residuals;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!use[i]) continue;
    double r = marks[i].start - fitTime_ - static_cast<double>(marks[i].slot - fitSlot_) * period_;
    squares += r * r;
    residuals.push_back(std::fabs(r));
  }
  int kept = static_cast<int>(residuals.size());
  if (kept < kFewestHeld) {
    doubt_ = "too few marks on one line";
    return;
  }
  spread_ = robustDeviation(residuals);
  // The rate, known well enough (a rate no time base has is clamped, and its marks stray).
  double rateError = std::sqrt(squares / (kept - 2) / sxx);
  if (rateError > kSteadyRate) {
    doubt_ = "rate not yet steady";
    return;
  }
  // The trial phases: the starts long enough to be marks, counted every kTrialStep round the
  // second. The line must stand clear of every phase far enough from it to be another edge.
  constexpr int kSteps = static_cast<int>(1 / kTrialStep + 0.5);
  constexpr int kWide = static_cast<int>(kTrialWidth / kTrialStep);
  constexpr int kOther = static_cast<int>(kOtherPhase / kTrialStep + 0.5);
  std::array<int, kSteps> starts{};
  for (const Judged& j : seconds_) {
    double start = fitTime_ + static_cast<double>(j.slot - fitSlot_) * period_;
    for (double c : j.candidates) {
      long step = std::lround(aroundSecond(c, start) / kTrialStep);
      ++starts[static_cast<size_t>((step + kSteps) % kSteps)];
    }
  }
  int other = 0;
  for (int trial = kOther; trial <= kSteps - kOther; ++trial) {
    int count = 0;
    for (int k = trial - kWide; k <= trial + kWide; ++k)
      count += starts[static_cast<size_t>(k % kSteps)];
    other = std::max(other, count);
  }
  if (kept < kClearPeak * other) {
    doubt_ = "no clear peak over the other phases";
    return;
  }
  doubt_ = nullptr;
}

const char* PhaseConfidence::supports(int64_t slot, double start) const {
  if (doubt_ != nullptr) return doubt_;
  double predicted = fitTime_ + static_cast<double>(slot - fitSlot_) * period_;
  // Within three deviations of the line, and always nearer it than any other edge it competes
  // with.
  double limit = std::min(std::max(kOffLine, kFarOff * spread_), kOtherPhase / 2);
  if (std::fabs(start - predicted) > limit) {
    return "this second's mark lies off the phase";
  }
  return nullptr;
}

}  // namespace refclock
