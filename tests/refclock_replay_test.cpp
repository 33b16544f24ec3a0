// sigclkd --replay: recordings written by the generator (through sigclk-signal), and bad ones.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "refclock/frontend/recording.h"
#include "refclock/replay/replay.h"
#include "sim/dcf77.h"
#include "tests/refclock/temp_dir.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::readAll;
using refclocktest::TempDir;
using refclocktest::utc;

// Both ways of running a program end up here: shell() fills it from a child process, replay() from
// a call inside the test. The status starts at -1, so a run that never set it cannot pass for a
// success.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A command line through the shell, with standard output and error captured.
Result shell(const TempDir& dir, const std::string& command) {
  Result run;
  // Each call redirects into the same two files of the directory, and the redirection truncates
  // them. The output must therefore be read before the next command runs in that directory, as is
  // done below.
  std::string full = command + " >'" + dir.file("stdout") + "' 2>'" + dir.file("stderr") + "'";
  int status = std::system(full.c_str());
  // WEXITSTATUS has a meaning only for a process that exited by itself; any other ending gives -1,
  // which no test here expects.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readAll(dir.file("stdout"));
  run.err = readAll(dir.file("stderr"));
  return run;
}

// Runs the replay inside the test process, with string streams in place of standard output and
// error, so that its results can be compared exactly and without a shell.
Result replay(const std::string& path) {
  std::ostringstream out, err;
  Result run;
  run.status = refclock::replayRecording(path, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Splits at line feeds. A final line feed adds no empty element and an empty text gives an empty
// vector, so size() is the number of lines printed; blank lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// The start is held twice: as the printed text, for failure messages, and as a number, for
// arithmetic.
struct SampleLine {
  std::string start;
  double startValue = 0;
  int64_t utc = 0;
  int leap = 0;
};

// Every line is a sample or a comment, in the contract's exact form.
std::vector<SampleLine> samplesOf(const std::string& out) {
  // Exactly six decimals in the start, a whole UTC second, and a leap flag from 0 to 2. Static, so
  // that the expression is compiled once and not for each replay.
  static const std::regex kSample(R"(^(\d+\.\d{6}) (\d+) ([012])$)");
  std::vector<SampleLine> samples;
  for (const std::string& line : lines(out)) {
    // Only lines that begin with # are passed over. An empty line goes on to the match and fails
    // it.
    if (!line.empty() && line[0] == '#') continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kSample)) << "not a sample: \"" << line << "\"";
    // EXPECT_TRUE reports a bad line but does not leave the loop. Without this second test the
    // empty captures would reach std::stod, which throws.
    if (!std::regex_match(line, m, kSample)) continue;
    SampleLine s;
    s.start = m[1];
    s.startValue = std::stod(m[1]);
    s.utc = std::stoll(m[2]);
    s.leap = std::stoi(m[3]);
    samples.push_back(s);
  }
  return samples;
}

// The options go to the shell as they are, so a caller quotes whatever holds a space, such as a
// date with a time.
std::string signal(const std::string& options) {
  return std::string(SIGCLK_SIGNAL_BINARY) + " " + options;
}

