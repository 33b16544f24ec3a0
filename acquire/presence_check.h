#ifndef SIGCLK_ACQUIRE_PRESENCE_CHECK_H
#define SIGCLK_ACQUIRE_PRESENCE_CHECK_H

#include "acquire/receiver_line.h"

constexpr float kPresenceTimeout = 2.5f;
constexpr float kPulseEndTimeout = 0.5f;

enum class PresenceResult { Passed, Failed };

// Checks that the line shows a pulse that starts within kPresenceTimeout and ends within
// kPulseEndTimeout after it, as a powered receiver's would.
PresenceResult checkReceiver(StatusPort statusPort);

#endif
