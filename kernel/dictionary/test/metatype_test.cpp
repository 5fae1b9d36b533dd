// Tests of the meta types: the kind casts of every concrete kind, the class
// identifiers, the constructors' defaults, Make and DestroyObject, the set
// addresses, element descriptions, ReadStaticDesc from a static description
// and the defaults of the slots later layers fill.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zrcanon.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetastatic.h"

namespace {

// The fourteen casts, in slot order.
const char* const kCastNames[] = {"MetaClass", "PersClass", "NonPersClass", "PersContainer", "OnDemand",
                                  "Container", "Set", "ClassSet", "PersClassSet", "NonPersClassSet",
                                  "OnDemandSet", "TypeSet", "ContainerSet", "BasicType"};

// Lists the answers in the order of kCastNames, so one index serves the result, the cast's name in
// a failure message and the letter in Kind::casts. A cast added in one place has to be added at
// the same position in all three.
std::vector<void*> Casts(ZrMetaType* d) {
  return {d->Cast2ZrMetaClass(),         d->Cast2ZrMetaPersClass(),     d->Cast2ZrMetaNonPersClass(),
          d->Cast2ZrMetaPersContainer(), d->Cast2ZrMetaOnDemand(),      d->Cast2ZrMetaContainer(),
          d->Cast2ZrMetaSet(),           d->Cast2ZrMetaClassSet(),      d->Cast2ZrMetaPersClassSet(),
          d->Cast2ZrMetaNonPersClassSet(), d->Cast2ZrMetaOnDemandSet(), d->Cast2ZrMetaTypeSet(),
          d->Cast2ZrMetaContainerSet(),  d->Cast2ZrMetaBasicType()};
}

// One row of expectations for a concrete kind. Both functions create a new object at each call,
// and the caller owns it.
struct Kind {
  const char* name;
  std::function<ZrMetaType*()> make;
  std::function<ZrMetaType*()> load;  // the loading constructor
  uint16_t number;
  uint16_t version;
  const char* casts;  // one letter per cast: x answers the object
};

// T needs both a default constructor and the loading constructor with base, object id and
// surrogate tuple. The lambdas capture nothing and build the object only when called, so filling
// the table creates no descriptions.
template <typename T>
Kind KindOf(const char* name, uint16_t number, uint16_t version, const char* casts) {
  return {name, [] { return new T; }, [] { return new T(nullptr, nullptr, ZrNoSurrTuple); }, number, version,
          casts};
}

// Read a pattern by position: "x.x..........." has x at 0 and 2, so a ZrMetaNonPersClass answers
// the casts to MetaClass and NonPersClass and gives null for the other twelve. ZrMetaPersContainer
// answers PersContainer at 3 but not Container at 5, since it belongs to the classes and not to
// the containers.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      //                                                 Cl Pe NP PC OD Co Se CS PS NS OS TS CoS B
      KindOf<ZrMetaPersClass>("ZrMetaPersClass", 2, 1, "xx............"),
      KindOf<ZrMetaPersContainer>("ZrMetaPersContainer", 48, 1, "xx.x.........."),
      KindOf<ZrMetaNonPersClass>("ZrMetaNonPersClass", 3, 1, "x.x..........."),
      KindOf<ZrMetaOnDemand>("ZrMetaOnDemand", 4, 0, "....x........."),
      KindOf<ZrMetaPersClassSet>("ZrMetaPersClassSet", 15, 0, ".....xxxx....."),
      KindOf<ZrMetaNonPersClassSet>("ZrMetaNonPersClassSet", 16, 0, ".....xxx.x...."),
      KindOf<ZrMetaTypeSet>("ZrMetaTypeSet", 17, 0, ".....xx....x.."),
      KindOf<ZrMetaOnDemandSet>("ZrMetaOnDemandSet", 18, 0, ".....xx...x..."),
      KindOf<ZrMetaContainerSet>("ZrMetaContainerSet", 19, 0, ".....xx.....x."),
      KindOf<ZrMetaBasicType>("ZrMetaBasicType", 49, 0, ".............x"),
  };
  return kinds;
}

}  // namespace

