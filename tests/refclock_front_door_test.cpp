// The decoder's front door in virtual time: the generator's pulses fed as edges, with missed
// edges and coarse starts among them, and what comes out sorted; the line's pulses and the hints.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "refclock/frontend/front_door.h"
#include "sim/dcf77.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::utc;

struct Sorted : refclock::DoorListener {
  void send(const refclock::Sample& s) override { sent.push_back(s.utc); }
  void held(const refclock::Sample& s) override { heldSeconds.push_back(s.utc); }
  void withheld(const refclock::Sample& s) override { withheldSamples.push_back(s.utc); }
  bool wantsPhase() const override { return true; }
  void phase(const refclock::PhaseReport& r) override {
    if (!r.held) doubted.push_back(r.why);
  }
  void linePulse(double start, double end) override { pulses.push_back(end - start); }
  void hint(const std::string& text) override { hints.push_back(text); }
  std::vector<int64_t> sent, heldSeconds, withheldSamples;
  std::vector<std::string> doubted, hints;
  std::vector<double> pulses;
};

// Ten minutes of clean pulses with one fault at second `at` of the run: missed edges before a
// pulse's start, or that start seen only by a coarse poll. A missed count goes in once, through
// `missed`: the first edge after it is doubted, and its minute and the next give no sample for
// a server; a coarse start withholds its own sample alone. Every sample comes out exactly once.
TEST(RefclockFrontDoor, SortsEverySampleOnceAndMissedEdgesWithholdTwoMinutes) {
  const double start = utc(2026, 12, 23, 17, 0, 0.37);
  enum Fault { None, Missed, Coarse };
  struct Case {
    Fault fault;
    int at;         // second of the run
    size_t fewest;  // withheld samples, at least
    size_t most;    // and at most
  } const cases[] = {{None, 0, 0, 0}, {Missed, 330, 59, 120}, {Coarse, 330, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Sorted out;
    refclock::FrontDoor door(out, refclock::WiringHints(false));
    std::vector<sim::Interval> train = dcf77::pulseTrain(start, 600);
    for (size_t n = 0; n < train.size(); ++n) {
      bool faulty = static_cast<int>(train[n].start) == c.at;
      for (bool active : {true, false}) {
        double t = start + (active ? train[n].start : train[n].end);
        refclock::EdgeTime at;
        at.time = t;
        at.realtime = refclock::RealtimeStamp::fromSeconds(t);
        at.coarse = active && faulty && c.fault == Coarse;
        if (active && faulty && c.fault == Missed) door.missed(2);
        door.edge(at, active);
      }
    }
    EXPECT_EQ(door.state(), refclock::LockState::Locked);
    EXPECT_TRUE(out.heldSeconds.empty());
    EXPECT_GE(out.withheldSamples.size(), c.fewest);
    EXPECT_LE(out.withheldSamples.size(), c.most);
    EXPECT_GT(out.sent.size(), 7u * 59);
    // No second comes out twice, and the withheld ones lie about the fault.
    std::vector<int64_t> all = out.sent;
    all.insert(all.end(), out.withheldSamples.begin(), out.withheldSamples.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    const int64_t fault = static_cast<int64_t>(start) + c.at;
    for (int64_t second : out.withheldSamples) {
      EXPECT_GE(second, fault - 60);
      EXPECT_LE(second, fault + 120);
    }
    bool doubtedMissed = std::find(out.doubted.begin(), out.doubted.end(),
                                   std::string("missed edges")) != out.doubted.end();
    EXPECT_EQ(doubtedMissed, c.fault == Missed);
  }
}

// The line's pulses are its rises paired with the falls after them: a fall with no rise before
// it, or one after the line was lost and opened again, is no pulse. Twenty pulses of 850 ms
// give the inverted line's hint, once.
TEST(RefclockFrontDoor, PairsTheLinesPulsesAndGivesEachHintOnce) {
  struct Case {
    const char* edges;  // r a rise, f a fall, o the line opened again; a step of 100 ms each
    std::vector<double> pulses;
  } const cases[] = {
      {"rf", {0.1}}, {"frf", {0.1}}, {"rrf", {0.1}}, {"rof", {}}, {"rorfrff", {0.1, 0.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    Sorted out;
    refclock::FrontDoor door(out, refclock::WiringHints(false));
    double t = 100;
    for (const char* e = c.edges; *e != '\0'; ++e) {
      t += 0.1;
      if (*e == 'o') {
        door.lineReopened();
        continue;
      }
      refclock::EdgeTime at;
      at.time = t;
      door.edge(at, *e == 'r');
    }
    ASSERT_EQ(out.pulses.size(), c.pulses.size());
    for (size_t i = 0; i < c.pulses.size(); ++i) EXPECT_NEAR(out.pulses[i], c.pulses[i], 1e-9);
  }
  Sorted out;
  refclock::FrontDoor door(out, refclock::WiringHints(refclock::Input::Dcd, false));
  for (int n = 0; n < 60; ++n) {
    refclock::EdgeTime at;
    at.time = 100 + n;
    door.edge(at, true);
    at.time += 0.85;
    door.edge(at, false);
  }
  EXPECT_EQ(out.hints, std::vector<std::string>{"most pulses on DCD last 750-950 ms: the input "
                                                "looks inverted; try --invert"});
}

// Each station's module, of its usual polarity or the other, through the door: the hints judge
// the module's pulses by the station's shape (WWVB's 800 ms markers are its own), and the
// decoder takes a JJY module's pauses as its pulses, each from the second's start.
TEST(RefclockFrontDoor, JudgesEachStationsModuleByItsShape) {
  struct Piece {
    double from, to;  // of the module's pulse, in the second
  };
  struct Case {
    const refclock::TimeCode& code;
    Piece zero, marker;  // of the usual polarity; a marker every tenth second
    bool inverted;       // the module has the other polarity
    const char* hint;    // "" for none
    double linePulse;    // the decoder's usual pulse, seconds
  } const cases[] = {
      {refclock::kDcf77, {0, 0.1}, {0, 0.1}, false, "", 0.1},
      {refclock::kDcf77,
       {0, 0.1},
       {0, 0.1},
       true,
       "most pulses on DCD last 750-950 ms: the input looks inverted; try --invert",
       0.9},
      {refclock::kMsf, {0, 0.1}, {0, 0.5}, false, "", 0.1},
      {refclock::kWwvb, {0, 0.2}, {0, 0.8}, false, "", 0.2},
      {refclock::kWwvb,
       {0, 0.2},
       {0, 0.8},
       true,
       "most pulses on DCD last 650-850 ms: the input looks inverted; try --invert",
       0.8},
      {refclock::kJjy, {0.8, 1}, {0.2, 1}, false, "", 0.8},
      {refclock::kJjy,
       {0.8, 1},
       {0.2, 1},
       true,
       "most pulses on DCD last 650-850 ms: the input looks inverted; try --invert",
       0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code.name) + (c.inverted ? " inverted" : ""));
    Sorted out;
    refclock::FrontDoor door(out, refclock::WiringHints(refclock::Input::Dcd, false), c.code);
    for (int n = 0; n < 60; ++n) {
      const Piece& p = n % 10 == 9 ? c.marker : c.zero;
      refclock::EdgeTime at;
      // The module's line as read: the other polarity shows the pauses as pulses.
      for (auto [time, active] : {std::pair{p.from, true}, std::pair{p.to, false}}) {
        at.time = 100 + n + time;
        door.edge(at, active != c.inverted);
      }
    }
    EXPECT_EQ(out.hints,
              c.hint[0] != '\0' ? std::vector<std::string>{c.hint} : std::vector<std::string>{});
    ASSERT_GE(out.pulses.size(), 10u);
    EXPECT_NEAR(out.pulses[4], c.linePulse, 1e-9);
  }
}

}  // namespace
