// Embedded queries over an open test base with the test schema (class
// Person with age and name): the placeholder count, binding and unbinding,
// the bound values compiled into the kernel query exactly as bound (a bound
// text never changes the statement's structure), the pending errors, the
// literal formats, delivery refusals, and OQL_Query without a base.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "oqlschemafixture.h"
#include "oqltestsupport.h"
#include "recordingcreator.h"
#include "zrdate.h"
#include "zrembeddedoql.h"
#include "zristring.h"
#include "zrobject.h"
#include "zrtypetext.h"

namespace {

std::string MemberValues(ZrQuery* q);

class EmbeddedOql : public OqlSchemaFixture {
 protected:
  EmbeddedOql() { dict.SetState(ZrBaseOpened); }
  ~EmbeddedOql() override { dict.SetState(ZrBaseUnconnected); }
  // The compiled kernel query of the statement as bound so far, or the
  // code; with values: the bytes of its member values.
  std::string Compiled(ZrEmbeddedOql& query, bool values = false) {
    ZrQuery* compiled = nullptr;
    int rc = query.GetQuery(compiled, &base, ZrClassId());
    if (rc < 0) return "error " + std::to_string(rc);
    if (compiled == nullptr) return "none";
    return values ? MemberValues(compiled) : Transcript(compiled);
  }
  static std::string Messages(ZrEmbeddedOql& query) {
    ZrString out;
    query.GetOqlErrMsg(out);
    return out.StrGet();
  }
  OqlStateBase base{&dict};
};

// The bytes of every member value of the kernel query, in hex.
std::string MemberValues(ZrQuery* q) {
  std::string out;
  q->Rewind();
  for (int guard = 0; guard < 100; ++guard) {
    ZrOpId op = ZrOpEnd;
    if (q->NextOperation(op) != 0 || op == ZrOpEnd) break;
    if (op == ZrOpBoolOp) {
      unsigned char b = 0;
      q->GetBoolOp(b);
      continue;
    }
    if (op != ZrOpMember) break;
    ZrClassId id;
    unsigned short member = 0, count = 0, compare = 0, mode = 0;
    char type = 0;
    uint32_t quant = 0;
    void* value = nullptr;
    if (q->GetMember(id, member, type, count, &value, compare, quant, mode) != 0) return out + "<error>";
    const uint32_t length = q->GetLastValueLength();
    static const char* digits = "0123456789ABCDEF";
    out += out.empty() ? "" : " ";
    for (uint32_t i = 0; i < length; ++i) {
      const unsigned char b = static_cast<unsigned char*>(value)[i];
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    delete[] static_cast<unsigned char*>(value);
  }
  return out;
}

const char* kByAgeAndName = "select p from p in PersonExtent where p.age > $1 and p.name = $2";

TEST(EmbeddedOqlText, PlaceholdersAreCountedOutsideStrings) {
  struct Case {
    const char* text;
    uint16_t count;
  } cases[] = {
      {"select p from p in PersonExtent", 0},
      {kByAgeAndName, 2},
      {"select p from p in PersonExtent where p.name = \"$1\"", 0},
      {"select p from p in PersonExtent where p.name = \"a$\" or p.age = $1", 1},
      {"p.age > $1 and p.age < $1 + $12", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZrEmbeddedOql::CountPlaceholders(ZrString(c.text)), c.count) << c.text;
    // The same text in Unicode.
    ZrString unicode(c.text);
    ASSERT_EQ(unicode.MapToCodeSet(253), 0);
    EXPECT_EQ(ZrEmbeddedOql::CountPlaceholders(unicode), c.count) << c.text;
  }
}

TEST_F(EmbeddedOql, BoundValuesAreComparedAsBound) {
  ZrEmbeddedOql query(kByAgeAndName, &base);
  query << 30 << "a\"b";
  EXPECT_EQ(query.BoundCount(), 2);
  // The trace text writes the string quoted with the quote escaped.
  EXPECT_STREQ(query.CurrentText().StrGet(),
               "select p from p in PersonExtent where p.age > 30 and p.name = \"a\\\"b\"");
  EXPECT_EQ(Compiled(query), "SetBoolOp(1) PutMember(100,0,2,1,30,20,1,0) PutMember(100,1,11,1,9B,17,1,0)")
      << Messages(query);
  EXPECT_EQ(query.BoundCount(), 0);
  query << 30 << "a\"b";
  // The string's image: length, the characters, terminator, code set.
  EXPECT_EQ(Compiled(query, true), "1E000000 0700000061226200FF") << Messages(query);
  // Unbound again after the execution.
  EXPECT_EQ(query.BoundCount(), 0);
  EXPECT_STREQ(query.CurrentText().StrGet(), kByAgeAndName);
}

TEST_F(EmbeddedOql, BoundTextNeverChangesTheStatement) {
  const char* byName = "select p from p in PersonExtent where p.name = $1";
  struct Case {
    const char* text;
    const char* queries;
  } cases[] = {
      // The image of the compared value: length, characters, terminator
      // and code set.
      {") or (1=1", "0D00000029206F722028313D3100FF"},
      {"$2", "06000000243200FF"},
      {"\\\"", "060000005C2200FF"},
  };
  for (const Case& c : cases) {
    ZrEmbeddedOql query(byName, &base);
    query << c.text;
    EXPECT_EQ(Compiled(query, true), c.queries) << c.text << "\n" << Messages(query);
  }
  // A bound "$2" is not rewritten by the binding of $2.
  ZrEmbeddedOql two("select p from p in PersonExtent where p.name = $1 or p.name = $2", &base);
  two << "$2" << "x";
  EXPECT_EQ(Compiled(two, true), "06000000243200FF 050000007800FF") << Messages(two);
  // A bound quote character stays one character.
  ZrEmbeddedOql quote("select p from p in PersonExtent where p.initial = $1", &base);
  quote << '"';
  EXPECT_EQ(Compiled(quote, true), "22") << Messages(quote);
  // A typed value with a quote and a backslash in its text.
  ZrEmbeddedOql typed("select p from p in PersonExtent where p.nick = $1", &base);
  ZrIString text("a\"\\b");
  typed << text;
  // The printed text goes into the constructor's string unescaped in the
  // trace; the statement keeps its one comparison.
  EXPECT_STREQ(typed.CurrentText().StrGet(),
               "select p from p in PersonExtent where p.nick = ZrIString(\"a\"\\b\")");
  EXPECT_EQ(Compiled(typed).rfind("PutMember(100,8,20,1,", 0), 0u) << Compiled(typed) << Messages(typed);
  // The compared value holds exactly the bound characters, round after
  // round (its image: form flags, 16-bit length, characters, terminator).
  const struct {
    const char* text;
    const char* image;
  } typedCases[] = {{"a\"\\b", "40050061225C6200"}, {"cd", "400300636400"}, {"ab", "400300616200"}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : typedCases) {
      typed << ZrIString(c.text);
      EXPECT_EQ(Compiled(typed, true), c.image) << c.text << " round " << round << "\n" << Messages(typed);
    }
  }
}

TEST_F(EmbeddedOql, ParameterCountsAndPendingErrors) {
  ZrEmbeddedOql query(kByAgeAndName, &base);
  query << 30;
  EXPECT_EQ(Compiled(query), "error -3070");
  EXPECT_NE(Messages(query).find("wrong number of parameters in OQL query"), std::string::npos);
  query << "x";
  EXPECT_NE(Compiled(query).rfind("error", 0), 0u);
  // Executed once: bind again before the next execution.
  EXPECT_EQ(Compiled(query), "error -3070");
  // $1 twice needs one binding; the count comes back after the execution.
  ZrEmbeddedOql twice("select p from p in PersonExtent where p.age > $1 or p.age < $1", &base);
  EXPECT_EQ(twice.PlaceholderCount(), 2);
  twice << 4;
  EXPECT_EQ(twice.PlaceholderCount(), 1);
  EXPECT_EQ(Compiled(twice), "SetBoolOp(2) PutMember(100,0,2,1,4,20,1,0) PutMember(100,0,2,1,4,18,1,0)")
      << Messages(twice);
  EXPECT_EQ(twice.PlaceholderCount(), 2);
  // Pending errors of bindings that could not be done.
  ZrEmbeddedOql pending("select p from p in PersonExtent where p.age > $1", &base);
  pending << std::numeric_limits<double>::infinity();
  EXPECT_EQ(Compiled(pending), "error -3024");
  ZrObject* object = nullptr;
  pending << object;
  EXPECT_EQ(Compiled(pending), "error -2999");
  // Typed values need a type manager.
  ZrEmbeddedOql noBase("select p from p in PersonExtent where p.birth = $1", nullptr);
  noBase << ZrDate();
  ZrObjectSet* set = nullptr;
  EXPECT_EQ(noBase.oql_execute(set), -2012);
}

// A statement given as Unicode text binds its parameters as the same
// statement in bytes does; its current text stays in its code set.
TEST_F(EmbeddedOql, AUnicodeStatementBindsItsParameters) {
  ZrString text("select p from p in PersonExtent where p.age > $1 or p.age < $1");
  ASSERT_EQ(text.MapToCodeSet(253), 0);
  ZrEmbeddedOql query(text, &base);
  EXPECT_EQ(query.PlaceholderCount(), 2);
  query << 4;
  EXPECT_EQ(query.BoundCount(), 1);
  EXPECT_EQ(query.PlaceholderCount(), 1);
  EXPECT_EQ(query.CurrentText().GetCodeSet(), 253);
  EXPECT_STREQ(ZrEightBitText(query.CurrentText()).StrGet(),
               "select p from p in PersonExtent where p.age > 4 or p.age < 4");
  EXPECT_EQ(Compiled(query), "SetBoolOp(2) PutMember(100,0,2,1,4,20,1,0) PutMember(100,0,2,1,4,18,1,0)")
      << Messages(query);
  // Unbound again: executing without a binding is refused.
  EXPECT_EQ(Compiled(query), "error -3070");
}

TEST_F(EmbeddedOql, FloatsShowFifteenDigitsInTheText) {
  ZrEmbeddedOql query("select p from p in PersonExtent where p.age > $1", &base);
  query << 0.5;
  EXPECT_STREQ(query.CurrentText().StrGet(), "select p from p in PersonExtent where p.age > 0.500000000000000");
  // The trace shows the statement with the bound literal (flags stay set
  // for the process: in a process of its own).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static QueryTraceConfig config;
        DefaultConfig(&config);
        Compiled(query);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "OQL query: select p from p in PersonExtent where p.age > 0.500000000000000\r\n");
}

