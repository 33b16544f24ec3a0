#ifndef SIGCLK_REFCLOCK_DECODE_JOIN_DECODER_H
#define SIGCLK_REFCLOCK_DECODE_JOIN_DECODER_H

// The continuous decoder of sigclkd, for the station whose time-code table it is given. It does no
// I/O: it is fed the edges of the receiver line and reports labelled seconds, bits, minutes and
// changes of its lock to a listener. The daemon, the replay of a recording and the tests all drive
// this one object.

#include <memory>

#include "refclock/decode/codes/time_code.h"
#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/common/lock_state.h"
#include "refclock/decode/common/reports.h"

namespace refclock {

class Decoder {
 public:
  // `code` is the station's table; its line is fed as its shape says (active while the carrier
  // is reduced, or while it is full for a station whose seconds start at full carrier).
  explicit Decoder(DecoderListener& listener, const TimeCode& code = kDcf77);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // One edge of the line: `active` true when a pulse begins, false when it ends. Edges come in
  // time order; a repeated level is ignored.
  void edge(const EdgeTime& at, bool active);
  // Whether the system clock is kept synchronised by other sources, as the kernel says: a time
  // that agrees with it then needs no other evidence, and one that contradicts it more.
  void systemClock(bool synchronised);
  LockState state() const;

 private:
  // The implementation keeps its state here.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace refclock

#endif
