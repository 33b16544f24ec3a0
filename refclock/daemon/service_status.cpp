#include "refclock/daemon/service_status.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>

#include "refclock/frontend/monitor.h"

namespace refclock {
namespace {

// A minute report this much older than the clock no longer speaks for the signal.
constexpr double kMinuteStale = 90;

// A label's value as the text format quotes it.
std::string quoted(const std::string& value) {
  std::string text = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text + "\"";
}

std::string upperCase(const char* name) {
  std::string text = name;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One metric: its HELP and TYPE lines, and its one sample with the station and device labels
// (and `extra`, for a state set, with its value).
class MetricsText {
 public:
  MetricsText(const std::string& station, const std::string& device)
      : labels_("station=" + quoted(station) + ",device=" + quoted(device)) {}
  void head(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void value(const char* name, double value, const std::string& extra = "") {
    char number[40];
    snprintf(number, sizeof number, "%.17g", value);
    text_ += std::string(name) + "{" + labels_ + extra + "} " + number + "\n";
  }
  void one(const char* name, const char* type, const char* help, double v) {
    head(name, type, help);
    value(name, v);
  }
  const std::string& text() const { return text_; }

 private:
  std::string labels_;
  std::string text_;
};

}  // namespace

ServiceStatus::ServiceStatus(const Options& options, const HourlySummary& counts,
                             const Fault& deviceGone, const Fault& noPulses)
    : station_(upperCase(stationOf(options).name)),
      device_(options.device),
      metricsPath_(options.metricsPath),
      counts_(counts),
      deviceGone_(deviceGone),
      noPulses_(noPulses),
      quality_(stationOf(options)),
      bySignal_(!pulsesFrame(stationOf(options))) {}

void ServiceStatus::take(const Sample& sample, Fate fate) {
  double now = sample.pulseStart.time;
  // The first sample after none is news: the line said what kept them back.
  if (fate == kSent && lastMinute(now, kSent) == 0) changed_ = true;
  recent_.push_back({now, fate});
  while (recent_.front().time <= now - kInterval) recent_.pop_front();
  leap_ = sample.leap;
  if (fate == kSent) lastSample_ = sample.utc;
}

void ServiceStatus::second(const SecondReport& report) {
  quality_.second(report);
  lastSecond_ = report.secondStart;
}

void ServiceStatus::signalSecond(const SignalSecondReport& report) {
  signal_ = report;
  haveSignal_ = true;
  quality_.signalSecond(report);
  if (bySignal_) lastSecond_ = report.secondStart;
}

void ServiceStatus::minute(const MinuteReport& report) {
  minuteQuality_ = quality_.minuteShare();
  minuteAt_ = lastSecond_;
  if (report.decoded) lastTelegram_ = report.utcMinute;
}

void ServiceStatus::lockChanged(const std::string& reason) {
  reason_ = reason;
  changed_ = true;
}

int ServiceStatus::lastMinute(double now, Fate fate) const {
  int count = 0;
  for (const Labelled& l : recent_) count += l.fate == fate && l.time > now - kInterval;
  return count;
}

double ServiceStatus::quality(double now) const {
  if (minuteQuality_ >= 0 && now - minuteAt_ <= kMinuteStale) return minuteQuality_;
  return quality_.share(now);
}

double ServiceStatus::phaseStrength(double now) const {
  return haveSignal_ && now - signal_.secondStart <= SignalQuality::kSpan ? signal_.phaseStrength
                                                                          : 0;
}

std::string ServiceStatus::statusLine(double now, LockState state) const {
  std::string line = station_ + " ";
  std::string why;
  if (deviceGone_.active()) {
    line += "no device";
    why = deviceGone_.why();
  } else if (noPulses_.active()) {
    line += "silent line";
    why = noPulses_.why();
  } else {
    line += lockStateName(state);
  }
  int sent = lastMinute(now, kSent);
  char text[80];
  if (why.empty() && sent > 0) {
    snprintf(text, sizeof text, ": %d sample%s a minute", sent, sent == 1 ? "" : "s");
    line += text;
  } else {
    if (why.empty()) {
      int held = lastMinute(now, kHeld);
      int withheld = lastMinute(now, kWithheld);
      if (held > 0) {
        snprintf(text, sizeof text, "%d seconds held by the count alone", held);
        why = text;
      } else if (withheld > 0) {
        snprintf(text, sizeof text, "%d samples withheld", withheld);
        why = text;
      } else {
        why = reason_.empty() ? "no telegram yet" : reason_;
      }
    }
    line += ": nothing sent (" + why + ")";
  }
  if (!deviceGone_.active()) {
    snprintf(text, sizeof text, ", quality %.0f %%", std::round(quality(now) * 100));
    line += text;
  }
  if (lastTelegram_ != 0) line += ", last telegram " + utcText(lastTelegram_, "%H:%M UTC");
  return line;
}

std::string ServiceStatus::metrics(double now, LockState state) const {
  MetricsText m(station_, device_);
  m.head("sigclkd_lock_state", "gauge", "The decoder's lock: 1 for the state it is in.");
  // Every state the lock has, by the names the log gives them.
  for (int i = 0; i < 64; ++i) {
    const char* name = lockStateName(static_cast<LockState>(i));
    if (strcmp(name, "?") == 0) break;
    m.value("sigclkd_lock_state", static_cast<LockState>(i) == state ? 1 : 0,
            ",state=" + quoted(name));
  }
  m.one("sigclkd_device_open", "gauge", "1 while the device is open, 0 while it is retried.",
        deviceGone_.active() ? 0 : 1);
  m.one("sigclkd_line_silent", "gauge", "1 while no pulse has come for 2.5 s or more.",
        noPulses_.active() ? 1 : 0);
  const HourlySummary::Counts& c = counts_.totals();
  m.one("sigclkd_samples_sent_total", "counter", "Samples handed to the NTP server.",
        static_cast<double>(c.sent));
  m.one("sigclkd_samples_withheld_total", "counter",
        "Samples kept from the server: a coarse stamp, or missed edges in their minute.",
        static_cast<double>(c.withheld));
  m.one("sigclkd_seconds_held_total", "counter",
        "Seconds labelled by the signal's count alone, their marks not seen; none is sent.",
        static_cast<double>(c.held));
  m.one("sigclkd_edges_total", "counter", "Edges of the pulse input fed to the decoder.",
        static_cast<double>(c.edges));
  m.one("sigclkd_missed_edges_total", "counter",
        "Edges the driver counted that the line's levels did not show.",
        static_cast<double>(c.missedEdges));
  m.one("sigclkd_glitches_total", "counter", "Pulses ignored as no part of a second mark.",
        static_cast<double>(c.glitches));
  m.one("sigclkd_minutes_decoded_total", "counter", "Minutes whose telegram passed every check.",
        static_cast<double>(c.decoded));
  m.one("sigclkd_minutes_damaged_total", "counter", "Minutes that gave no whole telegram.",
        static_cast<double>(c.damaged));
  m.one("sigclkd_quality_ratio", "gauge",
        "Share of the last minute's seconds that held one clean pulse (0 to 1).", quality(now));
  m.one("sigclkd_phase_strength", "gauge",
        "Strength of the second's phase in the line's level, in units of its noise (0: none).",
        phaseStrength(now));
  m.one("sigclkd_last_sample_timestamp_seconds", "gauge",
        "The UTC second of the last sample sent, Unix time (0: none yet).",
        static_cast<double>(lastSample_));
  m.one("sigclkd_last_telegram_timestamp_seconds", "gauge",
        "The UTC minute the last decoded telegram named, Unix time (0: none yet).",
        static_cast<double>(lastTelegram_));
  m.one("sigclkd_leap_state", "gauge",
        "The last sample's leap second: 0 none, 1 to be inserted, 2 to be deleted.", leap_);
  return m.text();
}

bool ServiceStatus::writeMetrics(double now, LockState state, std::string& why) const {
  // Written beside the file and renamed over it, so that a reader sees one whole file or the
  // other; a name without ".prom", which node_exporter's textfile collector skips.
  size_t slash = metricsPath_.rfind('/');
  std::string dir = slash == std::string::npos ? "" : metricsPath_.substr(0, slash + 1);
  std::string temporary = dir + ".sigclkd-metrics.XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    why = "cannot write the metrics beside " + metricsPath_ + ": " + strerror(errno);
    return false;
  }
  // The unit's umask makes the file its own; node_exporter reads it as another user.
  bool done = writeWhole(fd, metrics(now, state)) && fchmod(fd, 0644) == 0;
  done = close(fd) == 0 && done;
  if (done && rename(temporary.c_str(), metricsPath_.c_str()) == 0) return true;
  why = "cannot write the metrics to " + metricsPath_ + ": " + strerror(errno);
  unlink(temporary.c_str());
  return false;
}

bool ServiceStatus::start(double now, LockState state, std::string& why) {
  if (metricsPath_.empty()) return true;
  lastMetrics_ = now;
  return writeMetrics(now, state, why);
}

void ServiceStatus::ready(double now, LockState state) {
  if (ready_) return;
  ready_ = true;
  notify_.send("READY=1\nSTATUS=" + statusLine(now, state));
  lastReport_ = now;
}

void ServiceStatus::tick(double now, LockState state) {
  if (notify_.watchdogInterval() > 0 && now - lastPing_ >= notify_.watchdogInterval() / 2) {
    notify_.send("WATCHDOG=1");
    lastPing_ = now;
  }
  bool gone = deviceGone_.active();
  bool silent = noPulses_.active();
  if (gone != wasGone_ || silent != wasSilent_ || state != reported_) changed_ = true;
  if (notify_.active() && (changed_ || now - lastReport_ >= kInterval)) {
    notify_.send("STATUS=" + statusLine(now, state));
    lastReport_ = now;
    changed_ = false;
    wasGone_ = gone;
    wasSilent_ = silent;
    reported_ = state;
  }
  if (!metricsPath_.empty() && now - lastMetrics_ >= kInterval) {
    lastMetrics_ = now;
    std::string why;
    if (writeMetrics(now, state, why)) {
      metricsFailed_.clear("metrics written to " + metricsPath_ + " again");
    } else {
      metricsFailed_.raise(why + "; trying again each minute");
    }
  }
}

}  // namespace refclock
