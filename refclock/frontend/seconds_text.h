#ifndef SIGCLK_REFCLOCK_FRONTEND_SECONDS_TEXT_H
#define SIGCLK_REFCLOCK_FRONTEND_SECONDS_TEXT_H

#include <cstdio>
#include <string>

namespace refclock {

// A span of time as the log and the hints give it: "2.5 s", "10 s".
inline std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace refclock

#endif
