#include "refclock/decode/common/lock_state.h"

namespace refclock {

const char* lockStateName(LockState state) {
  switch (state) {
    case LockState::Searching:
      return "searching";
    case LockState::OneTelegram:
      return "one telegram";
    case LockState::Locked:
      return "locked";
    case LockState::Flywheel:
      return "flywheel";
    case LockState::Contended:
      return "contended";
  }
  return "?";
}

std::string lockChangeText(LockState from, LockState to, const std::string& reason) {
  return std::string(lockStateName(from)) + " -> " + lockStateName(to) + ": " + reason;
}

}  // namespace refclock
