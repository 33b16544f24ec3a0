#include "tests/fuzz/whole_run.h"

#include <algorithm>
#include <cmath>

#include "app/command_line.h"
#include "platform/common/clock_rules.h"
#include "platform/common/command_tail.h"

namespace fuzzrun {
namespace {

constexpr size_t kMaxTail = 127;  // what the PSP holds
constexpr size_t kMaxPulses = 400;
constexpr size_t kMaxKeys = 8;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

void putWord(std::vector<uint8_t>& bytes, long value) {
  uint16_t word = static_cast<uint16_t>(std::clamp<long>(value, 0, 65535));
  bytes.push_back(static_cast<uint8_t>(word & 0xFF));
  bytes.push_back(static_cast<uint8_t>(word >> 8));
}

const char* const kKeys[] = {"\x1b", "\x03", "", "\r"};

}  // namespace

// Layout: flags; tail length and bytes; clock (year, month, day, hour, minute, second, ms);
// pulse count, then gap and length in ms for each; key count, then tenths of seconds and key.
sim::Setup setupFromBytes(const uint8_t* data, size_t size) {
  Reader in(data, size);
  sim::Setup setup;
  uint8_t flags = in.byte();
  const sim::Signal kSignals[] = {sim::Signal::None, sim::Signal::Stuck, sim::Signal::Floating};
  setup.signal = (flags & 7) < 5 ? sim::Signal::Pulses : kSignals[(flags & 7) - 5];
  setup.interactive = (flags & 8) != 0;
  setup.receiverCom = (flags >> 4) % 5;

  size_t tailLength = in.byte() % (kMaxTail + 1);
  for (size_t i = 0; i < tailLength; ++i) setup.tail += static_cast<char>(in.byte());

  sim::DateTime& clock = setup.clock;
  clock.year = 1980 + in.byte() % 120;
  clock.month = 1 + in.byte() % 12;
  clock.day = 1 + in.byte() % daysInMonth(clock.year, clock.month);
  clock.hour = in.byte() % 24;
  clock.minute = in.byte() % 60;
  clock.second = in.byte() % 60;
  clock.millisecond = in.word() % 1000;

  size_t pulses = in.word() % (kMaxPulses + 1);
  double at = 0;
  for (size_t i = 0; i < pulses; ++i) {
    double gap = (in.word() + 1) / 1000.0;
    double length = (in.word() + 1) / 1000.0;
    setup.pulses.push_back({at + gap, at + gap + length});
    at += gap + length;
  }
  size_t keys = in.byte() % (kMaxKeys + 1);
  for (size_t i = 0; i < keys; ++i) {
    double time = in.word() / 10.0;
    uint8_t key = in.byte();
    setup.keys.push_back({time, key < 4 ? kKeys[key] : std::string(1, static_cast<char>(key))});
  }
  setup.keys.push_back({kEscAt, "\x1b"});
  setup.limit = kLimit;
  return setup;
}

std::vector<uint8_t> bytesOfSetup(const sim::Setup& setup) {
  std::vector<uint8_t> bytes;
  int signal = 0;
  if (setup.signal == sim::Signal::None) signal = 5;
  if (setup.signal == sim::Signal::Stuck) signal = 6;
  if (setup.signal == sim::Signal::Floating) signal = 7;
  bytes.push_back(
      static_cast<uint8_t>(signal | (setup.interactive ? 8 : 0) | setup.receiverCom << 4));
  size_t tailLength = std::min(setup.tail.size(), kMaxTail);
  bytes.push_back(static_cast<uint8_t>(tailLength));
  for (size_t i = 0; i < tailLength; ++i) bytes.push_back(static_cast<uint8_t>(setup.tail[i]));
  const sim::DateTime& clock = setup.clock;
  for (int field : {clock.year - 1980, clock.month - 1, clock.day - 1, clock.hour, clock.minute,
                    clock.second}) {
    bytes.push_back(static_cast<uint8_t>(field));
  }
  putWord(bytes, clock.millisecond);

  std::vector<sim::Interval> pulses = setup.pulses;
  std::sort(pulses.begin(), pulses.end(),
            [](const sim::Interval& a, const sim::Interval& b) { return a.start < b.start; });
  std::vector<uint8_t> train;
  size_t count = 0;
  long at = 0;
  for (const sim::Interval& pulse : pulses) {
    long start = std::lround(pulse.start * 1000);
    long end = std::lround(pulse.end * 1000);
    if (end <= at + 1 || count == kMaxPulses) continue;
    start = std::max(start, at + 1);
    putWord(train, start - at - 1);
    putWord(train, end - start - 1);
    at = end;
    ++count;
  }
  putWord(bytes, static_cast<long>(count));
  bytes.insert(bytes.end(), train.begin(), train.end());

  size_t keys = std::min(setup.keys.size(), kMaxKeys);
  bytes.push_back(static_cast<uint8_t>(keys));
  for (size_t i = 0; i < keys; ++i) {
    putWord(bytes, std::lround(setup.keys[i].at * 10));
    const std::string& key = setup.keys[i].key;
    uint8_t code = key.empty() ? 2 : static_cast<uint8_t>(key[0]);
    if (key == "\x1b") code = 0;
    if (key == "\x03") code = 1;
    bytes.push_back(code);
  }
  return bytes;
}

std::string checkRun(const uint8_t* data, size_t size) {
  sim::Setup setup = setupFromBytes(data, size);
  sim::Record record = sim::runProgramOn(setup);
  if (!record.ended) return "the run did not end after Esc";
  if (record.exitStatus != 0) return "exit status not 0";

  // Port writes: none without a port; else power-on first and one release, last.
  Text tail = normalizeCommandTail(setup.tail.data(), static_cast<int>(setup.tail.size()));
  StatusPort port = portForTail(tail);
  if (port == kNoPort) {
    if (!record.portWrites.empty()) return "a port was written without a port chosen";
  } else {
    const auto& writes = record.portWrites;
    uint16_t control = controlPortOf(port);
    if (writes.size() != 2) return "not exactly one power-on and one release";
    if (writes[0].port != control || writes[0].value != 0x40) return "first write not power-on";
    if (writes[1].port != control || writes[1].value != 0x00) return "last write not release";
  }

  // The clock only ever takes what it accepts.
  for (const sim::TraceEvent& event : record.trace) {
    ClockTime time;
    ClockDate date;
    if (event.what.rfind("settime ", 0) == 0 && event.what.size() > 11 &&
        event.what.compare(event.what.size() - 3, 3, " ok") == 0 &&
        !parseTimeText(event.what.substr(8, event.what.size() - 11).c_str(), &time)) {
      return "clock took a time it refuses: " + event.what;
    }
    if (event.what.rfind("setdate ", 0) == 0 && event.what.size() > 11 &&
        event.what.compare(event.what.size() - 3, 3, " ok") == 0 &&
        !parseDateText(event.what.substr(8, event.what.size() - 11).c_str(), &date)) {
      return "clock took a date it refuses: " + event.what;
    }
  }
  const sim::DateTime& end = record.clockAtEnd;
  if (end.month < 1 || end.month > 12 || end.day < 1 ||
      end.day > daysInMonth(end.year, end.month) || end.hour > 23) {
    return "the clock ended on no valid date and time: " + sim::clockText(end);
  }

  // The console holds the program's own texts, digits, "x" and line ends, and nothing else.
  static const char* const kTexts[] = {
      "Connect DCF-Interface to: Output 3@9 or 2@25, Input 1@9 oder 8@25 (COM)",
      "Reading time information (takes 1 minute) ...",
      "Beliebige Taste zum Fortsetzen drücken",
      "Waiting for end of minute ...",
      "Unzulässiger Funktionsaufruf",
      "Checking DCF Receiver ... ",
      "Usage: SIGCLK <ComPort>",
      "Wrong impulse count (",
      "Receiver not found!",
      "Minutes parity: ",
      "Hours parity: ",
      "Date parity: ",
      " (MM-DD-YYYY)",
      "ComPort = 1-4",
      "Time set to ",
      "Date set to ",
      " an Adresse ",
      "No errors.",
      "SIGCLK  ",
      "failed!",
      "Aborted",
      "Modul ",
      "Error!",
      " in ",
      "OK.",
      "OK",
      ")!",
  };
  std::string rest = record.console;
  for (const char* text : kTexts) {
    std::string phrase(text);
    for (size_t at = rest.find(phrase); at != std::string::npos; at = rest.find(phrase, at)) {
      rest.replace(at, phrase.size(), "\n");
    }
  }
  size_t stray = rest.find_first_not_of("0123456789x :-\r\n");
  if (stray != std::string::npos) {
    return "stray console text near \"" + rest.substr(stray, 20) + "\"";
  }
  return "";
}

}  // namespace fuzzrun
