#include "refclock/decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <vector>

#include "refclock/lock_start.h"
#include "refclock/telegram.h"

namespace refclock {

const char* lockStateName(LockState state) {
  switch (state) {
    case LockState::Searching:
      return "searching";
    case LockState::OneTelegram:
      return "one telegram";
    case LockState::Locked:
      return "locked";
    case LockState::Flywheel:
      return "flywheel";
  }
  return "?";
}

namespace {

// Times in seconds. The receiver's own pulse lengths are learnt; these are the limits any
// receiver keeps to.
constexpr double kWindow = 0.05;      // a second mark starts this close to the predicted phase
constexpr double kProof = 0.05;       // active time that proves a pulse a second mark
constexpr double kJoinGap = 0.04;     // dropouts shorter than this inside a pulse are bridged
constexpr double kJudgeAfter = 0.45;  // a second is judged this long after its predicted start
constexpr double kLongest = 0.4;      // a pulse still active this long after the phase is no bit
constexpr double kNominalZero = 0.1;
constexpr double kNominalOne = 0.2;
constexpr double kRewind = 12;         // seconds judged again when the phase is found
constexpr int kHistory = 720;          // seconds of results kept: twelve minutes
constexpr int kEvidenceMinutes = 10;   // minutes whose bits are combined while searching
constexpr int kFewestMinutes = 3;      // minutes that must agree for a lock from combined bits
constexpr int kClearVotes = 2;         // how far a combined bit's votes must lean
constexpr int kEmpty = -2;             // a second without a pulse
constexpr size_t kFitLength = 180;     // second marks the phase and its rate are fitted to
constexpr int kSearchLostAfter = 20;   // seconds without a mark before an unlocked phase is dropped
constexpr double kHoldLimit = 3600;    // the longest a count is kept without confirmation
constexpr int kGoodMinutePulses = 40;  // second marks that make a minute confirm the phase

// The recent pulse lengths (from the phase of the second to the pulse end) in two classes, the
// 0 and the 1 pulses.
class LengthClasses {
 public:
  // Returns how many lengths were added.
  int64_t add(double length) {
    int bin = std::clamp(static_cast<int>(length / kBin), 0, kBins - 1);
    if (count_ == kKept) --histogram_[static_cast<size_t>(ring_[next_])];
    if (count_ < kKept) ++count_;
    ring_[next_] = bin;
    next_ = (next_ + 1) % kKept;
    ++histogram_[static_cast<size_t>(bin)];
    return ++added_;
  }

  // The two class means, left alone until enough lengths fall clearly in two classes.
  void split(double* zero, double* one) const {
    if (count_ < 30) return;
    double total = 0, weighted = 0;
    for (int i = 0; i < kBins; ++i) {
      total += histogram_[static_cast<size_t>(i)];
      weighted += histogram_[static_cast<size_t>(i)] * center(i);
    }
    double below = 0, belowWeighted = 0, best = -1, m0 = 0, m1 = 0, share = 0;
    for (int i = 0; i < kBins - 1; ++i) {
      below += histogram_[static_cast<size_t>(i)];
      belowWeighted += histogram_[static_cast<size_t>(i)] * center(i);
      double above = total - below;
      if (below == 0 || above == 0) continue;
      double a = belowWeighted / below;
      double b = (weighted - belowWeighted) / above;
      double between = below * above * (b - a) * (b - a);
      if (between > best) {
        best = between;
        m0 = a;
        m1 = b;
        share = std::min(below, above) / total;
      }
    }
    if (best < 0 || share < 0.05 || m1 - m0 < 0.05) return;
    *zero = m0;
    *one = m1;
  }

 private:
  static constexpr double kBin = 0.005;
  static constexpr int kBins = 80;
  static constexpr int kKept = 240;
  static double center(int bin) { return (bin + 0.5) * kBin; }

  std::array<int, kBins> histogram_{};
  std::array<int, kKept> ring_{};
  int count_ = 0;
  int next_ = 0;
  int64_t added_ = 0;
};

class Core {
 public:
  explicit Core(DecoderListener& listener) : listener_(listener) { results_.fill(kEmpty); }

  void edge(const EdgeTime& at, bool active) {
    if (active == level_) return;
    if (at.time < lastEdge_) return;  // out of order: not a line
    lastEdge_ = at.time;
    level_ = active;
    if (phased_) advanceTo(at.time);
    if (active) {
      rise(at);
    } else {
      fall(at.time);
    }
  }

