// Tests of the visitors and walkers: the forwarding of unhandled kinds, the
// walk over arrays and member ranges, sets of persistent and of embedded
// objects, on-demand references left unloaded when empty, the pointer
// write-back, the record check of the buffer walk, and the visitor entries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbasiccont.h"
#include "zrcanonobj.h"
#include "zrfunctor.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrtypemgr.h"
#include "zrwalker.h"

namespace {

// The class receives the bare pointer through AppendMember, and no caller here frees it; the
// pointer returned is only for further settings. Members start out by value and already marked
// linked, so basic-type members need no type resolution step in the tests.
template <typename T>
T* AddMember(ZrMetaClass* cls, const char* name) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

ZrTypeMember* AddTyped(ZrMetaClass* cls, const char* name, char type, uint32_t count = 1) {
  auto* member = AddMember<ZrTypeMember>(cls, name);
  member->SetTypeId(type);
  // A count of 1 leaves a plain member, not an array of one: neither the array modifier nor the
  // item count is set.
  if (count > 1) {
    member->SetModifierBits(ZR_MOD_ARRAY);
    member->SetNumArrItems(count);
  }
  return member;
}

// Offsets are fixed by Prepare, so the tests here call this only on prepared classes. The result
// of GetMemberParam is ignored; a pointer still null afterwards gives 0xFFFFFFFF, which no member
// of these small classes can have.
uint32_t OffsetOf(ZrMetaClass* cls, long position) {
  ZrMemberParam* param = nullptr;
  cls->GetMemberParam(param, position, ZrSTART);
  return param != nullptr ? param->GetOffset() : 0xFFFFFFFF;
}

// Records what reaches the handlers and answers a chosen code for objects.
class RecordingWalker : public ZrObjectWalker {
 public:
  explicit RecordingWalker(ZrTypeMgr* types = nullptr) : ZrObjectWalker(types) {}
  // Records first and then lets the base class go on, which passes an element of basic type to
  // HandleBaseType. One array element therefore shows up in both `elements` and `values`.
  int HandleArrayElement(void* address, ZrMember* member, unsigned long index) override {
    elements.push_back(static_cast<char*>(address));
    return ZrObjectWalker::HandleArrayElement(address, member, index);
  }
  // The end of the walk for a basic value: nothing is forwarded, so the address and type recorded
  // here are exactly what the walker handed over.
  int HandleBaseType(void* address, char type, unsigned long) override {
    values.push_back(static_cast<char*>(address));
    types.push_back(type);
    return 0;
  }
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override {
    ++objects;
    // The replacement is stored before the base handler runs, so with objectAnswer 0 the walk goes
    // on into the replacement and not into the object that was found.
    if (replacement != nullptr) *object = replacement;
    return objectAnswer != 0 ? objectAnswer : ZrObjectWalker::HandleZrObjectPtr(object, cls);
  }
  int HandleEmbeddedObject(void* address, ZrMetaClass* cls) override {
    ++embedded;
    // A non-zero answer is returned without calling the base handler, so the embedded object is
    // counted but its members are not walked. With 0 the normal walk goes on.
    return embeddedAnswer != 0 ? embeddedAnswer : ZrObjectWalker::HandleEmbeddedObject(address, cls);
  }
  std::vector<char*> elements;
  std::vector<char*> values;
  std::vector<char> types;
  int objects = 0;
  int embedded = 0;
  int objectAnswer = 0;
  int embeddedAnswer = 0;
  ZrObject* replacement = nullptr;
};

// An object set that serves a fixed list of objects.
class ListSet : public ZrObjectSet {
 public:
  // The set keeps bare pointers and deletes none of them, so the objects must outlive it.
  explicit ListSet(std::vector<ZrObject*> objects)
      : ZrObjectSet(ZrACCESS_POINTER, ZrSET_C, nullptr, 0, nullptr), objects_(std::move(objects)) {}
  // The seek mode is ignored and the offset taken as an index from the start. With three objects
  // the offsets 0 to 2 succeed and 3 gives ERR_ZR_NOT_ALLOWED, which is how a walk learns that it
  // has reached the end.
  int baseGet(ZrObject** out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    if (offset < 0 || static_cast<size_t>(offset) >= objects_.size()) return ERR_ZR_NOT_ALLOWED;
    *out = objects_[static_cast<size_t>(offset)];
    return 0;
  }
  // Counts the releases, to be compared with the number of objects handed out. Overriding this
  // form hides the inherited overloads of the same name, hence the using-declaration after it.
  int Unget(ZrObject*, const ZrLockSpec*, const ZrWatchSpec*) override {
    ++ungets;
    return 0;
  }
  using ZrObjectSet::Unget;
  int ungets = 0;

