#include "refclock/decode/decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <vector>

#include "refclock/decode/line_pulses.h"
#include "refclock/decode/lock.h"
#include "refclock/decode/lock_start.h"
#include "refclock/decode/minute_evidence.h"
#include "refclock/decode/second_bit.h"
#include "refclock/decode/second_history.h"
#include "refclock/decode/second_phase.h"
#include "refclock/decode/signal_time.h"
#include "refclock/decode/telegram.h"

namespace refclock {

namespace {

// Times in seconds. The receiver's own pulse lengths are learnt; these are the limits any
// receiver keeps to.
constexpr double kWindow = 0.05;      // a second mark starts this close to the predicted phase
constexpr double kProof = 0.05;       // active time that proves a pulse a second mark
constexpr double kJudgeAfter = 0.45;  // a second is judged this long after its predicted start
constexpr double kLongest = kLongestBit;
constexpr double kRewind = 12;  // seconds judged again when the phase is found
constexpr int kEmpty = kNoPulse;
constexpr int kSearchMarks = 8;       // seconds on one grid that give the first phase
constexpr double kSearchSpan = 20.5;  // over this many seconds
constexpr int kSearchLostAfter = 20;  // seconds without a mark before an unlocked phase is dropped

class Core {
 public:
  explicit Core(DecoderListener& listener) : listener_(listener) {}

  void edge(const EdgeTime& at, bool active) {
    if (!pulses_.accept(at, active)) return;
    if (phased_) advanceTo(at.time);
    if (active) {
      rise(at);
    } else {
      fall(at.time);
    }
  }

  LockState lock() const { return lock_.state(); }

 private:
  // --- The line ------------------------------------------------------------------------------

  void rise(const EdgeTime& at) {
    // While searching, the pulses of the last seconds are kept to be judged once the phase is
    // found; then only those the current second may join.
    double keep = phased_ ? 2.5 : kRewind + 1;
    int dropped = pulses_.begin(at, keep);
    if (chosen_ >= 0) chosen_ = std::max(-1, chosen_ - dropped);
    ++risesInSlot_;
  }

  void fall(double time) {
    if (!pulses_.end(time)) return;
    if (!phased_) {
      search();
      return;
    }
    if (!proven_ && time >= phase_ + kWindow) prove(time);
  }

  // --- The phase of the second ---------------------------------------------------------------

  // Before the phase is known: pulses long enough to be second marks (their fragments joined),
  // on one grid of whole seconds in enough of the last seconds, give the phase.
  void search() {
    size_t head = pulses_.chainHead();
    double start = pulses_[head].start.time;
    if (start == lastSearchStart_) return;  // this chain is already among them
    double end = 0;
    if (pulses_.chainActive(head, start + kLongest, &end) < kProof) return;
    lastSearchStart_ = start;
    while (!recentStarts_.empty() && start - recentStarts_.front() > kSearchSpan) {
      recentStarts_.pop_front();
    }
    recentStarts_.push_back(start);
    std::vector<SecondMark> marks = findPhase(recentStarts_, kSearchMarks);
    if (marks.empty()) return;
    secondPhase_.start(marks);
    // Judge the kept pulses again, now that the phase is known, so that the seconds before
    // the phase was found count too.
    int64_t first =
        static_cast<int64_t>(std::floor(pulses_.front().start.time - predictedFor(0) + 0.5));
    first = std::max<int64_t>(first, -static_cast<int64_t>(kRewind));
    phased_ = true;
    slot_ = first;
    firstSlot_ = first;
    phase_ = predictedFor(slot_);
    lastGoodSlot_ = slot_;
    history_.clear();
    lastMarkSlot_ = -1;
    reader_ = BitReader();
    proven_ = false;
    sampled_ = false;
    risesInSlot_ = 0;
    partialMinute_ = PartialMinute();
    std::deque<LinePulse> kept = pulses_.takeAll();
    for (const LinePulse& q : kept) {
      if (q.start.time < phase_ - kWindow) continue;
      advanceTo(q.start.time);
      if (!phased_) return;
      rise(q.start);
      advanceTo(q.end);
      if (!phased_) return;
      fall(q.end);
    }
  }

  double predictedFor(int64_t slot) const { return secondPhase_.predicted(slot); }

  void loseThePhase(const std::string& why) { apply(lock_.phaseLost(why)); }

