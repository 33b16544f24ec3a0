#ifndef SIGCLK_TESTS_FUZZ_WHOLE_RUN_H
#define SIGCLK_TESTS_FUZZ_WHOLE_RUN_H

// Whole runs of the program from arbitrary bytes: a command tail, a starting clock, a carrier
// train and keys, and the rules every run must keep whatever arrives.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace fuzzrun {

// Esc comes this long into a run that is still going; the run must have ended soon after.
constexpr double kEscAt = 400;
constexpr double kLimit = 420;

sim::Setup setupFromBytes(const uint8_t* data, size_t size);
// The bytes setupFromBytes() turns back into `setup`, to the millisecond.
std::vector<uint8_t> bytesOfSetup(const sim::Setup& setup);

// Runs the program on the setup the bytes describe; returns what rule the run broke, or "".
std::string checkRun(const uint8_t* data, size_t size);

}  // namespace fuzzrun

#endif