TEST(RefclockReplay, GeneratedRecordingsReplayWithEverySecondRight) {
  TempDir dir;
  struct Recording {
    const char* options;
    double start;
    double minShare;  // of the seconds after the first sample
  } const recordings[] = {
      {"--minutes 30", utc(2026, 5, 4, 8, 0, 12.5), 0.99},
      {"--minutes 60 --ber 0.01 --glitches 0.5 --seed 3", utc(2026, 5, 4, 8, 0, 12.5), 0.95},
      {"--minutes 60 --real-receiver --seed 5", utc(2026, 5, 4, 8, 0, 12.5), 0.9},
      {"--minutes 30 --drop 0.01 --jitter 15 --delay 40", utc(2026, 5, 4, 8, 0, 12.5), 0.9},
      {"--minutes 120 --noisy-day --seed 1", utc(2026, 5, 4, 8, 0, 12.5), 0.4},
      // A second transmitter after 40 minutes, a day on or the signal played back late: silent
      // while it is on, and no sample of its time.
      {"--minutes 190 --emulator 40,120,1440", utc(2026, 5, 4, 8, 0, 12.5), 0.35},
      {"--minutes 100 --emulator 40,30,-1", utc(2026, 5, 4, 8, 0, 12.5), 0.65},
      {"--minutes 100 --emulator 40,30,-60", utc(2026, 5, 4, 8, 0, 12.5), 0.65},
  };
  for (const Recording& r : recordings) {
    SCOPED_TRACE(r.options);
    char start[32];
    std::snprintf(start, sizeof start, "%.3f", r.start);
    std::string file = dir.file("signal.txt");
    Result made = shell(dir, signal(std::string("--start ") + start + " " + r.options +
                                    " --output '" + file + "'"));
    ASSERT_EQ(made.status, 0) << made.err;
    Result run = replay(file);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::vector<SampleLine> samples = samplesOf(run.out);
    ASSERT_FALSE(samples.empty());
    // The times in the file are the receiver's: sigclk-signal's options say how late.
    dcf77::Impairments im;
    if (std::string(r.options).find("--real-receiver") != std::string::npos) {
      im = dcf77::realReceiver(5);
    }
    if (std::string(r.options).find("--noisy-day") != std::string::npos) im = dcf77::noisyDay(1);
    if (std::string(r.options).find("--delay 40") != std::string::npos) im.delay = 0.04;
    for (const SampleLine& s : samples) {
      ASSERT_EQ(s.utc, dcf77::markedSecond(s.startValue, r.start, im, {})) << s.start;
      ASSERT_EQ(s.leap, 0);
    }
    double seconds = samples.back().startValue - samples.front().startValue;
    EXPECT_GE(samples.size(), r.minShare * seconds * 59 / 60);
  }
}

TEST(RefclockReplay, PrintsEachSampleAsStartUtcLeap) {
  TempDir dir;
  std::string file = dir.file("clean.txt");
  ASSERT_EQ(
      shell(dir, signal("--start '2026-05-04 08:00:00.25' --minutes 5 --output " + file)).status,
      0);
  Result run = replay(file);
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> all = lines(run.out);
  // The file's times are the system clock's, and right: the telegram seen from 08:00:01 on
  // starts the count, so the first sample is second 0 of 08:01 UTC. Its pulse starts on the
  // second, as in the file.
  std::string first;
  for (const std::string& line : all) {
    if (line[0] != '#') {
      first = line;
      break;
    }
  }
  // 08:00:00 UTC is 1777881600, so second 0 of 08:01 is 60 more. The quarter second in --start
  // only sets where the recording begins; the pulses still fall on whole seconds.
  EXPECT_EQ(first, "1777881660.000000 1777881660 0");
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "# searching -> locked: one telegram agrees with the system clock"),
            all.end())
      << run.out.substr(0, 400);
  // Four minutes of 59 samples, and the pulse of 08:05:00 that begins before the file ends.
  EXPECT_EQ(samplesOf(run.out).size(), 4u * 59 + 1);

  // With --monitor, the minute lines come beside the samples, which stay as they were.
  std::ostringstream out, err;
  refclock::ReplayOptions options;
  options.monitor = true;
  ASSERT_EQ(refclock::replayRecording(file, out, err, options), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(samplesOf(out.str()).size(), samplesOf(run.out).size());
  // The leading line feed and # tie the match to the start of a comment line. It stops after
  // "phase " because the figure that follows is not fixed by this test.
  EXPECT_NE(out.str().find(
                "\n# 2026-05-04 08:04 UTC  2026-05-04 10:04 CEST  accepted  59 pulses  0 glitches  "
                "lengths 100-200 ms  quality 100 %  locked  phase "),
            std::string::npos)
      << out.str();
  int minuteLines = 0;
  for (const std::string& line : lines(out.str())) {
    // rfind with position 0 tests only the beginning of the line. Comments without the date, such
    // as the change from searching to locked, are not counted.
    minuteLines += line.rfind("# 2026-05-04 ", 0) == 0;
  }
  EXPECT_GE(minuteLines, 4);
}

