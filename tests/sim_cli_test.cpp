// sigclk-sim's command line, which outside checks depend on.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class SimCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sigclk-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  Result run(const std::string& arguments) {
    std::string command = std::string(SIGCLK_SIM_BINARY) + " " + arguments + " >'" + dir_ +
                          "/out' 2>'" + dir_ + "/err' </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ + "/out"),
            slurp(dir_ + "/err")};
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(SimCli, BadOptionsExitTwoWithAMessage) {
  const char* cases[] = {
      "--signal bogus 1", "--at 2026-13-01 1",       "--at '2026-03-29 02:30:00' 1",
      "--keys 1=f5 1",    "--speed fast 1",          "--frobnicate 1",
      "--tail 1 2",       "--pulses /nonexistent 1",
  };
  const std::string pointer =
      "Try 'sigclk-sim --help' for the options, or 'man sigclk-sim' for the whole story.\n";
  for (const char* arguments : cases) {
    Result result = run(arguments);
    EXPECT_EQ(result.status, 2) << arguments;
    // One line that says what is wrong, then the pointer.
    EXPECT_EQ(result.err.find("sigclk-sim: "), 0u) << arguments;
    EXPECT_EQ(result.err.find('\n') + 1 + pointer.size(), result.err.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - std::min(pointer.size(), result.err.size())),
              pointer);
    EXPECT_EQ(result.out, "") << arguments;
  }
}

TEST_F(SimCli, RangesAreWrittenAsAPersonWritesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"--speed -1", "--speed wants a number from 0 to 1000000, not \"-1\""},
      {"--cost 0", "--cost wants a number from 0.001 to 100000, not \"0\""},
      {"--stretch 800", "--stretch wants a number from -90 to 700, not \"800\""},
      {"--seed -1", "--seed wants a whole number from 0 to 4294967295, not \"-1\""},
      {"--seed 4294967296", "--seed wants a whole number from 0 to 4294967295, not \"4294967296\""},
      {"--seed 2.5", "--seed wants a whole number from 0 to 4294967295, not \"2.5\""},
      {"--com 1.5", "--com wants a whole number from 1 to 4, not \"1.5\""},
      {"--limit 0.5", "--limit wants a number from 1 to 10000000, not \"0.5\""},
  };
  for (const auto& [arguments, message] : cases) {
    Result result = run(std::string(arguments) + " 1");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), std::string("sigclk-sim: ") + message);
  }
}

// --help is the README's list of options, word for word; both answers end the run at once.
TEST_F(SimCli, HelpIsTheReadmeListAndVersionNamesTheProgram) {
  std::string readme = slurp(std::string(SIGCLK_SOURCE_DIR) + "/README.md");
  size_t section = readme.find("## The simulated PC: `sigclk-sim`");
  ASSERT_NE(section, std::string::npos);
  size_t from = readme.find("```\n", section) + 4;
  std::string listed = readme.substr(from, readme.find("```\n", from) - from);
  Result help = run("--help --frobnicate 1");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "usage: " + listed);
  EXPECT_EQ(help.err, "");
  std::string sectionText = readme.substr(section, readme.find("\n## ", section + 1) - section);
  std::regex option("--[a-z]+");
  for (std::sregex_iterator it(sectionText.begin(), sectionText.end(), option), end; it != end;
       ++it) {
    EXPECT_NE(help.out.find(it->str()), std::string::npos) << it->str();
  }
  Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("sigclk-sim \\d+\\.\\d+\\.\\d+\n")))
      << version.out;
  // After the options, --help is the program's own tail, which it does not know.
  Result tail = run("--speed 0 -- --help");
  EXPECT_EQ(tail.out.substr(0, 25), "\r\nUsage: SIGCLK <ComPort>");
}

TEST_F(SimCli, CleanRunWritesConsoleBytesAndTrace) {
  Result result =
      run("--speed 0 --at '2026-12-23 10:14:21.250' --clock '2026-12-23 10:08:39.63' "
          "--trace '" +
          path("trace") + "' --tail '  2'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "\r\nChecking DCF Receiver ... OK.\r\nWaiting for end of minute ...\r\n" +
                std::string(37, 'x') + "\r\nReading time information (takes 1 minute) ...\r\n" +
                "00000000000000000010101101001000010111000111001001011001000\r\n"
                "Hours parity: OK\r\nMinutes parity: OK\r\nTime set to 10:16:00\r\n"
                "Date parity: OK\r\nDate set to 12-23-2026 (MM-DD-YYYY)\r\nNo errors.\r\n");
  std::string trace = slurp(path("trace"));
  std::regex form(
      "(\\d+\\.\\d{3,} out 0x2FB 0x40\n)"
      "(\\d+\\.\\d{3,} settime 10:16:00 ok\n)"
      "(\\d+\\.\\d{3,} setdate 12/23/2026 ok\n)"
      "(\\d+\\.\\d{3,} out 0x2FB 0x00\n)"
      "(\\d+\\.\\d{3,} end\n)"
      "clock 2026-12-23 10:16:00\\.0\\d\n");
  EXPECT_TRUE(std::regex_match(trace, form)) << trace;
}

TEST_F(SimCli, PulseFileAndKeys) {
  std::ofstream(path("pulses")) << "# presence pulse\n\n0.1 0.2\r\n  1.1\t1.2\n";
  Result result = run("--speed 0 --pulses '" + path("pulses") + "' --keys 0.5=ctrl-c,1.5=esc 3");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "\r\nChecking DCF Receiver ... OK.\r\nWaiting for end of minute ...\r\nx\r\n"
            "Aborted\r\n\r\n");
  std::ofstream(path("bad")) << "0.1 0.2\n0.5\n";
  Result bad = run("--speed 0 --pulses '" + path("bad") + "' 3");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
}

TEST_F(SimCli, ArgumentsJoinIntoTheTail) {
  Result joined = run("--speed 0 -- 1 2");
  EXPECT_EQ(joined.out.substr(0, 25), "\r\nUsage: SIGCLK <ComPort>");
  Result single = run("--speed 0 --signal none --trace '" + path("trace") + "' 4");
  EXPECT_EQ(single.out, "\r\nChecking DCF Receiver ... Receiver not found!\r\n\r\n");
  EXPECT_NE(slurp(path("trace")).find("out 0x2EB 0x40"), std::string::npos);
}

TEST_F(SimCli, RunThatNeverEndsStopsAtTheLimit) {
  std::ofstream(path("pulses")) << "0.1 0.2\n";
  Result result = run("--speed 0 --limit 30 --pulses '" + path("pulses") + "' 1");
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.err.find("--limit"), std::string::npos);
}

}  // namespace
