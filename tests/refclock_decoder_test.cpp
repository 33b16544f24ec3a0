// The sigclkd decoder in virtual time, driven by the generator: every sample is checked against
// the second the generator marked.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "refclock/decode/codes/telegram.h"
#include "refclock/decode/join/decoder.h"
#include "sim/dcf77.h"
#include "sim/second_transmitter.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::Outcome;
using refclocktest::Scenario;
using refclocktest::utc;

// What a scenario must show besides the invariants (no wrong second, no false leap flag).
struct Case {
  Scenario scenario;
  double minShare = 0;        // of the broadcast's seconds after the first sample
  double latestFirst = -1;    // seconds after the start; -1: not checked
  int maxLockLosses = -1;     // -1: not checked
  bool leapExpected = false;  // a leap second is flagged and inserted
  double earliestFirst = -1;  // seconds after the start; -1: not checked
  std::string firstLock;      // the reason of the first lock begins so; empty: not checked
  // The samples' stamps against the true marks, less the lag the model's settings give: their
  // median within stampMedianWithin of it, and 95 % of them within stampsWithin; -1: not checked.
  double stampsWithin = -1;
  double stampMedianWithin = 0.001;
  // With scenario.phases, the phase held (as sent to chrony): none further than kWrongPhase from
  // a true mark, and the others within phaseErrorMost (each row's largest today and a fifth more:
  // 42.6 ms on the real receiver, 62.3 on the noisy day, 40.2 and 38.6 in the room).
  double phaseErrorMost = 0;
};

dcf77::Impairments withBer(double ber, uint32_t seed = 3) {
  dcf77::Impairments im;
  im.bitErrorRate = ber;
  im.seed = seed;
  return im;
}

