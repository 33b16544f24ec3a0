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
  const Counts& t = total_;
  const Counts& s = hourStart_;
  char line[300];
  snprintf(line, sizeof line,
           "hour: %lld minutes decoded, %lld damaged (%lld carried by the flywheel), %lld "
           "glitches, %lld missed edges, %lld samples withheld, %lld seconds held by the count, "
           "locked %d min",
           static_cast<long long>(t.decoded - s.decoded),
           static_cast<long long>(t.damaged - s.damaged),
           static_cast<long long>(t.flywheel - s.flywheel),
           static_cast<long long>(t.glitches - s.glitches),
           static_cast<long long>(t.missedEdges - s.missedEdges),
           static_cast<long long>(t.withheld - s.withheld), static_cast<long long>(t.held - s.held),
           static_cast<int>(lockedSeconds_ / 60 + 0.5));
  hourStart_ = total_;
  lockedSeconds_ = 0;
  return line;
}

void HourlySummary::minute(const MinuteReport& report, LockState state) {
  total_.glitches += report.glitches;
  if (report.decoded) {
    ++total_.decoded;
  } else {
    ++total_.damaged;
    if (isLocked(state)) ++total_.flywheel;
  }
}

}  // namespace refclock
