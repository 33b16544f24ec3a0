#include "refclock/decode/decoder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include "refclock/decode/line_pulses.h"
#include "refclock/decode/lock.h"
#include "refclock/decode/minute_framing.h"
#include "refclock/decode/phase_search.h"
#include "refclock/decode/second_bit.h"
#include "refclock/decode/second_history.h"
#include "refclock/decode/second_mark.h"
#include "refclock/decode/second_phase.h"
#include "refclock/decode/signal_time.h"
#include "refclock/decode/telegram.h"

// The decoder passes data between its stages: the line's pulses to the search for the phase,
// then to the choice and the reading of each second's mark, the seconds to the minute framing
// and to the lock, and the lock's steps back to the phase. Each stage keeps its own rules.

namespace refclock {

namespace {

// Times in seconds.
constexpr double kJudgeAfter = 0.45;  // a second is judged this long after its due start
// While the phase is known the line keeps what the second not yet judged may hold: pulses begun
// since the last second's judgement, less than a second ago, with the judgement's delay and a
// window to spare. A search after a drop starts from these alone.
constexpr double kKeepJudging = 1 + kJudgeAfter + kMarkWindow;
constexpr int kSearchLostAfter = 20;  // seconds without a mark before an unlocked phase is dropped

class Core {
 public:
  explicit Core(DecoderListener& listener) : listener_(listener) {}

  void edge(const EdgeTime& at, bool active) {
    if (!line_.accept(at, active)) return;
    if (synchronised_) lock_.systemClock({true, at.realtime.seconds() - at.time});
    if (phase_) advanceTo(at.time);
    if (active) {
      rise(at);
    } else {
      fall(at.time);
    }
  }

  LockState lock() const { return lock_.state(); }
  void systemClock(bool synchronised) {
    synchronised_ = synchronised;
    if (!synchronised) lock_.systemClock({});
  }

 private:
  // Everything numbered by the slot count or tied to the one fitted phase. It is replaced whole
  // when the phase is dropped or found again, so that nothing of an old phase outlives it: a mark
  // numbered on the old count in the new fit labels whole seconds wrong.
  struct Phase {
    explicit Phase(int64_t first) : slot(first), firstSlot(first), framing(first) {}
    SecondPhase fit;
    int64_t slot;       // the second being read
    int64_t firstSlot;  // the first second read on this phase
    double due = 0;     // where the second `slot` begins by the fit
    int64_t lastGoodSlot = 0;
    std::vector<SecondMark> minuteMarks;  // while counting: the marks of the current minute

    int64_t mark = -1;  // the line's number of the pulse taken as the second's mark, or -1
    bool sampled = false;
    int risesInSlot = 0;

    SecondHistory history;
    MinuteFraming framing;
    MinuteReport report;
    PhaseConfidence confidence;   // the evidence that this phase is held
    bool phaseHeld = false;       // this second's mark was reported as the phase
    const char* phaseDoubt = "";  // why this second's mark was not
    int lengths = 0;              // pulses of the minute whose length is counted
    int64_t unsettledMark = -1;   // the line's number of a pulse that waits for its length
    double unsettledLength = 0;
  };

  // --- The line ------------------------------------------------------------------------------

  void rise(const EdgeTime& at) {
    line_.begin(at, phase_ ? kKeepJudging : PhaseSearch::kKept);
    if (phase_) ++phase_->risesInSlot;
  }

  void fall(double time) {
    if (!line_.end(time)) return;
    if (!phase_) {
      search();
      return;
    }
    if (phase_->mark < 0 && time >= phase_->due + kMarkWindow) takeMark(time);
  }

  // --- The phase of the second ---------------------------------------------------------------

  void search() {
    SecondPhase fit;
    if (!search_.pulseEnded(line_, &fit)) return;
    // A new phase, whole: nothing of the last one is kept.
    phase_.emplace(PhaseSearch::firstSlot(fit, line_));
    Phase& p = *phase_;
    p.fit = fit;
    p.due = p.fit.predicted(p.slot);
    p.lastGoodSlot = p.slot;
    // Seconds judged again are evidence for the phase, but their marks are past: none is offered.
    rewinding_ = true;
    for (const LinePulse& q : PhaseSearch::toJudgeAgain(line_.takeAll(), p.due)) {
      advanceTo(q.start.time);
      if (!phase_) break;
      rise(q.start);
      advanceTo(q.end);
      if (!phase_) break;
      fall(q.end);
    }
    rewinding_ = false;
  }