// Each share's bar sits a point or three below today's figure (most rows label 99.7 % and more):
// what a change of the decoder may lose without a real regression.
std::vector<Case> cases() {
  std::vector<Case> list;
  auto add = [&](const std::string& name, double start, double minutes,
                 const dcf77::Impairments& im, double minShare, double latestFirst = -1,
                 int maxLockLosses = -1) {
    Case c;
    c.scenario.name = name;
    c.scenario.start = start;
    c.scenario.minutes = minutes;
    c.scenario.impairments = im;
    c.minShare = minShare;
    c.latestFirst = latestFirst;
    c.maxLockLosses = maxLockLosses;
    list.push_back(c);
    return &list.back();
  };
  const double day = utc(2026, 6, 10, 12, 0, 0.37);

  // Clean signals, started anywhere in a minute.
  // Each stamp the mark's own edge, on the true mark.
  Case* stamped = add("clean, start at second 0.37", day, 60, {}, 0.99, 185, 0);
  stamped->stampsWithin = 0.0001;
  stamped->stampMedianWithin = 0.0001;
  stamped->scenario.stamps = true;
  add("clean, start just after a pulse of second 0", utc(2026, 6, 10, 12, 0, 0.01), 30, {}, 0.99,
      185, 0);
  add("clean, start at second 58.9", utc(2026, 6, 10, 12, 0, 58.9), 30, {}, 0.99, 185, 0);
  add("clean, start inside a pulse", utc(2026, 6, 10, 12, 0, 17.15), 30, {}, 0.99, 185, 0);

  // Summer-time changes: UTC runs on, so the lock holds.
  add("summer time begins", utc(2026, 3, 29, 0, 20, 0.5), 90, {}, 0.99, 185, 0);
  add("summer time ends", utc(2026, 10, 25, 0, 20, 0.5), 90, {}, 0.99, 185, 0);
  add("summer time ends, 1 % bit errors", utc(2026, 10, 25, 0, 20, 0.5), 90, withBer(0.01), 0.99);

  // Bit errors.
  add("0.1 % bit errors", day, 24 * 60, withBer(0.001), 0.99);
  add("1 % bit errors", day, 24 * 60, withBer(0.01), 0.99);
  add("1 % bit errors, another seed", utc(2027, 1, 5, 3, 0, 0.81), 24 * 60, withBer(0.01, 11),
      0.99);
  add("2 % bit errors", day, 12 * 60, withBer(0.02), 0.98);
  add("5 % bit errors", day, 12 * 60, withBer(0.05), 0.97);

  // What receivers do to the pulses.
  dcf77::Impairments im;
  im.dropRate = 0.02;
  add("2 % of the pulses dropped", day, 6 * 60, im, 0.99);
  im.dropRate = 0.15;
  add("15 % of the pulses dropped", day, 6 * 60, im, 0.97);
  im = {};
  im.glitchRate = 0.5;
  add("a glitch in every other pause", day, 6 * 60, im, 0.99);
  im.glitchRate = 1.0;
  im.jitter = 0.01;
  add("a glitch in every pause, 10 ms jitter", day, 6 * 60, im, 0.99);
  im = {};
  im.stretch = 0.06;
  add("pulses 60 ms longer", day, 60, im, 0.99, 185, 0);
  im.stretch = -0.04;
  add("pulses 40 ms shorter", day, 60, im, 0.99, 185, 0);
  im = {};
  im.delay = 0.3;
  im.jitter = 0.02;
  add("300 ms late, 20 ms jitter", day, 60, im, 0.99, 185, 0);
  im = {};
  im.rateError = 500e-6;
  add("recording clock 500 ppm fast", day, 6 * 60, im, 0.99, 185, 0);
  im.rateError = -300e-6;
  add("recording clock 300 ppm slow", day, 6 * 60, im, 0.99, 185, 0);

  // The minute marks.
  im = {};
  im.lostMarks = {static_cast<int64_t>(utc(2026, 6, 10, 12, 20))};
  add("one lost minute mark", day, 40, im, 0.99, 185, 0);
  im = {};
  im.lostPulses = {static_cast<int64_t>(utc(2026, 6, 10, 12, 21))};
  add("a lost pulse of second 0: a 61-second gap", day, 40, im, 0.99, 185, 0);
  im = {};
  im.lostMarkRate = 0.1;
  im.lostSecondZeroRate = 0.1;
  im.seed = 5;
  add("lost marks and second-0 pulses, 10 % each", day, 6 * 60, im, 0.98);

  // A valid telegram for the wrong minute in a clean stream is ignored.
  im = {};
  im.foreignTelegrams = {{static_cast<int64_t>(utc(2026, 6, 10, 12, 15)),
                          static_cast<int64_t>(utc(2026, 6, 10, 14, 47))}};
  add("one valid telegram for a wrong minute", day, 40, im, 0.99, 185, 0);

  // A second transmitter, as an emulator indoors set to the next day, or the signal played back
  // late: its time never gives a sample. The two times contend and nothing is sent until the
  // station returns; a synchronised clock, which the server may keep from this count alone, does
  // not end the contention.
  const double station = utc(2026, 6, 10, 12, 40);
  for (int minutes : {1, 10, 60, 120}) {
    for (bool synchronised : {false, true}) {
      im = {};
      dcf77::addSecondTransmitter(im, static_cast<int64_t>(station), minutes, 86400);
      Case* row = add(std::to_string(minutes) + " minutes of another day after 40" +
                          (synchronised ? ", clock synchronised" : ""),
                      day, 40 + minutes + 30, im, 0.99, 185, 0);
      row->scenario.clockSynchronised = synchronised;
      row->scenario.shareFrom = station + 60 * minutes + 120;
    }
  }
  for (int64_t delay : {60, 3600}) {
    im = {};
    dcf77::addSecondTransmitter(im, static_cast<int64_t>(station), 30, -delay);
    Case* row = add("the signal played back " + std::to_string(delay / 60) + " min late", day, 100,
                    im, 0.99, 185, 0);
    row->scenario.shareFrom = station + 30 * 60 + 120;
  }
  // An emulator from the start: the first lock takes its time, for nothing tells it from the
  // station's, and the station's gives way to it only once it holds four times as long; with a
  // synchronised clock the emulator's time never gives a sample.
  const double emulated = utc(2026, 6, 10, 12, 10);
  im = {};
  dcf77::addSecondTransmitter(im, static_cast<int64_t>(day) / 60 * 60, 10, 86400);
  Case* wrongStart = add("an emulator from the start, then the station", day, 100, im, 0.99);
  wrongStart->scenario.otherTimeUntil = emulated + 120;
  wrongStart->scenario.shareFrom = emulated + 50 * 60;
  wrongStart =
      add("an emulator from the start, clock synchronised", day, 30, im, 0.99, 12 * 60 + 5);
  wrongStart->scenario.clockSynchronised = true;
  wrongStart->earliestFirst = 10 * 60;

  // No signal for a while: the count runs on, and the lock holds or drops, never mislabels.
  im = {};
  im.silences = {{static_cast<int64_t>(utc(2026, 6, 10, 12, 20, 13)),
                  static_cast<int64_t>(utc(2026, 6, 10, 12, 31, 2))}};
  add("eleven minutes without signal", day, 60, im, 0.99, 185, 0);
  im.silences = {{static_cast<int64_t>(utc(2026, 6, 10, 12, 20, 13)),
                  static_cast<int64_t>(utc(2026, 6, 10, 15, 0, 0))}};
  add("three hours without signal", day, 4 * 60, im, 0.97);

  // Noise alone, and the real receiver's faults.
  im = {};
  im.silences = {{0, static_cast<int64_t>(utc(2030, 1, 1))}};
  im.spikesPerSecond = 6;
  add("spikes and no signal", day, 6 * 60, im, 0);
  // Its stamps on the line through its late rises: 1.6 ms about their middle, 15 ms late.
  stamped = add("a real receiver", day, 24 * 60, dcf77::realReceiver(2), 0.99);
  stamped->stampsWithin = 0.0025;
  stamped->scenario.stamps = true;
  stamped->scenario.phases = true;
  stamped->phaseErrorMost = 0.05;
  add("a real receiver, another seed", utc(2026, 12, 1, 0, 0, 0.6), 24 * 60, dcf77::realReceiver(9),
      0.99);
  im = dcf77::realReceiver(4);
  im.bitErrorRate = 0.01;
  im.glitchRate = 0.3;
  add("a real receiver, 1 % bit errors", day, 24 * 60, im, 0.98);
  add("a weak signal", utc(2026, 3, 28, 22, 0, 0.3), 24 * 60, dcf77::weakReceiver(3), 0.98);
  im = dcf77::weakReceiver(8);
  im.bitErrorRate = 0.02;
  add("a weak signal, 2 % bit errors", day, 24 * 60, im, 0.98);
  // A day in a noisy place: locked within the hour, then half of the broadcast's seconds labelled
  // (53 % today; two thirds of those whose pulse is in the recording), and on the shorter day with
  // the fast clock 62 % (66.6 today).
  im = dcf77::noisyDay(14);
  Case* noisy = add("a noisy day", utc(2026, 11, 3, 0, 0, 0.41), 24 * 60, im, 0.5, 3600);
  // Its starts spread by 27 ms, twice the air's: the line through the marks wanders with the
  // edges chosen nearest it, and 95 % of its stamps lie within 10 ms (8.2 today) of the true
  // marks, not the 5 ms of the air's models; their median within 1.5 ms (0.6) of the 10 ms steps'.
  noisy->stampsWithin = 0.010;
  noisy->stampMedianWithin = 0.0015;
  noisy->scenario.stamps = true;
  noisy->scenario.phases = true;
  noisy->phaseErrorMost = 0.075;
  im = dcf77::noisyDay(15);
  im.rateError = 480e-6;
  noisy = add("a noisy day, the clock 480 ppm fast", utc(2026, 5, 17, 6, 30, 0.93), 12 * 60, im,
              0.62, 3600);
  noisy->scenario.phases = true;
  noisy->stampsWithin = 0.010;  // 8.5 today, 0.3 ms from the steps' lag
  noisy->stampMedianWithin = 0.0015;
  noisy->scenario.stamps = true;
  noisy->phaseErrorMost = 0.075;

  // The noisy room's worst hours, as hard as the real ones (nine pulses a second, most marks in
  // fragments): no time is read from them yet, and none may be wrong. Two thirds of the spikes,
  // and the signal fading, the signal's phase and the evidence of many minutes do read.
  add("the noisy room's worst hours", utc(2017, 4, 30, 2, 0, 0.64), 6 * 60, dcf77::heavyNoise(7),
      0);
  im = dcf77::heavyNoise(9);
  im.spikesPerSecond = 6;
  im.dropRate = 0.2;
  // Their stamps, from the line through the marks, lie within 5 ms of the true marks (4.5 and 3.9
  // today; the module's spread of 10 ms apart), where each mark's own edge would not. The room's
  // median lies 2.1 ms early of the 10 ms steps' lag; the fading signal's on it.
  Case* room =
      add("the noisy room, six spikes a second", utc(2017, 4, 30, 2, 0, 0.64), 6 * 60, im, 0.95);
  room->stampsWithin = 0.005;
  room->stampMedianWithin = 0.003;
  room->scenario.stamps = true;
  room->scenario.phases = true;
  room->phaseErrorMost = 0.05;
  room = add("a signal fading in the noisy room", utc(2017, 4, 30, 7, 0, 0.68), 4 * 60,
             dcf77::fadingSignal(8), 0.97);
  room->stampsWithin = 0.005;
  room->scenario.stamps = true;
  room->scenario.phases = true;
  room->phaseErrorMost = 0.05;

  // Leap seconds, from the real table and one the generator makes up.
  Case* leap = add("leap second 2016-12-31 23:59:60", utc(2016, 12, 31, 22, 40, 0.25), 100, {},
                   0.99, 185, 0);
  leap->scenario.leapSeconds = dcf77::leapSecondsSince2000();
  leap->leapExpected = true;
  leap = add("leap second 2016-12-31, 1 % bit errors", utc(2016, 12, 31, 22, 40, 0.25), 100,
             withBer(0.01, 21), 0.99);
  leap->scenario.leapSeconds = dcf77::leapSecondsSince2000();
  leap->leapExpected = true;
  leap = add("made-up leap second 2031-06-30 23:59:60", utc(2031, 6, 30, 22, 50, 0.7), 80, {}, 0.99,
             185, 0);
  leap->scenario.leapSeconds = {static_cast<int64_t>(utc(2031, 7, 1))};
  leap->leapExpected = true;
  leap = add("made-up leap second, real receiver", utc(2031, 6, 30, 22, 30, 0.7), 60,
             dcf77::realReceiver(6), 0.98);
  leap->scenario.leapSeconds = {static_cast<int64_t>(utc(2031, 7, 1))};
  leap = add("leap second 2016-12-31, weak signal", utc(2016, 12, 31, 22, 0, 0.5), 150,
             dcf77::weakReceiver(12), 0.97);
  leap->scenario.leapSeconds = dcf77::leapSecondsSince2000();
  leap =
      add("a start just after a leap second", utc(2017, 1, 1, 0, 0, 0.274), 30, {}, 0.99, 185, 0);
  leap->scenario.leapSeconds = dcf77::leapSecondsSince2000();

  // The phase lost and found again: no second of the old phase may count in the new one. The
  // pulse of 23:59:59 lost leaves two silent seconds, which the leap check takes for a lost
  // phase; a spike in 23:59:60 hides the leap second's mark.
  struct Leap {
    const char* name;
    double start;
    dcf77::Impairments impairments;
    double lost;    // UTC: the second whose pulse is lost, or 0
    double spiked;  // UTC: the minute whose mark holds a pulse, or 0
  } const leaps[] = {
      {"leap second, 23:59:59's pulse lost",
       utc(2016, 12, 31, 23, 30, 0.3),
       {},
       utc(2016, 12, 31, 23, 59, 59),
       0},
      {"leap second 2015-06-30, 23:59:59's pulse lost",
       utc(2015, 6, 30, 23, 30, 0.3),
       {},
       utc(2015, 6, 30, 23, 59, 59),
       0},
      {"leap second, real receiver, 23:59:59's pulse lost", utc(2016, 12, 31, 23, 30, 0.3),
       dcf77::realReceiver(7), utc(2016, 12, 31, 23, 59, 59), 0},
      {"leap second, a spike in 23:59:60", utc(2016, 12, 31, 23, 30, 0.3), {}, 0, utc(2017, 1, 1)},
  };
  for (const Leap& l : leaps) {
    im = l.impairments;
    if (l.lost > 0) im.lostPulses = {static_cast<int64_t>(l.lost)};
    if (l.spiked > 0) im.lostMarks = {static_cast<int64_t>(l.spiked)};
    Case* row = add(l.name, l.start, 60, im, 0.9);
    row->scenario.leapSeconds = dcf77::leapSecondsSince2000();
  }
  // The hold runs out: an hour of pulses too few for a telegram or a confirmed minute, then a
  // clean minute, whose marks the count takes but cannot confirm before the hour is up at its
  // mark; a silence up to second k of the next minute, where the hold drops the count, and a
  // clean signal again. At least 90 % of the seconds from two minutes after the silence on are
  // labelled.
  for (int k = 0; k < 60; ++k) {
    im = {};
    im.dropRate = 0.6;
    im.seed = static_cast<uint32_t>(30 + k);
    double silent = utc(2026, 6, 10, 13, 10);
    double found = silent + k;
    if (k > 0) im.silences = {{static_cast<int64_t>(silent), static_cast<int64_t>(found)}};
    Case* row =
        add("the hold runs out, the phase lost at second " + std::to_string(k), day, 100, im, 0.9);
    row->scenario.impairedFrom = utc(2026, 6, 10, 12, 10);
    row->scenario.impairedTo = utc(2026, 6, 10, 13, 9);
    row->scenario.shareFrom = found + 120;
  }

  // One telegram starts the lock when the system clock agrees with it at its second 0; else two
  // must agree. Started at 12:00:05, the first minute's telegram names 12:01; started at 12:00:30,
  // the first whole telegram names 12:02, and the next one 12:03.
  const char* kOne = "one telegram agrees with the system clock";
  const char* kTwo = "two telegrams agree: ";
  const double midMinute = utc(2026, 6, 10, 12, 0, 30.37);
  const double early = utc(2026, 6, 10, 12, 0, 5.37);
  struct Clock {
    const char* name;
    double error;
    bool agrees;
  } const clocks[] = {
      {"right", 0, true},
      {"1.5 s ahead", 1.5, true},
      {"1.9 s behind", -1.9, true},
      {"3 s ahead", 3, false},
      {"an hour ahead (kept in CET)", 3600, false},
      {"two hours ahead (kept in CEST)", 7200, false},
      {"an hour behind", -3600, false},
      {"four minutes ahead", 240, false},
      {"a minute behind", -60, false},
  };
  for (const Clock& clock : clocks) {
    for (double start : {midMinute, early}) {
      // Started in mid-minute, the next minute's bits from second 0 to 30 complete the first one's.
      double first = utc(2026, 6, 10, 12, 1, start == early ? 0 : 31) - start;
      if (!clock.agrees) first = utc(2026, 6, 10, 12, 3) - start;
      Case* c = add(std::string("system clock ") + clock.name + (start == early ? ", early" : ""),
                    start, 10, {}, 0.99, first + 0.5, 0);
      c->scenario.clockError = clock.error;
      c->earliestFirst = first - 0.5;
      c->firstLock = clock.agrees ? kOne : kTwo;
    }
  }
  // A right clock the kernel says is synchronised starts the lock as soon.
  for (size_t i = 0, n = list.size(); i < n; ++i) {
    if (list[i].scenario.name.rfind("system clock right", 0) != 0) continue;
    Case synchronised = list[i];
    synchronised.scenario.name += ", synchronised";
    synchronised.scenario.clockSynchronised = true;
    list.push_back(synchronised);
  }
  // A valid telegram for a wrong minute as the first whole one, or as the first minute's.
  im = {};
  im.foreignTelegrams = {{static_cast<int64_t>(utc(2026, 6, 10, 12, 1)),
                          static_cast<int64_t>(utc(2026, 6, 10, 14, 47))}};
  Case* c = add("a spoofed first whole telegram", midMinute, 10, im, 0.99, 150, 0);
  c->earliestFirst = 149;
  c->firstLock = kOne;
  im.foreignTelegrams = {{static_cast<int64_t>(utc(2026, 6, 10, 12, 0)),
                          static_cast<int64_t>(utc(2026, 6, 10, 12, 5))}};
  c = add("a spoofed first minute", early, 10, im, 0.99, 115, 0);
  c->earliestFirst = 114;
  c->firstLock = kOne;

  // Started early in a minute, the telegram from the zone bits on gives the lock at its mark.
  // A damaged first minute is completed by the next one once that has sent its minute field and
  // every bit damaged in the first.
  struct Early {
    double second;             // of the minute the run starts in
    std::vector<int> flipped;  // seconds of that minute whose bit is sent wrong
    double firstAt;            // the first sample's second, counted from that minute's start
  } const earlies[] = {
      {0.5, {}, 60},
      {5.37, {}, 60},
      {15.9, {}, 60},
      {16.05, {}, 60},             // inside the pulse of second 16
      {5.37, {1, 9, 15, 16}, 60},  // weather, call bit, change announcement
      {5.37, {17}, 89},
      {5.37, {20}, 89},
      {5.37, {22}, 89},
      {5.37, {33}, 94},
      {5.37, {47}, 108},
      {5.37, {17, 18}, 120},  // the other zone: an hour off, which the clock does not share
      {5.37, {21, 22}, 120},  // a wrong minute with its parity kept
  };
  for (const Early& e : earlies) {
    std::string name = "started at second " + std::to_string(e.second).substr(0, 5);
    for (size_t i = 0; i < e.flipped.size(); ++i) {
      name += (i == 0 ? ", bits " : " ") + std::to_string(e.flipped[i]);
    }
    if (!e.flipped.empty()) name += " flipped";
    double start = utc(2026, 6, 10, 12, 0, e.second);
    double firstMark = utc(2026, 6, 10, 12, 0, e.firstAt) - start;
    c = add(name, start, 10, {}, 0.99, firstMark + 0.5, 0);
    for (int f : e.flipped) {
      c->scenario.flippedBits.push_back(static_cast<int64_t>(utc(2026, 6, 10, 12, 0, f)));
    }
    c->earliestFirst = firstMark - 0.5;
    c->firstLock = kOne;
  }
  // Started too late for the first minute's zone bits but in time for its start bit, the zone
  // bits of the next minute complete that telegram: the lock starts at second 19 of the next
  // minute, unless the zone may change then, the next zone was not read cleanly or the clock
  // disagrees. Started later, the next minute's bits from second 0 to its minute field, or to the
  // first second seen, complete it unless they name a minute 0. Otherwise the first whole telegram
  // (or two) starts it as before.
  // The minute the run starts in, the second it starts at and the second after that minute's
  // start when the first sample comes.
  const double june = utc(2026, 6, 10, 12, 0);
  struct Late {
    const char* name;
    double minute;
    double second;
    double firstAt;
    double clockError;
    std::vector<int> flipped;  // seconds after the minute's start whose bit is sent wrong
    const char* lock;
  } const lates[] = {
      {"started at second 17.5", june, 17.5, 79, 0, {}, kOne},
      {"started at second 18.5", june, 18.5, 79, 0, {}, kOne},
      {"started at second 19.9, CET", utc(2026, 1, 10, 12, 0), 19.9, 79, 0, {}, kOne},
      {"started at second 20.5", june, 20.5, 89, 0, {}, kOne},
      {"started at second 44.5", june, 44.5, 105, 0, {}, kOne},
      {"started at second 58.5", june, 58.5, 120, 0, {}, kOne},
      {"started at second 20.5, clock an hour ahead", june, 20.5, 180, 3600, {}, kTwo},
      {"started at second 44.5, clock 3 s behind", june, 44.5, 180, -3, {}, kTwo},
      {"started at second 20.5 of 14:59 CEST", utc(2026, 6, 10, 12, 59), 20.5, 89, 0, {}, kOne},
      {"started at second 20.5 of 14:58 CEST", utc(2026, 6, 10, 12, 58), 20.5, 120, 0, {}, kOne},
      {"started at second 40.5 of 02:58 CEST", utc(2026, 10, 25, 0, 58), 40.5, 120, 0, {}, kOne},
      {"started at second 40.5 of 02:59 CEST", utc(2026, 10, 25, 0, 59), 40.5, 101, 0, {}, kOne},
      {"started at second 20.5, next bit 25 flipped", june, 20.5, 180, 0, {85}, kOne},
      {"started at second 18.5, clock an hour ahead", june, 18.5, 180, 3600, {}, kTwo},
      {"started at second 18.5, clock an hour behind", june, 18.5, 180, -3600, {}, kTwo},
      {"started at second 18.5, clock 3 s ahead", june, 18.5, 180, 3, {}, kTwo},
      {"started at second 18.5 of a minute 59", utc(2026, 6, 10, 12, 58), 18.5, 120, 0, {}, kOne},
      {"started at second 18.5 of 01:59 CET", utc(2026, 3, 29, 0, 58), 18.5, 120, 0, {}, kOne},
      {"started at second 18.5 of 02:59 CEST", utc(2026, 10, 25, 0, 58), 18.5, 120, 0, {}, kOne},
      {"started at second 18.5, next bit 17 flipped", june, 18.5, 180, 0, {77}, kOne},
      {"started at second 18.5, next bit 18 flipped", june, 18.5, 180, 0, {78}, kOne},
      {"started at second 19.5, next zone the other one", june, 19.5, 180, 0, {77, 78}, kOne},
      {"started at second 18.5, bit 40 flipped", june, 18.5, 101, 0, {40}, kOne},
  };
  for (const Late& l : lates) {
    double first = l.firstAt - l.second;
    c = add(l.name, l.minute + l.second, 10, {}, 0.99, first + 0.5, 0);
    c->scenario.clockError = l.clockError;
    for (int f : l.flipped) c->scenario.flippedBits.push_back(static_cast<int64_t>(l.minute) + f);
    c->earliestFirst = first - 0.5;
    c->firstLock = l.lock;
  }
  // A spoofed first minute completed by the next one: its bits count only where they are the
  // next minute's too, here from the weekday on; and a leap vote read in the first minute.
  im = {};
  im.foreignTelegrams = {{static_cast<int64_t>(utc(2026, 6, 10, 12, 0)),
                          static_cast<int64_t>(utc(2026, 6, 11, 12, 5))}};
  c = add("started at second 18.5, a spoofed first minute", june + 18.5, 10, im, 0.99, 87, 0);
  c->earliestFirst = 86;
  c->firstLock = kOne;
  c = add("started at second 18.5, bit 19 flipped, before a possible leap second",
          utc(2026, 6, 30, 23, 10, 18.5), 10, {}, 0.99, 61, 0);
  c->scenario.flippedBits = {static_cast<int64_t>(utc(2026, 6, 30, 23, 10, 19))};
  c->earliestFirst = 60;
  c->firstLock = kOne;

  // A leap announcement read in the first minute alone is one vote of the five a flag takes.
  c = add("started early, bit 19 flipped, before a possible leap second",
          utc(2026, 6, 30, 23, 10, 5.37), 10, {}, 0.99, 55, 0);
  c->scenario.flippedBits = {static_cast<int64_t>(utc(2026, 6, 30, 23, 10, 19))};
  c->earliestFirst = 54;
  return list;
}

