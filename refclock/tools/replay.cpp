#include "refclock/tools/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "refclock/decode/decoder.h"
#include "refclock/decode/sample_quality.h"
#include "refclock/tools/monitor.h"
#include "refclock/tools/plot.h"
#include "refclock/tools/recording.h"
#include "refclock/tools/signal_quality.h"
#include "refclock/tools/wiring_hints.h"

namespace refclock {
namespace {

class Printer : public DecoderListener {
 public:
  Printer(std::ostream& out, bool monitor, RecordingPlot* plot)
      : out_(out), monitor_(monitor), plot_(plot) {}

  void sample(const Sample& s) override {
    // What the daemon withheld is left out here too; the seconds held by the count alone are
    // counted apart, as they say how long the time was kept.
    if (s.held) {
      ++held_;
      return;
    }
    if (!sendable(s)) {
      ++withheld_;
      return;
    }
    if (plot_ != nullptr) plot_->sample(s);
    RealtimeStamp start = s.pulseStart.realtime.toMicroseconds();
    char line[96];
    int length = std::snprintf(line, sizeof line, "%lld.%06d %lld %d\n",
                               static_cast<long long>(start.wholeSeconds()),
                               start.nanosecondsOfSecond() / 1000, static_cast<long long>(s.utc),
                               static_cast<int>(s.leap));
    buffer_.append(line, static_cast<size_t>(length));
    ++samples_;
    flushSometimes();
  }

  void lockChanged(LockState from, LockState to, const std::string& reason) override {
    state_ = to;
    if (plot_ != nullptr) plot_->lockChanged(now_, to);
    buffer_ += "# " + lockChangeText(from, to, reason) + "\n";
    flushSometimes();
  }

  void second(const SecondReport& report) override {
    if (monitor_) quality_.second(report);
    if (plot_ != nullptr) plot_->second(report);
  }
  void signalSecond(const SignalSecondReport& report) override {
    if (plot_ != nullptr) plot_->signalSecond(report);
  }

  void minute(const MinuteReport& report) override {
    if (!monitor_) return;
    buffer_ += "# " + minuteLine(report, state_, quality_.minuteShare()) + "\n";
    flushSometimes();
  }

  // A line of its own, such as a wiring hint.
  void note(const std::string& text) {
    buffer_ += "# " + text + "\n";
    flushSometimes();
  }

  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  long long samples() const { return samples_; }
  long long withheld() const { return withheld_; }
  long long held() const { return held_; }
  // The time of the pulse being fed.
  void at(double now) { now_ = now; }

 private:
  void flushSometimes() {
    if (buffer_.size() > (1u << 16)) flush();
  }

  std::ostream& out_;
  bool monitor_;
  RecordingPlot* plot_;
  std::string buffer_;
  long long samples_ = 0;
  long long withheld_ = 0;
  long long held_ = 0;
  LockState state_ = LockState::Searching;
  SignalQuality quality_;
  double now_ = 0;
};

// What one run of the daemon had: its own decoder, and the quality stage before the printer.
// `onPulse` hears each pulse of the line as the decoder is fed it.
struct Run {
  Run(DecoderListener& listener, bool invert, std::function<void(double, double)> onPulse)
      : quality(listener), decoder(quality), feeder(decoder, invert, std::move(onPulse)) {}
  SampleQuality quality;
  Decoder decoder;
  EdgeFeeder feeder;
};

// Checks before the replay that the picture can be written, rather than after it. True with
// `created` set when there was no such file before.
bool probePlot(const std::string& path, bool* created, std::ostream& err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    err << "sigclkd: cannot write \"" << path << "\": " << std::strerror(errno) << "\n";
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

int replayRecording(const std::string& path, std::ostream& out, std::ostream& err,
                    const ReplayOptions& options) {
  RecordingReader reader;
  std::string error;
  if (!reader.open(path, &error)) {
    err << "sigclkd: " << error << "\n";
    return 1;
  }
  std::unique_ptr<RecordingPlot> plot;
  bool plotCreated = false;
  if (!options.plotPath.empty()) {
    if (!probePlot(options.plotPath, &plotCreated, err)) return 1;
    plot = std::make_unique<RecordingPlot>();
  }
  Printer printer(out, options.monitor, plot.get());
  WiringHints hints(options.invert);
  // A pulse of the line as the decoder takes it: the hints judge it, and the plot draws it where
  // the file's own pulses are not what the decoder took.
  auto linePulse = [&](double start, double end, bool drawn) {
    if (plot && drawn) plot->pulse(start, end);
    std::string hint = hints.pulse(end - start, end);
    if (!hint.empty()) printer.note("hint: " + hint);
  };
  auto fedPulse = [&](double start, double end) { linePulse(start, end, options.invert); };
  auto run = std::make_unique<Run>(printer, options.invert, fedPulse);
  RecordedEntry entry;
  long long pulses = 0;
  bool risen = false;
  double rise = 0;
  bool missedSinceEdge = false;  // as the daemon marks the first edge after missed ones
  while (reader.next(&entry)) {
    switch (entry.kind) {
      case RecordedEntry::WholePulse:
        printer.at(entry.pulse.start);
        if (plot && !options.invert) plot->pulse(entry.pulse.start, entry.pulse.end);
        run->feeder.pulse(entry.pulse);
        ++pulses;
        break;
      case RecordedEntry::RunStart:
        run->feeder.finish();
        run = std::make_unique<Run>(printer, options.invert, fedPulse);
        risen = false;
        missedSinceEdge = false;
        break;
      case RecordedEntry::Edge: {
        run->feeder.finish();
        printer.at(entry.at.time);
        // The edges are as the daemon's decoder took them; --invert reads them the other way.
        bool active = entry.active != options.invert;
        if (active) {
          risen = true;
          rise = entry.at.time;
        } else if (risen) {
          risen = false;
          linePulse(rise, entry.at.time, true);
          ++pulses;
        }
        entry.at.afterMissed = missedSinceEdge;
        missedSinceEdge = false;
        run->decoder.edge(entry.at, active);
        break;
      }
      case RecordedEntry::Missed:
        run->quality.missedEdges();
        missedSinceEdge = true;
        break;
    }
  }
  run->feeder.finish();
  if (!reader.readError().empty() || pulses == 0) {
    printer.flush();
    if (!reader.readError().empty()) {
      err << "sigclkd: cannot read " << reader.name() << ": " << reader.readError() << "\n";
    } else {
      err << "sigclkd: " << reader.name() << " " << reader.nothingText() << "\n";
    }
    // No picture of a failed replay, and no empty file where there was none.
    if (plotCreated) unlink(options.plotPath.c_str());
    return 1;
  }
  if (reader.badLines() > 0) {
    err << "sigclkd: " << (path == "-" ? "standard input" : path) << ": " << reader.badLinesText()
        << "\n";
  }
  char summary[128];
  int length = std::snprintf(summary, sizeof summary, "# %lld pulses, %lld samples", pulses,
                             printer.samples());
  if (printer.withheld() > 0) {
    length += std::snprintf(summary + length, sizeof summary - static_cast<size_t>(length),
                            ", %lld withheld", printer.withheld());
  }
  if (printer.held() > 0) {
    std::snprintf(summary + length, sizeof summary - static_cast<size_t>(length),
                  ", %lld held by the count alone", printer.held());
  }
  std::strcat(summary, "\n");
  printer.flush();
  out << summary;
  out.flush();
  std::string title = !options.title.empty() ? options.title
                      : reader.named()       ? path
                                             : "pulse recording";
  if (plot && !plot->write(options.plotPath, title, &error)) {
    err << "sigclkd: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace refclock
