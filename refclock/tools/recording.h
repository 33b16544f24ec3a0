#ifndef SIGCLK_REFCLOCK_TOOLS_RECORDING_H
#define SIGCLK_REFCLOCK_TOOLS_RECORDING_H

// Recordings and their reading. The plain form holds one pulse a line, `START END` in seconds on
// one time scale. sigclkd --record writes what its decoder was fed: `start WHAT` for each run of
// the daemon, `rise LINE SYSTEM [coarse]` and `fall LINE SYSTEM` for each edge with the line's
// clock and the system clock, and `missed N` for edges the line did not show. Blank lines and
// lines starting with `#` are skipped.

#include <stdint.h>

#include <cstdio>
#include <string>

#include "refclock/decode/decoder.h"

namespace refclock {

struct Pulse {
  double start = 0;
  double end = 0;
};

// The largest time a recording may hold: times must lie in [0, kLargestRecordedTime).
constexpr double kLargestRecordedTime = 4294967296.0;  // 2^32 s, past 2106

// One line of a recording. Returns true for a pulse, false for a line to skip; `why` is left
// empty for a blank or comment line and otherwise says what is wrong with it ("text", "not
// finite", "out of range", "end before start").
bool parsePulseLine(const char* line, Pulse* pulse, std::string* why);

// The same time as an edge of a recording: its one time scale for both `time` and the stamp.
EdgeTime recordedEdge(double time);

// One line of a recording that is something to replay.
struct RecordedEntry {
  enum Kind {
    WholePulse,  // the plain form's pulse: `pulse`
    RunStart,    // sigclkd began a run, with a decoder of its own
    Edge,        // `at` (both clocks, and whether a poll saw it late), `active`
    Missed,      // `missed` edges the line did not show, before the next edge
  };
  Kind kind = WholePulse;
  Pulse pulse;
  EdgeTime at;
  bool active = false;
  int missed = 0;
};

// As parsePulseLine, for every kind of line; a bad edge or count is "text" or "out of range".
bool parseRecordingLine(const char* line, RecordedEntry* entry, std::string* why);

// Reads a recording line by line, skipping comments and bad lines.
class RecordingReader {
 public:
  RecordingReader() = default;
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // False with `error` set when the file cannot be opened.
  bool open(const std::string& path, std::string* error);
  // The next good entry; false at the end of the file (or on a read error, see `readError`).
  bool next(RecordedEntry* entry);

  const std::string& readError() const { return readError_; }
  // Lines that were no pulse: how many, and the first one's number and fault.
  int64_t badLines() const { return badLines_; }
  int64_t firstBadLine() const { return firstBadLine_; }
  const std::string& firstBadReason() const { return firstBadReason_; }
  // "skipped N lines that are no pulse, the first at line L: REASON", or empty.
  std::string badLinesText() const;

 private:
  void bad(const std::string& why);

  FILE* file_ = nullptr;
  int64_t lineNumber_ = 0;
  bool havePrevious_ = false;
  double previousStart_ = 0;
  int64_t badLines_ = 0;
  int64_t firstBadLine_ = 0;
  std::string firstBadReason_;
  std::string readError_;
};

// Turns pulses into the edges of the line and hands them to a decoder. Pulses that overlap or
// touch the previous one are joined to it, since the line cannot show them apart.
class EdgeFeeder {
 public:
  explicit EdgeFeeder(Decoder& decoder) : decoder_(decoder) {}
  void pulse(const Pulse& pulse);
  // Ends the last pulse.
  void finish();

 private:
  Decoder& decoder_;
  bool open_ = false;
  double end_ = 0;
};

}  // namespace refclock

#endif