void check(const Case& c, const Outcome& o) {
  SCOPED_TRACE(c.scenario.name + ": " + refclocktest::describe(o));
  EXPECT_EQ(o.wrong, 0);
  EXPECT_EQ(o.contendedSamples, 0);
  EXPECT_EQ(o.otherTime > 0, c.scenario.otherTimeUntil > 0);
  EXPECT_EQ(o.falseLeaps, 0);
  if (c.minShare > 0) {  // a share of 0 is no bar: any share passes it
    EXPECT_GE(o.shareAfterLock(), c.minShare);
    EXPECT_GE(o.samples, 1);
  }
  if (c.latestFirst >= 0) {
    EXPECT_GE(o.firstSample, 0);
    EXPECT_LE(o.firstSample, c.latestFirst);
  }
  if (c.maxLockLosses >= 0) {
    EXPECT_LE(o.lockLosses, c.maxLockLosses);
  }
  if (c.earliestFirst >= 0) {
    EXPECT_GE(o.firstSample, c.earliestFirst);
  }
  if (c.stampsWithin >= 0) {
    EXPECT_GT(o.stampErrors.size(), 1000u);
    refclocktest::StampFigures f = refclocktest::stampFigures(
        o.stampErrors, refclocktest::expectedLag(c.scenario.impairments));
    EXPECT_LE(std::fabs(f.median), c.stampMedianWithin);
    EXPECT_LE(f.error95, c.stampsWithin);
    std::printf("%s: stamps %+.2f ms from the true marks' lag, 95 %% within %.2f ms\n",
                c.scenario.name.c_str(), 1e3 * f.median, 1e3 * f.error95);
  }
  if (c.scenario.phases) {
    EXPECT_GT(o.phases, 0);
    EXPECT_EQ(o.wrongPhases, 0);
    EXPECT_LE(o.largestPhaseError, c.phaseErrorMost);
    std::printf("%s: %lld phases held, %lld wrong, the others within %.2f ms\n",
                c.scenario.name.c_str(), static_cast<long long>(o.phases),
                static_cast<long long>(o.wrongPhases), 1e3 * o.largestPhaseError);
  }
  if (!c.firstLock.empty()) {
    std::string reason;
    for (const std::string& line : o.lockLog) {
      size_t at = line.find("-> locked: ");
      if (at != std::string::npos && reason.empty()) reason = line.substr(at + 11);
    }
    EXPECT_EQ(reason.rfind(c.firstLock, 0), 0u) << reason;
  }
  if (c.leapExpected) {
    int64_t leapAt = 0;
    for (int64_t l : c.scenario.leapSeconds) {
      if (l > c.scenario.start && l <= c.scenario.start + c.scenario.minutes * 60) leapAt = l;
    }
    EXPECT_GT(o.leapFlagged, 0);
    EXPECT_EQ(o.lastLeapFlagged, leapAt - 1);  // 23:59:59, and nothing after the leap second
  }
}

