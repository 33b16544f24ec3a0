#include "refclock/frontend/monitor.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "refclock/decode/codes/time_code.h"

namespace refclock {

namespace {
// A second is read once an edge shows the line past its end: under a fading signal that may be
// a few seconds on. Older than this, the figure is dropped from the status line.
constexpr double kSureShown = 5;
}  // namespace

std::string utcText(int64_t instant, const char* format) {
  time_t at = static_cast<time_t>(instant);
  tm fields{};
  gmtime_r(&at, &fields);
  char text[40];
  strftime(text, sizeof text, format, &fields);
  return text;
}

std::string minuteLine(const MinuteReport& report, LockState state, double quality,
                       const TimeCode& code) {
  const Zone& zone = code.zone;
  // WWVB's frame gives UTC: a second clock would say the same.
  bool local = std::string(zone.standardName) != "UTC" || std::string(zone.summerName) != "UTC";
  std::string line;
  if (report.decoded) {
    const char* name =
        report.utcOffsetMinutes == zone.summerMinutes ? zone.summerName : zone.standardName;
    // Each clock with its own date: 23:31 UTC on 30 June is already 1 July in Germany.
    line = utcText(report.utcMinute, "%Y-%m-%d %H:%M UTC  ");
    if (local) {
      line +=
          utcText(report.utcMinute + report.utcOffsetMinutes * 60, "%Y-%m-%d %H:%M ") + name + "  ";
    }
  } else {
    line = local ? "--------------------  --------------------  " : "--------------------  ";
  }
  if (report.dut1Read) {
    char dut1[24];
    snprintf(dut1, sizeof dut1, "DUT1 %+.1f s  ", report.dut1 / 10.0);
    line += dut1;
  }
  line += report.verdict;
  char counts[160];
  // Another station's minute has no second marks counted by the pulses' chain.
  if (report.pulses > 0 || pulsesFrame(code)) {
    snprintf(counts, sizeof counts, "  %d pulses  %d glitches  lengths %.0f-%.0f ms", report.pulses,
             report.glitches, std::round(report.shortestPulse * 1000),
             std::round(report.longestPulse * 1000));
    line += counts;
  }
  line += "  ";
  if (quality >= 0) {
    snprintf(counts, sizeof counts, "quality %.0f %%  ", std::round(quality * 100));
    line += counts;
  }
  line += lockStateName(state);
  // The signal's phase and how sure its reading of the minute's seconds was.
  if (report.phaseStrength > 0) {
    snprintf(counts, sizeof counts, "  phase %.0f", report.phaseStrength);
    line += counts;
  }
  if (report.confidence >= 0) {
    snprintf(counts, sizeof counts, "  sure %.0f %%", std::round(report.confidence * 100));
    line += counts;
  }
  if (report.signalTime) line += "  time from the signal";
  if (report.heldSeconds > 0) {
    snprintf(counts, sizeof counts, "  %d s held", report.heldSeconds);
    line += counts;
  }
  return line;
}

std::string signalSymbol(const SignalSecondReport& report, const TimeCode& code) {
  if (report.second < 0) return "?";
  // Each figure is the log likelihood ratio against the other reading.
  if (report.framing > 0 && code.shape.framing != Framing::kMissingMark) return "M";
  std::string symbol = report.one > 0 ? "1" : "0";
  if (code.shape.bitB.to > code.shape.bitB.from) symbol += report.oneB > 0 ? "1" : "0";
  return symbol;
}

Monitor::Monitor(FILE* out, double (*now)(), const TimeCode& code)
    : out_(out),
      now_(now),
      code_(code),
      signalSeconds_(!pulsesFrame(code)),
      terminal_(isatty(fileno(out)) != 0),
      quality_(code) {
  if (!terminal_) return;
  // The ticker takes no signals: stops and wake-ups must reach the thread that waits for edges.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  ticker_ = std::thread([this] { tick(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Monitor::~Monitor() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // Leave the terminal with the cursor at the start of an empty line.
    if (drawn_) fputs("\r\033[K", out_);
    fflush(out_);
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void Monitor::tick() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    next += std::chrono::seconds(1);
    if (wake_.wait_until(hold, next, [this] { return stopping_; })) break;
    drawStatus();
  }
}

void Monitor::drawStatus() {
  char head[16];
  if (signalSeconds_) {
    if (second_ >= 0) {
      snprintf(head, sizeof head, "%02d %-2s  ", second_, symbol_.c_str());
    } else {
      snprintf(head, sizeof head, "--     ");
    }
  } else if (second_ >= 0) {
    snprintf(head, sizeof head, "%02d %c  ", second_,
             bit_ < 0 ? '?' : static_cast<char>('0' + bit_));
  } else {
    snprintf(head, sizeof head, "--    ");
  }
  // How sure the signal's chain was of its last second, while it reads them. The phase's
  // strength goes on the minute lines: here it would push the line past a terminal's 100
  // columns, where it can no longer be redrawn in place.
  double now = now_();
  char sure[16] = "";
  if (sure_ >= 0 && now - sureAt_ < kSureShown) {
    snprintf(sure, sizeof sure, "  sure %3.0f %%", std::round(sure_ * 100));
  }
  fprintf(out_, "\r%s%s%s  %s\033[K", head, quality_.status(now).c_str(), sure,
          lockStateName(state_));
  fflush(out_);
  drawn_ = true;
}

void Monitor::lineAbove(const std::string& text) {
  fprintf(out_, "%s%s\n", drawn_ ? "\r\033[K" : "", text.c_str());
  drawn_ = false;
  if (terminal_) drawStatus();
  fflush(out_);
}

void Monitor::signalSecond(const SignalSecondReport& report) {
  std::lock_guard<std::mutex> hold(lock_);
  sure_ = report.confidence;
  sureAt_ = report.secondStart;
  quality_.signalSecond(report);
  if (!signalSeconds_) return;
  second_ = report.second;
  symbol_ = signalSymbol(report, code_);
}

void Monitor::bit(int second, int value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (signalSeconds_) return;
  second_ = second;
  bit_ = value;
}

void Monitor::second(const SecondReport& report) {
  std::lock_guard<std::mutex> hold(lock_);
  quality_.second(report);
}

void Monitor::minute(const MinuteReport& report, LockState state) {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = state;
  lineAbove(minuteLine(report, state, quality_.minuteShare(), code_));
}

void Monitor::lockChanged(LockState to, const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = to;
  lineAbove(line);
}

void Monitor::note(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  lineAbove(text);
}

}  // namespace refclock
