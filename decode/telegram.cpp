#include "decode/telegram.h"

#include "app/run.h"

namespace {

// Rounds to the nearest whole number, halves to even, as the remainder's operand is rounded.
int32_t roundToInteger(float value) {
  if (value >= 2147483520.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  int32_t whole = static_cast<int32_t>(value);
  float fraction = value - static_cast<float>(whole);
  if (fraction > 0.5f || (fraction == 0.5f && whole % 2 != 0)) return whole + 1;
  if (fraction < -0.5f || (fraction == -0.5f && whole % 2 != 0)) return whole - 1;
  return whole;
}

float sumOf(const PulseTable& table, int first, int last) {
  float sum = 0.0f;
  for (int k = first; k <= last; ++k) sum += table[k];
  return sum;
}

}  // namespace

Telegram readTelegram(const PulseTable& e) {
  Telegram telegram;
  telegram.minute = (4 * e[27] + 2 * e[26] + e[25]) * 10 + 8 * e[24] + 4 * e[23] + 2 * e[22] + e[21];
  telegram.hour = (2 * e[34] + e[33]) * 10 + 8 * e[32] + 4 * e[31] + 2 * e[30] + e[29];
  telegram.day = (2 * e[41] + e[40]) * 10 + 8 * e[39] + 4 * e[38] + 2 * e[37] + e[36];
  telegram.month = 10 * e[49] + 8 * e[48] + 4 * e[47] + 2 * e[46] + e[45];
  telegram.year =
      (8 * e[57] + 4 * e[56] + 2 * e[55] + e[54]) * 10 + 8 * e[53] + 4 * e[52] + 2 * e[51] + e[50];
  telegram.minuteSum = sumOf(e, 21, 27);
  telegram.hourSum = sumOf(e, 29, 34);
  telegram.dateSum = sumOf(e, 36, 57);
  telegram.minuteParity = e[28];
  telegram.hourParity = e[35];
  telegram.dateParity = e[58];
  return telegram;
}

Telegram decodeTelegram(float pulseIndex, const PulseTable& table) {
  if (pulseIndex != kLastSecond) endRun(ExitPath::wrongCount(pulseIndex + 1.0f));
  return readTelegram(table);
}

bool parityMatches(float parityEntry, float sum) {
  return parityEntry == static_cast<float>(roundToInteger(sum) % 2);
}
