#ifndef SIGCLK_SIM_DCF77_H
#define SIGCLK_SIM_DCF77_H

// The DCF77 time code as broadcast, made from the time code's table (the one the decoder checks
// telegrams by) and German legal time (CET or CEST by the EU rule). It knows nothing else of how
// sigclk decodes it.

#include <stdint.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace stations {
struct Signal;
}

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

// Leap seconds, each given as the midnight UTC (00:00 on the first of a month) before which the
// broadcast inserts a second 23:59:60 UTC.
using LeapSeconds = std::vector<UtcSeconds>;
// Those inserted since 2000: 2005-12-31, 2008-12-31, 2012-06-30, 2015-06-30 and 2016-12-31.
const LeapSeconds& leapSecondsSince2000();

// The 60 bits sent during the minute that begins at `minuteStart` (a whole UTC minute): they
// announce the legal time of the next minute. Bit 19 announces a leap second of `leapSeconds`
// during the hour before it.
std::array<int, 60> telegramBits(UtcSeconds minuteStart);
std::array<int, 60> telegramBits(UtcSeconds minuteStart, const LeapSeconds& leapSeconds);

// What a real receiver does to the signal.
struct Impairments {
  double delay = 0;       // seconds the output lags the true second marks
  double jitter = 0;      // largest random shift of each edge, seconds
  double dropRate = 0;    // chance that a pulse is lost
  double glitchRate = 0;  // chance that a pause holds a short extra pulse
  double stretch = 0;     // seconds added to every pulse
  uint32_t seed = 1;

  // Simple faults of a weak signal.
  double bitErrorRate = 0;        // chance that a 0 pulse looks like a 1 (200 ms) or the reverse
  double lostMarkRate = 0;        // chance that a minute mark carries a pulse (the mark is lost)
  double lostSecondZeroRate = 0;  // chance that the pulse of second 0 is lost
  std::vector<UtcSeconds> lostPulses;  // seconds (UTC) whose pulse is lost
  // Minutes (UTC, second 0) whose preceding mark is lost: a 0 pulse in it, in 23:59:60 too.
  std::vector<UtcSeconds> lostMarks;
  // Minutes (UTC, second 0) during which the telegram sent during another minute is sent, valid
  // but for the wrong time: {during, sentFor}.
  std::vector<std::pair<UtcSeconds, UtcSeconds>> foreignTelegrams;
  // Spans of UTC seconds [from, to) without any pulse, as when the receiver loses the signal.
  std::vector<std::pair<UtcSeconds, UtcSeconds>> silences;

  // What real receiver modules do (see realReceiver()).
  double zeroLength = 0.1;     // a 0 pulse, seconds
  double oneLength = 0.2;      // a 1 pulse, seconds
  double lateRise = 0;         // largest random delay of a pulse's start, seconds
  double dropoutRate = 0;      // chance that a pulse is cut in two by a 10-30 ms dropout
  double preSpikeRate = 0;     // chance of a 10-30 ms spike that ends just before a pulse
  double spikesPerSecond = 0;  // short spikes anywhere, on average
  double noisyHourRate = 0;    // chance that an hour carries spikesPerNoisySecond more
  double spikesPerNoisySecond = 0;
  double rateError = 0;  // the recording clock's rate error: 75e-6 runs 75 ppm fast

  // A noisy place (see noisyDay()).
  double fragmentRate = 0;  // chance that a pulse is cut into 2 to fragmentsMost fragments
  int fragmentsMost = 5;    // by gaps of 10-40 ms
  double spikeLongest = 0;  // spikes last 10 ms up to this, most of them 10 ms; 0: 10-40 ms
  double spikeFalloff = 0;  // spikes last 10 ms up to this, fewer the longer (before spikeLongest)
  double startSpread = 0;   // standard deviation of a pulse's start around its mark, seconds
  double endSpread = 0;     // and of its end
  double skippedSeconds = 0;  // chance that a second is missing from the recording, pulses and all
  double quantum = 0;         // the recording's times come in steps of this many seconds
};

// A real receiver module: 0 bits of 120-140 ms and 1 bits of about 210 ms, late starts, pulses
// cut by dropouts, spikes just before the pulse start and noisy hours, on a clock 75 ppm fast.
Impairments realReceiver(uint32_t seed = 1);
// The same module on a weak signal: starts up to 80 ms late, so that many 0 pulses are cut to a
// few tens of milliseconds; more lost pulses, dropouts and spikes before the pulse start; a spike
// a second, and noisy hours half of the time.
Impairments weakReceiver(uint32_t seed = 1);
// A whole day of a receiver in a noisy place: each pulse cut into 2 to 5 fragments, 2 to 3 spikes
// of 10-90 ms a second besides (twice as many in the noisy hours), starts spread by +-45 ms (5th
// to 95th percentile), a logger whose clock runs 350 ppm slow, counts in 10 ms steps and skips
// about one second in 70.
Impairments noisyDay(uint32_t seed = 1);
// The worst hours of a real module in that room: nine pulses a second, spikes of 10 to 110 ms
// (fewer the longer) over 40 % of the time, most second marks cut into fragments, a third of them
// lost; starts spread by 10 ms, counted in 10 ms steps by a logger 10 ppm fast.
Impairments heavyNoise(uint32_t seed = 1);
// The same module as the signal fades: seven marks in ten lost, the rest cut short and into
// fragments, about a spike a second of 10 to 40 ms.
Impairments fadingSignal(uint32_t seed = 1);

// The receiver's output from `start` (UTC, with fractions) for `duration` seconds: 100 ms pulses
// for 0 bits and 200 ms pulses for 1 bits at every second mark but the 59th, in seconds after
// `start`. In a minute that ends with an inserted leap second, second 59 carries a 0 pulse and
// second 60 none; later marks come a second later after `start`.
std::vector<sim::Interval> pulseTrain(double start, double duration,
                                      const Impairments& impairments = {});
std::vector<sim::Interval> pulseTrain(double start, double duration, const Impairments& impairments,
                                      const LeapSeconds& leapSeconds);
// Another station's signal (see sim/stations.h), with the same impairments: a bit error swaps a
// 0 and a 1 (MSF's A bit), the lost-mark faults are DCF77's alone.
std::vector<sim::Interval> pulseTrain(double start, double duration, const Impairments& impairments,
                                      const LeapSeconds& leapSeconds,
                                      const stations::Signal& signal);

// The receiver's output as a recording: `pulse(start, end)` for every pulse, in time order of
// their starts, on the recording's clock. That clock reads `start` (UTC) at the start, runs on
// through leap seconds (so it is a second ahead of UTC after each) and at 1 + rateError of the
// true rate. Made an hour at a time, cut half a second after a mark, so any length needs little
// memory.
void recordPulses(double start, double duration, const Impairments& impairments,
                  const LeapSeconds& leapSeconds,
                  const std::function<void(double start, double end)>& pulse);
void recordPulses(double start, double duration, const Impairments& impairments,
                  const LeapSeconds& leapSeconds, const stations::Signal& signal,
                  const std::function<void(double start, double end)>& pulse);

// For a time on that clock near a second mark: the UTC second of the mark nearest it, or -1
// when that is an inserted leap second (23:59:60).
int64_t markedSecond(double time, double start, const Impairments& impairments,
                     const LeapSeconds& leapSeconds);

}  // namespace dcf77

#endif
