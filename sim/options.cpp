/*
 * Reads the command line into the Options that main() runs, and holds the parsers for times, keys
 * and pulse files that it needs. parseOptions() builds a table whose callbacks write into one
 * Reading, then settles the tail, start time and PC clock once all options are known, because
 * these depend on each other. A bad value does not throw or exit: fail() records a message in
 * options.error, which the caller has to check first. usageText() builds the same table, so the
 * help and the parser share their rows.
 */
#include "sim/options.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/option_table.h"

namespace simcli {
namespace {

// Seconds, negative for behind: 5 min 42.37 s, as the help of --clock says.
constexpr double kDefaultClockOffset = -342.37;  // the PC's clock is this far off by default

bool parseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "5x" and "5 " fail, as does an empty text. strtod() also
  // accepts "inf" and "nan" and turns 1e999 into infinity; isfinite() refuses these. `value` is
  // overwritten even on failure.
  return !text.empty() && end == text.c_str() + text.size() && std::isfinite(*value);
}

std::optional<double> utcOf(const sim::DateTime& time) {
  auto instant =
      dcf77::instantOf(time.year, time.month, time.day, time.hour, time.minute, time.second);
  // Empty for a time in the hour skipped in spring, which parseDateTime() lets through.
  if (!instant) return std::nullopt;
  return static_cast<double>(*instant) + time.millisecond / 1000.0;
}

}  // namespace

std::string plainNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string plain = text;
  // Zeros are stripped only down to the decimal point, so 3600.000 becomes "3600." and then "3600"
  // with its own zeros intact. 0.250 becomes "0.25".
  plain.erase(plain.find_last_not_of('0') + 1);
  if (plain.back() == '.') plain.pop_back();
  // A tiny negative such as -0.0001 prints as "-0.000" and would otherwise end up as "-0".
  return plain == "-0" ? "0" : plain;
}

std::optional<sim::DateTime> parseDateTime(const std::string& text) {
  sim::DateTime time;
  char fraction[8] = "";
  int consumed = 0;
  int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &time.year, &time.month,
                           &time.day, &time.hour, &time.minute, &time.second, &consumed);
  // `consumed` is set only once all six fields have matched, so this test must come before its
  // use.
  if (fields != 6) return std::nullopt;
  std::string rest = text.substr(static_cast<size_t>(consumed));
  if (!rest.empty()) {
    // What follows the seconds may only be a point and one to three digits.
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 4) return std::nullopt;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    }
    // Padding with zeros and cutting after three digits gives milliseconds: ".5" becomes "5000",
    // then "500". At most six digits are written, which fit the buffer.
    std::snprintf(fraction, sizeof fraction, "%s000", rest.c_str() + 1);
    fraction[3] = '\0';
    time.millisecond = std::atoi(fraction);
  }
  // Asking for midnight tests the date alone, since the clocks change later in the night. A time
  // in the skipped spring hour therefore passes: --clock may use it, as a PC clock can show
  // anything, and --at refuses it later through utcOf().
  if (!dcf77::instantOf(time.year, time.month, time.day, 0, 0, 0) || time.hour > 23 ||
      time.minute > 59 || time.second > 59 || time.hour < 0 || time.minute < 0 || time.second < 0) {
    return std::nullopt;
  }
  return time;
}

// "2.5=esc,4=q" gives Esc at 2.5 s and q at 4 s. Presses keep the order of the list and are not
// sorted by time, and one bad item voids the whole list.
std::optional<std::vector<sim::KeyPress>> parseKeys(const std::string& text) {
  std::vector<sim::KeyPress> keys;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    // Splitting at the first equals sign lets "3==" mean the key "=". A comma cannot be a key,
    // because it has already ended the item.
    size_t equals = item.find('=');
    double at = 0;
    if (equals == std::string::npos || !parseNumber(item.substr(0, equals), &at) || at < 0) {
      return std::nullopt;
    }
    std::string name = item.substr(equals + 1);
    std::string key;
    if (name == "esc") {
      key = "\x1b";
    } else if (name == "ctrl-c") {
      key = "\x03";
    } else if (name == "ctrl-break") {
      key = "";
    } else if (name == "enter") {
      key = "\r";
    } else if (name.size() == 1 && name[0] >= 32 && name[0] < 127) {
      key = name;
    } else {
      return std::nullopt;
    }
    keys.push_back({at, key});
  }
  return keys;
}

