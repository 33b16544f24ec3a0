#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_MINUTE_EVIDENCE_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_MINUTE_EVIDENCE_H

// The evidence of several minutes. On a weak signal single telegrams are seldom whole, but the
// minutes differ only in their minute field. In: the history of seconds, a slot without a pulse,
// and how many whole minutes of seconds the history holds before it. Out: when that slot is
// clearly the mark of the last minutes (3 to 30 of them), the time their bits give together: the
// latest minute's value the one that fits the minute fields of all of them best, every other bit
// that carries the time the one most of them carry. The time is given only when it clearly
// beats every rival (another minute mark, another minute value, another value of any other bit)
// and passes every check.

#include <stdint.h>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/pulses/second_history.h"

namespace refclock {

// The telegram of the minute after the mark at `mark`, and the minutes that gave it.
bool combineMinutes(const SecondHistory& history, int64_t mark, int minutes, Telegram* out,
                    int* window);

}  // namespace refclock

#endif
