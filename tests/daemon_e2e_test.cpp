// sigclkd end to end: the real binary on the fake serial device, feeding the real chronyd (in -x
// mode, without the right to set the time) or a socket of the test's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/posix/daemon_run.h"

namespace {

using daemonrun::Chrony;
using daemonrun::Daemon;
using daemonrun::kAhead;
using daemonrun::kDevice;
using daemonrun::kLockTime;
using daemonrun::lastReceived;
using daemonrun::selected;
using daemonrun::TempDir;
using daemonrun::within;

#define REQUIRE_CHRONY()                                                                      \
  if (!Chrony::available(SIGCLK_CHRONY_DIR)) {                                                \
    GTEST_SKIP() << "chronyd is not unpacked in the build tree: run scripts/fetch_chrony.sh " \
                 << SIGCLK_CHRONY_DIR;                                                        \
  }

// One lock serves both outputs: a sigclkd sends to a SOCK chronyd and writes an SHM segment that
// a second chronyd reads. Then one chronyd restarts, the device goes and comes back, and the
// daemon goes on through all of it.
TEST(DaemonWithChrony, SamplesAreSelectedAtTheInjectedOffsetAndSurviveRestartsAndUnplugging) {
  REQUIRE_CHRONY();
  REQUIRE_PRIVATE_IPC();
  TempDir sockDir;
  TempDir shmDir;
  // In an IPC namespace of its own: the unit a real server most likely holds, here chronyd's.
  const int unit = 2;
  Chrony sock(SIGCLK_CHRONY_DIR, sockDir,
              "refclock SOCK " + (sockDir / "dcf.sock") + " refid DCF poll 2");
  Chrony shm(SIGCLK_CHRONY_DIR, shmDir,
             "refclock SHM " + std::to_string(unit) + " refid DCF poll 2");
  sock.start();
  shm.start();
  Daemon daemon(sockDir, "sigclkd",
                {"--chrony", sockDir / "dcf.sock", "--shm", std::to_string(unit)});

  ASSERT_TRUE(within(kLockTime, [&] { return selected(sock) && selected(shm); }))
      << sock.chronyc("sources") << shm.chronyc("sources") << daemon.log();
  // The system clock agrees with the receiver's telegrams, so the first one starts the lock.
  EXPECT_TRUE(daemon.logs("-> locked: one telegram agrees with the system clock")) << daemon.log();
  daemonrun::expectTracking(sock, kAhead, 0.001);
  daemonrun::expectTracking(shm, kAhead, 0.001);

  // chronyd restarted: nothing blocks, and the new one gets samples again.
  sock.stop();
  EXPECT_TRUE(within(10, [&] { return daemon.logs("chronyd is not listening"); })) << daemon.log();
  sock.start();
  EXPECT_TRUE(within(60, [&] { return selected(sock); })) << sock.chronyc("sources");
  EXPECT_TRUE(daemon.logs("chronyd is listening on " + (sockDir / "dcf.sock") + " again"))
      << daemon.log();

  // The device unplugged and plugged in again: samples stop, and come back without a restart.
  daemonrun::writeFile(daemon.unpluggedPath(), "");
  EXPECT_TRUE(within(10, [&] { return daemon.logs("stopped answering"); })) << daemon.log();
  EXPECT_TRUE(within(20, [&] { return lastReceived(shm.sourceLine("DCF")) >= 8; }))
      << shm.chronyc("sources");
  unlink(daemon.unpluggedPath().c_str());
  EXPECT_TRUE(within(10, [&] { return daemon.logs(std::string(kDevice) + " is back"); }))
      << daemon.log();
  EXPECT_TRUE(within(kLockTime, [&] { return lastReceived(shm.sourceLine("DCF")) <= 4; }))
      << shm.chronyc("sources") << daemon.log();
  // Each fault is logged when it starts and when it ends, not once a second.
  std::string log = daemon.log();
  size_t gone = 0;
  for (size_t at = log.find("stopped answering"); at != std::string::npos;
       at = log.find("stopped answering", at + 1)) {
    ++gone;
  }
  EXPECT_EQ(gone, 1u) << log;

  ASSERT_TRUE(daemon.process().running());
  daemon.expectCleanStop();
}

// Each station through a real chronyd, side by side: sigclkd --station on the fake receiver
// giving that station's signal, chrony's SOCK source selected, the system's offset that of the
// fake receiver's clock and the source's own within 1 ms.
TEST(DaemonWithChrony, EachStationsSourceIsSelectedAtTheFakeClocksOffset) {
  REQUIRE_CHRONY();
  struct Case {
    const char* station;
    const char* refid;
  } const cases[] = {{"dcf77", "DCF"}, {"msf", "MSF"}, {"wwvb", "WWVB"}, {"jjy", "JJY"}};
  struct Run {
    explicit Run(const Case& c) : c(c) {}
    const Case& c;
    TempDir dir;
    std::unique_ptr<Chrony> chrony;
    std::unique_ptr<Daemon> daemon;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<Run>(c);
    std::string sock = run->dir / "station.sock";
    run->chrony = std::make_unique<Chrony>(
        SIGCLK_CHRONY_DIR, run->dir, "refclock SOCK " + sock + " refid " + c.refid + " poll 2");
    run->chrony->start();
    run->daemon = std::make_unique<Daemon>(
        run->dir, "sigclkd", std::vector<std::string>{"--station", c.station, "--chrony", sock},
        std::map<std::string, std::string>{{"SIGCLK_FAKE_STATION", c.station}});
    runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    SCOPED_TRACE(run->c.station);
    Chrony& chrony = *run->chrony;
    // The signal's chain alone, which reads the other stations, takes some minutes more.
    double lockTime = run->c.station == std::string("dcf77") ? kLockTime : 2 * kLockTime;
    if (!within(lockTime, [&] { return selected(chrony, run->c.refid); })) {
      ADD_FAILURE() << chrony.chronyc("sources") << run->daemon->log();
      continue;
    }
    daemonrun::expectTracking(chrony, kAhead, 0.001);
    std::string line;
    EXPECT_TRUE(within(30, [&] {
      line = chrony.sourceLine(run->c.refid);
      return std::fabs(daemonrun::lastOffset(line)) < 0.001;
    })) << line;
    run->daemon->expectCleanStop();
  }
}

// How many times `text` is in `log`.
size_t countOf(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// Where a second's phase as sent lies from the fake receiver's second marks, in seconds.
double fromMark(const daemonrun::SampleRelay::Passed& p, double late = 0) {
  double phase = p.stamp + kAhead - late;
  return phase - std::round(phase);
}

// A machine that reaches an NTP server: chronyd follows one on the loopback, and takes the
// second's phase alone from sigclkd, by the DCFP line of sigclkd(8). The receiver's telegrams
// never pass a check (an hour 25), so no full sample can ever be had: the phase alone is
// combined with the server's time within seconds. It stops at once when the signal is lost, and
// when the receiver's pulses jump by 100 ms none of them goes out until the phase is found again.
TEST(DaemonWithChrony, PhaseAloneIsCombinedWithAnNtpServerAndStopsWithTheSignal) {
  REQUIRE_CHRONY();
  TempDir serverDir;
  TempDir dir;
  int port = daemonrun::freeUdpPort();
  ASSERT_GT(port, 0);
  // A server as a network gives one: its stamps a few milliseconds coarse.
  Chrony server(SIGCLK_CHRONY_DIR, serverDir,
                "local stratum 1\nallow 127.0.0.1\nbindaddress 127.0.0.1\nclockprecision 0.002",
                port);
  server.start();
  // The man page's line; the fake receiver runs kAhead early, so its offset is -kAhead.
  std::string dcfp = "refclock SOCK " + (dir / "dcfp.sock") + " refid DCFP pps width 0.1 offset " +
                     std::to_string(-kAhead) + " delay 0.002 poll 0 filter 1";
  Chrony chrony(
      SIGCLK_CHRONY_DIR, dir,
      "server 127.0.0.1 port " + std::to_string(port) + " minpoll -4 maxpoll -4 iburst\n" + dcfp);
  chrony.start();
  ASSERT_TRUE(within(30, [&] { return chrony.sourceLine("127.0.0.1").rfind("^*", 0) == 0; }))
      << chrony.chronyc("sources") << chrony.log();

  daemonrun::SampleRelay relay(dir / "phase.sock", dir / "dcfp.sock");
  double started = daemonrun::monotonicSeconds();
  Daemon daemon(dir, "sigclkd", {"--chrony-phase", dir / "phase.sock"},
                {{"SIGCLK_FAKE_SIGNAL", "hour25"},
                 {"SIGCLK_FAKE_QUIET", dir / "quiet"},
                 {"SIGCLK_FAKE_LATE", dir / "late"}});
  std::string line;
  ASSERT_TRUE(within(45 - (daemonrun::monotonicSeconds() - started),
                     [&] {
                       line = chrony.sourceLine("DCFP");
                       return line.rfind("#*", 0) == 0 || line.rfind("#+", 0) == 0;
                     }))
      << chrony.chronyc("sources") << daemon.log();
  EXPECT_LT(std::fabs(daemonrun::lastOffset(line)), 0.001) << line;
  for (const auto& p : relay.passed()) EXPECT_LT(std::fabs(fromMark(p)), 0.001) << p.stamp;
  for (const auto& p : relay.passed()) EXPECT_EQ(p.named, std::round(p.stamp)) << p.stamp;

  // The signal lost: nothing more goes out, and chrony's last sample ages from then on (a line
  // it cannot read gives an age past any bound).
  daemonrun::writeFile(dir / "quiet", "");
  double lost = daemonrun::systemSeconds();
  size_t before = relay.passed().size();
  sleep(5);
  int age = daemonrun::lastReceived(chrony.sourceLine("DCFP"));
  EXPECT_GE(age, 3) << chrony.chronyc("sources");
  EXPECT_LE(age, daemonrun::systemSeconds() - lost + 2) << chrony.chronyc("sources");
  std::vector<daemonrun::SampleRelay::Passed> passed = relay.passed();
  for (size_t i = before; i < passed.size(); ++i) EXPECT_LT(passed[i].stamp, lost);
  unlink((dir / "quiet").c_str());
  EXPECT_TRUE(within(15, [&] { return relay.passed().size() > passed.size(); })) << daemon.log();

  // The pulses 100 ms late: none of them goes out before the phase is found again on them, and
  // then they do.
  size_t heldBefore = countOf(daemon.log(), "phase: held");
  daemonrun::writeFile(dir / "late", "");
  double shifted = daemonrun::systemSeconds();
  // The phase found again is logged before its first second goes out: whatever came before the
  // log showed it came before that.
  bool refound = within(60, [&] {
    std::vector<daemonrun::SampleRelay::Passed> sofar = relay.passed();
    if (countOf(daemon.log(), "phase: held") > heldBefore) return true;
    passed = sofar;
    return false;
  });
  EXPECT_TRUE(refound) << daemon.log();
  for (const auto& p : passed) {
    if (p.stamp > shifted) ADD_FAILURE() << "a late pulse went out at " << p.stamp << daemon.log();
  }
  EXPECT_TRUE(daemon.logs("phase: not held for 10 s")) << daemon.log();
  EXPECT_TRUE(within(5, [&] { return relay.passed().size() > passed.size(); })) << daemon.log();
  passed = relay.passed();
  EXPECT_LT(std::fabs(fromMark(passed.back(), 0.1)), 0.001) << passed.back().stamp;

  ASSERT_TRUE(daemon.process().running());
  daemon.expectCleanStop();
}

}  // namespace
