// A local database in a fresh directory whose class Holder keeps a 32-bit
// value with an index ("byValue"), a set of on-demand references to
// holders ("friends") and a set of pointers to holders ("members"), for
// the tests of stored sets and of the class extent over real records.
#ifndef HOLDERFIXTURE_H
#define HOLDERFIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrobjspace.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrroot.h"
#include "zrerrcodes.h"
#include "zrsetcodes.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

// Creates a dictionary and a database on disk, then opens both again so that a test can store
// holders and read them back through their sets. MakeHolderDatabase describes Holder in the
// dictionary and returns its stamps; Prepare passes these with the factory rows to the class
// association, then opens dictionary and database. The description, the fields of Holder and the
// answers of HolderOffsets must agree in member order, set type and class number. Prepare leaves a
// transaction begun, in which StoreHolders and NewHolder work, and TearDown commits it before it
// closes.
const ZrClassIdentifier kHolderClass(0, 100, nullptr);

class Holder : public ZrObject {
 public:
  Holder() = default;
  explicit Holder(int32_t v) : value(v) {}
  Holder(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kHolderClass; }
  int32_t value = 0;
  ZrOnDemandSet friends{ZrSET_L, nullptr, 0};
  ZrObjectSet members{ZrACCESS_POINTER, ZrSET_L, nullptr, 0, nullptr};
};

class HolderExtent : public ZrAllSet {
 public:
  explicit HolderExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kHolderClass; }
};

// Builds the holder in place when memory is given, else on the heap. An object built in place must
// not be deleted, since its storage is the caller's.
void* MakeHolder(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Holder(base, id, entry) : new Holder(base, id, entry);
}
// Answers the byte distance of a member from the start of the object. The index counts the members
// in the order MakeHolderDatabase appends them: 0 is "value", 1 "friends", 2 "members". Without an
// object the distances are measured on a static sample, so a new member needs a case here and an
// append there at the same position.
int HolderOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Holder sample;
  const Holder* h = object != nullptr ? static_cast<const Holder*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(h);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&h->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&h->friends) - start);
    case 2: return static_cast<int>(reinterpret_cast<const char*>(&h->members) - start);
    default: return 0;
  }
}
// The association receives this array without a count, so the null row has to stay last.
ZrFactoryTab kRows[] = {
    {&kHolderClass, MakeHolder, HolderOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Holder), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("holders");

// Pads each part with zeros, so month 3 and day 5 give "03-05". The text takes 19 characters for a
// four-digit year.
std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// Appends the new member to the class and returns it for settings that only some members need,
// such as the type id of "value". A null link is for a member that names no other type.
template <typename T>
T* Member(ZrClassDict* dict, ZrMetaClass* cls, const char* name, const char* link) {
  auto* member = new T(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  if (link != nullptr) member->SetLinkName(ZrString(link));
  member->SetAccessMethod(ZR_BY_VALUE);
  cls->AppendMember(member);
  return member;
}

// A set description of set type 2 ("LSet").
template <typename T>
T* SetOf(ZrClassDict& dict, const char* name, const char* link, ZrAccessMethod method) {
  auto* set = new T(&dict, nullptr, ZrNoSurrTuple);
  set->SetName(ZrString(name));
  set->SetLinkName(ZrString(link));
  // Must be the set type that Holder's two set fields are constructed with.
  set->SetSetType(ZrSET_L);
  set->SetItemAccessMethod(method);
  return set;
}

// The dictionary `dictName` with Holder (with its index "byValue" unless
// `indexed` is false, unique when `unique` is) and its set and on-demand
// types, and the database `dbName` of it; the dictionary's stamps for the
// class association.
void MakeHolderDatabase(const std::string& dictName, const std::string& dbName, std::string& created,
                        std::string& modified, bool indexed = true, bool unique = false) {
  ZrClassDict dict;
  ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
  ASSERT_EQ(dict.BeginModify(), 0);
  auto* holder = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  holder->SetName(ZrString("Holder"));
  Member<ZrTypeMember>(&dict, holder, "value", nullptr)->SetTypeId(kZrTypeLong);
  Member<ZrContainerMember>(&dict, holder, "friends", "HolderOnDemandLSet");
  Member<ZrContainerMember>(&dict, holder, "members", "HolderLSet");
  if (indexed) {
    auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("value"));
    if (unique) key->SetUnique();
    auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Holder"));
    definition->SetIndexName(ZrString("byValue"));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byValue"));
    index->SetDesc(definition);
    holder->AppendIdxDesc(index);
  }
  // Each call starts with zero flags of its own, so nothing left there by one description reaches
  // the next.
  auto add = [&dict](ZrMetaType* desc) {
    unsigned short flags = 0;
    return dict.AddDesc(desc, flags, 0, nullptr);
  };
  ASSERT_EQ(add(holder), 0);
  // kHolderClass has the number 100 compiled in, so Holder is added before the other types and its
  // number is checked at once.
  ASSERT_EQ(holder->GetClassId().number, 100);
  auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
  od->SetName(ZrString("HolderOnDemand"));
  od->SetLinkName(ZrString("Holder"));
  ASSERT_EQ(add(od), 0);
  ASSERT_EQ(add(SetOf<ZrMetaOnDemandSet>(dict, "HolderOnDemandLSet", "HolderOnDemand", ZrACCESS_ONDEMAND)), 0);
  ASSERT_EQ(add(SetOf<ZrMetaPersClassSet>(dict, "HolderLSet", "Holder", ZrACCESS_POINTER)), 0);
  // Holder names its set types before they are added, and the sets name their element types, so
  // linking waits until all four descriptions are in.
  ASSERT_EQ(dict.Link(), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  // Read after EndModify, so that the stamps are those of the finished dictionary.
  ZrDictVersInfo stamps;
  ASSERT_EQ(dict.GetAdmin()->GetDictVersInfo(stamps), 0);
  created = StampText(stamps.time1);
  modified = StampText(stamps.time2);
  ZrBase base;
  ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr), 0);
  ASSERT_EQ(base.Close(), 0);
  ASSERT_EQ(dict.Close(), 0);
}

