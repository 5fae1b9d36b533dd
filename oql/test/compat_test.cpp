// Type compatibility: the ordered test between two static types, the
// comparison test with its operator and nil under the new and the old
// null values (and the errors it records), the field containment of
// structs and the class behind a collection.
#include <gtest/gtest.h>

#include <string>

#include "oqlschemafixture.h"

namespace {

// Asks type objects directly whether they fit each other, and uses parsed statements only to
// confirm the case of classes that contain themselves. Types come from the static table, from the
// type system's Make functions or from classes of the fixture's schema. The plain test answers
// with 0 or 1 only, while the comparison test also records errors in the shared error manager when
// nil is refused. Such errors add up over calls, so the nil loops clear the manager before each
// row. How nil is treated depends on a global switch that has to be set before the comparison.
class OqlCompat : public OqlSchemaFixture {
 protected:
  ZrOqlType* Basic(int32_t id) { return statics->Get(id); }
  ZrOqlType* Struct(std::initializer_list<std::pair<const char*, int32_t>> fields) {
    ZrOqlStruct* s = system.MakeStruct();
    for (const auto& f : fields) s->AddBaseType(system.MakeTuple(Basic(f.second), ZrString(f.first)), 1);
    return s;
  }
  ZrOqlType* PersonType() {
    ZrOqlType* type = nullptr;
    tree.ClassType("Person", &type);
    return type;
  }
};

// Each pair is asked in both directions because the test is ordered: a general collection accepts
// a bag, but a bag does not accept a general collection. In the other rows both directions agree.
// The struct rows show that fields are matched by position and type and not by name: (a : int)
// fits (b : long), but not (a : int, b : int).
TEST_F(OqlCompat, OrderedCompatibility) {
  ZrOqlType* integer = Basic(kOqlInt);
  ZrOqlType* generic = system.MakeCollection(integer, ZrString("collection"));
  ZrOqlType* bagInt = system.MakeBag(integer);
  ZrOqlType* setInt = system.MakeSet(integer);
  ZrOqlType* setFloat = system.MakeSet(Basic(kOqlFloat));
  ZrOqlType* cls = PersonType();
  // PersonType returns null when the class lookup delivers nothing, and the table below calls
  // methods on this pointer.
  ASSERT_NE(cls, nullptr);
  struct Case {
    const char* what;
    ZrOqlType* a;
    ZrOqlType* b;
    int ab, ba;  // a->IsCompatible(b), b->IsCompatible(a)
  } cases[] = {
      {"collection<int> / bag<int>", generic, bagInt, 1, 0},
      {"set<int> / bag<int>", setInt, bagInt, 0, 0},
      {"int / set<int>", integer, setInt, 1, 1},
      {"set<int> / set<float>", setInt, setFloat, 1, 1},
      {"ZrObjId / ZrRef", Basic(kOqlZrObjId), Basic(kOqlZrRef), 0, 0},
      {"ZrRef / class", Basic(kOqlZrRef), cls, 1, 1},
      {"ZrObjId / set<int>", Basic(kOqlZrObjId), setInt, 1, 1},
      {"int / ZrNull_long", integer, Basic(kOqlNullLong), 1, 1},
      {"char / double", Basic(kOqlChar), Basic(kOqlDouble), 1, 1},
      {"string / ZrCaseIString", Basic(kOqlString), Basic(kOqlZrCaseIString), 1, 1},
      {"ZrBoolean / int", Basic(kOqlZrBoolean), integer, 0, 0},
      {"typeerror / int", Basic(kOqlTypeError), integer, 0, 0},
      {"typeerror / typeerror", Basic(kOqlTypeError), Basic(kOqlTypeError), 1, 1},
      {"unknown / string", Basic(kOqlUnknown), Basic(kOqlString), 0, 0},
      {"struct(a : int) / struct(b : long)", Struct({{"a", kOqlInt}}), Struct({{"b", kOqlLong}}), 1, 1},
      {"struct(a : int) / struct(a : int, b : int)", Struct({{"a", kOqlInt}}),
       Struct({{"a", kOqlInt}, {"b", kOqlInt}}), 0, 0},
      {"struct() / struct()", Struct({}), Struct({}), 1, 1},
      {"struct(a : int) / struct(a : string)", Struct({{"a", kOqlInt}}), Struct({{"a", kOqlString}}), 0, 0},
      {"tuple a : int / tuple b : float", system.MakeTuple(integer, ZrString("a")),
       system.MakeTuple(Basic(kOqlFloat), ZrString("b")), 1, 1},
      {"class / struct of other fields", cls, Struct({{"a", kOqlInt}}), 0, 0},
      {"list<int> / int", system.MakeList(integer), integer, 1, 1},
      {"list<int> / list<string>", system.MakeList(integer), system.MakeList(Basic(kOqlString)), 0, 0},
      {"class / int", cls, integer, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->IsCompatible(c.b), c.ab) << c.what;
    EXPECT_EQ(c.b->IsCompatible(c.a), c.ba) << c.what << " (reversed)";
  }
  // A null argument is answered with 0 and not dereferenced.
  EXPECT_EQ(integer->IsCompatible(nullptr), 0);
}

// Classes that refer to themselves through a member: comparing two of them
// meets the same pair of classes again in their fields, which decides
// nothing; their other fields do.
TEST_F(OqlCompat, ClassesReachingThemselvesThroughMembers) {
  auto* chainA = Add<ZrMetaPersClass>("ChainA", 110);
  // The member next refers to its own class, so comparing the fields of two such classes leads
  // back to the pair being compared. Following it again and again would never end.
  Linked<ZrPersClassMember>(chainA, "next", chainA);
  auto* chainB = Add<ZrMetaPersClass>("ChainB", 111);
  Linked<ZrPersClassMember>(chainB, "next", chainB);
  auto* chainC = Add<ZrMetaPersClass>("ChainC", 112);
  Linked<ZrPersClassMember>(chainC, "next", chainC);
  // The qualifier is needed because Basic(int32_t) of this class hides the fixture's function of
  // the same name, which adds a member to a class.
  OqlSchemaFixture::Basic(chainC, "n", kZrTypeLong);
  auto* chainD = Add<ZrMetaPersClass>("ChainD", 113);
  Linked<ZrPersClassMember>(chainD, "next", chainD);
  OqlSchemaFixture::Basic(chainD, "s", kZrTypeString);
  auto type = [&](const char* name) {
    ZrOqlType* t = nullptr;
    tree.ClassType(name, &t);
    return t;
  };
  // ChainA and ChainB have only next, which leads back to the same pair and decides nothing, so
  // the answer is 1. ChainC and ChainD also differ in long against string, which gives 0. ChainA
  // and ChainC have one field against two, which gives 0 as well.
  struct Case {
    const char* a;
    const char* b;
    int answer;
  } cases[] = {
      {"ChainA", "ChainB", 1},
      {"ChainA", "ChainA", 1},
      {"ChainC", "ChainD", 0},
      {"ChainA", "ChainC", 0},
  };
  for (const Case& c : cases) {
    ZrOqlType* a = type(c.a);
    ZrOqlType* b = type(c.b);
    ASSERT_NE(a, nullptr) << c.a;
    ASSERT_NE(b, nullptr) << c.b;
    EXPECT_EQ(a->IsCompatible(b), c.answer) << c.a << " / " << c.b;
    EXPECT_EQ(b->IsCompatible(a), c.answer) << c.b << " / " << c.a;
  }
  // The comparisons that met the pair again in a statement.
  const char* statements[] = {
      "select a from a in ChainAExtent, b in ChainBExtent where a = b",
      "select a from a in ChainAExtent, b in ChainBExtent where a.next = b.next",
  };
  // The first statement compares the classes themselves, the second starts one step further in, at
  // their next members. Both reach the same pair.
  for (const char* text : statements) {
    EXPECT_EQ(Parse(text), 0) << text;
    EXPECT_EQ(TypeName(tree.Root()), "bag<ChainA>") << text << "\n" << AllErrors();
    EXPECT_EQ(errors.Count(), 0) << text << "\n" << AllErrors();
  }
}

TEST_F(OqlCompat, ComparisonWithNilUnderNewNullValues) {
  ZrUseOldNullValues() = 0;
  // The type void stands for nil in a comparison.
  ZrOqlType* nil = Basic(kOqlVoid);
  ZrOqlType* date = Basic(kOqlZrDate);
  struct Case {
    const char* what;
    ZrOqlType* member;
    int32_t kind;
    int answer;
    int code;  // of the one error recorded, 0 for none
  } cases[] = {
      {"ZrDate < nil", date, kNodeLessThen, 0, -3022},
      {"ZrDate <= nil", date, kNodeLessEqual, 0, -3022},
      {"ZrDate like nil", date, kNodeLike, 0, -3022},
      {"ZrDate = nil", date, kNodeEqual, 1, 0},
      {"ZrDate != nil", date, kNodeDiff, 1, 0},
      {"ZrDate > nil", date, kNodeGreaterThen, 1, 0},
      {"ZrDate >= nil", date, kNodeGreaterEqual, 1, 0},
      {"string = nil", Basic(kOqlString), kNodeEqual, 1, 0},
      {"class = nil", PersonType(), kNodeEqual, 1, 0},
      {"set<class> = nil", system.MakeSet(PersonType()), kNodeEqual, 1, 0},
      {"set<ZrDate> < nil", system.MakeSet(date), kNodeLessThen, 0, -3022},
      {"unknown = nil", Basic(kOqlUnknown), kNodeEqual, 0, -3001},
  };
  for (const Case& c : cases) {
    // Direct comparisons only add to the error list, so without this the counts below would
    // include earlier rows.
    errors.Clear();
    EXPECT_EQ(c.member->CompareCompatible(nil, tree, c.kind), c.answer) << c.what;
    // Swapping the sides does not mirror the operator: kNodeGreaterThen is accepted with nil on
    // either side, and kNodeLessThen is refused on either side.
    EXPECT_EQ(nil->CompareCompatible(c.member, tree, c.kind), c.answer) << c.what << " (reversed)";
    if (c.code == 0) {
      EXPECT_EQ(errors.Count(), 0) << c.what;
    } else {
      // One refusal records one error, and the row was asked in both directions, hence two.
      ASSERT_EQ(errors.Count(), 2) << c.what;
      EXPECT_EQ(errors[0].Code(), c.code) << c.what;
      EXPECT_STREQ(errors[0].Text().StrGet(), c.code == -3022 ? "type error: illegal compare operator with NIL"
                                                              : "type error: type does not support NIL");
    }
  }
}

// Here the type alone decides and the operator plays no part: a date or a class accepts nil even
// with kNodeLessThen, while a string is refused with kNodeEqual too. The refusal is therefore
// -3001 in each such row.
TEST_F(OqlCompat, ComparisonWithNilUnderOldNullValues) {
  ZrUseOldNullValues() = 1;
  ZrOqlType* nil = Basic(kOqlVoid);
  struct Case {
    ZrOqlType* member;
    int32_t kind;
    int answer;
  } cases[] = {
      {Basic(kOqlString), kNodeEqual, 0},   {Basic(kOqlString), kNodeLessThen, 0},
      {Basic(kOqlInt), kNodeDiff, 0},       {Basic(kOqlZrDate), kNodeLessThen, 1},
      {Basic(kOqlZrTime), kNodeEqual, 1},   {Basic(kOqlZrDateTime), kNodeEqual, 1},
      {PersonType(), kNodeLessThen, 1},     {Basic(kOqlDDate), kNodeEqual, 0},
  };
  for (const Case& c : cases) {
    errors.Clear();
    const std::string what = c.member->GetName().StrGet();
    EXPECT_EQ(c.member->CompareCompatible(nil, tree, c.kind), c.answer) << what;
    if (c.answer == 0) {
      // One error and not two as in the test before, because only the member's side is asked here.
      ASSERT_EQ(errors.Count(), 1) << what;
      EXPECT_EQ(errors[0].Code(), -3001);
      EXPECT_STREQ(errors[0].Text().StrGet(), "type error: type does not support NIL");
    } else {
      EXPECT_EQ(errors.Count(), 0) << what;
    }
  }
}

TEST_F(OqlCompat, ComparisonWithoutNilUsesTheOrderedTest) {
  ZrOqlType* generic = system.MakeCollection(Basic(kOqlInt), ZrString("collection"));
  ZrOqlType* bagInt = system.MakeBag(Basic(kOqlInt));
  EXPECT_EQ(Basic(kOqlInt)->CompareCompatible(Basic(kOqlZrInt64), tree, kNodeLessThen), 1);
  EXPECT_EQ(Basic(kOqlString)->CompareCompatible(Basic(kOqlZrIString), tree, kNodeLike), 1);
  EXPECT_EQ(Basic(kOqlZrBoolean)->CompareCompatible(Basic(kOqlInt), tree, kNodeEqual), 0);
  EXPECT_EQ(generic->CompareCompatible(bagInt, tree, kNodeEqual), 1);
  // The order of the plain test carries over, so it matters which operand the method is called on.
  EXPECT_EQ(bagInt->CompareCompatible(generic, tree, kNodeEqual), 0);
  EXPECT_EQ(Basic(kOqlInt)->CompareCompatible(nullptr, tree, kNodeEqual), 0);
  // Three of the calls above answered 0, yet nothing was recorded. Without nil, reporting the
  // mismatch is left to the caller.
  EXPECT_EQ(errors.Count(), 0);
}

TEST_F(OqlCompat, FieldContainmentAndClassOrSelf) {
  // The fields a : int and b : string are the ones searched. Fields of the other type are looked
  // up by name and need only a compatible type, in any order: b as ZrCaseIString and a as long are
  // both found, a as string and the missing c are not.
  ZrOqlStruct* ab = Struct({{"a", kOqlInt}, {"b", kOqlString}})->AsStruct();
  struct Case {
    const char* what;
    ZrOqlType* other;
    int answer;
  } cases[] = {
      {"no fields", Struct({}), 1},
      {"b", Struct({{"b", kOqlZrCaseIString}}), 1},
      {"b a", Struct({{"b", kOqlString}, {"a", kOqlLong}}), 1},
      {"a of another type", Struct({{"a", kOqlString}}), 0},
      {"c", Struct({{"c", kOqlInt}}), 0},
      {"a field that is no tuple", system.MakeSet(Basic(kOqlInt)), 0},
  };
  // The answer is about the argument's fields only. A struct without fields is therefore
  // contained, and ab may have more fields than the other.
  for (const Case& c : cases) EXPECT_EQ(ab->ContainsFieldsOf(c.other), c.answer) << c.what;
  ZrOqlType* cls = PersonType();
  ZrOqlType* setOfClass = system.MakeSet(cls);
  ZrOqlType* setOfInt = system.MakeSet(Basic(kOqlInt));
  // A collection is replaced by its element only if that element is a class: set<Person> gives the
  // class, set<int> gives the set itself and not int. Types that are no collection come back
  // unchanged, so the result can be used without a null check in these cases.
  EXPECT_EQ(setOfClass->ClassOrSelf(), cls);
  EXPECT_EQ(setOfInt->ClassOrSelf(), setOfInt);
  EXPECT_EQ(cls->ClassOrSelf(), cls);
  EXPECT_EQ(Basic(kOqlInt)->ClassOrSelf(), Basic(kOqlInt));
}

}  // namespace