std::optional<std::vector<sim::Interval>> parsePulses(const std::string& text, std::string* error) {
  std::vector<sim::Interval> pulses;
  std::stringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Skipped lines count too, so the number in an error message matches the line in the file.
    ++number;
    // The file is opened in binary mode, so lines ending in CR LF still carry the CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    std::string start;
    std::string end;
    std::string extra;
    sim::Interval pulse;
    // Exactly two numbers are wanted, and reading a third word means failure. A pulse of zero
    // length passes. Order and overlap between lines are not checked.
    if (!(fields >> start >> end) || (fields >> extra) || !parseNumber(start, &pulse.start) ||
        !parseNumber(end, &pulse.end) || pulse.end < pulse.start) {
      *error = "line " + std::to_string(number) + ": expected \"START END\", got \"" + line + "\"";
      return std::nullopt;
    }
    pulses.push_back(pulse);
  }
  return pulses;
}

sim::DateTime legalReading(double utc) {
  // Rounding down keeps the fraction positive for times before 1970 as well.
  double whole = std::floor(utc);
  dcf77::LegalTime legal = dcf77::legalTimeAt(static_cast<dcf77::UtcSeconds>(whole));
  sim::DateTime time;
  time.year = legal.year;
  time.month = legal.month;
  time.day = legal.day;
  time.hour = legal.hour;
  time.minute = legal.minute;
  time.second = legal.second;
  // Milliseconds are cut, not rounded: .3456 gives 345. The cap is for a fraction so close to 1
  // that the product rounds up to 1000.
  time.millisecond = std::min(999, static_cast<int>((utc - whole) * 1000.0));
  return time;
}

