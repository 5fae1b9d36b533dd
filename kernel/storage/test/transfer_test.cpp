// Tests of object transfer and reference collection over test resources of
// two databases: the depth modes and follow flags decide which referenced
// objects go with the owner, an object referenced twice goes once, the
// cross-database step of on-demand references (the configuration rule,
// transfer flags 0x02 and 0x20, foreign references), and collecting the
// references of a stored image outside and during a reorganisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "testconfig.h"
#include "zrbucket.h"
#include "zrfootprint.h"
#include "zrmember.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrreorgmark.h"
#include "zrstreambuf.h"
#include "zrsubobjq.h"
#include "zrtypemgr.h"
#include "zrwalker.h"

namespace {

// Modifier bit on a member that lets its reference be followed in the depth modes that do not
// follow that kind of member by themselves.
const int kFollow = 0x08;

// The name matters to the configuration rule: settings for the target are looked up under
// "databases\away", which is the name the fixture gives its target dictionary.
class NamedDict : public TestDict {
 public:
  explicit NamedDict(const char* name) { logicalName_ = ZrString(name); }
};

// The get hook is a plain function and cannot carry a fixture pointer, so the current test's table
// is reached through this global. It is valid only between SetUp and TearDown; GetFromTable does
// not check it for null.
std::map<uint32_t, ZrObject*>* objects = nullptr;
int GetFromTable(ZrObject** out, ZrRef& ref, ZrBase*, ZrTransactionResource*, int) {
  auto found = objects->find(ref.id.low);
  if (found == objects->end()) return -2017;
  *out = found->second;
  found->second->Remember();
  return 0;
}

// The object manager of the target: a transferred object takes the id
// 1000 + its old number and the mark of a visited object; the foot print
// is recorded.
class TransferRegistry : public ZrObjectRegistry {
 public:
  // Installing the registry hands back the one in force before, which the destructor puts back, so
  // the replacement lasts exactly as long as the fixture.
  TransferRegistry() : previous_(ZrSetObjectRegistry(this)) {}
  ~TransferRegistry() override { ZrSetObjectRegistry(previous_); }
  int StoreObjects(ZrTransactionResource*, ZrObject*, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*,
                   unsigned short) override {
    return 0;
  }
  int DeleteObjectOf(ZrTransactionResource*, ZrObject*, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    return 0;
  }
  int LockWatchObject(ZrTransactionResource*, const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*) override {
    return 0;
  }
  int LockRef(const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*, unsigned short) override {
    return 0;
  }
  int UnlockObject(const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*,
                   unsigned short) override {
    return 0;
  }
  int AssignObjectId(ZrTransactionResource*, ZrObject*, ZrObjId&) override { return 0; }
  // Uses the same table as the installed get hook, so an object is found alike whichever of the
  // two ways the kernel takes.
  int GetByRef(ZrObject** out, ZrRef& ref, ZrBase* base, const ZrLockSpec*, const ZrWatchSpec*,
               ZrTransactionResource* resource) override {
    return GetFromTable(out, ref, base, resource, 0);
  }
  int ReleaseObject(ZrTransactionResource*, ZrObject*) override { return 0; }
  // The source reference and the logged number must be taken before SetObjectId. For object 501
  // the list gets 501, the object becomes 1501 and the foot print maps 501 to 1501; read
  // afterwards, both sides of the foot print would say 1501.
  int TransferObjects(ZrBase*, ZrObject* object, ZrDepthMode, ZrFootPrintList*& prints, uint32_t options) override {
    const ZrRef source(object->GetObjectId(), 0, ZrClassId(300, 1));
    const ZrObjId moved(0, object->GetObjectId().low + 1000, 0);
    transferred.push_back(object->GetObjectId().low);
    lastOptions = options;
    object->SetObjectId(moved);
    object->SetMark();  // visited in this transfer
    if (prints != nullptr) prints->Append(ZrFootPrint(source, ZrRef(moved, 0, ZrClassId(300, 1))));
    return answer;
  }
  std::vector<uint32_t> transferred;
  uint32_t lastOptions = 0;
  int answer = 0;