TEST(RefclockDecoder, ScenarioTable) {
  std::vector<Case> list = cases();
  std::vector<Scenario> scenarios;
  for (const Case& c : list) scenarios.push_back(c.scenario);
  std::vector<Outcome> outcomes = refclocktest::runAll(scenarios);
  for (size_t i = 0; i < list.size(); ++i) {
    check(list[i], outcomes[i]);
    std::printf("%-48s %8.3f %% labelled, first after %6.1f s, %lld samples, %d lock losses\n",
                list[i].scenario.name.c_str(), 100 * outcomes[i].shareAfterLock(),
                outcomes[i].firstSample, static_cast<long long>(outcomes[i].samples),
                outcomes[i].lockLosses);
  }
}

// A year of clean minutes, a month at a time, with both summer-time changes.
TEST(RefclockDecoder, AYearOfCleanMinutes) {
  std::vector<Scenario> scenarios;
  for (int m = 0; m < 12; ++m) {
    Scenario s;
    s.name = "month";
    s.start = utc(2026, m + 1, 1, 0, 0, 0.43);
    double end = m == 11 ? utc(2027, 1, 1) : utc(2026, m + 2, 1);
    s.minutes = (end - s.start) / 60 + 1;
    s.impairments.seed = static_cast<uint32_t>(m + 1);
    scenarios.push_back(s);
  }
  std::vector<Outcome> months = refclocktest::runAll(scenarios);
  Outcome year;
  for (int m = 0; m < 12; ++m) {
    const Outcome& o = months[static_cast<size_t>(m)];
    SCOPED_TRACE("month " + std::to_string(m + 1) + ": " + refclocktest::describe(o));
    EXPECT_EQ(o.wrong, 0);
    EXPECT_EQ(o.lockLosses, 0);
    EXPECT_LE(o.firstSample, 185);
    year.add(o);
  }
  EXPECT_GE(year.shareAfterLock(), 0.9999) << refclocktest::describe(year);
  std::printf("a year of clean minutes: %s\n", refclocktest::describe(year).c_str());
}

