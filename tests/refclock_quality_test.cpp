// The quality figure of sigclkd --monitor in virtual time: the generator's receiver output, made
// noisy or silent for a while, fed to the decoder, and the figure read once a second as the
// status line would show it.

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "refclock/decode/join/decoder.h"
#include "refclock/frontend/monitor.h"
#include "refclock/frontend/signal_quality.h"
#include "sim/dcf77.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::utc;

class Figure : public refclock::DecoderListener {
 public:
  void second(const refclock::SecondReport& report) override { quality.second(report); }
  void minute(const refclock::MinuteReport& report) override {
    lines.push_back(
        refclock::minuteLine(report, refclock::LockState::Locked, quality.minuteShare()));
  }
  refclock::SignalQuality quality;
  std::vector<std::string> lines;
};

struct Pulse {
  double start, end;
};

// Runs `pulses` (in start order) through a decoder; the figure at each whole second after the
// start, as a live monitor reads it between edges.
std::vector<double> figureEachSecond(const std::vector<Pulse>& pulses, double start, double seconds,
                                     Figure& figure) {
  refclock::Decoder decoder(figure);
  std::vector<double> shares;
  double next = start;
  auto edge = [&](double time, bool active) {
    while (next <= time && shares.size() < static_cast<size_t>(seconds)) {
      shares.push_back(figure.quality.share(next));
      next += 1;
    }
    refclock::EdgeTime at;
    at.time = time;
    decoder.edge(at, active);
  };
  bool open = false;
  double end = 0;
  for (const Pulse& p : pulses) {
    if (open && p.start <= end) {
      end = std::max(end, p.end);
      continue;
    }
    if (open) edge(end, false);
    edge(p.start, true);
    open = true;
    end = p.end;
  }
  if (open) edge(end, false);
  edge(start + seconds + 1, false);
  return shares;
}

// The first second in [from, to) whose figure passes `test`, in seconds after `from`; -1 if none.
template <typename Test>
int firstSecond(const std::vector<double>& shares, int from, int to, Test test) {
  for (int s = from; s < to && s < static_cast<int>(shares.size()); ++s) {
    if (test(shares[static_cast<size_t>(s)])) return s - from;
  }
  return -1;
}

std::string row(const std::vector<double>& shares, int from, int to) {
  std::string text;
  for (int s = from; s < to && s < static_cast<int>(shares.size()); ++s) {
    char cell[16];
    std::snprintf(cell, sizeof cell, " %d:%.0f", s, 100 * shares[static_cast<size_t>(s)]);
    text += cell;
  }
  return text;
}

dcf77::Impairments jittery() {
  dcf77::Impairments im;
  im.delay = 0.04;
  im.jitter = 0.01;
  return im;
}

