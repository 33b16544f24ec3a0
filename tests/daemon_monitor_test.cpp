// sigclkd --monitor on a real terminal: tmux runs it on the fake device, and the test reads the
// screen as a person would, with capture-pane.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/posix/daemon_run.h"

namespace {

using daemonrun::commandOutput;
using daemonrun::kAhead;
using daemonrun::kDevice;
using daemonrun::monotonicSeconds;
using daemonrun::TempDir;
using daemonrun::within;

bool haveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// A tmux server of the test's own, on a socket in the test's folder, with one pane.
class Terminal {
 public:
  Terminal(const TempDir& dir, const std::string& command)
      : tmux_("tmux -S '" + (dir / "tmux") + "'") {
    std::system((tmux_ + " -f /dev/null new-session -d -x 100 -y 24 \"" + command + "\"" +
                 " \\; set-option remain-on-exit on >/dev/null 2>&1")
                    .c_str());
  }
  ~Terminal() { std::system((tmux_ + " kill-server >/dev/null 2>&1").c_str()); }
  // The screen, or with `history` everything that scrolled off it too; lines the terminal wrapped
  // are joined again.
  std::string screen(bool history = false) {
    return commandOutput(tmux_ + " capture-pane -p -J" + (history ? " -S -" : "") + " 2>/dev/null");
  }
  pid_t pid() {
    return static_cast<pid_t>(atol(commandOutput(tmux_ + " list-panes -F '#{pane_pid}'").c_str()));
  }
  bool dead() { return commandOutput(tmux_ + " list-panes -F '#{pane_dead}'").rfind("1", 0) == 0; }

 private:
  std::string tmux_;
};

// The status lines on a screen: "17 1  pulse 102 ms at  +3 ms   0 glitches  quality  90 % ...".
std::vector<std::string> statusLines(const std::string& screen) {
  static const std::regex status("quality +[0-9]+ % [#.]{10}");
  std::vector<std::string> found;
  std::istringstream lines(screen);
  std::string line;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, status)) found.push_back(line);
  }
  return found;
}

// The figure of the status line on the screen, or -1 when there is not exactly one.
int figure(const std::string& screen) {
  std::vector<std::string> found = statusLines(screen);
  std::smatch m;
  static const std::regex percent("quality +([0-9]+) %");
  if (found.size() != 1 || !std::regex_search(found[0], m, percent)) return -1;
  return std::stoi(m[1]);
}

// The fake receiver loses its signal for 12 s: the status line, redrawn in place once a second,
// falls below 50 % within 10 s and climbs back once the signal returns.
TEST(MonitorOnATerminal, StatusLineIsRedrawnInPlaceAndFollowsALostSignal) {
  ASSERT_TRUE(haveTmux()) << "tmux is missing: install Debian's tmux (scripts/test.sh does)";
  TempDir dir;
  std::string quiet = dir / "quiet";
  std::string command =
      "exec env LD_PRELOAD=" + std::string(SIGCLK_FAKE_LIBRARY) + " SIGCLK_FAKE_DEVICE=" + kDevice +
      " SIGCLK_FAKE_AHEAD=" + std::to_string(kAhead) + " SIGCLK_FAKE_QUIET=" + quiet +
      " SIGCLK_FAKE_LOG=" + (dir / "fake") + " SIGCLK_FAKE_UNPLUGGED=" + (dir / "unplugged") + " " +
      SIGCLKD_BINARY + " --device " + kDevice + " --monitor 2>" + (dir / "log");
  Terminal terminal(dir, command);
  std::set<std::string> drawn;
  std::string last;
  auto look = [&] {
    last = terminal.screen();
    std::vector<std::string> found = statusLines(last);
    EXPECT_LE(found.size(), 1u) << last;
    if (found.size() == 1) drawn.insert(found[0]);
    return figure(last);
  };
  ASSERT_TRUE(within(40, [&] { return look() >= 80; })) << last << daemonrun::readFile(dir / "log");

  daemonrun::writeFile(quiet, "");
  double lost = monotonicSeconds();
  ASSERT_TRUE(within(15, [&] { return look() >= 0 && look() < 50; })) << last;
  double fell = monotonicSeconds() - lost;
  within(12 - fell, [&] {
    look();
    return false;
  });
  unlink(quiet.c_str());
  double back = monotonicSeconds();
  EXPECT_TRUE(within(20, [&] { return look() >= 50; })) << last;
  double rose = monotonicSeconds() - back;
  EXPECT_TRUE(within(20, [&] { return look() >= 80; })) << last;
  std::printf(
      "the figure fell below 50 %% %.1f s after the signal was lost, and climbed back "
      "to 50 %% %.1f s after it returned\n",
      fell, rose);
  EXPECT_LE(fell, 10.0);

  // Redrawn, never scrolled: one status line in all the terminal ever showed, many texts in it.
  EXPECT_GE(drawn.size(), 10u);
  std::string all = terminal.screen(true);
  EXPECT_EQ(statusLines(all).size(), 1u) << all;

  // SIGTERM: the status line is cleared, the daemon ends cleanly.
  kill(terminal.pid(), SIGTERM);
  EXPECT_TRUE(within(5, [&] { return terminal.dead(); }));
  EXPECT_EQ(statusLines(terminal.screen(true)).size(), 0u) << terminal.screen(true);
  EXPECT_NE(daemonrun::readFile(dir / "log").find("receiver power released"), std::string::npos);
}

// A receiver wired with the opposite polarity, on a terminal: the hint to try --invert appears
// above the status line, and the minute lines show the pauses the line then carries as pulses,
// 750 ms and longer, not lengths cut short where the bit is read.
TEST(MonitorOnATerminal, AnInvertedReceiverGetsTheHintAndItsTrueLengths) {
  ASSERT_TRUE(haveTmux()) << "tmux is missing: install Debian's tmux (scripts/test.sh does)";
  TempDir dir;
  std::string command = "exec env LD_PRELOAD=" + std::string(SIGCLK_FAKE_LIBRARY) +
                        " SIGCLK_FAKE_DEVICE=" + kDevice +
                        " SIGCLK_FAKE_AHEAD=" + std::to_string(kAhead) +
                        " SIGCLK_FAKE_POLARITY=inverted SIGCLK_FAKE_LOG=" + (dir / "fake") + " " +
                        SIGCLKD_BINARY + " --device " + kDevice + " --monitor 2>" + (dir / "log");
  Terminal terminal(dir, command);
  static const std::regex minuteLine("  lengths ([0-9]+)-([0-9]+) ms  ");
  std::string all;
  int longest = 0;
  auto seen = [&] {
    all = terminal.screen(true);
    std::istringstream lines(all);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
      if (std::regex_search(line, m, minuteLine)) longest = std::max(longest, std::stoi(m[2]));
    }
    return longest > 0 && all.find("try --invert") != std::string::npos;
  };
  ASSERT_TRUE(within(150, seen)) << all << daemonrun::readFile(dir / "log");
  EXPECT_NE(all.find("hint: most pulses on DCD last 750-950 ms: the input looks inverted; try "
                     "--invert"),
            std::string::npos)
      << all;
  EXPECT_GE(longest, 750) << all;
  kill(terminal.pid(), SIGTERM);
  EXPECT_TRUE(within(5, [&] { return terminal.dead(); }));
}

}  // namespace
