#include "refclock/decode/pulses/pulse_phase.h"

#include <cmath>
#include <vector>

#include "refclock/decode/pulses/second_bit.h"
#include "refclock/decode/pulses/second_mark.h"

namespace refclock {
namespace {

// Whether the mark has ended short enough to be a bit: the start of a pulse that runs on (as
// the gap between pulses does on a line read the wrong way up, from a trailing edge) is never
// the phase.
bool readable(const LinePulses& line, int64_t mark, double due) {
  return markSpan(line, mark, due).end < due + kLongestBit;
}

}  // namespace

bool PulsePhase::markTaken(const LinePulses& line, int64_t mark, int64_t slot, double due,
                           PhaseReport* report) {
  const EdgeTime& start = line[line.indexOf(mark)].start;
  const char* why = readable(line, mark, due) ? confidence_.supports(slot, start.time)
                                              : "this second's mark is no bit";
  if (why != nullptr) {
    doubt_ = why;
    return false;
  }
  held_ = true;
  *report = PhaseReport();
  report->held = true;
  report->secondStart = start;
  return true;
}

bool PulsePhase::judged(const LinePulses& line, const SecondReport& second, int64_t mark,
                        int64_t slot, double due, bool quiet, PhaseReport* report) {
  std::vector<double> candidates;
  for (const PulseReport& pulse : second.pulses) {
    if (pulse.length >= kMarkProof) candidates.push_back(pulse.start);
  }
  bool readableMark = mark >= 0 && readable(line, mark, due);
  confidence_.second(slot, candidates, readableMark ? line[line.indexOf(mark)].start.time : NAN);
  if (held_ || quiet) return false;
  *report = PhaseReport();
  report->why = mark >= 0 ? doubt_ : "no mark this second";
  return true;
}

}  // namespace refclock
