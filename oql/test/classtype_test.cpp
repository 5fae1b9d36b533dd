// Class types over descriptions of an in-memory dictionary: names and the
// symbol table entry, the field types of each member kind, self-reference,
// member lookup and positions across the inheritance chain, and the
// superclass tests over derived classes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dictfixture.h"
#include "oqltestsupport.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrnoclass.h"
#include "zroqlconsole.h"
#include "zroqltypesys.h"
#include "zrtypemgr.h"

namespace {

// Builds class descriptions in an in-memory dictionary and checks the class types that Init makes
// from them. The helpers append members and inheritance links to a description, and this has to be
// finished before TypeOf, because Init turns the members into fields right away. Class types are
// entered in the fixture's symbol table, so a class reached through a member, a base or a derived
// class gives the same type object again, and many checks compare pointers for that reason. A
// second fixture adds a small hierarchy for member lookup, positions and superclass tests.
template <typename T>
T* Member(ZrMetaClass* cls, const char* name) {
  auto* member = new T;
  member->SetName(ZrString(name));
  // The order of appending decides the member's index, counted from 0 within its own class.
  cls->AppendMember(member);
  return member;
}

// For members of a basic type, which the type id alone describes; a member that refers to another
// description goes through Linked.
ZrTypeMember* Basic(ZrMetaClass* cls, const char* name, char typeId) {
  auto* member = Member<ZrTypeMember>(cls, name);
  member->SetTypeId(typeId);
  return member;
}

// T picks the member kind and target the description it refers to. The target may be the class
// itself, as with friend in Person. A member made without this step stays unresolved and gives no
// field.
template <typename T>
T* Linked(ZrMetaClass* cls, const char* name, ZrMetaType* target) {
  auto* member = Member<T>(cls, name);
  member->SetResolvedType(target->GetOwnHandle());
  return member;
}

// Links both ways: the derived class gets an entry that leads to its base, and the base gets the
// handle of the derived class. Member lookup climbs by the first link, while NumDerived and
// Derived read the second, so both have to be set.
void Inherit(ZrMetaClass* derived, ZrMetaClass* base) {
  auto* inherit = new ZrInherit;
  inherit->SetBaseHandle(base->GetOwnHandle());
  derived->AppendInherit(inherit);
  base->AppendDerived(derived->GetOwnHandle());
}

// Turns a class id into a pair, which the test macros can compare as a whole.
std::pair<int, int> Id(const ZrClassId& id) { return {id.number, id.version}; }

// The names of a type's fields in order.
std::vector<std::string> Fields(ZrOqlType* type) {
  // The name of a field holds both its name and its type, as in "age : int", so one list of
  // strings checks both, and the order as well.
  std::vector<std::string> names;
  for (int i = 0; i < type->NumBaseTypes(); ++i) names.push_back(type->ElementType(i)->GetName().StrGet());
  return names;
}

class OqlClassType : public testing::Test {
 protected:
  // The type is made by the type system and tied to the shared symbol table, which is what lets
  // later lookups find it by name.
  ZrOqlClass* TypeOf(ZrMetaClass* desc) {
    ZrOqlClass* type = system.MakeClass(&symbols);
    EXPECT_EQ(type->Init(desc), 0);
    return type;
  }

