#ifndef SIGCLK_PLATFORM_COMMON_CONSOLE_H
#define SIGCLK_PLATFORM_COMMON_CONSOLE_H

#include "platform/text.h"

// The 80-column fit rule, shared by every backend. A backend supplies the two writers below and
// calls resetConsole() when its program starts.
void resetConsole();

// Supplied by the backend: raw UTF-8 bytes at the cursor, and the backend's own line end.
void consoleEmit(const char* bytes, int length);
void consoleEndLine();

#endif
