#include "refclock/tools/recording.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

}  // namespace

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
  double whole = std::floor(time);
  int64_t nsec = std::llround((time - whole) * 1e9);
  edge.stampSec = static_cast<int64_t>(whole);
  if (nsec >= 1000000000) {
    nsec -= 1000000000;
    ++edge.stampSec;
  }
  edge.stampNsec = static_cast<int32_t>(nsec);
  return edge;
}

RecordingReader::~RecordingReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RecordingReader::open(const std::string& path, std::string* error) {
  errno = 0;
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    *error = std::string("cannot read \"") + path + "\": " + std::strerror(errno);
    return false;
  }
  // A folder opens but does not read.
  int first = std::fgetc(file);
  if (first == EOF && std::ferror(file)) {
    *error = std::string("cannot read \"") + path + "\": " + std::strerror(errno);
    std::fclose(file);
    return false;
  }
  if (first != EOF) std::ungetc(first, file);
  file_ = file;
  return true;
}

void RecordingReader::bad(const std::string& why) {
  if (badLines_++ == 0) {
    firstBadLine_ = lineNumber_;
    firstBadReason_ = why;
  }
}

bool RecordingReader::next(Pulse* pulse) {
  if (file_ == nullptr) return false;
  FILE* file = file_;
  char line[512];
  std::string why;
  while (true) {
    errno = 0;
    if (std::fgets(line, sizeof line, file) == nullptr) {
      if (std::ferror(file)) readError_ = std::strerror(errno != 0 ? errno : EIO);
      return false;
    }
    size_t length = std::strlen(line);
    bool longLine = length == sizeof line - 1 && line[length - 1] != '\n';
    ++lineNumber_;
    if (longLine) {
      // Far too long for a pulse: skip the rest of it.
      while (length == sizeof line - 1 && line[length - 1] != '\n') {
        if (std::fgets(line, sizeof line, file) == nullptr) break;
        length = std::strlen(line);
      }
      bad("text");
      continue;
    }
    if (!parsePulseLine(line, pulse, &why)) {
      if (!why.empty()) bad(why);
      continue;
    }
    if (havePrevious_ && pulse->start < previousStart_) {
      bad("start before the previous one");
      continue;
    }
    havePrevious_ = true;
    previousStart_ = pulse->start;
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

void EdgeFeeder::pulse(const Pulse& pulse) {
  if (open_ && pulse.start <= end_) {
    if (pulse.end > end_) end_ = pulse.end;
    return;
  }
  finish();
  decoder_.edge(recordedEdge(pulse.start), true);
  open_ = true;
  end_ = pulse.end;
}

void EdgeFeeder::finish() {
  if (!open_) return;
  decoder_.edge(recordedEdge(end_), false);
  open_ = false;
}
}  // namespace refclock
