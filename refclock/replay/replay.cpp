#include "refclock/replay/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "refclock/frontend/front_door.h"
#include "refclock/frontend/monitor.h"
#include "refclock/frontend/recording.h"
#include "refclock/frontend/signal_quality.h"
#include "refclock/replay/plot.h"

namespace refclock {
namespace {

class Printer : public DoorListener {
 public:
  Printer(std::ostream& out, bool monitor, bool invert, RecordingPlot* plot)
      : out_(out), monitor_(monitor), invert_(invert), plot_(plot) {}

  // What the daemon withheld is left out here too; the seconds held by the count alone are
  // counted apart, as they say how long the time was kept.
  void held(const Sample&) override { ++held_; }
  void withheld(const Sample&) override { ++withheld_; }

  void send(const Sample& s) override {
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
    if (monitor_) quality_.signalSecond(report);
    if (plot_ != nullptr) plot_->signalSecond(report);
  }

  void minute(const MinuteReport& report) override {
    if (!monitor_) return;
    buffer_ += "# " + minuteLine(report, state_, quality_.minuteShare(), *code_) + "\n";
    flushSometimes();
  }

  void hint(const std::string& text) override {
    buffer_ += "# hint: " + text + "\n";
    flushSometimes();
  }

  // A pulse as the decoder took it. The plot draws it where the file's own pulses are not what
  // the decoder took: pulses read inverted, or a pulse joined from recorded edges, which is also
  // counted.
  void linePulse(double start, double end) override {
    if (!fromEdges_ && !invert_) return;
    if (plot_ != nullptr) plot_->pulse(start, end);
    if (fromEdges_) ++edgePulses_;
  }
  // Whether the edges fed from now on are the file's own, not made from its pulses (which the
  // feeder may still be ending when the file's edges begin).
  void feedingEdges(bool fromEdges) { fromEdges_ = fromEdges; }

  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  long long samples() const { return samples_; }
  long long withheld() const { return withheld_; }
  long long held() const { return held_; }
  long long edgePulses() const { return edgePulses_; }
  // The time of the pulse being fed.
  void at(double now) { now_ = now; }
  // The station of the run being fed.
  void station(const TimeCode& code) {
    code_ = &code;
    quality_.station(code);
  }

 private:
  void flushSometimes() {
    if (buffer_.size() > (1u << 16)) flush();
  }

  std::ostream& out_;
  bool monitor_;
  bool invert_;
  RecordingPlot* plot_;
  std::string buffer_;
  long long samples_ = 0;
  long long withheld_ = 0;
  long long held_ = 0;
  long long edgePulses_ = 0;
  bool fromEdges_ = false;
  LockState state_ = LockState::Searching;
  SignalQuality quality_;
  double now_ = 0;
  const TimeCode* code_ = &kDcf77;
};

// What one run of the daemon had: its own door to a decoder of its own, with its own hints.
struct Run {
  Run(DoorListener& listener, bool invert, const TimeCode& code)
      : door(listener, WiringHints(invert), code),
        feeder([this](const EdgeTime& at, bool active) { door.edge(at, active); }, invert) {}
  FrontDoor door;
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
  const TimeCode& given = options.station != nullptr ? *options.station : kDcf77;
  // The plot draws the file's own pulses unless the decoder reads them the other way.
  bool pulsesInverted = options.invert != given.shape.fullCarrierFirst;
  Printer printer(out, options.monitor, pulsesInverted, plot.get());
  auto run = std::make_unique<Run>(printer, options.invert, given);
  printer.station(given);
  bool toldStation = false;
  RecordedEntry entry;
  long long pulses = 0;  // of the plain form; those of recorded edges the printer counts
  while (reader.next(&entry)) {
    switch (entry.kind) {
      case RecordedEntry::WholePulse:
        printer.at(entry.pulse.start);
        printer.feedingEdges(false);
        if (plot && !pulsesInverted) plot->pulse(entry.pulse.start, entry.pulse.end);
        run->feeder.pulse(entry.pulse);
        ++pulses;
        break;
      case RecordedEntry::RunStart:
        run->feeder.finish();
        if (entry.code == nullptr) {
          printer.flush();
          err << "sigclkd: " << reader.name()
              << " holds a run of a station this sigclkd does not know\n";
          if (plotCreated) unlink(options.plotPath.c_str());
          return 1;
        }
        // The station the daemon decoded is the recording's; a different one asked for is a
        // slip, told once.
        if (options.station != nullptr && entry.code != options.station && !toldStation) {
          toldStation = true;
          err << "sigclkd: " << reader.name() << " was recorded on " << entry.code->name
              << ": decoded as that, not as --station " << options.station->name << "\n";
        }
        run = std::make_unique<Run>(printer, options.invert, *entry.code);
        printer.station(*entry.code);
        break;
      case RecordedEntry::Edge:
        run->feeder.finish();
        printer.at(entry.at.time);
        printer.feedingEdges(true);
        // The edges are as the daemon's decoder took them; --invert reads them the other way.
        run->door.edge(entry.at, entry.active != options.invert);
        break;
      case RecordedEntry::Missed:
        run->door.missed(entry.missed);
        break;
    }
  }
  run->feeder.finish();
  pulses += printer.edgePulses();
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