  // The order of these members matters: symbols takes the address of system and so comes after it,
  // and the dictionary, whose descriptions the types refer to, is destroyed last.
  TestDict dict;
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  TestSymbols symbols{&system};
};

// One class gets a member of each kind, two of them without a usable type, so that a single Init
// shows all the mappings and what is left out.
TEST_F(OqlClassType, MembersOfEveryKind) {
  auto* person = dict.Add<ZrMetaPersClass>("Person", ZrClassId(100, 0));
  auto* address = dict.Add<ZrMetaNonPersClass>("Address", ZrClassId(101, 0));
  auto* intSet = dict.Add<ZrMetaTypeSet>("IntSet", ZrClassId(102, 0));
  intSet->SetTypeId(kZrTypeInt);
  auto* personSet = dict.Add<ZrMetaPersClassSet>("PersonSet", ZrClassId(103, 0));
  ASSERT_EQ(personSet->SetElementDesc(person), 0);
  auto* onDemand = dict.Add<ZrMetaOnDemand>("PersonOD", ZrClassId(104, 0));
  // The on-demand description refers to Person, so the member boss ends up with the type Person
  // and not with one of its own.
  onDemand->SetTargetHandle(person->GetOwnHandle());
  Basic(address, "city", kZrTypeString);

  Basic(person, "name", kZrTypeString);                           // 0
  Basic(person, "age", kZrTypeInt);                               // 1
  Linked<ZrPersClassMember>(person, "friend", person);            // 2: itself
  Linked<ZrNonPersClassMember>(person, "home", address);          // 3
  Linked<ZrOnDemandMember>(person, "boss", onDemand);             // 4
  Linked<ZrContainerMember>(person, "lucky", intSet);             // 5
  Linked<ZrContainerMember>(person, "friends", personSet);        // 6
  Basic(person, "seal", kZrTypeSeal);                             // 7: no static type, skipped
  Member<ZrPersClassMember>(person, "dangling");                  // 8: unresolved, skipped
  Basic(person, "since", kZrTypeODMGDate);                        // 9

  ZrOqlClass* type = TypeOf(person);
  // Named after the class, and grown by each member as a struct grows.
  EXPECT_STREQ(type->GetName().StrGet(),
               "Person(name : string, age : int, friend : Person, home : Address, boss : Person, "
               "lucky : set<int>, friends : set<Person>, since : d_Date)");
  // The kind name is the class name without the field list. Other types use it when they name this
  // one, which keeps the name of a class that refers to itself finite.
  EXPECT_STREQ(type->GetKindName().StrGet(), "Person");
  EXPECT_EQ(type->IsComplete(), 1);
  EXPECT_EQ(type->ClassDesc(), person);
  EXPECT_EQ(Id(type->ClassId()), Id(ZrClassId(100, 0)));
  EXPECT_EQ(symbols.FindTypeSymbol(ZrString("Person"), 0), type);
  // Person first, before the classes its members need.
  ASSERT_GE(symbols.entered.size(), 2u);
  // The entry has to exist before the members are typed: friend is a Person again and must find
  // the type under construction instead of starting another one.
  EXPECT_EQ(symbols.entered[0], "Person");
  EXPECT_EQ(Fields(type), (std::vector<std::string>{"name : string", "age : int", "friend : Person",
                                                   "home : Address", "boss : Person", "lucky : set<int>",
                                                   "friends : set<Person>", "since : d_Date"}));
  // Ten members give eight fields. seal and dangling, at 7 and 8, give none, so since is field 7
  // but keeps its member index 9. A field's place must not be used as a member index.
  const int32_t indexes[] = {0, 1, 2, 3, 4, 5, 6, 9};
  for (int i = 0; i < type->NumBaseTypes(); ++i) {
    ZrOqlMember* member = type->ElementType(i)->AsMember();
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->MemberIndex(), indexes[i]);
    EXPECT_EQ(member->GetParent(), type);
    EXPECT_STREQ(member->MemberDesc()->GetName().StrGet(), member->GetFieldName().StrGet());
  }
  // The member of its own class gets the same class type object; so do the
  // on-demand member and the set's element.
  EXPECT_EQ(type->MemberType("friend"), type);
  EXPECT_EQ(type->MemberType("boss"), type);
  EXPECT_EQ(type->MemberType("friends")->ElementType(0), type);
  EXPECT_TRUE(type->MemberType("lucky")->IsSet());
  EXPECT_EQ(type->MemberType("lucky")->ElementType(0), statics->Int());
  EXPECT_EQ(type->MemberType("age"), statics->Int());
  ZrOqlType* home = type->MemberType("home");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->IsClass(), 1);
  EXPECT_EQ(home->MemberType("city"), statics->String());
  // Unknown names: null for a class, where a struct says typeerror.
  EXPECT_EQ(type->MemberType("unknown"), nullptr);
  // A skipped member answers just like an unknown name.
  EXPECT_EQ(type->MemberType("seal"), nullptr);
  // Members that were skipped do not make the class untyped; only a field typed typeerror does, as
  // the test with Broken shows.
  EXPECT_EQ(type->MembersTyped(), 1);
  // One class type per class and parse context.
  EXPECT_EQ(type->ClassTypeFor(person), type);
  EXPECT_EQ(type->ClassTypeFor(address), home);
  EXPECT_EQ(type->ClassTypeFor(nullptr), nullptr);
  // A bag of the class is named after its kindName.
  EXPECT_STREQ(system.MakeBag(type)->GetName().StrGet(), "bag<Person>");
}