// A clean recording whose times are the system clock's, and right: started early in a minute it
// gives its first sample at that minute's end, and in any phase during the next minute.
TEST(RefclockReplay, FirstSampleSoonAfterTheStartInEveryPhaseOfTheMinute) {
  TempDir dir;
  std::string file = dir.file("phase.txt");
  double largest = 0, sum = 0;
  for (int phase = 0; phase < 60; ++phase) {
    double start = utc(2026, 5, 4, 8, 0, phase + 0.5);
    SCOPED_TRACE("started at second " + std::to_string(phase) + ".5");
    char options[96];
    // The quote opened here around the path is closed where the file name is appended in the next
    // statement.
    std::snprintf(options, sizeof options, "--start %.3f --minutes 4 --output '", start);
    ASSERT_EQ(shell(dir, signal(options + file + "'")).status, 0);
    Result run = replay(file);
    ASSERT_EQ(run.status, 0);
    std::vector<SampleLine> samples = samplesOf(run.out);
    ASSERT_FALSE(samples.empty());
    double first = samples.front().startValue - start;
    EXPECT_EQ(samples.front().utc, dcf77::markedSecond(samples.front().startValue, start, {}, {}));
    // Started at 08:00:00.5, the minute's end is 59.5 s away, within the 60. Started at
    // 08:00:15.5, too much of that telegram is gone; the end of the next minute comes after 104.5
    // s, within the 125.
    EXPECT_LE(first, phase < 15 ? 60 : 125);
    largest = std::max(largest, first);
    sum += first;
  }
  std::printf("first sample of a replay over 60 start phases: at most %.1f s, mean %.1f s\n",
              largest, sum / 60);
}

TEST(RefclockReplay, LeapSecondsAreFlaggedUntilTheyHappen) {
  TempDir dir;
  for (const char* options :
       {"--start '2016-12-31 23:30:00.5' --minutes 40",
        "--start '2031-06-30 23:30:00.5' --minutes 40 --leap-second 2031-06-30"}) {
    SCOPED_TRACE(options);
    std::string file = dir.file("leap.txt");
    ASSERT_EQ(shell(dir, signal(std::string(options) + " --output " + file)).status, 0);
    Result run = replay(file);
    ASSERT_EQ(run.status, 0);
    std::vector<SampleLine> samples = samplesOf(run.out);
    ASSERT_FALSE(samples.empty());
    // The last sample lies some ten minutes after midnight, so rounding down to a whole day gives
    // the midnight that follows the leap second. This works because UTC counted in this way has
    // 86400 seconds in every day: 1483229400 becomes 1483228800, the start of 2017.
    int64_t midnight = (samples.back().utc / 86400) * 86400;
    bool sawLast = false, sawFirst = false, flagged = false;
    for (size_t i = 0; i < samples.size(); ++i) {
      const SampleLine& s = samples[i];
      // Flagged once five telegrams of the hour carried the announcement, and from then on
      // until the leap second.
      if (s.leap == 1) flagged = true;
      // Once seen, the flag may not drop back before midnight, and from midnight on it must be 0.
      // This check alone would also accept a flag that never came.
      EXPECT_EQ(s.leap, s.utc < midnight && flagged ? 1 : 0) << s.start;
      // From 23:40 on the flag is required, which rules out a replay that never announces the leap
      // second.
      if (s.utc >= midnight - 1200 && s.utc < midnight) {
        EXPECT_EQ(s.leap, 1) << s.start;
      }
      // After the leap second the file's clock is a second ahead of UTC.
      double ahead = s.utc < midnight ? 0 : 1;
      EXPECT_NEAR(s.startValue - static_cast<double>(s.utc), ahead, 1e-6);
      if (s.utc == midnight - 1) sawLast = true;
      if (s.utc == midnight) {
        sawFirst = true;
        // The inserted second has no sample: 23:59:59 is followed by 00:00:00, two seconds on.
        ASSERT_GT(i, 0u);
        EXPECT_NEAR(s.startValue - samples[i - 1].startValue, 2.0, 1e-6);
      }
    }
    // The checks around midnight sit behind conditions, so a replay without those two seconds
    // would skip them unnoticed; these two flags show that they ran.
    EXPECT_TRUE(sawLast);
    EXPECT_TRUE(sawFirst);
  }
}