TEST_F(EmbeddedOql, ValuesAreDeliveredByKindAndTypeCharacter) {
  ZrEmbeddedOql query("$1 + 2", &base);
  query << 40;
  int64_t value = 0;
  char type = 26;
  EXPECT_EQ(query.oql_execute(&value, type), 0) << Messages(query);
  EXPECT_EQ(value, 42);
  // Another type character, another kind of target.
  query << 40;
  type = 2;
  EXPECT_EQ(query.oql_execute(&value, type), -3071);
  EXPECT_NE(Messages(query).find("result of OQL query has a different type"), std::string::npos);
  query << 40;
  ZrObject* object = nullptr;
  EXPECT_EQ(query.oql_execute(object), -3071);
  EXPECT_EQ(object, nullptr);
}

// An integer literal with a bound 64-bit integer is computed in 64 bits on
// either side (a 32-bit computation would lose the high word), and the
// value has the type character 26.
TEST_F(EmbeddedOql, AnIntegerLiteralWithABound64BitValueIs64Bit) {
  const long big = (1L << 32) + 5;
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"$1 + 2", (int64_t{1} << 32) + 7},
               {"2 - $1", -(int64_t{1} << 32) - 3},
               {"$1 * 3", 3 * ((int64_t{1} << 32) + 5)},
               {"$1 / 2", (int64_t{1} << 31) + 2}};
  for (const Case& c : cases) {
    ZrEmbeddedOql query(c.text, &base);
    query << big;
    int64_t value = 0;
    char type = 26;
    EXPECT_EQ(query.oql_execute(&value, type), 0) << c.text << " " << Messages(query);
    EXPECT_EQ(value, c.value) << c.text;
    // Not a 32-bit value.
    query << big;
    type = 2;
    EXPECT_EQ(query.oql_execute(&value, type), -3071) << c.text;
  }
}

