// sigclk-signal: a pulse recording from the DCF77 generator, for sigclkd --replay and for tests.

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sim/dcf77.h"

namespace {

constexpr int kBadUsage = 2;
constexpr const char* kVersion = SIGCLK_VERSION;

const char* kUsage =
    "usage: sigclk-signal [OPTION...]\n"
    "Writes the output of a simulated DCF77 receiver as a pulse recording: one pulse a line,\n"
    "START END in seconds since the Unix epoch with 6 decimals, lines starting with # comments.\n"
    "Feed it to sigclkd --replay FILE.\n"
    "\n"
    "  --start TIME          first second, UTC: \"YYYY-MM-DD HH:MM:SS[.ffffff]\" or Unix seconds\n"
    "                        (default: now)\n"
    "  --minutes N           minutes of signal (default 10)\n"
    "  --output FILE         write there instead of to standard output\n"
    "  --seed N              random seed of the impairments (default 1)\n"
    "\n"
    "Impairments (rates are chances between 0 and 1, lengths in milliseconds):\n"
    "  --ber RATE            a 0 pulse looks like a 1 (200 ms) or the reverse\n"
    "  --drop RATE           a pulse is lost\n"
    "  --glitches RATE       a pause holds a short extra pulse\n"
    "  --lost-marks RATE     a minute mark carries a pulse\n"
    "  --lost-second-zero RATE  the pulse of second 0 is lost\n"
    "  --stretch MS          added to every pulse (may be negative)\n"
    "  --delay MS            the receiver's output lags the true second\n"
    "  --jitter MS           largest random shift of each edge\n"
    "  --real-receiver       what real modules do: 0 bits of 120-140 ms, late starts, pulses cut\n"
    "                        by dropouts, spikes before the pulse, noisy hours, a clock 75 ppm\n"
    "                        fast; the options after it change its parts\n"
    "  --noisy-day           a receiver in a noisy place: pulses cut into 2 to 5 fragments,\n"
    "                        2 to 3 spikes of 10-90 ms a second, starts spread +-45 ms, a logger\n"
    "                        350 ppm slow that counts in 10 ms steps and skips one second in 70;\n"
    "                        the options after it change its parts\n"
    "  --zero MS, --one MS   the lengths of 0 and 1 pulses (default 100 and 200)\n"
    "  --late-rise MS        largest random delay of a pulse's start\n"
    "  --dropouts RATE       a pulse is cut in two by a 10-30 ms dropout\n"
    "  --pre-spikes RATE     a 10-30 ms spike ends just before a pulse\n"
    "  --spikes N            short spikes a second, on average\n"
    "  --rate-error PPM      the recording clock runs this fast (negative: slow)\n"
    "  --fragments RATE      a pulse is cut into 2 to 5 fragments by 10-40 ms gaps\n"
    "  --start-spread MS     standard deviation of the pulse starts\n"
    "  --skipped RATE        a second is missing from the recording\n"
    "  --steps MS            the recording's times come in steps of this length\n"
    "\n"
    "Leap seconds (the broadcast announces each by bit 19 during the hour before):\n"
    "  --leap-second DATE    the UTC day YYYY-MM-DD ends with 23:59:60 (repeatable)\n"
    "  --no-leap-seconds     none, not even those inserted since 2000 (the default table)\n"
    "\n"
    "  --help                this text\n"
    "  --version             the version\n";

struct Options {
  double start = 0;
  double minutes = 10;
  std::string output;
  dcf77::Impairments impairments;
  dcf77::LeapSeconds leapSeconds = dcf77::leapSecondsSince2000();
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

Options parseOptions(int argc, char** argv) {
  enum {
    kStart = 1000,
    kMinutes,
    kOutput,
    kSeed,
    kBer,
    kDrop,
    kGlitches,
    kLostMarks,
    kLostZero,
    kStretch,
    kDelay,
    kJitter,
    kReal,
    kZero,
    kOne,
    kLateRise,
    kDropouts,
    kPreSpikes,
    kSpikes,
    kRateError,
    kNoisyDay,
    kFragments,
    kStartSpread,
    kSkipped,
    kSteps,
    kLeap,
    kNoLeaps,
    kHelp,
    kVersionOption
  };
  static const option kOptions[] = {
      {"start", required_argument, nullptr, kStart},
      {"minutes", required_argument, nullptr, kMinutes},
      {"output", required_argument, nullptr, kOutput},
      {"seed", required_argument, nullptr, kSeed},
      {"ber", required_argument, nullptr, kBer},
      {"drop", required_argument, nullptr, kDrop},
      {"glitches", required_argument, nullptr, kGlitches},
      {"lost-marks", required_argument, nullptr, kLostMarks},
      {"lost-second-zero", required_argument, nullptr, kLostZero},
      {"stretch", required_argument, nullptr, kStretch},
      {"delay", required_argument, nullptr, kDelay},
      {"jitter", required_argument, nullptr, kJitter},
      {"real-receiver", no_argument, nullptr, kReal},
      {"zero", required_argument, nullptr, kZero},
      {"one", required_argument, nullptr, kOne},
      {"late-rise", required_argument, nullptr, kLateRise},
      {"dropouts", required_argument, nullptr, kDropouts},
      {"pre-spikes", required_argument, nullptr, kPreSpikes},
      {"spikes", required_argument, nullptr, kSpikes},
      {"rate-error", required_argument, nullptr, kRateError},
      {"noisy-day", no_argument, nullptr, kNoisyDay},
      {"fragments", required_argument, nullptr, kFragments},
      {"start-spread", required_argument, nullptr, kStartSpread},
      {"skipped", required_argument, nullptr, kSkipped},
      {"steps", required_argument, nullptr, kSteps},
      {"leap-second", required_argument, nullptr, kLeap},
      {"no-leap-seconds", no_argument, nullptr, kNoLeaps},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  options.start = static_cast<double>(std::time(nullptr));
  uint32_t seed = 1;
  auto fail = [&](const std::string& why) {
    if (options.error.empty()) options.error = why;
  };
  // A number from `low` to `high` for option `name`.
  auto range = [&](const char* name, double low, double high, bool whole) {
    double value = 0;
    if (!parseNumber(optarg, &value) || value < low || value > high ||
        (whole && value != std::floor(value))) {
      char text[160];
      std::snprintf(text, sizeof text, "--%s wants a %snumber from %.10g to %.10g, not \"%s\"",
                    name, whole ? "whole " : "", low, high, optarg);
      fail(text);
      return low;
    }
    return value;
  };
  auto number = [&](const char* name, double low, double high) {
    return range(name, low, high, false);
  };
  opterr = 0;
  optind = 1;
  int code;
  dcf77::Impairments& im = options.impairments;
  while ((code = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    switch (code) {
      case kStart:
        if (!parseStart(optarg, &options.start)) {
          fail(std::string("--start wants \"YYYY-MM-DD HH:MM:SS[.ffffff]\" (UTC) or Unix "
                           "seconds before 2100, not \"") +
               optarg + "\"");
        }
        break;
      case kMinutes:
        options.minutes = std::floor(number("minutes", 1, 10000000));
        break;
      case kOutput:
        options.output = optarg;
        break;
      case kSeed:
        seed = static_cast<uint32_t>(range("seed", 0, 4294967295.0, true));
        break;
      case kBer:
        im.bitErrorRate = number("ber", 0, 1);
        break;
      case kDrop:
        im.dropRate = number("drop", 0, 1);
        break;
      case kGlitches:
        im.glitchRate = number("glitches", 0, 1);
        break;
      case kLostMarks:
        im.lostMarkRate = number("lost-marks", 0, 1);
        break;
      case kLostZero:
        im.lostSecondZeroRate = number("lost-second-zero", 0, 1);
        break;
      case kStretch:
        im.stretch = number("stretch", -90, 700) / 1000.0;
        break;
      case kDelay:
        im.delay = number("delay", 0, 900) / 1000.0;
        break;
      case kJitter:
        im.jitter = number("jitter", 0, 400) / 1000.0;
        break;
      case kReal:
        im = dcf77::realReceiver(seed);
        break;
      case kZero:
        im.zeroLength = number("zero", 10, 500) / 1000.0;
        break;
      case kOne:
        im.oneLength = number("one", 10, 800) / 1000.0;
        break;
      case kLateRise:
        im.lateRise = number("late-rise", 0, 200) / 1000.0;
        break;
      case kDropouts:
        im.dropoutRate = number("dropouts", 0, 1);
        break;
      case kPreSpikes:
        im.preSpikeRate = number("pre-spikes", 0, 1);
        break;
      case kSpikes:
        im.spikesPerSecond = number("spikes", 0, 100);
        break;
      case kRateError:
        im.rateError = number("rate-error", -100000, 100000) / 1e6;
        break;
      case kNoisyDay:
        im = dcf77::noisyDay(seed);
        break;
      case kFragments:
        im.fragmentRate = number("fragments", 0, 1);
        break;
      case kStartSpread:
        im.startSpread = number("start-spread", 0, 200) / 1000.0;
        break;
      case kSkipped:
        im.skippedSeconds = number("skipped", 0, 1);
        break;
      case kSteps:
        im.quantum = number("steps", 0, 100) / 1000.0;
        break;
      case kLeap: {
        int64_t midnight = 0;
        if (!parseDay(optarg, &midnight)) {
          fail(std::string("--leap-second wants a day YYYY-MM-DD, not \"") + optarg + "\"");
        } else if (dcf77::legalTimeAt(midnight).day != 1) {
          fail(std::string("--leap-second wants the last day of a month, not \"") + optarg + "\"");
        } else {
          options.leapSeconds.push_back(midnight);
        }
        break;
      }
      case kNoLeaps:
        options.leapSeconds.clear();
        break;
      case kHelp:
        options.error = "help";
        return options;
      case kVersionOption:
        options.error = "version";
        return options;
      default:
        fail(std::string("unknown option \"") + argv[optind - 1] + "\"");
        break;
    }
  }
  if (optind < argc) fail(std::string("unexpected argument \"") + argv[optind] + "\"");
  im.seed = seed;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (options.error == "help") {
    std::fputs(kUsage, stdout);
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
  std::fprintf(out, "# sigclk-signal %s: a simulated DCF77 receiver from %.6f for %.0f minutes\n",
               kVersion, options.start, options.minutes);
  std::fprintf(out, "# START END: pulse start and end, seconds since the Unix epoch\n");
  std::string text;
  bool writeFailed = false;
  dcf77::recordPulses(options.start, options.minutes * 60, options.impairments, options.leapSeconds,
                      [&](double start, double end) {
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
