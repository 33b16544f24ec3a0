#include "refclock/frontend/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace refclock {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A number at `*cursor`, which then points past it. False for anything that is no number.
bool number(const char** cursor, double* value) {
  const char* at = *cursor;
  while (isBlank(*at)) ++at;
  if (*at == '\0') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(at, &end);
  if (end == at) return false;
  if (*end != '\0' && !isBlank(*end)) return false;
  *cursor = end;
  return true;
}

// A word at `*cursor` that is `word`, which then points past it.
bool keyword(const char** cursor, const char* word) {
  const char* at = *cursor;
  while (isBlank(*at)) ++at;
  size_t length = std::strlen(word);
  if (std::strncmp(at, word, length) != 0 || (at[length] != '\0' && !isBlank(at[length]))) {
    return false;
  }
  *cursor = at + length;
  return true;
}

bool atLineEnd(const char* at) {
  while (isBlank(*at)) ++at;
  return *at == '\0';
}

// The system clock as the writer gives it, "SECONDS.NANOSECONDS", read into whole numbers so
// that the stamp comes back to the nanosecond.
bool stamp(const char** cursor, long long* seconds, int32_t* nanoseconds) {
  const char* text = *cursor;
  while (isBlank(*text)) ++text;
  char* end = nullptr;
  errno = 0;
  *seconds = std::strtoll(text, &end, 10);
  if (end == text || *text == '-' || *text == '+' || errno != 0 || *end != '.') return false;
  const char* digit = end + 1;
  *nanoseconds = 0;
  int digits = 0;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    if (++digits > 9) return false;
    *nanoseconds = *nanoseconds * 10 + (*digit - '0');
  }
  if (digits == 0 || (*digit != '\0' && !isBlank(*digit))) return false;
  for (; digits < 9; ++digits) *nanoseconds *= 10;
  *cursor = digit;
  return true;
}

bool inRange(double time) { return time >= 0 && time < kLargestRecordedTime; }

bool edgeLine(const char* at, RecordedEntry* entry, std::string* why) {
  double line = 0;
  long long seconds = 0;
  int32_t nanoseconds = 0;
  if (!number(&at, &line) || !stamp(&at, &seconds, &nanoseconds)) {
    *why = "text";
    return false;
  }
  entry->at.coarse = keyword(&at, "coarse");
  if (!atLineEnd(at)) {
    *why = "text";
    return false;
  }
  if (!std::isfinite(line)) {
    *why = "not finite";
    return false;
  }
  if (!inRange(line) || !inRange(static_cast<double>(seconds))) {
    *why = "out of range";
    return false;
  }
  entry->at.time = line;
  entry->at.realtime =
      RealtimeStamp::fromNanoseconds(seconds * kNanosecondsPerSecond + nanoseconds);
  return true;
}

}  // namespace

bool parseRecordingLine(const char* line, RecordedEntry* entry, std::string* why) {
  why->clear();
  const char* at = line;
  *entry = RecordedEntry();
  if (keyword(&at, "start")) {
    entry->kind = RecordedEntry::RunStart;
    if (!keyword(&at, "station")) return true;
    while (isBlank(*at)) ++at;
    const char* name = at;
    while (*at != '\0' && !isBlank(*at)) ++at;
    entry->code = timeCodeNamed(std::string_view(name, static_cast<size_t>(at - name)));
    return true;
  }
  bool rise = keyword(&at, "rise");
  if (rise || keyword(&at, "fall")) {
    entry->kind = RecordedEntry::Edge;
    entry->active = rise;
    return edgeLine(at, entry, why);
  }
  if (keyword(&at, "missed")) {
    double count = 0;
    entry->kind = RecordedEntry::Missed;
    if (!number(&at, &count) || !atLineEnd(at) || count != std::floor(count)) {
      *why = "text";
      return false;
    }
    if (count < 1 || count > 1e9) {
      *why = "out of range";
      return false;
    }
    entry->missed = static_cast<int>(count);
    return true;
  }
  return parsePulseLine(line, &entry->pulse, why);
}

bool parsePulseLine(const char* line, Pulse* pulse, std::string* why) {
  why->clear();
  const char* at = line;
  while (isBlank(*at)) ++at;
  if (*at == '\0' || *at == '#') return false;
  double start = 0;
  double end = 0;
  if (!number(&at, &start) || !number(&at, &end)) {
    *why = "text";
    return false;
  }
  while (isBlank(*at)) ++at;
  if (*at != '\0') {
    *why = "text";
    return false;
  }
  if (!std::isfinite(start) || !std::isfinite(end)) {
    *why = "not finite";
    return false;
  }
  if (start < 0 || end < 0 || start >= kLargestRecordedTime || end >= kLargestRecordedTime) {
    *why = "out of range";
    return false;
  }
  if (end < start) {
    *why = "end before start";
    return false;
  }
  pulse->start = start;
  pulse->end = end;
  return true;
}

EdgeTime recordedEdge(double time) {
  EdgeTime edge;
  edge.time = time;
  edge.realtime = RealtimeStamp::fromSeconds(time);
  return edge;
}

RecordingReader::~RecordingReader() {
  if (file_ != nullptr) gzclose(file_);
}

