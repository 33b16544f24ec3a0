// SIGCLK.COM in DOSBox, end to end: DOSBox's directserial port is handed the fake serial
// device, which drives DCD from a DCF77 signal for true time and types keys through SDL.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/dcf77.h"
#include "tests/dos/float_table.h"
#include "tests/simulated_console.h"
#include "tests/true_starts.h"

namespace {

const char kDevice[] = "/dev/sigclk-fake-com1";
const char kNotFound[] = "\r\nChecking DCF Receiver ... Receiver not found!\r\n\r\n";
const char kUsage[] =
    "\r\nUsage: SIGCLK <ComPort>\r\n\r\nComPort = 1-4\r\n\r\n"
    "Connect DCF-Interface to: Output 3@9 or 2@25, Input 1@9 oder 8@25 (COM)\r\n\r\n";

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

double monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// One DOSBox session in a folder of its own, mounted as C:.
class Dosbox {
 public:
  Dosbox() {
    char pattern[] = "/tmp/sigclk-dosbox-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::system(("cp '" SIGCLK_COM_IMAGE "' '" SIGCLK_FLOATCHK_IMAGE "' '" + dir_ + "/'").c_str());
  }
  ~Dosbox() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the commands in DOSBox's shell, then leaves; false when it had to be killed. DOSBox
  // keeps its emulated clock only while the host lets it run: held up (a loaded machine), it
  // drops the time it lost, and the program then times pauses and pulses shorter than they
  // were, which no PC does. A run during which the fake device saw it held up is run again,
  // once; the second run counts, held up or not.
  bool run(const std::vector<std::string>& commands,
           const std::map<std::string, std::string>& environment, double seconds) {
    bool ended = runOnce(commands, environment, seconds);
    if (file("gaps").empty()) return ended;
    std::fprintf(stderr, "DOSBox was held up (ms, true ns):\n%sso it runs again\n",
                 file("gaps").c_str());
    return runOnce(commands, environment, seconds);
  }

  // How the last run ended, with DOSBox's own output and the fake device's log: for a failure.
  std::string ending() const {
    return ending_ + "\nDOSBox's output:\n" + file("dosbox.out") + "the fake device's log:\n" +
           file("log") + "DOSBox held up (ms, true ns):\n" + file("gaps");
  }

  std::string file(const std::string& name) const { return slurp(dir_ + "/" + name); }

  // The fake device's events without their times, and the time of the first "break on".
  std::vector<std::string> events() const {
    std::vector<std::string> events;
    std::istringstream log(file("log"));
    for (std::string line; std::getline(log, line);)
      events.push_back(line.substr(0, line.rfind(' ')));
    return events;
  }
  long long firstBreakOn() const {
    std::istringstream log(file("log"));
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("break on ", 0) == 0) return std::atoll(line.c_str() + 9);
    }
    return 0;
  }

 private:
  bool runOnce(const std::vector<std::string>& commands,
               const std::map<std::string, std::string>& environment, double seconds) {
    for (const char* name : {"log", "gaps"}) std::remove((dir_ + "/" + name).c_str());
    std::ofstream conf(dir_ + "/dosbox.conf", std::ios::binary);
    conf << "[sdl]\nusescancodes=false\n[dosbox]\nmemsize=4\n[cpu]\ncycles=auto\n"
         << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
         << "[serial]\nserial1=directserial realport:" << (kDevice + 5) << "\n"
         << "[autoexec]\nmount c " << dir_ << "\nc:\n";
    for (const std::string& command : commands) conf << command << "\n";
    conf << "exit\n";
    conf.close();
    pid_t pid = fork();
    if (pid == 0) {
      std::string log = dir_ + "/dosbox.out";
      if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
      setenv("HOME", dir_.c_str(), 1);  // DOSBox keeps its own settings there
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("LD_PRELOAD", SIGCLK_FAKE_LIBRARY, 1);
      setenv("SIGCLK_FAKE_DEVICE", kDevice, 1);
      setenv("SIGCLK_FAKE_LOG", (dir_ + "/log").c_str(), 1);
      setenv("SIGCLK_FAKE_GAPS", (dir_ + "/gaps").c_str(), 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      execlp("dosbox", "dosbox", "-conf", (dir_ + "/dosbox.conf").c_str(), "-noconsole",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    double started = monotonicNow();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (monotonicNow() > started + seconds) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ending_ = "DOSBox was killed after " + std::to_string(seconds) + " s";
        return false;
      }
      usleep(50000);
    }
    ending_ = "DOSBox ended after " + std::to_string(monotonicNow() - started) + " s with " +
              (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status)));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string dir_;
  std::string ending_;
};

std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> hostTable_;
void collectLine(const Text& text) { hostTable_.emplace_back(text.chars(), text.size()); }

TEST(DosProgram, UsageForEveryBadTailIsByteExact) {
  Dosbox dosbox;
  const std::vector<std::string> tails = {"5",        "",    "COM1", "0", std::string(100, '1'),
                                          "\xe4\x81", "2 1", "-1"};
  std::vector<std::string> commands;
  for (size_t i = 0; i < tails.size(); ++i) {
    commands.push_back("SIGCLK " + tails[i] + " > U" + std::to_string(i) + ".TXT");
  }
  ASSERT_TRUE(dosbox.run(commands, {}, 60)) << dosbox.ending();
  for (size_t i = 0; i < tails.size(); ++i) {
    EXPECT_EQ(dosbox.file("U" + std::to_string(i) + ".TXT"), kUsage)
        << "tail \"" << tails[i] << "\"";
  }
  for (const std::string& event : dosbox.events()) EXPECT_NE(event, "break on");
}