  // Judges every second whose time is up before `time`.
  void advanceTo(double time) {
    LockStep held = lock_.hold(time);
    if (held.dropPhase) {
      apply(held);
      return;
    }
    while (phase_ && time >= phase_->due + kJudgeAfter) {
      judge();
      if (!phase_) break;
      Phase& p = *phase_;
      ++p.slot;
      p.due = p.fit.predicted(p.slot);
      p.mark = -1;
      p.sampled = false;
      p.risesInSlot = 0;
      p.phaseHeld = false;
      if (!counting() && p.slot - p.lastGoodSlot > kSearchLostAfter) {
        apply(lock_.phaseLost("no second marks"));
      }
    }
  }

  void takeMark(double until) {
    Phase& p = *phase_;
    p.mark = chooseMark(line_, p.due, until);
    if (p.mark < 0) return;
    const EdgeTime& start = line_[line_.indexOf(p.mark)].start;
    p.lastGoodSlot = p.slot;
    if (counting()) {
      p.minuteMarks.push_back({p.slot, start.time});
    } else {
      p.fit.add(p.slot, start.time);
      take(p.framing.markTaken(p.slot, start));
      if (!phase_) return;
    }
    label(start);
    offerPhase(start);
  }

  // Whether the mark has ended short enough to be a bit: the start of a pulse that runs on (as
  // the gap between pulses does on a line read the wrong way up, from a trailing edge) is never
  // the phase.
  bool readable(int64_t mark) const {
    return markSpan(line_, mark, phase_->due).end < phase_->due + kLongestBit;
  }

  // This second's phase for the listener: its mark, when the seconds judged before hold the
  // phase with confidence and the mark lies on it.
  void offerPhase(const EdgeTime& start) {
    if (rewinding_ || !listener_.wantsPhase()) return;
    Phase& p = *phase_;
    const char* why = readable(p.mark) ? p.confidence.supports(p.slot, start.time)
                                       : "this second's mark is no bit";
    if (why != nullptr) {
      p.phaseDoubt = why;
      return;
    }
    p.phaseHeld = true;
    PhaseReport report;
    report.held = true;
    report.secondStart = start;
    listener_.phase(report);
  }

  // The second just judged as evidence for the phase; reported not held unless its mark was.
  void notePhase() {
    if (!listener_.wantsPhase()) return;
    Phase& p = *phase_;
    std::vector<double> candidates;
    for (const PulseReport& pulse : secondReport_.pulses) {
      if (pulse.length >= kMarkProof) candidates.push_back(pulse.start);
    }
    bool mark = p.mark >= 0 && readable(p.mark);
    p.confidence.second(p.slot, candidates, mark ? line_[line_.indexOf(p.mark)].start.time : NAN);
    if (p.phaseHeld || rewinding_) return;
    PhaseReport report;
    report.why = p.mark >= 0 ? p.phaseDoubt : "no mark this second";
    listener_.phase(report);
  }

  // --- One second judged ---------------------------------------------------------------------

