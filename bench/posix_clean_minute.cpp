// One clean minute of the Linux binary against the fake serial device, in real time: how far
// from the true minute mark the clock is set, and how much of a core the run costs.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/posix/harness.h"

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 1;
  for (int run = 0; run < runs; ++run) {
    posixrun::Session session({"2"}, {}, false);
    posixrun::Outcome outcome = session.finish(200);
    long long requested = 0;
    long long truth = 0;
    for (const std::string& line : outcome.log) {
      if (std::sscanf(line.c_str(), "settime %lld %lld", &requested, &truth) == 2) break;
    }
    if (requested == 0) {
      std::fprintf(stderr, "run %d: the clock was not set\n%s", run + 1, outcome.out.c_str());
      return 1;
    }
    std::printf("run %d: clock set %+.3f ms from the minute mark; CPU %.3f s in %.1f s = %.2f %%\n",
                run + 1, (requested - truth) / 1e6, outcome.cpuSeconds, outcome.wallSeconds,
                100.0 * outcome.cpuSeconds / outcome.wallSeconds);
  }
  return 0;
}