TEST_F(EmbeddedOql, DatesAreBoundInTheCurrentFormat) {
  ZrDate date;
  date.year = 2003;
  date.month = 12;
  date.day = 31;
  struct Case {
    const char* format;  // null: the default
    const char* text;
  } cases[] = {
      {"%d.%m.%Y", "select p from p in PersonExtent where p.birth = ZrDate(\"31.12.2003\")"},
      {nullptr, "select p from p in PersonExtent where p.birth = ZrDate(\"12/31/2003\")"},
  };
  for (const Case& c : cases) {
    if (c.format != nullptr)
      ASSERT_EQ(ZrEmbeddedOql::SetDateFormatString(c.format), 0);
    else
      ZrEmbeddedOql::ResetDateFormatString();
    ZrEmbeddedOql query("select p from p in PersonExtent where p.birth = $1", &base);
    query << date;
    EXPECT_STREQ(query.CurrentText().StrGet(), c.text);
    // Year 2003 (D3 07), month 12, day 31.
    EXPECT_EQ(Compiled(query, true), "D3070C1F") << Messages(query);
  }
  ZrEmbeddedOql::ResetDateFormatString();
}

TEST_F(EmbeddedOql, ACopyKeepsTheTextAndCountsButOpensItsOwnBase) {
  ZrEmbeddedOql query(kByAgeAndName, &base);
  query << 30;
  ZrEmbeddedOql copy(query);
  EXPECT_STREQ(copy.SourceText().StrGet(), kByAgeAndName);
  EXPECT_EQ(copy.PlaceholderCount(), 2);
  EXPECT_EQ(copy.BoundCount(), 1);
  // Without a process root no base of its own can be opened.
  EXPECT_EQ(copy.GetBase(), nullptr);
  ZrObjectSet* set = nullptr;
  copy << "x";
  EXPECT_EQ(copy.oql_execute(set), -3006);
}

