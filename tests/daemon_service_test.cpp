// What an operator sees of sigclkd: its status line and readiness through a notify socket of the
// test's own, as systemd's service manager would get them, and its --metrics file read by
// Prometheus's own text parser while the daemon runs on the fake serial device.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "refclock/daemon/service_status.h"
#include "refclock/decode/join/sample_quality.h"
#include "tests/posix/daemon_run.h"

namespace {

using daemonrun::Child;
using daemonrun::Daemon;
using daemonrun::kDevice;
using daemonrun::kLockTime;
using daemonrun::readFile;
using daemonrun::SampleSink;
using daemonrun::TempDir;
using daemonrun::within;

constexpr char kReader[] = SIGCLK_SOURCE_DIR "/tests/posix/read_metrics.py";
constexpr char kPython[] = "/usr/bin/python3";

// A notify socket of the test's own: every datagram sigclkd sends, with when it came.
class NotifySink {
 public:
  // `name` is a path, or starts with '@' for the abstract namespace.
  explicit NotifySink(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/'));
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << strerror(errno);
  }
  ~NotifySink() { close(fd_); }
  const std::string& name() const { return name_; }

  struct Message {
    double at;  // system clock, seconds
    std::string text;
  };
  const std::vector<Message>& messages() {
    char buffer[4096];
    ssize_t size;
    while ((size = recv(fd_, buffer, sizeof buffer, 0)) >= 0) {
      messages_.push_back({daemonrun::systemSeconds(), std::string(buffer, size_t(size))});
    }
    return messages_;
  }
  // The STATUS= lines so far.
  std::vector<std::string> statuses() {
    std::vector<std::string> lines;
    for (const Message& m : messages()) {
      std::istringstream in(m.text);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("STATUS=", 0) == 0) lines.push_back(line.substr(7));
      }
    }
    return lines;
  }
  // When the first message holding the line `line` came; 0 for none.
  double first(const std::string& line) {
    for (const Message& m : messages()) {
      if (("\n" + m.text + "\n").find("\n" + line + "\n") != std::string::npos) return m.at;
    }
    return 0;
  }
  int count(const std::string& line) {
    int n = 0;
    for (const Message& m : messages()) n += m.text == line;
    return n;
  }
  std::string all() {
    std::string text;
    for (const Message& m : messages()) text += m.text + "\n--\n";
    return text;
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::vector<Message> messages_;
};

// One sample of the metrics file by its name and labels as read_metrics.py prints them; NaN
// when it has none.
double metric(const std::string& values, const std::string& key) {
  std::istringstream in(values);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + " ", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return std::nan("");
}

std::string metricValues(const std::string& path) {
  return daemonrun::commandOutput(std::string(kPython) + " " + kReader + " values " + path +
                                  " 2>&1");
}

// The fake receiver's last "open" of the device, system clock seconds; 0 for none.
double lastOpen(const std::string& fakeLog) {
  size_t at = fakeLog.rfind("open ");
  return at == std::string::npos ? 0 : std::atof(fakeLog.c_str() + at + 5) * 1e-9;
}

// --- The figures alone, fed as the daemon feeds them ---------------------------------------

refclock::Options deviceAndMetrics(const std::string& device, const std::string& metrics) {
  refclock::Options options;
  options.device = device;
  options.metricsPath = metrics;
  return options;
}

struct Feed {
  explicit Feed(const std::string& device = "/dev/ttyUSB0", const std::string& metrics = "")
      : options(deviceAndMetrics(device, metrics)) {}
  refclock::Options options;
  refclock::HourlySummary counts;
  refclock::Fault gone;
  refclock::Fault silent;
  refclock::ServiceStatus status{options, counts, gone, silent};
  double now = 1000;

