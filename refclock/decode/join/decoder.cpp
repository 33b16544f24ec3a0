#include "refclock/decode/join/decoder.h"

#include "refclock/decode/join/merger.h"
#include "refclock/decode/pulses/pulse_chain.h"
#include "refclock/decode/signal/signal_time.h"

// The decoder wires two chains, each with its own stages, and their merger: every edge goes to
// the signal's chain (signal_time.h) and then to the pulses' chain (pulse_chain.h). The merger
// reads neither chain: what it needs of the signal's is read here and handed in, and its word
// that the chains disagree is handed back to the signal's chain here. The pulses' chain reads
// a minute framed by a missing mark (DCF77's); a station framed otherwise has the signal's chain
// alone, and its lock and minutes are the signal's.

namespace refclock {

namespace {

constexpr double kMarkSeen = 0.3;  // a second's evidence that its mark is there, for its phase

SignalSecondReport reportOf(const SignalTime::Second& read) {
  SignalSecondReport report;
  report.secondStart = read.stamp.time;
  report.phaseStrength = read.strength;
  report.confidence = read.confidence;
  report.labelled = read.labelled;
  report.held = read.held;
  report.utc = read.utc;
  report.second = read.second;
  report.one = read.one;
  report.oneB = read.oneB;
  report.framing = read.framing;
  return report;
}

// The lock as the signal's chain alone holds it.
LockState signalLock(const SignalTime::Second& read) {
  if (!read.labelled) return LockState::Searching;
  return read.supported ? LockState::Locked : LockState::Flywheel;
}

const char* signalLockReason(LockState to) {
  switch (to) {
    case LockState::Locked:
      return "the signal's evidence holds the time";
    case LockState::Flywheel:
      return "the marks are lost; the count goes on";
    default:
      break;
  }
  return "the time is no longer held";
}

}  // namespace

// Between the chains and the listener: the samples and minute reports of the pulses' chain go
// through the merger, and so do the seconds of the signal's chain; every other report passes.
struct Decoder::State : DecoderListener {
  State(DecoderListener& listener, const TimeCode& code)
      : DecoderListener(listener),
        code(code),
        pulsesRead(pulsesFrame(code)),
        pulses(*this),
        signal(
            code, [this](const SignalTime::Second& s) { signalRead(s); },
            [this](const SignalTime::Minute& m) { signalMinute(m); }) {}

  void sample(const Sample& s) override {
    SignalAt at;
    at.labelled = signal.labelFor(s.pulseStart.time, &at.utc);
    at.stamped = signal.stampFor(s.pulseStart.time, &at.stamp);
    take(merger.pulseSample(s, at));
  }
  void minute(const MinuteReport& r) override {
    double strength = signal.phase().found() ? signal.phase().strength() : 0;
    DecoderListener::minute(merger.minute(r, strength, signal.labelling()));
  }
  void lockChanged(LockState from, LockState to, const std::string& why) override {
    merger.lockChanged(to);
    DecoderListener::lockChanged(from, to, why);
  }
  void signalRead(const SignalTime::Second& read) {
    if (!pulsesRead) {
      LockState to = signalLock(read);
      if (to != lock) {
        LockState from = lock;
        lock = to;
        DecoderListener::lockChanged(from, to, signalLockReason(to));
      }
    }
    DecoderListener::signalSecond(reportOf(read));
    if (!pulsesRead && wantsPhase()) signalPhase(read);
    take(merger.signalSecond(read));
  }
  // The phase for a server, alone: held while the fold supports it and the second's mark is seen.
  void signalPhase(const SignalTime::Second& read) {
    PhaseReport report;
    report.held = read.supported && read.present > kMarkSeen;
    if (report.held) {
      report.secondStart = read.stamp;
    } else {
      report.why = read.supported ? "no second mark" : "the signal's phase is not supported";
    }
    DecoderListener::phase(report);
  }
  void signalMinute(const SignalTime::Minute& m) {
    if (pulsesRead) return;
    MinuteReport r;
    r.decoded = m.found;
    r.verdict = m.taken ? "accepted" : m.found ? "not confirmed yet" : "no clear time";
    r.utcMinute = m.found ? m.utcMinute : 0;
    r.utcOffsetMinutes = m.found ? m.offsetMinutes : 0;
    r.dut1Read = m.dut1Read;
    r.dut1 = m.dut1;
    double strength = signal.phase().found() ? signal.phase().strength() : 0;
    DecoderListener::minute(merger.minute(r, strength, signal.labelling()));
  }
  void take(const MergeStep& step) {
    if (step.distrust) signal.distrust();
    if (step.send) DecoderListener::sample(step.sample);
  }

  const TimeCode& code;
  bool pulsesRead;                        // the pulses' chain frames this station's minutes
  LockState lock = LockState::Searching;  // the signal's, when it is alone
  Merger merger;
  PulseChain pulses;
  SignalTime signal;
  double last = -1e300;
};

Decoder::Decoder(DecoderListener& listener, const TimeCode& code)
    : state_(std::make_unique<State>(listener, code)) {}
Decoder::~Decoder() = default;

void Decoder::edge(const EdgeTime& at, bool active) {
  // The signal's chain reads the line up to each edge first, so that it has labelled the
  // seconds before the pulse the pulses' chain may label now. It takes no edge out of order;
  // the pulses' chain drops those itself.
  if (at.time >= state_->last) {
    state_->last = at.time;
    state_->signal.edge(at, active);
  }
  if (state_->pulsesRead) state_->pulses.edge(at, active);
}

LockState Decoder::state() const {
  return state_->pulsesRead ? state_->pulses.lock() : state_->lock;
}

void Decoder::systemClock(bool synchronised) {
  state_->pulses.systemClock(synchronised);
  state_->signal.systemClock(synchronised);
}

}  // namespace refclock
