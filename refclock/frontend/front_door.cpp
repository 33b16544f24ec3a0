#include "refclock/frontend/front_door.h"

#include <utility>

namespace refclock {

void DoorListener::sample(const Sample& sample) {
  if (sample.held) {
    held(sample);
  } else if (!sendable(sample)) {
    withheld(sample);
  } else {
    send(sample);
  }
}

FrontDoor::FrontDoor(DoorListener& listener, WiringHints hints, const TimeCode& code)
    : listener_(listener),
      quality_(listener),
      decoder_(quality_, code),
      hints_(std::move(hints)),
      readInverted_(code.shape.fullCarrierFirst) {
  hints_.station(code);
}

void FrontDoor::missed(int edges) {
  if (edges > 0) missedSinceEdge_ = true;
}

void FrontDoor::edge(const EdgeTime& at, bool moduleActive) {
  // The module's pulse is the hints' to judge; the decoder's, a second's mark at its start.
  if (moduleActive) {
    modulePulseOn_ = true;
    modulePulseStart_ = at.time;
  } else if (modulePulseOn_) {
    modulePulseOn_ = false;
    hint(hints_.pulse(at.time - modulePulseStart_, at.time));
  }
  bool active = moduleActive != readInverted_;
  EdgeTime marked = at;
  // The edge carries the missed ones on, and the quality stage learns of them from it alone.
  marked.afterMissed = missedSinceEdge_;
  missedSinceEdge_ = false;
  if (marked.afterMissed) quality_.missedEdges();
  if (active) {
    pulseOn_ = true;
    pulseStart_ = at.time;
  } else if (pulseOn_) {
    pulseOn_ = false;
    listener_.linePulse(pulseStart_, at.time);
  }
  decoder_.edge(marked, active);
}

void FrontDoor::lines(int before, int after, double time) {
  hint(hints_.lines(before, after, time));
}

void FrontDoor::hint(const std::string& text) {
  if (!text.empty()) listener_.hint(text);
}

}  // namespace refclock