 private:
  ZrObjectRegistry* previous_;
};

ZrRef TargetRef(uint32_t number, uint16_t database = 0) {
  return ZrRef(ZrObjId(0, number, 0), database, ZrClassId(300, 1));
}

// The reference stored at an image offset.
ZrRef StoredRef(ZrBufInfo* info, uint32_t at) {
  ZrRef ref;
  // 14 bytes is the size of one stored reference. Without an image the default reference is
  // returned, so a missing image shows up as a failed comparison and not as a crash.
  unsigned char* image = info != nullptr ? info->ImageAt(at, 14) : nullptr;
  if (image != nullptr) ZrRef::Load(&ref, image, 1, 1);
  return ref;
}

// Builds a source dictionary with the class "Target", an on-demand type for it and the objects 501
// to 503, and gives the tests helpers to build owner classes and transfer their instances. The
// registry installs itself on construction, the get hook in SetUp.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    objects = &table;
    previousGet = ZrSetObjectGet(GetFromTable);
    target = source.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    auto* n = new ZrTypeMember(&source, nullptr, ZrNoSurrTuple);
    n->SetName(ZrString("n"));
    n->SetTypeId(kZrTypeLong);
    n->SetAccessMethod(ZR_BY_VALUE);
    n->SetNumArrItems(1);
    n->SetLinkState(ZR_MEMBER_LINKED);
    target->AppendMember(n);
    ASSERT_EQ(target->Prepare(), 0);
    onDemand = source.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(301, 1), 1);
    onDemand->SetTargetHandle(target->GetOwnHandle());
    ASSERT_EQ(onDemand->Prepare(), 0);
    // The table key stays the number given here even after a transfer has changed the object's own
    // id. That is how tests can reach table[501] and reset it when the object already calls itself
    // 1501.
    for (uint32_t i = 1; i <= 3; ++i) {
      auto object = std::make_unique<ZrObject>();
      object->Assign(&source, nullptr);
      object->SetObjectId(ZrObjId(0, 500 + i, 0));
      object->SetMetaTypeHandle(target->GetOwnHandle());
      // The table holds bare pointers; the targets vector owns the objects and keeps them alive
      // for the whole test.
      table[500 + i] = object.get();
      targets.push_back(std::move(object));
    }
  }
  void TearDown() override {
    // Both globals are reset because the table they lead to is a fixture member and disappears
    // with the fixture.
    ZrSetObjectGet(previousGet);
    objects = nullptr;
  }

  // An owner class: two pointers and one on-demand reference with the
  // given modifiers.
  ZrMetaPersClass* Owner(uint32_t pointerModifier, uint32_t onDemandModifier) {
    // One test may ask for several owner classes in the same dictionary, so each gets its own name
    // and class id: the first is "Owner1" with 401, the second "Owner2" with 402.
    ++serial;
    auto* cls = source.Add<ZrMetaPersClass>(("Owner" + std::to_string(serial)).c_str(),
                                            ZrClassId(static_cast<unsigned short>(400 + serial), 1), 1);
    // The order of appending fixes the positions that OffsetOf is asked for: p1 is 0, p2 is 1 and
    // the on-demand reference is 2.
    for (const char* name : {"p1", "p2"}) {
      auto* member = new ZrPersClassMember(&source, nullptr, ZrNoSurrTuple);
      member->SetName(ZrString(name));
      member->SetAccessMethod(ZR_BY_POINTER);
      member->SetResolvedType(target->GetOwnHandle());
      member->SetModifierBits(pointerModifier);
      member->SetLinkState(ZR_MEMBER_LINKED);
      cls->AppendMember(member);
    }
    auto* od = new ZrOnDemandMember(&source, nullptr, ZrNoSurrTuple);
    od->SetName(ZrString("od"));
    od->SetAccessMethod(ZR_BY_VALUE);
    od->SetResolvedType(onDemand->GetOwnHandle());
    od->SetModifierBits(onDemandModifier);
    od->SetLinkState(ZR_MEMBER_LINKED);
    cls->AppendMember(od);
    EXPECT_EQ(cls->Prepare(), 0);
    return cls;
  }
  // Gives the byte offset of a member within an instance in memory, not within the stored image.
  // The position must name an existing member, since the result is used unchecked.
  uint32_t OffsetOf(ZrMetaClass* cls, long position) {
    ZrMemberParam* param = nullptr;
    cls->GetMemberParam(param, position, ZrSTART);
    return param->GetOffset();
  }

  // Transfers `data` of `desc` into a new image of the target database.
  int TransferInto(ZrMetaType* desc, void* data, ZrObjId id, ZrDepthMode depth, unsigned long follow,
                   unsigned long flags, ZrMetaClass* cls = nullptr) {
    // The depth mode travels in the buffer and not in the TransferData call. Without a class the
    // fixed and variable sizes are 0, which suits an on-demand reference transferred on its own.
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&targetResource, id, cls != nullptr ? cls->GetVariableCount() : 0,
                             cls != nullptr ? cls->GetFixedTotal() : 0, exists, depth);
    // The tests look the image up through the resource after this local buffer is gone, so the
    // extra link is taken while the buffer still exists.
    held.push_back(buffer.GetBufInfo());
    buffer.GetBufInfo()->IncrementLinkCount();
    return desc->TransferData(data, &buffer, follow, &prints, flags, 0, 0);
  }

  // The dictionaries are declared before the resources that take their addresses; members are
  // destroyed in reverse order, so the resources go first.
  NamedDict source{"home"};
  NamedDict targetBase{"away"};
  BufResource sourceResource{&source};
  BufResource targetResource{&targetBase, 1};
  TransferRegistry registry;
  // Shared by all transfers of one test, so a later transfer sees what an earlier one recorded
  // unless the test clears the list.
  ZrFootPrintList prints;
  ZrMetaPersClass* target = nullptr;
  ZrMetaOnDemand* onDemand = nullptr;
  std::map<uint32_t, ZrObject*> table;
  std::vector<std::unique_ptr<ZrObject>> targets;
  std::vector<ZrBufInfo*> held;
  ZrObjectGetFunc previousGet = nullptr;
  int serial = 0;
};

