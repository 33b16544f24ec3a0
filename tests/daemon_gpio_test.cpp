// sigclkd on a GPIO line of the fake chip: its command line, its faults, the power line on every
// way out, the wiring hints, and (for minutes, beside the fake serial device) the samples, their
// stamps and chrony's offset.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#include "tests/posix/daemon_run.h"

namespace {

using daemonrun::Child;
using daemonrun::Chrony;
using daemonrun::Daemon;
using daemonrun::kAhead;
using daemonrun::kGpioChip;
using daemonrun::kLockTime;
using daemonrun::readFile;
using daemonrun::SampleSink;
using daemonrun::TempDir;
using daemonrun::Wiring;
using daemonrun::within;

using Fake = std::map<std::string, std::string>;

int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// The power line's last change in the fake's log was to low, or it was never driven.
bool powerReleased(const std::string& fake) {
  size_t on = fake.rfind("line 27 on");
  return on == std::string::npos || fake.rfind("line 27 off") > on;
}

TEST(GpioCommandLine, MistakesGiveOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--power-line", "27"}, "--power-line and --bias are for a GPIO line"},
      {{"--bias", "pull-up"}, "--power-line and --bias are for a GPIO line"},
      {{"--line", "17", "--bias", "weak"}, "--bias takes pull-up, pull-down or none"},
      {{"--line", "17", "--power-line", "x"}, "--power-line takes a line's offset"},
      {{"--line", "17", "--power-line", "17"}, "--power-line 17 is the pulse input itself"},
      {{"--line", "17", "--input", "cts"}, "--line reads a GPIO line"},
      {{"--line", ""}, "--line takes a line's offset or name"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> command = {SIGCLKD_BINARY, "--device", kGpioChip, "--monitor"};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    Child child(command, {}, dir / "out", dir / "err");
    EXPECT_EQ(child.wait(10), 2) << c.says;
    std::string err = readFile(dir / "err");
    EXPECT_EQ(count(err, c.says), 1) << err;
    EXPECT_EQ(count(err, "\n"), 2) << err;
  }
}

// Faults that waiting will not mend: one line each, status 1, and the power line low again.
TEST(GpioFaults, EachGivesOneLineAndLeavesThePowerLow) {
  struct Case {
    const char* line;
    Fake fake;
    const char* says;
  } cases[] = {
      {"GPIO99", {}, "has no line named 'GPIO99'"},
      {"40", {}, "/dev/gpiochip93 has no line 40: its 28 lines are 0 to 27"},
      {"17",
       {{"SIGCLK_FAKE_GPIO_HELD", "17:gpio-keys"}},
       "line 17 (GPIO17) of /dev/gpiochip93 is held by 'gpio-keys'"},
      {"17", {{"SIGCLK_FAKE_GPIO_KERNEL", "v1"}}, "no GPIO character device uAPI v2"},
      {"GPIO27", {}, "--power-line 27 is the pulse input itself, line 27 (GPIO27)"},
  };
  TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    std::string name = "fault" + std::to_string(index++);
    Daemon daemon(dir, name, {"--line", c.line, "--power-line", "27", "--monitor"}, c.fake,
                  Wiring::Gpio);
    EXPECT_EQ(daemon.process().wait(5), 1) << daemon.log();
    EXPECT_EQ(count(daemon.log(), c.says), 1) << daemon.log();
    // The start line, the fault, the stop.
    EXPECT_EQ(count(daemon.log(), "\n"), 3) << daemon.log();
    EXPECT_TRUE(powerReleased(daemon.fakeLog())) << daemon.fakeLog();
  }
  // The held line is met after the power line was driven: it went high, then low.
  EXPECT_NE(readFile(dir / "fault2.fake").find("line 27 on"), std::string::npos);
}

TEST(GpioFaults, AMissingChipIsRetriedOnceLoggedUntilItComes) {
  TempDir dir;
  std::string unplugged = dir / "gone.unplugged";
  daemonrun::writeFile(unplugged, "");
  Daemon daemon(dir, "gone", {"--line", "17", "--power-line", "27", "--monitor"}, {}, Wiring::Gpio);
  ASSERT_TRUE(within(5, [&] { return daemon.logs("trying again every 5 s"); })) << daemon.log();
  sleep(6);
  EXPECT_EQ(count(daemon.log(), "cannot open /dev/gpiochip93: No such file or directory"), 1)
      << daemon.log();
  unlink(unplugged.c_str());
  EXPECT_TRUE(within(10, [&] { return daemon.logs("/dev/gpiochip93 is back"); })) << daemon.log();
  EXPECT_TRUE(within(5, [&] { return daemon.logs("edge source: kernel events"); })) << daemon.log();
  daemon.expectCleanStop();
}