 private:
  std::vector<ZrObject*> objects_;
};

}  // namespace

TEST(MetaTypeFunctor, UnhandledKindsForwardToTheNextGeneralHandler) {
  // Only HandleZrMetaClass and HandleZrMetaSet are overridden: the kinds
  // below them arrive there, the others at HandleZrMetaType.
  struct Seen : ZrMetaTypeFunctor {
    // Each handler answers its own number, so the result of the functor tells which one was
    // reached.
    int HandleZrMetaType(ZrMetaType*) override { return 1; }
    int HandleZrMetaClass(ZrMetaClass*) override { return 2; }
    int HandleZrMetaSet(ZrMetaSet*) override { return 3; }
  } functor;
  struct Case {
    std::unique_ptr<ZrMetaType> type;
    int expected;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<ZrMetaPersClass>(), 2});
  cases.push_back({std::make_unique<ZrMetaNonPersClass>(), 2});
  // A persistent container counts as a class and arrives at HandleZrMetaClass, while the plain
  // container below is neither class nor set and falls through to HandleZrMetaType.
  cases.push_back({std::make_unique<ZrMetaPersContainer>(), 2});
  cases.push_back({std::make_unique<ZrMetaOnDemand>(), 1});
  cases.push_back({std::make_unique<ZrMetaContainer>(), 1});
  cases.push_back({std::make_unique<ZrMetaPersClassSet>(), 3});
  cases.push_back({std::make_unique<ZrMetaNonPersClassSet>(), 3});
  cases.push_back({std::make_unique<ZrMetaTypeSet>(), 3});
  cases.push_back({std::make_unique<ZrMetaOnDemandSet>(), 3});
  cases.push_back({std::make_unique<ZrMetaContainerSet>(), 3});
  cases.push_back({std::make_unique<ZrMetaBasicType>(), 1});
  // The functor is given a ZrMetaType pointer each time, so the choice of handler must come from
  // the object's actual kind. The printed index names the failing row.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(functor(cases[i].type.get()), cases[i].expected) << i;
}

TEST(MetaTypeFunctor, EachKindCallsItsOwnHandler) {
  struct Names : ZrMetaTypeFunctor {
    int HandleZrMetaPersContainer(ZrMetaPersContainer*) override { return 10; }
    int HandleZrMetaPersClass(ZrMetaPersClass*) override { return 11; }
    int HandleZrMetaOnDemandSet(ZrMetaOnDemandSet*) override { return 12; }
    int HandleZrMetaClassSet(ZrMetaClassSet*) override { return 13; }
    int HandleZrMetaBasicType(ZrMetaBasicType*) override { return 14; }
  } functor;
  ZrMetaPersContainer container;
  ZrMetaPersClass persistent;
  ZrMetaOnDemandSet onDemandSet;
  ZrMetaPersClassSet classSet;
  ZrMetaBasicType basic;
  EXPECT_EQ(functor(&container), 10);
  EXPECT_EQ(functor(&persistent), 11);
  EXPECT_EQ(functor(&onDemandSet), 12);
  // No handler for exactly this kind is overridden here: the persistent class set reaches 13 by
  // being forwarded to HandleZrMetaClassSet.
  EXPECT_EQ(functor(&classSet), 13);
  EXPECT_EQ(functor(&basic), 14);
}

