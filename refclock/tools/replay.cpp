#include "refclock/tools/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "refclock/decode/decoder.h"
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
  LockState state_ = LockState::Searching;
  SignalQuality quality_;
  double now_ = 0;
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
  Decoder decoder(printer);
  WiringHints hints(options.invert);
  // The plot draws each pulse of the file as it is, or inverted the line's pulses as the decoder
  // takes them.
  EdgeFeeder feeder(decoder, options.invert, [&](double start, double end) {
    if (plot && options.invert) plot->pulse(start, end);
    std::string hint = hints.pulse(end - start, end);
    if (!hint.empty()) printer.note("hint: " + hint);
  });
  Pulse pulse;
  long long pulses = 0;
  while (reader.next(&pulse)) {
    printer.at(pulse.start);
    if (plot && !options.invert) plot->pulse(pulse.start, pulse.end);
    feeder.pulse(pulse);
    ++pulses;
  }
  feeder.finish();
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
  std::snprintf(summary, sizeof summary, "# %lld pulses, %lld samples\n", pulses,
                printer.samples());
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
