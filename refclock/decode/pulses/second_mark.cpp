#include "refclock/decode/pulses/second_mark.h"

#include <cmath>

namespace refclock {

int64_t chooseMark(const LinePulses& line, double due, double until) {
  int64_t best = -1;
  double bestOffset = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    double offset = line[i].start.time - due;
    if (offset < -kMarkWindow) continue;
    if (offset > kMarkWindow) break;
    double end = 0;
    if (line.chainActive(i, until, &end) < kMarkProof) continue;
    if (best < 0 || std::fabs(offset) < std::fabs(bestOffset)) {
      best = line.numberOf(i);
      bestOffset = offset;
    }
  }
  return best;
}

MarkSpan markSpan(const LinePulses& line, int64_t mark, double due) {
  MarkSpan span;
  size_t first = line.indexOf(mark);
  if (first >= line.size()) return span;
  line.chainActive(first, due + kLongestBit, &span.end);
  for (size_t i = first; i < line.size() && line[i].start.time <= span.end; ++i) ++span.fragments;
  return span;
}

}  // namespace refclock