// The lock is a small state machine: each change is reported with its reason.
class Recorder : public refclock::DecoderListener {
 public:
  void sample(const refclock::Sample& s) override { samples.push_back(s); }
  void bit(int second, int value) override { bits.push_back({second, value}); }
  void minute(const refclock::MinuteReport& r) override { minutes.push_back(r); }
  void lockChanged(refclock::LockState from, refclock::LockState to,
                   const std::string& reason) override {
    changes.push_back(refclock::lockChangeText(from, to, reason));
  }
  std::vector<refclock::Sample> samples;
  std::vector<std::pair<int, int>> bits;
  std::vector<refclock::MinuteReport> minutes;
  std::vector<std::string> changes;
};

void feed(refclock::Decoder& decoder, double start, double minutes,
          const dcf77::Impairments& im = {}) {
  dcf77::recordPulses(start, minutes * 60, im, {}, [&](double a, double b) {
    refclock::EdgeTime at;
    at.time = a;
    decoder.edge(at, true);
    at.time = b;
    decoder.edge(at, false);
  });
}

TEST(RefclockDecoder, LocksAfterTwoTelegramsAndReportsEachChange) {
  Recorder r;
  refclock::Decoder decoder(r);
  EXPECT_EQ(decoder.state(), refclock::LockState::Searching);
  feed(decoder, utc(2026, 7, 14, 13, 41, 30.2), 4);
  ASSERT_GE(r.changes.size(), 2u);
  EXPECT_EQ(r.changes[0], "searching -> one telegram: telegram 2026-07-14 15:43 CEST");
  EXPECT_EQ(r.changes[1], "one telegram -> locked: two telegrams agree: 2026-07-14 15:44 CEST");
  EXPECT_EQ(r.changes.size(), 2u);
  EXPECT_EQ(decoder.state(), refclock::LockState::Locked);
  ASSERT_FALSE(r.samples.empty());
  EXPECT_EQ(r.samples.front().utc, static_cast<int64_t>(utc(2026, 7, 14, 13, 44)));
  EXPECT_NEAR(r.samples.front().pulseStart.time, utc(2026, 7, 14, 13, 44), 1e-6);
  EXPECT_EQ(r.samples.front().leap, 0);
}