TEST(DosProgram, SilentOrStuckLineIsNoReceiver) {
  for (const char* signal : {"none", "stuck"}) {
    Dosbox dosbox;
    ASSERT_TRUE(dosbox.run({"SIGCLK 1 > OUT.TXT"}, {{"SIGCLK_FAKE_SIGNAL", signal}}, 60))
        << dosbox.ending();
    EXPECT_EQ(dosbox.file("OUT.TXT"), kNotFound) << signal;
    EXPECT_EQ(dosbox.events(), (std::vector<std::string>{"open", "break on", "break off"}))
        << signal;
  }
}

TEST(DosProgram, FloatResultsMatchTheHostBitForBit) {
  Dosbox dosbox;
  ASSERT_TRUE(dosbox.run({"FLOATCHK > TABLE.TXT"}, {}, 60)) << dosbox.ending();
  hostTable_.clear();
  writeFloatTable(collectLine);
  std::vector<std::string> dos = crlfLines(dosbox.file("TABLE.TXT"));
  ASSERT_EQ(dos.size(), hostTable_.size());
  for (size_t i = 0; i < dos.size(); ++i) EXPECT_EQ(dos[i], hostTable_[i]) << "line " << i + 1;
}

TEST(DosProgram, CtrlCAndCtrlBreakWhileWaitingAreIgnored) {
  Dosbox dosbox;
  ASSERT_TRUE(dosbox.run({"SIGCLK 1 > OUT.TXT"},
                         {{"SIGCLK_FAKE_KEYS", "ctrl-c@2.6,ctrl-break@3.6,esc@5.2"},
                          {"SIGCLK_FAKE_AT", kStartEarlyInMinute}},
                         60))
      << dosbox.ending();
  std::string out = dosbox.file("OUT.TXT");
  EXPECT_NE(out.find("xx\r\nAborted\r\n\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("^C"), std::string::npos) << out;
  std::vector<std::string> events = dosbox.events();
  EXPECT_EQ(events, (std::vector<std::string>{"open", "break on", "key ctrl-c", "key ctrl-break",
                                              "key esc", "break off"}));
}

TEST(DosProgram, EscDuringCaptureAborts) {
  Dosbox dosbox;
  // Started so early in a minute that the program is waiting before the mark the key is timed
  // from; started just before a mark, it would miss that one.
  ASSERT_TRUE(dosbox.run(
      {"SIGCLK 1 > OUT.TXT"},
      {{"SIGCLK_FAKE_KEYS", "esc@mark+10.5"}, {"SIGCLK_FAKE_AT", kStartEarlyInMinute}}, 100))
      << dosbox.ending();
  std::string out = dosbox.file("OUT.TXT");
  size_t digits = out.find("(takes 1 minute) ...\r\n");
  ASSERT_NE(digits, std::string::npos) << out;
  std::string rest = out.substr(digits + 22);
  EXPECT_EQ(rest.substr(rest.find('\r')), "\r\nAborted\r\n\r\n") << out;
  EXPECT_EQ(rest.find('\r'), 11u) << out;  // seconds 0 to 10 timed
  EXPECT_EQ(dosbox.events().back(), "break off");
}

// A minute whose hour the clock refuses: the report, with its umlaut in code page 437.
TEST(DosProgram, RefusedHourGivesTheClockErrorReport) {
  Dosbox dosbox;
  ASSERT_TRUE(dosbox.run({"SIGCLK 1 > OUT.TXT"},
                         {{"SIGCLK_FAKE_SIGNAL", "hour25"}, {"SIGCLK_FAKE_AT", kStartLateInMinute}},
                         150))
      << dosbox.ending();
  std::string out = dosbox.file("OUT.TXT");
  EXPECT_NE(out.find("Minutes parity: OK\r\n\r\nUnzul\x84ssiger Funktionsaufruf in Modul SIGCLK "
                     "  an Adresse 0000:0004\r\n"),
            std::string::npos)
      << out << dosbox.ending();
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  EXPECT_EQ(dosbox.events().back(), "break off");
}

// A whole minute in real time, against sigclk-sim for the same true start.
TEST(DosProgram, CleanMinuteMatchesTheSimulatedPc) {
  Dosbox dosbox;
  ASSERT_TRUE(dosbox.run({"SIGCLK 1 > OUT.TXT"}, {{"SIGCLK_FAKE_AT", kStartLateInMinute}}, 150))
      << dosbox.ending();
  std::string out = dosbox.file("OUT.TXT");
  ASSERT_NE(out.find("No errors.\r\n"), std::string::npos) << out << dosbox.ending();
  EXPECT_EQ(dosbox.events().back(), "break off");

  long long start = dosbox.firstBreakOn();
  ASSERT_GT(start, 0);
  // DOSBox keeps its own time whatever it is told, so the consoles agree up to the clock lines,
  // and again on the date, which DOSBox does set.
  std::string sim;
  bool same = testsupport::agreesWithSimulatedPc(out, start, &sim);
  EXPECT_TRUE(same) << "SIGCLK.COM:\n" << out << "sigclk-sim:\n" << sim;
  EXPECT_EQ(out.substr(out.find("Date parity")), sim.substr(sim.find("Date parity")));
}

}  // namespace
