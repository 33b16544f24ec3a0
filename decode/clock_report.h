#ifndef SIGCLK_DECODE_CLOCK_REPORT_H
#define SIGCLK_DECODE_CLOCK_REPORT_H

#include "decode/telegram.h"
#include "platform/text.h"

// "H:M:00" for the clock: the digits without leading zeros.
Text timeTextOf(const Telegram& telegram);
// "M/D/20YY" for the clock.
Text dateTextOf(const Telegram& telegram);

// Reports the three parity checks, setting the time once hour and minute pass and the date once
// the date passes; ends the run at the first check that fails or setting the clock refuses.
void setClockAndReport(const Telegram& telegram);

#endif
