#ifndef SIGCLK_REFCLOCK_DECODE_COMMON_RIVAL_TIME_H
#define SIGCLK_REFCLOCK_DECODE_COMMON_RIVAL_TIME_H

// How both chains weigh a time that contradicts the one they hold: the station's time never
// jumps unannounced, so a rival is far more likely an emulator, a recording played back or noise,
// and must outweigh the evidence that confirmed the time held.

namespace refclock {

// How far the system clock may be from the minute a telegram names and still agree, seconds.
constexpr double kClockAgreement = 2;
// A time that contradicts the count must be confirmed in more than this many times as many
// minutes as the count was before it is taken; the same for the count just dropped.
constexpr int kOutweighs = 4;
// A synchronised system clock weighs as a count confirmed for this many minutes.
constexpr int kSynchronisedClockMinutes = 15;
// How long a time dropped is kept against a rival, and how far a time may be from it and still
// agree, seconds: the decoder's time runs within a few hundred ppm.
constexpr double kDroppedKept = 3 * 3600;
constexpr double kDroppedAgreement = 10;

}  // namespace refclock

#endif
