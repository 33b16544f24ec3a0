// sigclkd as a user meets it: each command as typed at a shell, its exit status and what it says.
// Recordings in the forms users keep them (gzip-compressed, on standard input, from an inverted
// line) replay into the same samples; input that holds no pulse, options that do not apply and
// devices that can never be a serial port are refused at once, in one line.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/posix/daemon_run.h"

namespace {

using daemonrun::monotonicSeconds;
using daemonrun::readFile;
using daemonrun::TempDir;

struct Typed {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;  // how long it took
};

// `command` as a user types it into sh, in `dir`, with `sigclkd` and `sigclk-signal` on the PATH.
Typed type(const TempDir& dir, const std::string& command) {
  std::string bin = std::string(SIGCLKD_BINARY);
  std::string signal = std::string(SIGCLK_SIGNAL_BINARY);
  std::string path = bin.substr(0, bin.rfind('/')) + ":" + signal.substr(0, signal.rfind('/'));
  std::string full = "cd '" + dir.path() + "' && PATH='" + path + "':\"$PATH\" && { " + command +
                     "; } >'" + (dir / "stdout") + "' 2>'" + (dir / "stderr") + "'";
  Typed run;
  double start = monotonicSeconds();
  int status = std::system(full.c_str());
  run.seconds = monotonicSeconds() - start;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(dir / "stdout");
  run.err = readFile(dir / "stderr");
  return run;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The replay's output less its last line, the count of pulses read.
std::string withoutCount(const std::string& out) {
  std::vector<std::string> lines = linesOf(out);
  std::string text;
  for (const std::string& line : lines) {
    if (line.rfind("# ", 0) == 0 && line.find(" pulses, ") != std::string::npos) continue;
    text += line + "\n";
  }
  return text;
}

// Five minutes of a real-looking receiver from 1777881612.5, and the same line as an inverted
// receiver shows it: its pauses as pulses.
void writeRecordings(const TempDir& dir) {
  ASSERT_EQ(
      type(dir, "sigclk-signal --start 1777881612.5 --minutes 5 --real-receiver --output rec.txt")
          .status,
      0);
  std::ifstream in(dir / "rec.txt");
  std::ofstream inverted(dir / "inverted.txt");
  std::string line, start, end, previousEnd;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream(line) >> start >> end;
    // The pause before the first pulse too, from the recording's start. Pulses that overlap are
    // one on the line.
    if (previousEnd.empty()) previousEnd = "1777881612.5";
    if (std::stod(start) > std::stod(previousEnd)) {
      inverted << previousEnd << " " << start << "\n";
      previousEnd = end;
    } else if (std::stod(end) > std::stod(previousEnd)) {
      previousEnd = end;
    }
  }
  // And the pause after the last pulse.
  inverted << previousEnd << " " << std::to_string(std::stod(previousEnd) + 0.8) << "\n";
}

TEST(DaemonReplay, EveryFormOfARecordingGivesTheSameSamples) {
  TempDir dir;
  writeRecordings(dir);
  Typed plain = type(dir, "sigclkd --replay rec.txt");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(linesOf(plain.out).size(), 200u);
  struct Case {
    const char* command;
    bool samePulses;  // the count of pulses too
  } const cases[] = {
      {"gzip -c rec.txt >rec.txt.gz && sigclkd --replay rec.txt.gz", true},
      {"gzip -c rec.txt >named-plain.txt && sigclkd --replay named-plain.txt", true},
      {"gzip -c rec.txt | sigclkd --replay -", true},
      {"sigclkd --replay - <rec.txt", true},
      {"gzip -c rec.txt >rec.gz && sigclkd --replay <(zcat rec.gz)", true},
      {"sigclkd --replay inverted.txt --invert", false},
  };
  for (const Case& c : cases) {
    Typed run = type(dir, std::string("exec bash -c '") + c.command + "'");
    EXPECT_EQ(run.status, 0) << c.command << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.command;
    if (c.samePulses) {
      EXPECT_EQ(run.out, plain.out) << c.command;
    } else {
      EXPECT_EQ(withoutCount(run.out), withoutCount(plain.out)) << c.command;
    }
  }
}

TEST(DaemonReplay, InputWithoutAPulseIsRefusedInOneLine) {
  TempDir dir;
  writeRecordings(dir);
  std::ofstream(dir / "empty.txt") << "";
  std::ofstream(dir / "text.txt") << "Dear diary,\nno pulses today.\n";
  std::ofstream(dir / "comments.txt") << "# a recording\n\n# of nothing\n";
  mkdir((dir / "folder").c_str(), 0700);
  struct Case {
    const char* command;
    const char* says;  // the whole line
  } const cases[] = {
      {"sigclkd --replay empty.txt", "sigclkd: \"empty.txt\" is empty"},
      {"sigclkd --replay /dev/null", "sigclkd: \"/dev/null\" is empty"},
      {"sigclkd --replay text.txt",
       "sigclkd: \"text.txt\" is not a pulse recording: no line is \"START END\" (line 1: text)"},
      {"sigclkd --replay comments.txt",
       "sigclkd: \"comments.txt\" holds no pulse, only comments and blank lines"},
      {"gzip -c empty.txt >empty.gz && sigclkd --replay empty.gz",
       "sigclkd: \"empty.gz\" is empty"},
      {"sigclkd --replay - </dev/null", "sigclkd: standard input is empty"},
      {"sigclkd --replay folder", "sigclkd: cannot read \"folder\": Is a directory"},
      {"gzip -c rec.txt | head -c 3000 >cut.gz && sigclkd --replay cut.gz",
       "sigclkd: cannot read \"cut.gz\": damaged gzip data (unexpected end of file)"},
      {"sigclkd --replay empty.txt --plot empty.svg", "sigclkd: \"empty.txt\" is empty"},
  };
  for (const Case& c : cases) {
    Typed run = type(dir, c.command);
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.err, std::string(c.says) + "\n") << c.command;
    EXPECT_LT(run.seconds, 3) << c.command;
  }
  // A picture of nothing is not left behind.
  EXPECT_NE(access((dir / "empty.svg").c_str(), F_OK), 0);
}

