// sigclkd end to end: the real binary on the fake serial device, feeding the real chronyd (in -x
// mode, without the right to set the time) or a socket of the test's own.

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
