// The query creator over the test schema, with a creator whose queries are
// read back into a transcript of their operation stream (member
// comparisons, full-text arguments, sub-queries, sort members, boolean
// operators and constants) and whose extents and object sets are counting
// test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "handletestsets.h"
#include "recordingcreator.h"
#include "oqlschemafixture.h"
#include "resdescfixture.h"
#include "zrgenquery.h"
#include "zroqlhandle.h"
#include "zrparset.h"
#include "zrquerycreator.h"
#include "zrset.h"

namespace {

class CreatorTest : public OqlSchemaFixture {
 protected:
  CreatorTest() {
    personType = ZrOqlClass::ClassTypeIn(&symbols, person);
    carType = ZrOqlClass::ClassTypeIn(&symbols, car);
  }
  void TearDown() override {
    creator.reset();
    OqlSchemaFixture::TearDown();
  }
  // set<Person>, the type of the extent of persons.
  ZrOqlType* PersonSetType() {
    if (personSetType == nullptr) personSetType = std::make_unique<ZrOqlSet>(personType);
    return personSetType.get();
  }
  ZrSymbol* Variable(const char* name, ZrOqlType* type) { return symbols.Insert(name, type, 0); }
  ZrSymbol* MemberOf(ZrOqlType* owner, const char* name) {
    return symbols.Insert(name, owner->MemberType(name), 1);
  }
  void PushInt(int32_t v) {
    values.push_back(std::make_unique<ZrOqlDirectValue>(&v, 4));
    ASSERT_EQ(creator->PushValue(values.back().get(), statics->Int()), 0);
  }
  std::string LastErrorText() const { return errors.Count() > 0 ? errors[errors.Count() - 1].Text().StrGet() : ""; }

  ZrSymTab symbols{&system, &errors};
  ZrOqlType* personType = nullptr;
  ZrOqlType* carType = nullptr;
  std::unique_ptr<ZrOqlSet> personSetType;
  TestDescDict descs;
  std::vector<std::unique_ptr<ZrOqlValue>> values;
  std::unique_ptr<RecordingCreator> creator = std::make_unique<RecordingCreator>(&errors, &descs);
};

TEST_F(CreatorTest, MemberComparisonIsPutWithConvertedValue) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* age = MemberOf(personType, "age");
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  PushInt(30);
  ASSERT_EQ(creator->PushCompareOp(4), 0);
  ASSERT_EQ(creator->PutMember(p, age, 0), 0);
  ASSERT_EQ(creator->made.size(), 1u);
  // Class 100, member 0 (age), type 2, count 1, the value 30, operator 4,
  // the count condition of a single member (1, 0).
  EXPECT_EQ(Transcript(creator->made[0]), "PutMember(100,0,2,1,30,4,1,0)");
  // Both pieces were consumed.
  EXPECT_EQ(creator->Values().Count(), 0);
  // Without a pending value: no address, compare operation 7.
  ASSERT_EQ(creator->PutMember(p, age, 0), 0);
  EXPECT_EQ(Transcript(creator->made[0]), "PutMember(100,0,2,1,30,4,1,0) PutMember(100,0,2,1,null,7,1,0)");
}

TEST_F(CreatorTest, BooleanOperatorsAndSortMembers) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* age = MemberOf(personType, "age");
  ZrSymbol* name = MemberOf(personType, "name");
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  PushInt(1);
  creator->PushCompareOp(1);
  ASSERT_EQ(creator->PutMember(p, age, 0), 0);
  PushInt(2);
  creator->PushCompareOp(1);
  ASSERT_EQ(creator->PutMember(p, age, 0), 0);
  creator->PushBoolOp(2, p);
  ASSERT_EQ(creator->ApplyBoolOps(p), 0);
  ASSERT_EQ(creator->PutSortMember(p, name, 1), 0);
  std::string t = Transcript(creator->made[0]);
  EXPECT_NE(t.find("SetBoolOp(2)"), std::string::npos) << t;
  EXPECT_NE(t.find("PutSortMember(100,1,"), std::string::npos) << t;
  EXPECT_EQ(creator->ApplyBoolOps(nullptr), -3010);
  EXPECT_EQ(creator->PutMember(nullptr, age, 0), -3010);
  ZrSymbol* wheels = MemberOf(carType, "wheels");
  EXPECT_EQ(creator->PutMember(p, wheels, 0), -3009);
}

