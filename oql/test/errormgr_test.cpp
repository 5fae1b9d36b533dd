// The error manager: the message table, the two message forms and the
// console output of recorded errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "oqltestsupport.h"
#include "zrconfiglookup.h"
#include "zrerror.h"
#include "zroqlerror.h"

namespace {

// ZrError writes into the local buffer, and the conversion to std::string copies the text before
// that buffer goes out of scope. Returning a pointer to the buffer instead would leave it
// dangling.
std::string Catalog(int code) {
  char buffer[ZR_ERROR_TEXT_SIZE];
  return ZrError(buffer, "", code, 1);
}

// Several codes share one text, and the sign of a code matters: -3003 is the syntax error, while
// 3003 is the NULL reference in a projection. The last three rows take their expected text from
// ZrError itself, so they check that the manager answers with the catalog's text for codes outside
// its own table.
TEST(OqlErrorMgr, MessageTable) {
  ZrOqlErrorMgr errors;
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {-3037, "function 'element()' can only be applied to collections with 1 element"},
      {-3038, "function 'element()' can only be applied to collections"},
      {-3002, "illegal type"},
      {-3030, "illegal type"},
      {-3007, "oql parsetree corrupted"},
      {-3008, "oql parsetree corrupted"},
      {-3028, "error accessing object members"},
      {-3043, "error accessing object members"},
      {-3029, "illegeal type in projection of result-set "},
      {-3099, "fatal error occurred"},
      {-3003, "syntax error"},
      {3003, "NULL reference in projection"},
      {-3060, Catalog(-3060)},
      {-3048, Catalog(-3048)},
      {-2000, Catalog(-2000)},
  };
  for (const Case& c : cases) EXPECT_EQ(errors.GetErrorMessage(c.code).StrGet(), c.text) << c.code;
}

// AddError accepts a complete error or a bare code; a bare code is recorded with an empty text,
// not with its message from the table.
TEST(OqlErrorMgr, RecordsInOrderAndClears) {
  ZrOqlErrorMgr errors;
  errors.AddError(ZrOqlError(-3005, "T1"));
  errors.AddError(-3003);
  ASSERT_EQ(errors.Count(), 2);
  EXPECT_EQ(errors[0].Code(), -3005);
  EXPECT_STREQ(errors[0].Text().StrGet(), "T1");
  EXPECT_EQ(errors[1].Code(), -3003);
  EXPECT_TRUE(errors[1].Text().IsEmpty());
  errors.Clear();
  EXPECT_EQ(errors.Count(), 0);
}

// A 16-bit count would wrap here: 70001 - 65536 = 4465. The different last code shows that index
// 70000 reaches the last entry and not a wrapped one.
TEST(OqlErrorMgr, CountsBeyondSixteenBits) {
  ZrOqlErrorMgr errors;
  for (int i = 0; i < 70000; ++i) errors.AddError(-3005);
  errors.AddError(-3006);
  EXPECT_EQ(errors.Count(), 70001);
  EXPECT_EQ(errors[70000].Code(), -3006);
}

TEST(OqlErrorMgr, ErrorAssignment) {
  ZrOqlError e(-3005, "text");
  ZrOqlError copy(e);
  // Assigning a bare code replaces the whole error, so the old text goes too. The copy made before
  // must keep its own text for the assignment further down.
  e = -3003;
  EXPECT_EQ(e.Code(), -3003);
  EXPECT_TRUE(e.Text().IsEmpty());
  e = copy;
  // The reference makes the next line a self-assignment; code and text must survive it.
  ZrOqlError& same = e;
  e = same;
  EXPECT_EQ(e.Code(), -3005);
  EXPECT_STREQ(e.Text().StrGet(), "text");
}

TEST(OqlErrorMgr, OqlErrMsgForms) {
  ZrOqlErrorMgr errors;
  ZrString out("pre\n");
  errors.GetOqlErrMsg(out, ZrString("Query"));
  EXPECT_STREQ(out.StrGet(), "pre\n");  // no errors: unchanged

  // Two errors give three lines: a head line with the code recorded last, -3003, and its table
  // message, then each error in order with its own text.
  errors.AddError(ZrOqlError(-3005, "T1"));
  errors.AddError(ZrOqlError(-3003, "T2"));
  ZrString plain;
  errors.GetOqlErrMsg(plain);
  EXPECT_STREQ(plain.StrGet(), "# -3003 : syntax error\n# -3005 : T1\n# -3003 : T2\n");

  // A name puts one more line in front; the rest equals the form without a name.
  ZrString named;
  errors.GetOqlErrMsg(named, ZrString("ZrOql::Query"));
  EXPECT_EQ(std::string(named.StrGet()),
            "An error occurres in function/method \"ZrOql::Query\"\n" + std::string(plain.StrGet()));

  ZrString unnamed;
  errors.GetOqlErrMsg(unnamed, ZrString(""));
  EXPECT_STREQ(unnamed.StrGet(), plain.StrGet());
}

// The text of many errors ends with the last whole line that fits a
// string, also in a process without configuration, where an overflowing
// string ends the process.
TEST(OqlErrorMgr, OqlErrMsgOfManyErrorsStopsAtTheStringLimit) {
  // The threadsafe style runs the test program again for the child process, so the changed
  // configuration and the exit stay out of the process that runs the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DefaultConfig(nullptr);
        ZrOqlErrorMgr errors;
        for (int i = 0; i < 1000; ++i) errors.AddError(ZrOqlError(-3005, std::string(100, 't').c_str()));
        ZrString out;
        errors.GetOqlErrMsg(out);
        // "# -3005 : type error" and as many lines "# -3005 : ttt..." as fit
        // within the 0xFFFD bytes of a string (its terminator among them).
        const std::string head = "# -3005 : type error\n";
        const std::string line = "# -3005 : " + std::string(100, 't') + "\n";
        const size_t lines = (kZrStringMaxSize - 1 - head.size()) / line.size();
        std::string expected = head;
        for (size_t i = 0; i < lines; ++i) expected += line;
        std::exit(out.StrGet() == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(OqlErrorMgr, PrintOnConsole) {
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  ZrOqlErrorMgr errors;
  // Without errors not even an empty write may reach the sink.
  errors.PrintOn(console);
  EXPECT_TRUE(sink.events.empty());

  errors.AddError(ZrOqlError(-3013, "removing symbol x from symboltable"));
  errors.AddError(-3003);
  // The console form prints the recorded text in quotes, so the bare code gives empty quotes and
  // not "syntax error". Lines end with \r\n here, unlike the \n of GetOqlErrMsg.
  console << errors;
  EXPECT_EQ(sink.Written(), "-3013:\"removing symbol x from symboltable\"\r\n-3003:\"\"\r\n");
}

}  // namespace