TEST(MemberFunctor, KindsAndForwarding) {
  struct Seen : ZrMemberFunctor {
    int HandleZrMember(ZrMember*) override { return 1; }
    int HandleZrClassMember(ZrClassMember*) override { return 2; }
    int HandleZrContainerMember(ZrContainerMember*) override { return 3; }
    int HandleZrTypeMember(ZrTypeMember*) override { return 4; }
  } functor;
  ZrPersClassMember persistent;
  ZrNonPersClassMember embedded;
  ZrOnDemandMember onDemand;
  ZrTypeMember typed;
  ZrContainerMember container;
  ZrPersContainerMember persContainer;
  EXPECT_EQ(functor(&persistent), 2);
  EXPECT_EQ(functor(&embedded), 2);
  // An on-demand member is not treated as a class member, so it goes to the general handler.
  EXPECT_EQ(functor(&onDemand), 1);
  EXPECT_EQ(functor(&typed), 4);
  EXPECT_EQ(functor(&container), 3);
  // Among members a persistent container belongs with the containers, unlike its meta type, which
  // is forwarded to the class handler.
  EXPECT_EQ(functor(&persContainer), 3);
}

TEST(IdxEntryFunctor, CompoundVisitsItsComponentsInOrder) {
  struct Names : ZrIdxEntryFunctor {
    int HandleZrIdxMemberEntry(ZrIdxMemberEntry* entry) override {
      seen += std::string(entry->GetMemberName().StrGet()) + ",";
      return 0;
    }
    int HandleZrIdxEntry(ZrIdxEntry*) override {
      // Catches entry kinds without a handler of their own, here the class entry. The compound
      // must not arrive here itself, or the expected text would hold a second "other,".
      seen += "other,";
      return 0;
    }
    std::string seen;
  } functor;
  TestDict dict;
  auto* compound = new ZrIdxCompoundEntry(&dict, nullptr, ZrNoSurrTuple);
  for (const char* name : {"a", "b"}) {
    auto* entry = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
    entry->SetMemberName(ZrString(name));
    compound->Append(entry);
  }
  compound->Append(new ZrIdxClassEntry(&dict, nullptr, ZrNoSurrTuple));
  EXPECT_EQ(functor(compound), 0);
  EXPECT_EQ(functor.seen, "a,b,other,");
  // The compound was made with new and is given up through Forget, not delete. Its three
  // components are not released separately.
  compound->Forget(nullptr, nullptr);
}

TEST(ObjectWalker, ArrayOfThreeLongsVisitsEachElement) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaNonPersClass>("A", ZrClassId(300, 0), 1);
  AddTyped(cls, "v", kZrTypeLong, 3);
  ASSERT_EQ(cls->Prepare(), 0);
  std::vector<char> object(cls->GetInstanceSize() + 16);
  RecordingWalker walker;
  EXPECT_EQ(walker(cls, static_cast<void*>(object.data())), 0);
  ASSERT_EQ(walker.elements.size(), 3u);
  // The elements of a long array lie 4 bytes apart, so the walker must step by the size of the
  // stored type and not by that of a pointer.
  EXPECT_EQ(walker.elements[1] - walker.elements[0], 4);
  EXPECT_EQ(walker.elements[2] - walker.elements[1], 4);
  // Equal lists show that each element went on from HandleArrayElement to HandleBaseType with its
  // address unchanged and in the same order.
  EXPECT_EQ(walker.values, walker.elements);
  EXPECT_EQ(walker.types, (std::vector<char>{kZrTypeLong, kZrTypeLong, kZrTypeLong}));
}

