#ifndef SIGCLK_REFCLOCK_REPLAY_PLOT_H
#define SIGCLK_REFCLOCK_REPLAY_PLOT_H

// sigclkd --replay FILE --plot OUT.svg: a picture of a recording, in one self-contained SVG file.
// Time runs along x over the whole recording, with hour ticks in UTC; y is the position of each
// pulse within the second, -100 to 900 ms around the fitted phase, each pulse a short vertical
// line from its start to its end, coloured by how the decoder took it; stretches of 10 s and more
// without a pulse are shaded and labelled "no pulses". A strip below shows the lock over time
// (greyed where no pulses came), one the signal's own reading (how sure each second's bit was,
// where seconds were held by the count alone, the strength of its phase), and the share of
// seconds labelled in each hour. Both axes have titles, and a legend names every colour.

#include <stdint.h>

#include <string>
#include <vector>

#include "refclock/decode/join/decoder.h"

namespace refclock {

class RecordingPlot {
 public:
  // Each pulse of the recording, in the order read, on the recording's time scale.
  void pulse(double start, double end);
  // What the decoder said, fed the same pulses.
  void second(const SecondReport& report);
  void sample(const Sample& sample);
  // A change of the lock while the pulse starting at `at` was fed.
  void lockChanged(double at, LockState to);
  // Each second as the signal's own chain read it.
  void signalSecond(const SignalSecondReport& report);

  // Writes the picture; false with `error` set when the file cannot be written. `name` is the
  // recording as the title shows it.
  bool write(const std::string& path, const std::string& name, std::string* error) const;
  // The SVG text.
  std::string svg(const std::string& name) const;

 private:
  struct Drawn {
    double start;
    float length;
  };
  struct Taken {
    double start;
    PulseKind kind;
  };
  std::vector<Drawn> pulses_;
  std::vector<Taken> marks_;          // pulses taken as second marks, as the decoder reported them
  std::vector<double> secondStarts_;  // where every second judged began
  std::vector<double> samples_;       // pulse starts that gave a sample
  std::vector<int64_t> utcOffsets_;   // UTC less the pulse start, rounded, a few of them
  std::vector<std::pair<double, LockState>> locks_;
  struct SignalSecond {
    double start;
    float confidence;
    float strength;
    bool held;
  };
  std::vector<SignalSecond> signalSeconds_;
};

}  // namespace refclock

#endif
