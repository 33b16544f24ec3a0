#ifndef SIGCLK_ACQUIRE_PULSE_CAPTURE_H
#define SIGCLK_ACQUIRE_PULSE_CAPTURE_H

#include "acquire/pulse_table.h"
#include "acquire/receiver_line.h"

// Seconds of pulse times this, rounded down, is the pulse's value: 0 below 0.15 s, 1 below 0.30 s.
constexpr float kPulseScale = 6.666f;

// The value of a pulse that lasted `seconds`.
float pulseValue(float seconds);

// Times every pulse up to the next minute mark into `table`, echoing each value's last digit;
// returns the index of the last pulse stored (58 for a clean minute). Ends the run on Esc.
float capturePulses(StatusPort statusPort, PulseTable& table);

#endif
