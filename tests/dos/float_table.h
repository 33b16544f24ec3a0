#ifndef SIGCLK_TESTS_DOS_FLOAT_TABLE_H
#define SIGCLK_TESTS_DOS_FLOAT_TABLE_H

#include "platform/text.h"

// A table of the program's single-precision results, each with its bits in hex: pulse lengths
// and values from tick-clock readings across the day, number texts, and decoded telegrams. The
// host build and SIGCLK.COM's build must write it identically.
void writeFloatTable(void (*line)(const Text& text));

#endif
