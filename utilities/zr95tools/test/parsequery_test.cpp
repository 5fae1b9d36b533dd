// Tests of the condition text parser: the grammar text, the argument
// checks, each form of condition as it reaches the query stream (member,
// comparison value with modifiers, cardinality), boolean operators, sorts,
// sub-queries, casts, the error texts with their positions, and texts
// nested or chained deeper than the stack of a parse could follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zrbase.h"
#include "zrgenquery.h"
#include "zrmember.h"
#include "zrparset.h"
#include "zrparsequery.h"
#include "zrqformat.h"

namespace {

// A base whose dictionary is the in-memory one of the dictionary tests.
class DictBase : public ZrBase {
 public:
  explicit DictBase(ZrClassDict* dict) : dict_(dict) {}
  ZrClassDict* GetDictionary() override { return dict_; }

 private:
  ZrClassDict* dict_;
};

// The operations of a stream as lines: "bool N", "member M type T count C
// compare V card Q/O", "sort M order D used U max X opt A", "sub M card
// Q/O", "arg M text".
std::vector<std::string> Ops(ZrQuery* query) {
  std::vector<std::string> lines;
  query->Rewind();
  for (int guard = 0; guard < 100; ++guard) {
    ZrOpId op = ZrOpEnd;
    if (query->NextOperation(op) != 0 || op == ZrOpEnd) break;
    ZrClassId id, other;
    unsigned short member = 0, count = 0, compare = 0, mode = 0, options = 0;
    char type = 0;
    uint32_t card = 0;
    short used = 0, max = 0;
    ZrSortOp order = ZrAscending;
    unsigned char byte = 0;
    void* value = nullptr;
    ZrQuery* sub = nullptr;
    ZrString text;
    ZrParameterSet* params = nullptr;
    char line[256];
    switch (op) {
      case ZrOpMember:
        query->GetMember(id, member, type, count, &value, compare, card, mode);
        snprintf(line, sizeof line, "member %u type %d count %u compare 0x%x card %u/%u", member, type, count,
                 compare, card, mode);
        if (value != nullptr && type == 6 && count >= 1) {
          std::string values;
          for (unsigned i = 0; i < count; ++i) values += " " + std::to_string(static_cast<uint32_t*>(value)[i]);
          snprintf(line + strlen(line), sizeof line - strlen(line), " =%s", values.c_str());
        }
        delete[] static_cast<unsigned char*>(value);
        break;
      case ZrOpArgument:
        query->GetArgument(id, member, text, params);
        delete params;
        snprintf(line, sizeof line, "arg %u %s", member, text.StrGet());
        break;
      case ZrOpSortMember:
        query->GetSortMember(id, member, type, count, order, used, max, options);
        snprintf(line, sizeof line, "sort %u order %d used %d max %d opt %u", member, order, used, max, options);
        break;
      case ZrOpSubQuery:
        query->GetSubQuery(other, id, member, sub, card, mode);
        snprintf(line, sizeof line, "sub %u card %u/%u%s", member, card, mode, sub == nullptr ? " none" : "");
        break;
      case ZrOpBoolOp:
        query->GetBoolOp(byte);
        snprintf(line, sizeof line, "bool %u", byte);
        break;
      default:
        snprintf(line, sizeof line, "op %d", op);
        break;
    }
    lines.push_back(line);
  }
  return lines;
}

// Item: price (0, 32-bit), label (1, string), vec (2, 4 x 32-bit),
// numbers (3, set of 32-bit), owner (4, reference to Part), parts (5, set
// of Part), inner (6, embedded). Part: weight (0, 32-bit), next (1,
// reference to Part).
class ParseQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item = dict.Add<ZrMetaPersClass>("Item", ZrClassId(101, 1));
    part = dict.Add<ZrMetaPersClass>("Part", ZrClassId(102, 1));
    auto* ints = dict.Add<ZrMetaTypeSet>("IntSet", ZrClassId(103, 0));
    ints->SetTypeId(6);
    auto* parts = dict.Add<ZrMetaPersClassSet>("PartSet", ZrClassId(104, 0));
    Typed(part, "weight", 6, 1);
    auto* next = new ZrOnDemandMember;
    next->SetName(ZrString("next"));
    next->SetResolvedType(part->GetOwnHandle());
    part->AppendMember(next);
    Typed(item, "price", 6, 1);
    Typed(item, "label", 11, 1);
    Typed(item, "vec", 6, 4);
    auto* numbers = new ZrContainerMember;
    numbers->SetName(ZrString("numbers"));
    numbers->SetResolvedType(ints->GetOwnHandle());
    item->AppendMember(numbers);
    auto* owner = new ZrOnDemandMember;
    owner->SetName(ZrString("owner"));
    owner->SetResolvedType(part->GetOwnHandle());
    item->AppendMember(owner);
    auto* partList = new ZrContainerMember;
    partList->SetName(ZrString("parts"));
    partList->SetResolvedType(parts->GetOwnHandle());
    item->AppendMember(partList);
    auto* embedded = new ZrNonPersClassMember;
    embedded->SetName(ZrString("inner"));
    item->AppendMember(embedded);
  }
  void TearDown() override { Drop(); }
  // The caller frees the sub-queries of the chain with the query.
  void Drop() {
    if (query != nullptr) query->FreeSubQueries();
    delete query;
    query = nullptr;
  }

  static void Typed(ZrMetaClass* cls, const char* name, char type, uint32_t items) {
    auto* member = new ZrTypeMember;
    member->SetName(ZrString(name));
    member->SetTypeId(type);
    member->SetNumArrItems(items);
    if (items > 1) member->SetModifierBits(ZR_MOD_ARRAY);
    cls->AppendMember(member);
  }

  int Parse(const char* text) {
    Drop();
    return ParseQuery(text, &base, "Item", &query, error);
  }
  std::string Error() const { return error.StrGet() != nullptr ? error.StrGet() : ""; }

  TestDict dict;
  DictBase base{&dict};
  ZrMetaPersClass* item = nullptr;
  ZrMetaPersClass* part = nullptr;
  ZrQuery* query = nullptr;
  ZrString error;
};

}  // namespace