  LockState lock() const { return lock_; }

 private:
  struct LinePulse {
    EdgeTime start;
    double end = 0;
    bool open = true;
  };

  // --- The line ------------------------------------------------------------------------------

  void rise(const EdgeTime& at) {
    // While searching, the pulses of the last seconds are kept to be judged once the phase is
    // found; then only those the current second may join.
    double keep = phased_ ? 2.5 : kRewind + 1;
    while (!pulses_.empty() && !pulses_.front().open && at.time - pulses_.front().end > keep) {
      pulses_.pop_front();
      if (chosen_ >= 0) --chosen_;
    }
    LinePulse p;
    p.start = at;
    p.end = at.time;
    pulses_.push_back(p);
    ++risesInSlot_;
  }

  void fall(double time) {
    if (pulses_.empty() || !pulses_.back().open) return;
    LinePulse& p = pulses_.back();
    p.end = time;
    p.open = false;
    if (!phased_) {
      search(p);
      return;
    }
    if (!proven_ && time >= phase_ + kWindow) prove(time);
  }

  // Active time from the start of pulse `first` up to `until`, over dropouts shorter than
  // kJoinGap; `end` is where that chain of fragments ends.
  double chainActive(size_t first, double until, double* end) const {
    double active = 0;
    double last = pulses_[first].start.time;
    for (size_t i = first; i < pulses_.size(); ++i) {
      const LinePulse& p = pulses_[i];
      if (p.start.time >= until) break;
      if (i > first && p.start.time - last > kJoinGap) break;
      double stop = p.open ? until : std::min(p.end, until);
      active += stop - p.start.time;
      last = stop;
      if (p.open) break;
    }
    *end = last;
    return active;
  }

  // --- The phase of the second ---------------------------------------------------------------

