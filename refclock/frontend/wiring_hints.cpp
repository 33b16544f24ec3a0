#include "refclock/frontend/wiring_hints.h"

#include <sys/ioctl.h>

#include <cmath>
#include <utility>

#include "refclock/frontend/seconds_text.h"

namespace refclock {
namespace {

constexpr int kInputBits[4] = {TIOCM_CAR, TIOCM_CTS, TIOCM_DSR, TIOCM_RNG};
constexpr const char* kInputLabels[4] = {"DCD", "CTS", "DSR", "RI"};
constexpr int kJudgedPulses = 20;   // pulses looked at before the polarity is judged
constexpr double kQuietInput = 10;  // seconds without a pulse on the chosen input
constexpr int kMovingInput = 8;     // changes on another input within that time

}  // namespace

const char* inputName(Input input) { return kInputNames[static_cast<int>(input)]; }

WiringHints::WiringHints(Input input, bool invert, std::string label)
    : input_(static_cast<int>(input)), invert_(invert), label_(std::move(label)) {}

WiringHints::WiringHints(bool invert) : input_(-1), invert_(invert) {}

void WiringHints::station(const TimeCode& code) {
  // Most seconds are 0s. As the decoder reads the line, a 0's mark is the shortest mark where a 1
  // lengthens it, and otherwise ends between the bit's window and the quiet part; the stations'
  // symbols are whole tenths of a second.
  const SecondShape& shape = code.shape;
  double zero = shape.bitHigh ? shape.mark : std::round((shape.bit.to + shape.quietFrom) * 5) / 10;
  // The module's own 0 pulse, which is the decoder's pause where the line is read inverted, and
  // the pause around it, which a module of the other polarity shows as its pulse.
  double moduleZero = shape.fullCarrierFirst ? 1 - zero : zero;
  int inverted = static_cast<int>(std::lround((1 - moduleZero) * 1000));
  invertedFrom_ = inverted - 150;
  invertedTo_ = inverted + 50;
}

std::string WiringHints::pulse(double length, double time) {
  lastPulse_ = time;
  if (toldInvert_) return "";
  ++pulses_;
  // An inverted receiver shows the pauses as pulses: for DCF77 800 or 900 ms of the second.
  if (length >= invertedFrom_ / 1000.0 && length <= invertedTo_ / 1000.0) ++invertedLooking_;
  if (pulses_ < kJudgedPulses) return "";
  bool inverted = invertedLooking_ * 2 > pulses_;
  pulses_ = 0;
  invertedLooking_ = 0;
  if (!inverted) return "";
  toldInvert_ = true;
  std::string where = !label_.empty() ? " on " + label_
                      : input_ >= 0   ? std::string(" on ") + kInputLabels[input_]
                                      : "";
  return "most pulses" + where + " last " + std::to_string(invertedFrom_) + "-" +
         std::to_string(invertedTo_) + " ms: the input looks inverted; try " +
         (invert_ ? "without --invert" : "--invert");
}

std::string WiringHints::lines(int before, int after, double time) {
  if (firstChange_ < 0) firstChange_ = time;
  if (toldInput_ || input_ < 0) return "";
  int chosen = input_;
  for (int i = 0; i < 4; ++i) {
    if (i == chosen || ((before ^ after) & kInputBits[i]) == 0) continue;
    if (otherSince_[i] < 0 || time - otherSince_[i] > kQuietInput) {
      otherSince_[i] = time;
      otherChanges_[i] = 0;
    }
    ++otherChanges_[i];
    double quietSince = lastPulse_ >= 0 ? lastPulse_ : firstChange_;
    if (otherChanges_[i] >= kMovingInput && time - quietSince >= kQuietInput) {
      toldInput_ = true;
      return std::string("no pulses on ") + kInputLabels[chosen] + " for " +
             secondsText(kQuietInput) + ", but pulses on " + kInputLabels[i] + ": try --input " +
             inputName(static_cast<Input>(i));
    }
  }
  return "";
}

}  // namespace refclock