  // `n` seconds, each with one clean pulse and a sample that `sample` shapes.
  template <typename Shape>
  void seconds(int n, Shape shape) {
    for (int i = 0; i < n; ++i, now += 1) {
      refclock::SecondReport second;
      second.secondStart = now;
      second.value = 0;
      second.pulses.push_back({now, 0.1, refclock::PulseKind::Labelled});
      status.second(second);
      refclock::Sample sample;
      sample.pulseStart.time = now;
      sample.utc = 1798000000 + static_cast<int64_t>(now);
      if (shape(sample)) sort(sample);
    }
  }
  // As the front door sorts a sample.
  void sort(const refclock::Sample& sample) {
    if (sample.held) {
      status.held(sample);
    } else if (refclock::sendable(sample)) {
      status.sent(sample);
    } else {
      status.withheld(sample);
    }
  }
  void telegram(int64_t utcMinute) {
    refclock::MinuteReport report;
    report.decoded = true;
    report.utcMinute = utcMinute;
    status.minute(report);
  }
};

TEST(ServiceStatus, TheLineSaysTheLockItsFiguresOrWhatKeepsSamplesBack) {
  using refclock::LockState;
  const int64_t minute = 1798029240;  // 2026-12-23 12:34 UTC
  struct Case {
    const char* name;
    void (*feed)(Feed&);
    LockState state;
    const char* line;
  } cases[] = {
      {"at the start", [](Feed&) {}, LockState::Searching,
       "DCF77 searching: nothing sent (no telegram yet), quality 0 %"},
      {"locked",
       [](Feed& f) {
         f.seconds(59, [](refclock::Sample&) { return true; });
         f.telegram(minute);
       },
       LockState::Locked,
       "DCF77 locked: 59 samples a minute, quality 100 %, last telegram 12:34 UTC"},
      {"held by the count",
       [](Feed& f) { f.seconds(30, [](refclock::Sample& s) { return s.held = true; }); },
       LockState::Flywheel,
       "DCF77 flywheel: nothing sent (30 seconds held by the count alone), "
       "quality 100 %"},
      {"withheld",
       [](Feed& f) { f.seconds(20, [](refclock::Sample& s) { return s.missedEdges = true; }); },
       LockState::Locked, "DCF77 locked: nothing sent (20 samples withheld), quality 100 %"},
      {"a minute after the last sample, the lock's reason",
       [](Feed& f) {
         f.seconds(59, [](refclock::Sample&) { return true; });
         f.telegram(minute);
         f.status.lockChanged("two telegrams disagree");
         f.seconds(61, [](refclock::Sample&) { return false; });
       },
       LockState::Searching,
       "DCF77 searching: nothing sent (two telegrams disagree), quality "
       "100 %, last telegram 12:34 UTC"},
      {"silent line",
       [](Feed& f) { f.silent.raise("no pulses on /dev/ttyUSB0 for 2.5 s: receiver unpowered?"); },
       LockState::Locked,
       "DCF77 silent line: nothing sent (no pulses on /dev/ttyUSB0 for 2.5 s: "
       "receiver unpowered?), quality 0 %"},
      {"device missing",
       [](Feed& f) {
         f.gone.raise("cannot open /dev/ttyUSB0: No such file; trying again every 5 s");
       },
       LockState::Searching,
       "DCF77 no device: nothing sent (cannot open /dev/ttyUSB0: No such "
       "file; trying again every 5 s)"},
  };
  for (const Case& c : cases) {
    Feed f;
    c.feed(f);
    EXPECT_EQ(f.status.statusLine(f.now, c.state), c.line) << c.name;
  }
}

