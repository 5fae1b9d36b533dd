// The interpreter ZrOql over a base that reports itself open with the test
// schema's dictionary: the refusals of a missing or closed database, empty
// and malformed statements with their recorded codes and texts, Unicode
// statements, the debug switches (read in a process of its own, since
// flags stay set for the process), parsing from several threads, and the
// library's module entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oqlschemafixture.h"
#include "oqltestsupport.h"
#include "zrbase.h"
#include "zrconfiglookup.h"
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrprocess.h"

// Sends complete statements through ZrOql::Query and judges them by return code, result pointer
// and collected messages. Query first requires an open base and an open dictionary, answering
// -3006 otherwise, and only then looks at the text, answering -3003 if it cannot be parsed. Tests
// that switch on debug output run in a child process, and the thread manager set for the process
// is cleared again after use. The two C entry points are declared here by hand and called
// directly.
extern "C" const char* ZrDescribeDll(unsigned long*, unsigned long*, unsigned long*, unsigned long*,
                                     unsigned long*, const char**, const char**, const char**, int*,
                                     const char**, const char**);
extern "C" void GETZROQLINFO(const char**, int*, const char**, const char**, const char**);

namespace {

std::string Messages(ZrOql& oql) {
  // GetOqlErrMsg appends to the string it is given, so each call starts with a new one. Reading
  // does not clear the messages, and they can be fetched repeatedly.
  ZrString out;
  oql.GetOqlErrMsg(out);
  return out.StrGet();
}

class OqlInterpreter : public testing::Test {
 protected:
  // Queries need the dictionary open as well as the base, so every test of this fixture starts
  // with it opened.
  OqlInterpreter() { dict.SetState(ZrBaseOpened); }
  // The body runs before the members are destroyed, so the dictionary is closed while base, which
  // refers to it, still exists.
  ~OqlInterpreter() override { dict.SetState(ZrBaseUnconnected); }
  // Must stay declared before base, which takes its address: members are built in this order and
  // destroyed in reverse.
  OqlTestDict dict;
  OqlStateBase base{&dict};
};

TEST(OqlInterpreterWithoutBase, EveryStatementAnswersNoDatabase) {
  ZrOql oql(nullptr);
  // A non-null start value, never dereferenced, proves that Query sets the result to null even
  // when it refuses the statement.
  ZrOqlResult* result = reinterpret_cast<ZrOqlResult*>(1);
  EXPECT_EQ(oql.Query(ZrString("select p from p in PersonExtent"), result), -3006);
  EXPECT_EQ(result, nullptr);
  EXPECT_NE(Messages(oql).find("no Korvex database opened"), std::string::npos) << Messages(oql);
  // The texts of one call only: nothing of the earlier call stays.
  const std::string first = Messages(oql);
  // With an open base an empty text gives -3003; here the answer is still -3006, so the database
  // check comes before any look at the text.
  EXPECT_EQ(oql.Query(ZrString(""), result), -3006);
  EXPECT_EQ(Messages(oql), first);
  ZrString out("before ");
  oql.GetOqlErrMsg(out, ZrString("caller"));
  // The text already in the string must stay in front of the appended messages.
  EXPECT_EQ(std::strncmp(out.StrGet(), "before ", 7), 0);
  EXPECT_NE(std::string(out.StrGet()).find("caller"), std::string::npos) << out.StrGet();
}

TEST_F(OqlInterpreter, AClosedBaseOrDictionaryAnswersNoDatabase) {
  ZrOql oql(&base);
  ZrOqlResult* result = nullptr;
  // Only one of the two is closed at a time, first the base and then the dictionary, so each check
  // is seen to work alone. Being connected is not enough.
  base.SetState(ZrBaseConnected);
  EXPECT_EQ(oql.Query(ZrString("select p from p in PersonExtent"), result), -3006);
  base.SetState(ZrBaseOpened);
  dict.SetState(ZrBaseConnected);
  EXPECT_EQ(oql.Query(ZrString("select p from p in PersonExtent"), result), -3006);
  EXPECT_NE(Messages(oql).find("no Korvex database opened"), std::string::npos);
  EXPECT_EQ(result, nullptr);
}

TEST_F(OqlInterpreter, EmptyAndMalformedStatementsGiveTheRecordedCode) {
  ZrOql oql(&base);
  ZrOqlResult* result = nullptr;
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty OQL string not supported"},
      {"select p from p in", "in line: \n1:\"\""},
      {"select 1 +\n2 *", "in line: \n2:\"2 *\""},
      {"select ) from", "parse error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oql.Query(ZrString(c.text), result), -3003) << c.text;
    EXPECT_EQ(result, nullptr);
    // The line number and the quoted text show where parsing stopped: "select 1 +\n2 *" breaks off
    // at the end of its second line and is reported as 2:"2 *".
    EXPECT_NE(Messages(oql).find(c.message), std::string::npos) << c.text << "\n" << Messages(oql);
  }
}

// A sum of 32,000 terms nests deeper than the parser stack may: it is
// refused as the stack's overflow before the analyser walks it, while the
// longest sum within the limit is computed, both on a thread of 4 MiB (the
// sanitizers' frames are several times larger: 32 MiB there).
TEST_F(OqlInterpreter, SumsDeeperThanTheParserStackAreRefused) {
#ifdef ZR_SANITIZED
  const size_t stack = 32 * 1024 * 1024;
#else
  const size_t stack = 4 * 1024 * 1024;
#endif
  struct Case {
    int terms;
    int code;
  } cases[] = {{32000, -3003}, {9999, 0}};
  for (const Case& c : cases) {
    int rc = 1;
    std::string messages;
    long sum = 0;
    ASSERT_TRUE(RunOnSmallStack(stack, [&] {
      ZrOql oql(&base);
      ZrOqlResult* result = nullptr;
      rc = oql.Query(ZrString(Repeated("1", "+1", c.terms - 1).c_str()), result);
      messages = Messages(oql);
      if (result != nullptr && result->isBaseType() == 1 && result->GetVoidPtr() != nullptr)
        sum = static_cast<long>(*static_cast<const int64_t*>(result->GetVoidPtr()));
      delete result;
    }));
    EXPECT_EQ(rc, c.code) << c.terms << "\n" << messages.substr(0, 300);
    if (c.code != 0) {
      EXPECT_NE(messages.find("# -3003 : parser stack overflow at token '"), std::string::npos)
          << messages.substr(0, 300);
    } else {
      EXPECT_EQ(sum, c.terms);
    }
  }
}

// Every "not" over a number records a type error: a statement with 54,000
// of them is still refused with the first one's code.
TEST_F(OqlInterpreter, AStatementWithTensOfThousandsOfErrorsIsRefused) {
  const std::string chain = std::string(9000, '!') + "1";
  const std::string text = Repeated(chain, " or " + chain, 5);
  ZrOql oql(&base);
  ZrOqlResult* result = nullptr;
  EXPECT_EQ(oql.Query(ZrString(text.c_str()), result), -3005);
  EXPECT_EQ(result, nullptr);
  delete result;
}

TEST_F(OqlInterpreter, UnicodeStatementsParseAsTheirText) {
  ZrOql oql(&base);
  ZrOqlResult* result = nullptr;
  ZrString text("select p from p in");
  // Converts the text in place, so Query receives the Unicode form of an incomplete statement.
  ASSERT_EQ(text.MapToCodeSet(253), 0);
  EXPECT_EQ(oql.Query(text, result), -3003);
  // An empty statement has the same code -3003, so the message is needed to show that the text
  // itself was read.
  EXPECT_NE(Messages(oql).find("parse error"), std::string::npos) << Messages(oql);
  // A byte statement afterwards is read as bytes again.
  EXPECT_EQ(oql.Query(ZrString(""), result), -3003);
  EXPECT_NE(Messages(oql).find("empty OQL string not supported"), std::string::npos) << Messages(oql);
}

TEST_F(OqlInterpreter, AStatementInAnotherCodeSetGivesItsLiteralsBackInIt) {
  ZrOql oql(&base);
  ZrOqlResult* result = nullptr;
  // The statement is just a quoted literal. The escape ends after e4 because x is no hexadecimal
  // digit, so the content is two bytes.
  ZrString text("\"\xe4x\"");
  text.SetCodeSet(1);
  text.SetLanguage(7);
  ASSERT_EQ(oql.Query(text, result), 0) << Messages(oql);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->isBaseType(), 1);
  const auto* value = static_cast<const ZrString*>(result->GetVoidPtr());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetCodeSet(), 1);
  EXPECT_EQ(value->GetLanguage(), 7);
  // The bytes come back unchanged and without the quotes.
  EXPECT_STREQ(value->StrGet(), "\xe4x");
  // The caller owns the result and deletes it only after the last use of value.
  delete result;
}

