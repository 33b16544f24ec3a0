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
  const SecondShape& shape = *shape_;
  SoftSecond s;
  s.slot = slot;
  s.start = start;
  auto share = [&](double from, double to) {
    return highIn(start + from, start + to) / (to - from);
  };
  const double markTo = shape.mark;
  const Window& tail = shape.bit;
  s.mark = share(0, markTo);
  s.tail = share(tail.from, tail.to);
  s.floor = share(shape.floor.from, shape.floor.to);
  double noise = 0, noiseSq = 0, noiseHigh = 0;
  double slice = (bit_.zero + bit_.one) / 2;
  // Windows of the floor, as long as the bit's where it has room: the spread of the noise in a
  // bit's window.
  double noiseLength = shape.noiseLength > 0 ? shape.noiseLength : tail.to - tail.from;
  for (double from : shape.noise) {
    double w = share(from, from + noiseLength);
    noise += w;
    noiseSq += w * w;
    noiseHigh += w > slice;
  }
  noiseHigh /= std::size(shape.noise);
  noise /= std::size(shape.noise);
  noiseSq /= std::size(shape.noise);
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
  // Noise measured in shorter windows than the bit's spreads more.
  if (shape.noiseLength > 0) variance *= shape.noiseLength / (tail.to - tail.from);
  double middle = (markMean_ + floorMean_) / 2;
  // A longer window averages more of the noise away.
  double markVariance = variance * (tail.to - tail.from) / markTo;
  s.present =
      std::clamp((s.mark - middle) * contrast / markVariance, -kLargestEvidence, kLargestEvidence);
  // A noise that fills a 0's window as often as the floor's windows read high bounds what any
  // one window can say, however clear it looks.
  double falseOne = std::max(falseOnes_, kLeastFalseOnes);
  double largest =
      std::clamp(std::log((1 - falseOne) / falseOne), kLeastEvidence, kLargestEvidence);
  double one = sliceWindow(bit_, s.tail, variance, s.present, largest);
  s.one = shape.bitHigh ? one : -one;
  if (shape.bitB.to > shape.bitB.from) {
    s.oneB =
        sliceWindow(bitB_, share(shape.bitB.from, shape.bitB.to), variance, s.present, largest);
  }
  if (shape.framing == Framing::kMissingMark) {
    s.framing = -s.present;
  } else {
    const Window& w = shape.framingWindow;
    double high = sliceWindow(framing_, share(w.from, w.to), variance, s.present, largest);
    s.framing = shape.framingHigh ? high : -high;
  }
  return s;
}

// Each window is sliced where its two kinds of seconds lie apart, as the receiver shows them: a
// mark that starts late or ends long reaches into it, and a noise raises both.
double SecondReader::sliceWindow(Slicer& w, double share, double variance, double present,
                                 double largest) {
  if (!w.sliced) {
    w.sliced = true;
    w.zero = floorMean_;
    w.one = markMean_;
    w.sq = variance;
  }
  double slice = (w.zero + w.one) / 2;
  double apart = w.one - w.zero;
  // A second without its mark (DCF77's minute's last, or a lost one) has no bit: a low window
  // says nothing then. Its evidence counts as much as the mark is likely there.
  double markThere = 1 / (1 + std::exp(-present));
  double evidence = 0;
  if (apart >= kLeastContrast) {
    double windowVariance = std::max(w.sq, kLeastVariance);
    evidence = markThere * std::clamp((share - slice) * apart / windowVariance, -largest, largest);
  }
  if (present > 0) {
    double& kind = share > slice ? w.one : w.zero;
    kind += kTailLearning * (share - kind);
    double off = share - kind;
    w.sq += kTailLearning * (off * off - w.sq);
  }
  return evidence;
}

MinuteFrame::MinuteFrame(const TimeCode& code) {
  const SecondShape& shape = code.shape;
  if (shape.framing == Framing::kMarkers) {
    for (int m : code.markers) framing_[static_cast<size_t>(framingCount_++)] = m;
  } else {
    framing_[static_cast<size_t>(framingCount_++)] = shape.framingSecond;
  }
  if (shape.framing != Framing::kMissingMark) margin_ = kMarginOfSymbols;
}

void MinuteFrame::add(const SoftSecond& s) {
  int pos = static_cast<int>(((s.slot % 60) + 60) % 60);
  absent_[pos] = absent_[pos] * kFrameDecay + s.framing;
  // Each slot as a minute's last second: the evidence at the seconds that carry the symbol.
  std::array<double, 60> score{};
  for (int i = 0; i < 60; ++i)
    for (int k = 0; k < framingCount_; ++k)
      score[i] += absent_[(i + 1 + framing_[static_cast<size_t>(k)]) % 60];
  int best = 0;
  for (int i = 1; i < 60; ++i)
    if (score[i] > score[best]) best = i;
  double rival = -1e300;
  for (int i = 0; i < 60; ++i)
    if (i != best) rival = std::max(rival, score[i]);
  if (score[best] - rival >= margin_) mark_ = best;
}

void MinuteFrame::clear() {
  absent_.fill(0);
  mark_ = -1;
}

}  // namespace refclock