TEST_F(CreatorTest, AmbiguousScopeQueryNamesBothVariables) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* c = Variable("c", carType);
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  ASSERT_EQ(creator->EnsureQuery(c), 0);
  int error = 0;
  EXPECT_EQ(creator->GetScopeQuery(p, error, 1), nullptr);
  EXPECT_EQ(error, -3046);
  EXPECT_EQ(LastErrorText(),
            "a query ambiguity has been detected between the identifiers 'p' of type '" +
                std::string(personType->GetName().StrGet()) + "' and 'c' of type '" + carType->GetName().StrGet() +
                "'. Please try to formulate the OQL query in a different way.");
  // Once one of them is a sub-query, the other stands for the statement.
  ASSERT_NE(creator->GetQueryForSubQuery(c, error), nullptr);
  error = 0;
  EXPECT_NE(creator->GetScopeQuery(p, error, 0), nullptr);
  EXPECT_EQ(error, 0);
  // A query already used as sub-query is not found again.
  EXPECT_EQ(creator->GetQuery(c, error), nullptr);
  EXPECT_EQ(error, -3047);
  EXPECT_EQ(creator->EnsureQuery(c), -3047);
  // A scope of an unrelated class.
  error = 0;
  ZrSymbol* other = Variable("o", carType);
  EXPECT_EQ(creator->GetScopeQuery(other, error, 0), nullptr);
  EXPECT_EQ(error, -3002);
}

TEST_F(CreatorTest, FullTextCountConditions) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* children = MemberOf(personType, "children");
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  struct Row {
    int32_t count;
    uint16_t op;
    int expected;
  };
  for (Row row : {Row{1, 5, 0}, Row{0, 6, 0}, Row{0, 4, 0}, Row{2, 5, -3049}, Row{1, 4, -3049}}) {
    SCOPED_TRACE(std::to_string(row.count) + " " + std::to_string(row.op));
    PushInt(row.count);
    creator->PushCompareOp(row.op);
    ASSERT_EQ(creator->TakeCountCondition(), 0);
    EXPECT_EQ(creator->GetCountValue(), static_cast<uint32_t>(row.count));
    EXPECT_EQ(creator->IsCountActive(), 1);
    values.push_back(std::make_unique<ZrOqlStringValue>(ZrString("word")));
    ASSERT_EQ(creator->PushValue(values.back().get(), statics->String()), 0);
    EXPECT_EQ(creator->PutMember(p, children, 1), row.expected);
    // The count condition is consumed either way.
    EXPECT_EQ(creator->IsCountActive(), 0);
    EXPECT_EQ(creator->GetCountValue(), 1u);
    EXPECT_EQ(creator->GetCountOperator(), 5);
    creator->Clear();
    ASSERT_EQ(creator->EnsureQuery(p), 0);
  }
}

TEST_F(CreatorTest, FullTextArgumentIsPut) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* name = MemberOf(personType, "name");
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  values.push_back(std::make_unique<ZrOqlStringValue>(ZrString("smith")));
  ASSERT_EQ(creator->PushValue(values.back().get(), statics->String()), 0);
  ASSERT_EQ(creator->PutMember(p, name, 1), 0);
  EXPECT_EQ(Transcript(creator->made[0]), "PutArgument(100,1,smith)");
}

TEST_F(CreatorTest, OuterLevelValueBlocksTheCountCondition) {
  PushInt(3);
  creator->RaiseLevel();
  creator->PushCompareOp(5);
  EXPECT_EQ(creator->TakeCountCondition(), -3024);
  EXPECT_EQ(creator->IsCountActive(), 0);
  // The member comparison refuses it too.
  ZrSymbol* p = Variable("p", personType);
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  EXPECT_EQ(creator->PutMember(p, MemberOf(personType, "age"), 0), -3024);
}

TEST_F(CreatorTest, PushValueFailuresAreRecorded) {
  EXPECT_EQ(creator->PushValue(nullptr, statics->Int()), -3010);
  EXPECT_EQ(LastErrorText(), "putting value for query condition on value stack");
  int32_t v = 1;
  ZrOqlDirectValue value(&v, 4);
  EXPECT_EQ(creator->PushValue(&value, personType), -3002);
  EXPECT_EQ(creator->EnsureQuery(nullptr), -3010);
  ZrSymbol* bad = Variable("n", statics->Int());
  EXPECT_EQ(creator->EnsureQuery(bad), -3002);
  EXPECT_EQ(LastErrorText(), "trying to create query object for symbol 'n' of type '" +
                                 std::string(statics->Int()->GetName().StrGet()) + "'");
}

