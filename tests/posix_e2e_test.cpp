// The real sigclk binary on Linux, against a fake serial device at the system-call boundary.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/common/legal_time.h"
#include "sim/dcf77.h"
#include "tests/posix/harness.h"
#include "tests/true_starts.h"

namespace {

using posixrun::Outcome;
using posixrun::Session;

const char kNotFound[] = "\nChecking DCF Receiver ... Receiver not found!\n\n";
const std::vector<std::string> kPowerCycle = {"open", "break on", "break off"};

Outcome runToEnd(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, double seconds = 20) {
  Session session(arguments, environment, false);
  return session.finish(seconds);
}

TEST(PosixEndToEnd, SilentOrStuckLineIsNoReceiver) {
  for (const char* signal : {"none", "stuck"}) {
    Outcome outcome = runToEnd({"2"}, {{"SIGCLK_FAKE_SIGNAL", signal}});
    EXPECT_TRUE(outcome.exited) << signal;
    EXPECT_EQ(outcome.status, 0) << signal;
    EXPECT_EQ(outcome.out, kNotFound) << signal;  // no bell in redirected output
    EXPECT_EQ(outcome.log, kPowerCycle) << signal;
  }
}

TEST(PosixEndToEnd, DeviceThatCannotBeOpenedIsNamedOnStandardError) {
  Outcome outcome = runToEnd({"2"}, {{"SIGCLK_COM2", "/nonexistent/ttyUSB7"}});
  EXPECT_EQ(outcome.out, kNotFound);
  EXPECT_NE(outcome.err.find("/nonexistent/ttyUSB7"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("No such file or directory"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("SIGCLK_COM"), std::string::npos) << outcome.err;
  EXPECT_TRUE(outcome.log.empty());
}

// Each is named in one line on standard error, then the run is that of a missing receiver, with
// no ioctl complaint later; the regular file is left as it was.
TEST(PosixEndToEnd, DeviceThatIsNoSerialPortIsNamedOnceAndLeftAlone) {
  char pattern[] = "/tmp/sigclk-nonport-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/file";
  const std::string fifo = dir + "/fifo";
  const std::string content = std::string("not a port\n\x1b") + '\0' + "\xff";
  { std::ofstream(file, std::ios::binary) << content; }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct NonPort {
    std::string path;
    const char* why;
  };
  const NonPort nonPorts[] = {
      {file, "regular file"}, {"/dev/null", "not a terminal"}, {fifo, "FIFO"}, {dir, "directory"}};
  for (const NonPort& nonPort : nonPorts) {
    Outcome outcome = runToEnd({"2"}, {{"SIGCLK_COM2", nonPort.path}});
    EXPECT_EQ(outcome.out, kNotFound) << nonPort.path;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.err.find("sigclk: cannot use " + nonPort.path + " for COM2: "), 0u)
        << outcome.err;
    EXPECT_NE(outcome.err.find(nonPort.why), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("not a serial port"), std::string::npos) << outcome.err;
    EXPECT_TRUE(outcome.log.empty()) << nonPort.path;
  }
  std::ifstream after(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), content);
  std::filesystem::remove_all(dir);
}

TEST(PosixEndToEnd, BadTailsGiveTheUsageTextAndOpenNothing) {
  const std::vector<std::vector<std::string>> tails = {
      {},         {"5"},  {"COM2"},   {std::string(300, '2')}, {"\xff\xfe"}, {"\x01"},
      {"2", "1"}, {"2 "}, {"--help"}, {"--version"},
  };
  for (const auto& arguments : tails) {
    Outcome outcome = runToEnd(arguments, {});
    EXPECT_EQ(outcome.out,
              "\nUsage: SIGCLK <ComPort>\n\nComPort = 1-4\n\n"
              "Connect DCF-Interface to: Output 3@9 or 2@25, Input 1@9 oder 8@25 (COM)\n\n");
    EXPECT_TRUE(outcome.log.empty());
  }
}

TEST(PosixEndToEnd, EscThroughAPipeAborts) {
  Session session({"2"}, {}, false);
  ASSERT_TRUE(session.waitFor("Waiting for end of minute ...\n", 10));
  session.type("\x1b");
  Outcome outcome = session.finish(10);
  EXPECT_NE(outcome.out.find("\nAborted\n\n"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.log, kPowerCycle);
}

TEST(PosixEndToEnd, EscAtTheKeyboardAbortsAndRestoresTheTerminal) {
  Session session({"2"}, {}, true);
  ASSERT_TRUE(session.waitFor("Waiting for end of minute ...", 10));
  session.type("\x1b");
  Outcome outcome = session.finish(10);
  EXPECT_NE(outcome.out.find("\r\nAborted\r\n\r\n"), std::string::npos) << outcome.out;
  EXPECT_TRUE(outcome.terminalRestored);
  EXPECT_EQ(outcome.log, kPowerCycle);
}

TEST(PosixEndToEnd, CtrlCAtTheKeyboardIsIgnored) {
  Session session({"2"}, {{"SIGCLK_FAKE_AT", kStartEarlyInMinute}}, true);
  ASSERT_TRUE(session.waitFor("Waiting for end of minute ...", 10));
  session.type("\x03");
  ASSERT_TRUE(session.waitFor("xx", 5));  // pulses still counted after Ctrl-C
  EXPECT_TRUE(session.running());
  session.type("\x1b");
  Outcome outcome = session.finish(10);
  EXPECT_TRUE(outcome.exited);
  EXPECT_NE(outcome.out.find("Aborted"), std::string::npos) << outcome.out;
}

TEST(PosixEndToEnd, SigtermReleasesTheLineAndRestoresTheTerminal) {
  Session session({"2"}, {}, true);
  ASSERT_TRUE(session.waitFor("Waiting for end of minute ...", 10));
  session.sendSignal(SIGTERM);
  Outcome outcome = session.finish(10);
  EXPECT_FALSE(outcome.exited);
  EXPECT_EQ(outcome.signal, SIGTERM);
  EXPECT_EQ(outcome.log, kPowerCycle);
  EXPECT_TRUE(outcome.terminalRestored);
}

// The key wait after the clock error report, on a terminal that then hangs up without SIGHUP.
TEST(PosixEndToEnd, HangUpOfARawTerminalEndsTheKeyWait) {
  const std::string start = std::to_string(*dcf77::instantOf(2027, 1, 11, 12, 0, 0) - 6) + ".5";
  Session session({"2"}, {{"SIGCLK_FAKE_SIGNAL", "hour25"}, {"SIGCLK_FAKE_AT", start}}, true,
                  false);
  ASSERT_TRUE(session.waitFor("Beliebige Taste zum Fortsetzen drücken", 90));
  auto hangUp = std::chrono::steady_clock::now();
  session.hangUp();
  Outcome outcome = session.finish(10);
  std::chrono::duration<double> toEnd = std::chrono::steady_clock::now() - hangUp;
  EXPECT_TRUE(outcome.exited);
  EXPECT_LT(toEnd.count(), 1.0);
  ASSERT_FALSE(outcome.log.empty());
  EXPECT_EQ(outcome.log.back(), "break off");
}

// A whole minute in real time: up to two minutes.
struct Setting {
  long long requested;
  long long truth;
};

Setting settingOf(const std::string& line) {
  Setting setting = {0, 0};
  std::sscanf(line.c_str(), "settime %lld %lld", &setting.requested, &setting.truth);
  return setting;
}

TEST(PosixEndToEnd, CleanMinuteSetsTheClockOnTheMinuteMark) {
  Outcome outcome = runToEnd({"2"}, {{"SIGCLK_FAKE_AT", kStartLateInMinute}}, 150);
  ASSERT_EQ(outcome.out.substr(outcome.out.size() - 11), "No errors.\n") << outcome.out;
  ASSERT_EQ(outcome.log.size(), 5u) << outcome.out;
  EXPECT_EQ(outcome.log.back(), "break off");
  Setting time = settingOf(outcome.log[2]);
  Setting date = settingOf(outcome.log[3]);
  // The time is set to a whole minute, within 5 ms of the true one.
  EXPECT_EQ(time.requested % 60000000000LL, 0);
  EXPECT_LT(std::llabs(time.requested - time.truth), 5000000) << time.requested - time.truth;
  // Setting the date keeps the time of day the clock has just been given.
  EXPECT_LT(std::llabs((date.requested - date.truth) - (time.requested - time.truth)), 5000000);
  legal::CivilTime legal = legal::legalTimeAt(time.requested / 1000000000);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Time set to %02d:%02d:00\n", legal.hour, legal.minute);
  EXPECT_NE(outcome.out.find(expected), std::string::npos) << outcome.out;
  std::fprintf(stderr, "clean minute: clock set %+.3f ms from the minute mark, CPU %.2f %%\n",
               (time.requested - time.truth) / 1e6,
               100.0 * outcome.cpuSeconds / outcome.wallSeconds);
}

// The PC's clock runs 20 s behind true time, so that it passes a change of legal time, or
// midnight, 20 s into the minute being read; each run starts 5.5 s before that minute's mark.
TEST(PosixEndToEnd, RunAcrossALegalTimeChangeOrMidnightIsClean) {
  struct Crossing {
    const char* name;
    dcf77::UtcSeconds minuteMark;  // the true start of the minute read; the clock passes it later
    const char* timeSet;
    const char* dateSet;
  };
  const Crossing crossings[] = {
      {"summer time begins", dcf77::summerTimeStart(2027), "Time set to 03:01:00\n",
       "Date set to 03-28-2027 (MM-DD-YYYY)\n"},
      {"summer time ends", dcf77::summerTimeEnd(2027), "Time set to 02:01:00\n",
       "Date set to 10-31-2027 (MM-DD-YYYY)\n"},
      {"midnight", *dcf77::instantOf(2027, 1, 11, 0, 0, 0), "Time set to 00:01:00\n",
       "Date set to 01-11-2027 (MM-DD-YYYY)\n"},
  };
  std::vector<std::unique_ptr<Session>> sessions;
  for (const Crossing& crossing : crossings) {
    std::string start = std::to_string(crossing.minuteMark - 6) + ".5";
    sessions.push_back(std::make_unique<Session>(
        std::vector<std::string>{"2"},
        std::map<std::string, std::string>{{"SIGCLK_FAKE_AT", start}, {"SIGCLK_FAKE_SKEW", "-20"}},
        false));
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Crossing& crossing = crossings[i];
    Outcome outcome = sessions[i]->finish(100);
    EXPECT_NE(outcome.out.find(crossing.timeSet), std::string::npos)
        << crossing.name << outcome.out;
    EXPECT_NE(outcome.out.find(crossing.dateSet), std::string::npos)
        << crossing.name << outcome.out;
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - std::min<size_t>(11, outcome.out.size())),
              "No errors.\n")
        << crossing.name;
    EXPECT_EQ(outcome.log.size(), 5u) << crossing.name;
    if (outcome.log.size() < 3) continue;
    EXPECT_EQ(settingOf(outcome.log[2]).requested, (crossing.minuteMark + 60) * 1000000000LL)
        << crossing.name;
  }
}

TEST(PosixEndToEnd, ClockTheSystemRefusesIsReported) {
  Outcome outcome = runToEnd(
      {"2"}, {{"SIGCLK_FAKE_CLOCK", "refuse"}, {"SIGCLK_FAKE_AT", kStartLateInMinute}}, 150);
  EXPECT_NE(outcome.out.find("Minutes parity: OK\n\nUnzulässiger Funktionsaufruf in Modul "
                             "SIGCLK   an Adresse 0000:0004\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.err.find("refused to set the clock: Operation not permitted"),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("setcap cap_sys_time+ep"), std::string::npos);
  EXPECT_EQ(outcome.log.back(), "break off");
}

}  // namespace