TEST_F(OqlClassType, WithoutTypeSystemNothingIsAdded) {
  auto* person = dict.Add<ZrMetaPersClass>("Person", ZrClassId(100, 0));
  Basic(person, "name", kZrTypeString);
  Linked<ZrPersClassMember>(person, "friend", person);
  // A symbol table without a type system behind it: Init still succeeds, but there is nothing that
  // could make types for the fields.
  TestSymbols orphan(nullptr);
  ZrOqlClass type(&orphan);
  EXPECT_EQ(type.IsComplete(), 0);
  EXPECT_STREQ(type.GetName().StrGet(), "struct()");
  EXPECT_EQ(type.Init(person), 0);
  EXPECT_STREQ(type.GetName().StrGet(), "Person()");
  EXPECT_EQ(type.NumBaseTypes(), 0);
  // Complete means that Init has run, not that fields were found: the type has none and was not
  // complete before.
  EXPECT_EQ(type.IsComplete(), 1);
  auto* other = dict.Add<ZrMetaPersClass>("Other", ZrClassId(101, 0));
  EXPECT_EQ(type.ClassTypeFor(other), nullptr);
  // Without a symbol table no type is shared either.
  ZrOqlClass bare(nullptr);
  EXPECT_EQ(bare.Init(person), 0);
  EXPECT_EQ(bare.NumBaseTypes(), 0);
  EXPECT_EQ(bare.ClassTypeFor(person), nullptr);
  // A missing description is the one case in these tests where Init fails.
  EXPECT_EQ(bare.Init(nullptr), -1);
  // A description without a type handle has the invalid class id.
  ZrMetaPersClass loose;
  loose.SetName(ZrString("Loose"));
  ZrOqlClass looseType(nullptr);
  EXPECT_EQ(looseType.Init(&loose), 0);
  EXPECT_EQ(Id(looseType.ClassId()), Id(ZrInvalidClassId()));
}

TEST_F(OqlClassType, AMemberTypedTypeerrorMakesTheClassUntyped) {
  auto* broken = dict.Add<ZrMetaPersClass>("Broken", ZrClassId(100, 0));
  Basic(broken, "ok", kZrTypeInt);
  Basic(broken, "bad", kZrTypeIllegal);  // maps to typeerror
  ZrOqlClass* type = TypeOf(broken);
  // Unlike a member without a static type, this one becomes a field, with typeerror as its type.
  EXPECT_EQ(type->MemberType("bad"), statics->TypeError());
  // One such field is enough, although ok is typed well.
  EXPECT_EQ(type->MembersTyped(), 0);
}

TEST_F(OqlClassType, OnlyTheRootClassIsLeftOutOfPositions) {
  auto* root = dict.Add<ZrMetaPersClass>("ZrObject", ZrClassId(1, 0));
  // Shares the first eight characters with the root and differs in the ninth. In the type names
  // that is "(" for ZrObject and "s" for this class, so it is treated as an ordinary base class
  // and its members count.
  auto* lookalike = dict.Add<ZrMetaPersClass>("ZrObjects", ZrClassId(2, 0));
  auto* plain = dict.Add<ZrMetaPersClass>("Plain", ZrClassId(100, 0));
  auto* other = dict.Add<ZrMetaPersClass>("Other", ZrClassId(101, 0));
  Basic(lookalike, "l0", kZrTypeInt);
  Basic(lookalike, "l1", kZrTypeInt);
  Basic(plain, "p0", kZrTypeInt);
  Basic(plain, "p1", kZrTypeInt);
  Basic(other, "x0", kZrTypeInt);
  Inherit(plain, root);
  Inherit(other, lookalike);
  ZrOqlClass* plainType = TypeOf(plain);
  EXPECT_STREQ(plainType->Base(0)->GetName().StrGet(), "ZrObject()");
  int32_t count = 0;
  EXPECT_EQ(plainType->MemberPosition("p1", count), 0);
  // p1 has index 1 in Plain, and the base ZrObject adds nothing.
  EXPECT_EQ(count, 1);
  count = 0;
  EXPECT_EQ(TypeOf(other)->MemberPosition("x0", count), 0);
  // l0 and l1 of the base come first, so x0 is at 2 + 0 = 2.
  EXPECT_EQ(count, 2);
  // The printout of an initialised class type.
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  plainType->Print(console);
  // The id is read from the type, since the test does not fix its value.
  EXPECT_EQ(sink.Written(), "class type  Plain(p0 : int, p1 : int) with id " + std::to_string(plainType->GetId()) +
                                "\n   classDesc: \r\n");
}