  void judge() {
    settleLength();
    if (phase_->mark < 0) takeMark(phase_->due + kJudgeAfter);
    Phase& p = *phase_;
    int value = kNoPulse;
    MarkSpan span;
    if (p.mark >= 0) {
      span = markSpan(line_, p.mark, p.due);
      double pulseLength = span.end - line_[line_.indexOf(p.mark)].start.time;
      ++p.report.pulses;
      if (span.end >= p.due + kLongestBit) {
        // Still on when its bit is read (an inverted line's pause): its length is taken once
        // it has ended, so that the minute shows how long it really was.
        p.unsettledMark = p.mark;
        p.unsettledLength = pulseLength;
      } else {
        countLength(pulseLength);
      }
      value = reader_.read(span.end - p.due);
    }
    int glitches = std::max(0, p.risesInSlot - span.fragments);
    p.report.glitches += glitches;
    reportSecond(value, span.fragments, glitches);
    notePhase();
    if (!counting()) p.fit.fit();
    p.history.set(p.slot, value);
    if (counting()) {
      int second = lock_.secondOf(p.slot);
      LockStep step = lock_.secondJudged(p.history, p.slot);
      if (step.dropPhase) {
        apply(step);
        return;
      }
      if (lock_.isMark(p.slot)) {
        markCounted();
        return;
      }
      listener_.bit(second, value < 0 ? kUnreadable : value);
      return;
    }
    listener_.bit(p.framing.secondOf(p.slot), value < 0 ? kUnreadable : value);
    take(p.framing.judged(p.history, p.slot, value, p.due));
    if (value == kNoPulse && phase_ && !counting()) {
      take(p.framing.combined(p.history, p.slot));
    }
  }

  // The minute's shortest and longest pulse.
  void countLength(double length) {
    MinuteReport& report = phase_->report;
    if (phase_->lengths++ == 0 || length < report.shortestPulse) report.shortestPulse = length;
    if (phase_->lengths == 1 || length > report.longestPulse) report.longestPulse = length;
  }

  // The length of a pulse that was still on when its second was judged, taken a second later,
  // when any second mark has ended; as it was then if the pulse is no longer kept.
  void settleLength() {
    Phase& p = *phase_;
    if (p.unsettledMark < 0) return;
    double length = p.unsettledLength;
    size_t i = line_.indexOf(p.unsettledMark);
    if (i < line_.size()) {
      double end = 0;
      line_.chainActive(i, p.due + kJudgeAfter, &end);
      length = end - line_[i].start.time;
    }
    p.unsettledMark = -1;
    countLength(length);
  }

  // The second just judged and its pulses (the last risesInSlot on the line), for the listener.
  void reportSecond(int value, int fragments, int glitches) {
    const Phase& ph = *phase_;
    SecondReport& r = secondReport_;
    r.secondStart = ph.due;
    r.value = value;
    r.fragments = fragments;
    r.glitches = glitches;
    r.markStart = ph.mark >= 0 ? line_[line_.indexOf(ph.mark)].start.time : 0;
    r.markLength = 0;
    r.pulses.clear();
    size_t first = line_.size() - std::min(static_cast<size_t>(ph.risesInSlot), line_.size());
    for (size_t i = first; i < line_.size(); ++i) {
      const LinePulse& p = line_[i];
      PulseReport pulse;
      pulse.start = p.start.time;
      pulse.length = (p.open ? ph.due + kJudgeAfter : p.end) - p.start.time;
      int64_t number = line_.numberOf(i);
      if (ph.mark >= 0 && number >= ph.mark && number < ph.mark + fragments) {
        pulse.kind = ph.sampled ? PulseKind::Labelled : PulseKind::Mark;
        r.markLength = pulse.start + pulse.length - r.markStart;
      }
      r.pulses.push_back(pulse);
    }
    listener_.second(r);
  }
  SecondReport secondReport_;

  // --- Minutes -------------------------------------------------------------------------------

  bool counting() const { return lock_.counting(); }

  // What the minute framing gave, passed on: the minute reported, its telegram to the lock,
  // the count started.
  void take(const FramingStep& step) {
    Phase& p = *phase_;
    if (step.minuteEnded) finishMinute(step.fault, step.telegram);
    if (step.read) {
      LockStep read = lock_.telegramRead(step.fault, step.telegram, p.slot, p.due);
      if (read.waits) p.framing.offer(step.telegram, p.slot, p.due);
      apply(read);
    }
    if (step.starts) {
      if (step.vote) lock_.vote(step.start);
      apply(lock_.start(step.start, step.startSlot, p.due, step.reason, p.slot));
    }
  }

