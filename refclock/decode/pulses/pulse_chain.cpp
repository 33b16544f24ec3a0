#include "refclock/decode/pulses/pulse_chain.h"

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/pulses/second_mark.h"

namespace refclock {

void PulseChain::edge(const EdgeTime& at, bool active) {
  if (!line_.accept(at, active)) return;
  if (synchronised_) lock_.systemClock({true, at.realtime.seconds() - at.time});
  if (phase_) advanceTo(at.time);
  if (active) {
    rise(at);
  } else {
    fall(at.time);
  }
}

// --- The line --------------------------------------------------------------------------------

void PulseChain::rise(const EdgeTime& at) {
  line_.begin(at, phase_ ? SecondClock::kKept : PhaseSearch::kKept);
  if (phase_) phase_->second.pulseBegan();
}

void PulseChain::fall(double time) {
  if (!line_.end(time)) return;
  if (!phase_) {
    search();
    return;
  }
  if (!phase_->second.marked() && time >= phase_->clock.due() + kMarkWindow) takeMark(time);
}

// --- The phase of the second -----------------------------------------------------------------

void PulseChain::search() {
  SecondPhase fit;
  if (!search_.pulseEnded(line_, &fit)) return;
  // A new phase, whole: nothing of the last one is kept.
  phase_.emplace(fit, PhaseSearch::firstSlot(fit, line_));
  // Seconds judged again are evidence for the phase, but their marks are past: none is offered.
  rewinding_ = true;
  for (const LinePulse& q : PhaseSearch::toJudgeAgain(line_.takeAll(), phase_->clock.due())) {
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
void PulseChain::advanceTo(double time) {
  LockStep held = lock_.hold(time);
  if (held.dropPhase) {
    apply(held);
    return;
  }
  while (phase_ && phase_->clock.judgedBy(time)) {
    judge();
    if (!phase_) break;
    Phase& p = *phase_;
    p.second.next();
    p.phase.next();
    if (!p.clock.next(counting())) apply(lock_.phaseLost("no second marks"));
  }
}

void PulseChain::takeMark(double until) {
  Phase& p = *phase_;
  int64_t mark = chooseMark(line_, p.clock.due(), until);
  p.second.markTaken(mark);
  if (mark < 0) return;
  const EdgeTime& start = line_[line_.indexOf(mark)].start;
  p.clock.markTaken(start.time, counting());
  if (!counting()) {
    take(p.framing.markTaken(p.clock.slot(), start));
    if (!phase_) return;
  }
  label(start);
  offerPhase();
}

// This second's phase for the listener, as its mark is taken.
void PulseChain::offerPhase() {
  if (rewinding_ || !listener_.wantsPhase()) return;
  Phase& p = *phase_;
  PhaseReport report;
  if (p.phase.markTaken(line_, p.second.mark(), p.clock.slot(), p.clock.due(), &report)) {
    listener_.phase(report);
  }
}

// The second just judged as evidence for the phase; reported not held unless its mark was.
void PulseChain::notePhase(const SecondReport& second) {
  if (!listener_.wantsPhase()) return;
  Phase& p = *phase_;
  PhaseReport report;
  if (p.phase.judged(line_, second, p.second.mark(), p.clock.slot(), p.clock.due(), rewinding_,
                     &report)) {
    listener_.phase(report);
  }
}

// --- One second judged -----------------------------------------------------------------------

void PulseChain::judge() {
  phase_->tally.settle(line_, phase_->clock.judgement());
  if (!phase_->second.marked()) takeMark(phase_->clock.judgement());
  Phase& p = *phase_;
  const SecondReport& second =
      p.second.judge(line_, reader_, p.clock.due(), p.clock.judgement(), p.tally);
  int value = second.value;
  listener_.second(second);
  notePhase(second);
  p.clock.judged(counting());
  int64_t slot = p.clock.slot();
  p.history.set(slot, value);
  if (counting()) {
    int minuteSecond = lock_.secondOf(slot);
    LockStep step = lock_.secondJudged(p.history, slot);
    if (step.dropPhase) {
      apply(step);
      return;
    }
    if (lock_.isMark(slot)) {
      markCounted();
      return;
    }
    listener_.bit(minuteSecond, value < 0 ? kUnreadable : value);
    return;
  }
  listener_.bit(p.framing.secondOf(slot), value < 0 ? kUnreadable : value);
  take(p.framing.judged(p.history, slot, value, p.clock.due()));
  if (value == kNoPulse && phase_ && !counting()) take(p.framing.combined(p.history, slot));
}

// --- Minutes ---------------------------------------------------------------------------------

// What the minute framing gave, passed on: the minute reported, its telegram to the lock,
// the count started.
void PulseChain::take(const FramingStep& step) {
  Phase& p = *phase_;
  if (step.minuteEnded) finishMinute(step.fault, step.telegram);
  if (step.read) {
    LockStep read = lock_.telegramRead(step.fault, step.telegram, p.clock.slot(), p.clock.due());
    if (read.waits) p.framing.offer(step.telegram, p.clock.slot(), p.clock.due());
    apply(read);
  }
  if (step.starts) {
    if (step.vote) lock_.vote(step.start);
    apply(lock_.start(step.start, step.startSlot, p.clock.due(), step.reason, p.clock.slot()));
  }
}

// The mark of the counted minute, in its last slot.
void PulseChain::markCounted() {
  Phase& p = *phase_;
  CountedMark m = countMark(lock_, p.tally, p.history, p.clock.slot(), p.clock.due());
  listener_.minute(m.report);
  if (!m.step.dropPhase) {
    p.framing.markCounted(p.clock.slot());
    p.clock.minuteCounted(m.step.refit);
  }
  apply(m.step);
}

void PulseChain::finishMinute(const char* fault, const Telegram& t) {
  listener_.minute(phase_->tally.close(fault, t, lock_.verdict(fault, t)));
}

// --- Labels ----------------------------------------------------------------------------------

void PulseChain::label(const EdgeTime& start) {
  Phase& p = *phase_;
  Sample sample;
  if (p.second.wasSampled() || !lock_.label(p.clock.slot(), &sample.utc, &sample.leap)) return;
  sample.pulseStart = start;
  p.second.sampled();
  listener_.sample(sample);
}

// Hands a step of the lock on: the phase dropped as it asks, and the search begun afresh, its
// change reported.
void PulseChain::apply(const LockStep& step) {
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

}  // namespace refclock
