#include "refclock/daemon/hourly_summary.h"

#include <stdio.h>

namespace refclock {
namespace {

bool isLocked(LockState state) {
  return state == LockState::Locked || state == LockState::Flywheel;
}

}  // namespace

std::string HourlySummary::at(const EdgeTime& when, LockState state) {
  int64_t systemTime = when.realtime.wholeSeconds();
  double lineTime = when.time;
  // An event that carries no time says nothing of the hour, nor of how long the lock held.
  if (systemTime <= 0) return "";
  if (lockedSince_ >= 0) lockedSeconds_ += lineTime - lockedSince_;
  lockedSince_ = isLocked(state) ? lineTime : -1;
  int64_t hour = systemTime - systemTime % 3600;
  if (hour_ < 0) hour_ = hour;
  if (hour == hour_) return "";
  hour_ = hour;
  char line[240];
  snprintf(line, sizeof line,
           "hour: %d minutes decoded, %d damaged (%d carried by the flywheel), %d glitches, "
           "%d missed edges, %d samples withheld, %d seconds held by the count, locked %d min",
           decoded_, damaged_, flywheel_, glitches_, missedEdges_, withheld_, held_,
           static_cast<int>(lockedSeconds_ / 60 + 0.5));
  decoded_ = damaged_ = flywheel_ = glitches_ = missedEdges_ = withheld_ = held_ = 0;
  lockedSeconds_ = 0;
  return line;
}

void HourlySummary::minute(const MinuteReport& report, LockState state) {
  glitches_ += report.glitches;
  if (report.decoded) {
    ++decoded_;
  } else {
    ++damaged_;
    if (isLocked(state)) ++flywheel_;
  }
}

}  // namespace refclock
