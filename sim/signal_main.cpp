// sigclk-signal: a pulse recording from the generator of each station, for sigclkd --replay and for
// tests.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "sim/dcf77.h"
#include "sim/second_transmitter.h"
#include "sim/stations.h"

namespace {

constexpr int kBadUsage = 2;
constexpr const char* kVersion = SIGCLK_VERSION;

constexpr char kUsageHead[] =
    "usage: sigclk-signal [OPTION...]\n"
    "Writes the output of a simulated DCF77, MSF, WWVB or JJY receiver as a pulse recording: one\n"
    "pulse a line, START END in seconds since the Unix epoch with 6 decimals, lines starting with\n"
    "# comments.\n"
    "Feed it to sigclkd --replay FILE.\n"
    "\n";
constexpr cli::Layout kLayout = {2, 24, false};

struct Options {
  double start = 0;
  double minutes = 10;
  std::string output;
  dcf77::Impairments impairments;
  dcf77::LeapSeconds leapSeconds = dcf77::leapSecondsSince2000();
  // A second transmitter: from minute `otherFrom` of the run for `otherMinutes`, the telegrams of
  // the time `otherShift` minutes away.
  int otherFrom = 0, otherMinutes = 0;
  long long otherShift = 0;
  stations::Signal signal;
  std::string error;
};

bool parseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return *text != '\0' && *end == '\0' && std::isfinite(*value);
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" in UTC, or Unix seconds.
bool parseStart(const char* text, double* start) {
  if (parseNumber(text, start)) return *start >= 0 && *start < 4102444800.0;
  int year, month, day, hour, minute, second, consumed = 0;
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6) {
    return false;
  }
  double fraction = 0;
  const char* rest = text + consumed;
  if (*rest != '\0') {
    if (*rest != '.' || !parseNumber(rest, &fraction)) return false;
  }
  auto utcMidnight = dcf77::instantOf(year, month, day, 12, 0, 0);
  if (!utcMidnight || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 ||
      second < 0 || year < 1970) {
    return false;
  }
  // Noon legal time is 10:00 or 11:00 UTC of the same day.
  int64_t midnight = (*utcMidnight / 86400) * 86400;
  *start = static_cast<double>(midnight + hour * 3600 + minute * 60 + second) + fraction;
  return *start < 4102444800.0;
}

