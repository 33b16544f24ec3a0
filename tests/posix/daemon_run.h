#ifndef SIGCLK_TESTS_POSIX_DAEMON_RUN_H
#define SIGCLK_TESTS_POSIX_DAEMON_RUN_H

// Runs sigclkd on the fake serial device and chronyd beside it, each in a private folder.
// chronyd never controls a clock here: it runs as `chronyd -x -d -f CONF` without the right to
// set the time, with its configuration, sockets and pid file in a 0700 temporary folder.

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace daemonrun {

constexpr char kDevice[] = "/dev/sigclk-fake-daemon";
// The fake GPIO chip: the receiver's pulses on line 17, its supply on line 27 by default.
constexpr char kGpioChip[] = "/dev/gpiochip93";
constexpr double kAhead = 0.25;    // the fake receiver runs this far ahead of the system clock
constexpr double kLockTime = 300;  // seconds allowed for a lock and chrony's selection

// Whether the program runs in an IPC namespace of its own (tests/posix/private_ipc.sh, its
// CROSSCOMPILING_EMULATOR), where no real server's shared-memory segment can be met.
bool privateIpc();

// For a test that makes or writes shared-memory segments: skipped, saying why, outside one.
#define REQUIRE_PRIVATE_IPC()                                                                 \
  if (!daemonrun::privateIpc()) {                                                             \
    GTEST_SKIP() << "needs an IPC namespace of its own, so that no real server's segment is " \
                    "touched: run it as root or where user namespaces are allowed";           \
  }

// A 0700 temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
// What `command` writes on standard output, through the shell.
std::string commandOutput(const std::string& command);
void writeFile(const std::string& path, const std::string& text);
double monotonicSeconds();
// The system clock, in seconds.
double systemSeconds();
// A UDP port on the loopback that nothing holds just now.
int freeUdpPort();

// A child process with its standard output and error in files.
class Child {
 public:
  Child(const std::vector<std::string>& command, const std::map<std::string, std::string>& env,
        const std::string& outPath, const std::string& errPath);
  ~Child();
  pid_t pid() const { return pid_; }
  bool running();
  void signal(int number);
  // Waits up to `seconds` for the end; the exit status, or -1 (killed then) or 128+signal.
  int wait(double seconds);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// Polls `condition` every 100 ms for up to `seconds`.
template <typename Condition>
bool within(double seconds, Condition condition) {
  double until = monotonicSeconds() + seconds;
  for (;;) {
    if (condition()) return true;
    if (monotonicSeconds() > until) return false;
    struct timespec step = {0, 100000000};
    nanosleep(&step, nullptr);
  }
}

// chronyd and chronyc from the Debian package unpacked into the build tree.
class Chrony {
 public:
  // `refclock` is the refclock line of the configuration (or any lines of it but the files and
  // ports); `ntpPort` the port it serves NTP on, 0 for none.
  Chrony(const std::string& binaries, const TempDir& dir, const std::string& refclock,
         int ntpPort = 0);
  ~Chrony();
  static bool available(const std::string& binaries);
  void start();
  // Stops it by its own pid and waits for it.
  void stop();
  // The output of `chronyc -n COMMAND`.
  std::string chronyc(const std::string& command);
  // "System time" of `chronyc tracking`, in seconds, positive when the system clock is slow; NaN
  // when it cannot be read.
  double systemTimeSlow();
  // The line of `chronyc sources` for the source with refid `refid`, or "".
  std::string sourceLine(const std::string& refid);
  std::string log() const;

 private:
  std::string binaries_;
  const TempDir& dir_;
  Child* child_ = nullptr;
  int starts_ = 0;
};

// How the fake receiver hangs on the machine: on the fake serial device or the fake GPIO chip.
enum class Wiring { Serial, Gpio };

// One sigclkd on the fake device, with its log and the fake's in a private folder. `fake` sets
// the fake device's SIGCLK_FAKE_ variables.
class Daemon {
 public:
  Daemon(const TempDir& dir, const std::string& name, std::vector<std::string> arguments,
         std::map<std::string, std::string> fake = {}, Wiring wiring = Wiring::Serial);
  std::string log() const;
  std::string out() const;
  std::string fakeLog() const;
  bool logs(const std::string& text) const { return log().find(text) != std::string::npos; }
  std::string unpluggedPath() const;
  Child& process() { return *child_; }
  // SIGTERM: status 0 within a second, the receiver's power off.
  void expectCleanStop();

 private:
  const TempDir& dir_;
  std::string name_;
  std::unique_ptr<Child> child_;
};

// The LastRx column of a `chronyc -n sources` line, in seconds (large when not a plain number).
int lastReceived(const std::string& line);
// The offset of its last sample, in seconds (NaN when it cannot be read).
double lastOffset(const std::string& line);
// Whether chrony has selected the source with `refid`.
bool selected(Chrony& chrony, const std::string& refid = "DCF");
// Expects chrony's tracking to settle within a minute on a system clock `slow` seconds slow.
void expectTracking(Chrony& chrony, double slow, double tolerance);

// A SOCK-refclock socket of the test's own: every sample sigclkd sends, checked as it comes
// against the fake receiver, which runs kAhead before the system clock.
class SampleSink {
 public:
  explicit SampleSink(const std::string& path);
  ~SampleSink();
  struct Received {
    double stamp;  // system clock, seconds
    int64_t utc;   // the second the sample names
    int leap;
  };
  // Takes what has arrived; the samples so far.
  const std::vector<Received>& samples();
  // Samples that name a second other than the one their pulse marks, or carry a bad field: never
  // right, however busy the machine.
  int wrong();
  // Samples of the right second stamped more than kLate from its mark: a figure of how busy the
  // machine was when sigclkd woke for the edge.
  int late();
  static constexpr double kLate = 0.005;
  // "N samples, W naming a wrong second, L stamped late (the latest by X ms)".
  std::string summary();

 private:
  int fd_ = -1;
  std::vector<Received> samples_;
  int wrong_ = 0;
  int late_ = 0;
  double latest_ = 0;
};

// Expects no sample of `sink` to name a wrong second, and at most one in fifty (at least one)
// to be stamped late, as a busy machine may wake sigclkd late for an edge; prints the figures.
void expectSound(SampleSink& sink, const std::string& name);

// A SOCK-refclock socket of the test's own in front of chronyd's: every datagram sigclkd sends is
// kept, and passed on to chronyd at once.
class SampleRelay {
 public:
  SampleRelay(const std::string& path, const std::string& chronyPath);
  ~SampleRelay();
  struct Passed {
    double stamp;  // system clock, seconds
    double named;  // the stamp plus the offset: the second it names
    double at;     // when it came (monotonic)
  };
  std::vector<Passed> passed();

 private:
  int fd_ = -1;
  std::string chronyPath_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Passed> passed_;
  std::thread thread_;
};

}  // namespace daemonrun

#endif
