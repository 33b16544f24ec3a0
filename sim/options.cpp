#include "sim/options.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace simcli {
namespace {

constexpr double kDefaultClockOffset = -342.37;  // the PC's clock is this far off by default

bool parseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && std::isfinite(*value);
}

std::optional<double> utcOf(const sim::DateTime& time) {
  auto instant =
      dcf77::instantOf(time.year, time.month, time.day, time.hour, time.minute, time.second);
  if (!instant) return std::nullopt;
  return static_cast<double>(*instant) + time.millisecond / 1000.0;
}

}  // namespace

std::string plainNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string plain = text;
  plain.erase(plain.find_last_not_of('0') + 1);
  if (plain.back() == '.') plain.pop_back();
  return plain == "-0" ? "0" : plain;
}

std::optional<sim::DateTime> parseDateTime(const std::string& text) {
  sim::DateTime time;
  char fraction[8] = "";
  int consumed = 0;
  int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &time.year, &time.month,
                           &time.day, &time.hour, &time.minute, &time.second, &consumed);
  if (fields != 6) return std::nullopt;
  std::string rest = text.substr(static_cast<size_t>(consumed));
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 4) return std::nullopt;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    }
    std::snprintf(fraction, sizeof fraction, "%s000", rest.c_str() + 1);
    fraction[3] = '\0';
    time.millisecond = std::atoi(fraction);
  }
  if (!dcf77::instantOf(time.year, time.month, time.day, 0, 0, 0) || time.hour > 23 ||
      time.minute > 59 || time.second > 59 || time.hour < 0 || time.minute < 0 || time.second < 0) {
    return std::nullopt;
  }
  return time;
}

std::optional<std::vector<sim::KeyPress>> parseKeys(const std::string& text) {
  std::vector<sim::KeyPress> keys;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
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
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    std::string start;
    std::string end;
    std::string extra;
    sim::Interval pulse;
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
  double whole = std::floor(utc);
  dcf77::LegalTime legal = dcf77::legalTimeAt(static_cast<dcf77::UtcSeconds>(whole));
  sim::DateTime time;
  time.year = legal.year;
  time.month = legal.month;
  time.day = legal.day;
  time.hour = legal.hour;
  time.minute = legal.minute;
  time.second = legal.second;
  time.millisecond = std::min(999, static_cast<int>((utc - whole) * 1000.0));
  return time;
}