TEST(RefclockReplay, SkipsCommentsAndBlankLines) {
  TempDir dir;
  std::string clean = dir.file("clean.txt");
  ASSERT_EQ(shell(dir, signal("--start 1777881612.5 --minutes 5 --output " + clean)).status, 0);
  std::string text = readAll(clean);
  std::string commented;
  int n = 0;
  for (const std::string& line : lines(text)) {
    // Ahead of every 40th line come a comment, an empty line, one of spaces only and a comment
    // indented by a tab.
    if (++n % 40 == 0) commented += "# a comment\n\n   \n\t# another\n";
    commented += line + "\n";
  }
  std::string file = dir.file("commented.txt");
  std::ofstream(file) << commented;
  Result a = replay(clean);
  Result b = replay(file);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.err, "");
  // The whole output is compared, comments included, so the added lines may not change even a
  // state message.
  EXPECT_EQ(a.out, b.out);
}

TEST(RefclockReplay, SkipsBadLinesAndSaysWhereTheFirstWas) {
  TempDir dir;
  std::string clean = dir.file("clean.txt");
  ASSERT_EQ(shell(dir, signal("--start 1777881612.5 --minutes 5 --output " + clean)).status, 0);
  std::vector<std::string> good = lines(readAll(clean));
  const std::vector<std::string> bad = {
      "1777881700.5 text",
      "pulse",
      "1777881700.5",
      "1777881700.5 1777881700.6 1777881700.7",
      "nan nan",
      "inf 1777881700.6",
      "-3 -2",
      "1e300 1e300",
      "1777881700.9 1777881700.8",
      std::string(2000, '7'),
      "1777881600.0 1777881600.1",  // a start before the previous one
  };
  std::string text;
  size_t firstBadLine = 0;
  size_t next = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    text += good[i] + "\n";
    // The bad lines go in one at a time between good ones, from index 105, the first multiple of 7
    // past 100, to index 175 for the eleventh.
    if (i >= 100 && next < bad.size() && i % 7 == 0) {
      text += bad[next++] + "\n";
      if (firstBadLine == 0) firstBadLine = i + 2;
    }
  }
  // A recording too short to take all the bad lines would make the count of 11 below wrong; this
  // stops the test first.
  ASSERT_EQ(next, bad.size());
  std::string file = dir.file("bad.txt");
  std::ofstream(file) << text;
  Result run = replay(file);
  EXPECT_EQ(run.status, 0);
  // Skipped lines leave no trace: the samples and comments equal those of the recording without
  // them.
  EXPECT_EQ(run.out, replay(clean).out);
  EXPECT_EQ(run.err, "sigclkd: " + file +
                         ": skipped 11 lines that are no pulse, the first at line " +
                         std::to_string(firstBadLine) + ": text\n");
  // Each kind of fault, named.
  struct One {
    std::string line;
    std::string why;
  } const ones[] = {{"a b", "text"},
                    {"nan 1", "not finite"},
                    {"1 inf", "not finite"},
                    {"-1 2", "out of range"},
                    {"1e12 1e12", "out of range"},
                    {"5 4", "end before start"},
                    // The lines sigclkd --record writes.
                    {"rise 1 2", "text"},
                    {"rise 1 2.5 fine", "text"},
                    {"fall 1 2.1234567891", "text"},
                    {"rise 1 -2.5", "text"},
                    {"fall nan 2.5", "not finite"},
                    {"rise -1 2.5", "out of range"},
                    {"rise 1 5000000000.5", "out of range"},
                    {"missed", "text"},
                    {"missed 1.5", "text"},
                    {"missed 0", "out of range"}};
  for (const One& one : ones) {
    // The bad line is the third, after a comment and a good pulse, which shows that comments count
    // in the line number. The temporary stream closes at the end of the statement, so the file is
    // complete before it is replayed.
    std::ofstream(file) << "# one bad line\n10 10.1\n" << one.line << "\n11 11.1\n";
    Result r = replay(file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sigclkd: " + file +
                         ": skipped 1 line that is no pulse, at line 3: " + one.why + "\n");
  }
  // This fault needs an accepted pulse before it, so it has a file of its own.
  std::ofstream(file) << "10 10.1\n9 9.1\n11 11.1\n";
  EXPECT_EQ(replay(file).err, "sigclkd: " + file +
                                  ": skipped 1 line that is no pulse, at line 2: start before "
                                  "the previous one\n");
  // Binary junk never crashes it, and is no recording.
  std::string junk;
  // 7919 is odd, so each run of 256 bytes holds every byte value once, zero bytes and line feeds
  // among them.
  for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 7919) % 256);
  std::ofstream(file, std::ios::binary) << junk;
  Result j = replay(file);
  EXPECT_EQ(j.status, 1);
  // However many lines the junk breaks into, the user gets a single message.
  EXPECT_EQ(lines(j.err).size(), 1u);
  EXPECT_NE(j.err.find("is not a pulse recording"), std::string::npos) << j.err;
}