TEST(MetaType, CastsOfEveryConcreteKind) {
  for (const Kind& kind : Kinds()) {
    // Runs the same expectations on an object from each constructor, so a loading constructor that
    // left a kind half set up would show here.
    for (auto& maker : {kind.make, kind.load}) {
      std::unique_ptr<ZrMetaType> desc(maker());
      std::vector<void*> casts = Casts(desc.get());
      for (size_t i = 0; i < casts.size(); ++i) {
        // Both sides are void pointers, so the comparison is of plain addresses, without any
        // pointer adjustment by the compiler.
        void* expected = kind.casts[i] == 'x' ? static_cast<void*>(desc.get()) : nullptr;
        // Single inheritance: the object in the class the cast names has
        // the object's own address.
        EXPECT_EQ(casts[i], expected) << kind.name << " Cast2" << kCastNames[i];
      }
      // Asked through the base class pointer, so the identifier has to come from the concrete
      // kind: 48 version 1 for a ZrMetaPersContainer, not the 1 of ZrMetaType.
      const ZrClassId& id = desc->GetClassIdentifier().GetLocalClassId();
      EXPECT_EQ(id.number, kind.number) << kind.name;
      EXPECT_EQ(id.version, kind.version) << kind.name;
    }
  }
  // The abstract kinds' identifiers.
  EXPECT_EQ(ZrMetaType::ClassIdentifier.GetLocalClassId().number, 1);
  EXPECT_EQ(ZrMetaClass::ClassIdentifier.GetLocalClassId().number, 8);
  EXPECT_EQ(ZrMetaClass::ClassIdentifier.GetLocalClassId().version, 1);
  EXPECT_EQ(ZrMetaContainer::ClassIdentifier.GetLocalClassId().number, 20);
  EXPECT_EQ(ZrMetaSet::ClassIdentifier.GetLocalClassId().number, 9);
  EXPECT_EQ(ZrMetaClassSet::ClassIdentifier.GetLocalClassId().number, 10);
}

TEST(MetaType, ConstructorDefaults) {
  // Attribute bit 0x4 means that a class keeps no extent. Non-persistent classes start with it set
  // from either constructor, whereas the persistent class below starts without it.
  for (auto* desc : {new ZrMetaNonPersClass, new ZrMetaNonPersClass(nullptr, nullptr, ZrNoSurrTuple)}) {
    EXPECT_EQ(desc->GetClassAttributes() & 0x4, 0x4);
    EXPECT_EQ(desc->GetClassType(), 1);
    delete desc;
  }
  ZrMetaPersClass persistent;
  EXPECT_EQ(persistent.GetClassAttributes() & 0x4, 0);
  EXPECT_EQ(persistent.GetLinkState(), 0);
  EXPECT_EQ(persistent.GetLinkWord(), 0u);
  EXPECT_EQ(persistent.GetStoredForm(), 0u);
  EXPECT_EQ(persistent.GetOwnHandle(), nullptr);
  EXPECT_EQ(persistent.IsPersistent(), 1);
  EXPECT_EQ(ZrMetaPersContainer().IsPersistent(), 1);
  EXPECT_EQ(ZrMetaNonPersClass().IsPersistent(), 0);
  EXPECT_EQ(ZrMetaBasicType().GetTypeId(), 0);
  // The two constructors differ here: a basic type made by default starts with type id 0, one made
  // for loading with 100.
  EXPECT_EQ(ZrMetaBasicType(nullptr, nullptr, ZrNoSurrTuple).GetTypeId(), 100);
  EXPECT_EQ(ZrMetaOnDemand().GetTargetHandle(), nullptr);
  EXPECT_EQ(ZrMetaOnDemand().GetTargetClassId().number, 0);
}

