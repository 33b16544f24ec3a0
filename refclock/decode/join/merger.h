#ifndef SIGCLK_REFCLOCK_DECODE_JOIN_MERGER_H
#define SIGCLK_REFCLOCK_DECODE_JOIN_MERGER_H

// The join of the two chains' samples: the pulses' chain (pulse_chain.h) and the signal's chain
// (signal_time.h). In: each sample of the pulses' chain with what the signal's chain holds at
// its pulse, each second the signal's chain read, and each minute report. Out: the samples to
// send, each UTC second once (a second sent as held may come again measured); where the chains
// label one pulse otherwise, no sample, and word that the signal's chain is to give up its time.
// The signal's seconds carry the pulses' chain's leap flag for an hour; the minute report gains
// the signal's averages. It reads neither chain: what it needs of them is handed in.

#include <stdint.h>

#include <deque>
#include <vector>

#include "refclock/decode/common/edge_time.h"
#include "refclock/decode/common/reports.h"
#include "refclock/decode/signal/signal_time.h"

namespace refclock {

// What the signal's chain holds at the start of a pulse the pulses' chain labelled.
struct SignalAt {
  bool labelled = false;  // it labels that pulse,
  int64_t utc = 0;        // as this second
  bool stamped = false;   // its marks' line stamps that pulse,
  EdgeTime stamp;         // so
};

// What one sample or second gives.
struct MergeStep {
  bool send = false;  // `sample` goes on
  Sample sample;
  bool distrust = false;  // the chains disagreed: the signal's chain gives up the time it holds
};

class Merger {
 public:
  static constexpr double kSentKept = 120;   // seconds of samples remembered
  static constexpr double kSamePulse = 0.1;  // seconds between two chains' stamps of one pulse
  static constexpr double kLeapKept = 3600;  // the pulses' chain's leap flag holds this long

  // A sample of the pulses' chain, `signal` what the signal's chain holds at its pulse.
  MergeStep pulseSample(const Sample& s, const SignalAt& signal);
  // A second the signal's chain read.
  MergeStep signalSecond(const SignalTime::Second& read);
  // The pulses' chain's minute report with the signal's evidence since the last: `strength` the
  // phase's (0 while none is found), `signalTime` whether the signal labels the seconds.
  MinuteReport minute(const MinuteReport& r, double strength, bool signalTime);
  // The pulses' chain's lock changed to `to`: while it is contended, the signal gives no sample.
  void lockChanged(LockState to) { contended_ = to == LockState::Contended; }

 private:
  struct Sent {
    double time;
    int64_t utc;
    bool held;
  };
  MergeStep send(const Sample& s);

  double confidenceSum_ = 0;
  int confidenceCount_ = 0;
  std::vector<double> heldStarts_;  // of the seconds held by the count since the last report
  double lastRead_ = 0;             // the start of the signal's last second read
  std::deque<Sent> sent_;
  LeapState leap_ = kNoLeap;
  double leapUntil_ = -1;
  bool contended_ = false;  // the pulses' chain's lock is contended
};

}  // namespace refclock

#endif
