// sigclk-sim: the program on a simulated PC with a simulated DCF77 receiver.

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/sim/simulated_pc.h"
#include "sim/dcf77.h"
#include "sim/options.h"

namespace {

// Also returned when the trace file cannot be written.
constexpr int kBadUsage = 2;
constexpr int kRunStopped = 3;

constexpr char kMoreHelp[] =
    "Try 'sigclk-sim --help' for the options, or 'man sigclk-sim' for the whole story.\n";

// Holds valid settings only while terminalChanged_ is true.
termios savedTerminal_;
bool terminalChanged_ = false;

// Clearing the flag makes a second call harmless, as both onSignal() and main() may call it.
void restoreTerminal() {
  if (terminalChanged_) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
  terminalChanged_ = false;
}

void onSignal(int signal) {
  restoreTerminal();
  // With the default action back in place, raising the signal again ends the process by that
  // signal, so the parent sees the true cause.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Keys typed for real reach the simulated keyboard one byte at a time, unechoed, with Ctrl-C
// as the character 3 the way the PC hands it over.
void rawKeyboard() {
  // Input from a pipe or file is left as it is.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal_) != 0) return;
  termios raw = savedTerminal_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  // Both zero make read() return at once, with 0 bytes if no key waits, so that liveKey() can poll
  // without stalling the simulation.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  // Set only after the change succeeded, and before the handlers that rely on it are installed.
  terminalChanged_ = true;
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, onSignal);
}

std::string liveKey() {
  char key = 0;
  if (read(STDIN_FILENO, &key, 1) != 1) return "";
  return std::string(1, key);
}

double nowUtc() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void printSummary(const sim::Record& record, const sim::DateTime& before, double trueEnd) {
  sim::DateTime truth = simcli::legalReading(trueEnd);
  auto seconds = [](const sim::DateTime& t) {
    return ((t.hour * 60.0 + t.minute) * 60.0 + t.second) + t.millisecond / 1000.0;
  };
  auto days = [](const sim::DateTime& t) {
    auto instant = dcf77::instantOf(t.year, t.month, t.day, 0, 0, 0);
    return instant ? static_cast<double>(*instant) : 0.0;
  };
  // Positive when the PC clock is ahead: 12:00:01.50 against a true 12:00:00 on the same date
  // prints +1.50.
  double off =
      (days(record.clockAtEnd) + seconds(record.clockAtEnd)) - (days(truth) + seconds(truth));
  std::fprintf(stderr, "sigclk-sim: PC clock at start %s\n", sim::clockText(before).c_str());
  std::fprintf(stderr, "sigclk-sim: PC clock at end   %s\n",
               sim::clockText(record.clockAtEnd).c_str());
  std::fprintf(stderr, "sigclk-sim: true time at end  %s, the PC clock is %+.2f s off\n",
               sim::clockText(truth).c_str(), off);
}

}  // namespace

int main(int argc, char** argv) {
  simcli::Options options = simcli::parseOptions(argc, argv, nowUtc());
  if (!options.error.empty()) {
    std::fprintf(stderr, "sigclk-sim: %s\n%s", options.error.c_str(), kMoreHelp);
    return kBadUsage;
  }
  if (options.help) {
    std::fputs(simcli::usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("sigclk-sim %s\n", SIGCLK_VERSION);
    return 0;
  }
  sim::Setup& setup = options.setup;
  if (options.signalFromGenerator && setup.signal == sim::Signal::Pulses) {
    // The signal runs 5 s past the limit, so it does not end before a run that is stopped there.
    // Pulses read by --pulses are kept, as that option clears signalFromGenerator.
    setup.pulses = dcf77::pulseTrain(options.trueStart, setup.limit + 5, options.impairments);
  }
  // Speed 0 means as fast as possible, with no real time for keys or a closing summary.
  bool live = setup.speed > 0;
  setup.consoleSink = [live](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (live) std::fflush(stdout);
  };
  if (live && isatty(STDIN_FILENO)) {
    rawKeyboard();
    if (terminalChanged_) setup.liveKey = liveKey;
  }

  sim::Record record = sim::runProgramOn(setup);
  // Comes before the messages below, so they and the shell get a terminal in its old mode.
  restoreTerminal();
  std::fflush(stdout);

  if (!options.traceFile.empty()) {
    std::ofstream trace(options.traceFile, std::ios::binary);
    trace << sim::traceText(record);
    // Writing to a stream that failed to open sets its error state too, so this one test covers
    // both cases.
    if (!trace) {
      std::fprintf(stderr, "sigclk-sim: cannot write the trace to \"%s\"\n",
                   options.traceFile.c_str());
      return kBadUsage;
    }
  }
  if (live && isatty(STDERR_FILENO)) {
    printSummary(record, setup.clock, options.trueStart + record.endTime);
  }
  // The trace and summary are already out by now. A run cut off by the limit returns its own
  // status in place of the program's.
  if (record.timedOut) {
    std::fprintf(stderr, "sigclk-sim: run stopped after %s s of virtual time (--limit)\n",
                 simcli::plainNumber(setup.limit).c_str());
    return kRunStopped;
  }
  return record.exitStatus;
}