TEST_F(ParseQueryTest, HelpAndArguments) {
  // "help" and a null text: the sixteen grammar lines, result 0, no query.
  for (const char* text : {"help", static_cast<const char*>(nullptr)}) {
    query = reinterpret_cast<ZrQuery*>(&base);  // any pointer: it is set to null
    EXPECT_EQ(ParseQuery(text, &base, "Item", &query, error), 0);
    EXPECT_EQ(query, nullptr);
    std::string grammar = Error();
    EXPECT_EQ(std::count(grammar.begin(), grammar.end(), '\n'), 16);
    EXPECT_EQ(grammar.rfind("  <native_query_expr> := [<cast>] <expr>\n", 0), 0u);
    EXPECT_NE(grammar.find("    <sort>      := (only for queries) [ ASC <name> || DESC <name> \n"), std::string::npos);
    EXPECT_NE(grammar.find("    <cast>      := CAST <classname>\n"), std::string::npos);
  }
  // An empty text with a null query: a new empty query of the class.
  ASSERT_EQ(Parse(""), 0);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->IsEmpty(), 1);
  EXPECT_EQ(query->GetClassId().number, 101);
  // Unusable arguments.
  ZrQuery* none = nullptr;
  EXPECT_EQ(ParseQuery("", &base, "Item", &query, error), 0);
  EXPECT_EQ(Error(), "Invalid parameter");
  error = ZrString("");
  EXPECT_EQ(ParseQuery("== price 1", nullptr, "Item", &none, error), 0);
  EXPECT_EQ(Error(), "Invalid parameter");
  EXPECT_EQ(ParseQuery("== price 1", &base, nullptr, &none, error), 0);
  EXPECT_EQ(ParseQuery("== price 1", &base, "Item", nullptr, error), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ParseQueryTest, ConditionsReachTheStream) {
  struct Case {
    const char* text;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      // A quoted string value with a separator after the closing quote.
      {"== label \"a b\" ", {"member 1 type 11 count 1 compare 0x1 card 1/0"}},
      // The value as the last word of the text is accepted.
      {"> price 42", {"member 0 type 6 count 1 compare 0x4 card 1/0 = 42"}},
      {"IW == price 7", {"member 0 type 6 count 1 compare 0x11 card 1/0 = 7"}},
      {"IC ID <= price 7", {"member 0 type 6 count 1 compare 0x63 card 1/0 = 7"}},
      {"COUNT numbers >= 3", {"member 3 type 6 count 1 compare 0x7 card 3/5"}},
      {"COUNT numbers != 3", {"member 3 type 6 count 1 compare 0x7 card 3/6"}},
      // More values than the array holds: the first four.
      {"== vec {5 6 7 8 9}", {"member 2 type 6 count 4 compare 0x1 card 1/0 = 5 6 7 8"}},
      {"SETCOND == numbers 9 > 0x2", {"member 3 type 6 count 1 compare 0x1 card 2/4 = 9"}},
      {"== vec {1 2 '3' 4}", {"member 2 type 6 count 4 compare 0x1 card 1/0 = 1 2 3 4"}},
      {"AND == price 1 < price 9",
       {"bool 1", "member 0 type 6 count 1 compare 0x1 card 1/0 = 1",
        "member 0 type 6 count 1 compare 0x2 card 1/0 = 9"}},
      {"NOT;== price 1", {"bool 16", "member 0 type 6 count 1 compare 0x1 card 1/0 = 1"}},
      {"=<FT> label word", {"arg 1 word"}},
      {"ASC price DESC_X label 0x10 020 1 == price 5",
       {"bool 1", "sort 0 order 0 used -1 max -1 opt 0", "bool 1", "sort 1 order 1 used 16 max 16 opt 1",
        "member 0 type 6 count 1 compare 0x1 card 1/0 = 5"}},
      {"== owner ( == weight 3 )", {"sub 4 card 1/0"}},
      {"CARD == parts ( ) >= 1", {"sub 5 card 1/5 none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int result = Parse(c.text);
    ASSERT_GT(result, 0) << Error();
    EXPECT_LE(result, static_cast<int>(strlen(c.text)));
    EXPECT_EQ(Ops(query), c.ops);
  }
  // The whole expression is consumed, trailing separators included.
  EXPECT_EQ(Parse("== label \"a b\" ;"), 16);
  // A sub-query's own stream: the condition on the referenced class.
  ASSERT_GT(Parse("== owner (== weight 3)"), 0);
  query->Rewind();
  ZrOpId op = ZrOpEnd;
  ASSERT_EQ(query->NextOperation(op), 0);
  ZrClassId subClass, memberClass;
  unsigned short member = 0, mode = 0;
  uint32_t card = 0;
  ZrQuery* sub = nullptr;
  ASSERT_EQ(query->GetSubQuery(subClass, memberClass, member, sub, card, mode), 0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(Ops(sub), (std::vector<std::string>{"member 0 type 6 count 1 compare 0x1 card 1/0 = 3"}));
}

TEST_F(ParseQueryTest, CastMakesAQueryOnTheOtherClass) {
  ASSERT_GT(Parse("CAST Part == weight 2"), 0) << Error();
  EXPECT_EQ(query->GetClassId().number, 102);
  EXPECT_EQ(Ops(query), (std::vector<std::string>{"member 0 type 6 count 1 compare 0x1 card 1/0 = 2"}));
}

TEST_F(ParseQueryTest, ErrorsWithTheirPositions) {
  struct Case {
    const char* text;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"==", -2, "no unary operator"},
      {"== price 1 ==", 0, nullptr},  // one expression: the rest is not read
      {"FOO price 1", -4, "'FOO' unknown"},
      {"ASC", -3, "no unary operator"},
      {"ASC_X price 1 2", -15, "sortattr value missing"},
      {"ASC_X price ", -12, "minsig value missing"},
      {"COUNT numbers", -13, "set cardinality operator missing"},
      {"COUNT numbers =*= 3", -17, "invalid set cardinality operator"},
      {"COUNT numbers >=", -16, "set cardinality value missing"},
      {"== nothing 1", -12, "class 'Item' has no member 'nothing'"},
      {"== inner 1", -10, "member 'inner' is not a base type"},
      {"COUNT price >= 1", -16, "wrong usage of generic query"},
      {"== owner (FOO weight 1)", -13, "'FOO' unknown"},
      // A sub-query's members are those of the referenced class.
      {"== owner (== nothing 1)", -21, "class 'Part' has no member 'nothing'"},
      // A sub-query refused after its own sub-query was chained behind it
      // goes with that one (the address sanitizer's leak check sees it).
      {"== owner (AND == next (== weight 1) FOO x)", -39, "'FOO' unknown"},
      {"AND == price 1 BAR x", -19, "'BAR' unknown"},
      {"AND == price 1", -14, "unknown error"},
      // A refused value without a message of its own gets the general one.
      {"== vec {1 2}", -12, "error: -2123 for condition 'vec' == '1 2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    error = ZrString("");
    int result = Parse(c.text);
    if (c.message == nullptr) {
      EXPECT_GT(result, 0);
      continue;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Error(), c.message);
  }
  // CAST once the query holds conditions.
  ASSERT_GT(Parse("== price 1"), 0);
  error = ZrString("");
  EXPECT_EQ(ParseQuery("CAST Part == weight 1", &base, "Item", &query, error), -5);
  EXPECT_EQ(Error(), "syntax error for CAST");
}

// How deep a text nests. Operands chained after boolean operators ("OR c1
// OR c2 ...", "NOT NOT ... c") are read however many there are; first
// operands and sub-queries nested deeper than 256 are refused with a
// message at the position where the limit was reached, not followed until
// the parse runs out of stack.
TEST_F(ParseQueryTest, LongChainsAreReadAndDeepNestingIsRefused) {
  const int kLong = 100000;
  std::string chain;
  for (int i = 0; i < kLong; ++i) chain += "OR == price " + std::to_string(i) + " ";
  chain += "== price 1";
  ASSERT_EQ(Parse(chain.c_str()), static_cast<int>(chain.size())) << Error();
  int bools = 0, members = 0;
  query->Rewind();
  for (;;) {
    ZrOpId op = ZrOpEnd;
    if (query->NextOperation(op) != 0 || op == ZrOpEnd) break;
    if (op == ZrOpBoolOp) {
      unsigned char byte = 0;
      query->GetBoolOp(byte);
      ++bools;
    }
    if (op == ZrOpMember) {
      ZrClassId id;
      unsigned short member = 0, count = 0, compare = 0, mode = 0;
      char type = 0;
      uint32_t card = 0;
      void* value = nullptr;
      query->GetMember(id, member, type, count, &value, compare, card, mode);
      delete[] static_cast<unsigned char*>(value);
      ++members;
    }
  }
  EXPECT_EQ(bools, kLong);
  EXPECT_EQ(members, kLong + 1);
  std::string negations;
  for (int i = 0; i < kLong; ++i) negations += "NOT ";
  negations += "== price 1";
  EXPECT_EQ(Parse(negations.c_str()), static_cast<int>(negations.size())) << Error();
  // A missing last operand is still an error at the end of the text.
  EXPECT_EQ(Parse("OR == price 1 NOT "), -18);
  EXPECT_EQ(Error(), "unknown error");

  struct Case {
    std::string text;
    int result;  // 0: parsed whole
  };
  auto firstOperands = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "AND ";
    for (int i = 0; i <= n; ++i) text += "== price 1 ";
    return text;
  };
  auto subQueries = [](int n) {
    std::string text = "== owner (";
    for (int i = 1; i < n; ++i) text += "== next (";
    text += "== weight 1";
    return text + std::string(static_cast<size_t>(n), ')');
  };
  const Case cases[] = {
      {firstOperands(256), 0},
      {firstOperands(257), -4 * 257},
      {firstOperands(kLong), -4 * 257},
      {subQueries(256), 0},
      // Refused at the 257th "(": a sub-query's position counts from the
      // "(" of the one that holds it (9 in the outer text, 8 in each of
      // the 256 nested ones).
      {subQueries(257), -(9 + 256 * 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    error = ZrString("");
    const int result = Parse(c.text.c_str());
    if (c.result == 0) {
      EXPECT_EQ(result, static_cast<int>(c.text.size())) << Error();
      continue;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Error(), "expression nested too deeply");
  }
}
