#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_PHASE_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_SECOND_PHASE_H

// The phase of the second: where each second mark of the line is due, on a time base whose rate
// may be off by a few hundred ppm, from pulse starts that are jittered, quantised, sometimes
// missing and sometimes a spike taken for a mark.

#include <stdint.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace refclock {

// A second mark.
struct SecondMark {
  int64_t slot = 0;  // its second, a count of seconds
  double start = 0;  // when its pulse began, in the decoder's time
};

// The first phase from the starts of the recent pulses long enough to be second marks (in time
// order, seconds): the grid of whole seconds through the latest start, at some rate within
// +-kLargestRateError, that the most of them lie on. Gives the marks on it, numbered back from 0
// for the latest, when at least `fewest` seconds have one; otherwise none.
std::vector<SecondMark> findPhase(const std::deque<double>& starts, int fewest);

// A line through the recent second marks, slot against time. The rate is fitted only from enough
// marks; marks that lie far off the line (spikes taken for marks) are left out of the fit.
class SecondPhase {
 public:
  static constexpr double kLargestRateError = 600e-6;

  // Starts again from `marks`, at the nominal rate.
  void start(const std::vector<SecondMark>& marks);
  void add(int64_t slot, double time);
  // Refits the line to the marks kept.
  void fit();
  // When the mark of `slot` is due.
  double predicted(int64_t slot) const {
    return fitTime_ + static_cast<double>(slot - fitSlot_) * period_;
  }
  double period() const { return period_; }

 private:
  static constexpr size_t kKept = 180;  // marks the line is fitted to

  std::deque<SecondMark> marks_;
  double period_ = 1.0;
  int64_t fitSlot_ = 0;
  double fitTime_ = 0;
};

// Whether the phase of the second is held with confidence, from the seconds judged on it: enough
// readable marks on one line, that line a clear peak over every other trial phase of the pulses
// long enough to be marks (so never the 100 or 200 ms trailing edge), and its rate known well.
class PhaseConfidence {
 public:
  static constexpr double kSteadyRate = 300e-6;  // the largest standard error of the rate

  // One second judged at `slot`: the starts of its pulses long enough to be marks, and its mark's
  // start when a mark was taken whose bit could be read (NAN otherwise).
  void second(int64_t slot, const std::vector<double>& candidates, double mark);
  // nullptr when the seconds judged so far hold the phase and the mark of `slot` at `start` lies
  // on their line; otherwise what is missing, in a few words.
  const char* supports(int64_t slot, double start) const;
  void clear();

 private:
  static constexpr int64_t kSpan = 60;  // seconds of evidence

  struct Judged {
    int64_t slot;
    double mark;                     // its start, NAN for none
    std::vector<double> candidates;  // starts of the pulses long enough to be marks
  };
  void refresh();

  std::deque<Judged> seconds_;
  // What keeps the phase from being held (nullptr: nothing); the line through the marks of the
  // span, and how far off it they lie (a robust deviation).
  const char* doubt_ = "no second judged on the phase";
  double period_ = 1.0;
  int64_t fitSlot_ = 0;
  double fitTime_ = 0;
  double spread_ = 0;
};

}  // namespace refclock

#endif