TEST_F(CreatorTest, SubQueryOfACollectionMemberTakesTheCountCondition) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* children = MemberOf(personType, "children");
  ZrSymbol* child = Variable("ch", personType);
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  ASSERT_EQ(creator->EnsureQuery(child), 0);
  PushInt(2);
  creator->PushCompareOp(5);
  ASSERT_EQ(creator->TakeCountCondition(), 0);
  ASSERT_EQ(creator->LinkSubQuery(p, children, child), 0);
  EXPECT_EQ(Transcript(creator->made[0]), "PutSubQuery(100,4,2,5)");
  EXPECT_EQ(creator->IsCountActive(), 0);
  // Used once only.
  EXPECT_EQ(creator->LinkSubQuery(p, children, child), -3047);
}

TEST_F(CreatorTest, StatementWithoutConditionDeliversTheExtent) {
  ZrSymbol* p = Variable("p", personType);
  ASSERT_EQ(creator->AddClassReceiver(PersonSetType()), 0);
  ASSERT_EQ(creator->PrepareResultSet(p), 0);
  ASSERT_EQ(creator->RunQuery(p), 0);
  ZrOqlHandle* result = creator->TakeResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrAllSet(), 1);
  EXPECT_EQ(result->cast2ZrAllSet(), creator->extents[0]);
  // The unused object result set went with its entry when the handle of
  // the extent replaced it; the extent belongs to the result now.
  creator->Clear();
  EXPECT_EQ(creator->deaths, 1);
  delete result;
  EXPECT_EQ(creator->deaths, 2);
}

TEST_F(CreatorTest, QueryRunsIntoTheObjectSetWhichPassesToTheResult) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* age = MemberOf(personType, "age");
  ASSERT_EQ(creator->AddClassReceiver(PersonSetType()), 0);
  ASSERT_EQ(creator->PrepareResultSet(p), 0);
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  PushInt(40);
  creator->PushCompareOp(2);
  ASSERT_EQ(creator->PutMember(p, age, 0), 0);
  ASSERT_EQ(creator->RunQuery(p), 0);
  ASSERT_EQ(creator->extents[0]->queries.size(), 1u);
  EXPECT_EQ(creator->extents[0]->queries[0], creator->made[0]);
  ZrOqlHandle* result = creator->TakeResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->isZrObjectSet(), 1);
  EXPECT_EQ(creator->extents[0]->into[0], result->cast2ZrObjectSet());
  // The handle drops its entry before it leaves the query language.
  result->ReleaseAssociation();
  EXPECT_EQ(creator->ObjectSets().Count(), 0);
  creator->Clear();
  EXPECT_EQ(creator->deaths, 1);  // the extent
  delete result;
  EXPECT_EQ(creator->deaths, 2);  // the result set, once
}

TEST_F(CreatorTest, ClassReceiverNeedsAPersistentClass) {
  EXPECT_EQ(creator->AddClassReceiver(statics->Int()), -3002);
  ZrOqlType* addressType = ZrOqlClass::ClassTypeIn(&symbols, address);
  ZrOqlSet addresses(addressType);
  EXPECT_EQ(creator->AddClassReceiver(&addresses), -3016);
  EXPECT_EQ(LastErrorText(), "cannot create AllSet for class Address, perhaps declared as _persistent ?");
  // Once per class and level.
  ASSERT_EQ(creator->AddClassReceiver(PersonSetType()), 0);
  ASSERT_EQ(creator->AddClassReceiver(PersonSetType()), 0);
  EXPECT_EQ(creator->Extents().Count(), 1);
  creator->RaiseLevel();
  ASSERT_EQ(creator->AddClassReceiver(personType), 0);
  EXPECT_EQ(creator->Extents().Count(), 2);
}

TEST_F(CreatorTest, RunPreconditions) {
  ZrSymbol* p = Variable("p", personType);
  EXPECT_EQ(creator->RunQuery(p), -3021);
  ASSERT_EQ(creator->PrepareResultSet(p), 0);
  EXPECT_EQ(creator->RunQuery(p), -3018);
  ASSERT_EQ(creator->AddClassReceiver(PersonSetType()), 0);
  creator->SetDeliveryKind(ZrQueryCreator::kOnDemandSet);
  EXPECT_EQ(creator->RunQuery(p), -3020);
  creator->SetDeliveryKind(ZrQueryCreator::kContainer);
  EXPECT_EQ(creator->RunQuery(p), -3019);
  creator->SetDeliveryKind(7);
  EXPECT_EQ(creator->PrepareResultSet(p), -3002);
  EXPECT_EQ(creator->RunQuery(Variable("n", statics->Int())), -3002);
}