// An inverted line read as it is shows its pauses, 800 to 900 ms long: the monitor's lengths say
// so, and the replay gives the daemon's hint; read with --invert it decodes.
TEST(DaemonReplay, AnInvertedRecordingGetsTheHintAndItsTrueLengths) {
  TempDir dir;
  writeRecordings(dir);
  static const std::regex kLengths(R"(lengths (\d+)-(\d+) ms)");
  struct Case {
    const char* command;
    bool hint;
    int longestAbove;  // ms: the longest pulse of some minute is longer
    int longestBelow;  // ms: and of every minute shorter
  } const cases[] = {
      {"sigclkd --replay inverted.txt --monitor", true, 750, 2000},
      {"sigclkd --replay inverted.txt --monitor --invert", false, 150, 300},
  };
  for (const Case& c : cases) {
    Typed run = type(dir, c.command);
    EXPECT_EQ(run.status, 0) << c.command;
    EXPECT_EQ(run.out.find("# hint: most pulses last 750-950 ms: the input looks inverted; try "
                           "--invert\n") != std::string::npos,
              c.hint)
        << c.command;
    int longest = 0;
    for (const std::string& line : linesOf(run.out)) {
      std::smatch m;
      if (!std::regex_search(line, m, kLengths)) continue;
      longest = std::max(longest, std::stoi(m[2]));
      EXPECT_LT(std::stoi(m[2]), c.longestBelow) << line;
    }
    EXPECT_GT(longest, c.longestAbove) << c.command;
  }
}

