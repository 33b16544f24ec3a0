// The merger of the two chains on its own: samples and seconds in, the samples sent out.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "refclock/decode/join/merger.h"

namespace {

// One thing fed to the merger: a sample of the pulses' chain ('p') with what the signal's chain
// holds at its pulse, or a second of the signal's chain ('s').
struct Fed {
  char chain;
  double time;  // the pulse's start, or the signal's stamp
  int64_t utc;  // the label: the pulses' chain's, or the signal's (-1: the signal labels none)
  // 'p': the signal's label at the pulse (-1: none) and its stamp (0: none); 's': whether the
  // second was held by the count alone, in `held`.
  int64_t signalUtc = -1;
  double signalStamp = 0;
  bool held = false;
  refclock::LeapState leap = refclock::kNoLeap;
};

// What one step gave: "" nothing, "distrust", or the sample sent as "UTC@STAMP", with " leap"
// when it is flagged and " held" when held.
std::string gave(const refclock::MergeStep& step) {
  std::string text = step.distrust ? "distrust" : "";
  if (!step.send) return text;
  char sent[64];
  std::snprintf(sent, sizeof sent, "%lld@%.3f", static_cast<long long>(step.sample.utc),
                step.sample.pulseStart.time);
  text += sent;
  if (step.sample.leap != refclock::kNoLeap) text += " leap";
  if (step.sample.held) text += " held";
  return text;
}

refclock::MergeStep feed(refclock::Merger& merger, const Fed& f) {
  if (f.chain == 'p') {
    refclock::Sample s;
    s.pulseStart.time = f.time;
    s.utc = f.utc;
    s.leap = f.leap;
    refclock::SignalAt at;
    at.labelled = f.signalUtc >= 0;
    at.utc = f.signalUtc;
    at.stamped = f.signalStamp > 0;
    at.stamp.time = f.signalStamp;
    return merger.pulseSample(s, at);
  }
  refclock::SignalTime::Second read;
  read.stamp.time = f.time;
  read.labelled = f.utc >= 0;
  read.utc = f.utc;
  read.held = f.held;
  return merger.signalSecond(read);
}

TEST(RefclockMerger, SendsEachSecondOnceAndDropsWhatTheChainsLabelOtherwise) {
  constexpr refclock::LeapState kLeap = refclock::kLeapInserted;
  struct Step {
    Fed fed;
    const char* gives;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } const cases[] = {
      {"the chains agree: the pulse restamped by the signal's marks, each second once",
       {{{'p', 100.0, 100, 100, 100.002}, "100@100.002"},
        {{'s', 100.002, 100}, ""},
        {{'s', 101.002, 101}, "101@101.002"},
        {{'p', 101.0, 101, 101, 101.002}, ""},
        {{'p', 102.0, 102, 102}, "102@102.000"}}},
      {"they disagree on a pulse the pulses' chain labels: no sample",
       {{{'p', 100.0, 100, 160, 100.002}, "distrust"}, {{'s', 101.002, 161}, "161@101.002"}}},
      {"they disagree on a pulse sent: the signal's second gives none",
       {{{'p', 100.0, 100}, "100@100.000"},
        {{'s', 100.05, 160}, "distrust"},
        {{'s', 101.2, 161}, "161@101.200"}}},
      {"the signal's chain is silent",
       {{{'p', 100.0, 100}, "100@100.000"}, {{'p', 101.0, 101}, "101@101.000"}}},
      {"the pulses' chain is silent",
       {{{'s', 100.002, -1}, ""}, {{'s', 101.002, 101}, "101@101.002"}}},
      {"a held second comes measured later, and then no more",
       {{{'s', 100.002, 100, -1, 0, true}, "100@100.002 held"},
        {{'s', 100.002, 100, -1, 0, true}, ""},
        {{'p', 100.0, 100, 100, 100.001}, "100@100.001"},
        {{'s', 100.002, 100}, ""},
        {{'p', 100.0, 100, 100}, ""}}},
      {"the signal's seconds carry the pulses' chain's leap flag for an hour",
       {{{'p', 100.0, 100, -1, 0, false, kLeap}, "100@100.000 leap"},
        {{'s', 101.002, 101}, "101@101.002 leap"},
        {{'s', 3699.5, 3699}, "3699@3699.500 leap"},
        {{'s', 3700.5, 3700}, "3700@3700.500"},
        {{'p', 3701.0, 3701}, "3701@3701.000"},
        {{'s', 3702.0, 3702}, "3702@3702.000"}}},
      {"a second long past is no longer remembered",
       {{{'p', 100.0, 100}, "100@100.000"},
        {{'s', 221.0, 221}, "221@221.000"},
        {{'s', 222.0, 100}, "100@222.000"}}},
  };
  for (const Case& c : cases) {
    refclock::Merger merger;
    std::string got, want;
    for (const Step& s : c.steps) {
      got += gave(feed(merger, s.fed)) + "; ";
      want += std::string(s.gives) + "; ";
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

// The minute report gains the signal's evidence: the mean confidence of its seconds since the
// last report (-1 with none), and the seconds held by the count in the minute before its last.
TEST(RefclockMerger, AddsTheSignalsMinuteToTheReport) {
  refclock::Merger merger;
  refclock::MinuteReport pulses;
  pulses.verdict = "accepted";
  pulses.pulses = 59;
  refclock::MinuteReport r = merger.minute(pulses, 0, false);
  EXPECT_EQ(r.confidence, -1);
  EXPECT_EQ(r.heldSeconds, 0);
  EXPECT_FALSE(r.signalTime);
  const struct {
    double time;
    bool labelled, held;
    double confidence;
  } seconds[] = {{0.0, true, true, 0.2},
                 {50.0, true, true, 0.4},
                 {60.0, false, true, 0.6},
                 {61.0, true, true, 0.8},
                 {70.0, true, false, 1.0}};
  for (const auto& s : seconds) {
    refclock::SignalTime::Second read;
    read.stamp.time = s.time;
    read.labelled = s.labelled;
    read.utc = s.labelled ? static_cast<int64_t>(s.time) : 0;
    read.held = s.held;
    read.confidence = s.confidence;
    merger.signalSecond(read);
  }
  r = merger.minute(pulses, 12.5, true);
  EXPECT_EQ(r.verdict, "accepted");
  EXPECT_EQ(r.pulses, 59);
  EXPECT_EQ(r.phaseStrength, 12.5);
  EXPECT_TRUE(r.signalTime);
  EXPECT_NEAR(r.confidence, 0.6, 1e-12);
  EXPECT_EQ(r.heldSeconds, 2);  // at 50 and 61 s; the one at 0 is more than a minute before 70
  r = merger.minute(pulses, 0, false);
  EXPECT_EQ(r.confidence, -1);
  EXPECT_EQ(r.heldSeconds, 0);
}

}  // namespace