bool parseDay(const char* text, int64_t* midnightAfter) {
  int year, month, day, consumed = 0;
  if (std::sscanf(text, "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3 ||
      text[consumed] != '\0') {
    return false;
  }
  auto noon = dcf77::instantOf(year, month, day, 12, 0, 0);
  if (!noon) return false;
  *midnightAfter = (*noon / 86400 + 1) * 86400;
  return true;
}

// What the reading of a command line gathers.
struct Reading {
  Options options;
  uint32_t seed = 1;
};

void fail(Reading& r, const std::string& why) {
  if (r.options.error.empty()) r.options.error = why;
}

// A number from `low` to `high` for option `name`.
double range(Reading& r, const char* name, const char* text, double low, double high, bool whole) {
  double value = 0;
  if (!parseNumber(text, &value) || value < low || value > high ||
      (whole && value != std::floor(value))) {
    char line[160];
    std::snprintf(line, sizeof line, "--%s wants a %snumber from %.10g to %.10g, not \"%s\"", name,
                  whole ? "whole " : "", low, high, text);
    fail(r, line);
    return low;
  }
  return value;
}

// A row whose argument is a number from `low` to `high`, scaled by `unit` into `*into`.
cli::Option numberRow(Reading& r, const char* name, const char* argument, const char* help,
                      double low, double high, double unit, double* into) {
  return {name, argument, help, [&r, name, low, high, unit, into](const char* text) {
            *into = range(r, name, text, low, high, false) / unit;
            return true;
          }};
}

// A row without an argument that does `act`.
template <typename Act>
cli::Option flagRow(const char* name, const char* help, Act act) {
  return {name, nullptr, help, [act](const char*) {
            act();
            return true;
          }};
}

cli::Table optionTable(Reading& r) {
  Options& options = r.options;
  dcf77::Impairments& im = options.impairments;
  cli::Option one = numberRow(r, "one", "MS", nullptr, 10, 800, 1000, &im.oneLength);
  cli::Option zero =
      numberRow(r, "zero", "MS", "the lengths of 0 and 1 pulses (default 100 and 200)", 10, 500,
                1000, &im.zeroLength);
  zero.label = "--zero MS, --one MS";
  return {
      {"start", "TIME",
       "first second, UTC: \"YYYY-MM-DD HH:MM:SS[.ffffff]\" or Unix seconds\n(default: now)",
       [&r, &options](const char* text) {
         if (!parseStart(text, &options.start)) {
           fail(r, std::string("--start wants \"YYYY-MM-DD HH:MM:SS[.ffffff]\" (UTC) or Unix "
                               "seconds before 2100, not \"") +
                       text + "\"");
         }
         return true;
       }},
      {"minutes", "N", "minutes of signal (default 10)",
       [&r, &options](const char* text) {
         options.minutes = std::floor(range(r, "minutes", text, 1, 10000000, false));
         return true;
       }},
      {"output", "FILE", "write there instead of to standard output",
       [&options](const char* path) {
         options.output = path;
         return true;
       }},
      {"station", "NAME", "the station: dcf77 (default), msf, wwvb or jjy",
       [&r, &options](const char* name) {
         std::optional<stations::Station> station = stations::stationNamed(name);
         if (station) options.signal.station = *station;
         if (!station)
           fail(r, std::string("--station wants dcf77, msf, wwvb or jjy, not \"") + name + "\"");
         return true;
       }},
      {"dut1", "S", "UT1 - UTC that the station sends, in seconds (default 0)",
       [&r, &options](const char* text) {
         options.signal.dut1 =
             static_cast<int>(std::lround(range(r, "dut1", text, -0.9, 0.9, false) * 10));
         return true;
       }},
      {"seed", "N", "random seed of the impairments (default 1)",
       [&r](const char* text) {
         r.seed = static_cast<uint32_t>(range(r, "seed", text, 0, 4294967295.0, true));
         return true;
       }},
      {nullptr, nullptr, "", nullptr},
      {nullptr, nullptr,
       "Impairments (rates are chances between 0 and 1, lengths in milliseconds):", nullptr},
      numberRow(r, "ber", "RATE", "a 0 pulse looks like a 1 (200 ms) or the reverse", 0, 1, 1,
                &im.bitErrorRate),
      numberRow(r, "drop", "RATE", "a pulse is lost", 0, 1, 1, &im.dropRate),
      numberRow(r, "glitches", "RATE", "a pause holds a short extra pulse", 0, 1, 1,
                &im.glitchRate),
      numberRow(r, "lost-marks", "RATE", "a minute mark carries a pulse", 0, 1, 1,
                &im.lostMarkRate),
      numberRow(r, "lost-second-zero", "RATE", "the pulse of second 0 is lost", 0, 1, 1,
                &im.lostSecondZeroRate),
      numberRow(r, "stretch", "MS", "added to every pulse (may be negative)", -90, 700, 1000,
                &im.stretch),
      numberRow(r, "delay", "MS", "the receiver's output lags the true second", 0, 900, 1000,
                &im.delay),
      numberRow(r, "jitter", "MS", "largest random shift of each edge", 0, 400, 1000, &im.jitter),
      flagRow("real-receiver",
              "what real modules do: 0 bits of 120-140 ms, late starts, pulses cut\n"
              "by dropouts, spikes before the pulse, noisy hours, a clock 75 ppm\n"
              "fast; the options after it change its parts",
              [&r, &im] { im = dcf77::realReceiver(r.seed); }),
      flagRow("noisy-day",
              "a receiver in a noisy place: pulses cut into 2 to 5 fragments,\n"
              "2 to 3 spikes of 10-90 ms a second, starts spread +-45 ms, a logger\n"
              "350 ppm slow that counts in 10 ms steps and skips one second in 70;\n"
              "the options after it change its parts",
              [&r, &im] { im = dcf77::noisyDay(r.seed); }),
      zero,
      one,
      numberRow(r, "late-rise", "MS", "largest random delay of a pulse's start", 0, 200, 1000,
                &im.lateRise),
      numberRow(r, "dropouts", "RATE", "a pulse is cut in two by a 10-30 ms dropout", 0, 1, 1,
                &im.dropoutRate),
      numberRow(r, "pre-spikes", "RATE", "a 10-30 ms spike ends just before a pulse", 0, 1, 1,
                &im.preSpikeRate),
      numberRow(r, "spikes", "N", "short spikes a second, on average", 0, 100, 1,
                &im.spikesPerSecond),
      numberRow(r, "rate-error", "PPM", "the recording clock runs this fast (negative: slow)",
                -100000, 100000, 1e6, &im.rateError),
      numberRow(r, "fragments", "RATE", "a pulse is cut into 2 to 5 fragments by 10-40 ms gaps", 0,
                1, 1, &im.fragmentRate),
      numberRow(r, "start-spread", "MS", "standard deviation of the pulse starts", 0, 200, 1000,
                &im.startSpread),
      numberRow(r, "skipped", "RATE", "a second is missing from the recording", 0, 1, 1,
                &im.skippedSeconds),
      numberRow(r, "steps", "MS", "the recording's times come in steps of this length", 0, 100,
                1000, &im.quantum),
      {"emulator", "M,N,SHIFT",
       "a second transmitter: from minute M of the run (0: the one it\n"
       "starts in) for N minutes, the valid telegrams of the time SHIFT\n"
       "minutes away (negative: the signal played back late)",
       [&r, &options](const char* text) {
         int consumed = 0;
         if (std::sscanf(text, "%d,%d,%lld%n", &options.otherFrom, &options.otherMinutes,
                         &options.otherShift, &consumed) != 3 ||
             text[consumed] != '\0' || options.otherFrom < 0 || options.otherMinutes < 1 ||
             options.otherShift == 0) {
           fail(r, std::string("--emulator wants M,N,SHIFT in whole minutes, N above 0 "
                               "and SHIFT not 0, not \"") +
                       text + "\"");
         }
         return true;
       }},
      {nullptr, nullptr, "", nullptr},
      {nullptr, nullptr,
       "Leap seconds (the broadcast announces each by bit 19 during the hour before):", nullptr},
      {"leap-second", "DATE", "the UTC day YYYY-MM-DD ends with 23:59:60 (repeatable)",
       [&r, &options](const char* text) {
         int64_t midnight = 0;
         if (!parseDay(text, &midnight)) {
           fail(r, std::string("--leap-second wants a day YYYY-MM-DD, not \"") + text + "\"");
         } else if (dcf77::legalTimeAt(midnight).day != 1) {
           fail(r,
                std::string("--leap-second wants the last day of a month, not \"") + text + "\"");
         } else {
           options.leapSeconds.push_back(midnight);
         }
         return true;
       }},
      flagRow("no-leap-seconds", "none, not even those inserted since 2000 (the default table)",
              [&options] { options.leapSeconds.clear(); }),
      {nullptr, nullptr, "", nullptr},
      {"help", nullptr, "this text",
       [&options](const char*) {
         options.error = "help";
         return false;
       }},
      {"version", nullptr, "the version",
       [&options](const char*) {
         options.error = "version";
         return false;
       }},
  };
}

std::string usageText() {
  Reading unused;
  return kUsageHead + cli::helpText(optionTable(unused), kLayout);
}

Options parseOptions(int argc, char** argv) {
  Reading r;
  Options& options = r.options;
  options.start = static_cast<double>(std::time(nullptr));
  cli::Table table = optionTable(r);
  cli::Reading reading;
  reading.mistake = [&r](cli::Mistake, const char* word) {
    fail(r, std::string("unknown option \"") + word + "\"");
    return true;
  };
  int left = cli::readOptions(argc, argv, table, reading);
  if (left < 0) return options;
  dcf77::Impairments& im = options.impairments;
  if (left < argc) fail(r, std::string("unexpected argument \"") + argv[left] + "\"");
  im.seed = r.seed;
  if (options.otherMinutes > 0) {
    int64_t first = static_cast<int64_t>(std::floor(options.start / 60)) * 60;
    dcf77::addSecondTransmitter(im, first + 60 * options.otherFrom, options.otherMinutes,
                                60 * options.otherShift);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (options.error == "help") {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.error == "version") {
    std::printf("sigclk-signal %s\n", kVersion);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "sigclk-signal: %s\n", options.error.c_str());
    std::fprintf(stderr, "usage: sigclk-signal [OPTION...]  (sigclk-signal --help lists them)\n");
    return kBadUsage;
  }
  FILE* out = stdout;
  if (!options.output.empty()) {
    out = std::fopen(options.output.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "sigclk-signal: cannot write \"%s\": %s\n", options.output.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  std::string station = stations::codeOf(options.signal.station).name;
  std::transform(station.begin(), station.end(), station.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  std::fprintf(out, "# sigclk-signal %s: a simulated %s receiver from %.6f for %.0f minutes\n",
               kVersion, station.c_str(), options.start, options.minutes);
  std::fprintf(out, "# START END: pulse start and end, seconds since the Unix epoch\n");
  std::string text;
  bool writeFailed = false;
  dcf77::recordPulses(options.start, options.minutes * 60, options.impairments, options.leapSeconds,
                      options.signal, [&](double start, double end) {
                        char line[64];
                        int n = std::snprintf(line, sizeof line, "%.6f %.6f\n", start, end);
                        text.append(line, static_cast<size_t>(n));
                        if (text.size() > (1u << 16)) {
                          if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
                            writeFailed = true;
                          }
                          text.clear();
                        }
                      });
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) writeFailed = true;
  bool failed = writeFailed || std::ferror(out) != 0;
  if (out != stdout) failed = std::fclose(out) != 0 || failed;
  if (out == stdout) failed = std::fflush(out) != 0 || failed;
  if (failed) {
    std::fprintf(stderr, "sigclk-signal: cannot write the recording\n");
    return 1;
  }
  return 0;
}
