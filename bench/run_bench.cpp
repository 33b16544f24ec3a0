// A whole clean run on the simulated PC, in virtual time.

#include <benchmark/benchmark.h>

#include "platform/sim/simulated_pc.h"
#include "sim/dcf77.h"

namespace {

void BM_CleanRun(benchmark::State& state) {
  auto start = dcf77::instantOf(2026, 12, 23, 10, 14, 21);
  sim::Setup setup;
  setup.tail = "2";
  setup.clock = {2026, 12, 23, 10, 8, 39, 630};
  setup.pulses = dcf77::pulseTrain(static_cast<double>(*start) + 0.25, 200);
  for (auto _ : state) {
    sim::Record record = sim::runProgramOn(setup);
    if (record.console.find("No errors.") == std::string::npos) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_CleanRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