TEST_F(CreatorTest, DescriptionFailuresOfResultSets) {
  ZrSymbol* p = Variable("p", personType);
  descs.failAt = "add";
  descs.failCode = -2506;
  EXPECT_EQ(creator->PrepareResultSet(p), -2506);
  EXPECT_EQ(LastErrorText(), "creating object set as result set");
  descs.failCode = -2003;
  EXPECT_EQ(creator->PrepareResultSet(p), -3015);
  creator->SetDeliveryKind(ZrQueryCreator::kContainer);
  EXPECT_EQ(creator->PrepareResultSet(p), -3015);
  EXPECT_EQ(LastErrorText(), "creating container as result set");
}

TEST_F(CreatorTest, ClearKeepsTheReceiverAndHandedOverSets) {
  int deaths = 0;
  auto* receiver = new CountingSet(&deaths);
  creator->SetObjectSetReceiver(receiver);
  ASSERT_EQ(creator->Extents().Count(), 1);
  creator->Clear();
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(creator->Extents().Count(), 1);
  // A container result set stays over Clear as well.
  ZrSymbol* p = Variable("p", personType);
  creator->SetDeliveryKind(ZrQueryCreator::kContainer);
  ASSERT_EQ(creator->PrepareResultSet(p), 0);
  delete creator->TakeResult();  // before the run: the entry goes and its set once
  EXPECT_EQ(creator->Containers().Count(), 0);
  EXPECT_EQ(creator->deaths, 1);
  creator.reset();
  EXPECT_EQ(deaths, 0);
  delete receiver;
}

// Every kind of result in both ownership modes, with Clear between the
// statements: under AddressSanitizer nothing leaks and nothing is freed
// twice.
// With on-demand delivery the query runs from the extent into a new
// on-demand set, which the result owns once it ran.
TEST_F(CreatorTest, QueryRunsIntoTheOnDemandSetWhichPassesToTheResult) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* age = MemberOf(personType, "age");
  creator->SetDeliveryKind(ZrQueryCreator::kOnDemandSet);
  ASSERT_EQ(creator->AddClassReceiver(PersonSetType()), 0);
  ASSERT_EQ(creator->PrepareResultSet(p), 0);
  ASSERT_EQ(creator->EnsureQuery(p), 0);
  PushInt(40);
  creator->PushCompareOp(2);
  ASSERT_EQ(creator->PutMember(p, age, 0), 0);
  ASSERT_EQ(creator->RunQuery(p), 0);
  ZrOqlHandle* result = creator->TakeResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->isZrOnDemandSet(), 1);
  ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
  ASSERT_EQ(creator->extents[0]->into.size(), 1u);
  EXPECT_EQ(creator->extents[0]->into[0], result->cast2ZrOnDemandSet());
  ASSERT_NE(result->GetDesc(), nullptr);
  EXPECT_STREQ(result->GetDesc()->GetName().StrGet(), "PersonOnDemandLSet");
  EXPECT_EQ(result->GetNum(), 0);
  creator->Clear();  // the handed-over set survives
  EXPECT_EQ(result->GetNum(), 0);
  delete result;  // under AddressSanitizer: freed once
}

// A select over an on-demand source runs the query on the source into the
// on-demand result set; without a condition the source is the result.
TEST_F(CreatorTest, OnDemandSourceRunsTheQueryOrIsTheResult) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* age = MemberOf(personType, "age");
  ZrMetaOnDemandSet sourceDesc;
  int sourceDeaths = 0;
  {
    auto* source = new CountingOnDemandSet(&sourceDeaths);
    ZrOqlOnDemandSetHandle sourceHandle(source, &sourceDesc, nullptr, 0, nullptr);
    creator->SetDeliveryKind(ZrQueryCreator::kOnDemandSet);
    ASSERT_EQ(creator->SetSource(&sourceHandle), 0);
    ASSERT_EQ(creator->PrepareResultSet(p), 0);
    ASSERT_EQ(creator->EnsureQuery(p), 0);
    PushInt(40);
    creator->PushCompareOp(2);
    ASSERT_EQ(creator->PutMember(p, age, 0), 0);
    ASSERT_EQ(creator->RunQuery(p), 0);
    ZrOqlHandle* result = creator->TakeResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(source->queries.size(), 1u);
    EXPECT_EQ(source->queries[0], creator->made[0]);
    EXPECT_EQ(source->into[0], result->cast2ZrOnDemandSet());
    EXPECT_NE(result->cast2ZrOnDemandSet(), source);
    creator->Clear();
    delete result;
    EXPECT_EQ(sourceDeaths, 0);  // the source stays its owner's
    delete source;
  }
  EXPECT_EQ(sourceDeaths, 1);
  {
    auto* source = new CountingOnDemandSet(&sourceDeaths);
    ZrOqlOnDemandSetHandle sourceHandle(source, &sourceDesc, nullptr, 0, nullptr);
    ASSERT_EQ(creator->SetSource(&sourceHandle), 0);
    ASSERT_EQ(creator->PrepareResultSet(p), 0);
    ASSERT_EQ(creator->RunQuery(p), 0);
    ZrOqlHandle* result = creator->TakeResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->cast2ZrOnDemandSet(), source);
    ASSERT_NE(result->GetDesc(), nullptr);
    EXPECT_STREQ(result->GetDesc()->GetName().StrGet(), "PersonOnDemandLSet");
    creator->Clear();
    EXPECT_EQ(sourceDeaths, 1);
    delete result;  // the result owns the source now
    EXPECT_EQ(sourceDeaths, 2);
  }
}