TEST(DaemonDevice, OneThatCanNeverBeASerialPortEndsAtOnceInOneLine) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "not a port\n";
  mkdir((dir / "folder").c_str(), 0700);
  mkfifo((dir / "fifo").c_str(), 0600);
  struct Case {
    const char* command;
    const char* says;
  } const cases[] = {
      {"sigclkd --device notes.txt --monitor",
       "sigclkd: cannot use notes.txt: it is a regular file, not a serial port"},
      {"sigclkd --device folder --shm 2",
       "sigclkd: cannot use folder: it is a directory, not a serial port"},
      {"sigclkd --device fifo --monitor",
       "sigclkd: cannot use fifo: it is a FIFO, not a serial port"},
      {"sigclkd --device /dev/null --monitor",
       "sigclkd: cannot use /dev/null: it is a mem device, not a terminal, so not a serial port"},
      {"sigclkd --device missing --record no/such/folder/night.pulses",
       "sigclkd: cannot open no/such/folder/night.pulses for recording: No such file or "
       "directory"},
  };
  for (const Case& c : cases) {
    Typed run = type(dir, c.command);
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.err, std::string(c.says) + "\n") << c.command;
    EXPECT_EQ(run.out, "") << c.command;
    EXPECT_LT(run.seconds, 3) << c.command;
  }
}

// A missing device is waited for; stopped before it came, the daemon claims to have restored
// nothing. A recording that opens but cannot be written says so once, and the daemon runs on.
TEST(DaemonDevice, StoppedWhileItWaitsForTheDeviceItSaysItTouchedNothing) {
  TempDir dir;
  struct Case {
    const char* outputs;
    const char* first;  // a line before the start's, or ""
  } const cases[] = {
      {"--monitor", ""},
      {"--record /dev/full", "cannot write to /dev/full: No space left on device; edges are lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs);
    Typed run = type(dir, std::string("sigclkd --device missing ") + c.outputs +
                              " & sleep 1; kill -INT $!; wait $!");
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines = linesOf(run.err);
    size_t first = *c.first != '\0' ? 1 : 0;
    ASSERT_EQ(lines.size(), 3u + first) << run.err;
    if (first > 0) {
      EXPECT_EQ(lines[0], c.first);
    }
    EXPECT_NE(lines[first + 1].find("cannot open missing: No such file or directory"),
              std::string::npos);
    EXPECT_EQ(lines[first + 2], "stopped: missing was not open, nothing to restore");
  }
}

// The examples that sigclk-signal(1) prints at 80 columns, and the README's for trying sigclkd
// without a receiver, run as printed (a shared recording beside them, as a user would have it).
TEST(Documents, ExamplesRunAsPrinted) {
  TempDir dir;
  const std::string source = SIGCLK_SOURCE_DIR;
  struct Case {
    const char* name;
    std::string extract;  // a shell command that prints the examples
  } const cases[] = {
      {"sigclk-signal(1)", "MANWIDTH=80 man -l '" + source +
                               "/man/sigclk-signal.1' 2>/dev/null | col -bx | "
                               "awk '/^[A-Z]/ { part = $0 } part == \"EXAMPLES\" && /^        /'"},
      {"README.md",
       "awk '/^## / { part = $0 } /^```/ { code = !code; next } "
       "code && part ~ /without a receiver/' '" +
           source + "/README.md'"},
  };
  for (const Case& c : cases) {
    Typed examples = type(dir, c.extract);
    ASSERT_EQ(examples.status, 0) << c.name;
    ASSERT_NE(examples.out.find("sigclk"), std::string::npos) << c.name << ": no examples";
    std::ofstream(dir / "examples.sh") << examples.out;
    type(dir, "sigclk-signal --start 1777881612.5 --minutes 5 | gzip -c >night.pulses.gz");
    Typed run = type(dir, "bash -e examples.sh");
    EXPECT_EQ(run.status, 0) << c.name << ":\n" << examples.out << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n# \\d+ pulses, \\d+ samples")))
        << c.name << ": " << run.out;
  }
}

}  // namespace