  // Judges every second whose time is up before `time`.
  void advanceTo(double time) {
    LockStep held = lock_.hold(time);
    if (held.dropPhase) {
      apply(held);
      return;
    }
    while (phased_ && time >= phase_ + kJudgeAfter) {
      judge();
      if (!phased_) break;
      ++slot_;
      phase_ = predictedFor(slot_);
      proven_ = false;
      sampled_ = false;
      risesInSlot_ = 0;
      if (!counting() && slot_ - lastGoodSlot_ > kSearchLostAfter) {
        loseThePhase("no second marks");
      }
    }
  }

  // Takes as the second mark the pulse nearest the predicted phase that starts within the window
  // and has been active long enough by `until`.
  void prove(double until) {
    int best = -1;
    for (size_t i = 0; i < pulses_.size(); ++i) {
      double offset = pulses_[i].start.time - phase_;
      if (offset < -kWindow) continue;
      if (offset > kWindow) break;
      double end = 0;
      if (pulses_.chainActive(i, until, &end) < kProof) continue;
      if (best < 0 ||
          std::fabs(offset) < std::fabs(pulses_[static_cast<size_t>(best)].start.time - phase_)) {
        best = static_cast<int>(i);
      }
    }
    if (best < 0) return;
    proven_ = true;
    chosen_ = best;
    const LinePulse& p = pulses_[static_cast<size_t>(best)];
    lastGoodSlot_ = slot_;
    if (counting()) {
      minuteMarks_.push_back({slot_, p.start.time});
    } else {
      secondPhase_.add(slot_, p.start.time);
      startOnClock(p.start);
      partialMinute_.pulse(slot_, p.start);
    }
    label(p.start);
  }

  // --- One second judged ---------------------------------------------------------------------

  void judge() {
    if (!proven_) prove(phase_ + kJudgeAfter);
    int value = kEmpty;
    int members = 0;
    if (proven_) {
      size_t first = static_cast<size_t>(chosen_);
      double end = 0;
      pulses_.chainActive(first, phase_ + kLongest, &end);
      for (size_t i = first; i < pulses_.size() && pulses_[i].start.time <= end; ++i) ++members;
      double length = end - phase_;
      double pulseLength = end - pulses_[first].start.time;
      ++report_.pulses;
      if (report_.pulses == 1 || pulseLength < report_.shortestPulse) {
        report_.shortestPulse = pulseLength;
      }
      if (report_.pulses == 1 || pulseLength > report_.longestPulse) {
        report_.longestPulse = pulseLength;
      }
      value = reader_.read(length);
    }
    int glitches = std::max(0, risesInSlot_ - members);
    report_.glitches += glitches;
    reportSecond(value, members, glitches);
    if (!counting()) secondPhase_.fit();
    history_.set(slot_, value);
    if (counting()) {
      int second = lock_.secondOf(slot_);
      LockStep step = lock_.secondJudged(history_, slot_);
      if (step.dropPhase) {
        apply(step);
        return;
      }
      if (lock_.isMark(slot_)) {
        markCounted();
        return;
      }
      listener_.bit(second, value < 0 ? -1 : value);
      return;
    }
    int second = lastMarkSlot_ >= 0 ? static_cast<int>(slot_ - lastMarkSlot_ - 1)
                                    : static_cast<int>(slot_ - firstSlot_);
    listener_.bit(second, value < 0 ? -1 : value);
    startWithNextMinute();
    if (value == kEmpty && slot_ - firstSlot_ >= 59) markSeen();
    if (value == kEmpty && slot_ - firstSlot_ < 59) firstMarkSeen();
    if (value == kEmpty && !counting() && phased_) combineMinutes();
  }

  // The second just judged and its pulses (the last risesInSlot_ on the line), for the listener.
  void reportSecond(int value, int members, int glitches) {
    SecondReport& r = secondReport_;
    r.phase = phase_;
    r.value = value;
    r.fragments = members;
    r.glitches = glitches;
    r.markStart = proven_ ? pulses_[static_cast<size_t>(chosen_)].start.time : 0;
    r.markLength = 0;
    r.pulses.clear();
    size_t first = pulses_.size() - static_cast<size_t>(std::min<int>(
                                        risesInSlot_, static_cast<int>(pulses_.size())));
    for (size_t i = first; i < pulses_.size(); ++i) {
      const LinePulse& p = pulses_[i];
      PulseReport pulse;
      pulse.start = p.start.time;
      pulse.length = (p.open ? phase_ + kJudgeAfter : p.end) - p.start.time;
      int index = static_cast<int>(i);
      if (proven_ && index >= chosen_ && index < chosen_ + members) {
        pulse.kind = sampled_ ? PulseKind::Labelled : PulseKind::Mark;
        r.markLength = pulse.start + pulse.length - r.markStart;
      }
      r.pulses.push_back(pulse);
    }
    listener_.second(r);
  }
  SecondReport secondReport_;

