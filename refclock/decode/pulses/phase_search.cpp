#include "refclock/decode/pulses/phase_search.h"

#include <algorithm>
#include <cmath>

#include "refclock/decode/pulses/second_bit.h"
#include "refclock/decode/pulses/second_mark.h"

namespace refclock {

bool PhaseSearch::pulseEnded(const LinePulses& line, SecondPhase* phase) {
  size_t head = line.chainHead();
  double start = line[head].start.time;
  if (start == lastStart_) return false;  // this chain is already among them
  double end = 0;
  if (line.chainActive(head, start + kLongestBit, &end) < kMarkProof) return false;
  lastStart_ = start;
  while (!recentStarts_.empty() && start - recentStarts_.front() > kSearchSpan) {
    recentStarts_.pop_front();
  }
  recentStarts_.push_back(start);
  std::vector<SecondMark> marks = findPhase(recentStarts_, kSearchMarks);
  if (marks.empty()) return false;
  phase->start(marks);
  *this = PhaseSearch();
  return true;
}

int64_t PhaseSearch::firstSlot(const SecondPhase& phase, const LinePulses& line) {
  auto first = static_cast<int64_t>(std::floor(line.front().start.time - phase.predicted(0) + 0.5));
  return std::max<int64_t>(first, -static_cast<int64_t>(kRewind));
}

std::vector<LinePulse> PhaseSearch::toJudgeAgain(const std::deque<LinePulse>& kept, double due) {
  std::vector<LinePulse> again;
  for (const LinePulse& p : kept) {
    if (p.start.time >= due - kMarkWindow) again.push_back(p);
  }
  return again;
}

}  // namespace refclock
