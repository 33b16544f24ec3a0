#ifndef SIGCLK_SIM_STATIONS_H
#define SIGCLK_SIM_STATIONS_H

// Each long-wave station's signal as a receiver module gives it, from the station's time-code
// table: the symbol of every second of a UTC minute and the pulses (reduced carrier) each
// symbol makes. dcf77::pulseTrain lays them out and impairs them alike for every station.

#include <optional>
#include <vector>

#include "refclock/decode/codes/time_code.h"
#include "sim/dcf77.h"

namespace stations {

enum class Station { kDcf77, kMsf, kWwvb, kJjy };

// The station a name ("dcf77", "msf", "wwvb", "jjy") names.
std::optional<Station> stationNamed(const char* name);
const refclock::TimeCode& codeOf(Station station);

// What a station sends besides the time.
struct Signal {
  Station station = Station::kDcf77;
  int dut1 = 0;  // UT1 - UTC, tenths of a second
};

// A second's symbol: a bit (0 or 1; MSF's A + 2 B, 0 to 3), or one of these.
constexpr int kMarker = 4;      // WWVB's and JJY's markers, MSF's second 0
constexpr int kNoPulse = 5;     // DCF77's second 59, its inserted leap second
constexpr int kCallSign = 6;    // JJY's call sign in Morse, from this second to the marker
constexpr int kInCallSign = 7;  // the call sign's later seconds

// The symbols sent during the UTC minute from `minuteStart`: 60, or 61 in a minute that ends
// with a leap second of `leapSeconds`.
std::vector<int> minuteSymbols(const Signal& signal, dcf77::UtcSeconds minuteStart,
                               const dcf77::LeapSeconds& leapSeconds);
// The same as bits by the station's table (kB + second for MSF's B bits, refclock::kMarker for
// a marker), for a minute without a leap second.
std::vector<int> codeBits(const Signal& signal, dcf77::UtcSeconds minuteStart,
                          const dcf77::LeapSeconds& leapSeconds);

// A stretch of reduced carrier, seconds after the second's mark.
struct Piece {
  double from, to;
};
// The pieces of a second carrying `symbol`; DCF77's 0 and 1 are zeroLength and oneLength long.
std::vector<Piece> piecesOf(Station station, int symbol, double zeroLength, double oneLength);

}  // namespace stations

#endif
