#ifndef SIGCLK_PLATFORM_COMMON_CLOCK_RULES_H
#define SIGCLK_PLATFORM_COMMON_CLOCK_RULES_H

#include "platform/text.h"

// What the PC's clock accepts, shared by every backend so that all refuse the same texts.
struct ClockTime {
  int hour;
  int minute;
  int second;
};

struct ClockDate {
  int year;
  int month;
  int day;
};

bool isLeapYear(int year);
// Days in `month` (1 to 12) of `year`.
int daysInMonth(int year, int month);

// "H:M:S" with one or two digits a field; false for any other form, an hour above 23 or a minute
// or second above 59.
bool parseTimeText(const Text& text, ClockTime* time);
// "M/D/YYYY" with one or two digits for month and day; false for any other form, a month outside 1
// to 12, a day the month does not have, or a year outside 1980 to 2099.
bool parseDateText(const Text& text, ClockDate* date);

// "HH:MM:SS" and "MM-DD-YYYY", the forms the clock is read back in.
Text timeReadback(int hour, int minute, int second);
Text dateReadback(int year, int month, int day);

#endif
