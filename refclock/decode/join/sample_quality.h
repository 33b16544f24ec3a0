#ifndef SIGCLK_REFCLOCK_DECODE_JOIN_SAMPLE_QUALITY_H
#define SIGCLK_REFCLOCK_DECODE_JOIN_SAMPLE_QUALITY_H

// The quality of each sample, between the decoder and whoever takes its samples. In: the
// decoder's reports, and the edges the line did not show. Out: the same reports, each sample
// marked when its minute, or the one before, had missed edges.

#include "refclock/decode/common/reports.h"

namespace refclock {

// Whether a sample is good enough for a server: its start was seen to the millisecond, not
// carried on by a held phase, and no edge of its minute, nor of the one before, was missed.
bool sendable(const Sample& sample);

class SampleQuality : public DecoderListener {
 public:
  explicit SampleQuality(DecoderListener& next) : DecoderListener(next) {}
  // Edges the line did not show, before the edge the decoder is fed next: that minute cannot be
  // trusted, nor can the next, whose mark the lost pulse may have faked.
  void missedEdges() { damagedMinutes_ = 2; }

  void sample(const Sample& sample) override;
  void minute(const MinuteReport& report) override;
  // A phase whose mark was seen only by a coarse poll, or first after missed edges, may lie
  // anywhere near its edge: it goes on as not held. Missed edges may fake a minute mark, and so
  // a label, but they never move a mark that was seen.
  void phase(const PhaseReport& report) override;

 private:
  int damagedMinutes_ = 0;  // minute reports still to come before samples are whole again
};

}  // namespace refclock

#endif
