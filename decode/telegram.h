#ifndef SIGCLK_DECODE_TELEGRAM_H
#define SIGCLK_DECODE_TELEGRAM_H

#include "acquire/pulse_table.h"

// The pulse index a clean minute ends with: 59 pulses, seconds 0 to 58.
constexpr float kLastSecond = 58.0f;

// The time code of one minute as read from the pulse table. The year lies within the century.
struct Telegram {
  float minute;
  float hour;
  float day;
  float month;
  float year;
  // The sums the three even-parity bits are formed over, and those bits as received.
  float minuteSum;
  float hourSum;
  float dateSum;
  float minuteParity;
  float hourParity;
  float dateParity;
};

// Reads the time code out of `table`. Values are used as stored, so a 2 weighs twice its bit.
Telegram readTelegram(const PulseTable& table);

// Checks that one minute's worth of pulses was timed, then reads the telegram; on a wrong count
// the run ends.
Telegram decodeTelegram(float pulseIndex, const PulseTable& table);

// True when the parity entry equals the sum's remainder modulo 2.
bool parityMatches(float parityEntry, float sum);

#endif
