#ifndef SIGCLK_REFCLOCK_REPLAY_REPLAY_H
#define SIGCLK_REFCLOCK_REPLAY_REPLAY_H

// sigclkd --replay: a recording run through the decoder, every sample the daemon would send
// printed.

#include <ostream>
#include <string>

#include "refclock/decode/codes/time_code.h"

namespace refclock {

// Reads the recording at `path` (a file, gzip-compressed or not, a pipe such as <(zcat FILE.gz),
// or `-` for standard input), runs the decoder over it (a plain recording's one time scale for
// both the decoder's time and the stamps; sigclkd's edges with the clocks and flags it had, a
// fresh front door, with its decoder and hints, for each of its runs), and prints every sample that
// would have been sent to `out`, one a line: `START UTC LEAP`, START the pulse's system-clock stamp
// with 6 decimals, UTC the Unix time of the second it marks, LEAP 0, 1 (insert) or 2 (delete).
// Other lines of `out` start with `#`, among them the wiring hints the daemon would log. Lines that
// are no pulse are reported on `err` in one line. Returns the exit status: 0, or 1 with one line on
// `err` when the file cannot be read or holds no pulse at all.
//
// `station` (nullptr: DCF77) is the time code of the plain form's pulses; each run of sigclkd's
// is decoded as the station its `start` line names, which wins over a `station` given, with a
// line on `err` once. With `invert`, the line is read the other way, as sigclkd --invert reads
// it. With `monitor`, the
// minute lines of --monitor, with the minute's quality, come beside the samples as `# ` lines;
// with `plotPath`, a picture of the recording is written there (see plot.h), titled `title` or
// else by the file's name, or the status is 1 with one line on `err` when it cannot be.
struct ReplayOptions {
  const TimeCode* station = nullptr;
  bool invert = false;
  bool monitor = false;
  std::string plotPath;
  std::string title;
};
int replayRecording(const std::string& path, std::ostream& out, std::ostream& err,
                    const ReplayOptions& options = {});

}  // namespace refclock

#endif