TEST(RefclockDecoder, ReportsEveryMinuteAndItsBits) {
  Recorder r;
  refclock::Decoder decoder(r);
  dcf77::Impairments im;
  im.glitchRate = 0.2;
  im.seed = 4;
  feed(decoder, utc(2026, 12, 23, 9, 13, 0.5), 5, im);
  // The minute after the first full one: 09:15 UTC, sent as 10:16 CET.
  const refclock::MinuteReport* found = nullptr;
  for (const auto& m : r.minutes) {
    if (m.utcMinute == static_cast<int64_t>(utc(2026, 12, 23, 9, 16))) found = &m;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->decoded);
  EXPECT_EQ(found->verdict, "accepted");
  EXPECT_EQ(found->utcOffsetMinutes, 60);
  EXPECT_EQ(found->pulses, 59);
  EXPECT_GT(found->glitches, 0);
  EXPECT_NEAR(found->shortestPulse, 0.1, 1e-6);
  EXPECT_NEAR(found->longestPulse, 0.2, 1e-6);
  // The bits of that minute as they arrived.
  std::array<int, 60> sent = dcf77::telegramBits(static_cast<int64_t>(utc(2026, 12, 23, 9, 15)));
  std::vector<int> seen;
  for (size_t i = 0; i < r.bits.size(); ++i) {
    if (r.bits[i].first == 0 && seen.empty() && i + 59 <= r.bits.size()) {
      std::vector<int> minute;
      for (size_t k = i; k < i + 59; ++k) minute.push_back(r.bits[k].second);
      if (std::equal(minute.begin(), minute.end(), sent.begin())) seen = minute;
    }
  }
  EXPECT_EQ(seen.size(), 59u);
}

