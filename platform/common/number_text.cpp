#include "platform/platform.h"

namespace {

constexpr int kDigits = 7;

// Writes `value` (below 10^9) in decimal.
void appendDigits(Text& text, uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text.append(digits[--count]);
}

// 10 to a power of zero or more; exact up to 10^10.
float powerOfTen(int exponent) {
  float power = 1.0f;
  for (int i = 0; i < exponent; ++i) power *= 10.0f;
  return power;
}

// `magnitude` times 10 to `exponent`, multiplying where it can, since 10 to a negative power is
// never exact.
float scaled(float magnitude, int exponent) {
  float power = powerOfTen(exponent < 0 ? -exponent : exponent);
  float result = exponent < 0 ? magnitude / power : magnitude * power;
  return result;
}

bool atLeastOne(float value) { return value >= 1.0f; }

}  // namespace

Text numberText(float value) {
  Text text;
  text.append(value < 0.0f ? '-' : ' ');
  float magnitude = value < 0.0f ? -value : value;
  if (magnitude != magnitude) return text.append("NAN");
  if (magnitude > 3.4e38f) return text.append("INF");
  if (magnitude == 0.0f) return text.append('0');

  // Whole numbers below 10^7 are written as they are; this is every number the program shows.
  if (magnitude < 1e7f && static_cast<float>(static_cast<uint32_t>(magnitude)) == magnitude) {
    appendDigits(text, static_cast<uint32_t>(magnitude));
    return text;
  }

  // Otherwise round to seven significant digits: mantissa holds them, exponent places the first.
  int exponent = 0;
  while (atLeastOne(scaled(magnitude, -(exponent + 1))) && exponent < 38) ++exponent;
  while (!atLeastOne(scaled(magnitude, -exponent)) && exponent > -45) --exponent;
  float digitsValue = scaled(magnitude, kDigits - 1 - exponent);
  uint32_t mantissa = static_cast<uint32_t>(digitsValue);
  float fraction = digitsValue - static_cast<float>(mantissa);
  if (fraction >= 0.5f) ++mantissa;
  if (mantissa >= 10000000u) {
    mantissa /= 10;
    ++exponent;
  }
  char digits[kDigits];
  for (int i = kDigits - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + mantissa % 10);
    mantissa /= 10;
  }
  int significant = kDigits;
  while (significant > 1 && digits[significant - 1] == '0') --significant;

  if (exponent >= kDigits || exponent < -kDigits) {
    text.append(digits[0]);
    if (significant > 1) text.append('.');
    for (int i = 1; i < significant; ++i) text.append(digits[i]);
    text.append(exponent < 0 ? "E-" : "E+");
    uint32_t shown = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
    if (shown < 10) text.append('0');
    appendDigits(text, shown);
    return text;
  }
  if (exponent < 0) {
    text.append("0.");
    for (int i = -1; i > exponent; --i) text.append('0');
    for (int i = 0; i < significant; ++i) text.append(digits[i]);
    return text;
  }
  for (int i = 0; i <= exponent; ++i) text.append(digits[i]);
  if (significant > exponent + 1) {
    text.append('.');
    for (int i = exponent + 1; i < significant; ++i) text.append(digits[i]);
  }
  return text;
}
