#ifndef SIGCLK_REFCLOCK_FRONTEND_RECORDING_H
#define SIGCLK_REFCLOCK_FRONTEND_RECORDING_H

// Recordings: their one format, its reader and its writer. The plain form holds one pulse of the
// module a line, `START END` in seconds on one time scale. sigclkd --record writes what its
// front door was fed: `start station NAME WHAT` for each run of the daemon (a `start WHAT`
// without a station is DCF77's), `rise LINE SYSTEM [coarse]` and `fall LINE SYSTEM` for each
// edge of the module's pulse (any --invert applied), LINE the line's clock as the decoder took it
// and SYSTEM the system clock's Unix time with nine decimals, and `missed N` for edges the line
// did not show. Blank lines and lines starting with `#` are skipped. A recording may be
// gzip-compressed, whatever its name.

#include <stdint.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <utility>

#include "refclock/decode/codes/time_code.h"
#include "refclock/decode/common/edge_time.h"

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
    RunStart,    // sigclkd began a run, with a decoder of its own for the station `code`
                 // (nullptr: one that no table names)
    Edge,        // `at` (both clocks, and whether a poll saw it late), `active`
    Missed,      // `missed` edges the line did not show, before the next edge
  };
  Kind kind = WholePulse;
  Pulse pulse;
  EdgeTime at;
  bool active = false;
  int missed = 0;
  const TimeCode* code = &kDcf77;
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

  // False with `error` set when the file cannot be opened. `-` is standard input.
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
  // Once read to the end without a pulse: what the file was instead, in a few words ("is
  // empty", "is not a pulse recording: ..."), to follow its name.
  std::string nothingText() const;
  // How the file is named in messages: its path, or "standard input" for `-`.
  const std::string& name() const { return name_; }
  // Whether it has a name of its own to show, unlike standard input or a pipe such as /dev/fd/63.
  bool named() const { return named_; }

 private:
  void bad(const std::string& why);

  gzFile file_ = nullptr;
  std::string name_;
  bool named_ = false;
  int64_t lineNumber_ = 0;
  bool havePrevious_ = false;
  double previousStart_ = 0;
  int64_t badLines_ = 0;
  int64_t firstBadLine_ = 0;
  std::string firstBadReason_;
  std::string readError_;
};

// Turns pulses into the edges of the line and hands them on. Pulses that overlap or touch the
// previous one are joined to it, since the line cannot show them apart.
class EdgeFeeder {
 public:
  using EdgeSink = std::function<void(const EdgeTime& at, bool active)>;
  // With `invert`, the pulses recorded are the line's pauses, as a receiver that pulls its output
  // low during a pulse shows them when read the other way.
  explicit EdgeFeeder(EdgeSink sink, bool invert = false)
      : sink_(std::move(sink)), invert_(invert) {}
  void pulse(const Pulse& pulse);
  // Ends the last pulse.
  void finish();

 private:
  EdgeSink sink_;
  bool invert_;
  bool open_ = false;
  double end_ = 0;
};

// sigclkd --record: appends to a file what the decoder is fed, one line per run, edge and count
// of missed edges, in the form that RecordingReader reads back to the bit.
class RecordingWriter {
 public:
  explicit RecordingWriter(std::string path);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  // Opens the file and begins a run of `code`'s decoder, `what` saying whose; false with `why`
  // set when it cannot.
  bool open(const TimeCode& code, const std::string& what, std::string* why);
  void edge(const EdgeTime& at, bool active);
  void missed(int edges);
  // Whether the last line could not be written, and then why: "cannot write to PATH: WHY".
  bool failing() const { return failing_; }
  const std::string& error() const { return error_; }

 private:
  void write(const char* line, int length);

  std::string path_;
  int fd_ = -1;
  bool failing_ = false;
  std::string error_;
};

}  // namespace refclock

#endif