TEST(GpioPower, HighWhileRunningAndLowAfterTermAndInt) {
  TempDir dir;
  for (int signal : {SIGTERM, SIGINT}) {
    std::string name = "power" + std::to_string(signal);
    Daemon daemon(dir, name, {"--line", "GPIO17", "--power-line", "27", "--monitor"}, {},
                  Wiring::Gpio);
    ASSERT_TRUE(within(5, [&] { return daemon.logs("edge source: kernel events"); }))
        << daemon.log();
    sleep(2);
    EXPECT_NE(daemon.fakeLog().find("line 27 on"), std::string::npos) << daemon.fakeLog();
    EXPECT_EQ(daemon.fakeLog().find("line 27 off"), std::string::npos) << daemon.fakeLog();
    double before = daemonrun::monotonicSeconds();
    daemon.process().signal(signal);
    EXPECT_EQ(daemon.process().wait(5), 0) << daemon.log();
    EXPECT_LT(daemonrun::monotonicSeconds() - before, 1.0);
    EXPECT_TRUE(powerReleased(daemon.fakeLog())) << daemon.fakeLog();
    EXPECT_TRUE(daemon.logs("receiver power released")) << daemon.log();
  }
}

// Every edge is the kernel's stamp of it, however late the daemon reads the event; on the
// monotonic event clock the stamps still lie on the true edges.
TEST(GpioStamps, RecordedEdgesAreTheKernelsStampsHoweverLateRead) {
  struct Case {
    const char* name;
    Fake fake;
    double within;  // seconds; the recording has microseconds
  } cases[] = {
      {"late", {{"SIGCLK_FAKE_GPIO_DELAY", "0.02"}}, 1.5e-6},
      {"monotonic", {{"SIGCLK_FAKE_GPIO_KERNEL", "monotonic"}}, 1e-4},
  };
  TempDir dir;
  std::vector<std::unique_ptr<Daemon>> daemons;
  for (const Case& c : cases) {
    daemons.push_back(std::make_unique<Daemon>(
        dir, c.name,
        std::vector<std::string>{"--line", "17", "--power-line", "27", "--record", dir / c.name},
        c.fake, Wiring::Gpio));
  }
  sleep(5);
  for (size_t i = 0; i < daemons.size(); ++i) {
    daemons[i]->process().signal(SIGTERM);
    EXPECT_EQ(daemons[i]->process().wait(5), 0) << daemons[i]->log();
    // The recording's "rise LINE SYSTEM" and "fall LINE SYSTEM" lines: a pulse each pair.
    std::istringstream lines(readFile(dir / cases[i].name));
    std::string line;
    double start = -1;
    double end = 0;
    int count = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind;
      double lineClock = 0;
      double system = 0;
      if (!(words >> kind >> lineClock >> system)) continue;
      if (kind == "rise") start = system;
      if (kind != "fall" || start < 0) continue;
      end = system;
      ++count;
      // The fake's pulses start kAhead before a second of the system clock, for 0.1 or 0.2 s.
      double second = std::round(start + kAhead);
      EXPECT_NEAR(start + kAhead, second, cases[i].within) << cases[i].name;
      double length = end - start;
      EXPECT_NEAR(length, std::round(length * 10) / 10, 2 * cases[i].within) << cases[i].name;
    }
    EXPECT_GE(count, 3) << cases[i].name << "\n" << daemons[i]->log();
  }
}

// A line that never moves and an inverted receiver get the hints a serial port's would.
TEST(GpioWiringHints, AStillLineAndAnInvertedOneAreNamed) {
  TempDir dir;
  Daemon still(dir, "still", {"--line", "17", "--power-line", "27", "--monitor"},
               {{"SIGCLK_FAKE_SIGNAL", "none"}}, Wiring::Gpio);
  Daemon inverted(dir, "inverted", {"--line", "17", "--power-line", "27", "--monitor"},
                  {{"SIGCLK_FAKE_POLARITY", "inverted"}}, Wiring::Gpio);
  EXPECT_TRUE(within(10, [&] { return still.logs("no pulses on /dev/gpiochip93 for 2.5 s"); }))
      << still.log();
  still.expectCleanStop();
  EXPECT_TRUE(within(40, [&] {
    return inverted.logs(
        "most pulses on line 17 last 750-950 ms: the input looks inverted; "
        "try --invert");
  })) << inverted.log();
  inverted.expectCleanStop();
}

#define REQUIRE_CHRONY()                                                                      \
  if (!Chrony::available(SIGCLK_CHRONY_DIR)) {                                                \
    GTEST_SKIP() << "chronyd is not unpacked in the build tree: run scripts/fetch_chrony.sh " \
                 << SIGCLK_CHRONY_DIR;                                                        \
  }