TEST(ObjectWalker, RangeLimitsTheMemberParameters) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaNonPersClass>("R", ZrClassId(301, 0), 1);
  AddTyped(cls, "a", kZrTypeLong);
  AddTyped(cls, "b", kZrTypeShort);
  AddTyped(cls, "c", kZrTypeDouble);
  ASSERT_EQ(cls->Prepare(), 0);
  std::vector<char> object(cls->GetInstanceSize());
  struct Case {
    unsigned short start, end;
    std::vector<long> positions;
  };
  // The start is included and the end is not: {1, 2} visits position 1 alone. An end past the last
  // member is cut off, so {2, 9} visits position 2. An empty range, or a start past the last
  // member as in {3, 0xFFFF}, visits nothing and still succeeds.
  const Case cases[] = {
      {1, 2, {1}}, {0, 0xFFFF, {0, 1, 2}}, {2, 9, {2}}, {0, 0, {}}, {3, 0xFFFF, {}},
  };
  for (const Case& c : cases) {
    // A new walker for each case, because both the range and the recorded values stay in the
    // walker.
    RecordingWalker walker;
    EXPECT_EQ(walker.SetRange(c.start, c.end), 0);
    EXPECT_EQ(walker(cls, static_cast<void*>(object.data())), 0);
    std::vector<char*> expected;
    // The expected addresses come from the offsets of the prepared class, so the check holds
    // whatever padding lies between the long, the short and the double.
    for (long position : c.positions) expected.push_back(object.data() + OffsetOf(cls, position));
    EXPECT_EQ(walker.values, expected) << c.start << "-" << c.end;
  }
}

TEST(ObjectWalker, MissingArgumentsAndNonPersistentClass) {
  TestDict dict;
  auto* embedded = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(302, 0), 2);
  auto* persistent = dict.Add<ZrMetaPersClass>("P", ZrClassId(303, 0), 2);
  ZrObject object;
  RecordingWalker walker;
  // Walking through a ZrObject pointer needs a persistent class; any other class is refused with
  // the same code as a missing argument.
  EXPECT_EQ(walker(embedded, &object), -2002);
  EXPECT_EQ(walker(static_cast<ZrMetaClass*>(nullptr), &object), -2002);
  EXPECT_EQ(walker(persistent, static_cast<ZrObject*>(nullptr)), -2002);
  EXPECT_EQ(walker(persistent, &object), 0);
  EXPECT_EQ(walker.HandleMember(nullptr, nullptr), -2002);
  // A member whose type is not resolved.
  ZrNonPersClassMember unresolved;
  // A real address is passed so that the unresolved type is the only thing left to fail. It gives
  // -2006, distinct from the -2002 of a missing argument.
  char slot[16] = {};
  EXPECT_EQ(walker.HandleMember(slot, &unresolved), -2006);
}

TEST(ObjectWalker, PersistentSetIsWalkedToItsEnd) {
  TestDict dict;
  auto* element = dict.Add<ZrMetaPersClass>("P", ZrClassId(310, 0), 2);
  auto* setDesc = dict.Add<ZrMetaPersClassSet>("PIndirectCSet", ZrClassId(311, 0), 2);
  ASSERT_EQ(setDesc->SetElementDesc(element), 0);
  ZrObject a, b, c;
  ListSet set({&a, &b, &c});
  RecordingWalker walker;
  // Every object is answered with a failure, yet the walk below returns 0 and visits all three: in
  // a persistent set the handler's result neither stops the walk nor reaches the caller.
  walker.objectAnswer = -7;
  EXPECT_EQ(walker.HandlePersClassSet(&set, setDesc), 0);
  EXPECT_EQ(walker.objects, 3);
  // Each object fetched is released again, also when its handler failed; a missing release would
  // show as a smaller count.
  EXPECT_EQ(set.ungets, 3);
  // Without an element description.
  ZrMetaPersClassSet unlinked;
  EXPECT_EQ(walker.HandlePersClassSet(&set, &unlinked), -2006);
}