// Four minutes of a clean signal, then 40 s of trouble from second 150, then clean again: the
// figure is high before, falls below half within 10 s, and is high again within 10 s after.
TEST(SignalQuality, FollowsASignalThatTurnsBadAndCleanAgainWithinTenSeconds) {
  const double start = utc(2026, 5, 4, 8, 0, 0.3);
  const int troubleFrom = 150, troubleTo = 190, total = 240;
  struct Case {
    const char* name;
    int spikesPerSecond;  // short spikes all through each second of the trouble
    bool silent;          // the receiver gives no pulse at all then
    dcf77::Impairments receiver;
  } const cases[] = {
      {"spikes", 4, false, {}},
      {"silence", 0, true, {}},
      {"spikes on a late, jittery receiver", 4, false, jittery()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dcf77::Impairments impairments = c.receiver;
    if (c.silent) {
      impairments.silences.push_back(
          {static_cast<int64_t>(start) + troubleFrom, static_cast<int64_t>(start) + troubleTo});
    }
    std::vector<Pulse> pulses;
    dcf77::recordPulses(start, total, impairments, {}, [&](double a, double b) {
      pulses.push_back({a, b});
    });
    std::mt19937 random(7);
    std::uniform_real_distribution<double> within(0, 1), length(0.01, 0.06);
    for (int s = troubleFrom; s < troubleTo; ++s) {
      for (int i = 0; i < c.spikesPerSecond; ++i) {
        double at = start + s + within(random);
        pulses.push_back({at, at + length(random)});
      }
    }
    std::sort(pulses.begin(), pulses.end(),
              [](const Pulse& a, const Pulse& b) { return a.start < b.start; });
    Figure figure;
    std::vector<double> shares = figureEachSecond(pulses, start, total, figure);
    ASSERT_EQ(shares.size(), static_cast<size_t>(total));
    std::string seen = row(shares, troubleFrom - 15, troubleTo + 15);
    // Clean before: every second of the minute but its mark held its one pulse.
    for (int s = troubleFrom - 30; s < troubleFrom; ++s) {
      EXPECT_GE(shares[static_cast<size_t>(s)], 0.99) << s << seen;
    }
    int fell = firstSecond(shares, troubleFrom, troubleTo, [](double v) { return v < 0.5; });
    EXPECT_GE(fell, 0) << seen;
    EXPECT_LE(fell, 10) << seen;
    for (int s = troubleFrom + 11; s < troubleTo; ++s) {
      EXPECT_LT(shares[static_cast<size_t>(s)], 0.5) << s << seen;
    }
    int rose = firstSecond(shares, troubleTo, total, [](double v) { return v >= 0.9; });
    EXPECT_GE(rose, 0) << seen;
    EXPECT_LE(rose, 10) << seen;
    std::printf("%s: below half %d s after the trouble began, high again %d s after it ended\n",
                c.name, fell, rose);
  }
}

// The minute line carries the minute's figure: all of it on a clean minute.
TEST(SignalQuality, MinuteLineCarriesTheMinutesFigure) {
  const double start = utc(2026, 5, 4, 8, 0, 0.3);
  std::vector<Pulse> pulses;
  dcf77::recordPulses(start, 300, {}, {}, [&](double a, double b) { pulses.push_back({a, b}); });
  Figure figure;
  figureEachSecond(pulses, start, 300, figure);
  ASSERT_GE(figure.lines.size(), 3u);
  EXPECT_NE(figure.lines.back().find("  quality 100 %  locked"), std::string::npos)
      << figure.lines.back();
}

// Each clock with its own date, and dashes as wide as the times when nothing was decoded.
TEST(MinuteLine, GivesEachClockItsOwnDateInTheStationsZone) {
  struct Case {
    const refclock::TimeCode& code;
    double utcMinute;  // 0: nothing decoded
    int offset;        // minutes
    int dut1;          // tenths of a second; 99: none sent
    const char* begins;
  } const cases[] = {
      {refclock::kDcf77, utc(2026, 12, 23, 16, 30, 0), 60, 99,
       "2026-12-23 16:30 UTC  2026-12-23 17:30 CET  accepted"},
      {refclock::kDcf77, utc(2031, 6, 30, 23, 31, 0), 120, 99,
       "2031-06-30 23:31 UTC  2031-07-01 01:31 CEST  accepted"},
      {refclock::kDcf77, utc(2026, 12, 31, 23, 0, 0), 60, 99,
       "2026-12-31 23:00 UTC  2027-01-01 00:00 CET  accepted"},
      {refclock::kDcf77, 0, 0, 99, "--------------------  --------------------  bit 20 is not 1"},
      {refclock::kMsf, utc(2026, 12, 23, 16, 30, 0), 0, -2,
       "2026-12-23 16:30 UTC  2026-12-23 16:30 GMT  DUT1 -0.2 s  accepted"},
      {refclock::kMsf, utc(2026, 6, 30, 23, 31, 0), 60, 0,
       "2026-06-30 23:31 UTC  2026-07-01 00:31 BST  DUT1 +0.0 s  accepted"},
      // WWVB's frame gives UTC, and one clock says it.
      {refclock::kWwvb, utc(2026, 12, 23, 16, 30, 0), 0, 3,
       "2026-12-23 16:30 UTC  DUT1 +0.3 s  accepted  locked"},
      {refclock::kWwvb, 0, 0, 99, "--------------------  bit 20 is not 1"},
      {refclock::kJjy, utc(2026, 12, 23, 16, 30, 0), 540, 99,
       "2026-12-23 16:30 UTC  2026-12-24 01:30 JST  accepted"},
  };
  for (const Case& c : cases) {
    refclock::MinuteReport report;
    report.decoded = c.utcMinute != 0;
    report.verdict = report.decoded ? "accepted" : "bit 20 is not 1";
    report.utcMinute = static_cast<int64_t>(c.utcMinute);
    report.utcOffsetMinutes = c.offset;
    report.dut1Read = c.dut1 != 99;
    report.dut1 = c.dut1;
    std::string line = refclock::minuteLine(report, refclock::LockState::Locked, -1, c.code);
    EXPECT_EQ(line.rfind(c.begins, 0), 0u) << line;
  }
}

// Where the pulses' chain reads no seconds, the status line shows the signal chain's reading.
TEST(SignalSymbol, ShowsTheSecondsReadingByItsLikelihoods) {
  struct Case {
    const refclock::TimeCode& code;
    int second;
    double one, oneB, framing;
    const char* symbol;
  } const cases[] = {
      {refclock::kWwvb, -1, 3, 0, 0, "?"},   {refclock::kWwvb, 5, 3, 0, -4, "1"},
      {refclock::kWwvb, 5, -3, 0, -4, "0"},  {refclock::kWwvb, 9, -3, 0, 6, "M"},
      {refclock::kJjy, 0, -1, 0, 2, "M"},    {refclock::kMsf, 20, 2, -5, -9, "10"},
      {refclock::kMsf, 54, -2, 5, -9, "01"}, {refclock::kMsf, 0, -2, -5, 9, "M"},
      {refclock::kDcf77, 58, 2, 0, 3, "1"},  // DCF77's framing is a second without a mark
  };
  for (const Case& c : cases) {
    refclock::SignalSecondReport report;
    report.second = c.second;
    report.one = c.one;
    report.oneB = c.oneB;
    report.framing = c.framing;
    EXPECT_EQ(refclock::signalSymbol(report, c.code), c.symbol) << c.code.name << " " << c.second;
  }
}

// The signal's own figures end the line, each left out while it has nothing to say.
TEST(MinuteLine, EndsWithTheSignalsOwnFigures) {
  refclock::MinuteReport report;
  report.verdict = "accepted";
  auto tail = [&] {
    std::string line = refclock::minuteLine(report, refclock::LockState::Flywheel);
    return line.substr(line.find("flywheel"));
  };
  EXPECT_EQ(tail(), "flywheel");
  report.phaseStrength = 24.4;
  report.confidence = 0.156;
  EXPECT_EQ(tail(), "flywheel  phase 24  sure 16 %");
  report.signalTime = true;
  report.heldSeconds = 41;
  EXPECT_EQ(tail(), "flywheel  phase 24  sure 16 %  time from the signal  41 s held");
}

// The status line: the last second's pulse and offset from the phase, its glitches, the figure.
TEST(SignalQuality, StatusLineShowsTheLastSecond) {
  refclock::SignalQuality quality;
  EXPECT_EQ(quality.status(100),
            "no phase of the second yet    0 glitches  quality   0 % ..........");
  for (int s = 0; s < 12; ++s) {
    refclock::SecondReport r;
    r.secondStart = 100 + s;
    r.value = s % 2;
    r.markStart = r.secondStart + 0.004;
    r.markLength = s % 2 == 0 ? 0.102 : 0.198;
    r.fragments = 1;
    r.pulses.push_back({r.markStart, r.markLength, refclock::PulseKind::Labelled});
    if (s >= 9) {
      r.glitches = 1;
      r.pulses.push_back({r.secondStart + 0.5, 0.02, refclock::PulseKind::Glitch});
    }
    quality.second(r);
  }
  EXPECT_EQ(quality.status(112.5),
            "pulse 198 ms at   +4 ms   1 glitch    quality  70 % #######...");
}

// A station the pulses' chain does not read is judged by the signal's chain alone: its seconds
// read clearly count, and a pulses' report changes nothing.
TEST(SignalQuality, JudgesAStationOfTheSignalsChainByItsReadings) {
  refclock::SignalQuality quality(refclock::kWwvb);
  for (int s = 0; s < 12; ++s) {
    refclock::SignalSecondReport r;
    r.secondStart = 100 + s;
    r.confidence = s < 5 ? 0.9 : 0.2;
    quality.signalSecond(r);
    refclock::SecondReport pulses;
    pulses.secondStart = 100 + s;
    pulses.value = 0;
    pulses.pulses.push_back({pulses.secondStart, 0.2, refclock::PulseKind::Labelled});
    quality.second(pulses);
  }
  EXPECT_EQ(quality.status(111.5), "seconds read clearly  quality  40 % ####......");
  EXPECT_DOUBLE_EQ(quality.minuteShare(), 5.0 / 12);
}

// The status line on a terminal: how sure the signal's chain was of its last second, while it
// reads them, before the lock; dropped once its reading is older than a few seconds.
double statusNow = 0;
TEST(MonitorStatus, ShowsHowSureTheSignalWasOfItsLastSecond) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FILE* out = fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  auto shown = [&](double now, double sureAt) {
    statusNow = now;
    {
      refclock::Monitor monitor(out, [] { return statusNow; });
      if (sureAt > 0) {
        refclock::SignalSecondReport r;
        r.secondStart = sureAt;
        r.confidence = 0.976;
        monitor.signalSecond(r);
      }
      monitor.note("x");
    }
    char text[4096];
    ssize_t n = read(master, text, sizeof text);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
  };
  EXPECT_NE(shown(101.5, 100).find("..........  sure  98 %  searching"), std::string::npos);
  EXPECT_NE(shown(101.5, 0).find("..........  searching"), std::string::npos);
  EXPECT_NE(shown(110, 100).find("..........  searching"), std::string::npos);
  fclose(out);
  close(master);
}