// The station --station names is the status line's first word and the metrics' label.
TEST(ServiceStatus, NamesTheStationInTheLineAndTheMetrics) {
  const std::pair<const refclock::TimeCode*, const char*> stations[] = {
      {nullptr, "DCF77"},
      {&refclock::kMsf, "MSF"},
      {&refclock::kWwvb, "WWVB"},
      {&refclock::kJjy, "JJY"},
  };
  for (const auto& [code, name] : stations) {
    TempDir dir;
    Feed f("/dev/ttyAMA0", dir / "sigclkd.prom");
    f.options.station = code;
    refclock::ServiceStatus status{f.options, f.counts, f.gone, f.silent};
    EXPECT_EQ(status.statusLine(f.now, refclock::LockState::Searching),
              std::string(name) + " searching: nothing sent (no telegram yet), quality 0 %");
    std::string why;
    ASSERT_TRUE(status.start(f.now, refclock::LockState::Searching, why)) << why;
    std::string values = metricValues(dir / "sigclkd.prom");
    EXPECT_EQ(metric(values, "sigclkd_samples_sent_total{device=/dev/ttyAMA0,station=" +
                                 std::string(name) + "}"),
              0)
        << values;
  }
}

TEST(ServiceStatus, MetricsParseWithPrometheusAndCarryTheSummarysCounts) {
  TempDir dir;
  Feed f("/dev/a\"b\\c", dir / "sigclkd.prom");
  f.seconds(59, [](refclock::Sample&) { return true; });
  f.telegram(1798029240);
  f.counts.sent();
  f.counts.sent();
  f.counts.withheld();
  f.counts.edge();
  f.counts.missedEdges(3);
  std::string why;
  ASSERT_TRUE(f.status.start(f.now, refclock::LockState::Locked, why)) << why;
  std::string values = metricValues(dir / "sigclkd.prom");
  const std::string labels = "{device=/dev/a\"b\\c,station=DCF77}";
  EXPECT_EQ(metric(values, "sigclkd_samples_sent_total" + labels), 2) << values;
  EXPECT_EQ(metric(values, "sigclkd_samples_withheld_total" + labels), 1) << values;
  EXPECT_EQ(metric(values, "sigclkd_missed_edges_total" + labels), 3) << values;
  EXPECT_EQ(metric(values, "sigclkd_quality_ratio" + labels), 1) << values;
  EXPECT_EQ(metric(values, "sigclkd_last_telegram_timestamp_seconds" + labels), 1798029240);
  EXPECT_EQ(metric(values, "sigclkd_lock_state{device=/dev/a\"b\\c,state=locked,station=DCF77}"), 1)
      << values;
  EXPECT_EQ(metric(values, "sigclkd_lock_state{device=/dev/a\"b\\c,state=searching,station=DCF77}"),
            0)
      << values;
  // Only the file itself is left: the one written beside it was renamed over it.
  EXPECT_EQ(daemonrun::commandOutput("ls -A " + dir.path()), "sigclkd.prom\n");
  EXPECT_EQ(daemonrun::commandOutput("stat -c %a " + (dir / "sigclkd.prom")), "644\n");
}

TEST(DaemonService, AMetricsFileThatCannotBeWrittenEndsTheStart) {
  TempDir dir;
  Child child({SIGCLKD_BINARY, "--device", kDevice, "--metrics", dir / "absent/sigclkd.prom"}, {},
              dir / "out", dir / "err");
  EXPECT_EQ(child.wait(10), 1);
  EXPECT_NE(readFile(dir / "err")
                .find("sigclkd: cannot write the metrics beside " + (dir / "absent/sigclkd.prom")),
            std::string::npos)
      << readFile(dir / "err");
}

// --- The daemon on the fake device ---------------------------------------------------------

