#ifndef SIGCLK_PLATFORM_PLATFORM_H
#define SIGCLK_PLATFORM_PLATFORM_H

// The services the program needs of the machine it runs on. Each target links exactly one
// backend behind this header; nothing above platform/ knows which.

#include <stdint.h>

#include "platform/text.h"

// The current contents of the 8-bit I/O register at `address`.
uint8_t readPort(uint16_t address);
// Writes `value` to the I/O register at `address`, at once.
void writePort(uint16_t address, uint8_t value);

// Time of day in seconds since midnight, in steps of one timer tick (65536/1193180 s), built from
// the hours, minutes, seconds and hundredths of the system clock; 0 to 86399.99, restarting at 0.
float secondsSinceMidnight();

// Returns at once: empty when no key waits, else the key, consumed. Esc is "\x1b", Ctrl-C "\x03";
// Ctrl-Break gives nothing.
Text pollKey();
// Drops every key typed so far.
void discardKeys();
// Waits for one key and consumes it, without echo.
void waitKey();

// A 1000 Hz tone of about 57 ms; returns at once.
void beep();

// Console output under the 80-column fit rule; printLine ends the line.
void printText(const Text& text);
void printLine(const Text& text);
// numberText of `value` and one blank, as one text; no line end.
void printNumber(float value);
// True when neither standard input nor standard output is redirected.
bool consoleInteractive();

// A blank (or "-" when negative), then the digits; at most 7 significant digits.
Text numberText(float value);

// The text after the program's name: leading blanks removed, a to z upper-cased, nothing else
// changed.
Text commandTail();

// Set the system clock from "H:M:S" and "M/D/YYYY"; false when the clock refuses the text, which
// then leaves the clock unchanged.
bool setSystemTime(const Text& text);
bool setSystemDate(const Text& text);
// The system clock read back as "HH:MM:SS" (to the nearest second) and "MM-DD-YYYY".
Text systemTimeText();
Text systemDateText();

// Ends the process with exit status 0.
[[noreturn]] void endProgram();

#endif
