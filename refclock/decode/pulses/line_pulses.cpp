#include "refclock/decode/pulses/line_pulses.h"

#include <algorithm>

namespace refclock {

bool LinePulses::accept(const EdgeTime& at, bool active) {
  if (active == level_) return false;
  if (at.time < lastEdge_) return false;
  lastEdge_ = at.time;
  level_ = active;
  return true;
}

int LinePulses::begin(const EdgeTime& at, double keep) {
  int dropped = 0;
  while (!pulses_.empty() && !pulses_.front().open && at.time - pulses_.front().end > keep) {
    pulses_.pop_front();
    ++dropped;
    ++forgotten_;
  }
  LinePulse p;
  p.start = at;
  p.end = at.time;
  pulses_.push_back(p);
  return dropped;
}

bool LinePulses::end(double time) {
  if (pulses_.empty() || !pulses_.back().open) return false;
  LinePulse& p = pulses_.back();
  p.end = time;
  p.open = false;
  return true;
}

double LinePulses::chainActive(size_t first, double until, double* end) const {
  double active = 0;
  double last = pulses_[first].start.time;
  for (size_t i = first; i < pulses_.size(); ++i) {
    const LinePulse& p = pulses_[i];
    if (p.start.time >= until) break;
    if (i > first && p.start.time - last > kJoinGap) break;
    double stop = p.open ? until : std::min(p.end, until);
    active += stop - p.start.time;
    last = stop;
    if (p.open) break;
  }
  *end = last;
  return active;
}

size_t LinePulses::chainHead() const {
  size_t head = pulses_.size() - 1;
  while (head > 0 && !pulses_[head - 1].open &&
         pulses_[head].start.time - pulses_[head - 1].end <= kJoinGap) {
    --head;
  }
  return head;
}

std::deque<LinePulse> LinePulses::takeAll() {
  std::deque<LinePulse> all;
  all.swap(pulses_);
  forgotten_ += static_cast<int64_t>(all.size());
  return all;
}

}  // namespace refclock
