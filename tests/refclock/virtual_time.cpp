#include "tests/refclock/virtual_time.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/common/legal_time.h"
#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/join/sample_quality.h"
#include "refclock/frontend/front_door.h"

namespace refclocktest {
namespace {

// Whether a sample of `second` may flag a leap second of the generator's at the end of its UTC
// day: DCF77 announces it within the hour before, WWVB and JJY all month (the last day is flagged),
// MSF never.
bool announced(stations::Station station, const dcf77::LeapSeconds& leaps, int64_t second) {
  if (station == stations::Station::kMsf) return false;
  int64_t notice = station == stations::Station::kDcf77 ? 3600 : 86400;
  for (int64_t leap : leaps) {
    if (second >= leap - notice && second < leap) return true;
  }
  return false;
}

class Checker : public refclock::DecoderListener {
 public:
  Checker(const Scenario& scenario, Outcome* outcome) : s_(scenario), o_(outcome) {}

  void sample(const refclock::Sample& sample) override {
    Outcome& o = *o_;
    ++o.samples;
    if (state_ == refclock::LockState::Contended) ++o.contendedSamples;
    double time = sample.pulseStart.time;
    if (o.firstSample < 0) o.firstSample = time - s_.start;
    int64_t marked = dcf77::markedSecond(time, s_.start, s_.impairments, s_.leapSeconds);
    if (marked != sample.utc && time < s_.otherTimeUntil) {
      ++o.otherTime;
    } else if (marked != sample.utc) {
      if (o.wrong++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "pulse at %.6f labelled %lld, but it marks %lld", time,
                      static_cast<long long>(sample.utc), static_cast<long long>(marked));
        o.firstWrong = text;
        o.firstWrong += "; after";
        for (const std::string& line : recent_) o.firstWrong += "\n    " + line;
      }
    }
    if (sample.leap != 0) {
      ++o.leapFlagged;
      o.lastLeapFlagged = sample.utc;
      if (sample.leap != 1 || !announced(s_.signal.station, s_.leapSeconds, sample.utc)) {
        ++o.falseLeaps;
      }
    }
    if (s_.stamps && refclock::sendable(sample)) {
      const dcf77::Impairments& im = s_.impairments;
      double x = s_.start + (time - s_.start) / (1.0 + im.rateError) - im.delay;
      o.stampErrors.push_back(x - std::round(x));
    }
    // Only the seconds the share counts: the silences' are held by the count, with no pulse.
    bool silent = false;
    for (const auto& silence : s_.impairments.silences) {
      silent |= marked >= silence.first && marked < silence.second;
    }
    if (marked >= 0 && marked == sample.utc && marked != lastLabelled_ && !silent &&
        static_cast<double>(marked) >= s_.shareFrom) {
      ++o.labelledAfterLock;
      lastLabelled_ = marked;
    }
  }

  bool wantsPhase() const override { return s_.phases; }
  void phase(const refclock::PhaseReport& report) override {
    if (!report.held) return;
    Outcome& o = *o_;
    double time = report.secondStart.time;
    ++o.phases;
    if (o.firstPhase < 0) o.firstPhase = time - s_.start;
    // Where the start lies from the nearest true second mark, on the generator's scale.
    const dcf77::Impairments& im = s_.impairments;
    double x = s_.start + (time - s_.start) / (1.0 + im.rateError) - im.delay;
    double error = x - std::round(x) - expectedLag(im);
    if (std::fabs(error) > kWrongPhase) {
      ++o.wrongPhases;
    } else {
      o.largestPhaseError = std::max(o.largestPhaseError, std::fabs(error));
    }
  }

  void lockChanged(refclock::LockState from, refclock::LockState to,
                   const std::string& reason) override {
    using refclock::LockState;
    bool counting = from == LockState::Locked || from == LockState::Flywheel;
    bool lost = to == LockState::Searching || to == LockState::OneTelegram;
    if (counting && lost) ++o_->lockLosses;
    state_ = to;
    char text[80];
    std::snprintf(text, sizeof text, "%.1f ", now_ - s_.start);
    std::string line = text + refclock::lockChangeText(from, to, reason);
    if (o_->lockLog.size() < 20) o_->lockLog.push_back(line);
    // The last changes before the first wrong sample, to tell what led to it.
    if (recent_.size() == 4) recent_.erase(recent_.begin());
    recent_.push_back(line);
  }

  void minute(const refclock::MinuteReport& report) override { ++o_->verdicts[report.verdict]; }

  // Set by run() before each edge goes to the decoder, because lockChanged() is given no time of
  // its own.
  double now_ = 0;

