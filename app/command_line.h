#ifndef SIGCLK_APP_COMMAND_LINE_H
#define SIGCLK_APP_COMMAND_LINE_H

#include "acquire/receiver_line.h"
#include "platform/text.h"

// The StatusPort the command tail names ("1" to "4" for COM1 to COM4), or kNoPort.
StatusPort portForTail(const Text& tail);

// The StatusPort named on the command line, or kNoPort.
StatusPort selectPort();

#endif
