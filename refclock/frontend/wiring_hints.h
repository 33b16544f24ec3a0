#ifndef SIGCLK_REFCLOCK_FRONTEND_WIRING_HINTS_H
#define SIGCLK_REFCLOCK_FRONTEND_WIRING_HINTS_H

// Guesses at a receiver wired other than sigclkd was told, from what the modem lines do. Each
// hint is given once.

#include <string>

#include "refclock/decode/codes/time_code.h"

namespace refclock {

// The modem input that carries the pulses, and its name on the command line.
enum class Input { Dcd, Cts, Dsr, Ri };
constexpr const char* kInputNames[] = {"dcd", "cts", "dsr", "ri"};
const char* inputName(Input input);

class WiringHints {
 public:
  // `label` names the input in hints where it is no modem input ("line 17").
  WiringHints(Input input, bool invert, std::string label = "");
  // For a recording, which keeps one line's pulses and not which input it was.
  explicit WiringHints(bool invert);
  // The station the line carries (DCF77 until told): what its pulses look like read inverted.
  void station(const TimeCode& code);
  // A pulse of the module on the chosen input, `length` seconds long, ending at `time` (seconds,
  // any scale). Returns a hint to give now, or "".
  std::string pulse(double length, double time);
  // The modem lines changed at `time` (TIOCM_ bits before and after).
  std::string lines(int before, int after, double time);

 private:
  int input_;  // -1: not known
  bool invert_;
  std::string label_;
  // The lengths most pulses of a module of the other polarity have, in milliseconds.
  int invertedFrom_ = 750, invertedTo_ = 950;
  int pulses_ = 0;
  int invertedLooking_ = 0;
  bool toldInvert_ = false;
  double lastPulse_ = -1;  // -1: none yet
  double firstChange_ = -1;
  int otherChanges_[4] = {};
  double otherSince_[4] = {-1, -1, -1, -1};
  bool toldInput_ = false;
};

}  // namespace refclock

#endif
