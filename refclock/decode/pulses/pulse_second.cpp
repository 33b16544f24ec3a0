#include "refclock/decode/pulses/pulse_second.h"

#include <algorithm>

#include "refclock/decode/pulses/second_mark.h"

namespace refclock {

const SecondReport& PulseSecond::judge(const LinePulses& line, BitReader& reader, double due,
                                       double judgement, MinuteTally& tally) {
  int value = kNoPulse;
  MarkSpan span;
  if (mark_ >= 0) {
    span = markSpan(line, mark_, due);
    tally.mark(mark_, span.end - line[line.indexOf(mark_)].start.time,
               span.end >= due + kLongestBit);
    value = reader.read(span.end - due);
  }
  int glitches = std::max(0, pulses_ - span.fragments);
  tally.glitches(glitches);

  // The second's pulses are the last it saw begin on the line.
  SecondReport& r = report_;
  r.secondStart = due;
  r.value = value;
  r.fragments = span.fragments;
  r.glitches = glitches;
  r.markStart = mark_ >= 0 ? line[line.indexOf(mark_)].start.time : 0;
  r.markLength = 0;
  r.pulses.clear();
  size_t first = line.size() - std::min(static_cast<size_t>(pulses_), line.size());
  for (size_t i = first; i < line.size(); ++i) {
    const LinePulse& p = line[i];
    PulseReport pulse;
    pulse.start = p.start.time;
    pulse.length = (p.open ? judgement : p.end) - p.start.time;
    int64_t number = line.numberOf(i);
    if (mark_ >= 0 && number >= mark_ && number < mark_ + span.fragments) {
      pulse.kind = sampled_ ? PulseKind::Labelled : PulseKind::Mark;
      r.markLength = pulse.start + pulse.length - r.markStart;
    }
    r.pulses.push_back(pulse);
  }
  return r;
}

void PulseSecond::next() {
  mark_ = -1;
  sampled_ = false;
  pulses_ = 0;
}

}  // namespace refclock
