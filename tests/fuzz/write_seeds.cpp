// Writes the fuzzer's seed corpus: the whole-run scenario table and a few broadcast minutes.

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fuzz/whole_run.h"
#include "tests/scenarios.h"
#include "tests/sim_helpers.h"

// Turns ready-made setups into byte files the fuzzer can start from. The scenario table goes in
// first, then three broadcast setups, the last with its clock moved to 23:59:21.750 so that the
// run starts just before midnight. bytesOfSetup() encodes them, and the files seed-0, seed-1 and
// so on follow that order.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::vector<sim::Setup> seeds;
  for (const testsupport::Scenario& scenario : testsupport::scenarios()) {
    seeds.push_back(scenario.setup);
  }
  seeds.push_back(testsupport::broadcastSetup("2", 2026, 12, 23, 10, 14, 21));
  seeds.push_back(testsupport::broadcastSetup(" 1", 2024, 12, 31, 23, 58, 20));
  sim::Setup nearMidnight = testsupport::broadcastSetup("3", 2026, 12, 23, 10, 14, 21);
  nearMidnight.clock = {2026, 12, 23, 23, 59, 21, 750};
  seeds.push_back(nearMidnight);
  int written = 0;
  for (const sim::Setup& seed : seeds) {
    std::vector<uint8_t> bytes = fuzzrun::bytesOfSetup(seed);
    std::string path = std::string(argv[1]) + "/seed-" + std::to_string(written++);
    // The temporary stream closes its file when this statement ends.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::printf("%d seeds written to %s\n", written, argv[1]);
  return 0;
}
