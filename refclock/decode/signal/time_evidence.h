#ifndef SIGCLK_REFCLOCK_DECODE_SIGNAL_TIME_EVIDENCE_H
#define SIGCLK_REFCLOCK_DECODE_SIGNAL_TIME_EVIDENCE_H

// The time from the evidence of many minutes, field by field. Each second of a minute gives
// the log likelihood ratio of a 1 against a 0. The minute field advances by one a minute and the
// hour and the date stay, except across their own changes, so the bits of the last half hour
// all speak for one minute, one hour and one date at once. Every value of a field is a rival:
// the time is taken only when each field's best value beats all the others by a clear margin
// and the fixed bits, the zone and the calendar agree.

#include <stdint.h>

#include <array>
#include <deque>

#include "refclock/decode/codes/time_code.h"

namespace refclock {

class TimeEvidence {
 public:
  explicit TimeEvidence(const TimeCode& code = kDcf77) : code_(&code) {}

  static constexpr int kMinutesKept = 60;
  static constexpr int kMinutesPerField = 60;  // minutes that speak for the minute and the hour
  static constexpr double kMargin = 24;        // by which the best value beats every rival
  static constexpr double kLeastFit = 0.5;     // the share of the evidence it must explain

  // Second `second` (0 to 58) of minute `minute` (a count of minutes, one a minute) read as
  // `one`: the log likelihood ratio of a 1 against a 0.
  void add(int64_t minute, int second, double one);
  void clear();

  struct Time {
    bool found = false;
    int64_t utcMinute = 0;     // Unix time of the minute mark that ends the minute asked about
    int offsetMinutes = 0;     // 60 (CET) or 120 (CEST)
    double margin = 0;         // the least margin of any field over its rivals
    double fit = 0;            // the least share of a field's evidence that its value explains
    bool leapWarning = false;  // the code's leap announcement reads 1
    bool dut1Read = false;     // UT1 - UTC read clearly,
    int dut1 = 0;              // in tenths of a second
  };
  // The time that minute `minute` announces (that of the next minute's second 0), by the
  // evidence up to it.
  Time decide(int64_t minute) const;
  // How much minute `minute` alone speaks for its telegram announcing `utcMinute`: half the
  // sum of its bits' ratios, each signed by the bit that time gives (0 for a misread minute).
  double support(int64_t minute, int64_t utcMinute) const;

 private:
  using Bits = std::array<double, kDcf77.bits>;
  // A minute whose fixed bits read wrong: its windows lay where the marks were not.
  static bool misread(const Bits& bits);
  static constexpr double kMisread = 2;  // how clearly a fixed bit must read wrong

  const TimeCode* code_;
  std::deque<std::pair<int64_t, Bits>> minutes_;  // in count order
};

}  // namespace refclock

#endif