 private:
  const Scenario& s_;
  Outcome* o_;
  int64_t lastLabelled_ = -1;
  std::vector<std::string> recent_;
  refclock::LockState state_ = refclock::LockState::Searching;
};

// The front door's samples, each of the three kinds, and the decoder's reports, to the checker.
class DoorChecker : public refclock::DoorListener {
 public:
  explicit DoorChecker(Checker& checker) : c_(checker) {}
  void send(const refclock::Sample& s) override { c_.sample(s); }
  void held(const refclock::Sample& s) override { c_.sample(s); }
  void withheld(const refclock::Sample& s) override { c_.sample(s); }
  bool wantsPhase() const override { return c_.wantsPhase(); }
  void phase(const refclock::PhaseReport& r) override { c_.phase(r); }
  void lockChanged(refclock::LockState from, refclock::LockState to,
                   const std::string& reason) override {
    c_.lockChanged(from, to, reason);
  }
  void minute(const refclock::MinuteReport& r) override { c_.minute(r); }

 private:
  Checker& c_;
};

// Whether `second` (UTC, not a leap second) begins with a mark on the air: DCF77's second 59 and
// JJY's seconds inside the call sign have none.
class MarkedSeconds {
 public:
  explicit MarkedSeconds(const Scenario& s) : s_(s) {}
  bool marked(int64_t second) {
    int64_t minute = second - (((second % 60) + 60) % 60);
    if (minute != minute_) {
      minute_ = minute;
      symbols_ = stations::minuteSymbols(s_.signal, minute, s_.leapSeconds);
    }
    int symbol = symbols_[static_cast<size_t>(second - minute)];
    return symbol != stations::kNoPulse && symbol != stations::kInCallSign;
  }

 private:
  const Scenario& s_;
  int64_t minute_ = -1;
  std::vector<int> symbols_;
};

// A pulse from `start` to `end`, or the pulse of the other bit when its second is to be flipped.
double flipped(const Scenario& s, double start, double end) {
  if (s.flippedBits.empty()) return end;
  int64_t second = dcf77::markedSecond(start, s.start, s.impairments, s.leapSeconds);
  for (int64_t f : s.flippedBits) {
    if (f != second) continue;
    double length = end - start;
    double zero = s.impairments.zeroLength, one = s.impairments.oneLength;
    // Picks the nominal length the pulse is further from: with lengths 0.1 and 0.2, a pulse of
    // 0.12 becomes 0.2. The start stays put, while any jitter in the length is lost.
    return start + (std::fabs(length - zero) < std::fabs(length - one) ? one : zero);
  }
  return end;
}

}  // namespace

StampFigures stampFigures(std::vector<double> errors, double lag) {
  StampFigures f;
  if (errors.empty()) return f;
  for (double& e : errors) e -= lag;
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  f.median = errors[errors.size() / 2];
  for (double& e : errors) e = std::fabs(e);
  std::nth_element(errors.begin(), errors.begin() + errors.size() * 95 / 100, errors.end());
  f.error95 = errors[errors.size() * 95 / 100];
  return f;
}

double expectedLag(const dcf77::Impairments& im) { return im.lateRise / 2 - im.quantum / 2; }

void Outcome::add(const Outcome& other) {
  pulses += other.pulses;
  samples += other.samples;
  wrong += other.wrong;
  otherTime += other.otherTime;
  contendedSamples += other.contendedSamples;
  falseLeaps += other.falseLeaps;
  leapFlagged += other.leapFlagged;
  if (other.lastLeapFlagged > lastLeapFlagged) lastLeapFlagged = other.lastLeapFlagged;
  if (other.firstSample >= 0 && (firstSample < 0 || other.firstSample > firstSample)) {
    firstSample = other.firstSample;  // the slowest start
  }
  secondsAfterLock += other.secondsAfterLock;
  labelledAfterLock += other.labelledAfterLock;
  lockLosses += other.lockLosses;
  if (firstWrong.empty()) firstWrong = other.firstWrong;
  for (const auto& verdict : other.verdicts) verdicts[verdict.first] += verdict.second;
  phases += other.phases;
  if (other.firstPhase >= 0 && (firstPhase < 0 || other.firstPhase > firstPhase)) {
    firstPhase = other.firstPhase;  // the slowest start
  }
  wrongPhases += other.wrongPhases;
  largestPhaseError = std::max(largestPhaseError, other.largestPhaseError);
}