// ZrObject <- Base(b0, b1, b2) <- Derived(d0, d1); ZrObject <- Own(o0, o1).
class OqlClassHierarchy : public OqlClassType {
 protected:
  void SetUp() override {
    root = dict.Add<ZrMetaPersClass>("ZrObject", ZrClassId(1, 0));
    base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
    derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(101, 0));
    own = dict.Add<ZrMetaPersClass>("Own", ZrClassId(102, 0));
    // The root gets a member of its own, so that counting it by mistake would show: d0 would then
    // be at 4 instead of 3.
    Basic(root, "r0", kZrTypeInt);
    for (const char* name : {"b0", "b1", "b2"}) Basic(base, name, kZrTypeInt);
    // Strings here and ints in the base classes, so the type found for a member also tells which
    // class it came from.
    Basic(derived, "d0", kZrTypeString);
    Basic(derived, "d1", kZrTypeString);
    Basic(own, "o0", kZrTypeInt);
    Basic(own, "o1", kZrTypeInt);
    // Base is linked to the root before Own, and Derived(0) and Derived(1) of the root are
    // expected in this order.
    Inherit(base, root);
    Inherit(derived, base);
    Inherit(own, root);
  }
  ZrMetaPersClass* root = nullptr;
  ZrMetaPersClass* base = nullptr;
  ZrMetaPersClass* derived = nullptr;
  ZrMetaPersClass* own = nullptr;
};