// Each run of sigclkd's is decoded as the station its start line names, DCF77 where it names
// none (as before stations); a --station given for it is a slip, told once, and a station no
// table names ends the replay. The plain form is decoded as --station says: DCF77's pulses read
// as MSF's give no sample.
TEST(RefclockReplay, EachRunIsDecodedAsItsOwnStation) {
  TempDir dir;
  std::string plain = dir.file("plain.txt");
  ASSERT_EQ(shell(dir, signal("--start 1777881612.5 --minutes 4 --output " + plain)).status, 0);
  std::string edges;
  for (const std::string& line : lines(readAll(plain))) {
    refclock::Pulse pulse;
    std::string why;
    if (!refclock::parsePulseLine(line.c_str(), &pulse, &why)) continue;
    char text[96];
    std::snprintf(text, sizeof text, "rise %.6f %.6f\nfall %.6f %.6f\n", pulse.start, pulse.start,
                  pulse.end, pulse.end);
    edges += text;
  }
  auto run = [&](const std::string& file, const refclock::TimeCode* station) {
    refclock::ReplayOptions options;
    options.station = station;
    std::ostringstream out, err;
    Result r;
    r.status = refclock::replayRecording(file, out, err, options);
    r.out = out.str();
    r.err = err.str();
    return r;
  };
  const size_t dcf77Samples = samplesOf(run(plain, nullptr).out).size();
  ASSERT_GT(dcf77Samples, 100u);
  struct Case {
    const char* start;  // the run's start line; "" for the plain form
    const char* then;   // a second run's of the same edges, or ""
    const refclock::TimeCode* station;
    int status;
    bool samples;     // DCF77's samples, or none
    const char* err;  // after the file's name
  } const cases[] = {
      {"start sigclkd 0.9 on /dev/ttyS0", "", nullptr, 0, true, ""},
      {"start station dcf77 sigclkd on /dev/ttyS0", "", nullptr, 0, true, ""},
      {"start station dcf77 sigclkd on /dev/ttyS0", "", &refclock::kMsf, 0, true,
       " was recorded on dcf77: decoded as that, not as --station msf\n"},
      {"start station msf sigclkd on /dev/ttyS0", "start station dcf77 sigclkd on /dev/ttyS0",
       nullptr, 0, true, ""},
      {"start station loran sigclkd on /dev/ttyS0", "", nullptr, 1, false,
       " holds a run of a station this sigclkd does not know\n"},
      {"", "", &refclock::kMsf, 0, false, ""},
      {"", "", &refclock::kDcf77, 0, true, ""},
  };
  std::string file = dir.file("run.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + (c.station != nullptr ? c.station->name : ""));
    std::string name = c.start[0] != '\0' ? file : plain;
    if (c.start[0] != '\0') {
      std::ofstream(file) << c.start << "\n"
                          << edges << (c.then[0] != '\0' ? c.then + std::string("\n") + edges : "");
    }
    Result r = run(name, c.station);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(samplesOf(r.out).size(), c.samples ? dcf77Samples : 0u);
    EXPECT_EQ(r.err, c.err[0] != '\0' ? "sigclkd: \"" + name + "\"" + c.err : "");
  }
}

