#ifndef SIGCLK_PLATFORM_COMMON_COMMAND_TAIL_H
#define SIGCLK_PLATFORM_COMMON_COMMAND_TAIL_H

#include "platform/text.h"

// Normalises a command tail as the PC hands it over: leading blanks go, a to z become upper case,
// and everything else, trailing blanks and tabs included, stays.
Text normalizeCommandTail(const char* bytes, int length);

#endif
