#include "scenarios.h"

#include <array>

#include "sim_helpers.h"

namespace testsupport {
namespace {

const char kUsage[] =
    "\nUsage: SIGCLK <ComPort>\n\nComPort = 1-4\n\n"
    "Connect DCF-Interface to: Output 3@9 or 2@25, Input 1@9 oder 8@25 (COM)\n\n";
const char kPowerOn[] = "out 0x2FB 0x40";
const char kRelease[] = "out 0x2FB 0x00";

std::string digitsOf(const std::array<int, 60>& bits, int count = 59) {
  std::string digits;
  for (int second = 0; second < count; ++second) digits += bits[second] != 0 ? '1' : '0';
  return digits;
}

// The console up to the row of pulse digits, for a run on signalWith().
std::string consoleUpToDigits(int xCount = 9) {
  return "\nChecking DCF Receiver ... OK.\nWaiting for end of minute ...\n" +
         std::string(xCount, 'x') + "\nReading time information (takes 1 minute) ...\n";
}

sim::Setup setupFor(const std::array<int, 60>& bits) {
  sim::Setup setup;
  setup.tail = "2";
  setup.clock = {2026, 12, 23, 12, 0, 0, 0};
  setup.pulses = signalWith(minuteOf(bits));
  setup.limit = 400;
  return setup;
}

std::array<int, 60> flipped(std::array<int, 60> bits, int second) {
  bits[second] ^= 1;
  return bits;
}

}  // namespace

std::vector<Scenario> scenarios() {
  std::vector<Scenario> table;
  const auto worked = telegramOf(5, 9, 7, 1, 3, 5);  // Monday 2005-03-07 09:05
  const std::string workedHead = consoleUpToDigits() + digitsOf(worked) + "\n";

  sim::Setup usage = setupFor(worked);
  usage.tail = " 5";
  table.push_back({"bad argument", usage, kUsage, {"beep", "end"}});

  sim::Setup none = setupFor(worked);
  none.signal = sim::Signal::None;
  table.push_back({"no receiver",
                   none,
                   "\nChecking DCF Receiver ... Receiver not found!\n\n",
                   {kPowerOn, kRelease, "beep", "end"}});

  sim::Setup esc = setupFor(worked);
  esc.keys = {{4.2, "\x1b"}};
  table.push_back({"Esc while waiting for the minute",
                   esc,
                   "\nChecking DCF Receiver ... OK.\nWaiting for end of minute ...\nxxx\n"
                   "Aborted\n\n",
                   {kPowerOn, "beep", kRelease, "end"}});

  sim::Setup noPause = setupFor(worked);
  noPause.pulses = testsupport::secondMarks(0.5, std::vector<double>(80, 0.1));
  table.push_back({"no minute pause",
                   noPause,
                   "\nChecking DCF Receiver ... OK.\nWaiting for end of minute ...\n" +
                       std::string(60, 'x') + "\nError!\n\n",
                   {kPowerOn, kRelease, "beep", "end"}});

  sim::Setup lastDropped = setupFor(worked);
  std::vector<double> minute = minuteOf(worked);
  minute[58] = 0;
  lastDropped.pulses = signalWith(minute);
  table.push_back({"last pulse of the minute dropped",
                   lastDropped,
                   consoleUpToDigits() + digitsOf(worked, 58) + "Wrong impulse count (\n 58 )!\n\n",
                   {kPowerOn, "beep", kRelease, "end"}});

  // The gap a lost pulse leaves is as long as the minute pause.
  sim::Setup dropped = setupFor(worked);
  minute = minuteOf(worked);
  minute[30] = 0;
  dropped.pulses = signalWith(minute);
  table.push_back({"pulse dropped mid-minute",
                   dropped,
                   consoleUpToDigits() + digitsOf(worked, 30) + "Wrong impulse count ( 30 )!\n\n",
                   {kPowerOn, "beep", kRelease, "end"}});

  sim::Setup extra = setupFor(worked);
  minute = minuteOf(worked);
  minute[59] = 0.1;  // no minute pause at the end: 60 pulses, then the next mark
  std::vector<double> longer = minute;
  const std::vector<double> next = minuteOf(worked);
  longer.insert(longer.end(), next.begin(), next.end());
  extra.pulses = signalWith(longer);
  std::string sixtyDigits = digitsOf(worked) + "0";
  table.push_back({"sixty pulses, then a pause only a minute later",
                   extra,
                   consoleUpToDigits() + sixtyDigits + digitsOf(worked).substr(0, 20) + "\n" +
                       digitsOf(worked).substr(20) + "Wrong impulse count ( 119 )!\n\n",
                   {kPowerOn, "beep", kRelease, "end"}});

  table.push_back(
      {"hours parity wrong",
       setupFor(flipped(worked, 35)),
       consoleUpToDigits() + digitsOf(flipped(worked, 35)) + "\nHours parity: failed!\n\n",
       {kPowerOn, "beep", kRelease, "end"}});

  table.push_back({"minutes parity wrong",
                   setupFor(flipped(worked, 28)),
                   consoleUpToDigits() + digitsOf(flipped(worked, 28)) +
                       "\nHours parity: OK\nMinutes parity: failed!\n\n",
                   {kPowerOn, "beep", kRelease, "end"}});

  table.push_back({"date parity wrong",
                   setupFor(flipped(worked, 58)),
                   consoleUpToDigits() + digitsOf(flipped(worked, 58)) +
                       "\nHours parity: OK\nMinutes parity: OK\nTime set to 09:05:00\n"
                       "Date parity: failed!\n\n",
                   {kPowerOn, "settime 9:5:00 ok", "beep", kRelease, "end"}});

  const auto hour25 = telegramOf(5, 25, 7, 1, 3, 5);
  table.push_back({"hour the clock refuses",
                   setupFor(hour25),
                   consoleUpToDigits() + digitsOf(hour25) +
                       "\nHours parity: OK\nMinutes parity: OK\n\n"
                       "Unzulässiger Funktionsaufruf in Modul SIGCLK   an Adresse 0000:0004\n",
                   {kPowerOn, "settime 25:5:00 refused", kRelease, "end"}});

  const auto feb29 = telegramOf(5, 9, 29, 3, 2, 23);
  sim::Setup atKeyboard = setupFor(feb29);
  atKeyboard.interactive = true;
  atKeyboard.keys = {{120.0, "a"}};
  table.push_back({"29 February of a common year, at the keyboard",
                   atKeyboard,
                   consoleUpToDigits() + digitsOf(feb29) +
                       "\nHours parity: OK\nMinutes parity: OK\nTime set to 09:05:00\n"
                       "Date parity: OK\n\n"
                       "Unzulässiger Funktionsaufruf in Modul SIGCLK   an Adresse 0000:0006\n"
                       "\nBeliebige Taste zum Fortsetzen drücken\n",
                   {kPowerOn, "settime 9:5:00 ok", "setdate 2/29/2023 refused", kRelease, "end"}});

  table.push_back({"worked telegram",
                   setupFor(worked),
                   workedHead +
                       "Hours parity: OK\nMinutes parity: OK\nTime set to 09:05:00\n"
                       "Date parity: OK\nDate set to 03-07-2005 (MM-DD-YYYY)\nNo errors.\n",
                   {kPowerOn, "settime 9:5:00 ok", "setdate 3/7/2005 ok", kRelease, "end"}});

  const auto midnight = telegramOf(0, 0, 1, 6, 1, 0);
  table.push_back({"midnight of 2000-01-01",
                   setupFor(midnight),
                   consoleUpToDigits() + digitsOf(midnight) +
                       "\nHours parity: OK\nMinutes parity: OK\nTime set to 00:00:00\n"
                       "Date parity: OK\nDate set to 01-01-2000 (MM-DD-YYYY)\nNo errors.\n",
                   {kPowerOn, "settime 0:0:00 ok", "setdate 1/1/2000 ok", kRelease, "end"}});

  sim::Setup com4 = setupFor(worked);
  com4.tail = "4";
  com4.receiverCom = 4;
  table.push_back(
      {"COM4",
       com4,
       workedHead + "Hours parity: OK\nMinutes parity: OK\nTime set to 09:05:00\n"
                    "Date parity: OK\nDate set to 03-07-2005 (MM-DD-YYYY)\nNo errors.\n",
       {"out 0x2EB 0x40", "settime 9:5:00 ok", "setdate 3/7/2005 ok", "out 0x2EB 0x00", "end"}});

  sim::Setup wrongPort = setupFor(worked);
  wrongPort.tail = "1";
  wrongPort.receiverCom = 2;
  table.push_back({"receiver on another port",
                   wrongPort,
                   "\nChecking DCF Receiver ... Receiver not found!\n\n",
                   {"out 0x3FB 0x40", "out 0x3FB 0x00", "beep", "end"}});
  return table;
}

}  // namespace testsupport