// What sigclkd --record writes comes back from the reader as the decoder was fed it: each run's
// start, the line's clock to the bit, the system clock to the nanosecond, a coarse poll's mark,
// and each count of missed edges. A line that cannot be written is said to be lost.
TEST(RefclockRecording, WhatTheWriterWritesIsReadBackToTheBit) {
  struct Edge {
    double line;
    long long nanoseconds;
    bool active;
    bool coarse;
    int missedBefore;  // 0: none
  } const edges[] = {
      {86400.1234567891, 1798045200370000001LL, true, false, 0},
      {86400.3234567891, 1798045200570000000LL, false, false, 0},
      {0.1 + 0.2, 999999999LL, true, true, 3},
      {4294967295.9999995, 4294967295999999999LL, false, false, 1000000},
      {1e-300, 0, true, false, 1},
  };
  TempDir dir;
  std::string file = dir.file("pulses");
  // Each run names its station.
  const refclock::TimeCode* stations[] = {&refclock::kJjy, &refclock::kDcf77};
  for (const refclock::TimeCode* station : stations) {
    refclock::RecordingWriter writer(file);
    std::string why;
    ASSERT_TRUE(writer.open(*station, "a run", &why)) << why;
    for (const Edge& e : edges) {
      if (e.missedBefore > 0) writer.missed(e.missedBefore);
      refclock::EdgeTime at;
      at.time = e.line;
      at.realtime = refclock::RealtimeStamp::fromNanoseconds(e.nanoseconds);
      at.coarse = e.coarse;
      writer.edge(at, e.active);
      EXPECT_FALSE(writer.failing()) << writer.error();
    }
  }
  refclock::RecordingReader reader;
  std::string why;
  ASSERT_TRUE(reader.open(file, &why)) << why;
  refclock::RecordedEntry entry;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(reader.next(&entry));
    EXPECT_EQ(entry.kind, refclock::RecordedEntry::RunStart);
    EXPECT_EQ(entry.code, stations[run]);
    for (const Edge& e : edges) {
      SCOPED_TRACE(e.line);
      if (e.missedBefore > 0) {
        ASSERT_TRUE(reader.next(&entry));
        ASSERT_EQ(entry.kind, refclock::RecordedEntry::Missed);
        EXPECT_EQ(entry.missed, e.missedBefore);
      }
      ASSERT_TRUE(reader.next(&entry));
      ASSERT_EQ(entry.kind, refclock::RecordedEntry::Edge);
      EXPECT_EQ(entry.at.time, e.line);
      EXPECT_EQ(entry.at.realtime.nanoseconds(), e.nanoseconds);
      EXPECT_EQ(entry.at.coarse, e.coarse);
      EXPECT_EQ(entry.active, e.active);
    }
  }
  EXPECT_FALSE(reader.next(&entry));
  EXPECT_EQ(reader.readError(), "");
  EXPECT_EQ(reader.badLines(), 0);

  refclock::RecordingWriter missing(dir.file("no/such/folder"));
  EXPECT_FALSE(missing.open(refclock::kDcf77, "a run", &why));
  EXPECT_EQ(why, "cannot open " + dir.file("no/such/folder") +
                     " for recording: No such file or directory");
  refclock::RecordingWriter full("/dev/full");
  ASSERT_TRUE(full.open(refclock::kDcf77, "a run", &why)) << why;
  EXPECT_TRUE(full.failing());
  EXPECT_EQ(full.error(), "cannot write to /dev/full: No space left on device");
}