TEST(ObjectWalker, EmbeddedSetStopsAtTheFirstFailure) {
  TestDict dict;
  auto* element = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(312, 0), 2);
  auto* setDesc = dict.Add<ZrMetaNonPersClassSet>("ECSet", ZrClassId(313, 0), 2);
  ASSERT_EQ(setDesc->SetElementDesc(element), 0);
  ZrCSet set(8, ZR_BY_VALUE, nullptr, 4);
  // The elements get no source data, since the test only counts how often the handler is called.
  for (int i = 0; i < 3; ++i) set.baseAppend(nullptr);
  RecordingWalker walker;
  walker.embeddedAnswer = -7;
  // Unlike the persistent set, a set of embedded objects stops at the first non-zero answer and
  // returns it: the handler runs once for three elements.
  EXPECT_EQ(walker.HandleNonPersClassSet(&set, setDesc), -7);
  EXPECT_EQ(walker.embedded, 1);
  walker.embeddedAnswer = 0;
  walker.embedded = 0;
  EXPECT_EQ(walker.HandleNonPersClassSet(&set, setDesc), 0);
  EXPECT_EQ(walker.embedded, 3);
  ZrCSet empty(8, ZR_BY_VALUE, nullptr, 0);
  // An empty set succeeds even with a null description, so the check for elements has to come
  // before any use of the description.
  EXPECT_EQ(walker.HandleNonPersClassSet(&empty, nullptr), 0);
}

// The elements of a persistent container of persistent objects are the
// objects themselves, held in their slots: each is walked from its own
// data, in container order, whatever the container's kind.
TEST(ObjectWalker, PersistentContainerWalksTheObjectsHeldInItsSlots) {
  static ZrTypeMgr types(5);  // canonical objects need a default type manager
  // The previous default manager is kept so that the end of the test can put it back; the default
  // is shared by the whole process.
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  TestDict dict;
  auto* element = dict.Add<ZrMetaPersClass>("P", ZrClassId(320, 0), 1);
  AddTyped(element, "a", kZrTypeLong);
  AddTyped(element, "b", kZrTypeShort);
  ASSERT_EQ(element->Prepare(), 0);
  // The kinds differ in how an element is added: kind 3 reserves room first and then raises its
  // length, while 1 and 2 link the prepared node with PostInsert.
  for (int kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    auto* desc = dict.Add<ZrMetaPersContainer>(("Box" + std::to_string(kind)).c_str(),
                                               ZrClassId(static_cast<unsigned short>(320 + kind), 0), 1);
    ASSERT_EQ(desc->SetElementDesc(element), 0);
    desc->SetSetType(kind);
    ASSERT_EQ(desc->Prepare(), 0);
    auto* box = static_cast<ZrCanonicPersContainer*>(
        ZrCanonicMakePersContainer(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    ASSERT_NE(box, nullptr);
    auto* elements = static_cast<ZrBasicContainer*>(box->GetRepAddress());
    std::vector<char*> expected;
    for (int i = 0; i < 3; ++i) {
      void* slot = nullptr;
      ZrBasicNode* node = nullptr;
      if (kind == 3) elements->SetExpectedSize(4);
      // The order matters: PrepareInsert supplies the memory, the object is built in that slot,
      // and only then is the element made part of the container. Done the other way round, the
      // container would hold a slot without an object.
      ASSERT_EQ(elements->PrepareInsert(slot, node, nullptr), 0);
      ASSERT_NE(ZrCanonicMakeObject(element, nullptr, nullptr, ZrNoSurrTuple, slot), nullptr);
      if (kind == 3)
        elements->IncrLength(1);
      else
        elements->PostInsert(node);
    }
    // The addresses are read after the last insert and through the container's own iterator, so
    // the expectation follows the order and place the container gave its elements, not the order
    // of insertion.
    ZrBasicIterator* it = elements->Begin();
    for (; it->NotDone(); it->Next()) {
      auto* data = static_cast<char*>(static_cast<ZrObject*>(it->Current())->GetBaseAddress());
      expected.push_back(data + OffsetOf(element, 0));
      expected.push_back(data + OffsetOf(element, 1));
    }
    // Begin hands out an iterator that the caller has to delete.
    delete it;
    RecordingWalker walker;
    EXPECT_EQ(walker(desc, static_cast<ZrObject*>(box)), 0);
    EXPECT_EQ(walker.values, expected);
    // Three objects with a long and a short each give six entries, with the members of one object
    // together before the next object begins.
    EXPECT_EQ(walker.types, (std::vector<char>{kZrTypeLong, kZrTypeShort, kZrTypeLong, kZrTypeShort, kZrTypeLong,
                                               kZrTypeShort}));
    box->SetObjectId(ZrObjId(0, 1, 0));
    delete box;
  }
  DefaultTypeMgr(previous);
}

TEST(ObjectWalker, TypeSetNeedsTypeManagerAndValidType) {
  ZrMetaTypeSet desc;
  desc.SetTypeId(kZrTypeLong);
  ZrCSet set(4, ZR_BY_VALUE, nullptr, 4);
  for (int i = 0; i < 2; ++i) set.baseAppend(nullptr);
  RecordingWalker without;
  // Without a type manager the set is skipped quietly: the result is 0 and no value is handed
  // over, although the set holds two.
  EXPECT_EQ(without.HandleTypeSet(&set, &desc), 0);
  EXPECT_TRUE(without.values.empty());
  ZrTypeMgr types(5);
  RecordingWalker walker(&types);
  EXPECT_EQ(walker.HandleTypeSet(&set, &desc), 0);
  EXPECT_EQ(walker.values.size(), 2u);
  // With a manager present, a type id it does not resolve is an error, unlike the missing manager
  // above.
  desc.SetTypeId(50);
  EXPECT_EQ(walker.HandleTypeSet(&set, &desc), -2006);
}

// A set of basic values held by pointer hands each value to the basic-type
// handler, not the slot that points to it, as a set of embedded objects
// held by pointer hands over each object.
TEST(ObjectWalker, TypeSetHeldByPointerHandsOverTheValues) {
  ZrTypeMgr types(5);
  ZrMetaTypeSet desc;
  desc.SetTypeId(kZrTypeLong);
  int32_t values[] = {7, 8, 9};
  const struct {
    int32_t access;
    uint16_t size;
  } kinds[] = {{ZR_BY_VALUE, sizeof(int32_t)}, {ZR_BY_POINTER, sizeof(void*)}};
  // The size is that of a slot, not of the value: 4 bytes by value, the size of a pointer by
  // pointer.
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.access);
    ZrCSet set(kind.size, kind.access, nullptr, 4);
    for (int32_t& value : values) {
      int32_t* pointer = &value;
      // baseAppend takes the address of the slot's contents. By pointer that is the address of the
      // local pointer, by value the address of the number itself.
      set.baseAppend(kind.access == ZR_BY_POINTER ? static_cast<void*>(&pointer) : static_cast<void*>(&value));
    }
    std::vector<char*> expected;
    // By pointer the handler must receive the addresses of the original array. By value the set
    // holds copies, so its own slots are expected.
    for (uint32_t i = 0; i < 3; ++i)
      expected.push_back(kind.access == ZR_BY_POINTER ? reinterpret_cast<char*>(&values[i])
                                                      : static_cast<char*>(set.Element(i)));
    RecordingWalker walker(&types);
    EXPECT_EQ(walker.HandleTypeSet(&set, &desc), 0);
    EXPECT_EQ(walker.values, expected);
    EXPECT_EQ(walker.types, std::vector<char>(3, kZrTypeLong));
    set.Clear();
  }
}

