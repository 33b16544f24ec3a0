#include "platform/common/clock_rules.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `minDigits` to `maxDigits` decimal digits at `*position`.
bool readField(const Text& text, int* position, int minDigits, int maxDigits, int* value) {
  int count = 0;
  *value = 0;
  while (*position < text.size() && isDigit(text[*position]) && count < maxDigits) {
    *value = *value * 10 + (text[*position] - '0');
    ++*position;
    ++count;
  }
  return count >= minDigits;
}

bool readSeparator(const Text& text, int* position, char separator) {
  if (*position >= text.size() || text[*position] != separator) return false;
  ++*position;
  return true;
}

void appendTwoDigits(Text& text, int value) {
  text.append(static_cast<char>('0' + value / 10 % 10));
  text.append(static_cast<char>('0' + value % 10));
}

}  // namespace

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool parseTimeText(const Text& text, ClockTime* time) {
  int position = 0;
  ClockTime read;
  if (!readField(text, &position, 1, 2, &read.hour) || !readSeparator(text, &position, ':') ||
      !readField(text, &position, 1, 2, &read.minute) || !readSeparator(text, &position, ':') ||
      !readField(text, &position, 1, 2, &read.second) || position != text.size()) {
    return false;
  }
  if (read.hour > 23 || read.minute > 59 || read.second > 59) return false;
  *time = read;
  return true;
}

bool parseDateText(const Text& text, ClockDate* date) {
  int position = 0;
  ClockDate read;
  if (!readField(text, &position, 1, 2, &read.month) || !readSeparator(text, &position, '/') ||
      !readField(text, &position, 1, 2, &read.day) || !readSeparator(text, &position, '/') ||
      !readField(text, &position, 4, 4, &read.year) || position != text.size()) {
    return false;
  }
  if (read.year < 1980 || read.year > 2099) return false;
  if (read.month < 1 || read.month > 12) return false;
  if (read.day < 1 || read.day > daysInMonth(read.year, read.month)) return false;
  *date = read;
  return true;
}

Text timeReadback(int hour, int minute, int second) {
  Text text;
  appendTwoDigits(text, hour);
  text.append(':');
  appendTwoDigits(text, minute);
  text.append(':');
  appendTwoDigits(text, second);
  return text;
}

Text dateReadback(int year, int month, int day) {
  Text text;
  appendTwoDigits(text, month);
  text.append('-');
  appendTwoDigits(text, day);
  text.append('-');
  appendTwoDigits(text, year / 100);
  appendTwoDigits(text, year);
  return text;
}