// A minute line names a time only as read, and says "accepted" only when the lock took the
// telegram: here the checks fill in a telegram for the wrong minute (its minute bit flipped and
// its parity unreadable), which the count refuses.
TEST(RefclockDecoder, AMinuteSaysAcceptedOnlyWhenTheLockTookIt) {
  Recorder r;
  refclock::Decoder decoder(r);
  const auto damaged = static_cast<int64_t>(utc(2026, 7, 14, 13, 50));  // names 15:51 CEST
  dcf77::recordPulses(utc(2026, 7, 14, 13, 41, 30.2), 12 * 60, {}, {}, [&](double a, double b) {
    auto second = static_cast<int64_t>(std::llround(a));
    if (second == damaged + 21) b = a + 0.1;   // the minute's 1 sent as a 0: 15:50
    if (second == damaged + 28) b = a + 0.15;  // its parity unreadable
    refclock::EdgeTime at;
    at.time = a;
    decoder.edge(at, true);
    at.time = b;
    decoder.edge(at, false);
  });
  int refused = 0;
  int64_t last = 0;
  for (const refclock::MinuteReport& m : r.minutes) {
    SCOPED_TRACE(m.verdict + " " + std::to_string(m.utcMinute));
    if (m.verdict == "accepted") {
      EXPECT_TRUE(m.decoded);
      EXPECT_GT(m.utcMinute, last);
      last = m.utcMinute;
      continue;
    }
    ++refused;
    EXPECT_EQ(m.verdict, "unreadable bits");
    EXPECT_FALSE(m.decoded);
    EXPECT_EQ(m.utcMinute, 0);
  }
  EXPECT_EQ(refused, 1);
  EXPECT_NE(std::find(r.changes.begin(), r.changes.end(),
                      "locked -> flywheel: telegram bad: unreadable bits"),
            r.changes.end());
}

// When no single telegram is whole, the minutes together give the time.
TEST(RefclockDecoder, LocksFromSeveralMinutesWhenNoTelegramIsWhole) {
  Scenario s;
  s.name = "a fifth of the pulses lost";
  s.start = utc(2026, 9, 2, 17, 4, 0.6);
  s.minutes = 60;
  s.impairments.dropRate = 0.2;
  s.impairments.seed = 7;
  Outcome o = refclocktest::run(s);
  SCOPED_TRACE(refclocktest::describe(o));
  EXPECT_EQ(o.wrong, 0);
  ASSERT_FALSE(o.lockLog.empty());
  bool combined = false;
  for (const std::string& line : o.lockLog) {
    combined |= line.find("-> locked: ") != std::string::npos &&
                line.find(" minutes agree: 2026-09-02 ") != std::string::npos;
  }
  EXPECT_TRUE(combined);
  EXPECT_GE(o.shareAfterLock(), 0.75);
}

// The count through faults of its minute marks: one doubtful mark withholds the labels of its
// minute, consistent evidence drops the count, and a relocked count starts afresh.
TEST(RefclockDecoder, KeepsOrDropsTheCountByTheMarks) {
  const double start = utc(2026, 6, 10, 12, 0, 0.37);
  auto minute = [](int m) { return static_cast<int64_t>(utc(2026, 6, 10, 12, m)); };
  struct Marks {
    const char* name;
    std::vector<int64_t> lostMarks;   // a pulse in the mark before these minutes
    std::vector<int64_t> lostPulses;  // no pulse in these seconds
    int lockLosses;
    const char* reason;  // of the first loss, or nullptr
  };
  const std::vector<int64_t> sixInARow = {minute(10), minute(11), minute(12),
                                          minute(13), minute(14), minute(15)};
  std::vector<int64_t> andAfterTheRelock = sixInARow;
  andAfterTheRelock.push_back(minute(17));  // the first mark the relocked count (12:16) meets
  const Marks cases[] = {
      {"a pulse in the mark, none in second 0", {minute(10)}, {minute(10)}, 0, nullptr},
      {"two marks lost in a row", {minute(10), minute(11)}, {}, 0, nullptr},
      {"six marks lost in a row", sixInARow, {}, 1, "minute marks not where counted"},
      // The relocked count does not inherit the missed marks.
      {"six marks lost in a row, and the first after the relock",
       andAfterTheRelock,
       {},
       1,
       "minute marks not where counted"},
  };
  for (const Marks& c : cases) {
    Scenario s;
    s.name = c.name;
    s.start = start;
    s.minutes = 45;
    s.impairments.lostMarks = c.lostMarks;
    s.impairments.lostPulses = c.lostPulses;
    Outcome o = refclocktest::run(s);
    SCOPED_TRACE(std::string(c.name) + ": " + refclocktest::describe(o));
    EXPECT_EQ(o.wrong, 0);
    EXPECT_EQ(o.lockLosses, c.lockLosses);
    if (c.reason != nullptr) {
      bool found = false;
      for (const std::string& line : o.lockLog) found |= line.find(c.reason) != std::string::npos;
      EXPECT_TRUE(found);
    }
  }
}

// A leap second the count did not see announced: the minute is a second longer than counted.
// No second is labelled wrong, and the count drops.
TEST(RefclockDecoder, AnUnannouncedLeapSecondDropsTheCountWithoutAWrongLabel) {
  Scenario s;
  s.name = "locked two minutes before a leap second";
  s.start = utc(2016, 12, 31, 23, 55, 30.4);
  s.minutes = 20;
  s.leapSeconds = dcf77::leapSecondsSince2000();
  Outcome o = refclocktest::run(s);
  SCOPED_TRACE(refclocktest::describe(o));
  ASSERT_GE(o.firstSample, 0);
  ASSERT_LT(o.firstSample, 270);  // counting before 23:59:60
  EXPECT_EQ(o.wrong, 0);
  EXPECT_EQ(o.falseLeaps, 0);
  EXPECT_GE(o.lockLosses, 1);
}