TEST(MetaType, SlotDefaults) {
  ZrMetaPersClass cls;
  unsigned short changes = 0;
  ZrMetaPersClass same;
  cls.SetName(ZrString("A"));
  same.SetName(ZrString("A"));
  // The answers are codes, not truth values. Two persistent classes of the same name give 2021; a
  // different name gives 2019, and so does a different kind under the same name, as the embedded
  // class shows.
  EXPECT_EQ(cls.SameDescription(&same, changes), 2021);
  same.SetName(ZrString("B"));
  EXPECT_EQ(cls.SameDescription(&same, changes), 2019);
  ZrMetaNonPersClass embedded;
  embedded.SetName(ZrString("A"));
  EXPECT_EQ(cls.SameDescription(&embedded, changes), 2019);
  EXPECT_EQ(cls.PreDelete(FLAT, nullptr, nullptr, nullptr), -2998);
  EXPECT_EQ(cls.ReadAttributes(nullptr, nullptr), 0);
  EXPECT_EQ(cls.WriteAttributes(nullptr, nullptr), 0);
  EXPECT_EQ(cls.ClassLevelOperation(), -2999);
  EXPECT_EQ(ZrMetaNonPersClass().ClassLevelOperation(), -2999);
  EXPECT_EQ(ZrMetaPersContainer().ClassLevelOperation(), -2999);
  // Copies from cls into the argument and returns that argument. The target was named "B" just
  // before, so finding "A" in it proves the direction.
  ZrMetaType* copy = cls.Copy(static_cast<ZrMetaType*>(&same));
  EXPECT_EQ(copy, &same);
  EXPECT_STREQ(same.GetName().StrGet(), "A");
  // The generic test of classes.
  EXPECT_EQ(cls.IsGeneric(), 0);
  cls.SetClassAttributes(0x1);
  EXPECT_EQ(cls.IsGeneric(), 1);  // instantiable without make function
  cls.SetClassAttributes(0);
  // Starts from attributes 0, so the answer 1 comes from SetGeneric alone and not from the bit 0x1
  // tested before.
  cls.SetGeneric();
  EXPECT_EQ(cls.IsGeneric(), 1);
  cls.ClearGeneric();
  EXPECT_EQ(cls.IsGeneric(), 0);
  // The link names of the kinds that have one.
  ZrMetaOnDemand onDemand;
  onDemand.SetLinkName(ZrString("Target"));
  EXPECT_STREQ(onDemand.GetLinkName(), "Target");
  // A kind without a link name answers null, not an empty string, so callers have to test the
  // pointer before they read it.
  EXPECT_EQ(cls.GetLinkName(), nullptr);
  EXPECT_EQ(onDemand.GetLinkDesc(), nullptr);
  ZrMetaType* out = nullptr;
  // An on-demand reference whose target was never set counts as a missing reference and gives
  // -2003. The type set and the basic type answer 0.
  EXPECT_EQ(onDemand.FindDeletedReference(out), -2003);
  EXPECT_EQ(ZrMetaTypeSet().FindDeletedReference(out), 0);
  EXPECT_EQ(ZrMetaBasicType().FindDeletedReference(out), 0);
}

