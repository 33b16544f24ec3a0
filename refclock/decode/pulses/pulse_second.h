#ifndef SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_SECOND_H
#define SIGCLK_REFCLOCK_DECODE_PULSES_PULSE_SECOND_H

// One second on the pulses' chain, from its due start to its judgement. In: the pulses begun in
// it, the one taken as its mark (second_mark.h) and whether that gave a sample. Out, at its
// judgement: its value as read, the pulses that were no part of its mark, and its report, each
// pulse begun in it sorted by how it was taken; the minute's tally gains its mark and glitches.

#include <stdint.h>

#include "refclock/decode/common/reports.h"
#include "refclock/decode/pulses/line_pulses.h"
#include "refclock/decode/pulses/pulse_minute.h"
#include "refclock/decode/pulses/second_bit.h"

namespace refclock {

class PulseSecond {
 public:
  void pulseBegan() { ++pulses_; }
  // The pulse `number` of the line was taken as this second's mark.
  void markTaken(int64_t number) { mark_ = number; }
  bool marked() const { return mark_ >= 0; }
  int64_t mark() const { return mark_; }
  void sampled() { sampled_ = true; }
  bool wasSampled() const { return sampled_; }

  // The second due at `due` judged at `judgement`, its mark's length read by `reader`: its
  // report, which holds until the next second is judged.
  const SecondReport& judge(const LinePulses& line, BitReader& reader, double due, double judgement,
                            MinuteTally& tally);
  // On to the next second: nothing of this one stays but its report.
  void next();

 private:
  int64_t mark_ = -1;  // the line's number of the pulse taken as the mark, or -1
  bool sampled_ = false;
  int pulses_ = 0;  // begun in this second
  SecondReport report_;
};

}  // namespace refclock

#endif
