// The analyser over parsed and typed statements of the test schema (class
// Person with age (long), name, friend and children): the kernel query of
// each statement read back as a transcript of its operation stream, the
// folding of constant conditions and expressions, the value calculator's
// table, the refusals with their codes and texts, and the result handles
// of selects and element().
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "handletestsets.h"
#include "oqlschemafixture.h"
#include "recordingcreator.h"
#include "resdescfixture.h"
#include "zrconfiglookup.h"
#include "zroqlanalyser.h"
#include "zroqlcalc.h"
#include "zroqlhandle.h"
#include "zroqllock.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

class OqlAnalyser : public OqlSchemaFixture {
 protected:
  OqlAnalyser() {
    creator = new RecordingCreator(&errors, &descs);
    analyser = std::make_unique<ZrOqlAnalyser>(nullptr, &tree, &system, &errors, 1, creator);
  }
  void TearDown() override {
    delete result;
    result = nullptr;
    analyser.reset();
    OqlSchemaFixture::TearDown();
  }
  // Parses, types and analyses one statement as the interpreter does.
  int Run(const std::string& text, ZrMetaClass* filterClass = nullptr) {
    ZrOqlLock lock("analyser test");
    delete result;
    result = nullptr;
    analyser->Reset();
    creator->made.clear();
    tree.Reset();
    errors.Clear();
    system.Clear();
    // The receiver's class is the type of `this`.
    if (filterClass != nullptr) tree.SetExpectedResultType(filterClass->GetName().StrGet());
    int parsed = ZrOqlParseStatement(tree, text.c_str());
    if (parsed != 0) return -10000 - parsed;
    errors.Clear();
    analyser->SetTree(&tree);
    analyser->SetDeliveryKind(ZrQueryCreator::kObjectSet);
    return analyser->Analyse(result, filterClass);
  }
  // The kernel query of the statement.
  std::string Kernel() const { return analyser->GetQuery() != nullptr ? Transcript(analyser->GetQuery()) : "none"; }
  std::string LastText() const { return errors.Count() > 0 ? errors[errors.Count() - 1].Text().StrGet() : ""; }
  bool HasText(const std::string& text) const {
    for (short i = 0; i < errors.Count(); ++i)
      if (text == errors[i].Text().StrGet()) return true;
    return false;
  }
  // The value of a basic handle as a 64-bit integer.
  static int64_t IntegerOf(ZrOqlHandle* h) {
    if (h == nullptr || h->GetVoidPtr() == nullptr) return -999;
    int64_t v = 0;
    switch (h->GetTypeId()) {
      case 26: std::memcpy(&v, h->GetVoidPtr(), 8); return v;
      case 2: case 7: { int32_t w = 0; std::memcpy(&w, h->GetVoidPtr(), 4); return w; }
      case 27: return *static_cast<unsigned char*>(h->GetVoidPtr());
      default: return -998;
    }
  }

  TestDescDict descs;
  RecordingCreator* creator = nullptr;  // owned by the analyser
  std::unique_ptr<ZrOqlAnalyser> analyser;
  ZrOqlHandle* result = nullptr;
};

// Every query the statement made, in creation order.
std::string AllQueries(RecordingCreator* creator) {
  std::string all;
  for (ZrGenericQuery* q : creator->made) all += (all.empty() ? "" : " | ") + Transcript(q);
  return all;
}