TEST(MetaType, CanonicalSizesOfTheSets) {
  struct Case {
    std::function<ZrMetaSet*()> make;
    int32_t setType;
    int size;
  };
  // The canonical table's sizes of this build.
  const ZrCanonicSizes& sizes = ZrCanonicTable();
  // The size depends on the set type as well as on the kind: the same ZrMetaTypeSet gives the
  // array size for type 1 and the list size for type 2, while type 0 gives different table entries
  // for on-demand and object sets. Type 4 on a container set has no canonical size and answers 0.
  const Case cases[] = {
      {[] { return new ZrMetaOnDemandSet; }, 0, sizes.onDemandSet},
      {[] { return new ZrMetaPersClassSet; }, 0, sizes.objectSet},
      {[] { return new ZrMetaTypeSet; }, 1, sizes.arraySet},
      {[] { return new ZrMetaTypeSet; }, 2, sizes.listSet},
      {[] { return new ZrMetaNonPersClassSet; }, 3, sizes.hashSet},
      {[] { return new ZrMetaContainerSet; }, 4, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ZrMetaSet> set(c.make());
    set->SetSetType(c.setType);
    EXPECT_EQ(set->GetCanonicalSize(), c.size) << c.setType;
  }
}

namespace {
int made = 0;
void* MakeInstance(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) {
  ++made;
  return new ZrObject;
}
int destroyed = 0;
// Hands back the address it was given although the object is already deleted. The caller may
// compare that value but must not use it to reach the object.
void* DestroyInstance(void* object) {
  ++destroyed;
  delete static_cast<ZrObject*>(object);
  return object;
}
}  // namespace

TEST(MetaType, MakeGivesPreparedInstancesTheOwnHandle) {
  made = destroyed = 0;  // counted afresh on each run of the test
  TestDict dict;
  auto* cls = dict.Add<ZrMetaPersClass>("A", ZrClassId(100, 0), 0);
  // The first hook makes instances, the third finds the object's start address and the fourth
  // destroys. Null leaves a hook unset.
  cls->SetHooks(MakeInstance, nullptr, nullptr, DestroyInstance);
  // Only states 2 and 4 count as prepared. In states 0 and 1 Make still delivers an object, but it
  // keeps the shared "no class" handle.
  for (int32_t state : {0, 1, 2, 4}) {
    cls->SetLinkState(state);
    auto* object = static_cast<ZrObject*>(cls->Make(&dict, nullptr, ZrNoSurrTuple, nullptr));
    ASSERT_NE(object, nullptr);
    bool prepared = state == 2 || state == 4;
    // An object made without a base finds no class of its own: "no class".
    EXPECT_EQ(object->GetMetaTypeHandle(), prepared ? cls->GetOwnHandle() : &ZrNoMetaTypeHandle) << state;
    EXPECT_EQ(cls->DestroyObject(object), object);  // the destroy function's result
  }
  // One destruction for each of the four states, which shows that DestroyObject went through the
  // hook every time.
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(cls->DestroyObject(nullptr), nullptr);
  // Without a make function and without generic access: null.
  auto* generic = dict.Add<ZrMetaPersClass>("B", ZrClassId(101, 0));
  // A single row without identifier only ends the table, so there is no row from which a make
  // function could come.
  static ZrFactoryTab table[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  dict.SetFactoryTab(table);
  EXPECT_EQ(dict.AllowsGenericAccess(), 0);
  EXPECT_EQ(generic->Make(&dict, nullptr, ZrNoSurrTuple, nullptr), nullptr);
  // A basic type gives back its memory.
  ZrMetaBasicType basic;
  // The address of a local variable is enough, because Make only passes the memory pointer
  // through. Neither a dictionary nor a hook is needed.
  int memory = 0;
  EXPECT_EQ(basic.Make(nullptr, nullptr, ZrNoSurrTuple, &memory), &memory);
}

TEST(MetaType, ObjectAddresses) {
  ZrMetaPersClass cls;
  // The offset alone changes nothing: it takes effect only once attribute bit 0x10 is set. Then
  // GetZrObjectAddress subtracts it, so buffer + 16 becomes buffer, and GetObjectAddress adds it.
  cls.SetObjectOffset(16);
  char buffer[64];
  EXPECT_EQ(cls.GetZrObjectAddress(buffer + 16), buffer + 16);  // no offset bits
  cls.SetClassAttributes(0x10);
  EXPECT_EQ(cls.GetZrObjectAddress(buffer + 16), buffer);
  // Null has to be caught before the offset is applied, otherwise the result would be a non-null
  // address 16 bytes below null.
  EXPECT_EQ(cls.GetZrObjectAddress(nullptr), nullptr);
  auto cast = [](void* start) -> void* { return static_cast<char*>(start) + 1; };
  // The cast hook takes precedence over the offset. Bit 0x10 is still set, yet buffer gives buffer
  // + 1 from the hook and not buffer - 16.
  cls.SetHooks(nullptr, nullptr, cast, nullptr);
  EXPECT_EQ(cls.GetZrObjectAddress(buffer), buffer + 1);
  ZrObject object;
  // The opposite direction does not use the cast hook: the result is the object's address plus the
  // offset of 16.
  EXPECT_EQ(cls.GetObjectAddress(&object), reinterpret_cast<char*>(&object) + 16);
  EXPECT_EQ(cls.GetObjectAddress(nullptr), nullptr);
  cls.SetClassAttributes(0);
  EXPECT_EQ(cls.GetObjectAddress(&object), static_cast<void*>(&object));
}

TEST(MetaType, SetAddressesAndElementDescriptions) {
  TestDict dict;
  auto* element = dict.Add<ZrMetaPersClass>("E", ZrClassId(100, 0));
  auto* embedded = dict.Add<ZrMetaNonPersClass>("N", ZrClassId(101, 0));
  auto* basic = dict.Add<ZrMetaBasicType>("long", ZrClassId(102, 0));

  ZrMetaPersClassSet set;
  // The offset belongs to the set, but the bit that switches it on, 0x20, is read from the element
  // class. That is why buffer + 8 stays as it is until the element's attributes are changed below,
  // and then becomes buffer.
  set.SetObjectOffset(8);
  char buffer[32];
  EXPECT_EQ(set.Cast2ZrObjectSet(nullptr), nullptr);
  // A set of persistent objects refuses a non-persistent element class, and the refusal leaves no
  // element handle behind.
  EXPECT_EQ(set.SetElementDesc(embedded), -2084);
  EXPECT_EQ(set.GetElementHandle(), nullptr);
  EXPECT_EQ(set.SetElementDesc(element), 0);
  EXPECT_EQ(set.GetElementHandle(), element->GetOwnHandle());
  EXPECT_EQ(set.GetLinkDesc(), element);
  EXPECT_EQ(set.Cast2ZrObjectSet(buffer + 8), buffer + 8);
  element->SetClassAttributes(0x20);
  EXPECT_EQ(set.Cast2ZrObjectSet(buffer + 8), buffer);
  // Null is refused with the same -2084, but it also drops the element set before.
  EXPECT_EQ(set.SetElementDesc(nullptr), -2084);
  EXPECT_EQ(set.GetElementHandle(), nullptr);

  ZrMetaNonPersClassSet embeddedSet;
  EXPECT_EQ(embeddedSet.SetElementDesc(element), -2084);
  EXPECT_EQ(embeddedSet.SetElementDesc(embedded), 0);
  ZrMetaTypeSet typeSet;
  EXPECT_EQ(typeSet.SetElementDesc(embedded), -2084);
  EXPECT_EQ(typeSet.SetElementDesc(basic), 0);
  ZrMetaPersContainer container;
  EXPECT_EQ(container.SetElementDesc(element), 0);
  EXPECT_EQ(container.GetLinkDesc(), element);
  // Created directly and not added to a dictionary, so it has no own handle. The container refers
  // to its element through that handle and therefore refuses the class, losing the element it had.
  ZrMetaPersClass orphan;  // no handle
  EXPECT_EQ(container.SetElementDesc(&orphan), -2084);
  EXPECT_EQ(container.GetElementHandle(), nullptr);
}

namespace {
// Has the signature ZrStaticMember expects of a make function: it creates an empty member of the
// right kind, and ReadStaticDesc fills in the values afterwards.
ZrMember* MakeTypeMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new ZrTypeMember(base, id, tuple);
}
ZrMember* MakeClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new ZrPersClassMember(base, id, tuple);
}
}  // namespace

