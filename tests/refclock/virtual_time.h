#ifndef SIGCLK_TESTS_REFCLOCK_VIRTUAL_TIME_H
#define SIGCLK_TESTS_REFCLOCK_VIRTUAL_TIME_H

// The sigclkd decoder in virtual time: the generator's receiver output fed to the decoder, every
// sample checked against the second the generator marked.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "refclock/decode/join/decoder.h"
#include "sim/dcf77.h"
#include "sim/stations.h"

namespace refclocktest {

struct Scenario {
  std::string name;
  double start = 0;  // UTC
  double minutes = 10;
  dcf77::Impairments impairments;
  dcf77::LeapSeconds leapSeconds;
  double clockError = 0;           // how far the system clock's stamps are ahead of the true time
  bool clockSynchronised = false;  // the kernel says the system clock is kept synchronised
  // When set (UTC): before it only a second transmitter's time was on the air, which the first
  // lock cannot tell from the station's; its samples are counted apart, not as wrong.
  double otherTimeUntil = 0;
  // UTC seconds whose pulse carries the other bit: a 0 sent as a 1, a 1 as a 0.
  std::vector<int64_t> flippedBits;
  // When set (UTC), the impairments hold only from `impairedFrom` to `impairedTo`; before and
  // after, the signal is clean but for their delay, rate error and silences.
  double impairedFrom = 0;
  double impairedTo = 0;
  // When set (UTC), the share of the seconds labelled counts only the seconds from here on.
  double shareFrom = 0;
  bool phases = false;  // the phase of each second held too, for the Outcome's phase figures
  bool stamps = false;  // each server sample's stamp against the true mark, for stampFigures()
  // The station on the air, and whether its line goes in by the front door (as the daemon and
  // the replay feed it, inverted for a station whose seconds start at full carrier) rather than
  // straight into the decoder.
  stations::Signal signal;
  bool frontDoor = false;
};

struct Outcome {
  int64_t pulses = 0;  // pulses fed to the decoder
  int64_t samples = 0;
  int64_t wrong = 0;             // samples whose UTC second is not the one marked
  int64_t otherTime = 0;         // of another time, before Scenario::otherTimeUntil
  int64_t contendedSamples = 0;  // given while the lock was contended
  int64_t falseLeaps = 0;        // samples flagging a leap second the generator did not announce
  int64_t leapFlagged = 0;       // samples with LEAP 1
  int64_t lastLeapFlagged = -1;  // the UTC second of the last of them
  double firstSample = -1;       // seconds after the start, -1 for none
  // Seconds with a pulse in the broadcast from the first sample (or the scenario's shareFrom)
  // on, and how many were labelled.
  int64_t secondsAfterLock = 0;
  int64_t labelledAfterLock = 0;
  int lockLosses = 0;                // changes from Locked or Flywheel to Searching or OneTelegram
  std::vector<std::string> lockLog;  // the first lock changes, "TIME FROM -> TO: REASON"
  std::string firstWrong;            // what the first wrong sample was
  std::map<std::string, int> verdicts;  // the minutes reported, by verdict
  // With Scenario::phases, the second's phase as held: how many seconds gave it, the first of them
  // (seconds after the start, -1 for none), and those whose start lies further than kWrongPhase
  // from a true second mark (the receiver's own lag and spread aside), with the largest distance of
  // the others.
  int64_t phases = 0;
  double firstPhase = -1;
  int64_t wrongPhases = 0;
  double largestPhaseError = 0;

  // With Scenario::stamps, each sample for a server: its stamp less the true second mark on the
  // generator's scale.
  std::vector<double> stampErrors;

  double shareAfterLock() const {
    return secondsAfterLock > 0 ? static_cast<double>(labelledAfterLock) / secondsAfterLock : 0;
  }
  void add(const Outcome& other);
};

// A phase this far from a true second mark is another edge's, not a mark's start spread.
constexpr double kWrongPhase = 0.09;

// Where the stamps lie from the true marks, less the lag the receiver's settings give (which the
// server's offset takes): their median, and the 95th percentile of the distance; 0 for none.
struct StampFigures {
  double median = 0;
  double error95 = 0;
};
StampFigures stampFigures(std::vector<double> errors, double lag);
// The median lag of a model's stamps from its settings: half its late rise, less half the
// recording's step (its times are floored to it).
double expectedLag(const dcf77::Impairments& impairments);

// Runs `scenario` through a fresh decoder.
Outcome run(const Scenario& scenario);
// Runs each scenario through a fresh decoder, a few at a time (the machine is shared).
std::vector<Outcome> runAll(const std::vector<Scenario>& scenarios);

// The UTC Unix time of a civil UTC date and time.
double utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

std::string describe(const Outcome& outcome);

}  // namespace refclocktest

#endif
