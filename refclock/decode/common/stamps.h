#ifndef SIGCLK_REFCLOCK_DECODE_COMMON_STAMPS_H
#define SIGCLK_REFCLOCK_DECODE_COMMON_STAMPS_H

// Readings of the three clocks the daemon uses, one type for each so that one is never taken for
// another, and the one place that converts between seconds, timespec and nanoseconds.

#include <math.h>
#include <stdint.h>
#include <time.h>

namespace refclock {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Seconds to whole nanoseconds, to the nearest. The whole seconds are split off first, so that a
// Unix time keeps its nanoseconds, which a double of all of it in nanoseconds would not.
inline int64_t nanosecondsOf(double seconds) {
  double whole = floor(seconds);
  return static_cast<int64_t>(whole) * kNanosecondsPerSecond + llround((seconds - whole) * 1e9);
}

inline double secondsOf(int64_t nanoseconds) { return static_cast<double>(nanoseconds) * 1e-9; }

// A span of `seconds` (not negative), as timers and waits take it.
inline timespec timespecOf(double seconds) {
  int64_t nanoseconds = nanosecondsOf(seconds);
  timespec value;
  value.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  value.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  return value;
}

enum class ClockId { MonotonicRaw, Monotonic, Realtime };

// A reading of clock `kClock`, in nanoseconds since that clock's epoch (never before it).
template <ClockId kClock>
class Stamp {
 public:
  constexpr Stamp() = default;
  static constexpr Stamp fromNanoseconds(int64_t nanoseconds) { return Stamp(nanoseconds); }
  static Stamp fromSeconds(double seconds) { return Stamp(nanosecondsOf(seconds)); }
  static constexpr Stamp fromTimespec(const timespec& value) {
    return Stamp(static_cast<int64_t>(value.tv_sec) * kNanosecondsPerSecond + value.tv_nsec);
  }

  constexpr int64_t nanoseconds() const { return nanoseconds_; }
  constexpr int64_t wholeSeconds() const { return nanoseconds_ / kNanosecondsPerSecond; }
  constexpr int32_t nanosecondsOfSecond() const {
    return static_cast<int32_t>(nanoseconds_ % kNanosecondsPerSecond);
  }
  double seconds() const {
    return static_cast<double>(wholeSeconds()) + static_cast<double>(nanosecondsOfSecond()) * 1e-9;
  }
  timespec toTimespec() const {
    timespec value;
    value.tv_sec = static_cast<time_t>(wholeSeconds());
    value.tv_nsec = nanosecondsOfSecond();
    return value;
  }
  // Seconds from the whole second `second` of this clock to this reading.
  double secondsAfter(int64_t second) const {
    return static_cast<double>(wholeSeconds() - second) +
           static_cast<double>(nanosecondsOfSecond()) * 1e-9;
  }
  // The reading to the nearest microsecond, for outputs that carry no more.
  constexpr Stamp toMicroseconds() const { return Stamp((nanoseconds_ + 500) / 1000 * 1000); }

  constexpr int64_t nanosecondsSince(Stamp earlier) const {
    return nanoseconds_ - earlier.nanoseconds_;
  }
  double secondsSince(Stamp earlier) const { return secondsOf(nanosecondsSince(earlier)); }
  Stamp after(double seconds) const { return Stamp(nanoseconds_ + nanosecondsOf(seconds)); }
  constexpr Stamp afterNanoseconds(int64_t nanoseconds) const {
    return Stamp(nanoseconds_ + nanoseconds);
  }
  // Halfway from this reading to `later`, to the nanosecond.
  constexpr Stamp halfwayTo(Stamp later) const {
    return Stamp(nanoseconds_ + (later.nanoseconds_ - nanoseconds_) / 2);
  }

  constexpr bool operator<(Stamp other) const { return nanoseconds_ < other.nanoseconds_; }
  constexpr bool operator==(Stamp other) const { return nanoseconds_ == other.nanoseconds_; }
  constexpr bool operator!=(Stamp other) const { return nanoseconds_ != other.nanoseconds_; }

 private:
  constexpr explicit Stamp(int64_t nanoseconds) : nanoseconds_(nanoseconds) {}
  int64_t nanoseconds_ = 0;
};

// Never steps or slews: lengths and gaps of pulses.
using RawStamp = Stamp<ClockId::MonotonicRaw>;
// Never steps, slewed with the system clock: deadlines of waits and polls.
using MonotonicStamp = Stamp<ClockId::Monotonic>;
// The system clock: what a server compares with the second a pulse marks.
using RealtimeStamp = Stamp<ClockId::Realtime>;

}  // namespace refclock

#endif
