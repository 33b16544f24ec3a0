#include "refclock/daemon/options.h"

#include <getopt.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>

#include "platform/posix/serial_device.h"

namespace refclock {
namespace {

constexpr char kVersion[] = "sigclkd " SIGCLK_VERSION;

constexpr char kUsage[] =
    "Usage: sigclkd (--device PATH | --com N) OUTPUT... [OPTION]...\n"
    "       sigclkd --replay FILE [--monitor] [--plot OUT.svg]\n"
    "A DCF77 reference clock: decodes every minute from a receiver on a serial port and hands\n"
    "timestamped samples to chrony or ntpd.\n"
    "\n"
    "Outputs (at least one):\n"
    "  --chrony PATH   send each sample to chrony's SOCK refclock at PATH\n"
    "  --chrony-phase PATH\n"
    "                  send the second's phase, once it is held, to chrony's SOCK refclock\n"
    "                  at PATH (a pps source), whether or not a telegram was read\n"
    "  --shm UNIT      write each sample to the NTP shared-memory segment UNIT (0-255)\n"
    "  --monitor       show bits, minutes and verdicts, for aligning the antenna\n"
    "  --record FILE   append every pulse to FILE as 'START END'\n"
    "  --replay FILE   decode a recording instead of a device and print 'START UTC LEAP';\n"
    "                  with --monitor also the minute lines, as '# ' lines\n"
    "  --plot OUT.svg  with --replay: draw the recording's pulses, lock and hourly shares\n"
    "\n"
    "The line:\n"
    "  --device PATH   the serial device the receiver hangs on\n"
    "  --com N         COM N (1-4): $SIGCLK_COMN, else /dev/ttyS(N-1)\n"
    "  --power LINE    the receiver's supply: txd (break, the default), dtr, rts or none\n"
    "  --input LINE    the pulse input: dcd (the default), cts, dsr or ri\n"
    "  --invert        the receiver pulls the input low during a pulse\n"
    "  --source KIND   how edges are seen: auto (the default), wait or poll\n"
    "\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "See sigclkd(8).\n";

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
constexpr const char* kInputNames[] = {"dcd", "cts", "dsr", "ri"};
constexpr const char* kSourceNames[] = {"auto", "wait", "poll"};

bool wholeNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

const char* powerName(Power power) { return kPowerNames[static_cast<int>(power)]; }
const char* inputName(Input input) { return kInputNames[static_cast<int>(input)]; }

int parseCommandLine(int argc, char** argv, Options& options, std::ostream& out,
                     std::ostream& err) {
  enum {
    kDevice = 256,
    kCom,
    kChrony,
    kChronyPhase,
    kShm,
    kMonitor,
    kRecord,
    kReplay,
    kPlot,
    kPower,
    kInput,
    kInvert,
    kSource,
    kHelp,
    kVersionOption
  };
  static const option kLong[] = {
      {"device", required_argument, nullptr, kDevice},
      {"com", required_argument, nullptr, kCom},
      {"chrony", required_argument, nullptr, kChrony},
      {"chrony-phase", required_argument, nullptr, kChronyPhase},
      {"shm", required_argument, nullptr, kShm},
      {"monitor", no_argument, nullptr, kMonitor},
      {"record", required_argument, nullptr, kRecord},
      {"replay", required_argument, nullptr, kReplay},
      {"plot", required_argument, nullptr, kPlot},
      {"power", required_argument, nullptr, kPower},
      {"input", required_argument, nullptr, kInput},
      {"invert", no_argument, nullptr, kInvert},
      {"source", required_argument, nullptr, kSource},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long keeps its place between calls; a second parse in the same process starts over.
  optind = 0;
  opterr = 0;
  int choice;
  while ((choice = getopt_long(argc, argv, ":", kLong, nullptr)) != -1) {
    long number = 0;
    switch (choice) {
      case kDevice:
        options.device = optarg;
        break;
      case kCom:
        if (!wholeNumber(optarg, 1, 4, number)) {
          mistake(err, std::string("--com takes a port from 1 to 4, not '") + optarg + "'");
          return 2;
        }
        options.device = serial::devicePath(static_cast<int>(number));
        break;
      case kChrony:
        options.chronySocket = optarg;
        break;
      case kChronyPhase:
        options.chronyPhaseSocket = optarg;
        break;
      case kShm:
        if (!wholeNumber(optarg, 0, 255, number)) {
          mistake(err, std::string("--shm takes a unit from 0 to 255, not '") + optarg + "'");
          return 2;
        }
        options.shmUnit = static_cast<int>(number);
        break;
      case kMonitor:
        options.monitor = true;
        break;
      case kRecord:
        options.recordPath = optarg;
        break;
      case kReplay:
        options.replayPath = optarg;
        break;
      case kPlot:
        options.plotPath = optarg;
        break;
      case kPower:
        if (!pick("--power", optarg, kPowerNames, options.power, err)) return 2;
        break;
      case kInput:
        if (!pick("--input", optarg, kInputNames, options.input, err)) return 2;
        break;
      case kInvert:
        options.invert = true;
        break;
      case kSource:
        if (!pick("--source", optarg, kSourceNames, options.source, err)) return 2;
        break;
      case kHelp:
        out << kUsage;
        return 0;
      case kVersionOption:
        out << kVersion << "\n";
        return 0;
      case ':':
        mistake(err, std::string("option '") + argv[optind - 1] + "' needs an argument");
        return 2;
      default:
        mistake(err, std::string("unknown option '") + argv[optind - 1] + "'");
        return 2;
    }
  }
  if (optind < argc) {
    mistake(err, std::string("unexpected argument '") + argv[optind] + "'");
    return 2;
  }
  bool output = !options.chronySocket.empty() || !options.chronyPhaseSocket.empty() ||
                options.shmUnit >= 0 || options.monitor || !options.recordPath.empty() ||
                !options.replayPath.empty();
  if (!output) {
    err << "sigclkd: nothing to do: name at least one of --chrony, --shm, --monitor, --record "
           "or --replay\n\n"
        << kUsage;
    return 2;
  }
  if (options.replayPath.empty() && options.device.empty()) {
    mistake(err, "no receiver: name its serial device with --device PATH or --com N");
    return 2;
  }
  if (!options.replayPath.empty() &&
      (!options.device.empty() || !options.chronySocket.empty() ||
       !options.chronyPhaseSocket.empty() || options.shmUnit >= 0 || !options.recordPath.empty())) {
    mistake(err,
            "--replay opens no device and prints its samples; it takes only --monitor and --plot");
    return 2;
  }
  if (!options.plotPath.empty() && options.replayPath.empty()) {
    mistake(err, "--plot draws a recording: it needs --replay FILE");
    return 2;
  }
  return kRunDaemon;
}

}  // namespace refclock
