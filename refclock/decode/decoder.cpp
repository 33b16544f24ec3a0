#include "refclock/decode/decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "refclock/decode/line_pulses.h"
#include "refclock/decode/lock.h"
#include "refclock/decode/lock_start.h"
#include "refclock/decode/minute_evidence.h"
#include "refclock/decode/second_bit.h"
#include "refclock/decode/second_history.h"
#include "refclock/decode/second_phase.h"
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
    if (phase_) advanceTo(at.time);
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
    double keep = phase_ ? 2.5 : kRewind + 1;
    int dropped = pulses_.begin(at, keep);
    if (!phase_) return;
    if (phase_->chosen >= 0) phase_->chosen = std::max(-1, phase_->chosen - dropped);
    ++phase_->risesInSlot;
  }

  void fall(double time) {
    if (!pulses_.end(time)) return;
    if (!phase_) {
      search();
      return;
    }
    if (!phase_->proven && time >= phase_->start + kWindow) prove(time);
  }

  // --- The phase of the second ---------------------------------------------------------------

  // Before the phase is known: pulses long enough to be second marks (their fragments joined),
  // on one grid of whole seconds in enough of the last seconds, give the phase.
  void search() {
    size_t head = pulses_.chainHead();
    double start = pulses_[head].start.time;
    if (start == search_.lastStart) return;  // this chain is already among them
    double end = 0;
    if (pulses_.chainActive(head, start + kLongest, &end) < kProof) return;
    search_.lastStart = start;
    std::deque<double>& starts = search_.recentStarts;
    while (!starts.empty() && start - starts.front() > kSearchSpan) starts.pop_front();
    starts.push_back(start);
    std::vector<SecondMark> marks = findPhase(starts, kSearchMarks);
    if (marks.empty()) return;
    // A new phase, whole: nothing of the last one is kept.
    phase_.emplace();
    Phase& p = *phase_;
    p.fit.start(marks);
    // Judge the kept pulses again, now that the phase is known, so that the seconds before
    // the phase was found count too.
    int64_t first =
        static_cast<int64_t>(std::floor(pulses_.front().start.time - p.fit.predicted(0) + 0.5));
    first = std::max<int64_t>(first, -static_cast<int64_t>(kRewind));
    p.slot = first;
    p.firstSlot = first;
    p.start = p.fit.predicted(first);
    p.lastGoodSlot = first;
    std::deque<LinePulse> kept = pulses_.takeAll();
    for (const LinePulse& q : kept) {
      if (q.start.time < p.start - kWindow) continue;
      advanceTo(q.start.time);
      if (!phase_) return;
      rise(q.start);
      advanceTo(q.end);
      if (!phase_) return;
      fall(q.end);
    }
  }

  void loseThePhase(const std::string& why) { apply(lock_.phaseLost(why)); }

  // Judges every second whose time is up before `time`.
  void advanceTo(double time) {
    LockStep held = lock_.hold(time);
    if (held.dropPhase) {
      apply(held);
      return;
    }
    while (phase_ && time >= phase_->start + kJudgeAfter) {
      judge();
      if (!phase_) break;
      Phase& p = *phase_;
      ++p.slot;
      p.start = p.fit.predicted(p.slot);
      p.proven = false;
      p.sampled = false;
      p.risesInSlot = 0;
      if (!counting() && p.slot - p.lastGoodSlot > kSearchLostAfter) {
        loseThePhase("no second marks");
      }
    }
  }

  // Takes as the second mark the pulse nearest the predicted phase that starts within the window
  // and has been active long enough by `until`.
  void prove(double until) {
    Phase& ph = *phase_;
    int best = -1;
    for (size_t i = 0; i < pulses_.size(); ++i) {
      double offset = pulses_[i].start.time - ph.start;
      if (offset < -kWindow) continue;
      if (offset > kWindow) break;
      double end = 0;
      if (pulses_.chainActive(i, until, &end) < kProof) continue;
      if (best < 0 ||
          std::fabs(offset) < std::fabs(pulses_[static_cast<size_t>(best)].start.time - ph.start)) {
        best = static_cast<int>(i);
      }
    }
    if (best < 0) return;
    ph.proven = true;
    ph.chosen = best;
    const LinePulse& p = pulses_[static_cast<size_t>(best)];
    ph.lastGoodSlot = ph.slot;
    if (counting()) {
      ph.minuteMarks.push_back({ph.slot, p.start.time});
    } else {
      ph.fit.add(ph.slot, p.start.time);
      startOnClock(p.start);
      if (!phase_) return;
      ph.partialMinute.pulse(ph.slot, p.start);
    }
    label(p.start);
  }

  // --- One second judged ---------------------------------------------------------------------

  void judge() {
    if (!phase_->proven) prove(phase_->start + kJudgeAfter);
    Phase& p = *phase_;
    int value = kEmpty;
    int members = 0;
    MinuteReport& report = p.report;
    if (p.proven) {
      size_t first = static_cast<size_t>(p.chosen);
      double end = 0;
      pulses_.chainActive(first, p.start + kLongest, &end);
      for (size_t i = first; i < pulses_.size() && pulses_[i].start.time <= end; ++i) ++members;
      double length = end - p.start;
      double pulseLength = end - pulses_[first].start.time;
      ++report.pulses;
      if (report.pulses == 1 || pulseLength < report.shortestPulse) {
        report.shortestPulse = pulseLength;
      }
      if (report.pulses == 1 || pulseLength > report.longestPulse) {
        report.longestPulse = pulseLength;
      }
      value = p.reader.read(length);
    }
    int glitches = std::max(0, p.risesInSlot - members);
    report.glitches += glitches;
    reportSecond(value, members, glitches);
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
      listener_.bit(second, value < 0 ? -1 : value);
      return;
    }
    int second = p.lastMarkSlot >= 0 ? static_cast<int>(p.slot - p.lastMarkSlot - 1)
                                     : static_cast<int>(p.slot - p.firstSlot);
    listener_.bit(second, value < 0 ? -1 : value);
    startWithNextMinute();
    if (!phase_) return;
    if (value == kEmpty && p.slot - p.firstSlot >= 59) markSeen();
    if (!phase_) return;
    if (value == kEmpty && p.slot - p.firstSlot < 59) firstMarkSeen();
    if (value == kEmpty && !counting() && phase_) combineMinutes();
  }

  // The second just judged and its pulses (the last risesInSlot on the line), for the listener.
  void reportSecond(int value, int members, int glitches) {
    const Phase& ph = *phase_;
    SecondReport& r = secondReport_;
    r.phase = ph.start;
    r.value = value;
    r.fragments = members;
    r.glitches = glitches;
    r.markStart = ph.proven ? pulses_[static_cast<size_t>(ph.chosen)].start.time : 0;
    r.markLength = 0;
    r.pulses.clear();
    size_t first = pulses_.size() - static_cast<size_t>(std::min<int>(
                                        ph.risesInSlot, static_cast<int>(pulses_.size())));
    for (size_t i = first; i < pulses_.size(); ++i) {
      const LinePulse& p = pulses_[i];
      PulseReport pulse;
      pulse.start = p.start.time;
      pulse.length = (p.open ? ph.start + kJudgeAfter : p.end) - p.start.time;
      int index = static_cast<int>(i);
      if (ph.proven && index >= ph.chosen && index < ph.chosen + members) {
        pulse.kind = ph.sampled ? PulseKind::Labelled : PulseKind::Mark;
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
    const Phase& p = *phase_;
    Telegram t;
    int window = 0;
    if (!refclock::combineMinutes(p.history, p.slot,
                                  static_cast<int>((p.slot - p.firstSlot + 1) / 60), &t, &window)) {
      return;
    }
    char why[96];
    std::snprintf(why, sizeof why, "%d minutes agree: ", window);
    apply(lock_.start(t, p.slot + 1, p.start, why + timeText(t)));
  }

  bool counting() const { return lock_.counting(); }

  // A second without a pulse while not counting: perhaps the minute mark.
  void markSeen() {
    Phase& p = *phase_;
    bool report = p.lastMarkSlot < 0 || p.slot - p.lastMarkSlot >= 59;
    MinuteBits bits = p.history.bitsFrom(p.slot - 59);
    Telegram t;
    const char* fault = decodeTelegram(bits, &t);
    if (fault != nullptr && !report) return;
    if (report || fault == nullptr) {
      finishMinute(fault, t);
      p.lastMarkSlot = p.slot;
    }
    LockStep step = lock_.telegramRead(fault, t, p.slot, p.start);
    if (step.waits) p.clockCheck.offer(t, p.slot, p.start);
    apply(step);
  }

  // A second without a pulse before a whole minute was seen: perhaps the mark of the minute the
  // daemon started in. What it saw of the telegram may start the count when the system clock
  // agrees; the minute is reported only when it passes. Seen too late for its zone bits, it waits
  // for those of the next minute.
  void firstMarkSeen() {
    Phase& p = *phase_;
    Telegram t;
    MinuteBits bits = p.history.bitsFrom(p.slot - 59);
    if (checkFromZone(bits, &t) != nullptr) {
      p.partialMinute.hold(bits, p.slot, p.start);
      return;
    }
    finishMinute(nullptr, t);
    p.lastMarkSlot = p.slot;
    p.clockCheck.offer(t, p.slot, p.start);
  }

  // Starts the count when the pulse of a second 0 is that of a telegram the system clock agrees
  // with; a telegram read alone may vote on a leap second, which takes five.
  void startOnClock(const EdgeTime& secondZero) {
    Phase& p = *phase_;
    Telegram t;
    if (!p.clockCheck.confirm(p.slot, secondZero, &t)) return;
    lock_.vote(t);
    apply(lock_.start(t, p.slot, p.start, "one telegram agrees with the system clock"));
  }

  // Starts the count in the minute after the first one when its bits complete the first one's
  // telegram and the system clock agrees with it.
  void startWithNextMinute() {
    Phase& p = *phase_;
    if (!p.partialMinute.held()) return;
    Telegram t;
    int64_t minuteStart = 0;
    int64_t nextMinute = p.partialMinute.nextMinute();
    if (!p.partialMinute.complete(p.slot, p.history.bitsFrom(nextMinute), &t, &minuteStart)) {
      return;
    }
    // Completed by the zone alone, it is the first minute's telegram and votes on a leap second;
    // completed by more, it is the next minute's, which votes at its mark like any counted one.
    bool zoneOnly = p.slot - nextMinute == 18;
    if (zoneOnly) lock_.vote(t);
    Telegram started = t;
    started.utcMinute = minuteStart;
    apply(lock_.start(
        started, nextMinute, p.start,
        zoneOnly ? "one telegram agrees with the system clock, its zone read in the next minute"
                 : "one telegram agrees with the system clock, read across its minute mark"));
  }

  // The mark of the counted minute, in its last slot.
  void markCounted() {
    Phase& p = *phase_;
    LockStep step = lock_.leapSecondCheck(p.history, p.slot);
    if (step.dropPhase) {
      apply(step);
      return;
    }
    Telegram t;
    const char* fault = decodeTelegram(p.history.bitsFrom(lock_.minuteSlot()), &t);
    finishMinute(fault, t);
    p.lastMarkSlot = p.slot;
    step = lock_.minuteEnd(p.history, p.slot, fault, t, p.start);
    if (step.refit) {
      for (const SecondMark& m : p.minuteMarks) p.fit.add(m.first, m.second);
      p.fit.fit();
    }
    p.minuteMarks.clear();
    apply(step);
  }

  void finishMinute(const char* fault, const Telegram& t) {
    MinuteReport& report = phase_->report;
    report.decoded = fault == nullptr;
    report.verdict = fault == nullptr ? "accepted" : fault;
    report.utcMinute = fault == nullptr ? t.utcMinute : 0;
    report.utcOffsetMinutes = fault == nullptr ? t.utcOffsetMinutes() : 0;
    listener_.minute(report);
    report = MinuteReport();
  }

  // --- Labels and leap seconds ---------------------------------------------------------------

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
      search_ = Search();
    }
    if (step.changed) listener_.lockChanged(step.from, step.to, step.reason);
  }

  DecoderListener& listener_;

  LinePulses pulses_;

  // The search for the phase: the starts of the recent pulses long enough to be second marks.
  struct Search {
    std::deque<double> recentStarts;
    double lastStart = -1;
  };
  Search search_;

  // Everything numbered by the slot count or tied to the one fitted phase. It is replaced whole
  // when the phase is dropped or found again, so that nothing of an old phase outlives it: a mark
  // numbered on the old count in the new fit labels whole seconds wrong.
  struct Phase {
    SecondPhase fit;
    int64_t slot = 0;       // the second being read
    int64_t firstSlot = 0;  // the first second read on this phase
    double start = 0;       // where the second `slot` began by the fit
    int64_t lastGoodSlot = 0;
    int64_t lastMarkSlot = -1;
    std::vector<SecondMark> minuteMarks;  // while counting: the marks of the current minute

    bool proven = false;  // the second's mark is chosen: pulse `chosen` of the line
    int chosen = -1;
    bool sampled = false;
    int risesInSlot = 0;

    SecondHistory history;
    ClockCheck clockCheck;
    PartialMinute partialMinute;
    MinuteReport report;
    // The learnt 0 and 1 lengths do not depend on the phase and could outlive it; they are
    // learnt anew with each phase all the same, since a phase is lost mostly when the receiver
    // or its signal changed.
    BitReader reader;
  };
  std::optional<Phase> phase_;

  Lock lock_;
};

}  // namespace

struct Decoder::State {
  explicit State(DecoderListener& listener) : core(listener) {}
  Core core;
};

Decoder::Decoder(DecoderListener& listener) : state_(std::make_unique<State>(listener)) {}
Decoder::~Decoder() = default;

void Decoder::edge(const EdgeTime& at, bool active) { state_->core.edge(at, active); }

LockState Decoder::state() const { return state_->core.lock(); }

}  // namespace refclock
