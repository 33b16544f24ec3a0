#ifndef SIGCLK_SIM_OPTIONS_H
#define SIGCLK_SIM_OPTIONS_H

// The command line of sigclk-sim, parsed into a run of the simulated PC.

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/simulated_pc.h"
#include "sim/dcf77.h"

namespace simcli {

struct Options {
  sim::Setup setup;
  double trueStart = 0;  // UTC seconds, with fractions, when the program starts
  std::string traceFile;
  bool signalFromGenerator = true;
  dcf77::Impairments impairments;
  std::string error;     // set when the command line is bad
  bool help = false;     // --help: print the usage and run nothing
  bool version = false;  // --version: likewise with the name and version
};

// A time "YYYY-MM-DD HH:MM:SS[.fff]".
std::optional<sim::DateTime> parseDateTime(const std::string& text);
// "SECONDS=KEY,...", KEY one of esc, ctrl-c, ctrl-break, enter or one printable character.
std::optional<std::vector<sim::KeyPress>> parseKeys(const std::string& text);
// "START END" a line; blank lines and lines starting with # are skipped. Empty on a bad line,
// with `error` saying which.
std::optional<std::vector<sim::Interval>> parsePulses(const std::string& text, std::string* error);

// `now` is the true UTC time to use when --at is not given.
Options parseOptions(int argc, char** argv, double now);
// The text of --help, the README's list word for word: the usage and a line or two an option.
std::string usageText();

// A number as a person writes it: no exponent, no trailing zeros ("0", "0.001", "1000000").
std::string plainNumber(double value);

// German legal time of a UTC instant with fractions, as the simulated clock's reading.
sim::DateTime legalReading(double utc);

}  // namespace simcli

#endif