  // The mark of the counted minute, in its last slot.
  void markCounted() {
    Phase& p = *phase_;
    LockStep step = lock_.leapSecondCheck(p.history, p.slot);
    if (step.dropPhase) {
      finishMinute(step.reason.c_str(), Telegram());
      apply(step);
      return;
    }
    Telegram t;
    const char* fault = decodeTelegram(p.history.bitsFrom(lock_.minuteSlot()), &t);
    finishMinute(fault, t);
    p.framing.markCounted(p.slot);
    step = lock_.minuteEnd(p.history, p.slot, fault, t, p.due);
    if (step.refit) {
      for (const SecondMark& m : p.minuteMarks) p.fit.add(m.slot, m.start);
      p.fit.fit();
    }
    p.minuteMarks.clear();
    apply(step);
  }

  // The minute's report says what the lock makes of its telegram, and names the time only as
  // read: a telegram whose bits the checks filled in names it only when the count confirms it.
  void finishMinute(const char* fault, const Telegram& t) {
    MinuteReport& report = phase_->report;
    const char* verdict = lock_.verdict(fault, t);
    report.decoded = verdict == nullptr || (fault == nullptr && !t.guessed);
    report.verdict = verdict == nullptr ? "accepted" : verdict;
    report.utcMinute = report.decoded ? t.utcMinute : 0;
    report.utcOffsetMinutes = report.decoded ? t.utcOffsetMinutes() : 0;
    listener_.minute(report);
    report = MinuteReport();
    phase_->lengths = 0;
  }

  // --- Labels --------------------------------------------------------------------------------

  void label(const EdgeTime& start) {
    Phase& p = *phase_;
    Sample sample;
    if (p.sampled || !lock_.label(p.slot, &sample.utc, &sample.leap)) return;
    sample.pulseStart = start;
    p.sampled = true;
    listener_.sample(sample);
  }

  // Hands a step of the lock on: the phase dropped as it asks, and the search begun afresh, its
  // change reported.
  void apply(const LockStep& step) {
    if (step.dropPhase) {
      phase_.reset();
      search_ = PhaseSearch();
      if (listener_.wantsPhase()) {
        PhaseReport report;
        report.why = "the phase is lost";
        listener_.phase(report);
      }
    }
    if (step.changed) listener_.lockChanged(step.from, step.to, step.reason);
  }

  DecoderListener& listener_;
  LinePulses line_;
  PhaseSearch search_;
  // The learnt 0 and 1 lengths are the receiver's, not the phase's: they outlive a phase, so
  // that the seconds of the next one are read as well from the first (on real air that labels
  // more seconds after a relock, none wrong).
  BitReader reader_;
  std::optional<Phase> phase_;
  bool rewinding_ = false;     // judging the kept pulses again, just after the phase was found
  bool synchronised_ = false;  // the system clock is kept synchronised by other sources
  Lock lock_;
};

// The samples of the two decoders merged: the pulses' decoder above and the signal's chain
// (signal_time.h). Each UTC second is sent once. Where both label one pulse they must agree:
// when they do not, that pulse gives no sample and the signal's chain gives up its time.
class Merger : public DecoderListener {
 public:
  explicit Merger(DecoderListener& out) : out_(out) {}
  void attach(SignalTime* signal) { signal_ = signal; }

  // The pulses' decoder's sample.
  void sample(const Sample& s) override {
    int64_t utc = 0;
    if (signal_->labelFor(s.pulseStart.time, &utc) && utc != s.utc) {
      signal_->distrust();
      return;
    }
    leap_ = s.leap;
    leapUntil_ = s.pulseStart.time + kLeapKept;
    // The stamp from the line through the marks, where there is one: an edge alone carries the
    // module's start jitter and any noise edge near the mark.
    Sample stamped = s;
    signal_->stampFor(s.pulseStart.time, &stamped.pulseStart);
    send(stamped);
  }

