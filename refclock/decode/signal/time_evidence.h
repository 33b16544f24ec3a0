#ifndef SIGCLK_REFCLOCK_DECODE_SIGNAL_TIME_EVIDENCE_H
#define SIGCLK_REFCLOCK_DECODE_SIGNAL_TIME_EVIDENCE_H

// The time from the evidence of many minutes, field by field. Each second of a minute gives
// the log likelihood ratio of a 1 against a 0. The minute field advances by one a minute and the
// hour and the date stay, except across their own changes, so the bits of the last half hour
// all speak for one minute, one hour and one date at once. Every value of a field is a rival:
// the time is taken only when each field's best value beats all the others by a clear margin
// and the fixed bits, the zone and the calendar agree. The station's table says where each
// field lies; a code without parity (WWVB, JJY's date) has only these checks. In a call minute
// (JJY's 15 and 45) the seconds from the call sign on give way and are left out.

#include <stdint.h>

#include <array>
#include <deque>

#include "refclock/decode/codes/time_code.h"

namespace refclock {

class TimeEvidence {
 public:
  static constexpr int kMinutesKept = 60;
  static constexpr int kMinutesPerField = 60;  // minutes that speak for the minute and the hour
  static constexpr double kMargin = 24;        // by which the best value beats every rival
  static constexpr double kLeastFit = 0.5;     // the share of the evidence it must explain

  TimeEvidence() = default;  // DCF77's
  explicit TimeEvidence(const TimeCode& code) : code_(&code) {}

  // Bit `index` (0 to the code's bits - 1: second s, or kB + s for MSF's B bit of second s) of
  // minute `minute` (a count of minutes, one a minute) read as `one`: the log likelihood ratio
  // of a 1 against a 0. Other indexes are ignored.
  void add(int64_t minute, int index, double one);
  void clear();

  struct Time {
    bool found = false;
    int64_t utcMinute = 0;  // Unix time of the minute mark that ends the minute asked about
    int offsetMinutes = 0;  // of the time sent ahead of UTC: 60 or 120 for DCF77, 540 for JJY
    double margin = 0;      // the least margin of any field over its rivals
    double fit = 0;         // the least share of a field's evidence that its value explains
    // With a time found: the code's leap announcement (for JJY both its bits, an inserted
    // second) reads 1 clearly over the minutes of the day sent so far.
    bool leapWarning = false;
    // UT1 - UTC in tenths, where the code sends it and the minutes of the hour read it clearly.
    bool dut1Read = false;
    int dut1 = 0;
  };
  // The time that minute `minute` gives, by the evidence up to it: `utcMinute` is that of the
  // minute after it, whether the telegram names the next minute (DCF77, MSF) or its own.
  Time decide(int64_t minute) const;
  // How much minute `minute` alone speaks for its telegram giving `utcMinute` (as `decide`
  // gives it): half the sum of its bits' ratios, each signed by the bit that time gives (0 for
  // a misread minute).
  double support(int64_t minute, int64_t utcMinute) const;

 private:
  using Bits = std::array<double, 2 * kB>;
  // A minute whose fixed bits read wrong: its windows lay where the marks were not.
  bool misread(const Bits& bits) const;
  static constexpr double kMisread = 2;  // how clearly a fixed bit must read wrong

  const TimeCode* code_ = &kDcf77;
  std::deque<std::pair<int64_t, Bits>> minutes_;  // in count order
};

}  // namespace refclock

#endif
