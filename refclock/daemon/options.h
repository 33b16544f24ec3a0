#ifndef SIGCLK_REFCLOCK_DAEMON_OPTIONS_H
#define SIGCLK_REFCLOCK_DAEMON_OPTIONS_H

// sigclkd's command line.

#include <ostream>
#include <string>

#include "refclock/decode/codes/time_code.h"
#include "refclock/frontend/wiring_hints.h"

namespace refclock {

// How the receiver takes its supply: break on transmit data, or a modem control line held high.
enum class Power { Txd, Dtr, Rts, None };
// How edges are seen: woken by the driver, sampled every millisecond, or chosen at start.
enum class EdgeSourceKind { Auto, Wait, Poll };

// The pull on a GPIO input: as the line has it (firmware, device tree) unless asked for.
enum class Bias { PullUp, PullDown, None, AsFound };

const char* powerName(Power power);
// The bias as --bias names it; "as found" for none asked.
const char* biasName(Bias bias);

struct Options {
  std::string device;  // the serial device, from --device or --com
  std::string chronySocket;
  // --chrony-phase: the second's phase alone, once it is held.
  std::string chronyPhaseSocket;
  int shmUnit = -1;  // -1: no shared-memory segment
  bool monitor = false;
  std::string recordPath;
  std::string metricsPath;  // --metrics: the figures for Prometheus
  std::string replayPath;
  std::string plotPath;  // with --replay: the picture of the recording
  std::string plotTitle;
  Power power = Power::Txd;
  Input input = Input::Dcd;
  bool invert = false;
  EdgeSourceKind source = EdgeSourceKind::Auto;
  // A GPIO chip's line instead of a serial port: `device` is the chip.
  std::string line;    // offset or name; "" for a serial port
  int powerLine = -1;  // the offset driven high for the receiver's supply; -1: none
  Bias bias = Bias::AsFound;
  // --station: the time code the receiver hears; nullptr when not given (DCF77, or a
  // recording's own).
  const TimeCode* station = nullptr;
};

// The station sigclkd decodes: the one --station names, DCF77 by default.
inline const TimeCode& stationOf(const Options& options) {
  return options.station != nullptr ? *options.station : kDcf77;
}

constexpr int kRunDaemon = -1;

// Reads the command line into `options`. Returns kRunDaemon, or the exit status when there is
// nothing to run (0 after --help or --version, 2 after a mistake, with its message on `err`).
int parseCommandLine(int argc, char** argv, Options& options, std::ostream& out, std::ostream& err);

}  // namespace refclock

#endif
