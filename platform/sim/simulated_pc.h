#ifndef SIGCLK_PLATFORM_SIM_SIMULATED_PC_H
#define SIGCLK_PLATFORM_SIM_SIMULATED_PC_H

// A PC in virtual time for the program to run on: four UARTs with a DCF77 receiver behind them,
// the timer tick and DOS clock, keyboard, speaker and console. Every run is recorded.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace sim {

// Carrier active from start to end, in seconds after the program starts.
struct Interval {
  double start;
  double end;
};

enum class Signal {
  Pulses,    // the intervals of Setup::pulses
  None,      // no receiver: the carrier never comes
  Stuck,     // the receiver's output stuck at the active level
  Floating,  // no UART at the port: the status register reads 255
};

struct KeyPress {
  double at;        // seconds after the program starts
  std::string key;  // what the keyboard hands over; empty for Ctrl-Break, which gives nothing
};

// A reading of the PC's clock, to the millisecond.
struct DateTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct Setup {
  std::string tail;  // the command tail as the PC hands it over
  DateTime clock;    // the PC's clock when the program starts
  Signal signal = Signal::Pulses;
  std::vector<Interval> pulses;
  int receiverCom = 0;  // the COM port the receiver hangs on; 0 for every port
  std::vector<KeyPress> keys;
  bool interactive = false;  // neither standard input nor output redirected
  double speed = 0;          // virtual seconds per real second; 0 for as fast as possible
  double callCost = 5e-6;    // virtual seconds each platform call takes
  double limit = 3600;       // virtual seconds after which the run is stopped
  // Sees the console as it is written, and supplies keys typed for real (at real speed).
  std::function<void(const std::string&)> consoleSink;
  std::function<std::string()> liveKey;
};

struct TraceEvent {
  double at;  // virtual seconds since the program started
  std::string what;
};

struct PortWrite {
  uint16_t port;
  uint8_t value;
};

struct Record {
  std::string console;  // bytes as written to a file: CR LF line ends, UTF-8
  std::vector<TraceEvent> trace;
  std::vector<PortWrite> portWrites;
  bool ended = false;     // the program ended itself
  bool timedOut = false;  // the run reached Setup::limit first
  int exitStatus = 0;
  double endTime = 0;
  DateTime clockAtEnd;
};

// Runs the program once on a fresh simulated PC.
Record runProgramOn(const Setup& setup);

// The trace file: one event a line, then the clock at the end.
std::string traceText(const Record& record);

// "YYYY-MM-DD HH:MM:SS.cc"
std::string clockText(const DateTime& time);

}  // namespace sim

#endif
