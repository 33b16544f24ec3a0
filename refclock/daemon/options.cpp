#include "refclock/daemon/options.h"

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <iterator>

#include "cli/option_table.h"
#include "platform/posix/serial_device.h"

namespace refclock {
namespace {

constexpr char kVersion[] = "sigclkd " SIGCLK_VERSION;

constexpr char kUsageHead[] =
    "Usage: sigclkd (--device PATH | --com N) OUTPUT... [OPTION]...\n"
    "       sigclkd --replay FILE [--station NAME] [--invert] [--monitor] [--plot OUT.svg\n"
    "               [--title TEXT]]\n"
    "A reference clock for DCF77, MSF, WWVB or JJY: decodes every minute from a receiver on a\n"
    "serial port and hands timestamped samples to chrony or ntpd.\n"
    "\n";
constexpr char kUsageTail[] = "See sigclkd(8).\n";

void mistake(std::ostream& err, const std::string& line) {
  err << "sigclkd: " << line << "\n"
      << "Try 'sigclkd --help' or 'man 8 sigclkd' for more information.\n";
}

// Sets `chosen` to the choice that `text` names; otherwise says which names `option` takes.
template <typename Choice, size_t N>
bool pick(const char* option, const char* text, const char* const (&names)[N], Choice& chosen,
          std::ostream& err) {
  std::string list;
  for (size_t i = 0; i < N; ++i) {
    if (std::string(text) == names[i]) {
      chosen = static_cast<Choice>(i);
      return true;
    }
    list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + names[i];
  }
  mistake(err, std::string(option) + " takes " + list + ", not '" + text + "'");
  return false;
}

constexpr const char* kPowerNames[] = {"txd", "dtr", "rts", "none"};
constexpr const char* kSourceNames[] = {"auto", "wait", "poll"};
constexpr const char* kBiasNames[] = {"pull-up", "pull-down", "none"};

// "dcf77, msf, wwvb or jjy": every table's name.
std::string stationNames() {
  std::string names;
  size_t count = std::size(kTimeCodes);
  for (size_t i = 0; i < count; ++i) {
    names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kTimeCodes[i]->name;
  }
  return names;
}

bool wholeNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

const char* powerName(Power power) { return kPowerNames[static_cast<int>(power)]; }
const char* biasName(Bias bias) {
  return bias == Bias::AsFound ? "as found" : kBiasNames[static_cast<int>(bias)];
}

int parseCommandLine(int argc, char** argv, Options& options, std::ostream& out,
                     std::ostream& err) {
  int status = kRunDaemon;
  // A mistake's message, and the status that ends the reading.
  auto wrong = [&](const std::string& line) {
    mistake(err, line);
    status = 2;
    return false;
  };
  // Whole numbers from `low` to `high`, else the mistake `what` names.
  auto whole = [&](const char* text, long low, long high, const char* what, long& value) {
    return wholeNumber(text, low, high, value) || wrong(std::string(what) + ", not '" + text + "'");
  };
  // The checks most rows use: any text, a flag, one of a list of names.
  auto text = [](std::string& into) {
    return [&into](const char* argument) {
      into = argument;
      return true;
    };
  };
  auto flag = [](bool& into) {
    return [&into](const char*) {
      into = true;
      return true;
    };
  };
  auto choice = [&](const char* option, const auto& names, auto& chosen) {
    return [&, option](const char* argument) {
      if (pick(option, argument, names, chosen, err)) return true;
      status = 2;
      return false;
    };
  };
  // The first option given that needs a device or a server, which a replay refuses.
  std::string liveOnly;
  auto live = [&](const char* option, std::function<bool(const char*)> take) {
    return [&liveOnly, option, take](const char* argument) {
      if (liveOnly.empty()) liveOnly = option;
      return take(argument);
    };
  };
  cli::Table table;
  auto usage = [&] { return kUsageHead + cli::helpText(table, {2, 18, true}) + kUsageTail; };
  // One row an option, in the order --help lists them: its name, argument, help and check.
  table = {
      {nullptr, nullptr, "Outputs (at least one):", nullptr},
      {"chrony", "PATH", "send each sample to chrony's SOCK refclock at PATH",
       live("--chrony", text(options.chronySocket))},
      {"chrony-phase", "PATH",
       "send the second's phase, once it is held, to chrony's SOCK refclock\n"
       "at PATH (a pps source), whether or not a telegram was read",
       live("--chrony-phase", text(options.chronyPhaseSocket))},
      {"shm", "UNIT", "write each sample to the NTP shared-memory segment UNIT (0-255)",
       live("--shm",
            [&](const char* argument) {
              long unit = 0;
              if (!whole(argument, 0, 255, "--shm takes a unit from 0 to 255", unit)) return false;
              options.shmUnit = static_cast<int>(unit);
              return true;
            })},
      {"monitor", nullptr, "show bits, minutes and verdicts, for aligning the antenna",
       flag(options.monitor)},
      {"record", "FILE", "append every edge to FILE, with both clocks and its flags",
       live("--record", text(options.recordPath))},
      {"metrics", "FILE",
       "write the figures for Prometheus to FILE once a minute, whole (for\n"
       "node_exporter's textfile collector)",
       live("--metrics", text(options.metricsPath))},
      {"replay", "FILE",
       "decode a recording (gzip or not; - for standard input) instead of a\n"
       "device and print 'START UTC LEAP'; with --monitor also the minute\n"
       "lines, as '# ' lines",
       text(options.replayPath)},
      {"plot", "OUT.svg", "with --replay: draw the recording's pulses, lock and hourly shares",
       text(options.plotPath)},
      {"title", "TEXT", "with --plot: the picture's title (default: the file's name)",
       text(options.plotTitle)},
      {nullptr, nullptr, "", nullptr},
      {nullptr, nullptr, "The line:", nullptr},
      {"device", "PATH", "the serial device the receiver hangs on",
       live("--device", text(options.device))},
      {"com", "N", "COM N (1-4): $SIGCLK_COMN, else /dev/ttyS(N-1)",
       live("--com",
            [&](const char* argument) {
              long port = 0;
              if (!whole(argument, 1, 4, "--com takes a port from 1 to 4", port)) return false;
              options.device = serial::devicePath(static_cast<int>(port));
              return true;
            })},
      {"power", "LINE", "the receiver's supply: txd (break, the default), dtr, rts or none",
       live("--power", choice("--power", kPowerNames, options.power))},
      {"input", "LINE", "the pulse input: dcd (the default), cts, dsr or ri",
       live("--input", choice("--input", kInputNames, options.input))},
      {"station", "NAME",
       "the time signal: dcf77 (the default), msf, wwvb or jjy (also in a\n"
       "replay of pulses; a recording of sigclkd's names its own)",
       [&](const char* argument) {
         options.station = timeCodeNamed(argument);
         if (options.station != nullptr) return true;
         return wrong("--station takes " + stationNames() + ", not '" + argument + "'");
       }},
      {"invert", nullptr,
       "the receiver's output has the other polarity than the station's usual\n"
       "one: for DCF77, MSF and WWVB low during reduced carrier, for JJY high\n"
       "(also in a replay)",
       flag(options.invert)},
      {"source", "KIND", "how edges are seen: auto (the default), wait or poll",
       live("--source", choice("--source", kSourceNames, options.source))},
      {nullptr, nullptr, "", nullptr},
      {nullptr, nullptr, "A GPIO line instead (--device /dev/gpiochipN):", nullptr},
      {"line", "LINE", "the pulse input: its offset on the chip, or its name",
       live("--line",
            [&](const char* argument) {
              if (*argument == '\0') return wrong("--line takes a line's offset or name, not ''");
              options.line = argument;
              return true;
            })},
      {"power-line", "N", "the line driven high for the receiver's supply while sigclkd runs",
       live("--power-line",
            [&](const char* argument) {
              long offset = 0;
              if (!whole(argument, 0, 65535, "--power-line takes a line's offset", offset)) {
                return false;
              }
              options.powerLine = static_cast<int>(offset);
              return true;
            })},
      {"bias", "BIAS", "the input's pull: pull-up, pull-down or none (default: as found)",
       live("--bias", choice("--bias", kBiasNames, options.bias))},
      {nullptr, nullptr, "the line has the other polarity than the station's usual one", nullptr,
       "--invert"},
      {nullptr, nullptr, "", nullptr},
      {"help", nullptr, "show this text and exit",
       [&](const char*) {
         out << usage();
         status = 0;
         return false;
       }},
      {"version", nullptr, "show the version and exit",
       [&](const char*) {
         out << kVersion << "\n";
         status = 0;
         return false;
       }},
      {nullptr, nullptr, "", nullptr},
  };
  cli::Reading reading;
  reading.mistake = [&](cli::Mistake kind, const char* word) {
    return wrong(kind == cli::Mistake::NoArgument
                     ? std::string("option '") + word + "' needs an argument"
                     : std::string("unknown option '") + word + "'");
  };
  int left = cli::readOptions(argc, argv, table, reading);
  if (left < 0) return status;
  if (left < argc) {
    mistake(err, std::string("unexpected argument '") + argv[left] + "'");
    return 2;
  }
  if (!options.plotPath.empty() && options.replayPath.empty()) {
    mistake(err, "--plot draws a recording: it needs --replay FILE");
    return 2;
  }
  if (!options.plotTitle.empty() && options.plotPath.empty()) {
    mistake(err, "--title names a picture: it needs --plot OUT.svg");
    return 2;
  }
  bool output = !options.chronySocket.empty() || !options.chronyPhaseSocket.empty() ||
                options.shmUnit >= 0 || options.monitor || !options.recordPath.empty() ||
                !options.metricsPath.empty() || !options.replayPath.empty();
  if (!output) {
    err << "sigclkd: nothing to do: name at least one of --chrony, --shm, --monitor, --record, "
           "--metrics or --replay\n\n"
        << usage();
    return 2;
  }
  if (options.replayPath.empty() && options.device.empty()) {
    mistake(err, "no receiver: name its serial device with --device PATH or --com N");
    return 2;
  }
  if (!options.replayPath.empty() && !liveOnly.empty()) {
    mistake(err, "--replay opens no device: " + liveOnly +
                     " does not apply to it (it takes --station, --invert, --monitor, --plot and "
                     "--title)");
    return 2;
  }
  if (options.line.empty() && (options.powerLine >= 0 || options.bias != Bias::AsFound)) {
    mistake(err, "--power-line and --bias are for a GPIO line: name it with --line");
    return 2;
  }
  if (!options.line.empty() &&
      (!options.replayPath.empty() || options.power != Power::Txd || options.input != Input::Dcd ||
       options.source != EdgeSourceKind::Auto)) {
    mistake(err,
            "--line reads a GPIO line: it takes --power-line, --bias and --invert, not "
            "--replay or a serial port's --power, --input and --source");
    return 2;
  }
  if (!options.line.empty() && options.line == std::to_string(options.powerLine)) {
    mistake(err, "--power-line " + options.line + " is the pulse input itself");
    return 2;
  }
  return kRunDaemon;
}

}  // namespace refclock
