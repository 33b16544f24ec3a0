#ifndef SIGCLK_REFCLOCK_DECODE_SIGNAL_MARK_STAMPS_H
#define SIGCLK_REFCLOCK_DECODE_SIGNAL_MARK_STAMPS_H

// The stamp of a second from the phase. One edge is the module's start jitter plus whatever
// noise lies near the mark; a line through the rising edges of the last ten minutes' marks,
// slot against time, is not. The line is fitted in the decoder's time (the raw clock, which the
// server's slewing does not bend), and a stamp is given in the system clock of that instant: the
// system clock read at the nearest edge, moved by the raw time between the two.

#include <stdint.h>

#include <deque>

#include "refclock/decode/common/edge_time.h"

namespace refclock {

class MarkStamps {
 public:
  static constexpr double kWindow = 0.03;  // seconds around the phase where a mark's edge is sought
  static constexpr int kFewestMarks = 30;  // marks a line is fitted from

  // A rising edge of the line, in time order.
  void rise(const EdgeTime& at);
  // The mark of `slot` is due at `due` by the phase, and the line is known up to `due` +
  // kWindow: the rising edge nearest it within kWindow joins the fit.
  void mark(int64_t slot, double due);
  // The start of `slot`: the mark's own edge where it lies within a millisecond of the line or
  // there is no line yet; else on the line, once it is fitted from enough marks; else `due`.
  // Each in the system clock of that instant.
  EdgeTime stamp(int64_t slot, double due) const;
  // How far the marks of the fit lie from the line: the median, in seconds (0 before a fit).
  double spread() const { return spread_; }
  bool fitted() const { return fitted_; }
  void clear();

 private:
  struct Mark {
    int64_t slot;
    EdgeTime edge;
    bool used;  // in the line's sums
  };
  // The least-squares sums of the marks in the line, slots and times from a reference.
  struct Sums {
    int64_t refSlot = 0;
    double refTime = 0;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    void add(const Mark& m, int sign);
  };
  // Fits the line afresh and chooses the marks it leaves out.
  void refit();
  // Moves the line by the sums.
  void follow();
  EdgeTime at(double time, const EdgeTime& near) const;

  std::deque<EdgeTime> rises_;  // the recent rising edges
  std::deque<Mark> marks_;      // the marks of the last ten minutes
  bool fitted_ = false;
  int64_t refSlot_ = 0;
  double refTime_ = 0;
  double period_ = 1;
  double spread_ = 0;
  double limit_ = 0;  // the farthest a mark in the line may lie from it
  Sums sums_;
  int sinceFit_ = 0;
};

}  // namespace refclock

#endif
