#include "refclock/decode/pulses/leap_vote.h"

#include "platform/common/legal_time.h"

namespace refclock {
namespace {

constexpr int kVotesNeeded = 5;

// The midnight UTC at or after `utcMinute` if a leap second may be inserted before it, that is
// if it is 00:00 on the first of a month; otherwise -1.
int64_t leapCandidate(int64_t utcMinute) {
  int64_t days = (utcMinute + 86400 - 1) / 86400;
  int y, m, d;
  legal::civilFromDays(days, &y, &m, &d);
  return d == 1 ? days * 86400 : -1;
}

}  // namespace

void LeapVote::count(const Telegram& t) {
  int64_t at = leapCandidate(t.utcMinute);
  if (!t.leapKnown || at < 0 || t.utcMinute <= at - kDcf77.leap.notice) return;
  if (at != at_) {
    at_ = at;
    yes_ = 0;
    no_ = 0;
  }
  ++(t.leapAnnounced ? yes_ : no_);
}

bool LeapVote::announced(int64_t utc) const {
  return at_ > 0 && utc < at_ && utc >= at_ - kDcf77.leap.notice && yes_ >= kVotesNeeded &&
         yes_ > no_;
}

bool LeapVote::longMinute(int64_t utcMinute) const {
  return utcMinute + 60 == at_ && announced(utcMinute);
}

}  // namespace refclock
