/*
 * Checks which status port a command tail selects, taking each raw tail through
 * normalizeCommandTail and then portForTail, and how the control port follows from the status
 * port.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_line.h"
#include "platform/common/command_tail.h"

namespace {

struct PortCase {
  std::string raw;  // as the PC hands it over
  StatusPort port;
};

TEST(PortSelection, OnlyTheExactDigitSelectsAPort) {
  // Leading spaces are dropped, but a trailing space or a tab on either side is not: "   3"
  // selects 0x3EE, while "1 " gives kNoPort.
  const PortCase cases[] = {
      {"1", 0x3FE},     {"2", 766},        {"3", 0x3EE},      {"4", 0x2EE},     {" 1", 0x3FE},
      {"   3", 0x3EE},  {"", kNoPort},     {"0", kNoPort},    {"5", kNoPort},   {"12", kNoPort},
      {"-1", kNoPort},  {"COM1", kNoPort}, {"com1", kNoPort}, {"1 2", kNoPort}, {"1 ", kNoPort},
      {"\t1", kNoPort}, {"1\t", kNoPort},  {"\xb1", kNoPort},
  };
  for (const PortCase& c : cases) {
    Text tail = normalizeCommandTail(c.raw.data(), static_cast<int>(c.raw.size()));
    EXPECT_EQ(portForTail(tail), c.port) << "tail \"" << c.raw << "\"";
  }
}

TEST(PortSelection, ControlPortIsThreeBelowStatusPort) {
  EXPECT_EQ(controlPortOf(766), 763);
  EXPECT_EQ(controlPortOf(0x3FE), 0x3FB);
}

}  // namespace
