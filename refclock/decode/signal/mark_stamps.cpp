#include "refclock/decode/signal/mark_stamps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace refclock {

namespace {

constexpr double kKeptRises = 2;          // seconds of rising edges kept
constexpr int64_t kFittedSlots = 600;     // the marks of the last ten minutes
constexpr int kRefitEvery = 60;           // marks between the fits that choose the marks left out
constexpr double kLeastOutlier = 0.002;   // a mark this close to the line is never left out
constexpr double kEdgeOnTheLine = 0.001;  // a mark's edge this close to the line is its stamp

struct Line {
  double period = 1, atRef = 0;
};

// Least squares through (slot - ref, time - refTime) of the marks `use` picks.
template <typename Marks, typename Use>
bool fitLine(const Marks& marks, int64_t ref, double refTime, Use use, Line* line) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& m : marks) {
    if (!use(m)) continue;
    double x = static_cast<double>(m.slot - ref), y = m.edge.time - refTime;
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  double d = n * sxx - sx * sx;
  if (n < 2 || d <= 0) return false;
  line->period = (n * sxy - sx * sy) / d;
  line->atRef = refTime + (sy - line->period * sx) / n;
  return true;
}

}  // namespace

void MarkStamps::rise(const EdgeTime& at) {
  rises_.push_back(at);
  while (rises_.front().time < at.time - kKeptRises) rises_.pop_front();
}

void MarkStamps::mark(int64_t slot, double due) {
  // Sought around the line once there is one: it follows the marks' own edges, where the phase
  // follows the rise of their fold.
  if (fitted_) {
    double line = refTime_ + period_ * static_cast<double>(slot - refSlot_);
    if (std::fabs(line - due) < kWindow) due = line;
  }
  const EdgeTime* nearest = nullptr;
  for (const EdgeTime& e : rises_) {
    if (std::fabs(e.time - due) > kWindow) continue;
    if (!nearest || std::fabs(e.time - due) < std::fabs(nearest->time - due)) nearest = &e;
  }
  if (!nearest) return;
  marks_.push_back({slot, *nearest, false});
  Mark& m = marks_.back();
  // Between those fits the line follows each mark: in when it lies as near the line as the
  // last fit allowed, out again when it grows old.
  if (fitted_) {
    double line = refTime_ + period_ * static_cast<double>(slot - refSlot_);
    m.used = std::fabs(m.edge.time - line) <= limit_;
    if (m.used) sums_.add(m, +1);
  }
  while (marks_.front().slot <= slot - kFittedSlots) {
    if (marks_.front().used) sums_.add(marks_.front(), -1);
    marks_.pop_front();
  }
  if (++sinceFit_ >= kRefitEvery || !fitted_) {
    refit();
  } else {
    follow();
  }
}

void MarkStamps::Sums::add(const Mark& m, int sign) {
  double x = static_cast<double>(m.slot - refSlot), y = m.edge.time - refTime;
  n += sign, sx += sign * x, sy += sign * y, sxx += sign * x * x, sxy += sign * x * y;
}

void MarkStamps::follow() {
  double d = sums_.n * sums_.sxx - sums_.sx * sums_.sx;
  if (sums_.n < kFewestMarks || d <= 0) return;
  period_ = (sums_.n * sums_.sxy - sums_.sx * sums_.sy) / d;
  refSlot_ = sums_.refSlot;
  refTime_ = sums_.refTime + (sums_.sy - period_ * sums_.sx) / sums_.n;
}

void MarkStamps::refit() {
  sinceFit_ = 0;
  if (static_cast<int>(marks_.size()) < kFewestMarks) return;
  int64_t ref = marks_.back().slot;
  double refTime = marks_.back().edge.time;
  Line line;
  if (!fitLine(
          marks_, ref, refTime, [](const Mark&) { return true; }, &line))
    return;
  // Noise edges near a mark lie far off the line: leave out those beyond three median spreads.
  auto off = [&](const Mark& m) {
    return std::fabs(m.edge.time - line.atRef - line.period * static_cast<double>(m.slot - ref));
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> offs;
    for (const Mark& m : marks_) offs.push_back(off(m));
    std::nth_element(offs.begin(), offs.begin() + offs.size() / 2, offs.end());
    double limit = std::max(3 * offs[offs.size() / 2], kLeastOutlier);
    Line next;
    if (!fitLine(
            marks_, ref, refTime, [&](const Mark& m) { return off(m) <= limit; }, &next))
      return;
    line = next;
    spread_ = offs[offs.size() / 2];
    limit_ = limit;
  }
  fitted_ = true;
  refSlot_ = ref;
  refTime_ = line.atRef;
  period_ = line.period;
  sums_ = Sums{};
  sums_.refSlot = ref;
  sums_.refTime = refTime;
  for (Mark& m : marks_) {
    m.used = off(m) <= limit_;
    if (m.used) sums_.add(m, +1);
  }
}

EdgeTime MarkStamps::at(double time, const EdgeTime& near) const {
  EdgeTime e;
  e.time = time;
  e.realtime = near.realtime.after(time - near.time);
  return e;
}

EdgeTime MarkStamps::stamp(int64_t slot, double due) const {
  const EdgeTime* own = nullptr;
  for (auto it = marks_.rbegin(); it != marks_.rend() && it->slot >= slot; ++it)
    if (it->slot == slot) own = &it->edge;
  if (!fitted_ && own) return *own;
  double t = fitted_ ? refTime_ + period_ * static_cast<double>(slot - refSlot_) : due;
  // On a clean signal the mark's own edge lies on the line, and is better: it has no lag of a
  // mean behind it, only its own reading's.
  if (own && std::fabs(own->time - t) <= kEdgeOnTheLine) return *own;
  // The system clock is read nearest that instant: at the latest edge, since the server may
  // slew it meanwhile.
  const EdgeTime* near = own;
  for (const EdgeTime& e : rises_)
    if (!near || std::fabs(e.time - t) < std::fabs(near->time - t)) near = &e;
  if (!near && !marks_.empty()) near = &marks_.back().edge;
  if (!near) {
    EdgeTime bare;
    bare.time = t;
    return bare;
  }
  EdgeTime fitted = at(t, *near);
  // A second whose own edge was seen only by a coarse poll gives no sample, fitted or not.
  fitted.coarse = own != nullptr ? own->coarse : near->coarse;
  return fitted;
}

void MarkStamps::clear() {
  rises_.clear();
  marks_.clear();
  fitted_ = false;
  spread_ = 0;
  sinceFit_ = 0;
  sums_ = Sums{};
}

}  // namespace refclock