// The memory of one owner instance.
struct Instance {
  // 64-bit words give zeroed, 8-byte aligned memory. The extra 8 words cover the rounding down of
  // the division: a size of 20 gives 2 + 8 words, or 80 bytes.
  std::vector<uint64_t> words;
  explicit Instance(ZrMetaClass* cls) : words(cls->GetInstanceSize() / 8 + 8) {}
  template <typename T>
  T& At(uint32_t offset) {
    // Only reinterprets the bytes. An object with a constructor has to be built in place here and
    // destroyed by hand, as the vector knows nothing of it.
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(words.data()) + offset);
  }
};

}  // namespace

TEST_F(Transfer, DepthModesAndFollowFlagsDecideWhatGoesAlong) {
  struct Case {
    ZrDepthMode depth;
    uint32_t pointerModifier, onDemandModifier;
    std::vector<uint32_t> transferred;  // object numbers, in order
  };
  // FLAT follows nothing even with the follow bit, SHALLOW follows only members that carry it,
  // NO_ONDEMAND follows pointers regardless but on-demand references only with the bit, and DEEP
  // follows both kinds without it.
  const Case cases[] = {
      {FLAT, kFollow, kFollow, {}},
      {SHALLOW, 0, 0, {}},
      {SHALLOW, kFollow, 0, {501}},
      {SHALLOW, 0, kFollow, {502}},
      {NO_ONDEMAND, 0, 0, {501}},
      {NO_ONDEMAND, 0, kFollow, {501, 502}},
      {DEEP, 0, 0, {501, 502}},
  };
  uint32_t image = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.pointerModifier) + "/" +
                 std::to_string(c.onDemandModifier));
    // The previous case may have renumbered and marked these objects; left so, 501 would start the
    // next case as 1501 and count as visited.
    for (uint32_t i = 1; i <= 3; ++i) {
      table[500 + i]->SetObjectId(ZrObjId(0, 500 + i, 0));
      table[500 + i]->ClearMark();
    }
    registry.transferred.clear();
    // A foot print left from an earlier case would stand in for a transfer and keep the object out
    // of the registry's list.
    prints.Clear();
    ZrMetaPersClass* cls = Owner(c.pointerModifier, c.onDemandModifier);
    Instance owner(cls);
    // Both pointers name object 501: it goes at most once.
    owner.At<ZrObject*>(OffsetOf(cls, 0)) = table[501];
    owner.At<ZrObject*>(OffsetOf(cls, 1)) = table[501];
    auto* od = new (&owner.At<char>(OffsetOf(cls, 2))) ZrOnDemand(&sourceResource, TargetRef(502));
    const ZrObjId imageId(0, ++image, 0);
    EXPECT_EQ(TransferInto(cls, &owner.words[0], imageId, c.depth, 0, 0, cls), 0);
    EXPECT_EQ(registry.transferred, c.transferred);
    auto moved = [&](uint32_t number) {
      return std::find(c.transferred.begin(), c.transferred.end(), number) != c.transferred.end();
    };
    // The reference in the owner's memory is changed along with the image, not just the stored
    // copy.
    EXPECT_EQ(od->GetRef().id.low, moved(502) ? 1502u : 502u);
    // The image: both pointers, then the on-demand reference, behind the
    // header and the end word; references not followed are written as
    // they were.
    ZrBufInfo* info = targetResource.Find(imageId);
    // The first reference lies behind 12 header bytes and the 4-byte end word, at 16; the next two
    // follow at steps of 14, at 30 and 44.
    EXPECT_EQ(StoredRef(info, 16).id.low, moved(501) ? 1501u : 501u);
    EXPECT_EQ(StoredRef(info, 30).id.low, moved(501) ? 1501u : 501u);
    EXPECT_EQ(StoredRef(info, 44).id.low, moved(502) ? 1502u : 502u);
    EXPECT_EQ(prints.GetCount(), c.transferred.size());
    od->~ZrOnDemand();
  }
}

