#ifndef SIGCLK_REFCLOCK_DECODE_COMMON_LOCK_STATE_H
#define SIGCLK_REFCLOCK_DECODE_COMMON_LOCK_STATE_H

// The states of the decoder's lock, and how a change of them reads.

#include <string>

namespace refclock {

// Contended: the count runs on, but another time has as much standing as it; no sample goes out.
enum class LockState { Searching, OneTelegram, Locked, Flywheel, Contended };
const char* lockStateName(LockState state);
// A change of lock state as the logs show it: "FROM -> TO: REASON".
std::string lockChangeText(LockState from, LockState to, const std::string& reason);

}  // namespace refclock

#endif
