#include "refclock/replay/plot.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "refclock/frontend/monitor.h"

namespace refclock {
namespace {

// The page, in pixels.
constexpr int kWidth = 1600;
constexpr int kLeft = 84;  // room for the tick labels and the axis title
constexpr int kRight = 24;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kTop = 56;
constexpr int kPlotHeight = 500;  // 1000 ms, from -100 to 900 around the phase
constexpr int kAxisTitleBaseline = kTop + kPlotHeight + 36;
constexpr int kStripTop = kTop + kPlotHeight + 50;
constexpr int kStripHeight = 18;
// The signal's own reading below the lock: each second's confidence, and its phase's strength.
constexpr int kSignalTop = kStripTop + kStripHeight + 8;
constexpr int kSignalHeight = 40;
constexpr double kStrongestDrawn = 1000;  // phase strengths, drawn on a log scale up to this
constexpr int kSharesBaseline = kSignalTop + kSignalHeight + 15;
constexpr int kLegendBaseline = kSharesBaseline + 28;
constexpr int kHeight = kLegendBaseline + 14;
constexpr double kBefore = 0.1;  // seconds drawn before the phase
constexpr double kSilence = 10;  // seconds without a pulse drawn as a stretch of no pulses
constexpr const char* kSilenceColour = "#e6e6e6";   // in the plot
constexpr const char* kSilenceInStrip = "#a0a0a0";  // over the lock, which only counts on

constexpr const char* kPulseColours[] = {"#1f5fd0", "#e8760a", "#808080"};
constexpr const char* kPulseNames[] = {"labelled", "second mark, unlabelled", "glitch"};
constexpr const char* kLockColours[] = {"#d62728", "#f2c80f", "#2ca02c", "#8e5cc4", "#ff7f0e"};
constexpr const char* kSureColour = "#5a9bd5";      // how sure the second's reading was
constexpr const char* kHeldColour = "#f4b183";      // a second held by the count alone
constexpr const char* kStrengthColour = "#1a1a1a";  // the phase's strength

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

void appendNumber(std::string& out, long value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Where the second that `start` lies in began by the judged seconds' starts nearest it
// (`secondStarts`, in order), with the rate they show between them; seconds without a phase are
// counted on from the nearest one.
double secondBegan(const std::vector<double>& secondStarts, double start) {
  double at = start + kBefore;
  double base = 0, period = 1;
  auto after = std::upper_bound(secondStarts.begin(), secondStarts.end(), at);
  if (after != secondStarts.begin()) {
    base = *(after - 1);
    if (after != secondStarts.end()) {
      double whole = std::round(*after - base);
      if (whole >= 1) period = (*after - base) / whole;
    }
  } else if (after != secondStarts.end()) {
    base = *after;
  }
  return base + std::floor((at - base) / period) * period;
}

// One class of pulses: a path a minute, in relative moves between integer points.
class PulsePaths {
 public:
  void add(long minute, long x, long y, long length) {
    if (minute != minute_) close();
    if (!open_) {
      text_ += "<path d=\"M";
      appendNumber(text_, x);
      text_ += ',';
      appendNumber(text_, y);
      open_ = true;
      minute_ = minute;
    } else {
      text_ += 'm';
      appendNumber(text_, x - x_);
      if (y - y_ >= 0) text_ += ',';
      appendNumber(text_, y - y_);
    }
    text_ += 'v';
    appendNumber(text_, length);
    x_ = x;
    y_ = y + length;
    ++count_;
  }
  void close() {
    if (open_) text_ += "\"/>\n";
    open_ = false;
  }
  const std::string& text() const { return text_; }
  long count() const { return count_; }

 private:
  std::string text_;
  bool open_ = false;
  long minute_ = -1;
  long x_ = 0;
  long y_ = 0;
  long count_ = 0;
};

}  // namespace

void RecordingPlot::pulse(double start, double end) {
  pulses_.push_back({start, static_cast<float>(end - start)});
}

void RecordingPlot::second(const SecondReport& report) {
  secondStarts_.push_back(report.secondStart);
  for (const PulseReport& p : report.pulses) {
    if (p.kind != PulseKind::Glitch) marks_.push_back({p.start, p.kind});
  }
}

void RecordingPlot::sample(const Sample& sample) {
  samples_.push_back(sample.pulseStart.time);
  if (utcOffsets_.size() < 100000) {
    utcOffsets_.push_back(sample.utc - std::llround(sample.pulseStart.time));
  }
}

void RecordingPlot::lockChanged(double at, LockState to) { locks_.push_back({at, to}); }

void RecordingPlot::signalSecond(const SignalSecondReport& report) {
  signalSeconds_.push_back({report.secondStart, static_cast<float>(report.confidence),
                            static_cast<float>(report.phaseStrength), report.held});
}

std::string RecordingPlot::svg(const std::string& name) const {
  double first = pulses_.empty() ? 0 : std::floor(pulses_.front().start);
  double last = first;
  for (const Drawn& p : pulses_) last = std::max(last, p.start + p.length);
  last = std::ceil(last);
  double span = std::max(last - first, 60.0);
  double xScale = kPlotWidth / span;  // pixels per second
  // UTC less the recording's time, from the samples; without them, the recording's own scale.
  int64_t toUtc = 0;
  if (!utcOffsets_.empty()) {
    std::vector<int64_t> offsets = utcOffsets_;
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    toUtc = offsets[offsets.size() / 2];
  }
  std::vector<double> secondStarts = secondStarts_;
  std::sort(secondStarts.begin(), secondStarts.end());
  std::vector<Taken> marks = marks_;
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Taken& a, const Taken& b) { return a.start < b.start; });

