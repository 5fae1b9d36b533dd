// The literal formats: the acceptance rule as a table, and the records'
// current texts across refusals, sets and resets.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zroqlformats.h"
#include "zrtypemgr.h"

namespace {

// Leaves every record at its default for the next test.
class OqlFormats : public testing::Test {
 protected:
  // The four records are shared by the whole process, so an override left behind would change what
  // later tests see. GoogleTest calls TearDown also after a failed ASSERT, which covers tests that
  // return early.
  void TearDown() override {
    ZrOqlDateFormat().Reset();
    ZrOqlTimeFormat().Reset();
    ZrOqlDateTimeFormat().Reset();
    ZrOqlIntervalFormat().Reset();
  }
};

TEST_F(OqlFormats, DefaultsAndDirectiveCounts) {
  struct Case {
    ZrOqlFormatRecord& record;
    const char* text;
    int32_t count;
  } cases[] = {
      {ZrOqlDateFormat(), "%m/%d/%Y", 3},
      {ZrOqlTimeFormat(), "%H:%M:%S", 3},
      {ZrOqlDateTimeFormat(), "%m/%d/%Y %H:%M:%S", 6},
      {ZrOqlIntervalFormat(), "%d %H:%M:%S", 4},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ZrOqlCurrentFormat(c.record), c.text);
    EXPECT_EQ(c.record.GetDirectiveCount(), c.count) << c.text;
  }
  EXPECT_EQ(ZrOqlDirectiveCount(""), 0);
  EXPECT_EQ(ZrOqlDirectiveCount(nullptr), 0);
  // A text without a percent sign still counts as 1, just like "%d". Each percent sign of "%%"
  // counts, so the pair gives 2 and is not taken as an escaped sign.
  EXPECT_EQ(ZrOqlDirectiveCount("dd.mm.yy"), 1);
  EXPECT_EQ(ZrOqlDirectiveCount("%d"), 1);
  EXPECT_EQ(ZrOqlDirectiveCount("%%"), 2);
}

// Code 1 means that the number of directives differs from the record's: "%Y/%m/%d %H" has 4 where
// a date needs 3. Code 2 means that the number fits but the text holds something not accepted,
// such as %B, a comma, a line feed or the byte 0xFF. The directives need not suit a date: "%S%M%H"
// has three and passes.
TEST_F(OqlFormats, ValidationOfDateTexts) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"%d.%m.%Y", 0},       {"%d.%m", 1},          {"%Y/%m/%d %H", 1}, {"%Y %m %B", 2},
      {"dd.mm.yy", 1},       {"", 1},               {"%y-%e-%t", 0},    {"%Y:%m:%d T", 0},
      {"%Y,%m,%d", 2},       {"%Y\n%m%d", 2},       {"%S%M%H", 0},      {"%Y %m %d\xff", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZrOqlValidateFormat(ZrOqlDateFormat(), c.text), c.expected) << '"' << c.text << '"';
}

TEST_F(OqlFormats, RefusalLeavesTheFormatAndResetRestoresTheDefault) {
  ZrOqlFormatRecord& date = ZrOqlDateFormat();
  // Set answers with the same codes as ZrOqlValidateFormat and changes the record only on 0.
  EXPECT_EQ(date.Set("%d.%m"), 1);
  EXPECT_STREQ(ZrOqlCurrentFormat(date), "%m/%d/%Y");
  EXPECT_EQ(date.Set("%d.%m.%Y"), 0);
  EXPECT_STREQ(ZrOqlCurrentFormat(date), "%d.%m.%Y");
  // The lookup by type id reads the same record, so it sees the override at once.
  EXPECT_STREQ(ZrOqlFormatFor(kZrTypeODMGDate), "%d.%m.%Y");
  // A refusal keeps the override set before.
  EXPECT_EQ(date.Set("%Y %m %B"), 2);
  EXPECT_STREQ(ZrOqlCurrentFormat(date), "%d.%m.%Y");
  EXPECT_EQ(date.Set("%Y-%m-%d"), 0);
  EXPECT_STREQ(ZrOqlCurrentFormat(date), "%Y-%m-%d");
  date.Reset();
  EXPECT_STREQ(ZrOqlCurrentFormat(date), "%m/%d/%Y");
  // A second Reset finds no override and must leave the default in place.
  date.Reset();
  EXPECT_STREQ(ZrOqlCurrentFormat(date), "%m/%d/%Y");
}