TEST_F(Transfer, ForbiddenNewCrossDatabaseReferenceIsWrittenUnchanged) {
  TestConfig config;
  config.Set("databases\\away", "disableNewCrossDatabaseReferences", "1");
  PublishedConfig published(&config);
  ZrOnDemand od(&sourceResource, TargetRef(503));
  // The call reports -2201 yet still writes the image. The reference stands at 12 here, directly
  // behind the header, because a lone on-demand reference has no end word before it.
  EXPECT_EQ(TransferInto(onDemand, &od, ZrObjId(0, 20, 0), FLAT, 0, 0), -2201);
  ZrRef written = StoredRef(targetResource.Find(ZrObjId(0, 20, 0)), 12);
  EXPECT_EQ(written.id.low, 503u);
  EXPECT_EQ(written.database, 0);
  // Flag 0x02 keeps references into the same database without asking.
  ZrOnDemand kept(&sourceResource, TargetRef(503));
  EXPECT_EQ(TransferInto(onDemand, &kept, ZrObjId(0, 21, 0), FLAT, 0, 0x02), 0);
  written = StoredRef(targetResource.Find(ZrObjId(0, 21, 0)), 12);
  EXPECT_EQ(written.id.low, 503u);
  EXPECT_EQ(written.database, 0);
  EXPECT_TRUE(registry.transferred.empty());
}

// DEEP would follow a local reference, and 503 is in the table, so the empty list at the end shows
// that database number 7 alone stops it. The results are positive, and flag 0x20 turns 2201 into
// 2401.
TEST_F(Transfer, ForeignReferencesAreNeverFollowed) {
  ZrOnDemand foreign(&sourceResource, TargetRef(503, 7));
  EXPECT_EQ(TransferInto(onDemand, &foreign, ZrObjId(0, 30, 0), DEEP, 0, 0x02), 2201);
  ZrOnDemand reported(&sourceResource, TargetRef(503, 7));
  EXPECT_EQ(TransferInto(onDemand, &reported, ZrObjId(0, 31, 0), DEEP, 0, 0x02 | 0x20), 2401);
  EXPECT_TRUE(registry.transferred.empty());
}

