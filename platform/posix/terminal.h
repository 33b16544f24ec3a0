#ifndef SIGCLK_PLATFORM_POSIX_TERMINAL_H
#define SIGCLK_PLATFORM_POSIX_TERMINAL_H

#include "platform/text.h"

// The keyboard: a terminal on standard input goes to non-canonical mode without echo or signal
// keys, so Ctrl-C arrives as the character 3; anything else is read without blocking.
namespace terminal {

void takeKeyboard();
// Puts the terminal back as it was found. Safe to call from a signal handler.
void restore();

Text pollKey();
void discardKeys();
void waitKey();

}  // namespace terminal

#endif