  // The signal's chain's second.
  void signalRead(const SignalTime::Second& read) {
    confidenceSum_ += read.confidence;
    ++confidenceCount_;
    if (read.labelled && read.held) heldStarts_.push_back(read.stamp.time);
    lastRead_ = read.stamp.time;
    SignalSecondReport report;
    report.secondStart = read.stamp.time;
    report.phaseStrength = read.strength;
    report.confidence = read.confidence;
    report.labelled = read.labelled;
    report.held = read.held;
    out_.signalSecond(report);
    // While the lock weighs two times against each other, neither gives a sample.
    if (!read.labelled || contended_) return;
    for (const Sent& r : sent_) {
      if (r.utc == read.utc) return;
      if (std::fabs(r.time - read.stamp.time) < kSamePulse) {
        signal_->distrust();
        return;
      }
    }
    Sample s;
    s.pulseStart = read.stamp;
    s.utc = read.utc;
    s.leap = read.stamp.time < leapUntil_ ? leap_ : kNoLeap;
    s.held = read.held;
    send(s);
  }

  void bit(int second, int value) override { out_.bit(second, value); }
  void minute(const MinuteReport& r) override {
    MinuteReport withSignal = r;
    withSignal.phaseStrength = strength();
    withSignal.confidence = confidenceCount_ > 0 ? confidenceSum_ / confidenceCount_ : -1;
    withSignal.signalTime = signal_->labelling();
    // The minute's own: a silence with no minute report leaves the seconds held before it.
    for (double start : heldStarts_) withSignal.heldSeconds += start > lastRead_ - 60;
    confidenceSum_ = 0;
    confidenceCount_ = 0;
    heldStarts_.clear();
    out_.minute(withSignal);
  }
  // The phase for a server is the pulses' decoder's alone, passed on as it comes.
  bool wantsPhase() const override { return out_.wantsPhase(); }
  void phase(const PhaseReport& r) override { out_.phase(r); }
  void lockChanged(LockState from, LockState to, const std::string& why) override {
    contended_ = to == LockState::Contended;
    out_.lockChanged(from, to, why);
  }
  void second(const SecondReport& r) override { out_.second(r); }

 private:
  static constexpr double kSentKept = 120;  // seconds of samples remembered
  static constexpr double kSamePulse = 0.1;
  static constexpr double kLeapKept = 3600;  // the pulses' decoder's leap flag holds this long

  struct Sent {
    double time;
    int64_t utc;
    bool held;
  };
  // Once per second; but a second sent as held may still come measured, as a server's sample.
  void send(const Sample& s) {
    for (Sent& r : sent_) {
      if (r.utc != s.utc) continue;
      if (!r.held || s.held) return;
      r.held = false;
      out_.sample(s);
      return;
    }
    sent_.push_back({s.pulseStart.time, s.utc, s.held});
    while (sent_.front().time < s.pulseStart.time - kSentKept) sent_.pop_front();
    out_.sample(s);
  }

  double strength() const { return signal_->phase().found() ? signal_->phase().strength() : 0; }

  DecoderListener& out_;
  SignalTime* signal_ = nullptr;
  double confidenceSum_ = 0;
  int confidenceCount_ = 0;
  std::vector<double> heldStarts_;  // of the seconds held by the count since the last report
  double lastRead_ = 0;             // the start of the signal's last second read
  std::deque<Sent> sent_;
  LeapState leap_ = kNoLeap;
  double leapUntil_ = -1;
  bool contended_ = false;  // the pulses' lock is contended
};

}  // namespace

struct Decoder::State {
  explicit State(DecoderListener& listener)
      : merger(listener),
        core(merger),
        signal([this](const SignalTime::Second& s) { merger.signalRead(s); }) {
    merger.attach(&signal);
  }
  Merger merger;
  Core core;
  SignalTime signal;
  double last = -1e300;
};

Decoder::Decoder(DecoderListener& listener) : state_(std::make_unique<State>(listener)) {}
Decoder::~Decoder() = default;

void Decoder::edge(const EdgeTime& at, bool active) {
  // The signal's chain reads the line up to each edge first, so that it has labelled the
  // seconds before the pulse the pulses' decoder may label now. It takes no edge out of order;
  // the pulses' decoder drops those itself.
  if (at.time >= state_->last) {
    state_->last = at.time;
    state_->signal.edge(at, active);
  }
  state_->core.edge(at, active);
}

LockState Decoder::state() const { return state_->core.lock(); }

void Decoder::systemClock(bool synchronised) {
  state_->core.systemClock(synchronised);
  state_->signal.systemClock(synchronised);
}

}  // namespace refclock
