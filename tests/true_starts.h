#ifndef SIGCLK_TESTS_TRUE_STARTS_H
#define SIGCLK_TESTS_TRUE_STARTS_H

// True times (UTC seconds, for SIGCLK_FAKE_AT) at which the end-to-end runs that read the signal
// start, so that none depends on the second of the minute at which it happens to begin: one that
// starts within about 2 s of a minute mark takes that mark or the next, a minute apart, and keys
// timed from its start may fall on either side of the mark.

// 2026-06-15 10:00:20: 40 s before the mark, so that keys timed from the start fall well before
// it, and keys timed from the mark follow the first one.
constexpr char kStartEarlyInMinute[] = "1781517620";
// 2026-06-15 10:00:45: 15 s before the mark, room enough for a slow start on a loaded machine,
// and a whole run in about 76 s.
constexpr char kStartLateInMinute[] = "1781517645";

#endif
