#include "tests/posix/daemon_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace daemonrun {

bool privateIpc() {
  const char* set = getenv("SIGCLK_PRIVATE_IPC");
  return set != nullptr && std::string(set) == "1";
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sigclkd-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made != nullptr ? made : "";
  if (!path_.empty()) chmod(path_.c_str(), 0700);
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

std::string commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

double systemSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

double monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Child::Child(const std::vector<std::string>& command, const std::map<std::string, std::string>& env,
             const std::string& outPath, const std::string& errPath) {
  pid_ = fork();
  if (pid_ != 0) return;
  int in = open("/dev/null", O_RDONLY);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

Child::~Child() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait(5);
  }
}

bool Child::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void Child::signal(int number) {
  if (running()) kill(pid_, number);
}

int Child::wait(double seconds) {
  if (!within(seconds, [&] { return !running(); })) {
    kill(pid_, SIGKILL);
    within(5, [&] { return !running(); });
    return -1;
  }
  return status_;
}

Chrony::Chrony(const std::string& binaries, const TempDir& dir, const std::string& refclock,
               int ntpPort)
    : binaries_(binaries), dir_(dir) {
  writeFile(dir_ / "chrony.conf", refclock + "\n" + "pidfile " + (dir_ / "chronyd.pid") + "\n" +
                                      "bindcmdaddress " + (dir_ / "chronyd.sock") + "\n" +
                                      "cmdport 0\n"
                                      "port " +
                                      std::to_string(ntpPort) +
                                      "\n"
                                      "user root\n");
}

Chrony::~Chrony() { stop(); }

bool Chrony::available(const std::string& binaries) {
  return access((binaries + "/usr/sbin/chronyd").c_str(), X_OK) == 0 &&
         access((binaries + "/usr/bin/chronyc").c_str(), X_OK) == 0;
}

void Chrony::start() {
  ++starts_;
  // Without the right to set the time, and with clock control off as well (-x).
  child_ = new Child({"/usr/sbin/capsh", "--drop=cap_sys_time", "--", "-c",
                      "exec " + binaries_ + "/usr/sbin/chronyd -x -d -f " + (dir_ / "chrony.conf")},
                     {}, dir_ / "chronyd.out", dir_ / "chronyd.out");
  within(5, [&] { return access((dir_ / "chronyd.sock").c_str(), F_OK) == 0; });
}

void Chrony::stop() {
  if (child_ == nullptr) return;
  child_->signal(SIGTERM);
  child_->wait(10);
  delete child_;
  child_ = nullptr;
}

std::string Chrony::chronyc(const std::string& command) {
  std::string line =
      binaries_ + "/usr/bin/chronyc -n -h " + (dir_ / "chronyd.sock") + " " + command + " 2>&1";
  return commandOutput(line);
}

double Chrony::systemTimeSlow() {
  std::istringstream lines(chronyc("tracking"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("System time", 0) != 0) continue;
    double value = 0;
    char direction[16] = {};
    if (sscanf(line.c_str(), "System time : %lf seconds %15s", &value, direction) != 2) break;
    return strcmp(direction, "slow") == 0 ? value : -value;
  }
  return std::nan("");
}

std::string Chrony::sourceLine(const std::string& refid) {
  std::istringstream lines(chronyc("sources"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 3 && line.compare(3, refid.size() + 1, refid + " ") == 0) return line;
  }
  return "";
}

std::string Chrony::log() const { return readFile(dir_ / "chronyd.out"); }

Daemon::Daemon(const TempDir& dir, const std::string& name, std::vector<std::string> arguments,
               std::map<std::string, std::string> fake, Wiring wiring)
    : dir_(dir), name_(name) {
  bool gpio = wiring == Wiring::Gpio;
  arguments.insert(arguments.begin(), {SIGCLKD_BINARY, "--device", gpio ? kGpioChip : kDevice});
  fake["LD_PRELOAD"] = SIGCLK_FAKE_LIBRARY;
  fake["SIGCLK_FAKE_DEVICE"] = kDevice;
  if (gpio) fake["SIGCLK_FAKE_GPIOCHIP"] = kGpioChip;
  if (gpio && fake.count("SIGCLK_FAKE_GPIO_POWER") == 0) fake["SIGCLK_FAKE_GPIO_POWER"] = "27";
  if (fake.count("SIGCLK_FAKE_AHEAD") == 0) fake["SIGCLK_FAKE_AHEAD"] = std::to_string(kAhead);
  fake["SIGCLK_FAKE_LOG"] = dir_ / (name + ".fake");
  fake["SIGCLK_FAKE_UNPLUGGED"] = unpluggedPath();
  child_ = std::make_unique<Child>(arguments, fake, dir_ / (name + ".out"), dir_ / (name + ".err"));
}

std::string Daemon::log() const { return readFile(dir_ / (name_ + ".err")); }
std::string Daemon::out() const { return readFile(dir_ / (name_ + ".out")); }
std::string Daemon::fakeLog() const { return readFile(dir_ / (name_ + ".fake")); }
std::string Daemon::unpluggedPath() const { return dir_ / (name_ + ".unplugged"); }