Options parseOptions(int argc, char** argv, double now) {
  enum {
    kTail = 1000,
    kAt,
    kClock,
    kSignal,
    kPulses,
    kKeys,
    kSpeed,
    kTrace,
    kCom,
    kDelay,
    kJitter,
    kDrop,
    kGlitches,
    kStretch,
    kSeed,
    kConsole,
    kLimit,
    kCost,
    kHelp,
    kVersion,
  };
  static const option kLongOptions[] = {
      {"tail", required_argument, nullptr, kTail},
      {"at", required_argument, nullptr, kAt},
      {"clock", required_argument, nullptr, kClock},
      {"signal", required_argument, nullptr, kSignal},
      {"pulses", required_argument, nullptr, kPulses},
      {"keys", required_argument, nullptr, kKeys},
      {"speed", required_argument, nullptr, kSpeed},
      {"trace", required_argument, nullptr, kTrace},
      {"com", required_argument, nullptr, kCom},
      {"delay", required_argument, nullptr, kDelay},
      {"jitter", required_argument, nullptr, kJitter},
      {"drop", required_argument, nullptr, kDrop},
      {"glitches", required_argument, nullptr, kGlitches},
      {"stretch", required_argument, nullptr, kStretch},
      {"seed", required_argument, nullptr, kSeed},
      {"console", required_argument, nullptr, kConsole},
      {"limit", required_argument, nullptr, kLimit},
      {"cost", required_argument, nullptr, kCost},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };

  Options options;
  sim::Setup& setup = options.setup;
  setup.speed = 1;
  std::optional<std::string> tail;
  std::optional<sim::DateTime> at;
  std::optional<sim::DateTime> clock;
  auto fail = [&](const std::string& message) {
    if (options.error.empty()) options.error = message;
  };
  // A number from `low` to `high` for option `name`; `low` when it is not, so that a later
  // conversion never meets a value outside its type.
  auto range = [&](const char* name, double low, double high, bool whole) {
    double value = 0;
    if (!parseNumber(optarg, &value) || value < low || value > high ||
        (whole && value != std::floor(value))) {
      fail(std::string("--") + name +
           (whole ? " wants a whole number from " : " wants a number from ") + plainNumber(low) +
           " to " + plainNumber(high) + ", not \"" + optarg + "\"");
      return low;
    }
    return value;
  };
  auto number = [&](const char* name, double low, double high) {
    return range(name, low, high, false);
  };
  auto whole = [&](const char* name, double low, double high) {
    return range(name, low, high, true);
  };

  optind = 1;
  opterr = 0;
  int option = 0;
  // "+": options end at the first argument, so the program's own arguments pass untouched.
  // --help and --version end the options too, as in other tools: what follows is not read.
  while (!options.help && !options.version &&
         (option = getopt_long(argc, argv, "+", kLongOptions, nullptr)) != -1) {
    switch (option) {
      case kHelp:
        options.help = true;
        break;
      case kVersion:
        options.version = true;
        break;
      case kTail:
        tail = optarg;
        break;
      case kAt:
        at = parseDateTime(optarg);
        if (!at)
          fail(std::string("--at wants \"YYYY-MM-DD HH:MM:SS[.fff]\", not \"") + optarg + "\"");
        break;
      case kClock:
        clock = parseDateTime(optarg);
        if (!clock) {
          fail(std::string("--clock wants \"YYYY-MM-DD HH:MM:SS[.fff]\", not \"") + optarg + "\"");
        }
        break;
      case kSignal: {
        std::string kind = optarg;
        if (kind == "clean") {
          setup.signal = sim::Signal::Pulses;
        } else if (kind == "none") {
          setup.signal = sim::Signal::None;
        } else if (kind == "stuck") {
          setup.signal = sim::Signal::Stuck;
        } else if (kind == "floating") {
          setup.signal = sim::Signal::Floating;
        } else {
          fail("--signal wants clean, none, stuck or floating, not \"" + kind + "\"");
        }
        break;
      }
      case kPulses: {
        std::ifstream file(optarg, std::ios::binary);
        if (!file) {
          fail(std::string("cannot read the pulse file \"") + optarg + "\"");
          break;
        }
        std::stringstream text;
        text << file.rdbuf();
        std::string error;
        auto pulses = parsePulses(text.str(), &error);
        if (!pulses) {
          fail(std::string(optarg) + ": " + error);
          break;
        }
        setup.pulses = *pulses;
        setup.signal = sim::Signal::Pulses;
        options.signalFromGenerator = false;
        break;
      }
      case kKeys: {
        auto keys = parseKeys(optarg);
        if (!keys) {
          fail(std::string("--keys wants SECONDS=KEY,... with KEY one of esc, ctrl-c, "
                           "ctrl-break, enter or one printable character, not \"") +
               optarg + "\"");
        } else {
          setup.keys = *keys;
        }
        break;
      }
      case kSpeed:
        setup.speed = number("speed", 0, 1e6);
        break;
      case kTrace:
        options.traceFile = optarg;
        break;
      case kCom:
        setup.receiverCom = static_cast<int>(whole("com", 1, 4));
        break;
      case kDelay:
        options.impairments.delay = number("delay", 0, 900) / 1000.0;
        break;
      case kJitter:
        options.impairments.jitter = number("jitter", 0, 400) / 1000.0;
        break;
      case kDrop:
        options.impairments.dropRate = number("drop", 0, 1);
        break;
      case kGlitches:
        options.impairments.glitchRate = number("glitches", 0, 1);
        break;
      case kStretch:
        options.impairments.stretch = number("stretch", -90, 700) / 1000.0;
        break;
      case kSeed:
        options.impairments.seed = static_cast<uint32_t>(whole("seed", 0, 4294967295.0));
        break;
      case kConsole: {
        std::string kind = optarg;
        if (kind == "tty") {
          setup.interactive = true;
        } else if (kind == "redirected") {
          setup.interactive = false;
        } else {
          fail("--console wants tty or redirected, not \"" + kind + "\"");
        }
        break;
      }
      case kLimit:
        setup.limit = number("limit", 1, 1e7);
        break;
      case kCost:
        setup.callCost = number("cost", 0.001, 100000) / 1e6;
        break;
      default:
        fail(std::string("unknown option \"") + argv[optind - 1] + "\"");
        break;
    }
  }
  if (options.help || options.version) return options;
  if (tail) {
    if (optind < argc) fail("give either --tail or arguments, not both");
    setup.tail = *tail;
  } else {
    for (int i = optind; i < argc; ++i) {
      if (i > optind) setup.tail += ' ';
      setup.tail += argv[i];
    }
  }

  if (at) {
    auto start = utcOf(*at);
    if (!start) fail("--at names a time that German legal time skips");
    options.trueStart = start.value_or(now);
  } else {
    options.trueStart = now;
  }
  setup.clock = clock ? *clock : legalReading(options.trueStart + kDefaultClockOffset);
  return options;
}

}  // namespace simcli