TEST(MetaType, ReadStaticDesc) {
  // The version comes first here: (1, 2, nullptr) is read back as number 2, version 1. ZrClassId
  // takes the number first.
  static const ZrClassIdentifier id(1, 2, nullptr);
  static const ZrClassIdentifier baseId(0, 0, nullptr);
  static const ZrStaticMember name = {MakeTypeMember, "typename", 1, 0, 1, 0, nullptr, 11, 1};
  // Its values return in the checks at the end: access method 2, modifier 0x100, link name
  // "ZrMember" and 3 array items.
  static const ZrStaticMember link = {MakeClassMember, "member", 2, 1, 1, 0x100, "ZrMember", 100, 3};
  static const ZrStaticMember* const members[] = {&name, &link};
  auto make = [](ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void* memory) -> void* { return memory; };
  // In order of the checks below: instance size 96, class type 1, attributes 3. The 2 is the
  // number of entries in members and has to agree with that array.
  const ZrStaticClassDesc desc = {nullptr, make, nullptr, 96, &id, "ZrMetaPersClass", 1, 3, 2, members,
                                  {0, "ZrObject", &baseId}};
  TestDict dict;
  ZrMetaPersClass cls(&dict, nullptr, ZrNoSurrTuple);
  // Set to values other than 0 on purpose, so that the zeros checked after ReadStaticDesc prove
  // that it resets link state, stored form and stored length.
  cls.SetLinkState(2);
  cls.SetStoredForm(1);
  cls.SetStoredLength(40);
  ASSERT_EQ(cls.ReadStaticDesc(&desc), 0);
  EXPECT_STREQ(cls.GetName().StrGet(), "ZrMetaPersClass");
  EXPECT_EQ(cls.GetClassId().number, 2);
  EXPECT_EQ(cls.GetClassId().version, 1);
  EXPECT_EQ(cls.GetInstanceSize(), 96u);
  EXPECT_NE(cls.GetMakeFunc(), nullptr);
  // The make function came directly from the static description, so a class can have one without
  // belonging to a factory row.
  EXPECT_EQ(cls.GetFactoryRow(), nullptr);
  EXPECT_EQ(cls.GetLinkState(), 0);
  EXPECT_EQ(cls.GetStoredForm(), 0u);
  EXPECT_EQ(cls.GetStoredLength(), 0u);
  EXPECT_EQ(cls.GetClassType(), 1);
  EXPECT_EQ(cls.GetClassAttributes(), 3);
  ASSERT_EQ(cls.GetNumInherit(), 1u);
  ZrInherit* inherit = nullptr;
  ASSERT_EQ(cls.GetInherit(inherit, 0, ZrSTART), 0);
  EXPECT_STREQ(inherit->GetBaseName().StrGet(), "ZrObject");
  EXPECT_EQ(inherit->GetBase(), &dict);
  ASSERT_EQ(cls.GetNumMember(), 2u);
  ZrMember* member = nullptr;
  ASSERT_EQ(cls.GetMember(member, 0, ZrSTART), 0);
  // The cast succeeds only if the member was created by the make function of its own static entry,
  // here MakeTypeMember.
  ASSERT_NE(member->Cast2ZrTypeMember(), nullptr);
  EXPECT_STREQ(member->GetName().StrGet(), "typename");
  EXPECT_EQ(member->Cast2ZrTypeMember()->GetTypeId(), 11);
  EXPECT_EQ(member->GetBase(), &dict);
  ASSERT_EQ(cls.GetMember(member, 1, ZrSTART), 0);
  ASSERT_NE(member->Cast2ZrPersClassMember(), nullptr);
  EXPECT_STREQ(member->GetLinkName().StrGet(), "ZrMember");
  EXPECT_EQ(member->GetAccessMethod(), 2);
  EXPECT_EQ(member->GetAccessSpecifier(), 1);
  EXPECT_EQ(member->GetModifier(), 0x100u);
  EXPECT_EQ(member->GetNumArrItems(), 3u);

  // A class without base name gets no inherit entry; a static description
  // without name keeps the name.
  ZrMetaNonPersClass plain;
  plain.SetName(ZrString("kept"));
  // Both the class name and the base name are null, and there are no members, so a count of 0 goes
  // with a null array.
  const ZrStaticClassDesc bare = {nullptr, nullptr, nullptr, 8, &id, nullptr, 1, 0, 0, nullptr, {0, nullptr, nullptr}};
  ASSERT_EQ(plain.ReadStaticDesc(&bare), 0);
  EXPECT_STREQ(plain.GetName().StrGet(), "kept");
  EXPECT_EQ(plain.GetNumInherit(), 0u);
}