namespace {

// What the reading of a command line gathers.
struct Reading {
  Options options;
  // Optional, so that an empty --tail still counts as given and excludes arguments.
  std::optional<std::string> tail;
  // Both times wait here until all options are read, because the default for the PC clock depends
  // on --at, whichever comes first.
  std::optional<sim::DateTime> at;
  std::optional<sim::DateTime> clock;
};

void fail(Reading& r, const std::string& message) {
  // Keeps the first message; later mistakes are often just its consequences.
  if (r.options.error.empty()) r.options.error = message;
}

// A number from `low` to `high` for option `name`; `low` when it is not, so that a later
// conversion never meets a value outside its type.
double range(Reading& r, const char* name, const char* text, double low, double high, bool whole) {
  double value = 0;
  if (!parseNumber(text, &value) || value < low || value > high ||
      (whole && value != std::floor(value))) {
    // "--com 2.5" gives: --com wants a whole number from 1 to 4, not "2.5".
    fail(r, std::string("--") + name +
                (whole ? " wants a whole number from " : " wants a number from ") +
                plainNumber(low) + " to " + plainNumber(high) + ", not \"" + text + "\"");
    return low;
  }
  return value;
}

// A row whose argument is a number from `low` to `high`, handed to `set`.
template <typename Set>
cli::Option numberRow(Reading& r, const char* name, const char* argument, const char* help,
                      double low, double high, bool whole, Set set) {
  // The callback keeps a reference to `r` and the bare pointer `name`, so the Reading and the
  // name's text must outlive the table; string literals do. It returns true even after a bad
  // number, because false would end the reading of options.
  return {name, argument, help, [&r, name, low, high, whole, set](const char* text) {
            set(range(r, name, text, low, high, whole));
            return true;
          }};
}

// A row shown in --help under `label`, with the rows after it that have no help of their own.
cli::Option labelled(const char* label, cli::Option row) {
  row.label = label;
  return row;
}

// The callbacks hold references into `r`, so it must stay in place for as long as the table is
// used.
cli::Table optionTable(Reading& r) {
  Options& options = r.options;
  sim::Setup& setup = options.setup;
  dcf77::Impairments& im = options.impairments;
  auto dateTime = [&r](const char* name, std::optional<sim::DateTime>& into) {
    return [&r, name, &into](const char* text) {
      // On failure the optional stays empty, and the recorded error keeps main() from starting a
      // run.
      into = parseDateTime(text);
      if (!into) {
        fail(r, std::string("--") + name + " wants \"YYYY-MM-DD HH:MM:SS[.fff]\", not \"" + text +
                    "\"");
      }
      return true;
    };
  };
  // Rows convert units as they store: --delay 250 becomes 0.25 s and --cost 5 becomes 5e-6 s. The
  // lower bounds matter too, as --stretch -90 still leaves 10 ms of a 100 ms pulse.
  cli::Table table = {
      {nullptr, nullptr,
       "the program's arguments; the command tail is them joined by single blanks", nullptr,
       "ARG..."},
      {"tail", "TEXT", "the command tail exactly as the PC hands it over, instead of ARG",
       [&r](const char* text) {
         r.tail = text;
         return true;
       }},
      {"at", "TIME",
       "true German legal time when the program starts, \"YYYY-MM-DD HH:MM:SS[.fff]\"\n"
       "(default: now)",
       dateTime("at", r.at)},
      {"clock", "TIME", "the simulated PC clock at start (default: 5 min 42.37 s behind --at)",
       dateTime("clock", r.clock)},
      {"signal", "KIND",
       "clean (default) | none | stuck | floating (no UART: the status reads 255)",
       [&r, &setup](const char* text) {
         std::string kind = text;
         if (kind == "clean") {
           setup.signal = sim::Signal::Pulses;
         } else if (kind == "none") {
           setup.signal = sim::Signal::None;
         } else if (kind == "stuck") {
           setup.signal = sim::Signal::Stuck;
         } else if (kind == "floating") {
           setup.signal = sim::Signal::Floating;
         } else {
           fail(r, "--signal wants clean, none, stuck or floating, not \"" + kind + "\"");
         }
         return true;
       }},
      {"pulses", "FILE",
       "carrier from FILE: one \"START END\" a line, seconds after program start;\n"
       "blank lines and lines starting with # skipped",
       [&r, &options, &setup](const char* path) {
         std::ifstream file(path, std::ios::binary);
         if (!file) {
           fail(r, std::string("cannot read the pulse file \"") + path + "\"");
           return true;
         }
         std::stringstream text;
         text << file.rdbuf();
         std::string error;
         auto pulses = parsePulses(text.str(), &error);
         if (!pulses) {
           fail(r, std::string(path) + ": " + error);
           return true;
         }
         setup.pulses = *pulses;
         // Overrides an earlier --signal, while a later --signal none, stuck or floating overrides
         // this. A later --signal clean still plays the file, because signalFromGenerator stays
         // false.
         setup.signal = sim::Signal::Pulses;
         options.signalFromGenerator = false;
         return true;
       }},
      {"keys", "LIST",
       "keys at virtual times: SECONDS=KEY,...; KEY is esc, ctrl-c, ctrl-break, enter\n"
       "or one printable character",
       [&r, &setup](const char* text) {
         auto keys = parseKeys(text);
         if (!keys) {
           fail(r, std::string("--keys wants SECONDS=KEY,... with KEY one of esc, ctrl-c, "
                               "ctrl-break, enter or one printable character, not \"") +
                       text + "\"");
         } else {
           setup.keys = *keys;
         }
         return true;
       }},
      numberRow(r, "speed", "X",
                "1 = real time (default), 10 = ten times faster, 0 = as fast as possible", 0, 1e6,
                false, [&setup](double value) { setup.speed = value; }),
      {"trace", "FILE",
       "the record of the run: port writes, beeps, clock sets, the end, the final clock",
       [&options](const char* path) {
         options.traceFile = path;
         return true;
       }},
      numberRow(r, "com", "N", "the receiver hangs on COM N only (default: on every port)", 1, 4,
                true, [&setup](double value) { setup.receiverCom = static_cast<int>(value); }),
      labelled("--delay MS, --jitter MS, --stretch MS",
               numberRow(r, "delay", "MS",
                         "the receiver's output lags, wanders, or lengthens every pulse", 0, 900,
                         false, [&im](double value) { im.delay = value / 1000.0; })),
      numberRow(r, "jitter", "MS", nullptr, 0, 400, false,
                [&im](double value) { im.jitter = value / 1000.0; }),
      numberRow(r, "stretch", "MS", nullptr, -90, 700, false,
                [&im](double value) { im.stretch = value / 1000.0; }),
      labelled("--drop P, --glitches P, --seed N",
               numberRow(r, "drop", "P",
                         "chance that a pulse is lost / that a pause holds a short glitch; "
                         "random seed",
                         0, 1, false, [&im](double value) { im.dropRate = value; })),
      numberRow(r, "glitches", "P", nullptr, 0, 1, false,
                [&im](double value) { im.glitchRate = value; }),
      numberRow(r, "seed", "N", nullptr, 0, 4294967295.0, true,
                [&im](double value) { im.seed = static_cast<uint32_t>(value); }),
      {"console", "tty|redirected",
       "whether the simulated console counts as redirected (default: redirected)",
       [&r, &setup](const char* text) {
         std::string kind = text;
         if (kind == "tty") {
           setup.interactive = true;
         } else if (kind == "redirected") {
           setup.interactive = false;
         } else {
           fail(r, "--console wants tty or redirected, not \"" + kind + "\"");
         }
         return true;
       }},
      numberRow(r, "limit", "SECONDS",
                "stop a run that has not ended after this much virtual time (default: 3600)", 1,
                1e7, false, [&setup](double value) { setup.limit = value; }),
      numberRow(r, "cost", "US", "virtual microseconds each platform call takes (default: 5)",
                0.001, 100000, false, [&setup](double value) { setup.callCost = value / 1e6; }),
      // --help and --version end the options, as in other tools: what follows is not read.
      {"help", nullptr, "this list, on standard output",
       [&options](const char*) {
         // Returning false ends the reading, and parseOptions() then returns without looking at
         // the tail or the times.
         options.help = true;
         return false;
       }},
      {"version", nullptr, "the name and version",
       [&options](const char*) {
         options.version = true;
         return false;
       }},
  };
  return table;
}

constexpr cli::Layout kLayout = {0, 18, true};

}  // namespace