// A position runs over the whole chain: the members of the base classes come first, then the index
// in the class itself. For d1 of Derived that is 3 + 1 = 4.
TEST_F(OqlClassHierarchy, MemberPositionAcrossTheChain) {
  ZrOqlClass* ownType = TypeOf(own);
  ASSERT_NE(ownType->Base(0), nullptr);
  // The root is known by the first 9 characters of its name.
  EXPECT_STREQ(ownType->Base(0)->GetName().StrGet(), "ZrObject(r0 : int)");
  struct Case {
    ZrOqlType* type;
    const char* name;
    int result;
    // For a name that is found this is its position, otherwise the number of members counted on
    // the way: 3 + 2 = 5 for none in Derived.
    int32_t count;
  } cases[] = {
      // The root's members are not counted: only the own index.
      {ownType, "o1", 0, 1},
      {ownType, "o0", 0, 0},
      {ownType, "r0", 1, 2},  // not found: the own member count
      // Three base members, then the own index.
      {TypeOf(derived), "d0", 0, 3},
      {TypeOf(derived), "d1", 0, 4},
      {TypeOf(derived), "b2", 0, 2},
      {TypeOf(derived), "none", 1, 5},
      {TypeOf(base), "b1", 0, 1},
  };
  for (const Case& c : cases) {
    // Set back to zero for each case, as the expected positions all count from there.
    int32_t count = 0;
    EXPECT_EQ(c.type->MemberPosition(c.name, count), c.result) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
  // A field that is no identity member answers -1.
  ownType->AddBaseType(system.MakeTuple(statics->Int(), "plain"), 1);
  int32_t count = 0;
  EXPECT_EQ(ownType->MemberPosition("plain", count), -1);
}

TEST_F(OqlClassHierarchy, MemberLookupThroughBaseClasses) {
  ZrOqlClass* type = TypeOf(derived);
  // Only direct bases are counted; the root, two levels up, is reached through Base.
  EXPECT_EQ(type->NumBases(), 1);
  ZrOqlType* baseType = type->Base(0);
  ASSERT_NE(baseType, nullptr);
  EXPECT_EQ(baseType, symbols.FindTypeSymbol(ZrString("Base"), 0));
  EXPECT_EQ(type->Base(1), nullptr);
  EXPECT_EQ(type->MemberType("b1"), statics->Int());
  EXPECT_EQ(type->MemberType("r0"), statics->Int());  // two levels up
  EXPECT_EQ(type->MemberType("d0"), statics->String());
  EXPECT_EQ(type->MemberType("zz"), nullptr);

  // ownId receives the class that was asked and declaring the class that has the member. The index
  // counts within the declaring class, so d1 gives 1 here, where MemberPosition gives 4.
  ZrClassId ownId, declaring;
  // A value that no call here should return, so a result that was never written would show.
  int32_t index = 7;
  EXPECT_EQ(type->FindMember("b2", ownId, declaring, index), 0);
  EXPECT_EQ(Id(ownId), Id(ZrClassId(101, 0)));
  EXPECT_EQ(Id(declaring), Id(ZrClassId(100, 0)));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(type->FindMember("d1", ownId, declaring, index), 0);
  EXPECT_EQ(Id(declaring), Id(ZrClassId(101, 0)));
  EXPECT_EQ(index, 1);
  // Here the root's members are found like all others, although MemberPosition leaves them out.
  EXPECT_EQ(type->FindMember("r0", ownId, declaring, index), 0);
  EXPECT_EQ(Id(ownId), Id(ZrClassId(101, 0)));
  EXPECT_EQ(Id(declaring), Id(ZrClassId(1, 0)));
  EXPECT_EQ(index, 0);
  index = 7;
  EXPECT_EQ(type->FindMember("zz", ownId, declaring, index), -1);
  // A miss overwrites the index as well, so the 7 set before must be gone.
  EXPECT_EQ(index, -1);
}

TEST_F(OqlClassHierarchy, SuperclassesByDerivedClassesDepthFirst) {
  ZrOqlClass* rootType = TypeOf(root);
  // The types are fetched through the root's type, which gives the shared objects that Derived is
  // compared with below.
  ZrOqlType* baseType = rootType->ClassTypeFor(base);
  ZrOqlType* derivedType = rootType->ClassTypeFor(derived);
  ZrOqlType* ownType = rootType->ClassTypeFor(own);
  // Two and not three: Derived hangs below Base and is not a direct child of the root.
  EXPECT_EQ(rootType->NumDerived(), 2);
  EXPECT_EQ(rootType->Derived(0), baseType);
  EXPECT_EQ(rootType->Derived(1), ownType);
  EXPECT_EQ(rootType->Derived(2), nullptr);
  EXPECT_EQ(derivedType->NumDerived(), 0);
  struct Case {
    ZrOqlType* a;
    ZrOqlType* b;
    // Expected for a as superclass of b. A class counts as its own superclass, as the last row
    // shows, and siblings such as Base and Own are not related.
    int super;
  } cases[] = {
      {rootType, derivedType, 1}, {rootType, baseType, 1}, {baseType, derivedType, 1}, {rootType, ownType, 1},
      {derivedType, baseType, 0}, {ownType, derivedType, 0}, {baseType, ownType, 0},    {baseType, baseType, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->IsSuperclassOf(c.b), c.super) << c.a->GetName().StrGet() << " " << c.b->GetName().StrGet();
    // The same pair asked the other way round must give the same answer, so each row checks both
    // methods.
    EXPECT_EQ(c.b->IsSubclassOf(c.a), c.super) << c.b->GetName().StrGet() << " " << c.a->GetName().StrGet();
  }
  // Only class types take part.
  EXPECT_EQ(rootType->IsSuperclassOf(system.MakeStruct()), 0);
  EXPECT_EQ(rootType->IsSubclassOf(statics->Int()), 0);
  EXPECT_EQ(rootType->IsSuperclassOf(nullptr), 0);
}

}  // namespace
