#include "refclock/decode/join/merger.h"

#include <cmath>

namespace refclock {

MergeStep Merger::pulseSample(const Sample& s, const SignalAt& signal) {
  if (signal.labelled && signal.utc != s.utc) {
    MergeStep step;
    step.distrust = true;
    return step;
  }
  leap_ = s.leap;
  leapUntil_ = s.pulseStart.time + kLeapKept;
  // The stamp from the line through the marks, where there is one: an edge alone carries the
  // module's start jitter and any noise edge near the mark.
  Sample stamped = s;
  if (signal.stamped) stamped.pulseStart = signal.stamp;
  return send(stamped);
}

MergeStep Merger::signalSecond(const SignalTime::Second& read) {
  confidenceSum_ += read.confidence;
  ++confidenceCount_;
  if (read.labelled && read.held) heldStarts_.push_back(read.stamp.time);
  lastRead_ = read.stamp.time;
  MergeStep step;
  // While the lock weighs two times against each other, neither gives a sample.
  if (!read.labelled || contended_) return step;
  for (const Sent& r : sent_) {
    if (r.utc == read.utc) return step;
    if (std::fabs(r.time - read.stamp.time) < kSamePulse) {
      step.distrust = true;
      return step;
    }
  }
  Sample s;
  s.pulseStart = read.stamp;
  s.utc = read.utc;
  s.leap = read.leap != kNoLeap ? read.leap : read.stamp.time < leapUntil_ ? leap_ : kNoLeap;
  s.held = read.held;
  return send(s);
}

MinuteReport Merger::minute(const MinuteReport& r, double strength, bool signalTime) {
  MinuteReport withSignal = r;
  withSignal.phaseStrength = strength;
  withSignal.confidence = confidenceCount_ > 0 ? confidenceSum_ / confidenceCount_ : -1;
  withSignal.signalTime = signalTime;
  // The minute's own: a silence with no minute report leaves the seconds held before it.
  for (double start : heldStarts_) withSignal.heldSeconds += start > lastRead_ - 60;
  confidenceSum_ = 0;
  confidenceCount_ = 0;
  heldStarts_.clear();
  return withSignal;
}

// Once per second; but a second sent as held may still come measured, as a server's sample.
MergeStep Merger::send(const Sample& s) {
  MergeStep step;
  for (Sent& r : sent_) {
    if (r.utc != s.utc) continue;
    if (!r.held || s.held) return step;
    r.held = false;
    step.send = true;
    step.sample = s;
    return step;
  }
  sent_.push_back({s.pulseStart.time, s.utc, s.held});
  while (sent_.front().time < s.pulseStart.time - kSentKept) sent_.pop_front();
  step.send = true;
  step.sample = s;
  return step;
}

}  // namespace refclock
