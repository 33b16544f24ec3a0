#include "refclock/tools/replay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "refclock/decode/decoder.h"
#include "refclock/decode/sample_quality.h"
#include "refclock/tools/monitor.h"
#include "refclock/tools/plot.h"
#include "refclock/tools/recording.h"
#include "refclock/tools/signal_quality.h"

namespace refclock {
namespace {

class Printer : public DecoderListener {
 public:
  Printer(std::ostream& out, bool monitor, RecordingPlot* plot)
      : out_(out), monitor_(monitor), plot_(plot) {}

  void sample(const Sample& s) override {
    // What the daemon withheld is left out here too.
    if (!sendable(s)) {
      ++withheld_;
      return;
    }
    if (plot_ != nullptr) plot_->sample(s);
    int64_t micro = (static_cast<int64_t>(s.pulseStart.stampNsec) + 500) / 1000;
    int64_t sec = s.pulseStart.stampSec;
    if (micro >= 1000000) {
      micro -= 1000000;
      ++sec;
    }
    char line[96];
    int length =
        std::snprintf(line, sizeof line, "%lld.%06lld %lld %d\n", static_cast<long long>(sec),
                      static_cast<long long>(micro), static_cast<long long>(s.utc), s.leap);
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

  void minute(const MinuteReport& report) override {
    if (!monitor_) return;
    buffer_ += "# " + minuteLine(report, state_, quality_.minuteShare()) + "\n";
    flushSometimes();
  }

  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  long long samples() const { return samples_; }
  long long withheld() const { return withheld_; }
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
  LockState state_ = LockState::Searching;
  SignalQuality quality_;
  double now_ = 0;
};

// What one run of the daemon had: its own decoder, and the quality stage before the printer.
struct Run {
  explicit Run(DecoderListener& listener) : quality(listener), decoder(quality), feeder(decoder) {}
  SampleQuality quality;
  Decoder decoder;
  EdgeFeeder feeder;
};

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
  if (!options.plotPath.empty()) {
    // Said before the replay rather than after it.
    FILE* probe = std::fopen(options.plotPath.c_str(), "w");
    if (probe == nullptr) {
      err << "sigclkd: cannot write \"" << options.plotPath << "\": " << std::strerror(errno)
          << "\n";
      return 1;
    }
    std::fclose(probe);
    plot = std::make_unique<RecordingPlot>();
  }
  Printer printer(out, options.monitor, plot.get());
  auto run = std::make_unique<Run>(printer);
  RecordedEntry entry;
  long long pulses = 0;
  bool risen = false;
  double rise = 0;
  while (reader.next(&entry)) {
    switch (entry.kind) {
      case RecordedEntry::WholePulse:
        printer.at(entry.pulse.start);
        if (plot) plot->pulse(entry.pulse.start, entry.pulse.end);
        run->feeder.pulse(entry.pulse);
        ++pulses;
        break;
      case RecordedEntry::RunStart:
        run->feeder.finish();
        run = std::make_unique<Run>(printer);
        risen = false;
        break;
      case RecordedEntry::Edge:
        run->feeder.finish();
        printer.at(entry.at.time);
        if (entry.active) {
          risen = true;
          rise = entry.at.time;
        } else if (risen) {
          risen = false;
          if (plot) plot->pulse(rise, entry.at.time);
          ++pulses;
        }
        run->decoder.edge(entry.at, entry.active);
        break;
      case RecordedEntry::Missed:
        run->quality.missedEdges();
        break;
    }
  }
  run->feeder.finish();
  if (!reader.readError().empty()) {
    printer.flush();
    err << "sigclkd: cannot read \"" << path << "\": " << reader.readError() << "\n";
    return 1;
  }
  if (reader.badLines() > 0) err << "sigclkd: " << path << ": " << reader.badLinesText() << "\n";
  char summary[128];
  int length = std::snprintf(summary, sizeof summary, "# %lld pulses, %lld samples", pulses,
                             printer.samples());
  if (printer.withheld() > 0) {
    std::snprintf(summary + length, sizeof summary - static_cast<size_t>(length), ", %lld withheld",
                  printer.withheld());
  }
  std::strcat(summary, "\n");
  printer.flush();
  out << summary;
  out.flush();
  if (plot && !plot->write(options.plotPath, path, &error)) {
    err << "sigclkd: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace refclock
