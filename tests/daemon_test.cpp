// sigclkd's command line, its outputs and wiring hints, and its edge sources on the fake serial
// device: refused waits, waits that never wake, edges lost between wakes, a signal lost and
// back, receivers wired another way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <utility>

#include "refclock/daemon/hourly_summary.h"
#include "refclock/daemon/outputs.h"
#include "refclock/frontend/front_door.h"
#include "refclock/frontend/recording.h"
#include "refclock/frontend/wiring_hints.h"
#include "refclock/replay/replay.h"
#include "sim/dcf77.h"
#include "tests/posix/daemon_run.h"

namespace {

using daemonrun::Child;
using daemonrun::Chrony;
using daemonrun::Daemon;
using daemonrun::kAhead;
using daemonrun::kLockTime;
using daemonrun::readFile;
using daemonrun::SampleSink;
using daemonrun::TempDir;
using daemonrun::within;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome runSigclkd(const std::vector<std::string>& arguments) {
  TempDir dir;
  std::vector<std::string> command = {SIGCLKD_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  Child child(command, {}, dir / "out", dir / "err");
  int status = child.wait(10);
  return {status, readFile(dir / "out"), readFile(dir / "err")};
}

int lineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(DaemonCommandLine, MistakesGiveOneLineAPointerAndStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--device"}, "needs an argument"},
      {{"--com", "5", "--monitor"}, "--com takes a port from 1 to 4"},
      {{"--shm", "x", "--device", "/dev/null"}, "--shm takes a unit"},
      {{"--power", "usb", "--monitor", "--device", "/dev/null"}, "--power takes txd, dtr"},
      {{"--input", "dtr", "--monitor", "--device", "/dev/null"}, "--input takes dcd, cts"},
      {{"--source", "irq", "--monitor", "--device", "/dev/null"}, "--source takes auto"},
      {{"--station", "loran", "--monitor", "--device", "/dev/null"},
       "--station takes dcf77, msf, wwvb or jjy, not 'loran'"},
      {{"--replay", "x", "--station", "DCF77"}, "--station takes dcf77, msf, wwvb or jjy"},
      {{"--monitor"}, "no receiver"},
      {{"--replay", "x", "--device", "/dev/null"}, "--replay opens no device"},
      {{"--replay", "x", "--power", "dtr"}, "--replay opens no device: --power does not apply"},
      {{"--replay", "x", "--chrony", "/run/x.sock"}, "--chrony does not apply"},
      {{"--replay", "x", "--shm", "2"}, "--shm does not apply"},
      {{"--replay", "x", "--input", "cts"}, "--input does not apply"},
      {{"--source", "poll", "--replay", "x"}, "--source does not apply"},
      {{"--replay", "x", "--chrony-phase", "p.sock"}, "--replay opens no device"},
      {{"--replay", "x", "--metrics", "sigclkd.prom"}, "--metrics does not apply"},
      {{"--chrony-phase"}, "needs an argument"},
      {{"--plot", "x.svg", "--monitor", "--device", "/dev/null"}, "--plot draws a recording"},
      {{"--plot", "x.svg"}, "--plot draws a recording: it needs --replay FILE"},
      {{"--replay", "x", "--title", "night"}, "--title names a picture: it needs --plot"},
      {{"--monitor", "--device", "/dev/null", "extra"}, "unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    Outcome run = runSigclkd(c.arguments);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 2) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("man 8 sigclkd"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(DaemonCommandLine, WithoutAnOutputItShowsTheUsageAndExitsTwo) {
  Outcome run = runSigclkd({"--device", "/dev/ttyS0"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("nothing to do"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Usage: sigclkd"), std::string::npos) << run.err;
}

TEST(DaemonCommandLine, HelpAndVersionExitZero) {
  Outcome help = runSigclkd({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--chrony PATH"), std::string::npos);
  EXPECT_NE(help.out.find("--chrony-phase PATH"), std::string::npos);
  EXPECT_EQ(help.err, "");
  Outcome version = runSigclkd({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sigclkd 1.0.0\n");
}

TEST(DaemonCommandLine, ComPortsMapLikeSigclk) {
  TempDir dir;
  Child child({SIGCLKD_BINARY, "--com", "3", "--monitor"}, {{"SIGCLK_COM3", dir / "absent"}},
              dir / "out", dir / "err");
  EXPECT_TRUE(within(5, [&] { return readFile(dir / "err").find("absent") != std::string::npos; }))
      << readFile(dir / "err");
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(5), 0);
}

refclock::Sample sampleAt(int64_t second, int32_t nanoseconds, int64_t utc,
                          refclock::LeapState leap) {
  refclock::Sample sample;
  sample.pulseStart.realtime = refclock::RealtimeStamp::fromNanoseconds(
      second * refclock::kNanosecondsPerSecond + nanoseconds);
  sample.utc = utc;
  sample.leap = leap;
  return sample;
}

TEST(ChronySocket, SendsChronysSampleLayout) {
  TempDir dir;
  SampleSink sink(dir / "dcf.sock");
  refclock::ChronySocket chrony(dir / "dcf.sock");
  chrony.send(sampleAt(1798000000, 750123456, 1798000001, refclock::kLeapInserted));
  const auto& samples = sink.samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].utc, 1798000001);
  EXPECT_EQ(samples[0].leap, 1);
  EXPECT_NEAR(samples[0].stamp, 1798000000.750123, 1e-6);
}

// The phase alone: the stamp as read, referred to the nearest whole second of the system clock.
TEST(ChronySocket, SendsThePhaseReferredToTheNearestSecond) {
  TempDir dir;
  SampleSink sink(dir / "dcfp.sock");
  refclock::ChronySocket chrony(dir / "dcfp.sock");
  chrony.sendPhase(sampleAt(1798000000, 750123456, 0, refclock::kNoLeap).pulseStart);
  chrony.sendPhase(sampleAt(1798000001, 499999999, 0, refclock::kNoLeap).pulseStart);
  chrony.sendPhase(sampleAt(1798000002, 2000, 0, refclock::kNoLeap).pulseStart);
  const auto& samples = sink.samples();
  ASSERT_EQ(samples.size(), 3u);
  const int64_t named[] = {1798000001, 1798000001, 1798000002};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(samples[i].utc, named[i]);
    EXPECT_EQ(samples[i].leap, 0);
  }
  EXPECT_NEAR(samples[0].stamp, 1798000000.750123, 1e-6);
  EXPECT_NEAR(samples[2].stamp, 1798000002.000002, 1e-6);
}

TEST(ChronySocket, NeverBlocksWithoutChronyd) {
  TempDir dir;
  refclock::ChronySocket chrony(dir / "absent.sock");
  double before = daemonrun::monotonicSeconds();
  for (int i = 0; i < 1000; ++i)
    chrony.send(sampleAt(1798000000 + i, 0, 1798000000 + i, refclock::kNoLeap));
  EXPECT_LT(daemonrun::monotonicSeconds() - before, 0.5);
}

// The segment of a unit: one that was there before is left alone; one made during the test is
// removed when it ends, however it ends.
class SegmentGuard {
 public:
  explicit SegmentGuard(int unit) : key_(0x4e545030 + unit), existed_(id() >= 0) {}
  ~SegmentGuard() {
    if (seen_ != nullptr) shmdt(seen_);
    if (!existed_ && id() >= 0) shmctl(id(), IPC_RMID, nullptr);
  }
  bool existed() const { return existed_; }
  int id() const { return shmget(key_, 0, 0); }
  const void* attach() { return seen_ = shmat(id(), nullptr, SHM_RDONLY); }

 private:
  key_t key_;
  bool existed_;
  const void* seen_ = nullptr;
};

// Run in an IPC namespace of its own: unit 2, the one a real server most likely holds, is ours.
TEST(SharedMemory, WritesAModeOneSampleWithCountAndValid) {
  REQUIRE_PRIVATE_IPC();
  const int unit = 2;
  SegmentGuard segment(unit);
  ASSERT_FALSE(segment.existed()) << "the namespace already holds unit " << unit;
  refclock::SharedMemory shm(unit);
  std::string why;
  ASSERT_TRUE(shm.attach(why)) << why;
  ASSERT_GE(segment.id(), 0);
  struct Segment {
    int mode, count;
    time_t clockSec;
    int clockUsec;
    time_t receiveSec;
    int receiveUsec;
    int leap, precision, nsamples, valid;
    unsigned clockNsec, receiveNsec;
    int dummy[8];
  };
  const Segment* seen = static_cast<const Segment*>(segment.attach());
  ASSERT_NE(seen, reinterpret_cast<const Segment*>(-1));
  int countBefore = seen->count;
  shm.write(sampleAt(1798000000, 750123456, 1798000001, refclock::kLeapDeleted));
  EXPECT_EQ(seen->mode, 1);
  EXPECT_EQ(seen->count, countBefore + 2);
  EXPECT_EQ(seen->valid, 1);
  EXPECT_EQ(seen->clockSec, 1798000001);
  EXPECT_EQ(seen->clockNsec, 0u);
  EXPECT_EQ(seen->receiveSec, 1798000000);
  EXPECT_EQ(seen->receiveUsec, 750123);
  EXPECT_EQ(seen->receiveNsec, 750123456u);
  EXPECT_EQ(seen->leap, 2);
  // Units 2 and up are for anyone, as ntpd and chrony expect.
  shmid_ds info;
  ASSERT_EQ(shmctl(segment.id(), IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);
}

TEST(WiringHints, NameTheFixForWhatTheLinesShow) {
  struct Case {
    const char* name;
    double pulseLength;  // of the pulses on the chosen input; 0 for none
    bool ctsMoves;
    const char* hint;  // "" for none
  } cases[] = {
      {"clean", 0.1, false, ""},
      {"inverted", 0.85, false,
       "most pulses on DCD last 750-950 ms: the input looks inverted; try --invert"},
      {"pulses on CTS", 0, true, "no pulses on DCD for 10 s, but pulses on CTS: try --input cts"},
      {"both inputs move", 0.1, true, ""},
      // A recording keeps one line and not which input it was.
      {"inverted recording", 0.85, false,
       "most pulses last 750-950 ms: the input looks inverted; try --invert"},
      {"recording of CTS", 0, true, ""},
  };
  for (const Case& c : cases) {
    bool recording = std::string(c.name).find("recording") != std::string::npos;
    refclock::WiringHints hints = recording ? refclock::WiringHints(false)
                                            : refclock::WiringHints(refclock::Input::Dcd, false);
    std::string given;
    for (int second = 0; second < 40; ++second) {
      double t = second;
      if (c.pulseLength > 0) given += hints.pulse(c.pulseLength, t + c.pulseLength);
      if (c.ctsMoves) {
        given += hints.lines(0, TIOCM_CTS, t);
        given += hints.lines(TIOCM_CTS, 0, t + 0.1);
      }
    }
    EXPECT_EQ(given, c.hint) << c.name;
  }
}

// An event's time: the system clock's second and the line's clock.
refclock::EdgeTime when(int64_t systemSecond, double lineTime) {
  refclock::EdgeTime at;
  at.time = lineTime;
  at.realtime =
      refclock::RealtimeStamp::fromNanoseconds(systemSecond * refclock::kNanosecondsPerSecond);
  return at;
}

TEST(HourlySummary, SumsEachHourOfTheSystemClockAndStartsAfresh) {
  using refclock::LockState;
  refclock::HourlySummary summary;
  const int64_t hour = 1798045200;  // 2026-12-23 17:00 UTC
  refclock::MinuteReport good;
  good.decoded = true;
  good.glitches = 1;
  refclock::MinuteReport damaged;
  damaged.glitches = 2;
  EXPECT_EQ(summary.at(when(hour + 10, 0), LockState::Searching), "");
  summary.minute(good, LockState::OneTelegram);
  EXPECT_EQ(summary.at(when(hour + 70, 60), LockState::Locked), "");
  EXPECT_EQ(summary.at(when(0, 0), LockState::Locked), "") << "an event without a time";
  summary.minute(damaged, LockState::Flywheel);
  summary.minute(damaged, LockState::Searching);
  summary.missedEdges(2);
  summary.withheld();
  summary.held();
  summary.held();
  EXPECT_EQ(summary.at(when(hour + 3000, 1860), LockState::Locked), "");
  EXPECT_EQ(summary.at(when(hour + 3600, 2460), LockState::Searching),
            "hour: 1 minutes decoded, 2 damaged (1 carried by the flywheel), 5 glitches, "
            "2 missed edges, 1 samples withheld, 2 seconds held by the count, locked 40 min");
  EXPECT_EQ(summary.at(when(hour + 7200, 6060), LockState::Searching),
            "hour: 0 minutes decoded, 0 damaged (0 carried by the flywheel), 0 glitches, "
            "0 missed edges, 0 samples withheld, 0 seconds held by the count, locked 0 min");
}

// The samples of a replay's output, as "START UTC LEAP" lines.
std::vector<std::string> replayedSamples(const std::string& text) {
  std::vector<std::string> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') samples.push_back(line);
  }
  return samples;
}

// Two runs of the daemon's chain (front door, recorder) on generated pulses, the second after a
// restart of the line's clock, with coarse starts and missed edges among them: the replay of
// what was recorded prints the samples sent, to the microsecond, and no other.
TEST(Recording, TwoRunsRecordedAndReplayedGiveTheSamplesSent) {
  struct Sent : refclock::DoorListener {
    void held(const refclock::Sample&) override { ++heldSeconds; }
    void withheld(const refclock::Sample&) override { ++withheldSamples; }
    void send(const refclock::Sample& s) override {
      refclock::RealtimeStamp start = s.pulseStart.realtime.toMicroseconds();
      char line[80];
      snprintf(line, sizeof line, "%lld.%06d %lld %d", static_cast<long long>(start.wholeSeconds()),
               start.nanosecondsOfSecond() / 1000, static_cast<long long>(s.utc),
               static_cast<int>(s.leap));
      lines.push_back(line);
    }
    std::vector<std::string> lines;
    int withheldSamples = 0;
    int heldSeconds = 0;
  } sent;
  TempDir dir;
  const double start = 1798045200.37;  // 2026-12-23 17:00:00.37 UTC
  int pulses = 0;
  for (int run = 0; run < 2; ++run) {
    refclock::FrontDoor door(sent, refclock::WiringHints(false));
    refclock::RecordingWriter recording(dir / "pulses");
    std::string why;
    ASSERT_TRUE(recording.open(refclock::kDcf77, "a test run", &why)) << why;
    const double from = start + run * 1200;
    // The line's clock: an odd fraction of a nanosecond off the system clock, and back near
    // zero for the second run, as after a reboot.
    const double lineClock = (run == 0 ? 86400.1234567891 : 12.987654321) - from;
    int n = 0;
    for (const sim::Interval& pulse : dcf77::pulseTrain(from, 900)) {
      for (bool active : {true, false}) {
        double t = from + (active ? pulse.start : pulse.end);
        refclock::EdgeTime at;
        at.time = t + lineClock;
        at.realtime = refclock::RealtimeStamp::fromSeconds(t);
        at.coarse = active && n % 97 == 40;
        if (active && n % 300 == 200) {
          door.missed(2);
          recording.missed(2);
        }
        recording.edge(at, active);
        door.edge(at, active);
      }
      ++n;
    }
    pulses += n;
  }
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(refclock::replayRecording(dir / "pulses", out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_GT(sent.lines.size(), 1000u);
  EXPECT_GT(sent.withheldSamples, 60);
  EXPECT_EQ(replayedSamples(out.str()), sent.lines);
  EXPECT_NE(out.str().find(
                "# " + std::to_string(pulses) + " pulses, " + std::to_string(sent.lines.size()) +
                " samples, " + std::to_string(sent.withheldSamples) + " withheld" +
                (sent.heldSeconds > 0
                     ? ", " + std::to_string(sent.heldSeconds) + " held by the count alone\n"
                     : "\n")),
            std::string::npos)
      << out.str().substr(out.str().size() - 200);
}

#define REQUIRE_CHRONY()                                                                      \
  if (!Chrony::available(SIGCLK_CHRONY_DIR)) {                                                \
    GTEST_SKIP() << "chronyd is not unpacked in the build tree: run scripts/fetch_chrony.sh " \
                 << SIGCLK_CHRONY_DIR;                                                        \
  }

// Where the driver refuses the wait, or accepts it and never ends it, sigclkd says that it polls
// and why, locks, and chrony tracks the fake receiver's offset.
TEST(EdgeSources, PollingWhereTheWaitFailsTracksTheOffset) {
  REQUIRE_CHRONY();
  struct Case {
    const char* wait;
    const char* why;
  } cases[] = {{"refuse", "refuses TIOCMIWAIT"}, {"never", "waits stay silent"}};
  TempDir dirs[2];
  std::unique_ptr<Chrony> chronys[2];
  std::unique_ptr<Daemon> daemons[2];
  // Beside each, a second one on the same signal whose every sample the test checks itself.
  std::unique_ptr<SampleSink> sinks[2];
  std::unique_ptr<Daemon> checked[2];
  for (int i = 0; i < 2; ++i) {
    chronys[i] =
        std::make_unique<Chrony>(SIGCLK_CHRONY_DIR, dirs[i],
                                 "refclock SOCK " + (dirs[i] / "dcf.sock") + " refid DCF poll 2");
    chronys[i]->start();
    std::map<std::string, std::string> fake = {{"SIGCLK_FAKE_WAIT", cases[i].wait}};
    daemons[i] = std::make_unique<Daemon>(
        dirs[i], "sigclkd", std::vector<std::string>{"--chrony", dirs[i] / "dcf.sock"}, fake);
    sinks[i] = std::make_unique<SampleSink>(dirs[i] / "checked.sock");
    checked[i] = std::make_unique<Daemon>(
        dirs[i], "checked", std::vector<std::string>{"--chrony", dirs[i] / "checked.sock"}, fake);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(within(10, [&] { return daemons[i]->logs("edge source: poll"); }))
        << daemons[i]->log();
    EXPECT_TRUE(daemons[i]->logs(cases[i].why)) << daemons[i]->log();
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(within(kLockTime,
                       [&] {
                         for (auto& sink : sinks)
                           sink->samples();  // drained as they come: a full socket refuses
                         return daemonrun::selected(*chronys[i]);
                       }))
        << cases[i].wait << "\n"
        << chronys[i]->chronyc("sources") << daemons[i]->log();
    daemonrun::expectTracking(*chronys[i], kAhead, 0.002);
    EXPECT_FALSE(sinks[i]->samples().empty()) << checked[i]->log();
    daemonrun::expectSound(*sinks[i], cases[i].wait);
    // Pulse starts are read every millisecond, whatever the rest of the second is read at; a
    // wake late on a busy machine makes its edge coarse, and no sample.
    int off = 0;
    for (const auto& sample : sinks[i]->samples()) {
      off += std::fabs(sample.stamp + kAhead - static_cast<double>(sample.utc)) > 0.002;
    }
    EXPECT_LE(off, std::max(1, static_cast<int>(sinks[i]->samples().size() / 50)))
        << cases[i].wait << ": " << sinks[i]->summary();
  }
  for (auto& daemon : daemons) daemon->expectCleanStop();
  for (auto& daemon : checked) daemon->expectCleanStop();
}

// SIGTERM ends the daemon within a second whatever the source, a wait that never wakes included.
TEST(EdgeSources, TermEndsEverySourceWithinASecond) {
  struct Case {
    const char* source;
    const char* wait;
  } cases[] = {{"wait", "wake"}, {"wait", "never"}, {"poll", "wake"}, {"auto", "never"}};
  TempDir dir;
  std::vector<std::unique_ptr<Daemon>> daemons;
  for (const Case& c : cases) {
    daemons.push_back(
        std::make_unique<Daemon>(dir, std::string(c.source) + "-" + c.wait,
                                 std::vector<std::string>{"--source", c.source, "--record",
                                                          dir / (std::string(c.source) + c.wait)},
                                 std::map<std::string, std::string>{{"SIGCLK_FAKE_WAIT", c.wait}}));
  }
  sleep(4);
  for (size_t i = 0; i < daemons.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].source) + " with waits that " + cases[i].wait);
    EXPECT_TRUE(daemons[i]->process().running()) << daemons[i]->log();
    daemons[i]->expectCleanStop();
  }
}

int occurrences(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// A system call that fails is said once, with what it costs, however often it fails again (the
// device unplugged and back): the daemon runs on, or where it cannot run, ends at once with
// status 1 and the receiver never powered.
TEST(FailingCalls, EachIsLoggedOnceAndTheDaemonRunsOnOrEndsCleanly) {
  struct Case {
    const char* call;
    const char* source;
    const char* says;
    bool runs;
  } cases[] = {
      {"socket", "auto", "cannot make a socket for chronyd (Too many open files); samples for",
       true},
      {"tcsetattr", "auto", "cannot set CLOCAL on /dev/sigclk-fake-daemon (Input/output error)",
       true},
      {"timer_create", "auto", "wake timer (Resource temporarily unavailable): the line is polled",
       true},
      {"timer_create", "poll", "wake timer (Resource temporarily unavailable): the line is polled",
       true},
      {"timer_create", "wait", "a wait on the line could not end on silence", false},
  };
  TempDir dir;
  std::vector<std::unique_ptr<Daemon>> daemons;
  for (const Case& c : cases) {
    std::string name = std::string(c.call) + "-" + c.source;
    daemons.push_back(std::make_unique<Daemon>(
        dir, name, std::vector<std::string>{"--source", c.source, "--chrony", dir / name},
        std::map<std::string, std::string>{{"SIGCLK_FAKE_FAIL", c.call}}));
  }
  sleep(3);
  for (auto& daemon : daemons) daemonrun::writeFile(daemon->unpluggedPath(), "");
  sleep(1);
  for (auto& daemon : daemons) unlink(daemon->unpluggedPath().c_str());
  for (size_t i = 0; i < daemons.size(); ++i) {
    const Case& c = cases[i];
    Daemon& daemon = *daemons[i];
    SCOPED_TRACE(std::string(c.call) + " failing, --source " + c.source);
    if (!c.runs) {
      EXPECT_EQ(daemon.process().wait(1), 1) << daemon.log();
      EXPECT_EQ(daemon.fakeLog().find("break on"), std::string::npos) << daemon.fakeLog();
    } else {
      EXPECT_TRUE(within(8, [&] { return daemon.logs("is back"); })) << daemon.log();
      EXPECT_TRUE(daemon.process().running()) << daemon.log();
    }
    EXPECT_EQ(occurrences(daemon.log(), c.says), 1) << daemon.log();
    EXPECT_FALSE(daemon.logs("not listening")) << daemon.log();
    if (c.runs) daemon.expectCleanStop();
  }
  EXPECT_TRUE(daemons[2]->logs("for want of a wake timer")) << daemons[2]->log();
}

// Two edges between two wakes: the driver's counts show them, the minute gives no samples after
// them, and no sample ever names a wrong second. The run's recording, replayed, gives the samples
// that chrony got and withholds the same.
TEST(EdgeSources, EdgesLostBetweenWakesAreCountedAndNoSampleIsWrong) {
  TempDir dir;
  SampleSink sink(dir / "dcf.sock");
  Daemon daemon(dir, "sigclkd", {"--chrony", dir / "dcf.sock", "--record", dir / "pulses"},
                {{"SIGCLK_FAKE_WAIT", "late"}});
  // Samples come in the fake's third minute and the first half of the next; a span of more
  // than two minutes holds a lock, a damaged minute within it and the samples after it.
  ASSERT_TRUE(within(kLockTime + 200, [&] {
    const auto& samples = sink.samples();
    return !samples.empty() && samples.back().utc - samples.front().utc > 120 &&
           daemon.logs("did not show");
  })) << daemon.log();
  daemonrun::expectSound(sink, "edges lost between wakes");
  for (const auto& sample : sink.samples()) {
    int64_t minute = sample.utc / 60;
    EXPECT_FALSE(minute % 3 == 0 && sample.utc % 60 >= 30)
        << "a sample at " << sample.utc << " after an edge the line did not show";
  }
  daemon.expectCleanStop();
  Outcome replay = runSigclkd({"--replay", dir / "pulses"});
  EXPECT_EQ(replay.status, 0) << replay.err;
  std::vector<std::string> replayed = replayedSamples(replay.out);
  const auto& sent = sink.samples();
  ASSERT_EQ(replayed.size(), sent.size()) << replay.out;
  for (size_t i = 0; i < sent.size(); ++i) {
    double stamp = 0;
    long long utc = 0;
    int leap = -1;
    ASSERT_EQ(sscanf(replayed[i].c_str(), "%lf %lld %d", &stamp, &utc, &leap), 3) << replayed[i];
    // chrony gets the microseconds cut, the replay prints them rounded.
    EXPECT_NEAR(stamp, sent[i].stamp, 1.5e-6) << replayed[i];
    EXPECT_EQ(utc, sent[i].utc) << replayed[i];
    EXPECT_EQ(leap, sent[i].leap) << replayed[i];
  }
  EXPECT_NE(replay.out.find(" withheld\n"), std::string::npos) << replay.out;
}

// A signal lost for longer than a silent wait, back while the daemon polls to tell a dead line
// from a wait that never wakes: the waits work, so it keeps waiting and says nothing of polling.
TEST(EdgeSources, SignalBackDuringTheProbeKeepsTheWaits) {
  TempDir dir;
  Daemon daemon(dir, "sigclkd", {"--record", dir / "pulses"},
                {{"SIGCLK_FAKE_QUIET", dir / "quiet"}});
  ASSERT_TRUE(within(10, [&] { return daemon.logs("edge source: wait"); })) << daemon.log();
  // Timed from the fake receiver's seconds, which start kAhead before the system clock's, and
  // away from its minute mark: the last pulse ends just before the loss, the silent wait ends
  // 2.5 s later, and the signal is back 0.8 s into the 2.5 s poll that follows, with a pulse
  // 0.5 s after that.
  auto systemTime = [] {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  };
  auto sleepUntilReceiver = [&](double receiverTime) {
    double delay = receiverTime - kAhead - systemTime();
    if (delay > 0) usleep(static_cast<useconds_t>(delay * 1e6));
  };
  double second = std::floor(systemTime() + kAhead) + 3;
  while (std::fmod(second, 60) > 52) ++second;
  sleepUntilReceiver(second + 0.3);
  daemonrun::writeFile(dir / "quiet", "");
  sleepUntilReceiver(second + 3.5);
  unlink((dir / "quiet").c_str());
  sleepUntilReceiver(second + 8);
  EXPECT_FALSE(daemon.logs("edge source: poll")) << daemon.log();
  EXPECT_FALSE(daemon.logs("waits stay silent")) << daemon.log();
  // The edges the poll saw are not counted again as edges the wait missed.
  EXPECT_FALSE(daemon.logs("did not show")) << daemon.log();
  daemon.expectCleanStop();
}

// A receiver with the opposite polarity gets a hint naming --invert, and locks with it; one on
// CTS gets a hint naming --input cts.
TEST(WiringHints, ReceiversWiredAnotherWayAreNamedAndLockOnceFixed) {
  TempDir dir;
  SampleSink sink(dir / "fixed.sock");
  Daemon inverted(dir, "inverted", {"--monitor"}, {{"SIGCLK_FAKE_POLARITY", "inverted"}});
  Daemon fixed(dir, "fixed", {"--invert", "--chrony", dir / "fixed.sock"},
               {{"SIGCLK_FAKE_POLARITY", "inverted"}});
  Daemon onCts(dir, "cts", {"--monitor"}, {{"SIGCLK_FAKE_INPUT", "cts"}});
  EXPECT_TRUE(within(30, [&] { return onCts.logs("try --input cts"); })) << onCts.log();
  EXPECT_NE(onCts.out().find("try --input cts"), std::string::npos) << onCts.out();
  onCts.expectCleanStop();
  EXPECT_TRUE(within(150, [&] { return inverted.logs("try --invert"); })) << inverted.log();
  EXPECT_NE(inverted.out().find("try --invert"), std::string::npos) << inverted.out();
  inverted.expectCleanStop();
  EXPECT_TRUE(within(kLockTime, [&] { return sink.samples().size() >= 10; })) << fixed.log();
  daemonrun::expectSound(sink, "inverted, --invert");
  EXPECT_FALSE(fixed.logs("hint:")) << fixed.log();
  fixed.expectCleanStop();
}

}  // namespace

namespace {

// The fake receiver gives each station's pulses (SIGCLK_FAKE_STATION): recorded by sigclkd
// --station, whose run names the station, each pulse starts and ends where that station's shape
// puts it in the receiver's second, in tenths: a JJY module's as it gives them, not as the
// decoder reads them.
TEST(FakeDevice, GivesEachStationsShape) {
  struct Case {
    const char* station;
    std::set<std::pair<int, int>> shapes;  // {start, end} in tenths of the receiver's second
  } cases[] = {
      {"dcf77", {{0, 1}, {0, 2}}},
      {"msf", {{0, 1}, {0, 2}, {0, 3}, {0, 5}}},
      {"wwvb", {{0, 2}, {0, 5}, {0, 8}}},
      // A call sign's gaps lie on its 200 ms grid too.
      {"jjy",
       {{8, 10},
        {5, 10},
        {2, 10},
        {0, 2},
        {2, 4},
        {4, 6},
        {6, 8},
        {0, 6},
        {2, 8},
        {4, 10},
        {6, 10},
        {0, 4}}},
  };
  TempDir dir;
  std::vector<std::unique_ptr<Daemon>> daemons;
  for (const Case& c : cases) {
    daemons.push_back(std::make_unique<Daemon>(
        dir, c.station,
        std::vector<std::string>{"--station", c.station, "--record", dir / c.station},
        std::map<std::string, std::string>{{"SIGCLK_FAKE_STATION", c.station}}));
  }
  sleep(5);
  for (size_t i = 0; i < daemons.size(); ++i) {
    const Case& c = cases[i];
    daemons[i]->expectCleanStop();
    std::istringstream lines(readFile(dir / c.station));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind(std::string("start station ") + c.station + " sigclkd ", 0), 0u) << line;
    double start = -1;
    int count = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind;
      double lineClock = 0, system = 0;
      if (!(words >> kind >> lineClock >> system)) continue;
      if (kind == "rise") start = system + kAhead;
      if (kind != "fall" || start < 0) continue;
      double second = std::floor(start + 0.05);
      std::pair<int, int> shape = {static_cast<int>(std::lround((start - second) * 10)),
                                   static_cast<int>(std::lround((system + kAhead - second) * 10))};
      EXPECT_TRUE(c.shapes.count(shape) != 0)
          << c.station << ": a pulse from " << shape.first << " to " << shape.second << " tenths";
      ++count;
    }
    EXPECT_GE(count, 3) << c.station << "\n" << daemons[i]->log();
  }
}

}  // namespace
