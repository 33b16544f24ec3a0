#ifndef SIGCLK_ACQUIRE_MINUTE_MARK_H
#define SIGCLK_ACQUIRE_MINUTE_MARK_H

#include "acquire/receiver_line.h"

// A pause longer than this is the missing pulse of second 59.
constexpr float kMinuteGap = 1.3f;
// More pulse starts than this without a minute mark end the run.
constexpr float kSyncEdgeLimit = 59.0f;

// Returns at the start of the pulse of second 0, echoing one "x" per pulse start; ends the run on
// Esc or when no minute mark comes.
void awaitMinuteMark(StatusPort statusPort);

#endif