// A device missing at the start is named while it is retried, the watchdog is fed all the while,
// and the service is ready only once the device is open.
TEST(DaemonService, AMissingDeviceIsNamedWhileRetriedAndReadyComesOnceItIsOpen) {
  TempDir dir;
  NotifySink notify("@sigclkd-test-" + std::to_string(getpid()) + "-" +
                    dir.path().substr(dir.path().size() - 6));
  daemonrun::writeFile(dir / "sigclkd.unplugged", "");
  Daemon daemon(dir, "sigclkd", {"--shm", "2"},
                {{"NOTIFY_SOCKET", notify.name()}, {"WATCHDOG_USEC", "8000000"}});
  auto named = [&] {
    for (const std::string& line : notify.statuses()) {
      if (line.find("DCF77 no device: nothing sent (cannot open " + std::string(kDevice)) == 0 &&
          line.find("trying again every 5 s") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(within(3, named)) << notify.all() << daemon.log();
  EXPECT_TRUE(within(12, [&] { return notify.count("WATCHDOG=1") >= 2; })) << notify.all();
  EXPECT_EQ(notify.first("READY=1"), 0) << notify.all();
  unlink(daemon.unpluggedPath().c_str());
  ASSERT_TRUE(within(8, [&] { return notify.first("READY=1") > 0; })) << notify.all();
  double opened = lastOpen(daemon.fakeLog());
  EXPECT_GT(opened, 0) << daemon.fakeLog();
  EXPECT_LT(notify.first("READY=1") - opened, 2) << notify.all();
  EXPECT_TRUE(daemon.logs("is back")) << daemon.log();
  daemon.expectCleanStop();
}

// READY=1 within 2 s of the line's opening; the status says searching, then locked; and every
// read of the metrics file meanwhile parses whole, its samples counter the socket's own count.
TEST(DaemonService, ReadyThenSearchingThenLockedWithMetricsThatAlwaysParse) {
  TempDir dir;
  NotifySink notify(dir / "notify");
  SampleSink sink(dir / "dcf.sock");
  std::string metrics = dir / "sigclkd.prom";
  Daemon daemon(dir, "sigclkd", {"--chrony", dir / "dcf.sock", "--metrics", metrics},
                {{"NOTIFY_SOCKET", notify.name()}});
  Child reader({kPython, kReader, "watch", metrics, std::to_string(kLockTime + 60)}, {},
               dir / "reader.out", dir / "reader.out");
  ASSERT_TRUE(within(5, [&] { return notify.first("READY=1") > 0; })) << notify.all();
  double opened = lastOpen(daemon.fakeLog());
  EXPECT_GT(opened, 0) << daemon.fakeLog();
  EXPECT_LT(notify.first("READY=1") - opened, 2) << notify.all();
  ASSERT_FALSE(notify.statuses().empty()) << notify.all();
  EXPECT_EQ(notify.statuses().front().rfind("DCF77 searching: ", 0), 0) << notify.all();

  auto locked = [&] {
    for (const std::string& line : notify.statuses()) {
      if (line.find("DCF77 locked: ") == 0 && line.find(" a minute, quality ") != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(within(kLockTime, locked)) << notify.all() << daemon.log();
  // A file written since the samples began, which the counter may be checked against.
  std::string values;
  EXPECT_TRUE(within(80, [&] {
    sink.samples();
    values = metricValues(metrics);
    const std::string labels = "{device=" + std::string(kDevice) + ",station=DCF77}";
    return metric(values, "sigclkd_samples_sent_total" + labels) >= 10;
  })) << values;
  const std::string labels = "{device=" + std::string(kDevice) + ",station=DCF77}";
  double sent = metric(values, "sigclkd_samples_sent_total" + labels);
  double last = metric(values, "sigclkd_last_sample_timestamp_seconds" + labels);
  // The socket's samples up to the last one the file names: each one sent before it was written.
  int received = 0;
  for (const SampleSink::Received& s : sink.samples()) received += s.utc <= last;
  EXPECT_EQ(received, sent) << values;
  EXPECT_EQ(sink.wrong(), 0);
  EXPECT_EQ(metric(values, "sigclkd_lock_state{device=" + std::string(kDevice) +
                               ",state=locked,station=DCF77}"),
            1)
      << values;

  reader.signal(SIGTERM);
  EXPECT_EQ(reader.wait(5), 0) << readFile(dir / "reader.out");
  EXPECT_NE(readFile(dir / "reader.out").find(" reads, 16 families"), std::string::npos)
      << readFile(dir / "reader.out");
  daemon.expectCleanStop();
}

}  // namespace
