// sigclkd: a continuous reference clock for chrony and ntpd, from DCF77, MSF, WWVB or JJY.

#include <signal.h>

#include <iostream>

#include "refclock/daemon/daemon.h"
#include "refclock/daemon/options.h"
#include "refclock/replay/replay.h"

int main(int argc, char** argv) {
  refclock::Options options;
  int status = refclock::parseCommandLine(argc, argv, options, std::cout, std::cerr);
  if (status != refclock::kRunDaemon) return status;
  if (!options.replayPath.empty()) {
    refclock::ReplayOptions replay;
    replay.station = options.station;
    replay.invert = options.invert;
    replay.monitor = options.monitor;
    replay.plotPath = options.plotPath;
    replay.title = options.plotTitle;
    return refclock::replayRecording(options.replayPath, std::cout, std::cerr, replay);
  }
  // A monitor piped into a pager that quits must not end the daemon.
  signal(SIGPIPE, SIG_IGN);
  refclock::Daemon daemon(options);
  return daemon.run();
}