class SetRoad : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    // Has to be set before Prepare starts the runtime.
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
  }
  // The test calls this itself, before it uses the database. A failed ASSERT leaves only this
  // method, so the call belongs in ASSERT_NO_FATAL_FAILURE, as with MakeHolderDatabase below.
  void Prepare() {
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 1), 0);
    // Set at once, so that TearDown ends the runtime even when a later step fails.
    started_ = true;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const std::string dictName = root_ + "/holders";
    dbName_ = root_ + "/db";
    std::string created, modified;
    ASSERT_NO_FATAL_FAILURE(MakeHolderDatabase(dictName, dbName_, created, modified));
    assoc_ = std::make_unique<ZrAssoc>(&kSchema, kRows, created.c_str(), modified.c_str());
    dict_ = std::make_unique<ZrClassDict>();
    db_ = std::make_unique<ZrBase>();
    ASSERT_EQ(dict_->Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict_->Open(ZrString(dictName.c_str()), 4, nullptr, 1), 0);
    ASSERT_EQ(db_->Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db_->Open(ZrString(dbName_.c_str()), 2, dict_.get(), 1), 0);
    // Set only when both are open; after an earlier failure TearDown skips the commit and the
    // closes.
    open_ = true;
    ZrTransactionResource* resource = db_->CurrentTransactionResource();
    transaction_ = resource != nullptr ? resource->GetTransaction() : nullptr;
    ASSERT_NE(transaction_, nullptr);
    ASSERT_GE(transaction_->Begin(), 0);
  }
  // Deletes the objects still in the object space, whatever links they have, so pointers a test
  // kept are dangling afterwards. It takes entry 0 until none is left.
  void ForgetLoaded() {
    ZrMgr* mgr = db_->GetAdmin() != nullptr ? db_->GetAdmin()->GetZrMgr() : nullptr;
    if (mgr == nullptr) return;
    ZrObjectSpace& space = mgr->GetObjectSpace(db_->CurrentTransactionResource());
    while (ZrObject* object = space.GetNth(0)) {
      ZrRef ref;
      object->GetRef(ref);
      // Removed before the delete, so that the space never names a freed object. A failed removal
      // ends the loop, which would otherwise meet the same entry again.
      if (space.Remove(ref.id, object) != 0) break;
      delete object;
    }
  }
  void TearDown() override {
    if (open_) {
      if (transaction_ != nullptr) transaction_->Commit();
      ForgetLoaded();
      EXPECT_EQ(db_->Close(), 0);
      EXPECT_EQ(dict_->Close(), 0);
    }
    // Reset here and not left to the destructors, which would run only after DeinitZARN.
    db_.reset();
    dict_.reset();
    assoc_.reset();
    if (started_) {
      ZrSetObjectRegistry(nullptr);
      DeinitZARN();
    }
  }
  // Stores new holders of the values in the open transaction: their
  // references.
  std::vector<ZrRef> StoreHolders(const std::vector<int32_t>& values) {
    std::vector<ZrRef> refs;
    for (int32_t v : values) {
      auto* h = new Holder(v);
      EXPECT_EQ(h->Assign(db_.get(), nullptr), 0);
      EXPECT_GE(h->Store(FLAT, nullptr, nullptr), 0);
      ZrRef ref;
      // The reference is copied before Forget, after which the holder may be gone.
      h->GetRef(ref);
      h->Forget(nullptr, nullptr);
      refs.push_back(ref);
    }
    return refs;
  }
  // A new holder of the value whose sets both hold the holders of the
  // references, stored; the caller forgets it.
  Holder* NewHolder(int32_t value, const std::vector<ZrRef>& held) {
    auto* holder = new Holder(value);
    EXPECT_EQ(holder->Assign(db_.get(), nullptr), 0);
    for (const ZrRef& ref : held) {
      Holder* member = Load(ref);
      if (member == nullptr) return nullptr;
      EXPECT_EQ(holder->friends.Append(member, 0), 0);
      EXPECT_EQ(holder->members.Append(member, 0), 0);
      member->Forget(nullptr, nullptr);
    }
    // Stored only after both sets are filled, so that the record includes their elements.
    EXPECT_GE(holder->Store(FLAT, nullptr, nullptr), 0);
    return holder;
  }
  // The holder of the reference, with a link of the caller's.
  Holder* Load(const ZrRef& ref) {
    ZrOnDemand od(ref, db_.get());
    ZrObject* object = nullptr;
    int r = od.Get(object, nullptr, nullptr, 0);
    EXPECT_EQ(r, 0);
    if (r != 0) return nullptr;
    // The caller's link is taken before the on-demand reference gives up its own, so the object is
    // not left without a link in between. The caller ends it with Forget.
    object->Remember();
    od.Unget(object, nullptr, nullptr);
    return static_cast<Holder*>(object);
  }
  // The values of the holders a set holds, in its order; an element that
  // cannot be loaded gives its error code.
  static std::vector<int32_t> Values(ZrObjectSet& set) {
    std::vector<int32_t> out;
    ZrObject* object = nullptr;
    int r = set.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
    // ERR_ZR_NOT_ALLOWED marks the end of the set. Another negative code stands for one element
    // and the walk steps on: holders 5 and 7 around an element that fails with -2017 give 5,
    // -2017, 7.
    for (; r == 0 || (r < 0 && r != ERR_ZR_NOT_ALLOWED); r = set.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      if (r != 0) {
        out.push_back(r);
        continue;
      }
      out.push_back(object != nullptr ? static_cast<Holder*>(object)->value : -1);
      set.Unget(object, nullptr, nullptr);
    }
    return out;
  }

  TempDir dir_;
  std::string root_, dbName_;
  bool started_ = false, open_ = false;
  std::unique_ptr<ZrAssoc> assoc_;
  std::unique_ptr<ZrClassDict> dict_;
  std::unique_ptr<ZrBase> db_;
  // Belongs to the resource of db_, so it is not deleted here.
  ZrTransaction* transaction_ = nullptr;
};

}  // namespace

#endif
