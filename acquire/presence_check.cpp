#include "acquire/presence_check.h"

#include "acquire/tick_time.h"
#include "platform/platform.h"

namespace {

// Waits until the carrier is at `level`; false when `timeout` passes first.
bool awaitLevel(StatusPort statusPort, bool level, float timeout) {
  float start = secondsSinceMidnight();
  for (;;) {
    if (elapsedSeconds(start, secondsSinceMidnight()) > timeout) return false;
    if (carrierActive(statusPort) == level) return true;
  }
}

}  // namespace

PresenceResult checkReceiver(StatusPort statusPort) {
  printText("Checking DCF Receiver ... ");
  if (!awaitLevel(statusPort, true, kPresenceTimeout)) return PresenceResult::Failed;
  if (!awaitLevel(statusPort, false, kPulseEndTimeout)) return PresenceResult::Failed;
  printLine("OK.");
  return PresenceResult::Passed;
}