TEST(RefclockReplay, AFileThatCannotBeReadGivesOneLineAndAFailure) {
  TempDir dir;
  for (const std::string& path : {dir.file("missing.txt"), dir.file("")}) {
    Result run = replay(path);
    EXPECT_NE(run.status, 0) << path;
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(lines(run.err).size(), 1u) << run.err;
    // Only the beginning is compared, up to the colon; the reason after it may differ between the
    // two paths.
    EXPECT_EQ(run.err.rfind("sigclkd: cannot read \"" + path + "\": ", 0), 0u) << run.err;
  }
  // Nothing to replay is no success.
  std::string empty = dir.file("empty.txt");
  std::ofstream(empty) << "";
  Result run = replay(empty);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "sigclkd: \"" + empty + "\" is empty\n");
}

// How fast a day replays is measured by sigclk_replay_plot_bench, not here: a timed assertion
// fails on a loaded machine without a fault in the program.
TEST(RefclockReplay, ADayOfPulsesReplaysWhole) {
  TempDir dir;
  std::string file = dir.file("day.txt");
  ASSERT_EQ(shell(dir, signal("--start 1777881612.5 --minutes 1440 --ber 0.01 --glitches 0.3 "
                              "--output " +
                              file))
                .status,
            0);
  Result run = replay(file);
  ASSERT_EQ(run.status, 0);
  // A day has 1440 * 59 = 84960 pulses at most, so this asks for about 94 % of them in spite of
  // the bit errors and glitches.
  EXPECT_GT(samplesOf(run.out).size(), 80000u);
}

TEST(RefclockSignal, CommandLine) {
  TempDir dir;
  Result help = shell(dir, signal("--help"));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: sigclk-signal"), std::string::npos);
  EXPECT_NE(help.out.find("--real-receiver"), std::string::npos);
  EXPECT_NE(help.out.find("--noisy-day"), std::string::npos);
  EXPECT_NE(help.out.find("--leap-second"), std::string::npos);
  Result version = shell(dir, signal("--version"));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sigclk-signal 1.0.0\n");
  for (const char* bad : {"--bogus", "--minutes 0", "--minutes x", "--ber 2", "--start tomorrow",
                          "--leap-second 2016-12-30", "--leap-second 2016-13-31", "extra",
                          "--seed -1", "--seed 1.5", "--rate-error"}) {
    Result run = shell(dir, signal(bad));
    // A wrong command line gives 2, with nothing on standard output that could be taken for a
    // recording, and two lines on standard error, the usage among them.
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_NE(run.err.find("usage: sigclk-signal"), std::string::npos) << bad;
    EXPECT_EQ(lines(run.err).size(), 2u) << bad << ": " << run.err;
  }
  // The options are valid here and only the folder is absent, so the status is 1 and not the 2 of
  // a wrong command line.
  Result unwritable = shell(dir, signal("--minutes 1 --output " + dir.file("no/such/folder")));
  EXPECT_EQ(unwritable.status, 1);
  // The same options give the same recording.
  Result a = shell(dir, signal("--start 1777881612.5 --minutes 3 --real-receiver --seed 8"));
  Result b = shell(dir, signal("--start 1777881612.5 --minutes 3 --real-receiver --seed 8"));
  EXPECT_EQ(a.out, b.out);
  // Two empty outputs would be equal as well. The recording starts at 1777881612.5, so a line for
  // the next whole second shows that pulses were written.
  EXPECT_NE(a.out.find("\n1777881613."), std::string::npos);
}

}  // namespace
