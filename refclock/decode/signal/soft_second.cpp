#include "refclock/decode/signal/soft_second.h"

#include <algorithm>
#include <cmath>

namespace refclock {

namespace {

constexpr double kKeptSeconds = 3;          // the line's spans kept for reading
constexpr double kLearning = 1.0 / 60;      // the weight of one second in the running means
constexpr double kLeastVariance = 0.004;    // the least spread of a window's share ever assumed
constexpr double kLeastContrast = 0.05;     // a mark window barely above the floor says nothing
constexpr double kLeastFalseOnes = 0.0025;  // the floor never reads clearer than this
constexpr double kLeastEvidence = 0.5;      // nor a tail less than this
constexpr double kTailLearning = 1.0 / 30;  // of a second, in the slicer's means of the tail
constexpr double kFrameDecay = 0.9;         // of a second's evidence, each minute, in the frame
// The windows of a second, in seconds from its start.
constexpr double kMarkFrom = 0, kMarkTo = 0.1;
constexpr double kTailFrom = 0.14, kTailTo = 0.2;
constexpr double kFloorFrom = 0.3, kFloorTo = 0.95;
// Windows of the floor as long as the tail's: the spread of the noise in a bit's window.
constexpr double kNoiseWindows[] = {0.40, 0.55, 0.70, 0.85};

}  // namespace

double SoftSecond::confidence() const {
  return std::min(std::fabs(one) / SecondReader::kLargestEvidence, 1.0);
}

void SecondReader::level(double time, bool high) {
  if (high == high_) return;
  high_ = high;
  if (high) {
    since_ = time;
  } else {
    pulses_.emplace_back(since_, time);
  }
  while (!pulses_.empty() && pulses_.front().second < time - kKeptSeconds) pulses_.pop_front();
}

double SecondReader::highIn(double from, double to) const {
  double sum = 0;
  for (const auto& [start, end] : pulses_) {
    if (end <= from || start >= to) continue;
    sum += std::min(end, to) - std::max(start, from);
  }
  if (high_ && since_ < to) sum += to - std::max(since_, from);
  return sum;
}

SoftSecond SecondReader::read(int64_t slot, double start) {
  SoftSecond s;
  s.slot = slot;
  s.start = start;
  auto share = [&](double from, double to) {
    return highIn(start + from, start + to) / (to - from);
  };
  s.mark = share(kMarkFrom, kMarkTo);
  s.tail = share(kTailFrom, kTailTo);
  s.floor = share(kFloorFrom, kFloorTo);
  double noise = 0, noiseSq = 0, noiseHigh = 0;
  double slice = (zeroTail_ + oneTail_) / 2;
  for (double from : kNoiseWindows) {
    double w = share(from, from + (kTailTo - kTailFrom));
    noise += w;
    noiseSq += w * w;
    noiseHigh += w > slice;
  }
  noiseHigh /= std::size(kNoiseWindows);
  noise /= std::size(kNoiseWindows);
  noiseSq /= std::size(kNoiseWindows);
  if (!started_) {
    started_ = true;
    markMean_ = s.mark;
    floorMean_ = noise;
    floorSq_ = noiseSq;
    falseOnes_ = noiseHigh;
  } else {
    falseOnes_ += kLearning * (noiseHigh - falseOnes_);
    markMean_ += kLearning * (s.mark - markMean_);
    floorMean_ += kLearning * (noise - floorMean_);
    floorSq_ += kLearning * (noiseSq - floorSq_);
  }
  double contrast = markMean_ - floorMean_;
  if (contrast < kLeastContrast) return s;
  double variance = std::max(floorSq_ - floorMean_ * floorMean_, kLeastVariance);
  double middle = (markMean_ + floorMean_) / 2;
  // A longer window averages more of the noise away.
  double markVariance = variance * (kTailTo - kTailFrom) / (kMarkTo - kMarkFrom);
  s.present =
      std::clamp((s.mark - middle) * contrast / markVariance, -kLargestEvidence, kLargestEvidence);
  // The tail is sliced where its two kinds of seconds lie apart, as the receiver shows them: a
  // 0 that starts late or ends long reaches into it, and a noise raises both.
  if (!sliced_) {
    sliced_ = true;
    zeroTail_ = floorMean_;
    oneTail_ = markMean_;
    tailSq_ = variance;
    slice = (zeroTail_ + oneTail_) / 2;
  }
  double apart = oneTail_ - zeroTail_;
  // A second without its mark (the minute's last, or a lost one) has no bit: a low tail says
  // nothing then. The tail's evidence counts as much as the mark is likely there.
  double markThere = 1 / (1 + std::exp(-s.present));
  if (apart >= kLeastContrast) {
    double tailVariance = std::max(tailSq_, kLeastVariance);
    // A noise that fills a 0's tail as often as the floor's windows read high bounds what any
    // one tail can say, however clear it looks.
    double falseOne = std::max(falseOnes_, kLeastFalseOnes);
    double largest =
        std::clamp(std::log((1 - falseOne) / falseOne), kLeastEvidence, kLargestEvidence);
    s.one = markThere * std::clamp((s.tail - slice) * apart / tailVariance, -largest, largest);
  }
  if (s.present > 0) {
    double& kind = s.tail > slice ? oneTail_ : zeroTail_;
    kind += kTailLearning * (s.tail - kind);
    double off = s.tail - kind;
    tailSq_ += kTailLearning * (off * off - tailSq_);
  }
  return s;
}

void MinuteFrame::add(const SoftSecond& s) {
  int pos = static_cast<int>(((s.slot % 60) + 60) % 60);
  absent_[pos] = absent_[pos] * kFrameDecay - s.present;
  int best = 0;
  for (int i = 1; i < 60; ++i)
    if (absent_[i] > absent_[best]) best = i;
  double rival = -1e300;
  for (int i = 0; i < 60; ++i)
    if (i != best) rival = std::max(rival, absent_[i]);
  if (absent_[best] - rival >= kMargin) mark_ = best;
}

void MinuteFrame::clear() {
  absent_.fill(0);
  mark_ = -1;
}

}  // namespace refclock
