// The type classes outside the dictionary: kinds and casts, display names of
// tuples, structs and collections, base lists and parents, struct fields,
// the printouts and the map of other schemas' type names.
#include <gtest/gtest.h>

#include <string>

#include "oqltestsupport.h"
#include "zroqlconsole.h"
#include "zroqltypesys.h"

namespace {

// Gives each test its own type system. Members are initialised in the order they are declared, so
// the system exists before Current() is asked for the static types; swapping the two lines would
// reverse that.
class OqlType : public testing::Test {
 protected:
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
};

// Row i of the expected table describes types[i], so a new type needs an entry in both places and
// a higher loop bound. The kinds overlap: a class also counts as a struct, an identity member as a
// tuple, and set, list, bag and array as collections, while Kind() names only the most specific
// one.
TEST_F(OqlType, KindsAndCasts) {
  TestSymbols symbols(&system);
  ZrOqlType* types[] = {statics->Int(),
                        system.MakeTuple(statics->Int(), "t"),
                        system.MakeStruct(),
                        system.MakeClass(&symbols),
                        system.MakeMember(statics->Int(), nullptr, 0),
                        system.MakeCollection(statics->Int(), "collection"),
                        system.MakeSet(statics->Int()),
                        system.MakeList(statics->Int()),
                        system.MakeBag(statics->Int()),
                        system.MakeArray(statics->Int())};
  // kind, basic, tuple, struct, class, member, collection, set, list, bag, array
  const int expected[][11] = {
      {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
      {4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, {5, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}, {6, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
      {7, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}, {8, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}, {9, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0},
      {10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int i = 0; i < 10; ++i) {
    ZrOqlType* t = types[i];
    // Calls through the const pointer pick the const casts, which have to agree with the others.
    const ZrOqlType* c = t;
    const int* e = expected[i];
    // Puts the type's display name into each failure message; the row number alone would not be
    // reported.
    SCOPED_TRACE(t->GetName().StrGet());
    EXPECT_EQ(t->Kind(), e[0]);
    EXPECT_EQ(t->IsBasic(), e[1]);
    EXPECT_EQ(t->IsTuple(), e[2]);
    EXPECT_EQ(t->IsStruct(), e[3]);
    EXPECT_EQ(t->IsClass(), e[4]);
    EXPECT_EQ(t->IsIdentityMember(), e[5]);
    EXPECT_EQ(t->IsCollection(), e[6]);
    EXPECT_EQ(t->IsSet(), e[7]);
    EXPECT_EQ(t->IsList(), e[8]);
    EXPECT_EQ(t->IsBag(), e[9]);
    EXPECT_EQ(t->IsArray(), e[10]);
    // A cast answers non-null exactly where the matching question answers 1, so callers may use
    // either as the test.
    EXPECT_EQ(t->AsBasic() != nullptr, e[1] == 1);
    EXPECT_EQ(t->AsTuple() != nullptr, e[2] == 1);
    EXPECT_EQ(t->AsStruct() != nullptr, e[3] == 1);
    EXPECT_EQ(t->AsClass() != nullptr, e[4] == 1);
    EXPECT_EQ(t->AsMember() != nullptr, e[5] == 1);
    EXPECT_EQ(t->AsCollection() != nullptr, e[6] == 1);
    EXPECT_EQ(t->AsSet() != nullptr, e[7] == 1);
    EXPECT_EQ(t->AsList() != nullptr, e[8] == 1);
    EXPECT_EQ(t->AsBag() != nullptr, e[9] == 1);
    EXPECT_EQ(t->AsArray() != nullptr, e[10] == 1);
    EXPECT_EQ(c->AsBasic() != nullptr, e[1] == 1);
    EXPECT_EQ(c->AsCollection() != nullptr, e[6] == 1);
    EXPECT_EQ(c->AsClass() != nullptr, e[4] == 1);
    // A class type is complete only once initialised.
    EXPECT_EQ(t->IsComplete(), e[4] == 1 ? 0 : 1);
    // The list-element base: equal only to itself.
    EXPECT_EQ(t->Compare(t), 0);
    // The void type is not in the table, so each row has to differ from it.
    EXPECT_EQ(t->Compare(statics->Void()), 1);
  }
}

// Names are put together from the element's name, so nesting carries through: a set over list<int>
// reads "set<list<int>>". A missing type is spelled typeerror instead of leaving a gap. The kind
// name does not tell the collections apart; that takes Kind() or the casts.
TEST_F(OqlType, DisplayNames) {
  struct Case {
    ZrOqlType* type;
    const char* name;
    const char* kindName;
  } cases[] = {
      {system.MakeSet(statics->Int()), "set<int>", "collection"},
      {system.MakeList(nullptr), "list<typeerror>", "collection"},
      {system.MakeBag(statics->String()), "bag<string>", "collection"},
      {system.MakeArray(statics->Get(kOqlDWord)), "array<ZrDWord>", "collection"},
      {system.MakeCollection(statics->Int(), "collection"), "collection<int>", "collection"},
      {system.MakeSet(system.MakeList(statics->Int())), "set<list<int>>", "collection"},
      {system.MakeTuple(statics->Int(), "a"), "a : int", "tuple"},
      {system.MakeTuple(nullptr, "z"), "z : typeerror", "tuple"},
      {system.MakeTuple(system.MakeSet(statics->Int()), "s"), "s : set<int>", "tuple"},
      {system.MakeStruct(), "struct()", "struct"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.type->GetName().StrGet(), c.name);
    EXPECT_STREQ(c.type->GetKindName().StrGet(), c.kindName);
  }
  // A null element becomes typeerror in the base list too.
  ZrOqlType* list = system.MakeList(nullptr);
  EXPECT_EQ(list->ElementType(0), statics->TypeError());
  // A tuple without field type has no base type.
  ZrOqlTuple* empty = system.MakeTuple(nullptr, "z");
  EXPECT_EQ(empty->NumBaseTypes(), 0);
  EXPECT_EQ(empty->ElementType(0), nullptr);
  EXPECT_STREQ(empty->GetFieldName().StrGet(), "z");
}

// The second argument of AddBaseType chooses the place: 1 appends, 0 puts the field first. The
// name has to follow the same order, so adding b and then a at the front gives the same name as
// adding a and then b at the end.
TEST_F(OqlType, StructNameGrowsAtTheFrontOrTheEnd) {
  ZrOqlType* a = system.MakeTuple(statics->Int(), "a");
  ZrOqlType* b = system.MakeTuple(statics->String(), "b");
  ZrOqlStruct* atEnd = system.MakeStruct();
  atEnd->AddBaseType(a, 1);
  EXPECT_STREQ(atEnd->GetName().StrGet(), "struct(a : int)");
  atEnd->AddBaseType(b, 1);
  EXPECT_STREQ(atEnd->GetName().StrGet(), "struct(a : int, b : string)");
  ZrOqlStruct* atFront = system.MakeStruct();
  atFront->AddBaseType(b, 0);
  EXPECT_STREQ(atFront->GetName().StrGet(), "struct(b : string)");
  atFront->AddBaseType(a, 0);
  EXPECT_STREQ(atFront->GetName().StrGet(), "struct(a : int, b : string)");
  EXPECT_EQ(atFront->ElementType(0), a);
  EXPECT_EQ(atFront->ElementType(1), b);
  // The parent is the type whose list received it last.
  EXPECT_EQ(a->GetParent(), atFront);
  // A null field is typeerror.
  ZrOqlStruct* withError = system.MakeStruct();
  // A struct keeps a null field as a typeerror entry, so the positions of later fields do not
  // shift. The common base skips null instead, see BaseListOfTheCommonBase.
  withError->AddBaseType(nullptr, 1);
  EXPECT_STREQ(withError->GetName().StrGet(), "struct(typeerror)");
  EXPECT_EQ(withError->ElementType(0), statics->TypeError());
  // All fields of another struct, at the end.
  ZrOqlStruct* copy = system.MakeStruct();
  copy->AddBaseType(system.MakeTuple(statics->Get(kOqlDouble), "c"), 1);
  // The result is the number of fields added, here the a and b of atEnd, in their order behind c.
  EXPECT_EQ(copy->AddBaseTypesOf(atEnd), 2);
  EXPECT_STREQ(copy->GetName().StrGet(), "struct(c : double, a : int, b : string)");
  // Both a missing source and a target that is not a struct add nothing and answer 0, although
  // atEnd has two fields to offer.
  EXPECT_EQ(copy->AddBaseTypesOf(nullptr), 0);
  EXPECT_EQ(statics->Int()->AddBaseTypesOf(atEnd), 0);
}

TEST_F(OqlType, BaseListOfTheCommonBase) {
  ZrOqlType* set = system.MakeSet(statics->Int());
  EXPECT_EQ(set->NumBaseTypes(), 1);
  // The int type is one shared object, so its parent is only the latest type that took it in, not
  // a lasting link to one owner.
  EXPECT_EQ(statics->Int()->GetParent(), set);
  set->AddBaseType(nullptr, 1);  // nothing is added
  EXPECT_EQ(set->NumBaseTypes(), 1);
  // String goes in front and void to the end, so the int that started at position 0 moves to 1.
  // Positions outside the list, negative ones included, answer null.
  set->AddBaseType(statics->String(), 0);
  set->AddBaseType(statics->Void(), 1);
  EXPECT_EQ(set->ElementType(0), statics->String());
  EXPECT_EQ(set->ElementType(1), statics->Int());
  EXPECT_EQ(set->ElementType(2), statics->Void());
  EXPECT_EQ(set->ElementType(3), nullptr);
  EXPECT_EQ(set->ElementType(-1), nullptr);
  EXPECT_EQ(statics->Int()->ElementType(0), nullptr);
}

// Fields are searched in order by their exact name. An unknown name answers the typeerror type,
// not null; null is left for a field that exists but has no type, so callers have to expect both.
TEST_F(OqlType, MemberTypeOfStructsAndOtherTypes) {
  ZrOqlStruct* s = system.MakeStruct();
  s->AddBaseType(system.MakeTuple(statics->Int(), "a"), 1);
  s->AddBaseType(system.MakeTuple(statics->String(), "b"), 1);
  s->AddBaseType(system.MakeTuple(statics->Get(kOqlDouble), "a"), 1);  // the first "a" wins
  EXPECT_EQ(s->MemberType("a"), statics->Int());
  EXPECT_EQ(s->MemberType("b"), statics->String());
  EXPECT_EQ(s->MemberType("c"), statics->TypeError());
  EXPECT_EQ(s->MemberType("A"), statics->TypeError());
  // A field without type answers null.
  s->AddBaseType(system.MakeTuple(nullptr, "n"), 1);
  EXPECT_EQ(s->MemberType("n"), nullptr);
  // Types without named fields give the same answer as a struct that lacks the name.
  EXPECT_EQ(statics->Int()->MemberType("a"), statics->TypeError());
  EXPECT_EQ(system.MakeSet(statics->Int())->MemberType("a"), statics->TypeError());
  // The defaults of what only classes answer.
  ZrClassId own, declaring;
  int32_t index = 5, count = 0;
  // FindMember and MemberPosition report -1 even though the struct has a field "a": they answer
  // for class members, and fields are reached through MemberType.
  EXPECT_EQ(s->FindMember("a", own, declaring, index), -1);
  EXPECT_EQ(s->MemberPosition("a", count), -1);
  EXPECT_EQ(s->NumBases(), 0);
  EXPECT_EQ(s->Base(0), nullptr);
  EXPECT_EQ(s->NumDerived(), 0);
  EXPECT_EQ(s->Derived(0), nullptr);
  // Even compared with itself a struct is neither superclass nor subclass.
  EXPECT_EQ(s->IsSuperclassOf(s), 0);
  EXPECT_EQ(s->IsSubclassOf(s), 0);
}

// The console writes into the sink, which keeps the output as events, so both the text and the
// flush can be checked.
TEST_F(OqlType, Printouts) {
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  TestSymbols symbols(&system);
  ZrOqlTuple* tuple = system.MakeTuple(statics->Int(), "a");
  ZrOqlStruct* s = system.MakeStruct();
  s->AddBaseType(tuple, 1);
  ZrOqlSet* set = system.MakeSet(statics->Int());
  ZrOqlMember* member = system.MakeMember(statics->String(), nullptr, 2);
  ZrOqlClass* cls = system.MakeClass(&symbols);
  // Ids are handed out while the test runs, so the expected texts are built from them; only the
  // static int type has a fixed id, 1.
  auto id = [](ZrOqlType* t) { return std::to_string(t->GetId()); };
  // The member was made with a null descriptor and the class was not initialised, so their names
  // print as empty, which leaves two blanks in a row. Their second lines end in "\r\n", the first
  // lines in "\n".
  struct Case {
    ZrOqlType* type;
    std::string text;
  } cases[] = {
      {statics->Int(), "basic type int with id 1\n"},
      {tuple, "tuple type a : int with id " + id(tuple) + "\n"},
      {s, "struct type struct(a : int) with id " + id(s) + "\n"},
      {set, "collection type set<int> with id " + id(set) + "\n"},
      {member, "identity member  : string with id " + id(member) + "\n   memberIndex: 2\r\n"},
      {cls, "class type  struct() with id " + id(cls) + "\n   classDesc: \r\n"},
  };
  for (const Case& c : cases) {
    // Without clearing, the text of the previous type would still stand in front of this one.
    sink.events.clear();
    c.type->Print(console);
    EXPECT_EQ(sink.Written(), c.text);
  }
  // The identity member's line ends with a flush.
  sink.events.clear();
  member->Print(console);
  // The flush is looked up among the events themselves because the text comparison above does not
  // cover it.
  EXPECT_EQ(sink.events.back(), "flush");
}

// The map needs no type system, so this test does without the fixture.
TEST(OqlTypeNames, OtherSchemasNames) {
  // Only the whole name in its exact case is replaced: "Date" becomes "ZrDateTime" but "date"
  // stays, and a trailing blank is enough to miss "d_String". A name that is not replaced comes
  // back as it was, with 0 as the result.
  struct Case {
    const char* name;
    const char* mapped;
    int replaced;
  } cases[] = {
      {"d_Short", "short", 1},       {"d_Long", "long", 1},          {"d_UShort", "unsigned", 1},
      {"d_ULong", "ZrDWord", 1},     {"d_Float", "float", 1},        {"d_Double", "double", 1},
      {"d_Char", "char", 1},         {"d_Octet", "ZrByte", 1},       {"d_Boolean", "ZrBoolean", 1},
      {"d_String", "ZrString", 1},   {"byte", "ZrByte", 1},          {"boolean", "ZrBoolean", 1},
      {"String", "ZrString", 1},     {"Date", "ZrDateTime", 1},      {"Blob", "ZrBlob", 1},
      {"date", "date", 0},           {"d_ulong", "d_ulong", 0},      {"Boolean", "Boolean", 0},
      {"d_String ", "d_String ", 0}, {"int", "int", 0},              {"", "", 0},
  };
  for (const Case& c : cases) {
    // Starting from null each time keeps the answer for one name from passing as the answer for
    // the next. It also shows that an empty name gives an empty string and not null.
    const char* mapped = nullptr;
    EXPECT_EQ(ZrOqlMapTypeName(c.name, mapped), c.replaced) << c.name;
    EXPECT_STREQ(mapped, c.mapped) << c.name;
  }
  // The starting value proves that a null name is written through to the out argument; otherwise
  // "x" would remain.
  const char* mapped = "x";
  EXPECT_EQ(ZrOqlMapTypeName(nullptr, mapped), 0);
  EXPECT_EQ(mapped, nullptr);
}

}  // namespace
