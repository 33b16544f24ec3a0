#ifndef SIGCLK_TESTS_SCENARIOS_H
#define SIGCLK_TESTS_SCENARIOS_H

// The whole-run scenario table: one run for every way the program ends, with the console and the
// trace it must give. The fuzzer seeds its corpus from it too.

#include <string>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace testsupport {

struct Scenario {
  std::string name;
  sim::Setup setup;
  std::string console;  // with "\n" line ends
  std::vector<std::string> events;
};

std::vector<Scenario> scenarios();

}  // namespace testsupport

#endif
