// Object sets of pointers and of on-demand records over an object door
// that keeps items in memory: one link per member, deleting and putting at
// the current position, clearing after the base closed, the set's locks
// and watches kept as masks and refused when never taken, and on-demand
// elements that keep their pins and give them back when cleared or ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dictfixture.h"
#include "setfixture.h"
#include "zrsetcodes.h"

namespace {

class ItemSet : public ZrObjectSet {
 public:
  ItemSet(ZrSetType type, ZrBase* base) : ZrObjectSet(ZrACCESS_POINTER, type, base, 0, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

}  // namespace

// Each membership takes one link, also for the same object twice; Delete
// gives one back.
TEST(ObjectSet, AppendTwiceTakesTwoLinksAndDeleteGivesOneBack) {
  SetWorld world;
  Item* item = world.Add(5);
  for (ZrSetType type : {ZrSET_C, ZrSET_L}) {
    ItemSet set(type, &world.base);
    EXPECT_EQ(set.GetTransactionResourceHandle().GetTransactionResource(), world.resource);
    ASSERT_EQ(set.Append(item, 0), 0);
    ASSERT_EQ(set.Append(item, 0), 0);
    EXPECT_EQ(set.GetNum(), 2u);
    EXPECT_EQ(item->GetLinkCount(), 3u);
    ASSERT_EQ(set.Seek(0, ZrSTART), 0);
    EXPECT_EQ(set.Delete(0), 0);
    EXPECT_EQ(set.GetNum(), 1u);
    EXPECT_EQ(item->GetLinkCount(), 2u);
    ZrObject* out = nullptr;
    ASSERT_EQ(set.Get(out, 0, ZrSTART, nullptr, nullptr), 0);
    EXPECT_EQ(out, item);
    EXPECT_EQ(item->GetLinkCount(), 3u);  // Get gives a link the caller gives back
    EXPECT_GE(set.Unget(out, nullptr, nullptr), 0);
    EXPECT_EQ(set.Get(out, 1, ZrCURRENT, nullptr, nullptr), -2005);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(item->GetLinkCount(), 1u);  // the sets' destructors cleared them
  ItemSet set(ZrSET_C, &world.base);
  EXPECT_EQ(set.Append(static_cast<ZrObject*>(nullptr), 0), ERR_ZR_INVALID_REFERENCE);
}

// Put replaces the current element: on an empty set the delete fails with
// -2005 and nothing is inserted.
TEST(ObjectSet, PutReplacesTheCurrentElement) {
  SetWorld world;
  Item* a = world.Add(1);
  Item* b = world.Add(2);
  ItemSet set(ZrSET_C, &world.base);
  EXPECT_EQ(set.Put(a, 0), ERR_ZR_NOT_ALLOWED);
  EXPECT_EQ(set.GetNum(), 0u);
  EXPECT_EQ(a->GetLinkCount(), 1u);
  ASSERT_EQ(set.Append(a, 0), 0);
  ASSERT_EQ(set.Seek(0, ZrSTART), 0);
  EXPECT_EQ(set.Put(b, 0), 0);
  EXPECT_EQ(set.GetNum(), 1u);
  EXPECT_EQ(a->GetLinkCount(), 1u);
  EXPECT_EQ(b->GetLinkCount(), 2u);
  ZrRef ref;
  EXPECT_EQ(set.GetReference(ref), 0);
  EXPECT_EQ(ref.id.low, b->GetObjectId().low);
  // Found by reference, from the last element to the first.
  ASSERT_EQ(set.Append(a, 0), 0);
  EXPECT_EQ(set.Find(a), 0);
  EXPECT_EQ(set.GetCurrentPos(), 1);
  Item* c = world.Add(3);
  EXPECT_EQ(set.Find(c), ERR_ZR_INDEX_VALUE_NOT_FOUND);
}

// Put through an on-demand of another transaction is refused (-4008) before
// the current element goes; one of the set's own transaction replaces it.
TEST(ObjectSet, PutOfAnOnDemandOfAnotherTransactionKeepsTheElement) {
  SetWorld world;
  Item* a = world.Add(1);
  Item* b = world.Add(2);
  ItemSet set(ZrSET_C, &world.base);
  ASSERT_EQ(set.Append(a, 0), 0);
  ZrTransaction other;
  auto* theirs = new LevelResource(&world.base, "r2", nullptr, ZrTransactionResource::kBatch);
  ASSERT_EQ(other.AttachResource(theirs), 0);
  ZrOnDemand foreign(theirs, SetWorld::Ref(b));
  ASSERT_EQ(set.Seek(0, ZrSTART), 0);
  EXPECT_EQ(set.Put(foreign), -4008);
  EXPECT_EQ(set.GetNum(), 1u);
  EXPECT_EQ(a->GetLinkCount(), 2u);
  ZrRef ref;
  EXPECT_EQ(set.GetReference(ref), 0);
  EXPECT_EQ(ref.id.low, a->GetObjectId().low);

  ZrOnDemand own(world.resource, SetWorld::Ref(b));
  EXPECT_EQ(set.Put(own), 0);
  EXPECT_EQ(set.GetNum(), 1u);
  EXPECT_EQ(a->GetLinkCount(), 1u);
  EXPECT_EQ(b->GetLinkCount(), 2u);
}

// A set of a closed base refuses Clear (-2998) when it holds pointers and
// answers 0 when it holds on-demand records.
TEST(ObjectSet, ClearAfterTheBaseClosed) {
  SetWorld world;
  Item* item = world.Add(1);
  {
    ItemSet pointers(ZrSET_C, &world.base);
    ZrOnDemandSet references(ZrSET_L, &world.base, 0);
    ASSERT_EQ(pointers.Append(item, 0), 0);
    ZrOnDemand od(world.resource, SetWorld::Ref(item));
    ASSERT_EQ(references.Append(od), 0);
    world.base.SetState(ZrBaseConnected);
    EXPECT_EQ(pointers.Clear(), ERR_ZR_ILLEGAL_CALL);
    EXPECT_EQ(references.Clear(), 0);
    EXPECT_EQ(pointers.GetNum(), 1u);
    world.base.SetState(ZrBaseOpened);
    EXPECT_EQ(pointers.Clear(), 0);
    EXPECT_EQ(pointers.GetNum(), 0u);
  }
  EXPECT_EQ(item->GetLinkCount(), 1u);
}

// The set's locks and watches are kept as masks; releasing one never
// taken is refused and leaves both masks as they were.
TEST(ObjectSet, LocksAndWatchesOfTheWholeSet) {
  SetWorld world;
  Item* a = world.Add(1);
  Item* b = world.Add(2);
  ItemSet set(ZrSET_C, &world.base);
  ASSERT_EQ(set.Append(a, 0), 0);
  ASSERT_EQ(set.Append(b, 0), 0);
  const ZrLockSpec lock(READvWRITE, FLAT);
  const ZrWatchSpec watch(1, FLAT);
  const ZrWatchSpec other(4, FLAT);
  EXPECT_EQ(set.Unlock(&lock, reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK)), ERR_ZR_DESC_NOT_LOCKED);
  EXPECT_EQ(set.UnsetWatch(&watch), ERR_ZR_DESC_NOT_WATCHED);
  ASSERT_EQ(set.Lock(&lock, &watch), 0);
  EXPECT_EQ(world.registry.setRequests, (std::vector<std::string>{"1:2"}));  // one request for every member
  const uint32_t locks = set.GetLockMask(), watches = set.GetWatchMask();
  EXPECT_NE(locks, 0u);
  EXPECT_NE(watches, 0u);
  EXPECT_EQ(set.UnsetWatch(&other), ERR_ZR_DESC_NOT_WATCHED);
  EXPECT_EQ(set.GetLockMask(), locks);
  EXPECT_EQ(set.GetWatchMask(), watches);
  // A member that enters later gets the set's lock and watch.
  Item* c = world.Add(3);
  world.registry.calls.clear();
  ASSERT_EQ(set.Append(c, 0), 0);
  EXPECT_EQ(std::count(world.registry.calls.begin(), world.registry.calls.end(), "lock"), 2);
  ASSERT_EQ(set.Unlock(&lock, &watch), 0);
  EXPECT_EQ(set.GetLockMask(), 0u);
  EXPECT_EQ(set.GetWatchMask(), 0u);
  ItemSet unbound(ZrSET_C, nullptr);
  EXPECT_EQ(unbound.Lock(&lock, nullptr), ERR_ZR_OBJECT_NOT_ASSIGNED);
}

// On-demand records: an empty reference is stored as an empty element; a
// pinned record keeps one link while it is in the set.
TEST(OnDemandSet, ElementsKeepTheirPins) {
  SetWorld world;
  Item* item = world.Add(1);
  ZrOnDemandSet set(ZrSET_C, &world.base, 0);
  ZrOnDemand empty;
  EXPECT_EQ(set.Append(empty), 0);
  EXPECT_EQ(set.GetNum(), 1u);
  EXPECT_FALSE(set.ElementAt(0)->GetRef().IsValid());
  ZrOnDemand pinned(item, 1);
  EXPECT_EQ(item->GetLinkCount(), 2u);
  ASSERT_EQ(set.Append(pinned), 0);
  EXPECT_EQ(item->GetLinkCount(), 3u);
  EXPECT_EQ(set.ElementAt(1)->IsResponsible(), 1);
  // odGet hands out a copy of the element.
  ZrOnDemand out;
  ASSERT_EQ(set.Get(out, 1, ZrSTART, nullptr, nullptr), 0);
  EXPECT_TRUE(out == item);
  EXPECT_GE(set.Unget(out, nullptr, nullptr), 0);
  ZrObject* object = nullptr;
  ASSERT_EQ(set.Get(object, 0, ZrCURRENT, nullptr, nullptr), 0);
  EXPECT_EQ(object, item);
  EXPECT_GE(set.Unget(object, nullptr, nullptr), 0);
  EXPECT_EQ(set.PinObject(world.Add(9)), ERR_ZR_NOT_SET_ELEMENT);
  ASSERT_EQ(set.Delete(0), 0);
  EXPECT_EQ(item->GetLinkCount(), 2u);
  EXPECT_EQ(set.GetNum(), 1u);
  // Locally a read-ahead window is accepted without effect.
  EXPECT_EQ(set.SetReadAhead(10), 0);
  EXPECT_EQ(set.SetReadAhead(0x8000), ERR_ZR_INVALID_PARAMETER);
  ItemSet pointers(ZrSET_C, &world.base);
  EXPECT_EQ(pointers.SetReadAhead(1), ERR_ZR_NOT_IMPLEMENTED);
}

// Clearing an on-demand set and ending it give back the links of its
// pinned elements, each once, whichever elements lie between them: plain
// references to loaded objects, references never bound and empty ones.
TEST(OnDemandSet, ClearAndEndGiveBackThePinnedElementsLinks) {
  SetWorld world;
  Item* pinnedItem = world.Add(1);
  Item* plainItem = world.Add(2);
  const auto pinnedLinks = pinnedItem->GetLinkCount();
  const auto plainLinks = plainItem->GetLinkCount();
  const auto fill = [&](ZrOnDemandSet& set) {
    for (int round = 0; round < 3; ++round) {
      ZrOnDemand pinned(pinnedItem, 1);
      ZrOnDemand plain(plainItem, 0);
      ZrOnDemand unbound(world.resource, SetWorld::Ref(plainItem));
      ZrOnDemand empty;
      for (ZrOnDemand* element : {&plain, &pinned, &unbound, &empty}) ASSERT_EQ(set.Append(*element), 0);
    }
    EXPECT_EQ(set.GetNum(), 12u);
    EXPECT_EQ(pinnedItem->GetLinkCount(), pinnedLinks + 3);
    EXPECT_EQ(plainItem->GetLinkCount(), plainLinks);
  };
  {
    ZrOnDemandSet set(ZrSET_C, &world.base, 0);
    fill(set);
    EXPECT_EQ(set.Clear(), 0);
    EXPECT_EQ(set.GetNum(), 0u);
    EXPECT_EQ(pinnedItem->GetLinkCount(), pinnedLinks);
    fill(set);
  }
  EXPECT_EQ(pinnedItem->GetLinkCount(), pinnedLinks);
  EXPECT_EQ(plainItem->GetLinkCount(), plainLinks);
}

namespace {

const ZrClassIdentifier kOtherClass(0, 301, nullptr);

class Other : public ZrObject {
 public:
  const ZrClassIdentifier& GetClassIdentifier() const override { return kOtherClass; }
};

class ItemRefs : public ZrOnDemandSet {
 public:
  explicit ItemRefs(ZrBase* base) : ZrOnDemandSet(ZrSET_C, base, 0) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

// A type-safe base whose dictionary knows classes 300 and 301.
class TypedBase : public OpenBase {
 public:
  explicit TypedBase(ZrAdmin* admin) : OpenBase(ZrCommLocal, admin) { SetBeTypeSafe(1); }
  ZrClassDict* GetDictionary() override { return &dict; }
  TestDict dict;
};

}  // namespace

// A member of an unrelated class is refused with -2037 before any lock of
// the set reaches it; the element class itself passes.
TEST(ObjectSet, TypeSafeBaseRefusesAnUnrelatedClass) {
  TestRoot root{ZrSingleTransaction};
  AuthAdmin admin{false};
  TypedBase base(&admin);
  base.dict.Add<ZrMetaPersClass>("Item", ZrClassId(300, 0), 2);
  base.dict.Add<ZrMetaPersClass>("Other", ZrClassId(301, 0), 2);
  ZrTransaction transaction;
  auto* resource = new LevelResource(&base, "r", nullptr, ZrTransactionResource::kBatch);
  ASSERT_EQ(transaction.AttachResource(resource), 0);
  root->SetCurrentTransaction(&transaction);
  MemoryRegistry registry;
  ZrMetaTypeHandle otherHandle(ZrClassId(301, 0), nullptr);
  ZrMetaTypeHandle itemHandle(ZrClassId(300, 0), nullptr);
  auto* other = new Other;
  other->SetMetaTypeHandle(&otherHandle);
  ASSERT_EQ(other->_Assign(&base, nullptr), 0);
  auto* item = new Item(1);
  item->SetMetaTypeHandle(&itemHandle);
  ASSERT_EQ(item->_Assign(&base, nullptr), 0);
  {
    ItemSet set(ZrSET_C, &base);
    const ZrLockSpec lock(READvWRITE, FLAT);
    ASSERT_EQ(set.Lock(&lock, nullptr), 0);
    registry.calls.clear();
    EXPECT_EQ(set.Append(other, 0), ERR_ZR_WRONG_CLASS);
    EXPECT_TRUE(registry.calls.empty());
    EXPECT_EQ(set.GetNum(), 0u);
    EXPECT_EQ(other->GetLinkCount(), 1u);
    EXPECT_EQ(set.Append(item, 0), 0);
    EXPECT_EQ(set.GetNum(), 1u);
    ItemRefs references(&base);
    ZrOnDemand foreign(other, 0);
    EXPECT_EQ(references.Append(foreign), ERR_ZR_WRONG_CLASS);
  }
  other->Forget(nullptr, nullptr);
  item->Forget(nullptr, nullptr);
}

// SortByRef orders pointer members by their objects' identifiers and
// on-demand members by identifier (the 16-bit high part before the low
// word), then by database number; a set without inner set refuses.
TEST(ObjectSet, SortByRefOrdersByIdentifierThenDatabase) {
  SetWorld world;
  std::vector<Item*> items;
  for (int i = 0; i < 4; ++i) items.push_back(world.Add(i));
  ItemSet pointers(ZrSET_C, &world.base);
  for (int i : {2, 0, 3, 1}) ASSERT_EQ(pointers.Append(items[i], 0), 0);
  ASSERT_EQ(pointers.SortByRef(), 0);
  std::vector<Item*> byId = items;
  std::sort(byId.begin(), byId.end(), [](Item* a, Item* b) {
    const ZrObjId& x = a->GetObjectId();
    const ZrObjId& y = b->GetObjectId();
    return x.high != y.high ? x.high < y.high : x.low < y.low;
  });
  for (uint32_t i = 0; i < byId.size(); ++i) {
    ZrObject* out = nullptr;
    ASSERT_EQ(pointers.Get(out, i, ZrSTART, nullptr, nullptr), 0);
    EXPECT_EQ(out, byId[i]) << i;
    EXPECT_GE(pointers.Unget(out, nullptr, nullptr), 0);
  }

  struct Key {
    uint16_t high;
    uint32_t low;
    uint16_t database;
  };
  // Appended in this order; sorted they read 1, 4, 3, 0, 2.
  const Key appended[] = {{1, 2, 0}, {0, 9, 0}, {1, 5, 0}, {0, 9, 2}, {0, 3, 7}};
  const int sorted[] = {4, 1, 3, 0, 2};
  for (ZrSetType type : {ZrSET_C, ZrSET_L}) {
    ZrOnDemandSet references(type, &world.base, 0);
    for (const Key& key : appended) {
      ZrOnDemand element(world.resource, ZrRef(ZrObjId(0, key.low, key.high), key.database, ZrClassId(300, 0)));
      ASSERT_EQ(references.Append(element), 0);
    }
    ASSERT_EQ(references.SortByRef(), 0);
    for (uint32_t i = 0; i < 5; ++i) {
      const ZrRef& ref = references.ElementAt(i)->GetRef();
      const Key& want = appended[sorted[i]];
      EXPECT_EQ(ref.id.high, want.high) << type << ":" << i;
      EXPECT_EQ(ref.id.low, want.low) << type << ":" << i;
      EXPECT_EQ(ref.database, want.database) << type << ":" << i;
    }
  }

  ZrObjectSet none(ZrACCESS_POINTER, ZrSET_NONE, &world.base, 0, nullptr);
  EXPECT_EQ(none.SortByRef(), -2998);
}

namespace {

// An on-demand reference typed to the element class Item.
class ItemReference : public ZrOnDemand {
 public:
  ItemReference(const ZrTransactionResource* resource, const ZrRef& ref) : ZrOnDemand(resource, ref) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

}  // namespace

// An on-demand reference finds its description in the own base's
// dictionary by its description identifier and caches the handle; an
// untyped or unbound one has the "no class" handle; the class of the
// reference itself is looked up by the reference's class id. An object set
// looks its element class up in its base's dictionary.
TEST(SetDictionary, HandlesAndClassesComeFromTheBasesDictionary) {
  TestRoot root{ZrSingleTransaction};
  AuthAdmin admin{false};
  TypedBase base(&admin);
  base.dict.Add<ZrMetaPersClass>("Item", ZrClassId(300, 0), 2);
  base.dict.Add<ZrMetaPersClass>("Other", ZrClassId(301, 0), 2);
  ZrTransaction transaction;
  auto* resource = new LevelResource(&base, "r", nullptr, ZrTransactionResource::kBatch);
  ASSERT_EQ(transaction.AttachResource(resource), 0);
  root->SetCurrentTransaction(&transaction);
  const ZrRef ref(ZrObjId(0, 7, 0), 0, ZrClassId(301, 0));

  ItemReference typed(resource, ref);
  ZrMetaTypeHandle* desc = typed.GetDescMetaTypeHandle();
  ASSERT_NE(desc, &ZrNoMetaTypeHandle);
  EXPECT_EQ(desc->GetDescId().number, 300);
  EXPECT_EQ(typed.GetDescId().number, 300);
  EXPECT_EQ(typed.GetDescTypeHandle(), desc);  // cached
  EXPECT_EQ(typed.GetCurrentDescId().number, 301);
  ZrMetaClass* cls = typed.GetDescClass();
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->GetClassId().number, 301);