// The status line's second: the pulses' chain's bit for DCF77, the signal chain's reading for
// the stations whose seconds only it reads.
TEST(MonitorStatus, ShowsTheSecondOfTheChainThatReadsIt) {
  struct Case {
    const refclock::TimeCode& code;
    int signalSecond;  // -1: before the minute's frame
    const char* head;
  } const cases[] = {
      {refclock::kDcf77, 9, "\r17 1  "},
      {refclock::kWwvb, 9, "\r09 M   "},
      {refclock::kMsf, 9, "\r09 01  "},
      {refclock::kJjy, -1, "\r--     "},
  };
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FILE* out = fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  for (const Case& c : cases) {
    statusNow = 100;
    {
      refclock::Monitor monitor(
          out, [] { return statusNow; }, c.code);
      monitor.bit(17, 1);
      refclock::SignalSecondReport r;
      r.secondStart = 99.5;
      r.second = c.signalSecond;
      r.one = -2;
      r.oneB = 3;
      r.framing = c.code.markers.empty() ? -5 : 5;
      monitor.signalSecond(r);
      monitor.note("x");
    }
    char text[4096];
    ssize_t n = read(master, text, sizeof text);
    std::string shown(text, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_NE(shown.find(c.head), std::string::npos) << c.code.name << ": " << shown;
  }
  fclose(out);
  close(master);
}

}  // namespace