TEST_F(Transfer, AnObjectMetTwiceGoesOnceThroughTheFootPrints) {
  ZrOnDemand first(&sourceResource, TargetRef(502));
  ZrOnDemand second(&sourceResource, TargetRef(502));
  EXPECT_EQ(TransferInto(onDemand, &first, ZrObjId(0, 40, 0), DEEP, 0, 0x02), 0);
  // The source's object again, as a fresh load would show it.
  table[502]->SetObjectId(ZrObjId(0, 502, 0));
  // With both the id and the mark reset, only the foot print from 502 to 1502 is left to tell that
  // the object has already gone.
  table[502]->ClearMark();
  EXPECT_EQ(TransferInto(onDemand, &second, ZrObjId(0, 41, 0), DEEP, 0, 0x02), 0);
  EXPECT_EQ(registry.transferred, std::vector<uint32_t>{502});
  EXPECT_EQ(second.GetRef().id.low, 1502u);
  EXPECT_EQ(StoredRef(targetResource.Find(ZrObjId(0, 41, 0)), 12).id.low, 1502u);
}

// ---- Collecting references

namespace {

// A bucket whose refresh knows deleted objects (numbers above 900) and gives
// the others object-id base 2.
class RefreshingBucket : public ZrBucket {
 public:
  RefreshingBucket(ZrMetaPersClass* cls, ZrBase* base) : ZrBucket(cls, base) {}
  int RefreshObjRef(ZrTransactionResource*, ZrRef& ref) override {
    // Counted before the check for deleted objects, so failed refreshes are included in the total.
    ++refreshes;
    if (ref.id.low > 900) return -2017;
    ref.id.base = 2;
    return 0;
  }
  int refreshes = 0;
};

// Keeps a reorganisation going for one scope; the destructor ends it so that later tests run
// outside one.
class Marker {
 public:
  explicit Marker(ZrBucket* bucket) { ZrSetReorganisationBucket(bucket); }
  ~Marker() { ZrSetReorganisationBucket(nullptr); }
};

}  // namespace

// Stored writes an image and keeps its class in cls; CollectFrom reads with that class, so Stored
// has to come first.
class Collect : public Transfer {
 protected:
  // An image of an owner class with three on-demand references (local,
  // deleted, foreign) and an empty one; answers the class.
  ZrMetaPersClass* Stored(ZrObjId id) {
    cls = source.Add<ZrMetaPersClass>("Refs", ZrClassId(450, 1), 1);
    for (const char* name : {"local", "deleted", "foreign", "empty"}) {
      auto* od = new ZrOnDemandMember(&source, nullptr, ZrNoSurrTuple);
      od->SetName(ZrString(name));
      od->SetAccessMethod(ZR_BY_VALUE);
      od->SetResolvedType(onDemand->GetOwnHandle());
      od->SetLinkState(ZR_MEMBER_LINKED);
      cls->AppendMember(od);
    }
    EXPECT_EQ(cls->Prepare(), 0);
    Instance owner(cls);
    // In the order of the member names: 950 is above 900, so the bucket reports it deleted, and
    // database 3 makes 503 foreign. The empty reference is never expected in a queue.
    const ZrRef refs[] = {TargetRef(501), TargetRef(950), TargetRef(503, 3), ZrRef()};
    std::vector<ZrOnDemand*> made;
    for (long i = 0; i < 4; ++i)
      made.push_back(new (&owner.At<char>(OffsetOf(cls, i))) ZrOnDemand(&sourceResource, refs[i]));
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&sourceResource, id, cls->GetVariableCount(), cls->GetFixedTotal(), exists, FLAT);
    held.push_back(buffer.GetBufInfo());
    buffer.GetBufInfo()->IncrementLinkCount();
    EXPECT_EQ(cls->StoreData(&owner.words[0], &buffer, 0), 0);
    // Destroyed by hand after StoreData has read them, and before the instance memory they live in
    // is released.
    for (ZrOnDemand* od : made) od->~ZrOnDemand();
    return cls;
  }
  // Collects the image's references: the queued object numbers.
  std::vector<uint32_t> CollectFrom(ZrObjId id, unsigned long flags, int& result) {
    unsigned short found = 0, exists = 0;
    ZrPersClassBuffer buffer(found, &sourceResource, id, exists, 0, FLAT);
    buffer.SetHeaderSize();
    ZrBufferWalker walker;
    walker.SetCurrentBuffer(&buffer);
    ZrSubObjQueue queue(cls);
    ZrSubObjQueuePosition position;
    result = cls->CollectSubObjects(&walker, &queue, &position, 0, flags);
    std::vector<uint32_t> numbers;
    // Reading uses a position of its own, set up by InitR, and not the one handed to the
    // collection.
    ZrSubObjQueuePosition read;
    queue.InitR(cls, &read);
    ZrMember* member = nullptr;
    ZrRef ref;
    uint32_t entryFlags = 0;
    while (queue.GetNextEntry(read, member, ref, entryFlags) == 0) numbers.push_back(ref.id.low);
    return numbers;
  }
  // Position 2, the foreign reference, is read at 12 + 4 + 28 = 44.
  ZrRef StoredAt(ZrObjId id, long position) {
    ZrBufInfo* info = sourceResource.Find(id);
    // Fixed members follow the 4-byte end word behind the header.
    return StoredRef(info, 12 + 4 + static_cast<uint32_t>(position) * 14);
  }

  ZrMetaPersClass* cls = nullptr;
};