TEST_F(OqlAnalyser, KernelQueriesOfConditions) {
  struct Case {
    const char* where;
    const char* queries;  // of the statement's variables, in creation order
  } cases[] = {
      // Constant conditions make the query constant.
      {"1 = 2", "SetConstant(0)"},
      {"1 = 1", "SetConstant(1)"},
      {"", "SetConstant(1)"},
      {"1 < 2 and p.age > 3", "PutMember(100,0,2,1,3,20,1,0)"},
      {"2 < 1 and p.age > 3", "SetConstant(0)"},
      {"1 = 1 or p.age > 3", "SetConstant(1)"},
      {"1 = 2 or p.age > 3", "PutMember(100,0,2,1,3,20,1,0)"},
      {"not (1 = 1)", "SetConstant(0)"},
      {"not (1 = 2)", "SetConstant(1)"},
      // Compare operations: the operator, the default option 0x10 and the
      // option words; like takes the options alone.
      {"p.name = \"x*\"", "PutMember(100,1,11,1,8B,17,1,0)"},
      {"p.name like \"x*\"", "PutMember(100,1,11,1,8B,1,1,0)"},
      {"p.name not like \"x*\"", "PutMember(100,1,11,1,8B,6,1,0)"},
      {"p.name =<IGNORECASE> \"x\"", "PutMember(100,1,11,1,7B,49,1,0)"},
      {"p.age != 3", "PutMember(100,0,2,1,3,22,1,0)"},
      {"p.age >= 3", "PutMember(100,0,2,1,3,21,1,0)"},
      {"p.age <= 3", "PutMember(100,0,2,1,3,19,1,0)"},
      {"p.age < 3", "PutMember(100,0,2,1,3,18,1,0)"},
      // A value first is mirrored.
      {"3 < p.age", "PutMember(100,0,2,1,3,20,1,0)"},
      {"3 >= p.age", "PutMember(100,0,2,1,3,19,1,0)"},
      // Folded values are compared.
      {"p.age > 7 mod 2", "PutMember(100,0,2,1,1,20,1,0)"},
      {"p.age > -3", "PutMember(100,0,2,1,-3,20,1,0)"},
      {"p.age > 2 * 3 + 1", "PutMember(100,0,2,1,7,20,1,0)"},
      // Boolean operators before their operands.
      {"not (p.age > 3)", "SetBoolOp(16) PutMember(100,0,2,1,3,20,1,0)"},
      {"p.age > 3 and p.name = \"x\"", "SetBoolOp(1) PutMember(100,0,2,1,3,20,1,0) PutMember(100,1,11,1,7B,17,1,0)"},
      {"p.age > 3 or p.age < 1", "SetBoolOp(2) PutMember(100,0,2,1,3,20,1,0) PutMember(100,0,2,1,1,18,1,0)"},
      // Members of referenced and embedded objects are sub-queries; an
      // empty sub-query stands for true.
      {"p.friend.age > 3", "PutMember(100,0,2,1,3,20,1,0) | PutSubQuery(100,3,1,0)"},
      {"p.friend", "SetConstant(1) | PutSubQuery(100,3,1,0)"},
      {"p.age > 3 and p.friend.age > 3",
       "SetBoolOp(1) PutMember(100,0,2,1,3,20,1,0) PutSubQuery(100,3,1,0) | PutMember(100,0,2,1,3,20,1,0)"},
      // Quantifiers and counts over a collection member: the count
      // condition joins the sub-query (at least one, all, the count).
      {"exists c in p.children: c.age > 3", "PutMember(100,0,2,1,3,20,1,0) | PutSubQuery(100,4,1,5)"},
      {"for all c in p.children: c.age > 3", "PutMember(100,0,2,1,3,20,1,0) | PutSubQuery(100,4,4294967295,1)"},
      {"count(p.children) > 2", "SetConstant(1) | PutSubQuery(100,4,2,4)"},
      {"count(p.children) = 0", "SetConstant(1) | PutSubQuery(100,4,0,1)"},
      // A select over a collection member inside a condition.
      {"exists(select c from c in p.children where c.age > 3)",
       "PutMember(100,0,2,1,3,20,1,0) | PutSubQuery(100,4,1,5)"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("select p from p in PersonExtent") + (*c.where != 0 ? " where " : "") + c.where;
    EXPECT_EQ(Run(text), 0) << text << "\n" << AllErrors();
    EXPECT_EQ(AllQueries(creator), c.queries) << text;
    // The statement's query is the one the extent ran.
    ASSERT_EQ(creator->extents.size(), 1u) << text;
    ASSERT_EQ(creator->extents[0]->queries.size(), 1u) << text;
    EXPECT_EQ(creator->extents[0]->queries[0], analyser->GetQuery()) << text;
    creator->extents.clear();
  }
}

TEST_F(OqlAnalyser, SecondVariableOverACollectionMemberIsASubQuery) {
  ASSERT_EQ(Run("select p from p in PersonExtent, c in p.children where c.age > 3"), 0) << AllErrors();
  // c's condition in a query of its own, linked into p's over member 4
  // (children) with at least one element matching (count 1, operator >=).
  EXPECT_EQ(AllQueries(creator), "PutMember(100,0,2,1,3,20,1,0) | PutSubQuery(100,4,1,5)");
  EXPECT_EQ(analyser->GetQuery(), creator->made.back());
  // With a condition on both.
  ASSERT_EQ(Run("select p from p in PersonExtent, c in p.children where p.age < 9 and c.age > 3"), 0) << AllErrors();
  EXPECT_EQ(AllQueries(creator),
            "SetBoolOp(1) PutMember(100,0,2,1,9,18,1,0) PutSubQuery(100,4,1,5) | PutMember(100,0,2,1,3,20,1,0)");
  // The declarations are counted from 1 in the from clause's failure text.
  EXPECT_EQ(Run("select p from p in PersonExtent, c in p.name"), -3002);
  EXPECT_TRUE(HasText(": \"p.name\" collection type expected in variable declaration")) << AllErrors();
  EXPECT_TRUE(HasText("handling variable declaration")) << AllErrors();
  EXPECT_TRUE(HasText("handling 2. 'from' part of select statement")) << AllErrors();
  EXPECT_EQ(LastText(), "select .. from .. where ..");
  // The collection member variable cannot be selected after the query.
  EXPECT_EQ(Run("select c from p in PersonExtent, c in p.children"), -3001);
  EXPECT_TRUE(HasText("selection of collection-members not supported in the current Korvex-OQL version"))
      << AllErrors();
}

TEST_F(OqlAnalyser, RefusedStatementsAndTheirTexts) {
  struct Case {
    const char* text;
    int code;
    const char* first;  // the innermost text
  } cases[] = {
      {"select min(p.age) from p in PersonExtent", -3001, "function min()"},
      {"select max(p.age) from p in PersonExtent", -3001, "function max()"},
      {"", -3003, "empty OQL string not supported"},
      {"select p from p in PersonExtent where p.age = p.age", -3025,
       "forall or exists can not be used in a comparison expression"},
      {"select p from p in PersonExtent where (p.age > 3) = true", -3025,
       "true or false can not be used in a comparison expression"},
      {"select distinct p.age from p in PersonExtent", -3001,
       "keyword \"distinct\" is not implemented for member projections"},
      {"select p from p in PersonExtent where p.age > 7 / 0", -3041, ""},
      {"select p from p in PersonExtent where p.age > 7 mod 0", -3041, ""},
      {"select p from p in PersonExtent where p.age > (-9223372036854775807 - 1) / -1", -3042, ""},
      {"select p from p in PersonExtent where 1.5 < 2", -3042, ""},
      {"select p from p in PersonExtent where \"a\" = \"b\"", -3042, ""},
      // A variable over a member collection outside a condition.
      {"select c from c in p.children", -3003, "select .. from .. where .."},
      {"element(1)", -3038, ""},
      {"select p from p in PersonExtent where exists(select distinct c from c in p.children)", -3001,
       "keyword \"distinct\" is not implemented for sub-queries on collections"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.text), c.code) << c.text << "\n" << AllErrors();
    ASSERT_GT(errors.Count(), 0) << c.text;
    EXPECT_EQ(errors[0].Code(), c.code) << c.text;
    EXPECT_STREQ(errors[0].Text().StrGet(), c.first) << c.text << "\n" << AllErrors();
    EXPECT_EQ(result, nullptr) << c.text;
  }
  // Grouping clauses have no translation: the kind's text; group and
  // order clauses together are no ordering clause.
  struct Grouping {
    const char* tail;
    int code;
    const char* text;
  } groupings[] = {
      {"group by p.age", -3001, "statement group"},
      {"having p.age > 3", -3001, "having statement"},
      {"group by p.age having p.age > 3", -3001, ""},
      {"group by p.age having p.age > 3 order by p.age", -3001, ""},
      {"having p.age > 3 order by p.age", -3001, ""},
      {"group by p.age order by p.age", -3003, nullptr},
  };
  for (const Grouping& g : groupings) {
    for (const char* where : {"", " where p.age < 9"}) {
      std::string text = std::string("select p from p in PersonExtent") + where + " " + g.tail;
      EXPECT_EQ(Run(text), g.code) << text << "\n" << AllErrors();
      EXPECT_EQ(result, nullptr) << text;
      if (g.text != nullptr) {
        ASSERT_GT(errors.Count(), 0) << text;
        EXPECT_EQ(errors[0].Code(), g.code) << text;
        EXPECT_STREQ(errors[0].Text().StrGet(), g.text) << text;
      }
    }
  }
  // The contexts on the way out, innermost first.
  Run("select p from p in PersonExtent where p.age > 7 / 0");
  EXPECT_EQ(AllErrors(),
            "-3041 \n-3041 handling arithmetic operator\n-3041 handling comparison\n-3041 select .. from .. where ..\n");
  // A null node.
  ZrOqlHandle* h = nullptr;
  EXPECT_EQ(analyser->Dispatch(h, nullptr), -3007);
  EXPECT_EQ(LastText(), "oql parsetree corrupted");
  // After a failing statement the next one runs clean.
  EXPECT_EQ(Run("select p from p in PersonExtent where p.age = p.age"), -3025);
  EXPECT_EQ(Run("select p from p in PersonExtent where p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(errors.Count(), 0);
  EXPECT_EQ(AllQueries(creator), "PutMember(100,0,2,1,3,20,1,0)");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrObjectSet(), 1);
}

TEST_F(OqlAnalyser, DistinctOfAVariableRunsAndIsRefusedWhenOnlyCompiled) {
  EXPECT_EQ(Run("select distinct p from p in PersonExtent where p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(AllQueries(creator), "PutMember(100,0,2,1,3,20,1,0)");
  // A result lives no longer than the creator that made it.
  delete result;
  result = nullptr;
  auto* compiling = new RecordingCreator(&errors, &descs);
  analyser = std::make_unique<ZrOqlAnalyser>(nullptr, &tree, &system, &errors, 0, compiling);
  creator = compiling;
  EXPECT_EQ(Run("select distinct p from p in PersonExtent where p.age > 3"), -3001);
  EXPECT_EQ(FirstText(), "keyword \"distinct\" is not suported in filter expressions");
  // Without distinct the query is built but not run.
  EXPECT_EQ(Run("select p from p in PersonExtent where p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(Kernel(), "PutMember(100,0,2,1,3,20,1,0)");
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(creator->extents.size(), 1u);
  EXPECT_TRUE(creator->extents[0]->queries.empty());
}

TEST_F(OqlAnalyser, ResultsOfSelectsCountsQuantifiersAndElement) {
  CountingObject first, second;
  // The objects every result set holds.
  creator->resultElements = {&first};
  ASSERT_EQ(Run("select p from p in PersonExtent where p.age > 3"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrObjectSet(), 1);
  EXPECT_EQ(result->GetNum(), 1);
  // element() of one element gives it.
  ASSERT_EQ(Run("element(select p from p in PersonExtent where p.age > 3)"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->cast2ZrObject(), &first);
  // count and exists over a known collection.
  ASSERT_EQ(Run("select count(p) from p in PersonExtent"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetTypeId(), 7);
  EXPECT_EQ(IntegerOf(result), 1);
  ASSERT_EQ(Run("exists(select p from p in PersonExtent)"), 0) << AllErrors();
  EXPECT_EQ(result->GetTypeId(), 27);
  EXPECT_EQ(IntegerOf(result), 1);
  creator->resultElements = {&first, &second};
  ASSERT_EQ(Run("select count(p) from p in PersonExtent where p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(IntegerOf(result), 2);
  EXPECT_EQ(Run("element(select p from p in PersonExtent)"), -3037);
  EXPECT_EQ(LastText(), "handling element operator");
  creator->resultElements.clear();
  ASSERT_EQ(Run("exists(select p from p in PersonExtent)"), 0) << AllErrors();
  EXPECT_EQ(IntegerOf(result), 0);
  EXPECT_EQ(Run("element(select p from p in PersonExtent)"), -3037);
  // A quantifier over an extent: the matching objects decide.
  ASSERT_EQ(Run("exists p in PersonExtent: p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(Kernel(), "PutMember(100,0,2,1,3,20,1,0)");
  EXPECT_EQ(IntegerOf(result), 0);
  creator->resultElements = {&first};
  ASSERT_EQ(Run("exists p in PersonExtent: p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(IntegerOf(result), 1);
}

TEST_F(OqlAnalyser, ConstantExpressionsFold) {
  struct Case {
    const char* text;
    char type;
    int64_t value;
  } cases[] = {
      {"7 mod 2", 26, 1},
      {"-7 mod 2", 26, -1},
      {"7 / 2", 26, 3},
      {"2 * 3 - 10", 26, -4},
      {"+5", 26, 5},
      {"1 = 1", 27, 1},
      {"1 < 2 and 2 < 1", 27, 0},
      {"not (1 = 2)", 27, 1},
      {"3 >= 3", 27, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.text), 0) << c.text << "\n" << AllErrors();
    ASSERT_NE(result, nullptr) << c.text;
    EXPECT_EQ(result->GetTypeId(), c.type) << c.text;
    EXPECT_EQ(IntegerOf(result), c.value) << c.text;
  }
  // A double result keeps its value and retypes the node as double.
  ASSERT_EQ(Run("1.5 + 2.5"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetTypeId(), 3);
  double d = 0;
  std::memcpy(&d, result->GetVoidPtr(), sizeof d);
  EXPECT_EQ(d, 4.0);
  EXPECT_EQ(TypeName(Statement()), "double");
  EXPECT_EQ(Run("1.5 mod 2.5"), -3042);
}

TEST(OqlCalculator, OperationsByValueClass) {
  ZrOqlCalculator calc(nullptr);
  const int32_t l7 = 7, l0 = 0, lm1 = -1, lmin = std::numeric_limits<int32_t>::min();
  const int64_t q7 = 7, q2 = 2, q0 = 0, qm1 = -1, qmin = std::numeric_limits<int64_t>::min();
  const double d15 = 1.5, d2 = 2;
  const unsigned char yes = 1;
  ZrString s1("a"), s2("a");
  auto run = [&](const void* a, char ta, const void* b, char tb, ZrOqlHandle* (ZrOqlCalculator::*op)(),
                 std::string& out) {
    calc.PrepareValues(a, ta, b, tb);
    std::unique_ptr<ZrOqlHandle> h((calc.*op)());
    if (h == nullptr) {
      out = "error " + std::to_string(calc.Error());
      return;
    }
    out = std::to_string(int(h->GetTypeId())) + ":";
    switch (h->GetTypeId()) {
      case 2: { int32_t v; std::memcpy(&v, h->GetVoidPtr(), 4); out += std::to_string(v); break; }
      case 26: { int64_t v; std::memcpy(&v, h->GetVoidPtr(), 8); out += std::to_string(v); break; }
      case 3: { double v; std::memcpy(&v, h->GetVoidPtr(), 8); out += std::to_string(v); break; }
      case 27: out += std::to_string(*static_cast<unsigned char*>(h->GetVoidPtr())); break;
    }
  };
  struct Case {
    const void* a;
    char ta;
    const void* b;
    char tb;
    ZrOqlHandle* (ZrOqlCalculator::*op)();
    const char* expected;
  } cases[] = {
      {&q7, 26, &q2, 26, &ZrOqlCalculator::Mod, "26:1"},
      {&l7, 2, &q2, 26, &ZrOqlCalculator::Plus, "26:9"},   // a long with a 64-bit value is 64-bit
      {&q2, 26, &l7, 7, &ZrOqlCalculator::Minus, "26:-5"},
      {&l7, 2, &l7, 2, &ZrOqlCalculator::Mult, "2:49"},
      {&l7, 2, &l0, 2, &ZrOqlCalculator::Div, "error -3041"},
      {&l7, 2, &l0, 2, &ZrOqlCalculator::Mod, "error -3041"},
      {&q7, 26, &q0, 26, &ZrOqlCalculator::Div, "error -3041"},
      {&q7, 26, &q0, 26, &ZrOqlCalculator::Mod, "error -3041"},
      {&lmin, 2, &lm1, 2, &ZrOqlCalculator::Div, "error -3042"},
      {&lmin, 2, &lm1, 2, &ZrOqlCalculator::Mod, "error -3042"},
      {&qmin, 26, &qm1, 26, &ZrOqlCalculator::Div, "error -3042"},
      {&d15, 3, &d2, 3, &ZrOqlCalculator::Plus, "3:3.500000"},
      {&d15, 3, &d2, 3, &ZrOqlCalculator::Mod, "error -3042"},
      {&d15, 3, &q2, 26, &ZrOqlCalculator::Less, "error -3042"},  // doubles and integers never mix
      {&d15, 3, &d2, 3, &ZrOqlCalculator::Less, "27:1"},
      {&s1, 11, &s2, 11, &ZrOqlCalculator::Equal, "error -3042"},  // strings are not numeric
      {&yes, 27, &l7, 2, &ZrOqlCalculator::And, "27:1"},
      {&yes, 27, &l0, 2, &ZrOqlCalculator::Or, "27:1"},
      {&l0, 2, &l0, 2, &ZrOqlCalculator::Or, "27:0"},
      {&d15, 3, &d2, 3, &ZrOqlCalculator::And, "error 0"},  // no result, no error
      {&q7, 26, &q7, 26, &ZrOqlCalculator::GreaterEqual, "27:1"},
      {&q7, 26, &q2, 26, &ZrOqlCalculator::NotEqual, "27:1"},
  };
  for (const Case& c : cases) {
    std::string out;
    run(c.a, c.ta, c.b, c.tb, c.op, out);
    EXPECT_EQ(out, c.expected) << int(c.ta) << " " << int(c.tb);
  }
  // A missing operand.
  EXPECT_EQ(calc.PrepareValues(nullptr, 2, &l7, 2), -3042);
  EXPECT_EQ(calc.Plus(), nullptr);
}

TEST_F(OqlAnalyser, UnaryMinusOnlyOnLongDoubleAndInt64) {
  // A count is an int (type character 7): unary minus refuses it.
  EXPECT_EQ(Run("- count(select p from p in PersonExtent)"), -3002) << AllErrors();
  EXPECT_EQ(LastText(), "handling arithmetic operator");
  ASSERT_EQ(Run("- 2.5"), 0) << AllErrors();
  double d = 0;
  std::memcpy(&d, result->GetVoidPtr(), sizeof d);
  EXPECT_EQ(d, -2.5);
}

class OqlFilter : public OqlAnalyser {
 protected:
  OqlFilter() {
    creator = new RecordingCreator(&errors, &descs);
    analyser = std::make_unique<ZrOqlAnalyser>(nullptr, &tree, &system, &errors, 0, creator);
  }
  int Filter(const std::string& text) { return Run(text, person); }
};

TEST_F(OqlFilter, ConditionOnThisIsOneQueryOverTheReceiversClass) {
  ASSERT_EQ(Filter("this.age > 3"), 0) << AllErrors();
  EXPECT_EQ(Kernel(), "PutMember(100,0,2,1,3,20,1,0)");
  ASSERT_EQ(Filter("this.age > 3 and 1 = 2"), 0) << AllErrors();
  EXPECT_EQ(Kernel(), "SetConstant(0)");
  ASSERT_EQ(Filter("this.age > 3 or 2 = 2"), 0) << AllErrors();
  EXPECT_EQ(Kernel(), "SetConstant(1)");
  EXPECT_EQ(Filter("1 = 1"), -3003);
  EXPECT_EQ(LastText(), "The query string must contain 'this'");
  // A select is analysed as a plain statement.
  ASSERT_EQ(Filter("select p from p in PersonExtent where p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(Kernel(), "PutMember(100,0,2,1,3,20,1,0)");
}

// A configuration that answers "oqlODMG12" with 1.
class Odmg12Config : public ZrConfigLookup {
 public:
  int Get(const char* key, int32_t& value, const char**) override {
    if (std::strcmp(key, "oqlODMG12") != 0) return -2751;
    value = 1;
    return 0;
  }
  int Get(const char* key, unsigned short& value, const char**) override {
    if (std::strcmp(key, "oqlODMG12") != 0) return -2751;
    value = 1;
    return 0;
  }
  int Get(const char*, const char*&, const char**) override { return -2751; }
};

// The option is read once per process: the case runs in a process of its
// own, which answers the compare operations of = and like as exit code.
TEST_F(OqlAnalyser, Odmg12DropsTheDefaultCompareOption) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto compareOf = [this](const char* where) {
    Run(std::string("select p from p in PersonExtent where ") + where);
    std::string t = Kernel();
    // PutMember(class,member,type,count,value,compare,...)
    size_t at = 0;
    for (int i = 0; i < 5 && at != std::string::npos; ++i) at = t.find(',', at + 1);
    return at == std::string::npos ? -1 : std::atoi(t.c_str() + at + 1);
  };
  EXPECT_EXIT(
      {
        static Odmg12Config config;
        DefaultConfig(&config);
        int equal = compareOf("p.name = \"x*\"");
        int like = compareOf("p.name like \"x*\"");
        std::exit(equal * 10 + like);
      },
      testing::ExitedWithCode(11), "");
  // Here, without the key: 0x11 and 1.
  EXPECT_EQ(compareOf("p.name = \"x*\""), 0x11);
  EXPECT_EQ(compareOf("p.name like \"x*\""), 1);
}

// An object of a prepared class in memory of its own.
class PetObject : public ZrObject {
 public:
  explicit PetObject(ZrMetaPersClass* cls) : memory(cls->GetInstanceSize() / 8 + 8, 0) {
    SetMetaTypeHandle(cls->GetOwnHandle());
  }
  void* GetStartAddress() override { return memory.data(); }
  void* GetBaseAddress() override { return memory.data(); }
  std::vector<uint64_t> memory;
};

// A result set that keeps what a projection appends.
class CollectingSet : public CountingSet {
 public:
  CollectingSet() : CountingSet(&deaths) {}
  int Append(ZrObject* element, int) override {
    elements.push_back(element);
    return 0;
  }
  using ZrObjectSet::Append;
  static int deaths;
};
int CollectingSet::deaths = 0;

void* MakeObjectSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return new CollectingSet(); }
void* MakeLongSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return new ZrCSet(4, 2, nullptr, 0); }

// A prepared class Pet (age, a long, and mate, a Pet by pointer) whose
// objects live in memory, and the set descriptions that projections of its
// members are collected into.
class OqlProjection : public OqlAnalyser {
 protected:
  OqlProjection() {
    // Not yet prepared (link state 1): Prepare lays out its members.
    pet = dict.Add<ZrMetaPersClass>("Pet", ZrClassId(110, 0), 1);
    schema.classes.push_back(pet);
    auto link = [this](ZrMember* member, const char* name, int32_t access) {
      member->SetName(ZrString(name));
      member->SetAccessMethod(access);
      member->SetLinkState(ZR_MEMBER_LINKED);
      pet->AppendMember(member);
    };
    auto* age = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    age->SetTypeId(kZrTypeLong);
    link(age, "age", ZR_BY_VALUE);
    auto* mate = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    mate->SetResolvedType(pet->GetOwnHandle());
    link(mate, "mate", ZR_BY_POINTER);
    EXPECT_EQ(pet->Prepare(), 0);
    auto* pets = dict.Add<ZrMetaPersClassSet>("PetIndirectLSet", ZrClassId(111, 0));
    pets->SetSetType(ZrSET_L);
    pets->SetElementDesc(pet);
    pets->SetHooks(&MakeObjectSet, nullptr, nullptr, nullptr);
    char buffer[64] = {};
    std::string longSetName = std::string(dict.GetTypeMgr()->NameGet(kZrTypeLong, buffer)) + "LSet";
    longs = dict.Add<ZrMetaTypeSet>(longSetName.c_str(), ZrClassId(112, 0));
    longs->SetTypeId(kZrTypeLong);
    longs->SetHooks(&MakeLongSet, nullptr, nullptr, nullptr);
    // The analyser over the dictionary, where the collectors find them.
    creator = new RecordingCreator(&errors, &descs);
    analyser = std::make_unique<ZrOqlAnalyser>(&dict, &tree, &system, &errors, 1, creator);
  }
  std::unique_ptr<PetObject> Pet(int32_t age, PetObject* mate) {
    auto object = std::make_unique<PetObject>(pet);
    void* address = nullptr;
    EXPECT_EQ(ZrMemberAccessor(pet, ZrString("age")).Of(object.get())._Get(address, kZrTypeLong), 0);
    if (address == nullptr) return object;
    std::memcpy(address, &age, sizeof age);
    EXPECT_EQ(ZrMemberAccessor(pet, ZrString("mate")).Of(object.get())._Get(address, 100), 0);
    if (address == nullptr) return object;
    void* pointer = static_cast<ZrObject*>(mate);
    std::memcpy(address, &pointer, sizeof pointer);
    return object;
  }

  ZrMetaPersClass* pet = nullptr;
  ZrMetaTypeSet* longs = nullptr;
};

TEST_F(OqlProjection, BasicMemberGivesAValueSetOfItsType) {
  auto a = Pet(3, nullptr), b = Pet(5, nullptr);
  creator->resultElements = {a.get(), b.get()};
  ASSERT_EQ(Run("select p.age from p in PetExtent where p.age > 1"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrSet(), 1);
  EXPECT_EQ(result->GetDesc(), longs);
  ASSERT_EQ(result->GetNum(), 2);
  for (long i = 0; i < 2; ++i) {
    ZrOqlHandle* element = nullptr;
    ASSERT_EQ(result->GetElement(element, i), 0);
    EXPECT_EQ(element->GetTypeId(), kZrTypeLong);
    EXPECT_EQ(IntegerOf(element), i == 0 ? 3 : 5);
    result->ReleaseElement(element);
  }
  // Nothing selected: an empty set of the same kind.
  creator->resultElements.clear();
  ASSERT_EQ(Run("select p.age from p in PetExtent"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrSet(), 1);
  EXPECT_EQ(result->GetNum(), 0);
}

TEST_F(OqlProjection, ReferenceMemberLeavesOutNullReferences) {
  auto a = Pet(1, nullptr);
  auto b = Pet(2, a.get());
  auto c = Pet(3, nullptr);
  auto d = Pet(4, b.get());
  creator->resultElements = {a.get(), b.get(), c.get(), d.get()};
  ASSERT_EQ(Run("select p.mate from p in PetExtent"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrObjectSet(), 1);
  ASSERT_EQ(result->GetNum(), 2);
  auto* set = dynamic_cast<CollectingSet*>(result->cast2ZrObjectSet());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->elements, (std::vector<ZrObject*>{a.get(), b.get()}));
  // Through a reference to a member of the referenced object.
  ASSERT_EQ(Run("select p.mate.age from p in PetExtent"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetNum(), 2);
  ZrOqlHandle* element = nullptr;
  ASSERT_EQ(result->GetElement(element, 1), 0);
  EXPECT_EQ(IntegerOf(element), 2);
  result->ReleaseElement(element);
}

// An object-valued member projected over an empty result: no collector is
// made (no set of the member's class is created), and the statement keeps
// the empty selection as its result. Over objects whose references are
// all unset the result is an empty set of the projected kind (it was the
// selected objects themselves).
TEST_F(OqlProjection, NothingToProjectGivesAnEmptyResult) {
  creator->resultElements.clear();
  const int deathsBefore = CollectingSet::deaths;
  ASSERT_EQ(Run("select p.mate from p in PetExtent"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrObjectSet(), 1);
  EXPECT_EQ(result->GetNum(), 0);
  EXPECT_EQ(dynamic_cast<CollectingSet*>(result->cast2ZrObjectSet()), nullptr);
  delete result;
  result = nullptr;
  EXPECT_EQ(CollectingSet::deaths, deathsBefore);
  auto a = Pet(1, nullptr), b = Pet(2, nullptr);
  creator->resultElements = {a.get(), b.get()};
  ASSERT_EQ(Run("select p.mate from p in PetExtent"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrObjectSet(), 1);
  EXPECT_EQ(result->GetNum(), 0);
  // Made by the set description of Pet, not by the creator.
  EXPECT_NE(dynamic_cast<CollectingSet*>(result->cast2ZrObjectSet()), nullptr);
  // The same through an unset reference to a basic member: an empty value
  // set of its type.
  ASSERT_EQ(Run("select p.mate.age from p in PetExtent"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrSet(), 1);
  EXPECT_EQ(result->GetDesc(), longs);
  EXPECT_EQ(result->GetNum(), 0);
}

}  // namespace

namespace {

TEST_F(OqlAnalyser, SortKeysBecomeSortMembersEachWithItsDirection) {
  struct Case {
    const char* text;
    const char* queries;  // PutSortMember(class, member, type, 0 ascending / 1 descending)
  } cases[] = {
      {"select p from p in PersonExtent order by p.age", "SetBoolOp(1) PutSortMember(100,0,2,0) SetConstant(1)"},
      {"select p from p in PersonExtent order by p.age desc", "SetBoolOp(1) PutSortMember(100,0,2,1) SetConstant(1)"},
      // Every key keeps its own direction; "and" before every key but the last.
      {"select p from p in PersonExtent order by p.name desc, p.age",
       "SetBoolOp(1) SetBoolOp(1) PutSortMember(100,1,11,1) PutSortMember(100,0,2,0) SetConstant(1)"},
      {"select p from p in PersonExtent where p.age > 50 order by p.name desc, p.age asc",
       "SetBoolOp(1) SetBoolOp(1) PutSortMember(100,1,11,1) PutSortMember(100,0,2,0) PutMember(100,0,2,1,50,20,1,0)"},
      // Through a reference member: the referenced object's query sorts,
      // linked into the variable's query as sub-query.
      {"select p from p in PersonExtent order by p.friend.age desc",
       "PutSortMember(100,0,2,1) | SetBoolOp(1) PutSubQuery(100,3,1,0) SetConstant(1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.text), 0) << c.text << "\n" << AllErrors();
    EXPECT_EQ(AllQueries(creator), c.queries) << c.text;
    creator->extents.clear();
  }
}

TEST_F(OqlAnalyser, ASortKeyOfALongPathSortsByItsLastMember) {
  // Through n references: the last object's query sorts by age, each
  // referenced object's query linked as sub-query of the one before.
  for (int n : {2, 63, 64, 70}) {
    std::string text = "select p from p in PersonExtent order by p";
    for (int i = 0; i < n; ++i) text += ".friend";
    text += ".age desc";
    ASSERT_EQ(Run(text), 0) << n << "\n" << AllErrors();
    const std::string queries = AllQueries(creator);
    EXPECT_EQ(queries.rfind("PutSortMember(", 0), 0u) << n << ": " << queries.substr(0, 80);
    EXPECT_EQ(queries.find("PutSortMember("), queries.rfind("PutSortMember(")) << n;
    EXPECT_EQ(queries.compare(0, 25, "PutSortMember(100,0,2,1) "), 0) << n << ": " << queries.substr(0, 80);
    int links = 0;
    for (size_t at = queries.find("PutSubQuery(100,3,1,0)"); at != std::string::npos;
         at = queries.find("PutSubQuery(100,3,1,0)", at + 1))
      ++links;
    EXPECT_EQ(links, n) << n;
    creator->extents.clear();
  }
}

TEST_F(OqlAnalyser, SortKeyThroughACollectionMemberIsRefused) {
  const char* texts[] = {"select p from p in PersonExtent order by p.children",
                         // A variable over a collection member sorts through it.
                         "select p from p in PersonExtent, c in p.children order by c.age"};
  for (const char* text : texts) {
    EXPECT_EQ(Run(text), -3002) << text << AllErrors();
    EXPECT_TRUE(HasText(": the expression 'p.children' is of collection type and is not allowed in the ORDER BY clause"))
        << AllErrors();
    EXPECT_TRUE(HasText("building Korvex sort query")) << AllErrors();
  }
}

}  // namespace

namespace {

TEST_F(OqlAnalyser, DefineBindsTheResultForTheRestOfTheText) {
  // The defined name's statement delivers the bound result.
  ASSERT_EQ(Run("define old as select p from p in PersonExtent where p.age > 50; old"), 0) << AllErrors();
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result->cast2ZrObjectSet(), nullptr);
  // The next statement text starts with an empty symbol table.
  Run("old");
  EXPECT_EQ(result, nullptr);
}

TEST_F(OqlAnalyser, ExtentDefinitionsNameTheClassExtent) {
  ASSERT_EQ(Run("define extent people for Person; select p from p in people where p.age > 3"), 0) << AllErrors();
  EXPECT_EQ(AllQueries(creator), "PutMember(100,0,2,1,3,20,1,0)");
  ZrOqlTreeNode* define = Find(kNodeDefineExtent);
  ASSERT_NE(define, nullptr);
  auto* extent = dynamic_cast<ZrOqlHandle*>(define->Child(0)->Symbol()->GetValueHandle());
  ASSERT_NE(extent, nullptr);
  EXPECT_NE(extent->cast2AllSetHandle(), nullptr);
  // Not a class: the identifier rule's collection text.
  EXPECT_EQ(Run("define extent people for Car2; select p from p in people"), -3002);
  EXPECT_TRUE(HasText("collection type expected for 'people'")) << AllErrors();
  EXPECT_TRUE(HasText("handling extent definition")) << AllErrors();
}

}  // namespace

namespace {

TEST_F(OqlAnalyser, CollectionVariablesThatNothingNamesMeanAtLeastOneElement) {
  struct Case {
    const char* text;
    const char* queries;
  } cases[] = {
      // c's query stands for true, linked with at least one element.
      {"select p from p in PersonExtent, c in p.children", "SetConstant(1) | PutSubQuery(100,4,1,5)"},
      // A variable with its own condition gets none.
      {"select p from p in PersonExtent, c in p.children where c.age > 3",
       "PutMember(100,0,2,1,3,20,1,0) | PutSubQuery(100,4,1,5)"},
      {"select p from p in PersonExtent, c in p.children where p.age > 3",
       "SetBoolOp(1) PutMember(100,0,2,1,3,20,1,0) PutSubQuery(100,4,1,5) | SetConstant(1)"},
      // c's dependant d carries the existence.
      {"select p from p in PersonExtent, c in p.children, d in c.children",
       "SetConstant(1) | PutSubQuery(100,4,1,5) | PutSubQuery(100,4,1,5)"},
      // Nested conjunctions are looked through.
      {"select p from p in PersonExtent, c in p.children where (p.age > 1 and c.age > 2) and p.age < 9",
       "SetBoolOp(1) PutMember(100,0,2,1,1,20,1,0) SetBoolOp(1) PutMember(100,0,2,1,9,18,1,0) PutSubQuery(100,4,1,5) | "
       "PutMember(100,0,2,1,2,20,1,0)"},
      // A constant false condition stays.
      {"select p from p in PersonExtent, c in p.children where 1 = 2", "SetConstant(0)"},
      // A condition that folds to true gives way to the existence, inside
      // an exists over the collection as well.
      {"select p from p in PersonExtent, c in p.children where p.age = 9 or 1 = 1",
       "SetConstant(1) | PutSubQuery(100,4,1,5)"},
      {"select p from p in PersonExtent, c in p.children where 1 = 1 or p.age = 9",
       "SetConstant(1) | PutSubQuery(100,4,1,5)"},
      {"select p from p in PersonExtent where exists c in p.children : (p.age = 9 or 1 = 1)",
       "SetConstant(1) | PutSubQuery(100,4,1,5)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.text), 0) << c.text << "\n" << AllErrors();
    EXPECT_EQ(AllQueries(creator), c.queries) << c.text;
    creator->extents.clear();
  }
}

}  // namespace

namespace {

// A condition as nested node names: operators by their short name over
// their children, leaves by their symbol's name.
std::string Shape(const ZrOqlTreeNode* node) {
  if (node == nullptr) return "-";
  if (node->ChildCount() == 0) return node->Symbol() != nullptr ? node->Symbol()->GetName() : "?";
  if (node->Kind() == kNodePathExpr) {
    std::string path;
    for (const ZrOqlTreeNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling())
      path += (path.empty() ? "" : ".") + Shape(c);
    return path;
  }
  std::string out = std::string(ZrOqlNodeShortName(node->Kind())) + "(";
  for (const ZrOqlTreeNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling())
    out += (c == node->FirstChild() ? "" : ",") + Shape(c);
  return out + ")";
}

TEST_F(OqlAnalyser, WhereClausesFollowTheNestingOfTheVariables) {
  struct Case {
    const char* text;
    int32_t kind;         // of the select node afterwards
    const char* where;    // the reorganised where clause
    const char* queries;  // the kernel queries
  } cases[] = {
      // No where clause: the identifier of the collection variable; the
      // select becomes select-from-where.
      {"select p from p in PersonExtent, c in p.children", kNodeSfw, "and(c)",
       "SetConstant(1) | PutSubQuery(100,4,1,5)"},
      {"select distinct p from p in PersonExtent, c in p.children", kNodeDsfw, "and(c)",
       "SetConstant(1) | PutSubQuery(100,4,1,5)"},
      // The ordering clause stays last.
      {"select p from p in PersonExtent, c in p.children order by p.age", kNodeSfwg, "and(c)",
       "SetBoolOp(1) PutSortMember(100,0,2,0) PutSubQuery(100,4,1,5) | SetConstant(1)"},
      // A constant true clause gives way to the existence condition.
      {"select p from p in PersonExtent, c in p.children where true", kNodeSfw, "and(c)",
       "SetConstant(1) | PutSubQuery(100,4,1,5)"},
      {"select p from p in PersonExtent, c in p.children where true or p.age > 1", kNodeSfw, "and(c)",
       "SetConstant(1) | PutSubQuery(100,4,1,5)"},
      // A variable with a condition of its own needs none.
      {"select p from p in PersonExtent, c in p.children where c.age > 3", kNodeSfw, "greater_then(c.age,3)",
       "PutMember(100,0,2,1,3,20,1,0) | PutSubQuery(100,4,1,5)"},
      // A condition of the outer variable only: the existence condition
      // goes beside it.
      {"select p from p in PersonExtent, c in p.children where p.age > 2", kNodeSfw, "and(greater_then(p.age,2),c)",
       "SetBoolOp(1) PutMember(100,0,2,1,2,20,1,0) PutSubQuery(100,4,1,5) | SetConstant(1)"},
      // ... and beside a conjunction too (the variables in the order of
      // their associations, made from the last declaration to the first).
      {"select p from p in PersonExtent, c in p.children, d in p.children where d.age > 1 and p.age > 2", kNodeSfw,
       "and(greater_then(p.age,2),and(greater_then(d.age,1),c))",
       "SetBoolOp(1) PutMember(100,0,2,1,2,20,1,0) SetBoolOp(1) PutSubQuery(100,4,1,5) PutSubQuery(100,4,1,5) | "
       "PutMember(100,0,2,1,1,20,1,0) | SetConstant(1)"},
      // c's dependant d carries the existence.
      {"select p from p in PersonExtent, c in p.children, d in c.children", kNodeSfw, "and(d)",
       "SetConstant(1) | PutSubQuery(100,4,1,5) | PutSubQuery(100,4,1,5)"},
      // Three conditions nested as one conjunction inside another are
      // flattened and grouped by variable, the outer variable's first.
      {"select p from p in PersonExtent, c in p.children where (c.age > 1 and p.age > 2) and c.age < 9", kNodeSfw,
       "and(greater_then(p.age,2),and(greater_then(c.age,1),less_then(c.age,9)))",
       "SetBoolOp(1) PutMember(100,0,2,1,2,20,1,0) PutSubQuery(100,4,1,5) | SetBoolOp(1) "
       "PutMember(100,0,2,1,1,20,1,0) PutMember(100,0,2,1,9,18,1,0)"},
      // A conjunction left with one child by the folding.
      {"select p from p in PersonExtent, c in p.children where c.age > 1 and 1 = 1", kNodeSfw,
       "and(greater_then(c.age,1))", "PutMember(100,0,2,1,1,20,1,0) | PutSubQuery(100,4,1,5)"},
      // A disjunction is regrouped on its own.
      {"select p from p in PersonExtent where p.age > 1 or (p.age < 9 and p.name = \"x\")", kNodeSfw,
       "or(greater_then(p.age,1),and(less_then(p.age,9),equal(p.name,\"x)))",
       "SetBoolOp(2) PutMember(100,0,2,1,1,20,1,0) SetBoolOp(1) PutMember(100,0,2,1,9,18,1,0) "
       "PutMember(100,1,11,1,7B,17,1,0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.text), 0) << c.text << "\n" << AllErrors();
    ZrOqlTreeNode* select = Statement();
    ASSERT_NE(select, nullptr) << c.text;
    EXPECT_EQ(select->Kind(), c.kind) << c.text;
    EXPECT_EQ(Shape(select->Child(2)), c.where) << c.text;
    if (c.kind == kNodeSfwg) { EXPECT_EQ(select->LastChild()->Kind(), kNodeSort) << c.text; }
    EXPECT_EQ(AllQueries(creator), c.queries) << c.text;
    creator->extents.clear();
  }
  // A quantifier body over a collection with a condition on the outer
  // variable gets the existence condition of its own variable.
  ASSERT_EQ(Run("select p from p in PersonExtent where exists c in p.children: p.age > 3"), 0) << AllErrors();
  ZrOqlTreeNode* exists = Find(kNodeExists);
  ASSERT_NE(exists, nullptr);
  EXPECT_EQ(Shape(exists->Child(1)), "and(greater_then(p.age,3),c)");
  // A long chain of conjunctions, taken apart and put together again.
  std::string chain = "select p from p in PersonExtent, c in p.children where c.age > 0";
  for (int i = 1; i < 200; ++i) chain += std::string(" and ") + (i % 2 == 0 ? "c" : "p") + ".age > " + std::to_string(i);
  ASSERT_EQ(Run(chain), 0) << AllErrors();
  const std::string queries = AllQueries(creator);
  size_t members = 0;
  for (size_t at = queries.find("PutMember("); at != std::string::npos; at = queries.find("PutMember(", at + 1))
    ++members;
  EXPECT_EQ(members, 200u) << queries;
  // The outer variable's conditions first, then the sub-query's.
  EXPECT_LT(queries.find("PutMember(100,0,2,1,199,20,1,0)"), queries.find(" | "));
  EXPECT_GT(queries.find("PutMember(100,0,2,1,198,20,1,0)"), queries.find(" | "));
  // A condition over a variable of an enclosing select has no place in
  // the inner select's variables.
  EXPECT_EQ(Run("select p from p in PersonExtent where exists(select q from q in PersonExtent where p.age = 3)"),
            -3099);
}

}  // namespace