  // --- Evidence of several minutes -----------------------------------------------------------

  // While searching, a second without a pulse may be the mark of the last minutes, whose bits
  // combined may give the time.
  void combineMinutes() {
    Telegram t;
    int window = 0;
    if (!refclock::combineMinutes(history_, slot_, static_cast<int>((slot_ - firstSlot_ + 1) / 60),
                                  &t, &window)) {
      return;
    }
    char why[96];
    std::snprintf(why, sizeof why, "%d minutes agree: ", window);
    apply(lock_.start(t, slot_ + 1, phase_, why + timeText(t)));
  }

  bool counting() const { return lock_.counting(); }

  // A second without a pulse while not counting: perhaps the minute mark.
  void markSeen() {
    bool report = lastMarkSlot_ < 0 || slot_ - lastMarkSlot_ >= 59;
    MinuteBits bits = history_.bitsFrom(slot_ - 59);
    Telegram t;
    const char* fault = decodeTelegram(bits, &t);
    if (fault != nullptr && !report) return;
    if (report || fault == nullptr) {
      finishMinute(fault, t);
      lastMarkSlot_ = slot_;
    }
    LockStep step = lock_.telegramRead(fault, t, slot_, phase_);
    apply(step);
    if (step.waits) clockCheck_.offer(t, slot_, phase_);
  }

  // A second without a pulse before a whole minute was seen: perhaps the mark of the minute the
  // daemon started in. What it saw of the telegram may start the count when the system clock
  // agrees; the minute is reported only when it passes. Seen too late for its zone bits, it waits
  // for those of the next minute.
  void firstMarkSeen() {
    Telegram t;
    MinuteBits bits = history_.bitsFrom(slot_ - 59);
    if (checkFromZone(bits, &t) != nullptr) {
      partialMinute_.hold(bits, slot_, phase_);
      return;
    }
    finishMinute(nullptr, t);
    lastMarkSlot_ = slot_;
    clockCheck_.offer(t, slot_, phase_);
  }

  // Starts the count when the pulse of a second 0 is that of a telegram the system clock agrees
  // with; a telegram read alone may vote on a leap second, which takes five.
  void startOnClock(const EdgeTime& secondZero) {
    Telegram t;
    if (!clockCheck_.confirm(slot_, secondZero, &t)) return;
    lock_.vote(t);
    apply(lock_.start(t, slot_, phase_, "one telegram agrees with the system clock"));
  }

  // Starts the count in the minute after the first one when its bits complete the first one's
  // telegram and the system clock agrees with it.
  void startWithNextMinute() {
    if (!partialMinute_.held()) return;
    Telegram t;
    int64_t minuteStart = 0;
    int64_t nextMinute = partialMinute_.nextMinute();
    if (!partialMinute_.complete(slot_, history_.bitsFrom(nextMinute), &t, &minuteStart)) return;
    // Completed by the zone alone, it is the first minute's telegram and votes on a leap second;
    // completed by more, it is the next minute's, which votes at its mark like any counted one.
    bool zoneOnly = slot_ - nextMinute == 18;
    if (zoneOnly) lock_.vote(t);
    Telegram started = t;
    started.utcMinute = minuteStart;
    apply(lock_.start(
        started, nextMinute, phase_,
        zoneOnly ? "one telegram agrees with the system clock, its zone read in the next minute"
                 : "one telegram agrees with the system clock, read across its minute mark"));
  }

  // The mark of the counted minute, in its last slot.
  void markCounted() {
    LockStep step = lock_.leapSecondCheck(history_, slot_);
    if (step.dropPhase) {
      apply(step);
      return;
    }
    Telegram t;
    const char* fault = decodeTelegram(history_.bitsFrom(lock_.minuteSlot()), &t);
    finishMinute(fault, t);
    lastMarkSlot_ = slot_;
    step = lock_.minuteEnd(history_, slot_, fault, t, phase_);
    if (step.refit) {
      for (const SecondMark& m : minuteMarks_) secondPhase_.add(m.first, m.second);
      secondPhase_.fit();
    }
    minuteMarks_.clear();
    apply(step);
  }

