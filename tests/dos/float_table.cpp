#include "tests/dos/float_table.h"

#include <stdint.h>

#include "acquire/pulse_capture.h"
#include "acquire/tick_time.h"
#include "decode/telegram.h"
#include "platform/platform.h"

namespace {

Text hexOf(float value) {
  uint32_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  Text text(" ");
  for (int shift = 28; shift >= 0; shift -= 4) text.append("0123456789ABCDEF"[bits >> shift & 15]);
  return text;
}

Text integerText(int32_t value) { return numberText(static_cast<float>(value)); }

// A reading of the tick clock as the program gets it: hundredths since midnight over 100.
float reading(int32_t hundredths) {
  float seconds = static_cast<float>(hundredths % 8640000) / 100.0f;
  return seconds;
}

// A small deterministic generator for telegram tables.
uint32_t seed_ = 12345;
uint32_t nextRandom() {
  seed_ = seed_ * 1103515245u + 12345u;
  return seed_ >> 8;
}

}  // namespace

void writeFloatTable(void (*line)(const Text& text)) {
  const int32_t starts[] = {0, 1, 4321, 3599999, 4320000, 5555555, 8639900, 8639990};
  for (int32_t start : starts) {
    for (int32_t length = 1; length <= 40; ++length) {
      float from = reading(start);
      float to = reading(start + length);
      float elapsed = elapsedSeconds(from, to);
      line(Text("p")
               .append(integerText(start))
               .append(integerText(length))
               .append(hexOf(from))
               .append(hexOf(elapsed))
               .append(numberText(pulseValue(elapsed))));
    }
  }

  const float values[] = {0.0f,    0.5f,   1e7f,      12345678.0f, -3e20f,    123.45f,
                          0.0015f, 1e-10f, 86399.99f, 16777217.0f, 3.4e38f,   -0.001f,
                          6.666f,  0.15f,  1.3f,      2.5f,        -86400.0f, 9999999.5f};
  for (float value : values) line(Text("n").append(hexOf(value)).append(numberText(value)));

  for (int table = 0; table < 24; ++table) {
    PulseTable pulses = {};
    for (int k = 0; k < PulseTable::kEntries; ++k) {
      uint32_t draw = nextRandom();
      float value = static_cast<float>(draw % 3);
      if (table >= 16 && draw % 7 == 0) value = static_cast<float>(draw % 600000);  // long pulses
      pulses.entries[k] = value;
    }
    Telegram t = readTelegram(pulses);
    Text text("t");
    const float fields[] = {t.minute, t.hour,      t.day,     t.month,
                            t.year,   t.minuteSum, t.hourSum, t.dateSum};
    for (float field : fields) text.append(hexOf(field));
    text.append(parityMatches(t.minuteParity, t.minuteSum) ? " 1" : " 0");
    text.append(parityMatches(t.hourParity, t.hourSum) ? "1" : "0");
    text.append(parityMatches(t.dateParity, t.dateSum) ? "1" : "0");
    line(text);
  }
}