TEST(ObjectWalker, EmptyOnDemandMemberIsNotLoaded) {
  TestDict dict;
  auto* target = dict.Add<ZrMetaPersClass>("T", ZrClassId(320, 0), 2);
  auto* onDemand = dict.Add<ZrMetaOnDemand>("TOnDemand", ZrClassId(321, 0), 2);
  // The types are chained by handles: the member names the on-demand type, and that names the
  // class of the object it refers to.
  onDemand->SetTargetHandle(target->GetOwnHandle());
  ZrOnDemandMember member;
  member.SetResolvedType(onDemand->GetOwnHandle());
  ZrOnDemand empty;
  RecordingWalker walker;
  EXPECT_EQ(walker.HandleMember(&empty, &member), 0);
  EXPECT_EQ(walker.objects, 0);
  // A valid reference is loaded: one bound to no database gives -2012.
  ZrOnDemand valid(nullptr, ZrRef(ZrObjId(0, 5, 0), 0, ZrClassId(320, 0)));
  // The error code proves that a load was tried, where the empty reference above gave 0 and no
  // call for an object.
  EXPECT_EQ(walker.HandleMember(&valid, &member), -2012);
}

TEST(ObjectWalker, ReplacedPointerIsWrittenBack) {
  TestDict dict;
  auto* target = dict.Add<ZrMetaPersClass>("Q", ZrClassId(40, 0), 2);
  auto* member = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetAccessMethod(ZR_BY_POINTER);
  member->SetResolvedType(target->GetOwnHandle());
  ZrObject first, second;
  // For a member held by pointer, HandleMember takes the address of this slot and not that of the
  // object, which is what allows a handler to exchange the pointer.
  void* slot = &first;
  RecordingWalker walker;
  walker.replacement = &second;
  EXPECT_EQ(walker.HandleMember(&slot, member), 0);
  EXPECT_EQ(walker.objects, 1);
  EXPECT_EQ(slot, &second);
  walker.replacement = nullptr;
  struct Clearing : RecordingWalker {
    // Does not call the recording version, so nothing is counted or walked. A cleared pointer must
    // be written back just like a replaced one.
    int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) override {
      *object = nullptr;
      return 0;
    }
  } clearing;
  EXPECT_EQ(clearing.HandleMember(&slot, member), 0);
  EXPECT_EQ(slot, nullptr);
  // A null pointer reaches the handler, which answers 0.
  EXPECT_EQ(walker.HandleMember(&slot, member), 0);
  // This member was never appended to a class, so the test gives it up itself.
  member->Forget(nullptr, nullptr);
}

