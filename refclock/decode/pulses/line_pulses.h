#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_LINE_PULSES_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_LINE_PULSES_H

// The pulses of the line. In: its edges. Out: the pulses of the last seconds, and a pulse with
// the fragments that follow it over dropouts shorter than kJoinGap joined into one: how long it
// was active by a given time, and where it ends. Edges out of order, and repeated levels, are
// no line's and are ignored.

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <limits>

#include "refclock/decode/common/edge_time.h"

namespace refclock {

constexpr double kJoinGap = 0.04;  // dropouts shorter than this inside a pulse are bridged

struct LinePulse {
  EdgeTime start;
  double end = 0;  // its start while it is open
  bool open = true;
};

class LinePulses {
 public:
  // Whether the edge is one of the line: a change of level, not before the last edge.
  bool accept(const EdgeTime& at, bool active);
  // A pulse begins at `at`; those that ended more than `keep` seconds before are forgotten.
  // Returns how many were.
  int begin(const EdgeTime& at, double keep);
  // The open pulse ends at `time`; false when none was open.
  bool end(double time);

  // Active time from the start of pulse `first` up to `until`, over dropouts shorter than
  // kJoinGap; `end` is where that chain of fragments ends.
  double chainActive(size_t first, double until, double* end) const;
  // The first pulse of the chain that ends with the latest one.
  size_t chainHead() const;

  size_t size() const { return pulses_.size(); }
  bool empty() const { return pulses_.empty(); }
  const LinePulse& operator[](size_t i) const { return pulses_[i]; }
  const LinePulse& front() const { return pulses_.front(); }
  // Every pulse kept, leaving none.
  std::deque<LinePulse> takeAll();

  // Each pulse has a number, counted from the first the line began: it stays the pulse's while
  // older ones are forgotten.
  int64_t numberOf(size_t i) const { return forgotten_ + static_cast<int64_t>(i); }
  // Where pulse `number` is kept; size() when it is forgotten or not yet begun.
  size_t indexOf(int64_t number) const {
    int64_t i = number - forgotten_;
    return i < 0 || i >= static_cast<int64_t>(pulses_.size()) ? pulses_.size()
                                                              : static_cast<size_t>(i);
  }

 private:
  std::deque<LinePulse> pulses_;
  int64_t forgotten_ = 0;  // pulses begun and no longer kept
  bool level_ = false;
  double lastEdge_ = -std::numeric_limits<double>::infinity();
};

}  // namespace refclock

#endif