TEST_F(OqlInterpreter, ParsesInSeveralThreadsDoNotMix) {
  // Each thread has its own interpreter and its own failure counter, so only the base and the
  // parser's shared state can be mixed up. The counters are read after the joins.
  auto run = [this](const char* text, const char* message, int* failures) {
    ZrOql oql(&base);
    for (int i = 0; i < 1000; ++i) {
      ZrOqlResult* result = nullptr;
      int rc = oql.Query(ZrString(text), result);
      delete result;
      if (rc != -3003 || Messages(oql).find(message) == std::string::npos) ++*failures;
    }
  };
  // Lock 19 of the process's thread manager serialises the parses.
  ZrProcessThreadMgr() = &OqlTestThreadMgr();
  int first = 0, second = 0;
  std::thread a(run, "select 1 + 2 *", "in line: \n1:", &first);
  std::thread b(run, "select p\n\nfrom p in", "\n3:\"from p in\"", &second);
  a.join();
  b.join();
  // Cleared only after both joins, since the running parses use the manager's lock.
  ZrProcessThreadMgr() = nullptr;
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

TEST_F(OqlInterpreter, TheQuerySwitchShowsEveryLaterStatement) {
  // In this style the child starts the test program anew, so flags kept for the process begin
  // unset.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's standard error. Both statements must appear, the
  // second one after the switch was turned off.
  EXPECT_EXIT(
      {
        static QueryTraceConfig config;
        DefaultConfig(&config);
        ZrOql oql(&base);
        ZrOqlResult* result = nullptr;
        oql.Query(ZrString("select p from"), result);
        // Switched off again: the flag stays for the process.
        config.on = 0;
        oql.Query(ZrString("select q from"), result);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "OQL query: select p from\r\n(.|\n)*OQL query: select q from");
}

// Answers the keys of `keys` in the sections they name with 1.
class DebugKeysConfig : public ZrConfigLookup {
 public:
  struct Key {
    const char* section;  // null: top level
    const char* key;
  };
  explicit DebugKeysConfig(std::vector<Key> keys) : keys_(std::move(keys)) {}
  // Only the first path element is compared, as the section; a null path or a null first element
  // stands for the top level. Without a match value is left untouched.
  int Get(const char* key, int32_t& value, const char** path) override {
    const char* section = path != nullptr ? path[0] : nullptr;
    for (const Key& k : keys_) {
      // Comparing the null states first keeps strcmp from ever receiving a null section.
      bool sameSection = (k.section == nullptr) == (section == nullptr) &&
                         (section == nullptr || std::strcmp(k.section, section) == 0);
      if (sameSection && std::strcmp(k.key, key) == 0) {
        value = 1;
        return 0;
      }
    }
    return -2751;
  }
  int Get(const char*, unsigned short&, const char**) override { return -2751; }
  int Get(const char*, const char*&, const char**) override { return -2751; }

 private:
  std::vector<Key> keys_;
};

TEST_F(OqlInterpreter, TreeAndTypeSwitchesDumpAfterParsing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<DebugKeysConfig::Key> keys;
    const char* output;  // on standard error, as a regular expression
  } cases[] = {
      // The tree, node by node, then the types; no statement trace.
      {{{"debug", "oqlTree"}, {"debug", "oqlTypes"}},
       "^ Name     : [a-z_]+\t Symbol   : (.|\n)*Printing ZrOqlTypeSys at (.|\n)*$"},
      {{{"debug", "oqlTypes"}}, "^Printing ZrOqlTypeSys at [^\n]*\r?\n(.|\n)*$"},
      // Each rewrite of a path, before and after.
      {{{"debug", "oqlPathExpressions"}},
       "^Building pathexpression: (.|\n)*before transformation : (.|\n)*after transformation  : "},
      // Outside section "debug" the keys switch nothing.
      {{{nullptr, "oqlTree"}, {"other", "oqlTypes"}, {nullptr, "oqlQuery"}}, "^$"},
  };
  // The child runs this test again up to the same EXPECT_EXIT, so it reaches the same case and
  // builds its keys itself. The pattern "^$" demands that nothing at all is written.
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          static DebugKeysConfig* config = new DebugKeysConfig(c.keys);
          DefaultConfig(config);
          ZrOql oql(&base);
          ZrOqlResult* result = nullptr;
          oql.Query(ZrString("select p from p in PersonExtent where p.age > 1 + 2"), result);
          delete result;
          std::exit(0);
        },
        testing::ExitedWithCode(0), c.output);
  }
}

