#include "refclock/frontend/signal_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace refclock {
namespace {

// A second is judged once the line shows an edge after its pulse could have ended, which on a
// clean signal is the next pulse's start: the live figure looks at the seconds before the last.
constexpr double kJudgedBy = 1.0;
// Seconds without any pulse this far apart are taken as minute marks.
constexpr double kMarkSpacing = 58.5;

bool clean(const SecondReport& report) {
  return report.value >= 0 && report.pulses.size() == 1 && report.glitches == 0;
}

void pulseText(char* text, size_t size, double length, double offset) {
  std::snprintf(text, size, "pulse %3ld ms at %+4ld ms", std::lround(length * 1000),
                std::lround(offset * 1000));
}

}  // namespace

std::string qualityText(double share) {
  int percent = static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * 100));
  std::string bar(10, '.');
  for (int i = 0; i < 10 && i < (percent + 5) / 10; ++i) bar[static_cast<size_t>(i)] = '#';
  char text[40];
  std::snprintf(text, sizeof text, "quality %3d %% %s", percent, bar.c_str());
  return text;
}

void SignalQuality::second(const SecondReport& report) {
  if (bySignal_) return;
  Judged j{report.secondStart, clean(report), false};
  if (report.pulses.empty() && report.secondStart - lastMark_ > kMarkSpacing) {
    j.mark = true;
    lastMark_ = report.secondStart;
  }
  last_ = report;
  haveLast_ = true;
  judged(j);
}

void SignalQuality::signalSecond(const SignalSecondReport& report) {
  if (!bySignal_) return;
  last_ = SecondReport{};
  last_.secondStart = report.secondStart;
  haveLast_ = true;
  judged({report.secondStart, report.confidence >= kClear, false});
}

void SignalQuality::judged(const Judged& j) {
  recent_.push_back(j);
  while (!recent_.empty() && j.secondStart - recent_.front().secondStart > 2 * kSpan)
    recent_.pop_front();
  if (!j.mark) {
    ++minuteCounted_;
    if (j.clean) ++minuteClean_;
  }
}

double SignalQuality::share(double now) const {
  double newest = now - kJudgedBy;
  double oldest = newest - kSpan;
  int seconds = static_cast<int>(kSpan);
  int good = 0;
  for (const Judged& j : recent_) {
    if (j.secondStart <= oldest || j.secondStart > newest) continue;
    if (j.mark) {
      --seconds;
    } else if (j.clean) {
      ++good;
    }
  }
  return seconds > 0 ? std::min(1.0, static_cast<double>(good) / seconds) : 0;
}

double SignalQuality::minuteShare() {
  double share = minuteCounted_ > 0 ? static_cast<double>(minuteClean_) / minuteCounted_ : -1;
  minuteClean_ = 0;
  minuteCounted_ = 0;
  return share;
}

std::string SignalQuality::status(double now) const {
  char pulse[64];
  if (!haveLast_ || now - last_.secondStart > kSpan) {
    std::snprintf(pulse, sizeof pulse, "no phase of the second yet ");
  } else if (bySignal_) {
    return "seconds read clearly  " + qualityText(share(now));
  } else if (last_.value != kNoPulse) {
    pulseText(pulse, sizeof pulse, last_.markLength, last_.markStart - last_.secondStart);
  } else if (!last_.pulses.empty()) {
    const PulseReport& p = last_.pulses.back();
    pulseText(pulse, sizeof pulse, p.length, p.start - last_.secondStart);
  } else {
    std::snprintf(pulse, sizeof pulse, "no pulse                ");
  }
  char glitches[32];
  int count = haveLast_ && now - last_.secondStart <= kSpan ? last_.glitches : 0;
  std::snprintf(glitches, sizeof glitches, "  %2d glitch%s  ", count, count == 1 ? "  " : "es");
  return pulse + std::string(glitches) + qualityText(share(now));
}

}  // namespace refclock