void Daemon::expectCleanStop() {
  double before = monotonicSeconds();
  child_->signal(SIGTERM);
  EXPECT_EQ(child_->wait(5), 0) << log();
  EXPECT_LT(monotonicSeconds() - before, 1.0);
  std::string fake = fakeLog();
  size_t on = fake.rfind(" on ");
  size_t off = fake.rfind(" off ");
  EXPECT_NE(on, std::string::npos) << fake;
  EXPECT_NE(off, std::string::npos) << fake;
  EXPECT_GT(off, on) << "the receiver's power was left on\n" << fake;
  EXPECT_NE(log().find("receiver power released"), std::string::npos) << log();
}

namespace {
// The word of a sources line after `skip` others.
std::string wordOf(const std::string& line, int skip) {
  std::istringstream words(line);
  std::string word;
  for (int i = 0; i <= skip && words >> word; ++i) {
  }
  return word;
}
}  // namespace

int lastReceived(const std::string& line) {
  std::string word = wordOf(line, 5);
  char* end = nullptr;
  long seconds = strtol(word.c_str(), &end, 10);
  return end != word.c_str() && *end == '\0' ? static_cast<int>(seconds) : 100000;
}

double lastOffset(const std::string& line) {
  std::string word = wordOf(line, 6);
  char* end = nullptr;
  double value = strtod(word.c_str(), &end);
  if (end == word.c_str()) return std::nan("");
  size_t from = static_cast<size_t>(end - word.c_str());
  std::string unit = word.substr(from, word.find('[') - from);
  if (unit == "ns") return value * 1e-9;
  if (unit == "us") return value * 1e-6;
  if (unit == "ms") return value * 1e-3;
  if (unit == "s") return value;
  return std::nan("");
}

bool selected(Chrony& chrony, const std::string& refid) {
  return chrony.sourceLine(refid).rfind("#*", 0) == 0;
}

void expectTracking(Chrony& chrony, double slow, double tolerance) {
  double offset = 0;
  bool settled = within(60, [&] {
    offset = chrony.systemTimeSlow();
    return std::fabs(offset - slow) < tolerance;
  });
  EXPECT_TRUE(settled) << "system time " << offset << " s slow\n" << chrony.chronyc("tracking");
}

namespace {
// chrony's SOCK refclock sample.
struct Datagram {
  timeval tv;
  double offset;
  int pulse, leap, pad, magic;
};
}  // namespace

SampleSink::SampleSink(const std::string& path) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

SampleSink::~SampleSink() { close(fd_); }

const std::vector<SampleSink::Received>& SampleSink::samples() {
  Datagram sample;
  while (recv(fd_, &sample, sizeof sample, 0) == static_cast<ssize_t>(sizeof sample)) {
    double stamp = static_cast<double>(sample.tv.tv_sec) + sample.tv.tv_usec * 1e-6;
    double named = std::round(static_cast<double>(sample.tv.tv_sec) + sample.offset +
                              sample.tv.tv_usec * 1e-6);
    // The pulse marks the second kAhead after its stamp.
    double marked = std::round(stamp + kAhead);
    if (named != marked || sample.leap != 0 || sample.pulse != 0 || sample.magic != 0x534f434b) {
      ++wrong_;
    } else if (double off = std::fabs(stamp + kAhead - marked); off > kLate) {
      ++late_;
      latest_ = std::max(latest_, off);
    }
    samples_.push_back({stamp, static_cast<int64_t>(named), sample.leap});
  }
  return samples_;
}

int SampleSink::wrong() {
  samples();
  return wrong_;
}

int SampleSink::late() {
  samples();
  return late_;
}

std::string SampleSink::summary() {
  samples();
  char text[160];
  snprintf(text, sizeof text, "%zu samples, %d naming a wrong second, %d stamped late",
           samples_.size(), wrong_, late_);
  std::string result = text;
  if (late_ > 0) {
    snprintf(text, sizeof text, " (the latest by %.1f ms)", 1e3 * latest_);
    result += text;
  }
  return result;
}

void expectSound(SampleSink& sink, const std::string& name) {
  std::string summary = sink.summary();
  std::printf("%s: %s\n", name.c_str(), summary.c_str());
  EXPECT_EQ(sink.wrong(), 0) << name << ": " << summary;
  int bound = std::max(1, static_cast<int>(sink.samples().size() / 50));
  EXPECT_LE(sink.late(), bound) << name << ": " << summary;
}

SampleRelay::SampleRelay(const std::string& path, const std::string& chronyPath)
    : chronyPath_(chronyPath) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  thread_ = std::thread([this] {
    sockaddr_un chrony{};
    chrony.sun_family = AF_UNIX;
    snprintf(chrony.sun_path, sizeof chrony.sun_path, "%s", chronyPath_.c_str());
    while (!stop_) {
      pollfd ready = {fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      Datagram sample;
      if (recv(fd_, &sample, sizeof sample, 0) != static_cast<ssize_t>(sizeof sample)) continue;
      sendto(fd_, &sample, sizeof sample, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&chrony),
             sizeof chrony);
      double stamp = static_cast<double>(sample.tv.tv_sec) + sample.tv.tv_usec * 1e-6;
      std::lock_guard<std::mutex> hold(lock_);
      passed_.push_back({stamp, stamp + sample.offset, monotonicSeconds()});
    }
  });
}

SampleRelay::~SampleRelay() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::vector<SampleRelay::Passed> SampleRelay::passed() {
  std::lock_guard<std::mutex> hold(lock_);
  return passed_;
}

}  // namespace daemonrun