std::string usageText() {
  // The table needs a Reading to bind its callbacks to, but printing the help runs none of them.
  Reading unused;
  return "usage: sigclk-sim [OPTION...] [--] [ARG...]\n" +
         cli::helpText(optionTable(unused), kLayout);
}

Options parseOptions(int argc, char** argv, double now) {
  Reading r;
  Options& options = r.options;
  sim::Setup& setup = options.setup;
  // Set before the options are read, so that --speed can replace it.
  setup.speed = 1;
  cli::Table table = optionTable(r);
  cli::Reading reading;
  // Options end at the first argument, so the program's own arguments pass untouched.
  reading.stopAtArgument = true;
  reading.mistake = [&r](cli::Mistake, const char* word) {
    // Returning true lets reading go on after the message is recorded.
    fail(r, std::string("unknown option \"") + word + "\"");
    return true;
  };
  int left = cli::readOptions(argc, argv, table, reading);
  std::optional<std::string>& tail = r.tail;
  std::optional<sim::DateTime>& at = r.at;
  std::optional<sim::DateTime>& clock = r.clock;
  // Leaves the start time and PC clock unsettled, as main() prints and exits before using them. An
  // error recorded earlier still takes precedence there.
  if (options.help || options.version) return options;
  if (tail) {
    if (left < argc) fail(r, "give either --tail or arguments, not both");
    setup.tail = *tail;
  } else {
    // `left` is the index of the first argument that is not an option. The words are joined
    // without quoting, so "a b" and "c" become "a b c".
    for (int i = left; i < argc; ++i) {
      if (i > left) setup.tail += ' ';
      setup.tail += argv[i];
    }
  }

  if (at) {
    auto start = utcOf(*at);
    if (!start) fail(r, "--at names a time that German legal time skips");
    // After a skipped time the current time fills in, so that the clock below is still computed
    // from a valid value; the error is already recorded.
    options.trueStart = start.value_or(now);
  } else {
    options.trueStart = now;
  }
  // With --at "2024-01-15 12:00:00" the PC clock starts at about 11:54:17.63. The offset is
  // applied in UTC and then read as legal time, whereas a --clock value is taken as it stands.
  setup.clock = clock ? *clock : legalReading(options.trueStart + kDefaultClockOffset);
  return options;
}

}  // namespace simcli
