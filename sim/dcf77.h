#ifndef SIGCLK_SIM_DCF77_H
#define SIGCLK_SIM_DCF77_H

// The DCF77 time code as broadcast, made from the published format and German legal time (CET
// or CEST by the EU rule). It knows nothing of how sigclk decodes it.

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace dcf77 {

// German legal time: a civil date and time of day, and whether summer time is in force.
struct LegalTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int weekday;  // 1 Monday to 7 Sunday
  bool summer;
};

// Seconds since 1970-01-01 00:00 UTC.
using UtcSeconds = int64_t;

// The instants at which summer time begins and ends in `year`.
UtcSeconds summerTimeStart(int year);
UtcSeconds summerTimeEnd(int year);
bool isSummerTime(UtcSeconds instant);

LegalTime legalTimeAt(UtcSeconds instant);
// The instant a legal date and time names; in the hour that occurs twice in autumn, the first.
// Empty for a time that does not exist (the hour skipped in spring) or a date that is not one.
std::optional<UtcSeconds> instantOf(int year, int month, int day, int hour, int minute, int second);

// The 60 bits that carry `time`, whatever its fields hold (an hour of 25 included), with the
// change of time announced or not. Second 59 carries no pulse; its entry is 0.
std::array<int, 60> encodeTelegram(const LegalTime& time, bool announceChange);

// The 60 bits sent during the minute that begins at `minuteStart` (a whole UTC minute): they
// announce the legal time of the next minute.
std::array<int, 60> telegramBits(UtcSeconds minuteStart);

// What a real receiver does to the signal.
struct Impairments {
  double delay = 0;       // seconds the output lags the true second marks
  double jitter = 0;      // largest random shift of each edge, seconds
  double dropRate = 0;    // chance that a pulse is lost
  double glitchRate = 0;  // chance that a pause holds a short extra pulse
  double stretch = 0;     // seconds added to every pulse
  uint32_t seed = 1;
};

// The receiver's output from `start` (UTC, with fractions) for `duration` seconds: 100 ms pulses
// for 0 bits and 200 ms pulses for 1 bits at every second mark but the 59th, in seconds after
// `start`.
std::vector<sim::Interval> pulseTrain(double start, double duration,
                                      const Impairments& impairments = {});

}  // namespace dcf77

#endif
