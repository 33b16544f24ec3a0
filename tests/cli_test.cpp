// The command-line table: the option lines of --help as each layout sets them, and the reading
// of the options, their arguments and the mistakes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/option_table.h"

namespace {

TEST(OptionTable, HelpLinesFollowTheLayout) {
  // A row without a name is a heading. The fifth field replaces the name and argument shown, so
  // "second", whose help is null, adds no line of its own.
  cli::Table table = {
      {nullptr, nullptr, "Heading:", nullptr},
      {"name", "ARG", "one line", nullptr},
      {"flag", nullptr, "two\nlines", nullptr},
      {"a-rather-long-name", "ARG", "after it", nullptr},
      {"first", "X", "both of them", nullptr, "--first X, --second Y"},
      {"second", "Y", nullptr, nullptr},
      {nullptr, nullptr, "", nullptr},
  };
  // Help starts at column 18: the indent of 2 and "--name ARG" take 12 characters, so six spaces
  // follow. A label running past that column is followed by two spaces and its help.
  EXPECT_EQ(cli::helpText(table, {2, 18, false}),
            "Heading:\n"
            "  --name ARG      one line\n"
            "  --flag          two\n"
            "                  lines\n"
            "  --a-rather-long-name ARG  after it\n"
            "  --first X, --second Y  both of them\n"
            "\n");
  // Here a label too long for the column sends its help to the next line, still at column 18.
  EXPECT_EQ(cli::helpText(table, {0, 18, true}),
            "Heading:\n"
            "--name ARG        one line\n"
            "--flag            two\n"
            "                  lines\n"
            "--a-rather-long-name ARG\n"
            "                  after it\n"
            "--first X, --second Y\n"
            "                  both of them\n"
            "\n");
}

TEST(OptionTable, ReadsEachRowAndTellsTheMistakes) {
  struct Case {
    std::vector<std::string> words;
    bool stopAtArgument;
    std::string read;  // what the rows and the mistakes were told, in order
    // The program name is index 0. Without stopAtArgument, reading goes on past "b" and returns 3,
    // as if it stood last; with it, reading ends at 2 and --flag goes unread. A row returning
    // false gives -1.
    int left;          // the index returned
  } const cases[] = {
      {{"--name", "a", "--flag", "b"}, false, "name=a flag ", 4},
      {{"--name=a", "b", "--flag"}, false, "name=a flag ", 3},
      {{"--name=a", "b", "--flag"}, true, "name=a ", 2},
      {{"--na", "a"}, false, "name=a ", 3},
      {{"--bogus", "--flag"}, false, "unknown:--bogus flag ", 3},
      {{"--flag=x"}, false, "unknown:--flag=x ", 2},
      {{"--name"}, false, "none:--name ", 2},
      {{"--stop", "--flag"}, false, "stop ", -1},
  };
  for (const Case& c : cases) {
    std::string read;
    // The rows capture this case's read, so each case builds its own table. The comma operator
    // appends first, then returns whether to go on.
    cli::Table table = {
        {"name", "ARG", "",
         [&](const char* a) { return read += std::string("name=") + a + " ", true; }},
        {"flag", nullptr, "", [&](const char*) { return read += "flag ", true; }},
        {"stop", nullptr, "", [&](const char*) { return read += "stop ", false; }},
    };
    cli::Reading reading;
    reading.stopAtArgument = c.stopAtArgument;
    reading.mistake = [&](cli::Mistake kind, const char* word) {
      read += std::string(kind == cli::Mistake::Unknown ? "unknown:" : "none:") + word + " ";
      return true;
    };
    std::vector<std::string> words = c.words;
    // Must come before the pointers are taken: inserting can move the strings and leave argv
    // dangling.
    words.insert(words.begin(), "program");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int left = cli::readOptions(static_cast<int>(words.size()), argv.data(), table, reading);
    EXPECT_EQ(read, c.read) << c.words[0];
    EXPECT_EQ(left, c.left) << c.words[0];
  }
}

}  // namespace
