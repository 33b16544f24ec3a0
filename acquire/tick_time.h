#ifndef SIGCLK_ACQUIRE_TICK_TIME_H
#define SIGCLK_ACQUIRE_TICK_TIME_H

#include "platform/text.h"

constexpr float kSecondsPerDay = 86400.0f;

// Seconds from one reading of the tick clock to a later one. The clock restarts at midnight, so a
// later reading below the earlier one lies in the next day.
inline float elapsedSeconds(float from, float to) {
  float elapsed = to - from;
  if (elapsed < 0.0f) elapsed += kSecondsPerDay;
  return elapsed;
}

inline bool isEsc(const Text& key) { return key.size() == 1 && key[0] == 27; }

#endif