TEST(EmbeddedOqlFormats, SetResetAndRefuse) {
  EXPECT_STREQ(ZrEmbeddedOql::GetDateFormatString(), "%m/%d/%Y");
  EXPECT_EQ(ZrEmbeddedOql::SetDateFormatString("%d.%m.%Y"), 0);
  EXPECT_STREQ(ZrEmbeddedOql::GetDateFormatString(), "%d.%m.%Y");
  EXPECT_EQ(ZrEmbeddedOql::SetDateFormatString("%d.%m"), 1);
  EXPECT_STREQ(ZrEmbeddedOql::GetDateFormatString(), "%d.%m.%Y");
  ZrEmbeddedOql::ResetDateFormatString();
  EXPECT_STREQ(ZrEmbeddedOql::GetDateFormatString(), "%m/%d/%Y");
  EXPECT_STREQ(ZrEmbeddedOql::GetTimeFormatString(), "%H:%M:%S");
  EXPECT_STREQ(ZrEmbeddedOql::GetDateTimeFormatString(), "%m/%d/%Y %H:%M:%S");
  EXPECT_STREQ(ZrEmbeddedOql::GetIntervalFormatString(), "%d %H:%M:%S");
}

TEST(OqlQuery, WithoutABaseThereIsNoQuery) {
  OQL_Query query(nullptr, "select p from p in PersonExtent where p.age > $1");
  EXPECT_EQ(query.Embedded(), nullptr);
  query << 3;
  ZrObjectSet* set = nullptr;
  EXPECT_EQ(oql_execute(query, set), -2002);
  ZrString out("x");
  EXPECT_STREQ(query.GetOqlErrMsg(out).StrGet(), "x");
}

}  // namespace

namespace {

TEST_F(EmbeddedOql, ACompiledQueryKeepsItsSubQueries) {
  {
    ZrEmbeddedOql query("select p from p in PersonExtent, c in p.children where c.age > $1 and p.age < $2", &base);
    query << 3 << 9;
    ZrQuery* compiled = nullptr;
    ASSERT_EQ(query.GetQuery(compiled, &base, ZrClassId()), 0) << Messages(query);
    ASSERT_NE(compiled, nullptr);
    // The children's condition is a sub-query chained to the query, which
    // owns it from now on (the query's owner frees the chain).
    EXPECT_EQ(Transcript(compiled), "SetBoolOp(1) PutMember(100,0,2,1,9,18,1,0) PutSubQuery(100,4,1,5)");
    ASSERT_NE(compiled->GetNext(), nullptr);
    EXPECT_EQ(Transcript(compiled->GetNext()), "PutMember(100,0,2,1,3,20,1,0)");
    EXPECT_EQ(compiled->GetNext()->GetNext(), nullptr);
    // Compiled again: a new chain replaces the first.
    query << 4 << 8;
    ASSERT_EQ(query.GetQuery(compiled, &base, ZrClassId()), 0) << Messages(query);
    ASSERT_NE(compiled->GetNext(), nullptr);
    EXPECT_EQ(Transcript(compiled->GetNext()), "PutMember(100,0,2,1,4,20,1,0)");
  }
  // A nested variable's query is chained too.
  ZrEmbeddedOql nested("select p from p in PersonExtent, c in p.children, d in c.children where d.age > 1", &base);
  ZrQuery* compiled = nullptr;
  ASSERT_EQ(nested.GetQuery(compiled, &base, ZrClassId()), 0) << Messages(nested);
  int chained = 0;
  for (ZrQuery* q = compiled->GetNext(); q != nullptr && chained < 10; q = q->GetNext()) ++chained;
  EXPECT_EQ(chained, 2);
}

}  // namespace