TEST(BufferWalker, RecordOfAnotherClassIsRefused) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaPersClass>("B", ZrClassId(330, 2), 1);
  AddTyped(cls, "n", kZrTypeDWord);
  ASSERT_EQ(cls->Prepare(), 0);
  struct Counting : ZrBufferWalker {
    int HandleBaseType(ZrBuffer*, char type, unsigned long count) override {
      // std::to_string has no form for char, so the type code is printed as a number: one
      // kZrTypeDWord value becomes "6x1".
      seen.push_back(std::to_string(type) + "x" + std::to_string(count));
      return 0;
    }
    std::vector<std::string> seen;
  };
  struct Case {
    uint16_t number, version;
    int expected;
    size_t values;
  };
  // The class is number 330, version 2. A different number is refused, and so is the right number
  // with version 1; the last column is the count of values that may reach the handler.
  const Case cases[] = {{330, 2, 0, 1}, {331, 2, -2002, 0}, {330, 1, -2002, 0}};
  for (const Case& c : cases) {
    BufResource resource;
    ZrObjId id(0, 7, 0);
    unsigned short exists = 0;
    // The buffer is always laid out for `cls`; only the header written next varies, so a refusal
    // can come from nothing but the class id in the record.
    ZrPersClassBuffer buffer(&resource, id, cls->GetVariableCount(), cls->GetFixedTotal(), exists, FLAT);
    ZrRecordHeader header(ZrRef(id, 0, ZrClassId(c.number, c.version)));
    buffer.WriteHeader(header);
    Counting walker;
    EXPECT_EQ(walker(cls, &buffer), c.expected) << c.number << "v" << c.version;
    // A refused record must yield no values at all, so the header has to be checked before the
    // first member is read.
    EXPECT_EQ(walker.seen.size(), c.values);
    if (c.values == 1) {
      EXPECT_EQ(walker.seen[0], "6x1");
    }
  }
}

TEST(ClassVisitors, MemberParamsInPositionOrder) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaNonPersClass>("M", ZrClassId(340, 0), 1);
  AddTyped(cls, "x", kZrTypeLong);
  AddTyped(cls, "y", kZrTypeString);
  struct Names : ZrMemberParamVisitor {
    int operator()(ZrMember* member) override {
      // `current` is the member parameter being visited; it supplies the offset, which the member
      // passed as argument is not asked for.
      seen += std::string(member->GetName().StrGet()) + "@" + std::to_string(current->GetOffset()) + ",";
      return 0;
    }
    std::string seen;
  } visitor;
  // The class is prepared first.
  EXPECT_EQ(cls->VisitMemberParams(&visitor), nullptr);
  // The test never calls Prepare itself, so this state can only come from the visit.
  EXPECT_EQ(cls->GetLinkState(), 2);
  // The long takes bytes 0 to 3, but the string starts at 8: bytes 4 to 7 are padding.
  EXPECT_EQ(visitor.seen, "x@0,y@8,");
}

