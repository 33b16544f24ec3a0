#include "refclock/decode/signal/signal_phase.h"

#include <algorithm>
#include <cmath>

namespace refclock {

namespace {

constexpr double kBinSeconds = 1.0 / SignalPhase::kBins;
// Rates searched each side of the nominal one: 100 ppm apart, so that over the two minutes
// folded none is more than 6 ms off.
constexpr int kRateSteps = 5;
constexpr int kLeadBins = 5;  // the 50 ms before a mark: the previous second's quiet end
constexpr int kFloorTo = 95;
constexpr double kAgreement = 0.02;   // seconds between a fold's start and the phase it supports
constexpr size_t kSupportKept = 180;  // folds fitted: the last half hour
constexpr size_t kJumpFolds = 3;      // strong folds off the phase, in a row, that move it
constexpr double kJumpSeconds = 300;  // unsupported for this long before another phase is taken
constexpr double kTrackedRateStep = 20e-6;  // rates tried beside the one held

}  // namespace

SignalPhase::SignalPhase(const SecondShape& shape, int firstBlocks)
    : markBins_(static_cast<int>(std::lround(shape.mark * kBins))),
      floorFrom_(static_cast<int>(std::lround(shape.quietFrom * kBins))),
      firstBlocks_(static_cast<size_t>(firstBlocks)) {}

int64_t SignalPhase::slotAt(double time) const {
  return static_cast<int64_t>(std::floor((time - anchor_) / period_ + 0.5));
}

void SignalPhase::level(double time, bool high) {
  advanceTo(time);
  high_ = high;
}

void SignalPhase::advanceTo(double time) {
  if (!started_) {
    started_ = true;
    origin_ = time;
    at_ = time;
    return;
  }
  if (time <= at_) return;
  for (;;) {
    double binEnd = origin_ + static_cast<double>(bin_ + 1) * kBinSeconds;
    if (time < binEnd) break;
    if (high_) binHigh_ += binEnd - at_;
    at_ = binEnd;
    closeBin();
  }
  if (high_) binHigh_ += time - at_;
  at_ = time;
}

void SignalPhase::closeBin() {
  block_[static_cast<size_t>(bin_ % kBins)] += static_cast<float>(binHigh_ / kBinSeconds);
  binHigh_ = 0;
  ++bin_;
  if (bin_ % (kBins * kBlockSeconds) == 0) closeBlock();
}

void SignalPhase::closeBlock() {
  blocks_.push_back(block_);
  block_ = Bins{};
  if (blocks_.size() > kBlocksFolded) blocks_.pop_front();
  if (blocks_.size() < firstBlocks_) return;
  Match best, near;
  search(&best, &near);
  take(best, near);
}

void SignalPhase::search(Match* best, Match* near) {
  double bestScore = -1e300, nearScore = -1e300;
  *best = *near = Match{};
  std::array<double, 2 * kBins + 1> sum{}, sumSq{};
  std::array<double, kBins> fold{};
  // The start in the last second of the newest block; the fold stands for the block's middle.
  double lastSecond = origin_ + static_cast<double>(bin_ / kBins - 1);
  double due = found_ ? start(slotAt(lastSecond + 0.5)) : 0;
  // The grid of rates, then the rate held and one step either side of it.
  // While a phase is held and supported, the whole grid is searched only once a minute.
  int steps = 2 * kRateSteps + 1;
  bool tracking = found_ && at_ - lastSupport_ < 60 && ++searches_ % 6 != 0;
  for (int step = tracking ? steps : 0; step < steps + (found_ ? 3 : 0); ++step) {
    bool nearRate = step >= steps;
    double rate = nearRate ? period_ - 1 + (step - steps - 1) * kTrackedRateStep
                           : kLargestRateError * (step - kRateSteps) / kRateSteps;
    fold.fill(0);
    size_t n = blocks_.size();
    for (size_t age = 0; age < n; ++age) {
      // An older block saw the marks earlier by the drift of the rate over its age.
      double drift = rate * static_cast<double>(age * kBlockSeconds) * kBins;
      int shift = static_cast<int>(std::lround(drift));
      const Bins& b = blocks_[n - 1 - age];
      int wrap = kBins - ((shift % kBins) + kBins) % kBins;  // bins before the fold wraps
      for (int i = 0; i < wrap; ++i) fold[i + kBins - wrap] += b[i];
      for (int i = wrap; i < kBins; ++i) fold[i - wrap] += b[i];
    }
    for (int i = 0; i < 2 * kBins; ++i) {
      double v = fold[i % kBins];
      sum[i + 1] = sum[i] + v;
      sumSq[i + 1] = sumSq[i] + v * v;
    }
    auto mean = [&](int from, int to) { return (sum[to] - sum[from]) / (to - from); };
    for (int o = kLeadBins; o < kBins + kLeadBins; ++o) {
      double mark = mean(o, o + markBins_);
      double lead = mean(o - kLeadBins, o);
      double score = mark - lead;
      double at = lastSecond + (o % kBins) * kBinSeconds + rate * (kBlockSeconds / 2.0);
      double off = at - due;
      off -= std::round(off);
      bool isNear = nearRate && std::fabs(off) <= kAgreement;
      if ((nearRate || score <= bestScore) && (!isNear || score <= nearScore)) continue;
      int f0 = o + floorFrom_, f1 = std::min(o + kFloorTo, 2 * kBins);
      double floor = mean(f0, f1);
      double var = (sumSq[f1] - sumSq[f0]) / (f1 - f0) - floor * floor;
      // Half a second's worth of high time: the least noise a fold is credited with.
      double noise = std::max(std::sqrt(std::max(var, 0.0)), 0.5);
      Match m;
      m.rate = rate;
      m.strength = (mark - std::max(floor, lead)) / noise * std::sqrt(double(markBins_));
      // The part of the bin before the mark that was high already: the start within the bin.
      double edge = fold[(o + kBins - 1) % kBins] - floor;
      double part = mark > floor ? std::clamp(edge / (mark - floor), 0.0, 1.0) : 0.0;
      m.start = at - part * kBinSeconds;
      if (!nearRate && score > bestScore) {
        bestScore = score;
        *best = m;
      }
      if (isNear && score > nearScore) {
        nearScore = score;
        *near = m;
      }
    }
  }
}

void SignalPhase::take(const Match& m, const Match& near) {
  strength_ = m.strength;
  if (found_) {
    strength_ = near.strength;
    if (near.strength >= kHoldStrength) contested_ = false;
    // A strong phase elsewhere while the one held has no support: the held one may be gone.
    if (near.strength < kHoldStrength && m.strength >= kFindStrength) contested_ = true;
    if (near.strength >= kHoldStrength) {
      support_.emplace_back(slotAt(near.start), near.start);
      if (support_.size() > kSupportKept) support_.pop_front();
      lastSupport_ = at_;
      candidates_.clear();
      refit();
      return;
    }
    if (at_ - lastSupport_ > kHoldSeconds) found_ = false;
    // Another phase replaces the one held only once that has gone unsupported for a while: a
    // steady interferer of its own period must not pull a weak signal away.
    if (found_ && at_ - lastSupport_ < kJumpSeconds) return;
  }
  if (m.strength < kFindStrength) {
    candidates_.clear();
    return;
  }
  if (!candidates_.empty()) {
    const Match& prev = candidates_.back();
    double seconds = std::round(m.start - prev.start);
    if (std::fabs(m.start - prev.start - seconds * (1 + m.rate)) > kAgreement) candidates_.clear();
  }
  candidates_.push_back(m);
  size_t needed = found_ ? kJumpFolds : 2;
  if (candidates_.size() < needed) return;
  // A phase of its own: slots numbered anew from this fold.
  found_ = true;
  contested_ = false;
  ++generation_;
  period_ = 1 + m.rate;
  anchor_ = m.start;
  support_.clear();
  for (const Match& c : candidates_) support_.emplace_back(slotAt(c.start), c.start);
  candidates_.clear();
  lastSupport_ = at_;
  refit();
}

void SignalPhase::refit() {
  int64_t span = support_.back().first - support_.front().first;
  if (span < 60) {
    anchor_ = support_.back().second - period_ * static_cast<double>(support_.back().first);
    return;
  }
  // Least squares through the supporting starts, slots taken relative to the newest.
  int64_t ref = support_.back().first;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [slot, t] : support_) {
    double x = static_cast<double>(slot - ref);
    double y = t - support_.back().second;
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  double period = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  period = std::clamp(period, 1 - kLargestRateError, 1 + kLargestRateError);
  double atRef = support_.back().second + (sy - period * sx) / n;
  period_ = period;
  anchor_ = atRef - period_ * static_cast<double>(ref);
}

}  // namespace refclock
