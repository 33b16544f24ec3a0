// The signal generator against the published time code, and the generator and the decoder
// against each other.

#include "sim/dcf77.h"

#include <gtest/gtest.h>

#include <string>

#include "decode/clock_report.h"
#include "decode/telegram.h"
#include "platform/common/clock_rules.h"
#include "sim_helpers.h"

namespace {

std::string digits(const std::array<int, 60>& bits) {
  std::string text;
  for (int second = 0; second < 59; ++second) text += bits[second] != 0 ? '1' : '0';
  return text;
}

dcf77::UtcSeconds legal(int year, int month, int day, int hour, int minute) {
  auto instant = dcf77::instantOf(year, month, day, hour, minute, 0);
  EXPECT_TRUE(instant.has_value());
  return instant.value_or(0);
}

TEST(Dcf77, TelegramsWorkedByHand) {
  // Sent during 10:15 CET on Wednesday 2026-12-23, announcing 10:16.
  EXPECT_EQ(digits(dcf77::telegramBits(legal(2026, 12, 23, 10, 15))),
            "00000000000000000010101101001000010111000111001001011001000");
  // Sent during 15:42 CEST on Tuesday 2026-07-14, announcing 15:43.
  EXPECT_EQ(digits(dcf77::telegramBits(legal(2026, 7, 14, 15, 42))),
            "00000000000000000100111000011101010100101001011100011001001");
}

TEST(Dcf77, SummerTimeByTheEuRule) {
  // 2026: from 01:00 UTC on 29 March to 01:00 UTC on 25 October.
  EXPECT_EQ(dcf77::summerTimeStart(2026), legal(2026, 3, 29, 1, 59) + 60);
  EXPECT_EQ(dcf77::summerTimeEnd(2026), legal(2026, 10, 25, 2, 59) + 60);
  EXPECT_FALSE(dcf77::instantOf(2026, 3, 29, 2, 30, 0).has_value());  // skipped
  dcf77::UtcSeconds doubled = legal(2026, 10, 25, 2, 30);             // the first 02:30
  EXPECT_TRUE(dcf77::legalTimeAt(doubled).summer);
  dcf77::LegalTime again = dcf77::legalTimeAt(doubled + 3600);
  EXPECT_FALSE(again.summer);
  EXPECT_EQ(again.hour, 2);
  EXPECT_EQ(again.minute, 30);
}

struct AnnounceCase {
  dcf77::UtcSeconds sentDuring;
  int announce;  // bit 16
  int summer;    // bit 17
  int hour;      // of the minute announced
};

TEST(Dcf77, ChangeIsAnnouncedDuringTheHourBefore) {
  const dcf77::UtcSeconds spring = dcf77::summerTimeStart(2026);
  const dcf77::UtcSeconds autumn = dcf77::summerTimeEnd(2026);
  const AnnounceCase cases[] = {
      {spring - 3660, 0, 0, 1},  // 00:59 CET
      {spring - 3600, 1, 0, 1},  // 01:00 CET
      {spring - 60, 1, 1, 3},    // 01:59 CET announces 03:00 CEST
      {spring, 0, 1, 3},         // 03:00 CEST
      {autumn - 3660, 0, 1, 2},  // 01:59 CEST
      {autumn - 3600, 1, 1, 2},  // the first 02:00 CEST
      {autumn - 60, 1, 0, 2},    // 02:59 CEST announces 02:00 CET
      {autumn, 0, 0, 2},         // 02:00 CET
  };
  for (const AnnounceCase& c : cases) {
    auto bits = dcf77::telegramBits(c.sentDuring);
    EXPECT_EQ(bits[16], c.announce) << c.sentDuring;
    EXPECT_EQ(bits[17], c.summer) << c.sentDuring;
    EXPECT_EQ(bits[18], 1 - c.summer) << c.sentDuring;
    int hour =
        bits[29] + 2 * bits[30] + 4 * bits[31] + 8 * bits[32] + 10 * bits[33] + 20 * bits[34];
    EXPECT_EQ(hour, c.hour) << c.sentDuring;
  }
}

// Every minute of the leap year 2024 and the turn of the year on both sides, through the
// decoder and the clock's own rules.
TEST(Dcf77, DecoderReadsEveryMinuteOfALeapYear) {
  const dcf77::UtcSeconds first = legal(2023, 12, 31, 23, 0);
  const dcf77::UtcSeconds last = legal(2025, 1, 1, 1, 0);
  int checked = 0;
  for (dcf77::UtcSeconds minute = first; minute < last; minute += 60) {
    auto bits = dcf77::telegramBits(minute);
    ASSERT_EQ(bits[0], 0);
    ASSERT_EQ(bits[20], 1);
    PulseTable table = {};
    for (int second = 0; second < 59; ++second)
      table.entries[second] = static_cast<float>(bits[second]);
    Telegram telegram = readTelegram(table);
    dcf77::LegalTime expected = dcf77::legalTimeAt(minute + 60);
    ASSERT_TRUE(parityMatches(telegram.minuteParity, telegram.minuteSum)) << minute;
    ASSERT_TRUE(parityMatches(telegram.hourParity, telegram.hourSum)) << minute;
    ASSERT_TRUE(parityMatches(telegram.dateParity, telegram.dateSum)) << minute;
    ClockTime time;
    ClockDate date;
    ASSERT_TRUE(parseTimeText(timeTextOf(telegram), &time)) << timeTextOf(telegram).chars();
    ASSERT_TRUE(parseDateText(dateTextOf(telegram), &date)) << dateTextOf(telegram).chars();
    ASSERT_EQ(time.hour, expected.hour) << minute;
    ASSERT_EQ(time.minute, expected.minute) << minute;
    ASSERT_EQ(time.second, 0);
    ASSERT_EQ(date.year, expected.year) << minute;
    ASSERT_EQ(date.month, expected.month) << minute;
    ASSERT_EQ(date.day, expected.day) << minute;
    ++checked;
  }
  EXPECT_EQ(checked, 366 * 1440 + 120);
}

struct SpecialMinute {
  const char* name;
  int year, month, day, hour, minute;  // legal time 40 s before the minute mark that is read
  const char* timeSet;
  const char* dateSet;
};

TEST(Dcf77, WholeRunsAcrossTheSpecialMinutes) {
  const SpecialMinute cases[] = {
      {"spring forward", 2026, 3, 29, 1, 58, "03:00:00", "03-29-2026"},
      {"fall back", 2026, 10, 25, 2, 58, "02:00:00", "10-25-2026"},
      {"leap day", 2024, 2, 28, 23, 58, "00:00:00", "02-29-2024"},
      {"leap day of 2000", 2000, 2, 28, 23, 58, "00:00:00", "02-29-2000"},
      {"new year", 2024, 12, 31, 23, 58, "00:00:00", "01-01-2025"},
  };
  for (const SpecialMinute& c : cases) {
    sim::Setup setup =
        testsupport::broadcastSetup("3", c.year, c.month, c.day, c.hour, c.minute, 20);
    sim::Record record = sim::runProgramOn(setup);
    std::string console = testsupport::plain(record.console);
    EXPECT_NE(console.find(std::string("Time set to ") + c.timeSet), std::string::npos)
        << c.name << "\n"
        << console;
    EXPECT_NE(console.find(std::string("Date set to ") + c.dateSet), std::string::npos)
        << c.name << "\n"
        << console;
    EXPECT_NE(console.find("No errors."), std::string::npos) << c.name;
  }
}

TEST(Dcf77, ImpairedTrainsDropAndAddPulses) {
  const double start = static_cast<double>(legal(2026, 12, 23, 10, 14)) + 0.5;
  EXPECT_EQ(dcf77::pulseTrain(start, 120).size(), 121u);  // 124 marks, three of them second 59
  dcf77::Impairments lossy;
  lossy.dropRate = 0.5;
  lossy.seed = 7;
  size_t kept = dcf77::pulseTrain(start, 120, lossy).size();
  EXPECT_GT(kept, 30u);
  EXPECT_LT(kept, 90u);
  dcf77::Impairments noisy;
  noisy.glitchRate = 1.0;
  EXPECT_EQ(dcf77::pulseTrain(start, 120, noisy).size(), 2 * 121u);
  dcf77::Impairments slow;
  slow.delay = 0.05;
  slow.stretch = 0.03;
  auto clean = dcf77::pulseTrain(start, 10);
  auto late = dcf77::pulseTrain(start, 10, slow);
  ASSERT_EQ(clean.size(), late.size());
  EXPECT_NEAR(late[3].start - clean[3].start, 0.05, 1e-9);
  EXPECT_NEAR((late[3].end - late[3].start) - (clean[3].end - clean[3].start), 0.03, 1e-9);
}

}  // namespace