  void finishMinute(const char* fault, const Telegram& t) {
    report_.decoded = fault == nullptr;
    report_.verdict = fault == nullptr ? "accepted" : fault;
    report_.utcMinute = fault == nullptr ? t.utcMinute : 0;
    report_.utcOffsetMinutes = fault == nullptr ? t.utcOffsetMinutes() : 0;
    listener_.minute(report_);
    report_ = MinuteReport();
  }

  // --- Labels and leap seconds ---------------------------------------------------------------

  void label(const EdgeTime& start) {
    Sample sample;
    if (sampled_ || !lock_.label(slot_, &sample.utc, &sample.leap)) return;
    sample.pulseStart = start;
    sampled_ = true;
    listener_.sample(sample);
  }

  // Hands a step of the lock on: the phase dropped as it asks, its change reported.
  void apply(const LockStep& step) {
    if (step.dropPhase) {
      phased_ = false;
      recentStarts_.clear();
    }
    if (step.changed) listener_.lockChanged(step.from, step.to, step.reason);
  }

  DecoderListener& listener_;

  LinePulses pulses_;

  std::deque<double> recentStarts_;

  bool phased_ = false;
  int64_t slot_ = 0;
  int64_t firstSlot_ = 0;
  double phase_ = 0;
  SecondPhase secondPhase_;
  double lastSearchStart_ = -1;
  int64_t lastGoodSlot_ = 0;
  std::vector<SecondMark> minuteMarks_;  // while counting: the marks of the current minute

  bool proven_ = false;
  int chosen_ = -1;
  bool sampled_ = false;
  int risesInSlot_ = 0;

  SecondHistory history_;
  int64_t lastMarkSlot_ = -1;

  BitReader reader_;

  Lock lock_;
  ClockCheck clockCheck_;
  PartialMinute partialMinute_;

  MinuteReport report_;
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
  void signalSecond(const SignalTime::Second& read) {
    confidence_ = read.confidence;
    confidenceSum_ += read.confidence;
    ++confidenceCount_;
    if (!read.labelled) return;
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
    s.leap = read.stamp.time < leapUntil_ ? leap_ : 0;
    send(s);
  }

  void bit(int second, int value) override { out_.bit(second, value); }
  void minute(const MinuteReport& r) override {
    MinuteReport withSignal = r;
    withSignal.phaseStrength = strength();
    withSignal.confidence = confidenceCount_ > 0 ? confidenceSum_ / confidenceCount_ : -1;
    withSignal.signalTime = signal_->labelling();
    confidenceSum_ = 0;
    confidenceCount_ = 0;
    out_.minute(withSignal);
  }
  void lockChanged(LockState from, LockState to, const std::string& why) override {
    out_.lockChanged(from, to, why);
  }
  void second(const SecondReport& r) override {
    SecondReport withSignal = r;
    withSignal.phaseStrength = strength();
    withSignal.confidence = confidence_;
    out_.second(withSignal);
  }

 private:
  static constexpr double kSentKept = 120;  // seconds of samples remembered
  static constexpr double kSamePulse = 0.1;
  static constexpr double kLeapKept = 3600;  // the pulses' decoder's leap flag holds this long

  struct Sent {
    double time;
    int64_t utc;
  };
  void send(const Sample& s) {
    for (const Sent& r : sent_)
      if (r.utc == s.utc) return;
    sent_.push_back({s.pulseStart.time, s.utc});
    while (sent_.front().time < s.pulseStart.time - kSentKept) sent_.pop_front();
    out_.sample(s);
  }

  double strength() const { return signal_->phase().found() ? signal_->phase().strength() : 0; }

  DecoderListener& out_;
  SignalTime* signal_ = nullptr;
  double confidence_ = -1;
  double confidenceSum_ = 0;
  int confidenceCount_ = 0;
  std::deque<Sent> sent_;
  int leap_ = 0;
  double leapUntil_ = -1;
};

}  // namespace

struct Decoder::State {
  explicit State(DecoderListener& listener)
      : merger(listener),
        core(merger),
        signal([this](const SignalTime::Second& s) { merger.signalSecond(s); }) {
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

}  // namespace refclock
