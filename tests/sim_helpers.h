#ifndef SIGCLK_TESTS_SIM_HELPERS_H
#define SIGCLK_TESTS_SIM_HELPERS_H

// Small builders for runs on the simulated PC.

#include <array>
#include <string>
#include <vector>

#include "platform/sim/simulated_pc.h"
#include "sim/dcf77.h"

namespace testsupport {

// The console with CR LF line ends shown as "\n".
inline std::string plain(const std::string& console) {
  std::string text;
  for (size_t i = 0; i < console.size(); ++i) {
    if (console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n') continue;
    text += console[i];
  }
  return text;
}

// The trace without its times.
inline std::vector<std::string> events(const sim::Record& record) {
  std::vector<std::string> what;
  for (const sim::TraceEvent& event : record.trace) what.push_back(event.what);
  return what;
}

// Pulses at second marks `first`, `first` + 1, ...; a length of 0 is a second without a pulse.
inline std::vector<sim::Interval> secondMarks(double first, const std::vector<double>& lengths) {
  std::vector<sim::Interval> pulses;
  for (size_t i = 0; i < lengths.size(); ++i) {
    double mark = first + static_cast<double>(i);
    if (lengths[i] > 0) pulses.push_back({mark, mark + lengths[i]});
  }
  return pulses;
}

// The pulse lengths of one broadcast minute: 0.1 s for a 0 bit, 0.2 s for a 1, none in second 59.
inline std::vector<double> minuteOf(const std::array<int, 60>& bits) {
  std::vector<double> lengths;
  for (int second = 0; second < 60; ++second) {
    lengths.push_back(second == 59 ? 0.0 : (bits[second] != 0 ? 0.2 : 0.1));
  }
  return lengths;
}

// A run that starts 0.5 s before the second mark of second 50: ten seconds of sync, then
// `minute`, then the pulse of the next second 0 and a few more.
inline std::vector<sim::Interval> signalWith(const std::vector<double>& minute) {
  std::vector<double> lengths(9, 0.1);
  lengths.push_back(0.0);  // second 59
  lengths.insert(lengths.end(), minute.begin(), minute.end());
  for (int i = 0; i < 5; ++i) lengths.push_back(0.1);
  return secondMarks(0.5, lengths);
}

// The generator's signal for a program started at German legal time `at` (plus `fraction`).
inline sim::Setup broadcastSetup(const std::string& tail, int year, int month, int day, int hour,
                                 int minute, int second, double fraction = 0.25) {
  sim::Setup setup;
  setup.tail = tail;
  auto start = dcf77::instantOf(year, month, day, hour, minute, second);
  double utc = static_cast<double>(start.value_or(0)) + fraction;
  setup.pulses = dcf77::pulseTrain(utc, 300);
  setup.clock = {year, month, day, hour, minute, second, 0};
  setup.limit = 600;
  return setup;
}

// The bits of a winter telegram with the given fields and correct parities.
inline std::array<int, 60> telegramOf(int minute, int hour, int day, int weekday, int month,
                                      int year) {
  dcf77::LegalTime time{2000 + year, month, day, hour, minute, 0, weekday, false};
  return dcf77::encodeTelegram(time, false);
}

}  // namespace testsupport

#endif
