#ifndef SIGCLK_REFCLOCK_TOOLS_REPLAY_H
#define SIGCLK_REFCLOCK_TOOLS_REPLAY_H

// sigclkd --replay: a recording run through the decoder, every sample the daemon would send
// printed.

#include <ostream>
#include <string>

namespace refclock {

// Reads the recording at `path` (a file, or a pipe such as <(zcat FILE.gz)), runs the decoder over
// it (a plain recording's one time scale for both the decoder's time and the stamps; sigclkd's
// edges with the clocks and flags it had, a fresh decoder for each of its runs), and prints every
// sample that would have been sent to `out`, one a line: `START UTC LEAP`, START the pulse's
// system-clock stamp with 6 decimals, UTC the Unix time of the second it marks, LEAP 0, 1 (insert)
// or 2 (delete). Other lines of `out` start with `#`. Lines that are no pulse are reported on
// `err` in one line. Returns the exit status: 0, or 1 with one line on `err` when the file cannot
// be read.
//
// With `monitor`, the minute lines of --monitor, with the minute's quality, come beside the
// samples as `# ` lines; with `plotPath`, a picture of the recording is written there (see
// plot.h), or the status is 1 with one line on `err` when it cannot be.
struct ReplayOptions {
  bool monitor = false;
  std::string plotPath;
};
int replayRecording(const std::string& path, std::ostream& out, std::ostream& err,
                    const ReplayOptions& options = {});

}  // namespace refclock

#endif
