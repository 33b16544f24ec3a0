#include "acquire/receiver_line.h"

#include "platform/platform.h"

namespace {

// Break control alone: five data bits, one stop bit, no parity, divisor latch closed.
constexpr uint8_t kBreakOnly = 0x40;
constexpr uint8_t kDataCarrierDetect = 0x80;

}  // namespace

void powerReceiver(StatusPort statusPort) { writePort(controlPortOf(statusPort), kBreakOnly); }

void releaseReceiver(StatusPort statusPort) { writePort(controlPortOf(statusPort), 0); }

bool carrierActive(StatusPort statusPort) {
  return (readPort(statusPort) & kDataCarrierDetect) != 0;
}