TEST_F(CreatorTest, StatementsInBothOwnershipModes) {
  ZrSymbol* p = Variable("p", personType);
  ZrSymbol* age = MemberOf(personType, "age");
  for (int kind : {ZrQueryCreator::kOnDemandSet, ZrQueryCreator::kObjectSet, ZrQueryCreator::kContainer}) {
    for (int keep : {0, 1}) {
      for (int withCondition : {0, 1}) {
        SCOPED_TRACE(std::to_string(kind) + " keep " + std::to_string(keep) + " cond " +
                     std::to_string(withCondition));
        creator->SetDeliveryKind(kind);
        ASSERT_EQ(creator->AddClassReceiver(PersonSetType()), 0);
        ASSERT_EQ(creator->PrepareResultSet(p), 0);
        if (withCondition) {
          ASSERT_EQ(creator->EnsureQuery(p), 0);
          PushInt(1);
          creator->PushCompareOp(1);
          ASSERT_EQ(creator->PutMember(p, age, 0), 0);
        }
        ASSERT_EQ(creator->RunQuery(p), 0);
        ZrOqlHandle* handle = creator->TakeResult();
        ASSERT_NE(handle, nullptr);
        handle->ReleaseAssociation();
        ZrObjectSet* set = handle->cast2ZrObjectSet();
        ZrAllSet* all = handle->cast2ZrAllSet();
        ZrBasicContainer* container = handle->cast2ZrBasicContainer();
        ZrOnDemandSet* onDemand = handle->cast2ZrOnDemandSet();
        {
          ZrOqlResult result(handle);
          if (keep) result.AutoDeleteResultValue(0);
        }
        if (keep) {
          delete set;
          delete all;
          delete container;
          delete onDemand;
        }
        creator->Clear();
        // Queries and sets were all freed once (the entries report none).
        EXPECT_EQ(creator->Queries().Count(), 0);
      }
    }
  }
  // The container list is kept over Clear: it holds nothing handed over.
  creator.reset();
}

}  // namespace

namespace {

// Elements of a set of structured values: a copy of the element in a
// block of the element size, freed with the element handle.
TEST_F(CreatorTest, ValueSetElementsOfStructuredValues) {
  auto* addressSet = dict.Add<ZrMetaNonPersClassSet>("AddressLSet", ZrClassId(105, 0));
  ASSERT_EQ(addressSet->SetElementDesc(address), 0);
  ZrCSet set(8, 2, nullptr, 0);
  unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(set.baseAppend(a), 0);
  ASSERT_EQ(set.baseAppend(b), 0);
  ZrOqlSetHandle handle(&set, addressSet, nullptr, "addresses", 0);
  EXPECT_EQ(handle.GetNum(), 2);
  ZrOqlHandle* out = nullptr;
  ASSERT_EQ(handle.GetElement(out, 1), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->isNonPersistentObject(), 1);
  EXPECT_EQ(out->GetDesc(), address);
  EXPECT_EQ(std::memcmp(out->GetVoidPtr(), b, 8), 0);
  EXPECT_EQ(out->GetAutoDelete(), 0);
  // Released with its block (AddressSanitizer sees a leak otherwise).
  EXPECT_EQ(handle.ReleaseElement(out), 0);
  // A set description of another kind has no element class.
  ZrOqlSetHandle persons(&set, personSet, nullptr, nullptr, 0);
  ASSERT_EQ(persons.GetElement(out, 0), 0);
  EXPECT_EQ(out->GetDesc(), person);
  EXPECT_EQ(persons.ReleaseElement(out), 0);
  ZrOqlSetHandle wrong(&set, person, nullptr, nullptr, 0);
  EXPECT_EQ(wrong.GetElement(out, 0), -3012);
}

}  // namespace