TEST(OqlModule, DescribesItself) {
  unsigned long major = 0, minor = 0, ifc = 0, build = 0, hotfix = 0;
  const char *module = nullptr, *time = nullptr, *label = nullptr, *tool = nullptr, *extra = nullptr;
  int toolVersion = 0;
  const char* description =
      ZrDescribeDll(&major, &minor, &ifc, &build, &hotfix, &module, &time, &label, &toolVersion, &tool, &extra);
  EXPECT_STREQ(description, "Korvex OQL");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(ifc, 23u);
  EXPECT_EQ(build, 262u);
  EXPECT_EQ(hotfix, 0u);
  EXPECT_STREQ(module, "zr95query");
  EXPECT_STREQ(label, "unknown");
  EXPECT_STREQ(extra, "");
  const char *infoDescription = nullptr, *infoModule = nullptr;
  // Null is passed for the values not wanted here; only the description and the module name are
  // fetched.
  GETZROQLINFO(nullptr, nullptr, &infoDescription, nullptr, &infoModule);
  // The numbers checked above, 9, 5, 23, 262 and 0, are joined with dots, and a blank follows the
  // last one.
  EXPECT_STREQ(infoDescription, "Korvex OQL 9.5.23.262.0 ");
  EXPECT_STREQ(infoModule, "zr95query");
}

}  // namespace
