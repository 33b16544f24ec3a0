/*
 * Checks the platform's shared text rules against tables of inputs and expected results: number
 * formatting, line wrapping on an 80-column console, time and date texts, and the command tail.
 * The console tests share one string, which the fixture empties before each test and two callbacks
 * fill, so the exact output can be compared. The other tests call the functions directly and keep
 * no state.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/common/clock_rules.h"
#include "platform/common/command_tail.h"
#include "platform/common/console.h"

namespace {

struct NumberCase {
  float value;
  const char* text;
};

TEST(NumberText, WritesSignBlankDigitsAndSevenSignificantDigits) {
  // Seven significant digits set the switch to an exponent: 9999999 still fits as plain digits,
  // 10000000 needs eight and becomes 1E+07, and 12345678 is rounded to 1.234568E+07.
  const NumberCase cases[] = {
      {0.0f, " 0"},
      {5.0f, " 5"},
      {58.0f, " 58"},
      {-1.0f, "-1"},
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {-3e20f, "-3E+20"},
      {0.5f, " 0.5"},
      {-2.25f, "-2.25"},
      {123.45f, " 123.45"},
      {0.0015f, " 0.0015"},
      {1e-10f, " 1E-10"},
      {86399.99f, " 86399.99"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_STREQ(numberText(c.value).chars(), c.text) << "value " << c.value;
  }
}

std::string written_;
void emitToString(const char* bytes, int length) { written_.append(bytes, length); }
// The bar marks a line end made by the writer, so a comparison can tell it from text.
void endLineToString() { written_ += "|\n"; }

class FitRule : public ::testing::Test {
 protected:
  void SetUp() override { written_.clear(); }
  ConsoleWriter writer_ = {emitToString, endLineToString, 0};
};

TEST_F(FitRule, TextThatDoesNotFitStartsTheNextLine) {
  writeText(writer_, Text(std::string(58, '0').c_str()));
  writeText(writer_, "Wrong impulse count (");  // 79 columns: still fits
  // 79 columns are taken and this text needs four, so it moves down whole, its leading blank
  // included.
  writeText(writer_, " 58 ");                   // does not
  writeText(writer_, ")!");
  EXPECT_EQ(written_, std::string(58, '0') + "Wrong impulse count (|\n 58 )!");
}

TEST_F(FitRule, CharacterPastColumnEightyWraps) {
  for (int i = 0; i < 81; ++i) writeText(writer_, "7");
  writeLineEnd(writer_);
  EXPECT_EQ(written_, std::string(80, '7') + "|\n7|\n");
}

// The 80th character leaves the line open until a further character or a line end closes it, so a
// full line is not followed by an empty one.
TEST_F(FitRule, FullLineEndsOnce) {
  writeText(writer_, Text(std::string(80, 'x').c_str()));
  writeLineEnd(writer_);
  EXPECT_EQ(written_, std::string(80, 'x') + "|\n");
}

TEST_F(FitRule, LongTextAtLineStartIsNotPrecededByAnEmptyLine) {
  // At column 0 moving down would gain nothing, so the text is split at 80 and the other five
  // letters follow.
  writeText(writer_, Text(std::string(85, 'a').c_str()));
  EXPECT_EQ(written_, std::string(80, 'a') + "|\naaaaa");
}

TEST_F(FitRule, UmlautsTakeOneColumnEach) {
  writeText(writer_, Text(std::string(41, '-').c_str()));
  writeText(writer_, "Beliebige Taste zum Fortsetzen drücken");  // 38 columns, 39 bytes
  EXPECT_EQ(written_.find('|'), std::string::npos);
  writeText(writer_, "ä");  // column 80
  writeText(writer_, "ü");  // past it
  // Six bytes: two for each umlaut, one for the bar and one for the newline.
  EXPECT_EQ(written_.substr(written_.size() - 6), "ä|\nü");
}

struct ClockCase {
  const char* text;
  bool accepted;
};

TEST(ClockRules, TimeTexts) {
  const ClockCase cases[] = {
      {"9:5:00", true},   {"0:0:00", true},   {"23:59:00", true}, {"09:05:00", true},
      {"24:0:00", false}, {"0:60:00", false}, {"25:5:00", false}, {"123:5:00", false},
      {"9:5", false},     {"9:5:00 ", false}, {"", false},        {"-1:5:00", false},
  };
  for (const ClockCase& c : cases) {
    ClockTime time;
    EXPECT_EQ(parseTimeText(c.text, &time), c.accepted) << c.text;
  }
  ClockTime time;
  ASSERT_TRUE(parseTimeText("9:5:00", &time));
  EXPECT_EQ(time.hour, 9);
  EXPECT_EQ(time.minute, 5);
  EXPECT_EQ(time.second, 0);
}

TEST(ClockRules, DateTextsWithLeapYears) {
  // 2000 is a leap year because 400 divides it; the accepted years run from 1980 to 2099.
  const ClockCase cases[] = {
      {"3/7/2005", true},   {"12/24/2012", true}, {"2/29/2024", true},  {"2/29/2000", true},
      {"2/29/2023", false}, {"2/28/2023", true},  {"4/31/2005", false}, {"4/30/2005", true},
      {"13/1/2005", false}, {"0/1/2005", false},  {"3/0/2005", false},  {"1/32/2005", false},
      {"1/1/1980", true},   {"1/1/1979", false},  {"12/31/2099", true}, {"1/1/2100", false},
      {"3/7/205", false},   {"3/7/2005/", false},
  };
  for (const ClockCase& c : cases) {
    ClockDate date;
    EXPECT_EQ(parseDateText(c.text, &date), c.accepted) << c.text;
  }
}

TEST(ClockRules, ReadbackForms) {
  EXPECT_STREQ(timeReadback(9, 5, 0).chars(), "09:05:00");
  EXPECT_STREQ(dateReadback(2005, 3, 7).chars(), "03-07-2005");
}

struct TailCase {
  std::string raw;
  std::string normalized;
};

TEST(CommandTail, DropsLeadingBlanksAndUpperCasesLettersOnly) {
  // Blanks go at the front only: a leading tab and trailing blanks stay, and the byte e4 is not
  // treated as a letter.
  const TailCase cases[] = {
      {" 1", "1"},  {"   3", "3"},  {"", ""},        {" com1", "COM1"},
      {"1 ", "1 "}, {"\t1", "\t1"}, {" 2\t", "2\t"}, {" \xe4x\x01", "\xe4X\x01"},
      {"  ", ""},
  };
  for (const TailCase& c : cases) {
    Text tail = normalizeCommandTail(c.raw.data(), static_cast<int>(c.raw.size()));
    EXPECT_EQ(std::string(tail.chars(), tail.size()), c.normalized) << "raw \"" << c.raw << "\"";
  }
}

TEST(CommandTail, LongTailIsCutAtTheTextCapacity) {
  std::string raw(400, '1');
  Text tail = normalizeCommandTail(raw.data(), static_cast<int>(raw.size()));
  EXPECT_EQ(tail.size(), Text::kCapacity);
}

}  // namespace
