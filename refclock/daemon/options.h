#ifndef SIGCLK_REFCLOCK_DAEMON_OPTIONS_H
#define SIGCLK_REFCLOCK_DAEMON_OPTIONS_H

// sigclkd's command line.

#include <ostream>
#include <string>

namespace refclock {

// How the receiver takes its supply: break on transmit data, or a modem control line held high.
enum class Power { Txd, Dtr, Rts, None };
// The modem input that carries the pulses.
enum class Input { Dcd, Cts, Dsr, Ri };
// How edges are seen: woken by the driver, sampled every millisecond, or chosen at start.
enum class EdgeSourceKind { Auto, Wait, Poll };

const char* powerName(Power power);
const char* inputName(Input input);

struct Options {
  std::string device;  // the serial device, from --device or --com
  std::string chronySocket;
  // --chrony-phase: the second's phase alone, once it is held.
  std::string chronyPhaseSocket;
  int shmUnit = -1;  // -1: no shared-memory segment
  bool monitor = false;
  std::string recordPath;
  std::string replayPath;
  std::string plotPath;  // with --replay: the picture of the recording
  Power power = Power::Txd;
  Input input = Input::Dcd;
  bool invert = false;
  EdgeSourceKind source = EdgeSourceKind::Auto;
};

constexpr int kRunDaemon = -1;

// Reads the command line into `options`. Returns kRunDaemon, or the exit status when there is
// nothing to run (0 after --help or --version, 2 after a mistake, with its message on `err`).
int parseCommandLine(int argc, char** argv, Options& options, std::ostream& out, std::ostream& err);

}  // namespace refclock

#endif
