// The fuzzer's rules over the scenario table, and every input the fuzzer ever broke a rule on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scenarios.h"
#include "sim_helpers.h"
#include "tests/fuzz/whole_run.h"

namespace {

TEST(FuzzInput, ScenariosSurviveTheByteFormat) {
  for (const testsupport::Scenario& scenario : testsupport::scenarios()) {
    std::vector<uint8_t> bytes = fuzzrun::bytesOfSetup(scenario.setup);
    sim::Record original = sim::runProgramOn(scenario.setup);
    sim::Record replayed = sim::runProgramOn(fuzzrun::setupFromBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(replayed.console, original.console) << scenario.name;
    EXPECT_EQ(fuzzrun::checkRun(bytes.data(), bytes.size()), "") << scenario.name;
  }
}

TEST(FuzzInput, EmptyAndUsageInputsKeepTheRules) {
  // A tail that selects no port, and no bytes at all (a tail of nothing).
  const uint8_t usage[] = {0, 1, '9'};
  EXPECT_EQ(fuzzrun::checkRun(usage, sizeof usage), "");
  EXPECT_EQ(fuzzrun::checkRun(nullptr, 0), "");
}

TEST(FuzzInput, RegressionInputsKeepTheRules) {
  std::filesystem::path folder =
      std::filesystem::path(SIGCLK_SOURCE_DIR) / "tests/fuzz/regressions";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(fuzzrun::checkRun(bytes.data(), bytes.size()), "") << entry.path();
    ++replayed;
  }
  RecordProperty("replayed", replayed);
}

}  // namespace