Outcome run(const Scenario& scenario) {
  Outcome outcome;
  Checker checker(scenario, &outcome);
  DoorChecker doorChecker(checker);
  const refclock::TimeCode& code = stations::codeOf(scenario.signal.station);
  refclock::Decoder decoder(checker, code);
  decoder.systemClock(scenario.clockSynchronised);
  std::optional<refclock::FrontDoor> door;
  if (scenario.frontDoor) {
    door.emplace(doorChecker, refclock::WiringHints(false), code);
    door->systemClock(scenario.clockSynchronised);
  }
  // The generator's pulses are the reduced carrier, the module's line, which the door reads as
  // the station's table says; the decoder alone is given the line as the door would give it.
  bool invert = !scenario.frontDoor && code.shape.fullCarrierFirst;
  bool open = false;
  double openEnd = 0;
  auto edge = [&](double time, bool active) {
    checker.now_ = time;
    refclock::EdgeTime at;
    at.time = time;
    at.realtime = refclock::RealtimeStamp::fromSeconds(time + scenario.clockError);
    if (door) {
      door->edge(at, active != invert);
    } else {
      decoder.edge(at, active);
    }
  };
  auto pulse = [&](double start, double end) {
    ++outcome.pulses;
    end = flipped(scenario, start, end);
    // The line shows overlapping pulses as one.
    if (open && start <= openEnd) {
      if (end > openEnd) openEnd = end;
      return;
    }
    if (open) edge(openEnd, false);
    edge(start, true);
    open = true;
    openEnd = end;
  };
  const dcf77::Impairments& im = scenario.impairments;
  double end = scenario.start + scenario.minutes * 60;
  if (scenario.impairedTo > scenario.impairedFrom) {
    // Clean, impaired, clean: each stretch on the one recording clock, which reads its start
    // later by the rate error and the leap seconds inserted since the scenario's start.
    dcf77::Impairments clean;
    clean.delay = im.delay;
    clean.rateError = im.rateError;
    clean.silences = im.silences;
    clean.seed = im.seed;
    auto stretch = [&](double from, double to, const dcf77::Impairments& with) {
      if (to <= from) return;
      double offset = (from - scenario.start) * with.rateError;
      for (int64_t leap : scenario.leapSeconds) {
        if (leap > scenario.start && leap <= from) offset += 1 + with.rateError;
      }
      dcf77::recordPulses(from, to - from, with, scenario.leapSeconds, scenario.signal,
                          [&](double a, double b) { pulse(a + offset, b + offset); });
    };
    stretch(scenario.start, scenario.impairedFrom, clean);
    stretch(scenario.impairedFrom, scenario.impairedTo, im);
    stretch(scenario.impairedTo, end, clean);
  } else {
    dcf77::recordPulses(scenario.start, scenario.minutes * 60, im, scenario.leapSeconds,
                        scenario.signal, pulse);
  }
  if (open) edge(openEnd, false);

  // The seconds with a mark in the broadcast from the first sample on, less the silences: for
  // DCF77 59 a minute, and the 59th of a leap minute.
  if (outcome.firstSample >= 0) {
    double from = scenario.start + outcome.firstSample;
    int64_t first =
        dcf77::markedSecond(from, scenario.start, scenario.impairments, scenario.leapSeconds);
    first = std::max(first, static_cast<int64_t>(std::ceil(scenario.shareFrom)));
    // Where the recording ends on its own clock, which runs on through leap seconds.
    double duration = scenario.minutes * 60;
    for (int64_t leap : scenario.leapSeconds) {
      if (leap > scenario.start && leap <= scenario.start + duration) duration += 1;
    }
    double endTime = scenario.start + duration * (1 + scenario.impairments.rateError);
    int64_t last = dcf77::markedSecond(endTime - 0.5, scenario.start, scenario.impairments,
                                       scenario.leapSeconds);
    MarkedSeconds marks(scenario);
    for (int64_t second = first; second <= last; ++second) {
      if (!marks.marked(second)) continue;
      bool silent = false;
      for (const auto& silence : scenario.impairments.silences) {
        silent |= second >= silence.first && second < silence.second;
      }
      if (!silent) ++outcome.secondsAfterLock;
    }
  }
  return outcome;
}

std::vector<Outcome> runAll(const std::vector<Scenario>& scenarios) {
  // Sized up front, so each worker writes its own element without a lock and results keep the
  // order of the scenarios.
  std::vector<Outcome> outcomes(scenarios.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 5; ++i) {
    workers.emplace_back([&] {
      // The atomic counter hands each index to one worker; a worker stops when it draws one past
      // the end.
      for (size_t n = next++; n < scenarios.size(); n = next++) outcomes[n] = run(scenarios[n]);
    });
  }
  // The workers use this function's locals by reference, so they must finish before it returns.
  for (std::thread& worker : workers) worker.join();
  return outcomes;
}

// Fields are not range checked but simply added up, so second 89 of 12:00 gives 12:01:29.
double utc(int year, int month, int day, int hour, int minute, double second) {
  return static_cast<double>(legal::daysFromCivil(year, month, day) * 86400 + hour * 3600 +
                             minute * 60) +
         second;
}

std::string describe(const Outcome& o) {
  char text[400];
  std::snprintf(text, sizeof text,
                "%lld pulses, %lld samples, %lld wrong, %lld false leap flags, first sample "
                "after %.1f s, %.3f%% of %lld seconds labelled after the lock, %d lock losses",
                static_cast<long long>(o.pulses), static_cast<long long>(o.samples),
                static_cast<long long>(o.wrong), static_cast<long long>(o.falseLeaps),
                o.firstSample, 100 * o.shareAfterLock(), static_cast<long long>(o.secondsAfterLock),
                o.lockLosses);
  // The first wrong sample and the lock log are appended as strings, so the buffer's size cannot
  // cut them short.
  std::string result = text;
  if (!o.firstWrong.empty()) result += "; first wrong: " + o.firstWrong;
  for (const std::string& line : o.lockLog) result += "\n  " + line;
  return result;
}

}  // namespace refclocktest