TEST(MetaType, StoredMembersInStoredOrder) {
  struct Case {
    ZrClassId cls;
    const char* names;
  };
  // Each id lists only the members its own level adds: class 2 gives "idxdescs" without those of
  // class 8. The version matters too, as 8 version 1 has derivedIds and version 0 does not. An
  // empty string means a known class without stored members, which still answers 0.
  const Case cases[] = {
      {ZrClassId(0, 0), "Surrogate base LinkCount"},
      {ZrClassId(1, 0), "ctime typename descid attr"},
      {ZrClassId(8, 1), "classtype classattr member inherits derivedIds"},
      {ZrClassId(8, 0), "classtype classattr member inherits"},
      {ZrClassId(2, 1), "idxdescs"},
      {ZrClassId(2, 0), "idxdescs"},
      {ZrClassId(3, 1), ""},
      {ZrClassId(48, 1), "linkname LinkOdReg _SetType"},
      {ZrClassId(4, 0), "linkname LinkOdReg"},
      {ZrClassId(20, 0), "linkname itemaccmeth"},
      {ZrClassId(9, 0), "settype"},
      {ZrClassId(10, 0), "LinkOdReg"},
      {ZrClassId(15, 0), ""},
      {ZrClassId(17, 0), "typeid"},
      {ZrClassId(18, 0), "LinkOdReg"},
      {ZrClassId(19, 0), "LinkOdReg"},
      {ZrClassId(49, 0), "typeid"},
      {ZrClassId(6, 0), "membername linkname accmeth accspec storageclass modifier NumArrItems"},
      {ZrClassId(7, 0), "LinkOdReg"},
      {ZrClassId(27, 0), "typeid"},
      {ZrClassId(28, 0), "LinkOdReg"},
      {ZrClassId(29, 0), "LinkOdReg"},
      {ZrClassId(21, 0), "attr classname LinkOdReg"},
  };
  for (const Case& c : cases) {
    const ZrStaticMember* const* members = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(ZrMetaStoredMembers(c.cls, members, count), 0) << c.cls.number;
    std::string names;
    // Joins the names with single blanks and none in front, so the four members of class 1 become
    // "ctime typename descid attr". The order of the entries is thereby tested along with their
    // names.
    for (uint32_t i = 0; i < count; ++i) names += (i > 0 ? " " : "") + std::string(members[i]->name);
    EXPECT_EQ(names, c.names) << c.cls.number << "v" << c.cls.version;
  }
  // One-byte type ids, and the sets as container members.
  const ZrStaticMember* const* members = nullptr;
  uint32_t count = 0;
  ZrMetaStoredMembers(ZrClassId(49, 0), members, count);
  EXPECT_EQ(members[0]->typeId, 10);
  // Index 2 of this list is "member", after classtype and classattr.
  ZrMetaStoredMembers(ZrClassId(8, 1), members, count);
  TestDict dict;
  // The same two steps as for any static member: make creates the object, which the caller owns,
  // and ReadStaticDesc then gives it its link name.
  std::unique_ptr<ZrMember> set(members[2]->make(&dict, nullptr, ZrNoSurrTuple));
  set->ReadStaticDesc(members[2]);
  ASSERT_NE(set->Cast2ZrContainerMember(), nullptr);
  EXPECT_STREQ(set->GetLinkName().StrGet(), "ZrMemberCSetIndirect");
  // An id without a stored layout is reported as -2003, unlike a known class with an empty list.
  EXPECT_EQ(ZrMetaStoredMembers(ZrClassId(100, 0), members, count), -2003);
}

TEST(MetaType, ExtentOnlyForAClassThatHasOne) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaPersClass>("A", ZrClassId(100, 0));
  // The extent returned by MakeExtent belongs to the caller, so it is held in a unique_ptr.
  std::unique_ptr<ZrAllSet> extent(cls->MakeExtent(&dict));
  EXPECT_NE(extent, nullptr);
  // Class attribute 0x4: the class keeps no extent, and none is made.
  cls->SetClassAttributes(static_cast<uint16_t>(cls->GetClassAttributes() | 0x4));
  std::unique_ptr<ZrAllSet> none(cls->MakeExtent(&dict));
  EXPECT_EQ(none, nullptr);
}
