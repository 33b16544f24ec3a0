/*
 * Runs the whole program on a simulated PC and judges it by its console text and the time it ends;
 * the pulse classifier alone is called directly. A test describes the receiver line as pulse
 * intervals in seconds from the start, adds key presses or another PC clock, and passes the setup
 * to sim::runProgramOn. The tests follow the program's order: presence check, search for the
 * minute mark, then capture of one minute, so a signal for a later stage must first satisfy the
 * earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "acquire/pulse_capture.h"
#include "sim_helpers.h"

namespace {

using testsupport::plain;
using testsupport::secondMarks;
using testsupport::signalWith;

// Length of one PC timer tick, about 54.9 ms.
constexpr double kTick = 65536.0 / 1193180.0;

TEST(PulseValue, LengthsAroundTheThresholds) {
  EXPECT_EQ(pulseValue(0.11f), 0);
  EXPECT_EQ(pulseValue(0.15f), 0);  // 6.666 * 0.15 is just below 1
  EXPECT_EQ(pulseValue(0.16f), 1);
  EXPECT_EQ(pulseValue(0.27f), 1);
  EXPECT_EQ(pulseValue(0.30f), 1);
  EXPECT_EQ(pulseValue(0.33f), 2);
  EXPECT_EQ(pulseValue(1.0f), 6);
}

// Common setup with the PC clock at noon, far from midnight; tests about midnight replace the
// clock.
sim::Setup runOn(std::vector<sim::Interval> pulses) {
  sim::Setup setup;
  setup.tail = "2";
  setup.clock = {2026, 12, 23, 12, 0, 0, 0};
  setup.pulses = std::move(pulses);
  setup.limit = 400;
  return setup;
}

// Presence check: what the line does in the first seconds, and when the check gives up.
struct PresenceCase {
  const char* name;
  sim::Signal signal;
  std::vector<sim::Interval> pulses;
  bool passes;
  double endsBefore;  // a failing check ends before this, and after endsBefore - 0.1
};

TEST(PresenceCheck, Cases) {
  // A pulse from -0.1 is already active when the program starts. For the pulse from 0.2 to 1.0 the
  // half second counts from its start, so giving up is expected near 0.7, between 0.67 and 0.77.
  const PresenceCase cases[] = {
      {"active at once, falling within 0.5 s", sim::Signal::Pulses, {{-0.1, 0.3}}, true, 0},
      {"never active", sim::Signal::None, {}, false, 2.62},
      {"pulse longer than 0.5 s", sim::Signal::Pulses, {{0.2, 1.0}}, false, 0.77},
      {"pulse seen at 2.4 s", sim::Signal::Pulses, {{2.4, 2.5}}, true, 0},
      {"no UART, status reads 255", sim::Signal::Floating, {}, false, 0.57},
      {"carrier stuck active", sim::Signal::Stuck, {}, false, 0.57},
  };
  for (const PresenceCase& c : cases) {
    sim::Setup setup = runOn(c.pulses);
    setup.signal = c.signal;
    // Esc ends the runs that pass. At 3.5 s it comes after the latest pulse at 2.4 s and after the
    // latest failure at 2.62 s, so it cannot disturb the check.
    setup.keys = {{3.5, "\x1b"}};
    sim::Record record = sim::runProgramOn(setup);
    std::string console = plain(record.console);
    if (c.passes) {
      // Compares just the 31 characters of the presence check, since a passing run goes on to
      // print more.
      EXPECT_EQ(console.substr(0, 31), "\nChecking DCF Receiver ... OK.\n") << c.name;
    } else {
      EXPECT_EQ(console, "\nChecking DCF Receiver ... Receiver not found!\n\n") << c.name;
      EXPECT_LT(record.endTime, c.endsBefore) << c.name;
      EXPECT_GT(record.endTime, c.endsBefore - 0.1) << c.name;
    }
  }
}

TEST(PresenceCheck, WaitAcrossMidnightStaysBounded) {
  sim::Setup setup = runOn({});
  setup.signal = sim::Signal::None;
  // Midnight comes 1.2 s into the wait, when the PC's tick count starts again from zero. The time
  // limit is the same as for a silent line at noon.
  setup.clock = {2026, 12, 23, 23, 59, 58, 800};
  sim::Record record = sim::runProgramOn(setup);
  EXPECT_TRUE(record.ended);
  EXPECT_LT(record.endTime, 2.62);
  EXPECT_EQ(plain(record.console), "\nChecking DCF Receiver ... Receiver not found!\n\n");
}

// Minute-mark synchronisation, from the row of "x" it echoes.
std::string xRowOf(const sim::Record& record) {
  std::string console = plain(record.console);
  size_t start = console.find("minute ...\n");
  if (start == std::string::npos) return "";
  // 11 is the length of "minute ...\n". If no newline follows, the count becomes huge and substr
  // returns the rest of the text.
  start += 11;
  return console.substr(start, console.find('\n', start) - start);
}

TEST(MinuteMark, StartInTheMinutePauseFindsTheMarkAtOnce) {
  // The pulse of second 58 serves the presence check; 1.9 s of pause follow.
  std::vector<double> lengths = {0.1, 0.0};
  std::vector<double> minute = testsupport::minuteOf(testsupport::telegramOf(5, 9, 7, 1, 3, 5));
  lengths.insert(lengths.end(), minute.begin(), minute.end());
  lengths.push_back(0.1);
  sim::Record record = sim::runProgramOn(runOn(secondMarks(0.1, lengths)));
  // A single x shows that the first long pause was taken as the mark.
  EXPECT_EQ(xRowOf(record), "x");
  EXPECT_NE(record.console.find("No errors."), std::string::npos) << plain(record.console);
}

TEST(MinuteMark, StartInTheLastPartOfTheMinutePauseMissesIt) {
  // A glitch passes the presence check 0.9 s before second 0: the shortened pause is no mark.
  std::vector<sim::Interval> pulses = {{0.05, 0.07}};
  // The glitch ends at 0.07 and second 0 starts at 0.97, which leaves the pause of 0.9 s. 59
  // pulses, an empty second and 70 more pulses follow.
  std::vector<double> lengths(59, 0.1);
  lengths.push_back(0.0);
  lengths.insert(lengths.end(), 70, 0.1);
  auto marks = secondMarks(0.97, lengths);
  pulses.insert(pulses.end(), marks.begin(), marks.end());
  sim::Record record = sim::runProgramOn(runOn(pulses));
  EXPECT_EQ(xRowOf(record), std::string(60, 'x'));
  EXPECT_EQ(plain(record.console).substr(plain(record.console).size() - 9), "\nError!\n\n");
}

TEST(MinuteMark, SignalWithoutMinutePauseEndsAfterTheSixtiethPulse) {
  // The signal holds 100 pulses, so stopping at 60 comes from the program's own limit and not from
  // the signal running out.
  sim::Record record = sim::runProgramOn(runOn(secondMarks(0.5, std::vector<double>(100, 0.1))));
  EXPECT_EQ(plain(record.console),
            "\nChecking DCF Receiver ... OK.\nWaiting for end of minute ...\n" +
                std::string(60, 'x') + "\nError!\n\n");
}

TEST(MinuteMark, EscDuringAPulseIsNoticedAtOnce) {
  // The second pulse lasts until 3.0. Ending before 1.61 shows that the wait for its end also
  // looks at the keyboard.
  sim::Setup setup = runOn({{0.1, 0.2}, {1.1, 3.0}});
  setup.keys = {{1.6, "\x1b"}};
  sim::Record record = sim::runProgramOn(setup);
  EXPECT_LT(record.endTime, 1.61);
  EXPECT_EQ(plain(record.console),
            "\nChecking DCF Receiver ... OK.\nWaiting for end of minute ...\nx\nAborted\n\n");
}

TEST(MinuteMark, CtrlCAndOtherKeysAreDropped) {
  sim::Setup setup =
      runOn(signalWith(testsupport::minuteOf(testsupport::telegramOf(5, 9, 7, 1, 3, 5))));
  // These keys arrive during the sync pulses, before second 0, and the run must still finish
  // without errors.
  setup.keys = {{2.2, "\x03"}, {3.3, "a"}, {4.4, ""}, {5.0, "\r"}};
  sim::Record record = sim::runProgramOn(setup);
  EXPECT_NE(record.console.find("No errors."), std::string::npos) << plain(record.console);
}

// Pulse capture.
std::string digitRowOf(const sim::Record& record) {
  std::string console = plain(record.console);
  size_t start = console.find("(takes 1 minute) ...\n");
  if (start == std::string::npos) return "";
  // 21 is the length of "(takes 1 minute) ...\n".
  start += 21;
  return console.substr(start, console.find('\n', start) - start);
}

TEST(PulseCapture, MeasuredTicksClassify) {
  // Seconds 1 to 4 of the minute last 2, 3, 5 and 6 ticks, from just after a tick.
  std::vector<double> minute(60, 0.1);
  minute[59] = 0;
  std::vector<sim::Interval> pulses = signalWith(minute);
  const int ticks[] = {2, 3, 5, 6};
  for (int i = 0; i < 4; ++i) {
    sim::Interval& pulse = pulses[10 + i];  // nine sync pulses, then second 0
    // Starting 0.1 ms after a tick makes the pulse span an exact number of ticks; from elsewhere
    // the count could differ by one. Three ticks are 0.165 s and give 1, five are 0.275 s and
    // still give 1, six are 0.330 s and give 2. The leading 0 of the expected row is second 0.
    double start = std::ceil(pulse.start / kTick) * kTick + 0.0001;
    pulse = {start, start + ticks[i] * kTick};
  }
  sim::Record record = sim::runProgramOn(runOn(pulses));
  EXPECT_EQ(digitRowOf(record).substr(0, 5), "00112");
}

TEST(PulseCapture, EscDuringPulseOrPauseAborts) {
  for (double at : {12.55, 12.3}) {  // in the pulse of second 2, then in the pause before it
    // Pulses of 0.2 s read as 1, so "11" stands for seconds 0 and 1. Second 2 adds no digit even
    // when Esc comes during its pulse.
    sim::Setup setup = runOn(signalWith(std::vector<double>(59, 0.2)));
    setup.keys = {{at, "\x1b"}};
    sim::Record record = sim::runProgramOn(setup);
    EXPECT_EQ(digitRowOf(record), "11") << at;
    std::string console = plain(record.console);
    EXPECT_EQ(console.substr(console.size() - 12), "11\nAborted\n\n") << at;
  }
}

TEST(PulseCapture, PulsesBeyondTheTableAreTimedButNotStored) {
  std::vector<double> lengths(150, 0.1);
  lengths.push_back(0.0);  // the minute pause, at last
  sim::Record record = sim::runProgramOn(runOn(signalWith(lengths)));
  std::string console = plain(record.console);
  // The row breaks after 80 digits, and 80 + 70 accounts for the 150 pulses in the message.
  std::string digits = std::string(80, '0') + "\n" + std::string(70, '0');
  EXPECT_NE(console.find(digits + "\nWrong impulse count ( 150 )!\n\n"), std::string::npos)
      << console;
}

// A run whose PC clock passes midnight in the minute pause, or during a pulse of the minute.
TEST(PulseCapture, MidnightOnTheTickClockIsTimedAtItsTrueLength) {
  sim::Setup reference = testsupport::broadcastSetup("2", 2026, 12, 23, 10, 14, 21);
  std::string expected = digitRowOf(sim::runProgramOn(reference));
  // Without this, two runs that both failed to print a digit row would compare as equal.
  ASSERT_EQ(expected.size(), 59u);
  const sim::DateTime clocks[] = {
      {2026, 12, 23, 23, 59, 21, 750},  // midnight in the minute pause before second 0
      {2026, 12, 23, 23, 58, 51, 200},  // midnight in the pulse of second 30
      {2026, 12, 23, 23, 58, 50, 0},    // midnight in the pause after it
  };
  for (const sim::DateTime& clock : clocks) {
    sim::Setup setup = reference;
    // The signal stays the same and just the PC clock moves, so a digit that differs can come only
    // from timing across midnight. The first clock is 38.25 s before midnight.
    setup.clock = clock;
    sim::Record record = sim::runProgramOn(setup);
    EXPECT_EQ(digitRowOf(record), expected) << sim::clockText(clock);
    EXPECT_NE(record.console.find("No errors."), std::string::npos) << plain(record.console);
  }
}

}  // namespace
