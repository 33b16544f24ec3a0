#ifndef SIGCLK_CLI_OPTION_TABLE_H
#define SIGCLK_CLI_OPTION_TABLE_H

// A program's command line as one table: each row an option's name, its argument, its help and
// the check that takes it. The parser and the option lines of --help both come from the table,
// so that an option is added, or changed, in one row. Used by the tools around the core
// (sigclkd, sigclk-sim, sigclk-signal), never by the core itself.

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct Option {
  // Without the dashes; nullptr for a row that is a line of --help alone.
  const char* name;
  // Shown after the name ("PATH"); nullptr for an option that takes none.
  const char* argument;
  // Its lines in --help, apart by '\n'; nullptr for an option that the row before it shows with
  // its own (see `label`). For a row without a name: the line printed as it is.
  const char* help;
  // Checks and takes the argument (nullptr for an option without one); false ends the reading.
  std::function<bool(const char* argument)> take;
  // Shown in --help in place of "--name ARGUMENT": several options under one help, or a
  // row without a name shown like an option ("ARG...").
  const char* label = nullptr;
};

using Table = std::vector<Option>;

// How the option lines of --help are laid out: each label `indent` blanks in, its help from
// `column` on. A label too long for that takes a line of its own (`longLabelAlone`), or has its
// help two blanks after it.
struct Layout {
  int indent = 2;
  int column = 18;
  bool longLabelAlone = false;
};

inline std::string helpText(const Table& table, const Layout& layout) {
  std::string text;
  for (const Option& row : table) {
    if (row.help == nullptr) continue;
    if (row.name == nullptr && row.label == nullptr) {
      text += std::string(row.help) + "\n";
      continue;
    }
    std::string label = row.label != nullptr ? row.label
                        : row.argument != nullptr
                            ? std::string("--") + row.name + " " + row.argument
                            : std::string("--") + row.name;
    std::string line = std::string(static_cast<size_t>(layout.indent), ' ') + label;
    const std::string margin(static_cast<size_t>(layout.column), ' ');
    if (line.size() + 2 <= margin.size()) {
      line.resize(margin.size(), ' ');
    } else if (layout.longLabelAlone) {
      line += "\n" + margin;
    } else {
      line += "  ";
    }
    std::string help = row.help;
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
      help.insert(at + 1, margin);
    }
    text += line + help + "\n";
  }
  return text;
}

// What the reading meets that no row takes.
enum class Mistake {
  Unknown,     // an option of no row, or a row's option with an argument it does not take
  NoArgument,  // a row's option without the argument it needs
};

struct Reading {
  // Options end at the first argument that is none, which is left with all after it.
  bool stopAtArgument = false;
  // Told each mistake with the word as given; false ends the reading.
  std::function<bool(Mistake, const char* word)> mistake;
};

// Reads argv's options by `table`, long options only, in the order given. Returns the index of
// the first argument left (everything before it is read), or -1 when a take or a mistake ended
// the reading.
inline int readOptions(int argc, char** argv, const Table& table, const Reading& reading) {
  std::vector<option> longOptions;
  std::vector<const Option*> rows;
  for (const Option& row : table) {
    if (row.name == nullptr) continue;
    longOptions.push_back({row.name, row.argument != nullptr ? required_argument : no_argument,
                           nullptr, static_cast<int>(rows.size()) + 256});
    rows.push_back(&row);
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // getopt_long keeps its place between calls: a second reading in one process starts over.
  optind = 0;
  opterr = 0;
  const char* shortOptions = reading.stopAtArgument ? "+:" : ":";
  int choice;
  while ((choice = getopt_long(argc, argv, shortOptions, longOptions.data(), nullptr)) != -1) {
    bool goOn;
    if (choice >= 256) {
      goOn = rows[static_cast<size_t>(choice - 256)]->take(optarg);
    } else {
      goOn =
          reading.mistake(choice == ':' ? Mistake::NoArgument : Mistake::Unknown, argv[optind - 1]);
    }
    if (!goOn) return -1;
  }
  return optind;
}

}  // namespace cli

#endif