// One lock's wait for all of it: chrony selects the GPIO line at the serial port's offset; each
// sample on the realtime event clock carries the kernel's stamp of its edge, however late the
// daemon read it; on the monotonic event clock the stamps still lie on the edges; and the GPIO
// line gives the serial port's samples.
TEST(GpioWithChrony, SelectedAtTheSerialPortsOffsetWithTheKernelsStamps) {
  REQUIRE_CHRONY();
  TempDir gpioDir;
  TempDir serialDir;
  Chrony gpioChrony(SIGCLK_CHRONY_DIR, gpioDir,
                    "refclock SOCK " + (gpioDir / "dcf.sock") + " refid DCF poll 2");
  Chrony serialChrony(SIGCLK_CHRONY_DIR, serialDir,
                      "refclock SOCK " + (serialDir / "dcf.sock") + " refid DCF poll 2");
  gpioChrony.start();
  serialChrony.start();
  const std::vector<std::string> line = {"--line", "GPIO17", "--power-line", "27", "--chrony"};
  auto onGpio = [&](const std::string& name, const std::string& socket, Fake fake) {
    std::vector<std::string> arguments = line;
    arguments.push_back(socket);
    return std::make_unique<Daemon>(gpioDir, name, arguments, fake, Wiring::Gpio);
  };
  auto toChrony = onGpio("sigclkd", gpioDir / "dcf.sock", {});
  Daemon serial(serialDir, "sigclkd", {"--chrony", serialDir / "dcf.sock"});
  // Beside them, on the same signal, daemons whose every sample the test checks itself.
  SampleSink lateSink(gpioDir / "late.sock");
  SampleSink monotonicSink(gpioDir / "monotonic.sock");
  SampleSink serialSink(serialDir / "checked.sock");
  auto late = onGpio("late", gpioDir / "late.sock", {{"SIGCLK_FAKE_GPIO_DELAY", "0.02"}});
  auto monotonic =
      onGpio("monotonic", gpioDir / "monotonic.sock", {{"SIGCLK_FAKE_GPIO_KERNEL", "monotonic"}});
  Daemon serialChecked(serialDir, "checked", {"--chrony", serialDir / "checked.sock"});
  auto drain = [&] {
    for (SampleSink* sink : {&lateSink, &monotonicSink, &serialSink}) sink->samples();
  };

  ASSERT_TRUE(within(kLockTime,
                     [&] {
                       drain();
                       return daemonrun::selected(gpioChrony) && daemonrun::selected(serialChrony);
                     }))
      << gpioChrony.chronyc("sources") << toChrony->log() << serialChrony.chronyc("sources");
  EXPECT_TRUE(monotonic->logs("CLOCK_MONOTONIC by the kernel, which has no realtime event clock"))
      << monotonic->log();
  daemonrun::expectTracking(gpioChrony, kAhead, 0.001);
  daemonrun::expectTracking(serialChrony, kAhead, 0.001);
  EXPECT_LT(std::fabs(gpioChrony.systemTimeSlow() - serialChrony.systemTimeSlow()), 0.001)
      << gpioChrony.chronyc("tracking") << serialChrony.chronyc("tracking");
  drain();

  struct Checked {
    const char* name;
    SampleSink& sink;
    double within;  // seconds between a stamp and the fake's edge
  } checked[] = {{"realtime, read up to 20 ms late", lateSink, 1e-5},
                 {"monotonic", monotonicSink, 1e-4}};
  std::map<int64_t, double> serialStamps;
  for (const auto& sample : serialSink.samples()) serialStamps[sample.utc] = sample.stamp;
  for (const Checked& c : checked) {
    ASSERT_FALSE(c.sink.samples().empty()) << c.name;
    daemonrun::expectSound(c.sink, c.name);
    int shared = 0;
    for (const auto& sample : c.sink.samples()) {
      // The fake's edge lies exactly kAhead before the second the sample names.
      EXPECT_LT(std::fabs(sample.stamp + kAhead - static_cast<double>(sample.utc)), c.within)
          << c.name << ": the sample at " << sample.utc;
      auto onSerial = serialStamps.find(sample.utc);
      if (onSerial == serialStamps.end()) continue;
      ++shared;
      EXPECT_LT(std::fabs(onSerial->second - sample.stamp), 0.001) << c.name << " " << sample.utc;
    }
    // Both lines lock within seconds of each other; from then on they give the same seconds.
    EXPECT_GT(shared, static_cast<int>(c.sink.samples().size()) - 10) << c.name;
  }
  toChrony->expectCleanStop();
  late->expectCleanStop();
  monotonic->expectCleanStop();
  serial.expectCleanStop();
  serialChecked.expectCleanStop();
}

}  // namespace
