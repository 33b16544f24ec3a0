#include <gtest/gtest.h>

#include "refclock/decode/common/stamps.h"

namespace refclock {
namespace {

TEST(Stamps, SecondsToNanosecondsKeepsAUnixTimesNanoseconds) {
  struct Case {
    double seconds;
    int64_t nanoseconds;
  };
  const Case cases[] = {
      {0, 0},
      {0.001, 1000000},
      {2.5, 2500000000},
      {-0.05, -50000000},
      {1493424000.25, 1493424000250000000},
      {0.9999999996, 1000000000},  // rounds up into the next second
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nanosecondsOf(c.seconds), c.nanoseconds) << c.seconds;
    RealtimeStamp stamp = RealtimeStamp::fromSeconds(c.seconds);
    EXPECT_EQ(stamp.nanoseconds(), c.nanoseconds) << c.seconds;
  }
}

TEST(Stamps, TimespecRoundTripsAndSplitsAtTheSecond) {
  timespec value = {1493424000, 999999999};
  RealtimeStamp stamp = RealtimeStamp::fromTimespec(value);
  EXPECT_EQ(stamp.wholeSeconds(), 1493424000);
  EXPECT_EQ(stamp.nanosecondsOfSecond(), 999999999);
  timespec back = stamp.toTimespec();
  EXPECT_EQ(back.tv_sec, value.tv_sec);
  EXPECT_EQ(back.tv_nsec, value.tv_nsec);
  EXPECT_DOUBLE_EQ(stamp.secondsAfter(1493424000), 0.999999999);
  // To the nearest microsecond, carried into the next second.
  EXPECT_EQ(stamp.toMicroseconds().wholeSeconds(), 1493424001);
  EXPECT_EQ(stamp.toMicroseconds().nanosecondsOfSecond(), 0);
  timespec span = timespecOf(2.5);
  EXPECT_EQ(span.tv_sec, 2);
  EXPECT_EQ(span.tv_nsec, 500000000);
}

TEST(Stamps, SpansBetweenReadingsOfOneClock) {
  MonotonicStamp a = MonotonicStamp::fromNanoseconds(1000000000);
  MonotonicStamp b = a.after(0.003);
  EXPECT_EQ(b.nanosecondsSince(a), 3000000);
  EXPECT_DOUBLE_EQ(b.secondsSince(a), 0.003);
  EXPECT_EQ(a.halfwayTo(b).nanosecondsSince(a), 1500000);
  EXPECT_TRUE(a < b);
  EXPECT_EQ(b.afterNanoseconds(-3000000), a);
}

}  // namespace
}  // namespace refclock
