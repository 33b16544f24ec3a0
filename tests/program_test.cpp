// Whole runs of the program on the simulated PC: every way a run ends, with its console and what
// it did to the port, the speaker and the clock.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "scenarios.h"
#include "sim_helpers.h"

namespace {

using testsupport::events;
using testsupport::plain;
using testsupport::Scenario;

TEST(Program, EveryExitPathPrintsItsTextsAndReleasesTheLine) {
  for (const Scenario& scenario : testsupport::scenarios()) {
    sim::Record record = sim::runProgramOn(scenario.setup);
    EXPECT_TRUE(record.ended) << scenario.name;
    EXPECT_EQ(record.exitStatus, 0) << scenario.name;
    EXPECT_EQ(plain(record.console), scenario.console) << scenario.name;
    EXPECT_EQ(events(record), scenario.events) << scenario.name;
    // Every line end is CR LF.
    for (size_t i = 0; i < record.console.size(); ++i) {
      if (record.console[i] == '\n') {
        ASSERT_TRUE(i > 0 && record.console[i - 1] == '\r') << scenario.name;
      }
    }
  }
}

TEST(Program, BadTailsGiveTheUsageTextAndTouchNoPort) {
  const std::string tails[] = {
      "",
      std::string(127, '1'),  // as long as the PC's command line can be
      std::string(300, '2'),
      "\xff\xfe\x80",
      "\x01\x02\x1b",
      "1\r",
      std::string("2\0", 2),
      "\t",
  };
  for (const std::string& tail : tails) {
    sim::Setup setup;
    setup.tail = tail;
    sim::Record record = sim::runProgramOn(setup);
    EXPECT_EQ(plain(record.console).substr(0, 25), "\nUsage: SIGCLK <ComPort>\n") << tail;
    EXPECT_EQ(events(record), (std::vector<std::string>{"beep", "end"})) << tail;
  }
}

TEST(Program, CleanBroadcastSetsTheClockToTrueTime) {
  // 2026-12-23 10:14:21.25, the PC's clock six minutes slow.
  sim::Setup setup = testsupport::broadcastSetup("2", 2026, 12, 23, 10, 14, 21);
  setup.clock = {2026, 12, 23, 10, 8, 39, 630};
  sim::Record record = sim::runProgramOn(setup);
  EXPECT_EQ(plain(record.console),
            "\nChecking DCF Receiver ... OK.\nWaiting for end of minute ...\n" +
                std::string(37, 'x') + "\nReading time information (takes 1 minute) ...\n" +
                "00000000000000000010101101001000010111000111001001011001000\n"
                "Hours parity: OK\nMinutes parity: OK\nTime set to 10:16:00\nDate parity: OK\n"
                "Date set to 12-23-2026 (MM-DD-YYYY)\nNo errors.\n");
  // The run ends within milliseconds of the minute mark of 10:16, with the clock on it.
  double trueEnd = 21.25 + record.endTime;  // seconds after 10:14:00
  EXPECT_NEAR(trueEnd, 120.0, 0.01);
  const sim::DateTime& clock = record.clockAtEnd;
  double clockEnd = (clock.minute - 14) * 60 + clock.second + clock.millisecond / 1000.0;
  EXPECT_EQ(clock.hour, 10);
  EXPECT_NEAR(clockEnd, trueEnd, 0.06);  // within one timer tick
}

TEST(Program, ReceiverDelayAndJitterStillSetTheClock) {
  sim::Setup setup = testsupport::broadcastSetup("1", 2026, 7, 14, 15, 41, 33, 0.6);
  dcf77::Impairments receiver;
  receiver.delay = 0.04;
  receiver.jitter = 0.01;
  auto start = dcf77::instantOf(2026, 7, 14, 15, 41, 33);
  setup.pulses = dcf77::pulseTrain(static_cast<double>(*start) + 0.6, 300, receiver);
  sim::Record record = sim::runProgramOn(setup);
  EXPECT_NE(record.console.find("Time set to 15:43:00"), std::string::npos)
      << plain(record.console);
  EXPECT_NE(record.console.find("Date set to 07-14-2026"), std::string::npos);
}

}  // namespace