  PulsePaths paths[3];
  for (const Drawn& p : pulses_) {
    int kind = static_cast<int>(PulseKind::Glitch);
    // The decoder's last word on a pulse counts: a second may be judged again once the phase is
    // found anew.
    auto found = std::upper_bound(marks.begin(), marks.end(), p.start,
                                  [](double t, const Taken& m) { return t < m.start; });
    if (found != marks.begin() && (found - 1)->start == p.start) {
      kind = static_cast<int>((found - 1)->kind);
    }
    double offset = p.start - secondBegan(secondStarts, p.start);
    long y = std::lround((offset + kBefore) * 1000);
    long length = std::max(1L, std::lround(p.length * 1000.0));
    length = std::min(length, 1000 - y);
    if (length <= 0) continue;
    long x = std::lround(p.start - first);
    paths[kind].add(x / 60, x, y, length);
  }
  for (PulsePaths& p : paths) p.close();

  double labelled = static_cast<double>(samples_.size()) / span;
  char text[512];
  std::string out;
  out.reserve(paths[0].text().size() + paths[1].text().size() + paths[2].text().size() + 65536);
  std::snprintf(text, sizeof text,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
                "<style>path{fill:none;vector-effect:non-scaling-stroke}</style>\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                kWidth, kHeight, kWidth, kHeight);
  out += text;
  std::string from = utcText(static_cast<int64_t>(first) + toUtc, "%Y-%m-%d %H:%M");
  std::string to = utcText(static_cast<int64_t>(last) + toUtc, "%Y-%m-%d %H:%M");
  std::snprintf(text, sizeof text,
                "%s to %s %s (%.1f h): %zu pulses, %zu samples, %.1f %% of seconds labelled",
                from.c_str(), to.c_str(), utcOffsets_.empty() ? "(the recording's clock)" : "UTC",
                (last - first) / 3600, pulses_.size(), samples_.size(), 100 * labelled);
  std::string title = escaped(name) + ": " + text;
  out += "<title>" + title + "</title>\n";
  out += "<text x=\"" + std::to_string(kLeft) +
         "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">" + escaped(name) + "</text>\n";
  out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"42\" font-size=\"13\">" +
         std::string(text) + "</text>\n";

  // The frame, the phase and the 100 and 200 ms lengths, the y axis.
  std::snprintf(text, sizeof text,
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#fbfbfb\" "
                "stroke=\"#666666\"/>\n",
                kLeft, kTop, kPlotWidth, kPlotHeight);
  out += text;
  for (int ms = -100; ms <= 900; ms += 100) {
    double y = kTop + (ms + 100) * kPlotHeight / 1000.0;
    std::snprintf(text, sizeof text,
                  "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\"/>\n"
                  "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%d ms</text>\n",
                  kLeft, y, kLeft + kPlotWidth, y, ms == 0 ? "#999999" : "#e4e4e4", kLeft - 6,
                  y + 4, ms);
    out += text;
  }

  // The axes' titles.
  std::snprintf(text, sizeof text,
                "<text transform=\"translate(18 %d) rotate(-90)\" text-anchor=\"middle\">"
                "pulse start and end in the second, ms from its fitted phase</text>\n"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">time, %s</text>\n",
                kTop + kPlotHeight / 2, kLeft + kPlotWidth / 2, kAxisTitleBaseline,
                utcOffsets_.empty() ? "by the recording's clock" : "UTC");
  out += text;

  // Stretches without a pulse, drawn so that a silent line is not taken for the decoder's doing.
  std::vector<std::pair<double, double>> silences;
  double lastEnd = pulses_.empty() ? 0 : pulses_.front().start;
  for (const Drawn& p : pulses_) {
    if (p.start - lastEnd >= kSilence) silences.push_back({lastEnd, p.start});
    lastEnd = std::max(lastEnd, p.start + p.length);
  }
  out += std::string("<g id=\"silent\" fill=\"") + kSilenceColour + "\" data-stretches=\"" +
         std::to_string(silences.size()) + "\">\n";
  for (const auto& quiet : silences) {
    double x = kLeft + (quiet.first - first) * xScale;
    double width = std::max(1.0, (quiet.second - quiet.first) * xScale);
    std::snprintf(text, sizeof text, "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/>\n",
                  x, kTop + 1, width, kPlotHeight - 2);
    out += text;
    if (width < 70) continue;
    std::snprintf(text, sizeof text,
                  "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"#555555\">"
                  "no pulses</text>\n",
                  x + width / 2, kTop + kPlotHeight / 2);
    out += text;
  }
  out += "</g>\n";

  // Hour ticks in UTC, labelled as many as there is room for.
  int64_t firstHour = (static_cast<int64_t>(first) + toUtc + 3599) / 3600 * 3600;
  int64_t step = 3600 * std::max<int64_t>(1, static_cast<int64_t>(std::ceil(span / 3600 / 24)));
  for (int64_t hour = firstHour; hour <= static_cast<int64_t>(last) + toUtc; hour += 3600) {
    double x = kLeft + (static_cast<double>(hour - toUtc) - first) * xScale;
    std::snprintf(text, sizeof text,
                  "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#d0d0d0\"/>\n", x,
                  kTop, x, kTop + kPlotHeight + 5);
    out += text;
    if ((hour - firstHour) % step != 0) continue;
    std::string label = utcText(hour, hour % 86400 == 0 ? "%m-%d" : "%H:%M");
    std::snprintf(text, sizeof text, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
                  x, kTop + kPlotHeight + 18, label.c_str());
    out += text;
  }

  // A recording within one hour still says when it began.
  if (firstHour > static_cast<int64_t>(last) + toUtc) {
    std::string label = utcText(static_cast<int64_t>(first) + toUtc, "%H:%M:%S");
    std::snprintf(text, sizeof text, "<text x=\"%d\" y=\"%d\">%s</text>\n", kLeft,
                  kTop + kPlotHeight + 18, label.c_str());
    out += text;
  }

  // The pulses, scaled from seconds and milliseconds.
  std::snprintf(text, sizeof text, "<g transform=\"translate(%d %d) scale(%.9g %.9g)\">\n", kLeft,
                kTop, xScale, kPlotHeight / 1000.0);
  out += text;
  for (int kind : {2, 1, 0}) {
    std::snprintf(text, sizeof text, "<g id=\"%s\" stroke=\"%s\"%s data-pulses=\"%ld\">\n",
                  kind == 0   ? "labelled"
                  : kind == 1 ? "unlabelled"
                              : "glitches",
                  kPulseColours[kind], kind == 2 ? " stroke-opacity=\"0.2\"" : "",
                  paths[kind].count());
    out += text;
    out += paths[kind].text();
    out += "</g>\n";
  }
  out += "</g>\n";

  // The lock over time.
  std::snprintf(text, sizeof text, "<g id=\"lock\" transform=\"translate(%d %d) scale(%.9g 1)\">\n",
                kLeft, kStripTop, xScale);
  out += text;
  LockState state = LockState::Searching;
  double since = first;
  auto segment = [&](double until) {
    if (until <= since) return;
    std::snprintf(text, sizeof text,
                  "<rect x=\"%.0f\" width=\"%.0f\" height=\"%d\" fill=\"%s\"/>\n", since - first,
                  std::max(1.0, until - since), kStripHeight,
                  kLockColours[static_cast<int>(state)]);
    out += text;
  };
  for (const auto& change : locks_) {
    segment(change.first);
    since = std::max(since, change.first);
    state = change.second;
  }
  segment(last);
  for (const auto& quiet : silences) {
    std::snprintf(text, sizeof text,
                  "<rect x=\"%.0f\" width=\"%.0f\" height=\"%d\" fill=\"%s\"/>\n",
                  quiet.first - first, std::max(1.0, quiet.second - quiet.first), kStripHeight,
                  kSilenceInStrip);
    out += text;
  }
  out += "</g>\n";
  // The signal's reading, a column a pixel: the mean confidence of its seconds as a bar (orange
  // where a second in it was held by the count alone), and the strongest phase as a line.
  std::vector<double> sure(kPlotWidth, 0), strength(kPlotWidth, -1);
  std::vector<int> read(kPlotWidth, 0);
  std::vector<bool> held(kPlotWidth, false);
  for (const SignalSecond& second : signalSeconds_) {
    long column = std::lround((second.start - first) * xScale);
    if (column < 0 || column >= kPlotWidth) continue;
    size_t c = static_cast<size_t>(column);
    sure[c] += second.confidence;
    ++read[c];
    strength[c] = std::max(strength[c], static_cast<double>(second.strength));
    if (second.held) held[c] = true;
  }
  std::snprintf(text, sizeof text, "<g id=\"signal\" data-seconds=\"%zu\">\n",
                signalSeconds_.size());
  out += text;
  std::string line;
  int previous = -2;  // the last column read: the line is broken where none was
  for (int c = 0; c < kPlotWidth; ++c) {
    size_t i = static_cast<size_t>(c);
    if (read[i] == 0) continue;
    double height = kSignalHeight * sure[i] / read[i];
    std::snprintf(text, sizeof text,
                  "<rect x=\"%d\" y=\"%.1f\" width=\"1\" height=\"%.1f\" fill=\"%s\"/>\n",
                  kLeft + c, kSignalTop + kSignalHeight - height, std::max(height, 0.5),
                  held[i] ? kHeldColour : kSureColour);
    out += text;
    double level =
        std::log10(std::clamp(strength[i], 1.0, kStrongestDrawn)) / std::log10(kStrongestDrawn);
    std::snprintf(text, sizeof text, "%s%d,%.1f", previous == c - 1 ? " L" : " M", kLeft + c,
                  kSignalTop + kSignalHeight * (1 - level));
    line += text;
    previous = c;
  }
  if (!line.empty()) {
    out += std::string("<path stroke=\"") + kStrengthColour + "\" d=\"" + line.substr(1) + "\"/>\n";
  }
  out += "</g>\n";
  std::snprintf(text, sizeof text,
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                "stroke=\"#cccccc\"/>\n"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">signal</text>\n",
                kLeft, kSignalTop, kPlotWidth, kSignalHeight, kLeft - 6, kSignalTop + 24);
  out += text;

  std::snprintf(text, sizeof text,
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">lock</text>\n"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">labelled</text>\n",
                kLeft - 6, kStripTop + 13, kLeft - 6, kSharesBaseline);
  out += text;

  // The share of each UTC hour's seconds that were labelled.
  std::vector<double> starts = samples_;
  std::sort(starts.begin(), starts.end());
  out += "<g id=\"hourly\" text-anchor=\"middle\" font-size=\"11\">\n";
  for (int64_t hour = firstHour - 3600; hour <= static_cast<int64_t>(last) + toUtc; hour += 3600) {
    double begin = std::max(first, static_cast<double>(hour - toUtc));
    double end = std::min(last, static_cast<double>(hour + 3600 - toUtc));
    if (end - begin < 1) continue;
    double width = (end - begin) * xScale;
    if (width < 26) continue;
    auto count = std::lower_bound(starts.begin(), starts.end(), end) -
                 std::lower_bound(starts.begin(), starts.end(), begin);
    double x = kLeft + ((begin + end) / 2 - first) * xScale;
    std::snprintf(text, sizeof text, "<text x=\"%.1f\" y=\"%d\">%.0f %%</text>\n", x,
                  kSharesBaseline, 100.0 * static_cast<double>(count) / (end - begin));
    out += text;
  }
  out += "</g>\n";

  // The legend.
  int x = kLeft;
  out += "<g id=\"legend\">\n";
  for (int kind = 0; kind < 3; ++kind) {
    std::snprintf(text, sizeof text,
                  "<rect x=\"%d\" y=\"%d\" width=\"4\" height=\"14\" fill=\"%s\"%s/>"
                  "<text x=\"%d\" y=\"%d\">%s</text>\n",
                  x, kLegendBaseline - 11, kPulseColours[kind],
                  kind == 2 ? " fill-opacity=\"0.5\"" : "", x + 9, kLegendBaseline,
                  kPulseNames[kind]);
    out += text;
    x += 40 + 7 * static_cast<int>(std::strlen(kPulseNames[kind]));
  }
  // A swatch 14 pixels wide, as tall as `height` in the middle of the line, and its name.
  auto key = [&](const char* colour, const char* name, int height = 14) {
    std::snprintf(text, sizeof text,
                  "<rect x=\"%d\" y=\"%d\" width=\"14\" height=\"%d\" fill=\"%s\"/>"
                  "<text x=\"%d\" y=\"%d\">%s</text>\n",
                  x, kLegendBaseline - 11 + (14 - height) / 2, height, colour, x + 19,
                  kLegendBaseline, name);
    out += text;
    x += 40 + 7 * static_cast<int>(std::strlen(name));
  };
  x += 30;
  for (int lock = 0; lock < static_cast<int>(std::size(kLockColours)); ++lock) {
    key(kLockColours[lock], lockStateName(static_cast<LockState>(lock)));
  }
  key(kSilenceInStrip, "no pulses");
  x += 30;
  key(kSureColour, "sure of each bit");
  key(kHeldColour, "held by the count");
  key(kStrengthColour, "phase strength (log)", 2);
  out += "</g>\n</svg>\n";
  return out;
}

bool RecordingPlot::write(const std::string& path, const std::string& name,
                          std::string* error) const {
  std::string text = svg(name);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    *error = "cannot write \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int saved = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written) *error = "cannot write \"" + path + "\": " + std::strerror(saved);
  return written;
}

}  // namespace refclock
