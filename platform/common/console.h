#ifndef SIGCLK_PLATFORM_COMMON_CONSOLE_H
#define SIGCLK_PLATFORM_COMMON_CONSOLE_H

#include "platform/text.h"

// The 80-column fit rule, shared by every backend: a text that does not fit in what is left of
// the line starts a new one, and a character past the 80th column goes to the next line.
struct ConsoleWriter {
  void (*emit)(const char* bytes, int length);  // raw UTF-8 bytes at the cursor
  void (*endLine)();                            // the target's own line end
  int column;
};

void writeText(ConsoleWriter& writer, const Text& text);
void writeLineEnd(ConsoleWriter& writer);

// Supplied by the backend for printText and friends; resetConsole() puts the cursor at the start
// of a line, for a program that starts anew.
void consoleEmit(const char* bytes, int length);
void consoleEndLine();
void resetConsole();

#endif
