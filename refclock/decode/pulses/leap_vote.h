#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_LEAP_VOTE_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_LEAP_VOTE_H

// The vote on a leap second. In: each valid telegram of the count (its minute and bit 19). Out:
// whether a second is to be inserted at the end of the hour that holds a given UTC second, and
// whether a given minute is the 61-second one. Only a midnight before the first of a month may
// take one, only telegrams of the hour before it vote, and it takes five that announce it, more
// than those that do not.

#include <stdint.h>

#include "refclock/decode/codes/telegram.h"

namespace refclock {

class LeapVote {
 public:
  void count(const Telegram& t);
  // Whether UTC second `utc` lies in the hour before a leap second the vote announces.
  bool announced(int64_t utc) const;
  // Whether the minute beginning at `utcMinute` ends with an inserted second.
  bool longMinute(int64_t utcMinute) const;

 private:
  int64_t at_ = 0;  // the midnight voted on, UTC
  int yes_ = 0;
  int no_ = 0;
};

}  // namespace refclock

#endif
