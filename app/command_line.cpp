#include "app/command_line.h"

#include "platform/platform.h"

namespace {

struct PortRow {
  const char* argument;
  StatusPort statusPort;
};

// Fixed addresses of COM1 to COM4; nothing is read from the BIOS.
constexpr PortRow kPorts[] = {
    {"1", 0x3FE},
    {"2", 0x2FE},
    {"3", 0x3EE},
    {"4", 0x2EE},
};

}  // namespace

StatusPort portForTail(const Text& tail) {
  for (const PortRow& row : kPorts) {
    if (tail == Text(row.argument)) return row.statusPort;
  }
  return kNoPort;
}

StatusPort selectPort() { return portForTail(commandTail()); }
