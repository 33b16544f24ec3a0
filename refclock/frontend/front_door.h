#ifndef SIGCLK_REFCLOCK_FRONTEND_FRONT_DOOR_H
#define SIGCLK_REFCLOCK_FRONTEND_FRONT_DOOR_H

// The one way into the decoder, for the daemon and the replay alike. In: the line's edges, the
// counts of edges it did not show, and (from a serial port) the changes of its other inputs. Out:
// each sample sorted into sent, held or withheld, the decoder's reports with the quality stage's
// marks, the line's pulses and the wiring hints. What one of them is given, the other is too.

#include <string>

#include "refclock/decode/join/decoder.h"
#include "refclock/decode/join/sample_quality.h"
#include "refclock/frontend/wiring_hints.h"

namespace refclock {

// What comes out of the door. Every sample goes to exactly one of `send`, `held` and `withheld`.
class DoorListener : public DecoderListener {
 public:
  // A sample good enough for a server (see sendable()).
  virtual void send(const Sample&) {}
  // A second labelled by the count alone: it says how long the time was kept, not when.
  virtual void held(const Sample&) {}
  // A sample measured but not to be trusted: a coarse start, or a minute with missed edges.
  virtual void withheld(const Sample&) {}
  // Each pulse of the line as the decoder takes it, heard before its end is decoded.
  virtual void linePulse(double /*start*/, double /*end*/) {}
  // A guess at a receiver wired otherwise than sigclkd was told, in a few words; each once.
  virtual void hint(const std::string&) {}

 private:
  // The held/withheld gate, the one place where a sample's fate is decided.
  void sample(const Sample& sample) final;
};

class FrontDoor {
 public:
  // `code`: the station's table, for the decoder and the hints.
  FrontDoor(DoorListener& listener, WiringHints hints, const TimeCode& code = kDcf77);
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  // Edges the line did not show, before the edge fed next: that edge may have been seen late,
  // and its minute and the next give no sample for a server.
  void missed(int edges);
  // One edge of the line in time order, `active` during the module's pulse of its usual
  // polarity (any --invert already applied): the station's table says which way the decoder
  // reads it. A repeated level is ignored. Its `afterMissed` is the door's to set.
  void edge(const EdgeTime& at, bool active);
  // A serial port's modem inputs changed at `time` (TIOCM_ bits before and after).
  void lines(int before, int after, double time);
  // The line was lost and is open again: a pulse begun before is no pulse.
  void lineReopened() { pulseOn_ = modulePulseOn_ = false; }
  // Whether the system clock is kept synchronised by other sources (see Decoder::systemClock).
  void systemClock(bool synchronised) { decoder_.systemClock(synchronised); }
  LockState state() const { return decoder_.state(); }

 private:
  void hint(const std::string& text);

  DoorListener& listener_;
  SampleQuality quality_;
  Decoder decoder_;
  WiringHints hints_;
  bool readInverted_;  // the station's seconds start at full carrier (JJY)
  bool missedSinceEdge_ = false;
  bool pulseOn_ = false;  // the decoder's pulse
  double pulseStart_ = 0;
  bool modulePulseOn_ = false;  // the module's own, for the hints
  double modulePulseStart_ = 0;
};

}  // namespace refclock

#endif
