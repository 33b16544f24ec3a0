#include "refclock/decode/join/sample_quality.h"

namespace refclock {

bool sendable(const Sample& sample) {
  return !sample.pulseStart.coarse && !sample.missedEdges && !sample.held;
}

void SampleQuality::sample(const Sample& sample) {
  Sample marked = sample;
  marked.missedEdges = damagedMinutes_ > 0;
  DecoderListener::sample(marked);
}

void SampleQuality::phase(const PhaseReport& report) {
  if (!report.held || (!report.secondStart.coarse && !report.secondStart.afterMissed)) {
    DecoderListener::phase(report);
    return;
  }
  PhaseReport doubted;
  doubted.why = report.secondStart.coarse ? "a mark seen only by a coarse poll" : "missed edges";
  DecoderListener::phase(doubted);
}

void SampleQuality::minute(const MinuteReport& report) {
  if (damagedMinutes_ > 0) --damagedMinutes_;
  DecoderListener::minute(report);
}

}  // namespace refclock