// A leap second announced by every telegram of the hour (bit 19 flipped) but never inserted: the
// count drops at the minute that should have been a second longer, and that minute is reported.
TEST(RefclockDecoder, AnAnnouncedLeapSecondNotSeenDropsTheCountAndReportsItsMinute) {
  Scenario s;
  s.name = "locked before a leap second announced but not inserted";
  s.start = utc(2026, 6, 30, 23, 40, 0.4);
  s.minutes = 30;
  const int64_t hour = static_cast<int64_t>(utc(2026, 6, 30, 23));
  for (int64_t minute = hour; minute < hour + 3600; minute += 60)
    s.flippedBits.push_back(minute + 19);
  Outcome o = refclocktest::run(s);
  SCOPED_TRACE(refclocktest::describe(o));
  EXPECT_EQ(o.wrong, 0);
  EXPECT_GE(o.lockLosses, 1);
  EXPECT_EQ(o.verdicts["announced leap second not seen"], 1);
}

TEST(RefclockDecoder, IgnoresEdgesOutOfOrderAndRepeatedLevels) {
  // A clean run, and the same with every pulse's rise and fall repeated and, after each pulse,
  // a pulse dated half a second back: the same samples, since no such edge is a line's.
  auto run = [](bool injected) {
    Recorder r;
    refclock::Decoder decoder(r);
    dcf77::recordPulses(utc(2026, 7, 14, 13, 41, 30.2), 5 * 60, {}, {}, [&](double a, double b) {
      refclock::EdgeTime at;
      at.time = a;
      decoder.edge(at, true);
      if (injected) decoder.edge(at, true);
      at.time = b;
      decoder.edge(at, false);
      if (!injected) return;
      at.time = b + 0.01;
      decoder.edge(at, false);
      at.time = b - 0.5;
      decoder.edge(at, true);
      at.time = b - 0.4;
      decoder.edge(at, false);
    });
    return r.samples;
  };
  std::vector<refclock::Sample> clean = run(false);
  std::vector<refclock::Sample> injected = run(true);
  ASSERT_GT(clean.size(), 120u);
  ASSERT_EQ(injected.size(), clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    EXPECT_EQ(injected[i].utc, clean[i].utc);
    EXPECT_EQ(injected[i].pulseStart.time, clean[i].pulseStart.time);
  }
}

TEST(RefclockTelegram, ChecksEveryRule) {
  auto bitsOf = [](double minute) {
    std::array<int, 60> sent = dcf77::telegramBits(static_cast<int64_t>(minute));
    refclock::MinuteBits bits;
    std::copy(sent.begin(), sent.begin() + 59, bits.begin());
    return bits;
  };
  refclock::Telegram t;
  refclock::MinuteBits good = bitsOf(utc(2026, 7, 14, 13, 41));
  ASSERT_EQ(refclock::checkTelegram(good, &t), nullptr);
  EXPECT_EQ(t.utcMinute, static_cast<int64_t>(utc(2026, 7, 14, 13, 42)));
  EXPECT_TRUE(t.summer);
  EXPECT_EQ(t.hour, 15);
  EXPECT_EQ(t.weekday, 2);
  struct Fault {
    const char* verdict;
    std::vector<int> flipped;
  };
  const Fault faults[] = {
      {"bit 0 is not 0", {0}},
      {"bit 20 is not 1", {20}},
      {"bits 17 and 18 alike", {17}},
      {"minute parity", {21}},
      {"hour parity", {29}},
      {"date parity", {36}},
      {"minute out of range", {21, 26}},  // 42 becomes 63
      {"minute out of range", {24, 25}},  // a units digit of 10
      {"hour out of range", {30, 34}},    // 15 becomes 37
      {"weekday does not match the date", {42, 43}},
  };
  for (const Fault& f : faults) {
    refclock::MinuteBits bad = good;
    for (int i : f.flipped) bad[static_cast<size_t>(i)] ^= 1;
    const char* verdict = refclock::checkTelegram(bad, &t);
    ASSERT_NE(verdict, nullptr) << f.verdict;
    EXPECT_STREQ(verdict, f.verdict);
  }
  refclock::MinuteBits unreadable = good;
  unreadable[40] = -1;
  EXPECT_STREQ(refclock::checkTelegram(unreadable, &t), "unreadable bit");
  // Bits that do not carry the time need not be read; without bit 19 there is no leap vote.
  refclock::MinuteBits weather = good;
  for (int i : {1, 7, 14, 15, 16, 19}) weather[static_cast<size_t>(i)] = -1;
  ASSERT_EQ(refclock::checkTelegram(weather, &t), nullptr);
  EXPECT_FALSE(t.leapKnown);
  EXPECT_FALSE(t.guessed);
  // Unreadable bits that carry the time: filled in when exactly one reading passes every check.
  struct Unknown {
    std::vector<int> seconds;
    const char* verdict;  // nullptr: the telegram as sent
  };
  const Unknown unknowns[] = {
      {{40}, nullptr},
      {{0, 22, 33}, nullptr},                                // one in each parity's reach
      {{21, 22}, "unreadable bits read more than one way"},  // two in one parity
      {{21, 30, 40, 50}, "unreadable bits"},                 // too many to try
  };
  for (const Unknown& u : unknowns) {
    refclock::MinuteBits bits = good;
    for (int i : u.seconds) bits[static_cast<size_t>(i)] = -1;
    refclock::Telegram decoded;
    const char* verdict = refclock::decodeTelegram(bits, &decoded);
    if (u.verdict == nullptr) {
      ASSERT_EQ(verdict, nullptr) << u.seconds.size();
      EXPECT_EQ(decoded.utcMinute, t.utcMinute);
      EXPECT_TRUE(decoded.guessed);
    } else {
      EXPECT_STREQ(verdict, u.verdict);
    }
  }
  refclock::MinuteBits flipped = good;
  flipped[23] ^= 1;
  flipped[40] = -1;
  EXPECT_STREQ(refclock::decodeTelegram(flipped, &t), "no reading of the unreadable bits passes");
  // 30 February, with the date parity kept even: 14 is 4 + 10, 30 is 10 + 20.
  refclock::MinuteBits date = bitsOf(utc(2027, 2, 14, 9, 30));
  ASSERT_EQ(refclock::checkTelegram(date, &t), nullptr);
  for (int i : {38, 41}) date[static_cast<size_t>(i)] ^= 1;
  EXPECT_STREQ(refclock::checkTelegram(date, &t), "day out of range");
}

}  // namespace