  ZrOnDemand untyped(resource, ref);
  EXPECT_EQ(untyped.GetDescMetaTypeHandle(), &ZrNoMetaTypeHandle);
  EXPECT_EQ(untyped.GetMetaType(), nullptr);
  EXPECT_EQ(untyped.GetDescTypeHandle(), nullptr);  // nothing cached
  ASSERT_NE(untyped.GetDescClass(), nullptr);

  // The set's element handle from the same dictionary, dropped when the
  // set is bound to another base.
  TypedBase other(&admin);  // outlives the set bound to it
  ItemSet set(ZrSET_C, &base);
  ZrMetaTypeHandle* element = set.GetDescMetaTypeHandle();
  ASSERT_NE(element, &ZrNoMetaTypeHandle);
  EXPECT_EQ(set.GetDescId().number, 300);
  ASSERT_NE(set.GetDescClass(), nullptr);
  EXPECT_EQ(set.GetDescClass()->GetClassId().number, 300);
  EXPECT_EQ(set.Assign(&other, nullptr), 0);
  EXPECT_NE(set.GetDescMetaTypeHandle(), element);  // the other dictionary's handle
  ZrObjectSet baseless(ZrACCESS_POINTER, ZrSET_C, nullptr, 0, nullptr);
  EXPECT_EQ(baseless.GetDescMetaTypeHandle(), &ZrNoMetaTypeHandle);
  EXPECT_EQ(baseless.GetMetaTypeHandle(), &ZrNoMetaTypeHandle);

  ItemReference unbound(nullptr, ref);
  EXPECT_EQ(unbound.GetDescMetaTypeHandle(), &ZrNoMetaTypeHandle);
  EXPECT_EQ(unbound.GetDescClass(), nullptr);
  root->SetCurrentTransaction(nullptr);
}