// A format text handed out stays as it was while other threads set and
// reset the format: a reader holds the text while it formats a value.
TEST_F(OqlFormats, AFormatHandedOutOutlivesLaterSetsAndResets) {
  ZrOqlFormatRecord& date = ZrOqlDateFormat();
  ASSERT_EQ(date.Set("%d.%m.%Y"), 0);
  // This is a plain pointer into the record's text, not a copy. The Set and the Reset below must
  // therefore neither free nor overwrite the text it points to.
  const char* held = ZrOqlCurrentFormat(date);
  ASSERT_EQ(date.Set("%Y-%m-%d"), 0);
  EXPECT_STREQ(held, "%d.%m.%Y");
  date.Reset();
  EXPECT_STREQ(held, "%d.%m.%Y");
  EXPECT_STREQ(ZrOqlCurrentFormat(date), "%m/%d/%Y");
  // Readers beside a thread that sets and resets see whole texts only.
  std::atomic<bool> done{false};
  // The readers count mismatches in an atomic, and the main thread checks the sum once after the
  // join. A text is torn when it is none of the three that the record can hold during the loop.
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        // Building the string reads the text up to its terminator while the other thread may be
        // replacing it, which is the moment a reader depends on the old text staying whole.
        const std::string text = ZrOqlFormatFor(kZrTypeDate);
        if (text != "%m/%d/%Y" && text != "%d.%m.%Y" && text != "%Y-%m-%d") ++torn;
      }
    });
  // No ASSERT may stand between here and the join: it would return early, and destroying a
  // joinable std::thread terminates the process.
  for (int i = 0; i < 20000; ++i) {
    date.Set(i % 2 == 0 ? "%d.%m.%Y" : "%Y-%m-%d");
    // Steps 0, 3, 6 and so on drop the override just set, so readers meet the default as well as
    // both overrides.
    if (i % 3 == 0) date.Reset();
  }
  // The flag has to be set before the join, because the readers loop until they see it.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(OqlFormats, ARecordWithoutDirectiveRefusesEverything) {
  ZrOqlFormatRecord empty("");
  // Code 3 comes from the record and not from the offered text: "%d" and "x" both get it.
  EXPECT_EQ(ZrOqlValidateFormat(empty, "%d"), 3);
  EXPECT_EQ(empty.Set("x"), 3);
  EXPECT_STREQ(ZrOqlCurrentFormat(empty), "");
  // A count below 1 is recomputed from the default before it is used.
  ZrOqlFormatRecord time("%H:%M");
  time.SetDirectiveCount(0);
  EXPECT_EQ(ZrOqlValidateFormat(time, "%M:%H"), 0);
  // Validation stores the recomputed count in the record: "%H:%M" has two directives, so the 0 set
  // above has become 2.
  EXPECT_EQ(time.GetDirectiveCount(), 2);
}

// Date, time and timestamp each have two type ids that share one record, while the interval has
// one. Ids of other kinds, and values such as 100 and -1, get a null pointer, so a caller has to
// check before using the text.
TEST_F(OqlFormats, FormatForTypeIds) {
  struct Case {
    char id;
    const char* expected;
  } cases[] = {
      {kZrTypeDate, "%m/%d/%Y"},          {kZrTypeODMGDate, "%m/%d/%Y"},
      {kZrTypeTime, "%H:%M:%S"},          {kZrTypeODMGTime, "%H:%M:%S"},
      {kZrTypeDateTime, "%m/%d/%Y %H:%M:%S"}, {kZrTypeODMGTimestamp, "%m/%d/%Y %H:%M:%S"},
      {kZrTypeODMGInterval, "%d %H:%M:%S"}, {kZrTypeRef, nullptr},
      {kZrTypeString, nullptr},           {kZrTypeInt, nullptr},
      {static_cast<char>(100), nullptr},  {static_cast<char>(-1), nullptr},
  };
  for (const auto& c : cases) {
    const char* got = ZrOqlFormatFor(c.id);
    if (c.expected == nullptr)
      EXPECT_EQ(got, nullptr) << int(c.id);
    else
      EXPECT_STREQ(got, c.expected) << int(c.id);
  }
  // An override of the time record must show through the ODMG id too.
  ASSERT_EQ(ZrOqlTimeFormat().Set("%S.%M.%H"), 0);
  EXPECT_STREQ(ZrOqlFormatFor(kZrTypeODMGTime), "%S.%M.%H");
}

}  // namespace