bool RecordingReader::open(const std::string& path, std::string* error) {
  bool standardInput = path == "-";
  name_ = standardInput ? "standard input" : "\"" + path + "\"";
  // A pipe such as <(zcat FILE.gz) has a path but no name worth showing.
  named_ = !standardInput && path.rfind("/dev/fd/", 0) != 0 && path.rfind("/proc/", 0) != 0;
  int fd = standardInput ? dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int fault = fd < 0 ? errno : 0;
  struct stat status {};
  // A folder opens but does not read.
  if (fault == 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) fault = EISDIR;
  // zlib reads a gzip stream by its magic bytes, and any other file as it is.
  if (fault == 0 && (file_ = gzdopen(fd, "rb")) == nullptr) fault = ENOMEM;
  if (fault != 0) {
    if (fd >= 0) close(fd);
    *error = "cannot read " + name_ + ": " + std::strerror(fault);
    return false;
  }
  gzbuffer(file_, 1 << 16);
  return true;
}

void RecordingReader::bad(const std::string& why) {
  if (badLines_++ == 0) {
    firstBadLine_ = lineNumber_;
    firstBadReason_ = why;
  }
}

bool RecordingReader::next(RecordedEntry* entry) {
  if (file_ == nullptr) return false;
  gzFile file = file_;
  char line[512];
  std::string why;
  while (true) {
    errno = 0;
    if (gzgets(file, line, sizeof line) == nullptr) {
      int code = Z_OK;
      const char* text = gzerror(file, &code);
      if (code == Z_ERRNO) {
        readError_ = std::strerror(errno != 0 ? errno : EIO);
      } else if (code != Z_OK) {
        // zlib puts "<fd:N>: " before its message: the file is named already.
        std::string message = text;
        if (message.rfind("<fd:", 0) == 0 && message.find(": ") != std::string::npos) {
          message.erase(0, message.find(": ") + 2);
        }
        readError_ = "damaged gzip data (" + message + ")";
      }
      return false;
    }
    size_t length = std::strlen(line);
    bool longLine = length == sizeof line - 1 && line[length - 1] != '\n';
    ++lineNumber_;
    if (longLine) {
      // Far too long for a pulse: skip the rest of it.
      while (length == sizeof line - 1 && line[length - 1] != '\n') {
        if (gzgets(file, line, sizeof line) == nullptr) break;
        length = std::strlen(line);
      }
      bad("text");
      continue;
    }
    if (!parseRecordingLine(line, entry, &why)) {
      if (!why.empty()) bad(why);
      continue;
    }
    // Edges out of order are left to the decoder, which ignores them as it did for the daemon.
    if (entry->kind != RecordedEntry::WholePulse) return true;
    const Pulse& pulse = entry->pulse;
    if (havePrevious_ && pulse.start < previousStart_) {
      bad("start before the previous one");
      continue;
    }
    havePrevious_ = true;
    previousStart_ = pulse.start;
    return true;
  }
}

std::string RecordingReader::badLinesText() const {
  if (badLines_ == 0) return "";
  char text[160];
  if (badLines_ == 1) {
    std::snprintf(text, sizeof text, "skipped 1 line that is no pulse, at line %lld: %s",
                  static_cast<long long>(firstBadLine_), firstBadReason_.c_str());
  } else {
    std::snprintf(text, sizeof text,
                  "skipped %lld lines that are no pulse, the first at line %lld: %s",
                  static_cast<long long>(badLines_), static_cast<long long>(firstBadLine_),
                  firstBadReason_.c_str());
  }
  return text;
}

std::string RecordingReader::nothingText() const {
  if (lineNumber_ == 0) return "is empty";
  if (badLines_ == 0) return "holds no pulse, only comments and blank lines";
  char text[160];
  std::snprintf(text, sizeof text,
                "is not a pulse recording: no line is \"START END\" (line %lld: %s)",
                static_cast<long long>(firstBadLine_), firstBadReason_.c_str());
  return text;
}

void EdgeFeeder::pulse(const Pulse& pulse) {
  if (open_ && pulse.start <= end_) {
    if (pulse.end > end_) end_ = pulse.end;
    return;
  }
  finish();
  sink_(recordedEdge(pulse.start), !invert_);
  open_ = true;
  end_ = pulse.end;
}

void EdgeFeeder::finish() {
  if (!open_) return;
  sink_(recordedEdge(end_), invert_);
  open_ = false;
}

RecordingWriter::RecordingWriter(std::string path) : path_(std::move(path)) {}

RecordingWriter::~RecordingWriter() {
  if (fd_ >= 0) close(fd_);
}

bool RecordingWriter::open(const TimeCode& code, const std::string& what, std::string* why) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *why = "cannot open " + path_ + " for recording: " + std::strerror(errno);
    return false;
  }
  std::string line = std::string("start station ") + code.name + " " + what + "\n";
  write(line.data(), static_cast<int>(line.size()));
  return true;
}

void RecordingWriter::edge(const EdgeTime& at, bool active) {
  char line[96];
  // 17 digits give the line's clock back to the bit, as the decoder had it.
  int length = std::snprintf(line, sizeof line, "%s %.17g %lld.%09d%s\n", active ? "rise" : "fall",
                             at.time, static_cast<long long>(at.realtime.wholeSeconds()),
                             at.realtime.nanosecondsOfSecond(), at.coarse ? " coarse" : "");
  write(line, length);
}

void RecordingWriter::missed(int edges) {
  char line[32];
  write(line, std::snprintf(line, sizeof line, "missed %d\n", edges));
}

void RecordingWriter::write(const char* line, int length) {
  // One write per line: the file holds whole lines even if the daemon is killed.
  failing_ = ::write(fd_, line, static_cast<size_t>(length)) != length;
  if (failing_) error_ = "cannot write to " + path_ + ": " + std::strerror(errno);
}

}  // namespace refclock
