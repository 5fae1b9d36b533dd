// Text and time functions of the trace.
#include <gtest/gtest.h>

#include <ctime>

#include "qvtext.h"

namespace {

// Widths are minimums filled with blanks on the left: 3.14159 with three places becomes 3.142,
// five characters, so a width of 7 adds two blanks.
TEST(QvText, NumbersInFields) {
  EXPECT_EQ(QvIntToStr(42, 5), "   42");
  EXPECT_EQ(QvIntToStr(-7, 0), "-7");
  EXPECT_EQ(QvNumToStr(3.14159, 7, 3), "  3.142");
  struct {
    double v;
    int places;
    const char* text;
  } cases[] = {
      {1.5, 6, "1.500"},       // three trailing zeros go, no more
      {2.0, 3, "2"},           // all decimals go, and the point
      {0.125, 4, "0.125"},     {-1.0, 6, "-1.000"},
      {1234.5678, 2, "1234.57"},
  };
  for (const auto& c : cases) EXPECT_EQ(QvNumToSig(c.v, c.places), c.text) << c.v;
}

TEST(QvText, RepeatAndReplace) {
  EXPECT_EQ(QvRepeat("ab", 3), "ababab");
  EXPECT_EQ(QvRepeat("ab", 0), "");
  // The replacement contains the pattern, so the search has to go on behind the inserted text.
  EXPECT_EQ(QvReplaceAll("a.b.c", ".", ".."), "a..b..c");
  // Matches are taken from the left without overlap: the first two letters become b and the last a
  // stays.
  EXPECT_EQ(QvReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(QvReplaceAll("abc", "", "x"), "abc");
}

TEST(QvText, DateTimeDigitsAndTicks) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(QvDateDigits(t), "20260105");
  EXPECT_EQ(QvTimeDigits(t), "070309");
  EXPECT_EQ(QvTimeStamp(t), "20260105_070309");
  // 25389 seconds times 18.2064839 is about 462244.4, and the cast cuts the fraction off.
  EXPECT_EQ(QvTicksOf(t), static_cast<int32_t>((7 * 3600 + 3 * 60 + 9) * 18.2064839));
  std::tm midnight{};
  EXPECT_EQ(QvTicksOf(midnight), 0);
  EXPECT_GE(QvTicksNow(), 0);
  EXPECT_LT(QvTicksNow(), static_cast<int32_t>(86400 * 18.2064839) + 1);
}

}  // namespace