// No bucket is set, so even with both flags the deleted 950 and the foreign 503 are queued and the
// image is not marked as modified.
TEST_F(Collect, OutsideAReorganisationEveryReferenceIsQueuedUnchanged) {
  const ZrObjId id(0, 60, 0);
  Stored(id);
  int result = -1;
  EXPECT_EQ(CollectFrom(id, 0x02 | 0x04, result), (std::vector<uint32_t>{501, 950, 503}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sourceResource.Find(id)->flags & ZR_BUF_MODIFIED, 0);
}

TEST_F(Collect, DuringAReorganisationByTheFlags) {
  const ZrObjId id(0, 61, 0);
  // This first image is needed only for its class: the bucket is made from cls, which is null
  // until Stored has run.
  Stored(id);
  RefreshingBucket bucket(cls, &source);
  // Declared after the bucket, so it is destroyed first and the global never points to a dead
  // bucket.
  Marker marker(&bucket);
  struct Case {
    unsigned long flags;
    std::vector<uint32_t> queued;
    uint32_t deletedAfter, foreignAfter;  // object numbers left in the image
  };
  // Flag 0x02 drops deleted references and 0x04 foreign ones: a dropped reference is not queued
  // and its number in the image becomes 0. With no flags both stay, although the refresh of 950
  // fails.
  const Case cases[] = {
      {0, {501, 950, 503}, 950, 503},
      {0x02, {501, 503}, 0, 503},
      {0x04, {501, 950}, 950, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Collecting rewrites the image, so each case stores a fresh one, under the numbers 70, 72 and
    // 74.
    const ZrObjId each(0, 70 + static_cast<uint32_t>(c.flags), 0);
    Stored(each);
    int result = -1;
    EXPECT_EQ(CollectFrom(each, c.flags, result), c.queued);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(StoredAt(each, 0).id.low, 501u);
    EXPECT_EQ(StoredAt(each, 0).id.base, 2u);  // refreshed and written back
    EXPECT_EQ(StoredAt(each, 1).id.low, c.deletedAfter);
    EXPECT_EQ(StoredAt(each, 2).id.low, c.foreignAfter);
    // Holds even with flags 0, since the new base of the local reference is written back in every
    // case.
    EXPECT_NE(sourceResource.Find(each)->flags & ZR_BUF_MODIFIED, 0);
  }
  // References into other databases are never refreshed: local and
  // deleted ones only, three cases.
  EXPECT_EQ(bucket.refreshes, 6);
}