  // Before the phase is known: a pulse long enough to be a second mark, with five more in the
  // last ten seconds on the same grid, gives the phase.
  void search(const LinePulse& pulse) {
    double start = pulse.start.time;
    if (pulse.end - start < kProof) return;
    while (!recentStarts_.empty() && start - recentStarts_.front() > 10.5) {
      recentStarts_.pop_front();
    }
    std::vector<std::pair<int64_t, double>> grid;
    for (double earlier : recentStarts_) {
      double gap = start - earlier;
      double whole = std::round(gap);
      if (whole < 1 || std::fabs(gap - whole) > 0.03) continue;
      int64_t n = static_cast<int64_t>(whole);
      if (!grid.empty() && grid.back().first == -n) continue;
      grid.push_back({-n, earlier});
    }
    recentStarts_.push_back(start);
    if (grid.size() < 5) return;
    matches_.clear();
    for (auto& g : grid) matches_.push_back(g);
    matches_.push_back({0, start});
    period_ = 1.0;
    fit();
    matches_.clear();
    // Judge the kept pulses again, now that the phase is known, so that the seconds before
    // the phase was found count too.
    int64_t first =
        static_cast<int64_t>(std::floor(pulses_.front().start.time - predictedFor(0) + 0.5));
    first = std::max<int64_t>(first, -static_cast<int64_t>(kRewind));
    phased_ = true;
    slot_ = first;
    firstSlot_ = first;
    minuteMatches_.clear();
    phase_ = predictedFor(slot_);
    lastGoodSlot_ = slot_;
    results_.fill(kEmpty);
    lastMarkSlot_ = -1;
    zeroLength_ = kNominalZero;
    oneLength_ = kNominalOne;
    lengths_ = LengthClasses();
    proven_ = false;
    sampled_ = false;
    risesInSlot_ = 0;
    partialMinute_ = PartialMinute();
    std::deque<LinePulse> kept;
    kept.swap(pulses_);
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

  // A least-squares line through the recent second marks; the rate only from enough of them.
  void fit() {
    size_t n = matches_.size();
    if (n == 0) return;
    int64_t k0 = matches_.back().first;
    double t0 = matches_.back().second;
    double sumK = 0, sumT = 0;
    for (auto& m : matches_) {
      sumK += static_cast<double>(m.first - k0);
      sumT += m.second - t0;
    }
    double meanK = sumK / static_cast<double>(n);
    double meanT = sumT / static_cast<double>(n);
    double sxx = 0, sxy = 0;
    for (auto& m : matches_) {
      double dk = static_cast<double>(m.first - k0) - meanK;
      sxx += dk * dk;
      sxy += dk * (m.second - t0 - meanT);
    }
    if (n >= 20 && sxx > 0) period_ = std::clamp(sxy / sxx, 0.995, 1.005);
    fitK_ = k0;
    fitT_ = t0 + meanT - meanK * period_;
  }

  double predictedFor(int64_t slot) const {
    return fitT_ + static_cast<double>(slot - fitK_) * period_;
  }

  void loseThePhase(const std::string& why) {
    phased_ = false;
    recentStarts_.clear();
    if (lock_ != LockState::Searching) changeLock(LockState::Searching, why);
  }

  // Judges every second whose time is up before `time`.
  void advanceTo(double time) {
    if (counting() && time - lastConfirmed_ > kHoldLimit) {
      loseThePhase("count unconfirmed for an hour");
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
      if (chainActive(i, until, &end) < kProof) continue;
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
      minuteMatches_.push_back({slot_, p.start.time});
    } else {
      addMatch(slot_, p.start.time);
    }
    if (!counting()) {
      startOnClock(p.start);
      partialMinute_.pulse(slot_, p.start);
    }
    label(p.start);
  }

  void addMatch(int64_t slot, double time) {
    matches_.push_back({slot, time});
    if (matches_.size() > kFitLength) matches_.pop_front();
  }

  // --- One second judged ---------------------------------------------------------------------

  void judge() {
    if (!proven_) prove(phase_ + kJudgeAfter);
    int value = kEmpty;
    int members = 0;
    if (proven_) {
      size_t first = static_cast<size_t>(chosen_);
      double end = 0;
      chainActive(first, phase_ + kLongest, &end);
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
      value = readBit(length);
    }
    report_.glitches += std::max(0, risesInSlot_ - members);
    if (!counting()) fit();
    result(slot_) = value;
    if (counting()) {
      int second = static_cast<int>(slot_ - minuteSlot_);
      // A pulse where the mark should have been and none a second later: the minute is a second
      // longer than counted (a leap second not seen announced), so the count is wrong.
      if (second == 0 && markHadPulse_ && value == kEmpty) {
        loseThePhase("minute mark a second late");
        return;
      }
      if (second == minuteLength_ - 1) {
        markCounted(value);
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

  // --- Evidence of several minutes -----------------------------------------------------------

  // While searching on a weak signal, single telegrams are seldom whole, but the minutes differ
  // only in their minute field. When the current second (without a pulse) is clearly the minute
  // mark of the last minutes, their bits are combined: the latest minute's value is the one that
  // fits the minute fields of all of them best, every other bit that carries the time the one most
  // of them carry. The time is taken only when it clearly beats every rival (another minute mark,
  // another minute value, another value of any other bit) and passes every check.
  void combineMinutes() {
    int minutes =
        static_cast<int>(std::min<int64_t>((slot_ - firstSlot_ + 1) / 60, kEvidenceMinutes));
    if (minutes < kFewestMinutes) return;
    // The fewer the minutes, the fewer may have lost their mark to a pulse.
    for (int window = minutes; window >= kFewestMinutes; --window) {
      Telegram t;
      if (clearMark(slot_, window) && combine(window, &t)) {
        startCounting(t, slot_ + 1);
        char why[96];
        std::snprintf(why, sizeof why, "%d minutes agree: ", window);
        changeLock(LockState::Locked, why + timeText(t));
        return;
      }
    }
  }

  // Whether `mark` is the minute mark of the last `minutes` minutes: no pulse there in any of
  // them, while every other second of the minute had its pulse in most.
  bool clearMark(int64_t mark, int minutes) const {
    for (int offset = 0; offset < 60; ++offset) {
      int empty = 0;
      for (int j = 0; j < minutes; ++j) {
        if (result(mark - offset - 60 * j) == kEmpty) ++empty;
      }
      if (offset == 0 && empty != minutes) return false;
      if (offset != 0 && 2 * empty > minutes) return false;
    }
    return true;
  }

  // The time from the last `window` minutes before the mark at slot_. The minute field counts
  // on through every minute; the other fields only within the hour of the latest minute.
  bool combine(int window, Telegram* out) const {
    // The bits of minute j (0 the latest), second i.
    auto bit = [&](int j, int i) {
      int value = result(slot_ - 59 - 60 * j + i);
      return value == 0 || value == 1 ? value : -1;
    };
    // The minute field: the latest minute's value m, so that minute j sent m - j.
    int best = -1, bestScore = 0, secondScore = 0;
    for (int m = 0; m < 60; ++m) {
      int score = 0;
      for (int j = 0; j < window; ++j) {
        std::array<int, 8> field = minuteField((m - j + 60) % 60);
        for (int i = 0; i < 8; ++i) {
          int b = bit(j, 21 + i);
          if (b >= 0) score += b == field[static_cast<size_t>(i)] ? 1 : -1;
        }
      }
      if (best < 0 || score > bestScore) {
        secondScore = best < 0 ? score : bestScore;
        bestScore = score;
        best = m;
      } else if (score > secondScore) {
        secondScore = score;
      }
    }
    if (bestScore - secondScore < 2 * kClearVotes) return false;
    int sameHour = std::min(window, best + 1);
    MinuteBits bits{};
    bits.fill(-1);
    std::array<int, 8> field = minuteField(best);
    for (int i = 0; i < 8; ++i) bits[static_cast<size_t>(21 + i)] = field[static_cast<size_t>(i)];
    for (int i = 0; i < 59; ++i) {
      if (i >= 21 && i <= 28) continue;
      int votes = 0;
      for (int j = 0; j < sameHour; ++j) {
        int b = bit(j, i);
        if (b >= 0) votes += b == 1 ? 1 : -1;
      }
      if (votes >= kClearVotes) bits[static_cast<size_t>(i)] = 1;
      if (votes <= -kClearVotes) bits[static_cast<size_t>(i)] = 0;
      if (carriesTheTime(i) && bits[static_cast<size_t>(i)] < 0) return false;
    }
    return checkTelegram(bits, out) == nullptr;
  }

  // Bits 21 to 28 of a telegram: the minute in BCD and its even parity.
  static std::array<int, 8> minuteField(int minute) {
    int code = (minute / 10) << 4 | minute % 10;
    std::array<int, 8> field{};
    int ones = 0;
    for (int i = 0; i < 7; ++i) {
      field[static_cast<size_t>(i)] = (code >> i) & 1;
      ones += field[static_cast<size_t>(i)];
    }
    field[7] = ones & 1;
    return field;
  }

  // The bit of a pulse that ends `length` after the phase of its second. Receivers differ in
  // their 0 and 1 lengths, so the threshold is learnt from the recent lengths, split in two
  // classes where they lie apart the most (Otsu's method); a length too near it is unreadable.
  int readBit(double length) {
    if (length >= kLongest - 1e-9) return -1;
    if (lengths_.add(length) % 8 == 0) lengths_.split(&zeroLength_, &oneLength_);
    double threshold = (zeroLength_ + oneLength_) / 2;
    double margin = (oneLength_ - zeroLength_) / 8;
    if (length < threshold - margin) return 0;
    if (length > threshold + margin) return 1;
    return -1;
  }

  int& result(int64_t slot) {
    return results_[static_cast<size_t>(((slot % kHistory) + kHistory) % kHistory)];
  }
  int result(int64_t slot) const {
    return results_[static_cast<size_t>(((slot % kHistory) + kHistory) % kHistory)];
  }

  bool counting() const { return lock_ == LockState::Locked || lock_ == LockState::Flywheel; }

  // The bits of seconds 0 to 58 of the minute that begins at slot `first`.
  MinuteBits bitsFrom(int64_t first) const {
    MinuteBits bits;
    for (int i = 0; i < 59; ++i) {
      int value = result(first + i);
      bits[static_cast<size_t>(i)] = value < 0 ? -1 : value;
    }
    return bits;
  }

  // A second without a pulse while not counting: perhaps the minute mark.
  void markSeen() {
    bool report = lastMarkSlot_ < 0 || slot_ - lastMarkSlot_ >= 59;
    MinuteBits bits = bitsFrom(slot_ - 59);
    Telegram t;
    const char* fault = decodeTelegram(bits, &t);
    if (fault != nullptr && !report) return;
    if (report || fault == nullptr) {
      finishMinute(fault, t);
      lastMarkSlot_ = slot_;
    }
    // A telegram whose unreadable bits the checks filled in may confirm a count, never start one.
    if (fault == nullptr && t.guessed) fault = "unreadable bits";
    if (fault != nullptr) {
      if (lock_ == LockState::OneTelegram && slot_ >= firstMarkSlot_ + 60) {
        changeLock(LockState::Searching, std::string("next telegram bad: ") + fault);
      }
      return;
    }
    if (lock_ == LockState::OneTelegram && slot_ == firstMarkSlot_ + 60 &&
        startOnTwo(first_, t, slot_, "two telegrams agree: ")) {
      return;
    }
    LockState before = lock_;
    first_ = t;
    firstMarkSlot_ = slot_;
    changeLock(LockState::OneTelegram,
               (before == LockState::OneTelegram ? "telegrams disagree; now " : "telegram ") +
                   timeText(t));
    clockCheck_.offer(t, slot_, phase_);
  }

  // A second without a pulse before a whole minute was seen: perhaps the mark of the minute the
  // daemon started in. What it saw of the telegram may start the count when the system clock
  // agrees; the minute is reported only when it passes. Seen too late for its zone bits, it waits
  // for those of the next minute.
  void firstMarkSeen() {
    Telegram t;
    MinuteBits bits = bitsFrom(slot_ - 59);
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
    countLeap(t);
    startCounting(t, slot_);
    changeLock(LockState::Locked, "one telegram agrees with the system clock");
  }

  // Starts the count in the minute after the first one when its bits complete the first one's
  // telegram and the system clock agrees with it.
  void startWithNextMinute() {
    if (!partialMinute_.held()) return;
    Telegram t;
    int64_t minuteStart = 0;
    int64_t nextMinute = partialMinute_.nextMinute();
    if (!partialMinute_.complete(slot_, bitsFrom(nextMinute), &t, &minuteStart)) return;
    // Completed by the zone alone, it is the first minute's telegram and votes on a leap second;
    // completed by more, it is the next minute's, which votes at its mark like any counted one.
    bool zoneOnly = slot_ - nextMinute == 18;
    if (zoneOnly) countLeap(t);
    Telegram started = t;
    started.utcMinute = minuteStart;
    startCounting(started, nextMinute);
    changeLock(LockState::Locked,
               zoneOnly
                   ? "one telegram agrees with the system clock, its zone read in the next minute"
                   : "one telegram agrees with the system clock, read across its minute mark");
  }

  // Starts the count when `t`, read at the mark in `markSlot`, names the minute after `earlier`.
  bool startOnTwo(const Telegram& earlier, const Telegram& t, int64_t markSlot, const char* why) {
    if (t.utcMinute != earlier.utcMinute + 60) return false;
    countLeap(earlier);
    countLeap(t);
    startCounting(t, markSlot + 1);
    changeLock(LockState::Locked, why + timeText(t));
    return true;
  }

  void startCounting(const Telegram& t, int64_t minuteSlot) {
    minuteSlot_ = minuteSlot;
    minuteUtc_ = t.utcMinute;
    minuteLength_ = leapMinute(minuteUtc_) ? 61 : 60;
    havePending_ = false;
    markHadPulse_ = false;
    lastConfirmed_ = phase_;
    minuteMatches_.clear();
  }

  // The mark of the counted minute, in its last slot.
  void markCounted(int value) {
    int64_t markSlot = slot_;
    bool leap = minuteLength_ == 61;
    bool markMissing = value != kEmpty;
    markHadPulse_ = markMissing;
    if (leap && result(markSlot - 1) == kEmpty) {
      loseThePhase("announced leap second not seen");
      return;
    }
    MinuteBits bits = bitsFrom(minuteSlot_);
    int marks = 0;
    for (int i = 0; i < minuteLength_ - 1; ++i) {
      if (result(minuteSlot_ + i) != kEmpty) ++marks;
    }
    Telegram t;
    const char* fault = decodeTelegram(bits, &t);
    int64_t nextUtc = minuteUtc_ + 60;
    finishMinute(fault, t);
    lastMarkSlot_ = markSlot;
    // A minute whose marks and pulses were in step confirms the phase: its matches go into the
    // fit, and the count runs on.
    bool inStep = !markMissing && marks >= kGoodMinutePulses;
    if (inStep) {
      for (auto& m : minuteMatches_) addMatch(m.first, m.second);
      fit();
    }
    minuteMatches_.clear();
    minuteSlot_ = markSlot + 1;
    minuteUtc_ = nextUtc;
    minuteLength_ = leapMinute(minuteUtc_) ? 61 : 60;
    if (markMissing && missedMarks_++ >= 1) {
      loseThePhase("minute marks not where counted");
      return;
    }
    if (!markMissing) missedMarks_ = 0;
    if (fault == nullptr && t.utcMinute == nextUtc) {
      countLeap(t);
      havePending_ = false;
      lastConfirmed_ = phase_;
      if (lock_ != LockState::Locked) {
        changeLock(LockState::Locked, "telegram agrees: " + timeText(t));
      }
      return;
    }
    if (inStep) lastConfirmed_ = phase_;
    if (fault == nullptr && t.guessed) fault = "unreadable bits";
    if (fault == nullptr) {
      if (havePending_ && startOnTwo(pending_, t, markSlot, "relocked: two telegrams agree: ")) {
        return;
      }
      pending_ = t;
      havePending_ = true;
    } else {
      havePending_ = false;
    }
    if (lock_ == LockState::Locked) {
      changeLock(LockState::Flywheel, fault != nullptr ? std::string("telegram bad: ") + fault
                                                       : "telegram disagrees: " + timeText(t));
    }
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
    if (!counting() || sampled_) return;
    int64_t second = slot_ - minuteSlot_;
    if (second < 0 || second >= minuteLength_ - 1) return;
    Sample sample;
    sample.pulseStart = start;
    sample.utc = minuteUtc_ + second;
    sample.leap = leapAnnounced(sample.utc) ? 1 : 0;
    sampled_ = true;
    listener_.sample(sample);
  }

  // The midnight UTC at or after `utcMinute` if a leap second may be inserted before it, that is
  // if it is 00:00 on the first of a month; otherwise -1.
  static int64_t leapCandidate(int64_t utcMinute) {
    int64_t days = (utcMinute + 86400 - 1) / 86400;
    int y, m, d;
    civilFromDays(days, &y, &m, &d);
    return d == 1 ? days * 86400 : -1;
  }

  // A valid telegram of the hour before such a midnight votes on its leap second.
  void countLeap(const Telegram& t) {
    int64_t at = leapCandidate(t.utcMinute);
    if (!t.leapKnown || at < 0 || t.utcMinute <= at - 3600) return;
    if (at != leapAt_) {
      leapAt_ = at;
      leapYes_ = 0;
      leapNo_ = 0;
    }
    ++(t.leapAnnounced ? leapYes_ : leapNo_);
  }

  bool leapAnnounced(int64_t utc) const {
    return leapAt_ > 0 && utc < leapAt_ && utc >= leapAt_ - 3600 && leapYes_ >= 5 &&
           leapYes_ > leapNo_;
  }

  // Whether the minute beginning at `utcMinute` ends with an inserted second.
  bool leapMinute(int64_t utcMinute) const {
    return utcMinute + 60 == leapAt_ && leapAnnounced(utcMinute);
  }

  static std::string timeText(const Telegram& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d %s", t.year, t.month, t.day, t.hour,
                  t.minute, t.summer ? "CEST" : "CET");
    return text;
  }

  void changeLock(LockState to, const std::string& why) {
    LockState from = lock_;
    lock_ = to;
    listener_.lockChanged(from, to, why);
  }

  DecoderListener& listener_;

  bool level_ = false;
  double lastEdge_ = -std::numeric_limits<double>::infinity();
  std::deque<LinePulse> pulses_;

  std::deque<double> recentStarts_;

  bool phased_ = false;
  int64_t slot_ = 0;
  int64_t firstSlot_ = 0;
  double phase_ = 0;
  double period_ = 1.0;
  int64_t fitK_ = 0;
  double fitT_ = 0;
  int64_t lastGoodSlot_ = 0;
  std::deque<std::pair<int64_t, double>> matches_;
  std::vector<std::pair<int64_t, double>> minuteMatches_;

  bool proven_ = false;
  int chosen_ = -1;
  bool sampled_ = false;
  int risesInSlot_ = 0;

  std::array<int, kHistory> results_{};
  int64_t lastMarkSlot_ = -1;
  int missedMarks_ = 0;
  bool markHadPulse_ = false;

  double zeroLength_ = kNominalZero;
  double oneLength_ = kNominalOne;
  LengthClasses lengths_;

  LockState lock_ = LockState::Searching;
  Telegram first_;
  int64_t firstMarkSlot_ = 0;
  int64_t minuteSlot_ = 0;
  int64_t minuteUtc_ = 0;
  int minuteLength_ = 60;
  double lastConfirmed_ = 0;
  bool havePending_ = false;
  Telegram pending_;
  ClockCheck clockCheck_;
  PartialMinute partialMinute_;

  int64_t leapAt_ = 0;
  int leapYes_ = 0;
  int leapNo_ = 0;

  MinuteReport report_;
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