TEST(ObjectWalker, OnDemandSetIsWalkedToItsEnd) {
  TestDict dict;
  auto* target = dict.Add<ZrMetaPersClass>("T", ZrClassId(350, 0), 2);
  auto* onDemand = dict.Add<ZrMetaOnDemand>("TOnDemand", ZrClassId(351, 0), 2);
  onDemand->SetTargetHandle(target->GetOwnHandle());
  auto* setDesc = dict.Add<ZrMetaOnDemandSet>("TOnDemandCSet", ZrClassId(352, 0), 2);
  setDesc->SetElementHandle(onDemand->GetOwnHandle());
  // Two empty references around one that would be loaded (which fails
  // here): every element is handled and released, the result is 0.
  struct References : ZrObjectSet {
    References() : ZrObjectSet(ZrACCESS_ONDEMAND, ZrSET_C, nullptr, 0, nullptr) {}
    int odGet(ZrOnDemand& out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
      // Positions 0 to 2 exist and 3 ends the walk. Only position 1 fills in the reference; for
      // the others `out` is left as the walker passed it.
      if (offset > 2) return ERR_ZR_NOT_ALLOWED;
      if (offset == 1) out.nts_SetRef(ZrRef(ZrObjId(0, 9, 0), 0, ZrClassId(350, 0)));
      return 0;
    }
    int Unget(ZrOnDemand&, const ZrLockSpec*, const ZrWatchSpec*) override {
      ++released;
      return 0;
    }
    using ZrObjectSet::Unget;
    int released = 0;
  } set;
  struct Counting : RecordingWalker {
    int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override {
      ++references;
      // The count goes up before the base handler tries to load, so the reference whose load fails
      // is counted too.
      return ZrObjectWalker::HandleOnDemand(reference, desc);
    }
    int references = 0;
  } walker;
  EXPECT_EQ(walker.HandleOnDemandSet(&set, setDesc), 0);
  EXPECT_EQ(walker.references, 3);
  // Every reference fetched is released, the one with the failed load included.
  EXPECT_EQ(set.released, 3);
  ZrMetaOnDemandSet unlinked;
  EXPECT_EQ(walker.HandleOnDemandSet(&set, &unlinked), -2006);
}

TEST(ClassVisitors, IndexMemberPathsWithTheirEntries) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaPersClass>("I", ZrClassId(360, 0), 2);
  ZrIdxMemberEntry first, second;
  first.SetMemberName(ZrString("a"));
  second.SetMemberName(ZrString("b"));
  // The list needs the casts to the common base type, as its elements must all have one type. The
  // entries live on the stack while the paths are made with new and handed to the class.
  for (ZrIdxEntry* entry : {static_cast<ZrIdxEntry*>(&first), static_cast<ZrIdxEntry*>(&second)}) {
    auto* path = new ZrIndexTypeMP(cls, nullptr, 0);
    path->SetIdxEntry(entry);
    cls->InsertIndexMP(path);
  }
  struct Names : ZrIndexMPVisitor {
    int HandleZrIdxMemberEntry(ZrIdxMemberEntry* entry) override {
      // Writes "," when the entry belongs to the path in `current` and "?" otherwise, so the
      // expected text also proves that the visitor moved on to the next path before visiting its
      // entry.
      seen += std::string(entry->GetMemberName().StrGet()) + (current->GetIdxEntry() == entry ? "," : "?");
      return 0;
    }
    std::string seen;
  } visitor;
  // Here -2005 is the normal result of a complete visit: both handlers answered 0, and the text
  // below shows that both paths were reached in the order they were inserted.
  EXPECT_EQ(cls->VisitIndexMPs(&visitor), -2005);
  EXPECT_EQ(visitor.seen, "a,b,");
}
