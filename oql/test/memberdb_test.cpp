// Member kinds over a real local database: class Owner (age; home, an
// embedded Address with zip; pet, an on-demand reference to another owner;
// scores, a set of 32-bit values; friends, a set of references to owners)
// declared through a schema modification, and ten stored owners.
// Projections give each member kind's result (the referenced owners as
// references, the embedded addresses as values, the elements of the sets
// as one set) and leave out null references; members reached through a
// reference or an embedded object are read from the object the path leads
// to. Conditions on the sets and the reference compare what they hold
// under the quantifier, through the interpreter (quantifiers, counts) and
// through kernel queries on the extent; a select over a name bound by
// define runs over the bound objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrbuckl.h"
#include "zrclassdict.h"
#include "zrembeddedoql.h"
#include "zrexcmgr.h"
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
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrquery.h"
#include "zrroot.h"
#include "zrset.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

const int kOwners = 10;
// Owner's members pet and friends by their numbers.
const uint16_t kPet = 2, kFriends = 4;

// Owner is the first class the dictionary numbers (100), Address the second.
const ZrClassIdentifier kOwnerClass(0, 100, nullptr);
const ZrClassIdentifier kAddressClass(0, 101, nullptr);

struct Address {
  int32_t zip = 0;
};

class Owner : public ZrObject {
 public:
  Owner() = default;
  Owner(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kOwnerClass; }
  int32_t age = 0;
  Address home;
  ZrOnDemand pet;
  ZrLSet scores{4, ZR_BY_VALUE, nullptr, 0};
  ZrOnDemandSet friends{ZrSET_L, nullptr, 0};
};

class OwnerExtent : public ZrAllSet {
 public:
  explicit OwnerExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kOwnerClass; }
};

void* MakeOwner(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Owner(base, id, entry) : new Owner(base, id, entry);
}
int OwnerOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Owner sample;
  const Owner* owner = object != nullptr ? static_cast<const Owner*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(owner);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&owner->age) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&owner->home) - start);
    case 2: return static_cast<int>(reinterpret_cast<const char*>(&owner->pet) - start);
    case 3: return static_cast<int>(reinterpret_cast<const char*>(&owner->scores) - start);
    case 4: return static_cast<int>(reinterpret_cast<const char*>(&owner->friends) - start);
    default: return 0;
  }
}
void* MakeAddress(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void* memory) {
  return memory != nullptr ? new (memory) Address : new Address;
}
int AddressOffsets(const ZrClassIdentifier*, int, int, void*) { return 0; }
ZrFactoryTab kRows[] = {
    {&kOwnerClass, MakeOwner, OwnerOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Owner), nullptr, nullptr},
    {&kAddressClass, MakeAddress, AddressOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Address), nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("owners");

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

template <typename T>
T* Member(ZrClassDict* dict, ZrMetaClass* cls, const char* name, const char* link) {
  auto* member = new T(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  if (link != nullptr) member->SetLinkName(ZrString(link));
  member->SetAccessMethod(ZR_BY_VALUE);
  cls->AppendMember(member);
  return member;
}

// Owner i: age i, zip 1000 + i; an even owner's pet is owner i + 1, an odd
// owner has none; scores {i, 10 i} when i % 3 != 0, else none.
int32_t ZipOf(int i) { return 1000 + i; }
bool HasPet(int i) { return i % 2 == 0; }
std::vector<int32_t> ScoresOf(int i) {
  if (i % 3 == 0) return {};
  return {i, 10 * i};
}

// Numbers on both sides of 0 and beyond one byte, for the indexes over
// the embedded zip and over the scores.
const int32_t kSignedZips[kOwners] = {-5, 3, -1, 200, 7, 1000, -300, 70000, 99, -100000};
std::vector<int32_t> SignedScoresOf(int i) {
  if (i % 3 == 0) return {};
  return {kSignedZips[i], 256 * i - 1000};
}

// Owner i's friends: owners i + 2 and i + 3 while there are such.
std::vector<int> FriendsOf(int i) {
  std::vector<int> out;
  for (int f : {i + 2, i + 3})
    if (f < kOwners) out.push_back(f);
  return out;
}

// The ages of the owners a set holds, in the set's order.
std::vector<int32_t> AgesInOrder(ZrObjectSet& set) {
  std::vector<int32_t> out;
  ZrObject* object = nullptr;
  for (int r = set.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = set.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* owner = dynamic_cast<Owner*>(object);
    out.push_back(owner != nullptr ? owner->age : -1);
    set.Unget(object, nullptr, nullptr);
  }
  return out;
}

// The ages of the owners a set holds (loaded by position), sorted.
std::vector<int32_t> Ages(ZrObjectSet& set) {
  std::vector<int32_t> out = AgesInOrder(set);
  std::sort(out.begin(), out.end());
  return out;
}

// The 32-bit values of a value set, sorted.
std::vector<int32_t> Values(ZrSet& set) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < set.GetNum(); ++i) {
    int32_t v = 0;
    std::memcpy(&v, set.Element(i), sizeof v);
    out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The owners whose index passes `keep`, as their ages (= indexes).
std::vector<int32_t> OwnersWhere(const std::function<bool(int)>& keep) {
  std::vector<int32_t> out;
  for (int i = 0; i < kOwners; ++i)
    if (keep(i)) out.push_back(i);
  return out;
}

class OwnerDatabase : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
  }
  // Creates the dictionary and the database and stores the owners.
  void Prepare() {
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 1), 0);
    started_ = true;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const std::string dictName = root_ + "/owners";
    const std::string dbName = root_ + "/db";
    std::string created, modified;
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
      ASSERT_EQ(dict.BeginModify(), 0);
      char typeName[64] = {};
      const std::string longs = std::string(dict.GetTypeMgr()->NameGet(kZrTypeLong, typeName)) + "LSet";
      auto* owner = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      owner->SetName(ZrString("Owner"));
      Member<ZrTypeMember>(&dict, owner, "age", nullptr)->SetTypeId(kZrTypeLong);
      Member<ZrNonPersClassMember>(&dict, owner, "home", "Address");
      Member<ZrOnDemandMember>(&dict, owner, "pet", "OwnerOnDemand");
      Member<ZrContainerMember>(&dict, owner, "scores", longs.c_str());
      Member<ZrContainerMember>(&dict, owner, "friends", "OwnerOnDemandLSet");
      auto declare = [&](const char* name, ZrIdxEntry* key) {
        auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
        definition->SetClassName(ZrString("Owner"));
        definition->SetIndexName(ZrString(name));
        definition->AppendIdxEntry(key);
        auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
        index->SetIndexName(ZrString(name));
        index->SetDesc(definition);
        owner->AppendIdxDesc(index);
      };
      auto memberKey = [&](const char* member) {
        auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
        key->SetMemberName(ZrString(member));
        return key;
      };
      if (petIndexed_) declare("byPet", memberKey("pet"));
      if (numbersIndexed_) {
        auto* home = new ZrIdxClassEntry(&dict, nullptr, ZrNoSurrTuple);
        home->SetMemberName(ZrString("home"));
        home->SetSubEntry(memberKey("zip"));
        declare("byZip", home);
        declare("byScore", memberKey("scores"));
      }
      unsigned short flags = 0;
      ASSERT_EQ(dict.AddDesc(owner, flags, 0, nullptr), 0);
      ASSERT_EQ(owner->GetClassId().number, 100);
      auto* address = new ZrMetaNonPersClass(&dict, nullptr, ZrNoSurrTuple);
      address->SetName(ZrString("Address"));
      Member<ZrTypeMember>(&dict, address, "zip", nullptr)->SetTypeId(kZrTypeLong);
      flags = 0;
      ASSERT_EQ(dict.AddDesc(address, flags, 0, nullptr), 0);
      ASSERT_EQ(address->GetClassId().number, 101);
      auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
      od->SetName(ZrString("OwnerOnDemand"));
      od->SetLinkName(ZrString("Owner"));
      flags = 0;
      ASSERT_EQ(dict.AddDesc(od, flags, 0, nullptr), 0);
      auto* values = new ZrMetaTypeSet(&dict, nullptr, ZrNoSurrTuple);
      values->SetName(ZrString(longs.c_str()));
      values->SetTypeId(kZrTypeLong);
      values->SetSetType(ZrSET_L);
      values->SetItemAccessMethod(ZR_BY_VALUE);
      flags = 0;
      ASSERT_EQ(dict.AddDesc(values, flags, 0, nullptr), 0);
      auto* friends = new ZrMetaOnDemandSet(&dict, nullptr, ZrNoSurrTuple);
      friends->SetName(ZrString("OwnerOnDemandLSet"));
      friends->SetLinkName(ZrString("OwnerOnDemand"));
      friends->SetSetType(ZrSET_L);
      friends->SetItemAccessMethod(ZrACCESS_ONDEMAND);
      flags = 0;
      ASSERT_EQ(dict.AddDesc(friends, flags, 0, nullptr), 0);
      ASSERT_EQ(dict.Link(), 0);
      ASSERT_EQ(dict.EndModify(), 0);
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
    assoc_ = std::make_unique<ZrAssoc>(&kSchema, kRows, created.c_str(), modified.c_str());
    dict_ = std::make_unique<ZrClassDict>();
    db_ = std::make_unique<ZrBase>();
    ASSERT_EQ(dict_->Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict_->Open(ZrString(dictName.c_str()), 4, nullptr, 1), 0);
    ASSERT_EQ(db_->Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db_->Open(ZrString(dbName.c_str()), 2, dict_.get(), 1), 0);
    open_ = true;
    ZrTransactionResource* resource = db_->CurrentTransactionResource();
    transaction_ = resource != nullptr ? resource->GetTransaction() : nullptr;
    ASSERT_NE(transaction_, nullptr);
    ASSERT_GE(transaction_->Begin(), 0);
    std::vector<Owner*> owners;
    for (int i = 0; i < kOwners; ++i) {
      auto* owner = new Owner();
      owner->age = i;
      owner->home.zip = numbersIndexed_ ? kSignedZips[i] : ZipOf(i);
      for (int32_t score : numbersIndexed_ ? SignedScoresOf(i) : ScoresOf(i))
        ASSERT_EQ(owner->scores.baseAppend(&score), 0);
      ASSERT_EQ(owner->Assign(db_.get(), nullptr), 0) << i;
      owners.push_back(owner);
    }
    for (int i = 0; i < kOwners; ++i) {
      if (HasPet(i)) owners[i]->pet = ZrOnDemand(owners[i + 1], 0);
      for (int f : FriendsOf(i)) ASSERT_GE(owners[i]->friends.Append(owners[f], 0), 0) << i;
    }
    for (int i = 0; i < kOwners; ++i) ASSERT_GE(owners[i]->Store(FLAT, nullptr, nullptr), 0) << i;
    for (Owner* owner : owners) owner->Forget(nullptr, nullptr);
    ASSERT_GE(transaction_->Commit(), 0);
    ASSERT_GE(transaction_->Begin(), 0);
    // Queries load the owners afresh from their records.
    ForgetLoaded();
  }
  void ForgetLoaded() {
    ZrMgr* mgr = db_->GetAdmin() != nullptr ? db_->GetAdmin()->GetZrMgr() : nullptr;
    if (mgr == nullptr) return;
    ZrObjectSpace& space = mgr->GetObjectSpace(db_->CurrentTransactionResource());
    while (ZrObject* object = space.GetNth(0)) {
      ZrRef ref;
      object->GetRef(ref);
      if (space.Remove(ref.id, object) != 0) break;
      delete object;
    }
  }
  // The objects in the object space.
  size_t InMemory() {
    ZrMgr* mgr = db_->GetAdmin() != nullptr ? db_->GetAdmin()->GetZrMgr() : nullptr;
    if (mgr == nullptr) return 0;
    size_t n = 0;
    while (mgr->GetObjectSpace(db_->CurrentTransactionResource()).GetNth(static_cast<uint32_t>(n)) != nullptr) ++n;
    return n;
  }
  void TearDown() override {
    if (open_) {
      if (transaction_ != nullptr) transaction_->Commit();
      ForgetLoaded();
      EXPECT_EQ(db_->Close(), 0);
      EXPECT_EQ(dict_->Close(), 0);
    }
    db_.reset();
    dict_.reset();
    assoc_.reset();
    if (started_) {
      ZrSetObjectRegistry(nullptr);
      DeinitZARN();
    }
  }
  // The reference of every owner, by age, as a loaded owner gives it: with
  // the base word of its record.
  void LoadedRefs(std::vector<ZrRef>& refs) {
    refs.assign(kOwners, ZrRef());
    {
      OwnerExtent extent(db_.get());
      ZrObject* object = nullptr;
      for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        auto* owner = dynamic_cast<Owner*>(object);
        ASSERT_NE(owner, nullptr);
        owner->GetRef(refs[owner->age]);
        extent.Unget(object, nullptr, nullptr);
      }
    }
    ForgetLoaded();
  }
  // The ages of the owners a kernel query of the extent selects by one
  // condition on member `member` (a reference).
  std::vector<int32_t> SelectedByRef(uint16_t member, const ZrRef& target, unsigned short compare, uint32_t count,
                                     unsigned short mode) {
    std::vector<int32_t> ages;
    {
      OwnerExtent extent(db_.get());
      ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, db_.get(), 0, nullptr);
      ZrQuery query(ZrPrefixQuery, 0);
      ZrRef value = target;
      EXPECT_EQ(query.PutMember(ZrClassId(100, 0), member, kZrTypeRef, 1, &value, compare, count, mode), 0);
      EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
      query.FreeSubQueries();
      ages = Ages(result);
    }
    ForgetLoaded();
    return ages;
  }

  // The age of the owner at a position of the extent (-1 when there is
  // none, with the answer in `answer`), and its identifier in `id`.
  static int32_t AgeAt(ZrAllSet& extent, long position, ZrSeekMode mode, int& answer, ZrObjId* id = nullptr) {
    ZrObject* object = nullptr;
    answer = extent.baseGet(&object, position, mode, nullptr, nullptr);
    if (answer != 0 || object == nullptr) return -1;
    auto* owner = dynamic_cast<Owner*>(object);
    const int32_t age = owner != nullptr ? owner->age : -2;
    ZrRef ref;
    object->GetRef(ref);
    if (id != nullptr) *id = ref.id;
    extent.Unget(object, nullptr, nullptr);
    return age;
  }

  // The statement's result (the caller deletes it); null with a failure
  // reported.
  ZrOqlResult* Run(const char* text) {
    ZrOql oql(db_.get());
    ZrOqlResult* result = nullptr;
    const int rc = oql.Query(ZrString(text), result);
    if (rc < 0) {
      ZrString messages;
      oql.GetOqlErrMsg(messages);
      ADD_FAILURE() << text << ": " << rc << " " << messages.StrGet();
      delete result;
      return nullptr;
    }
    if (result == nullptr) ADD_FAILURE() << text << ": no result";
    return result;
  }

  // The statement's result is an on-demand set of the owners of these
  // ages, in that order; the loaded owners are forgotten afterwards, so
  // that the next statement reads them afresh.
  void ExpectOwners(const std::string& text, const std::vector<int32_t>& ages) {
    SCOPED_TRACE(text);
    {
      std::unique_ptr<ZrOqlResult> result(Run(text.c_str()));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->isZrOnDemandSet(), 1);
      ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
      EXPECT_EQ(Ages(*result->cast2ZrOnDemandSet()), ages);
    }
    ForgetLoaded();
  }

  // The integer or truth value of a basic value result; -1 for another.
  static int64_t IntegerOf(ZrOqlResult& result) {
    if (result.isBaseType() != 1 || result.GetVoidPtr() == nullptr) return -1;
    int64_t value = -1;
    switch (result.GetTypeId()) {
      case kZrTypeInt64: std::memcpy(&value, result.GetVoidPtr(), 8); break;
      case kZrTypeBoolean: value = *static_cast<const unsigned char*>(result.GetVoidPtr()); break;
      default: {
        int32_t narrow = 0;
        std::memcpy(&narrow, result.GetVoidPtr(), 4);
        value = narrow;
      }
    }
    return value;
  }

  TempDir dir_;
  std::string root_;
  bool petIndexed_ = false;  // Prepare declares the index byPet over pet
  // Prepare declares byZip over home.zip and byScore over scores, and
  // stores the signed zips and scores below.
  bool numbersIndexed_ = false;
  bool started_ = false;
  bool open_ = false;
  std::unique_ptr<ZrAssoc> assoc_;
  std::unique_ptr<ZrClassDict> dict_;
  std::unique_ptr<ZrBase> db_;
  ZrTransaction* transaction_ = nullptr;
};

}  // namespace

// An on-demand member projects to the references it holds, loaded or not:
// an owner without a pet is left out, and when no selected owner has one
// the result is an empty set of references to owners. A member behind the
// reference is read from the referenced owner.
TEST_F(OwnerDatabase, OnDemandMembersProjectToTheirReferencesWithoutNullOnes) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Case {
    const char* text;
    std::vector<int32_t> ages;  // of the referenced owners
  } cases[] = {
      {"select o.pet from o in OwnerExtent", OwnersWhere([](int i) { return i % 2 == 1; })},
      {"select o.pet from o in OwnerExtent where o.age < 5", {1, 3, 5}},
      {"select o.pet from o in OwnerExtent where o.age = 3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<ZrOqlResult> result(Run(c.text));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->isZrOnDemandSet(), 1);
    ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
    EXPECT_EQ(Ages(*result->cast2ZrOnDemandSet()), c.ages);
    ForgetLoaded();
  }
  // The reference is delivered as it stands, and nothing the statement
  // read stays in memory.
  {
    std::unique_ptr<ZrOqlResult> unloaded(Run("select o.pet from o in OwnerExtent where o.age = 4"));
    ASSERT_NE(unloaded, nullptr);
    ASSERT_NE(unloaded->cast2ZrOnDemandSet(), nullptr);
    EXPECT_EQ(unloaded->cast2ZrOnDemandSet()->GetNum(), 1u);
    EXPECT_EQ(InMemory(), 0u);
    EXPECT_EQ(Ages(*unloaded->cast2ZrOnDemandSet()), (std::vector<int32_t>{5}));
  }
  ForgetLoaded();
  // Through the reference: the age of each pet, as a value set of its type.
  std::unique_ptr<ZrOqlResult> ages(Run("select o.pet.age from o in OwnerExtent"));
  ASSERT_NE(ages, nullptr);
  EXPECT_EQ(ages->isZrSet(), 1);
  ASSERT_NE(ages->cast2ZrSet(), nullptr);
  EXPECT_EQ(Values(*ages->cast2ZrSet()), OwnersWhere([](int i) { return i % 2 == 1; }));
  auto* desc = ages->GetDesc() != nullptr ? ages->GetDesc()->Cast2ZrMetaTypeSet() : nullptr;
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->GetTypeId(), kZrTypeLong);
}

// An embedded member projects to a set of its values (copies of each
// owner's address); a member of it is read where it lies in the owner.
TEST_F(OwnerDatabase, EmbeddedMembersProjectToTheirValues) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  std::unique_ptr<ZrOqlResult> homes(Run("select o.home from o in OwnerExtent where o.age >= 6"));
  ASSERT_NE(homes, nullptr);
  EXPECT_EQ(homes->isZrSet(), 1);
  ZrSet* set = homes->cast2ZrSet();
  ASSERT_NE(set, nullptr);
  ZrMetaType* desc = homes->GetDesc();
  ASSERT_NE(desc, nullptr);
  ASSERT_NE(desc->Cast2ZrMetaNonPersClassSet(), nullptr);
  ASSERT_NE(desc->GetLinkDesc(), nullptr);
  EXPECT_STREQ(desc->GetLinkDesc()->GetName().StrGet(), "Address");
  EXPECT_EQ(set->GetElemSize(), sizeof(Address));
  std::vector<int32_t> zips;
  for (uint32_t i = 0; i < set->GetNum(); ++i) zips.push_back(static_cast<Address*>(set->Element(i))->zip);
  std::sort(zips.begin(), zips.end());
  EXPECT_EQ(zips, (std::vector<int32_t>{1006, 1007, 1008, 1009}));
  std::unique_ptr<ZrOqlResult> plain(Run("select o.home.zip from o in OwnerExtent where o.age < 3"));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(plain->cast2ZrSet(), nullptr);
  EXPECT_EQ(Values(*plain->cast2ZrSet()), (std::vector<int32_t>{1000, 1001, 1002}));
  // Nothing selected, or no selected owner with a pet: an empty set of
  // addresses.
  for (const char* text : {"select o.home from o in OwnerExtent where o.age > 100",
                           "select o.pet.home from o in OwnerExtent where o.age = 1"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<ZrOqlResult> none(Run(text));
    ASSERT_NE(none, nullptr);
    ASSERT_NE(none->cast2ZrSet(), nullptr);
    EXPECT_EQ(none->cast2ZrSet()->GetNum(), 0u);
    ASSERT_NE(none->GetDesc(), nullptr);
    EXPECT_NE(none->GetDesc()->Cast2ZrMetaNonPersClassSet(), nullptr);
  }
}

// A set member projects to one value set of all the selected owners'
// elements; an owner with an empty set adds nothing.
TEST_F(OwnerDatabase, SetMembersProjectToTheElementsOfEverySelectedSet) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Case {
    const char* text;
    std::vector<int32_t> values;
  } cases[] = {
      {"select o.scores from o in OwnerExtent where o.age < 3", {1, 2, 10, 20}},
      {"select o.scores from o in OwnerExtent where o.age = 3", {}},
      {"select o.pet.scores from o in OwnerExtent where o.age < 5", {1, 5, 10, 50}},
      // Nothing selected, or no selected owner with a pet: an empty value
      // set of the element type.
      {"select o.scores from o in OwnerExtent where o.age > 100", {}},
      {"select o.pet.scores from o in OwnerExtent where o.age = 1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<ZrOqlResult> result(Run(c.text));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->isZrSet(), 1);
    ASSERT_NE(result->cast2ZrSet(), nullptr);
    EXPECT_EQ(Values(*result->cast2ZrSet()), c.values);
    ZrMetaType* desc = result->GetDesc();
    ASSERT_NE(desc, nullptr);
    ASSERT_NE(desc->Cast2ZrMetaTypeSet(), nullptr);
    EXPECT_EQ(desc->Cast2ZrMetaTypeSet()->GetTypeId(), kZrTypeLong);
    ForgetLoaded();
  }
}

// A set of references projects to one set of all the selected owners'
// references; an owner without friends adds none.
TEST_F(OwnerDatabase, ReferenceSetMembersProjectToTheReferencesOfEverySelectedSet) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Case {
    const char* text;
    std::vector<int32_t> ages;  // of the referenced owners
  } cases[] = {
      {"select o.friends from o in OwnerExtent where o.age < 2", {2, 3, 3, 4}},
      {"select o.friends from o in OwnerExtent where o.age = 9", {}},
      {"select o.friends from o in OwnerExtent where o.age > 100", {}},
      {"select o.pet.friends from o in OwnerExtent where o.age = 0", {3, 4}},
      {"select o.pet.friends from o in OwnerExtent where o.age = 1", {}},
  };
  for (const Case& c : cases) ExpectOwners(c.text, c.ages);
}

// A projection whose path goes on behind a set member fails in the
// analysis, after the select has run: the caller gets the code and the
// texts of the failure and no result (not the selected owners in place of
// the projection); the interpreter's next statement runs as usual.
TEST_F(OwnerDatabase, AProjectionThatFailsDeliversNoResult) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"select o.friends.age from o in OwnerExtent", "o.friends.age"},
      {"select o.friends.age from o in OwnerExtent where o.age < 2", "o.friends.age"},
      {"select o.pet.friends.age from o in OwnerExtent where o.age = 0", "o.pet.friends.age"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZrOql oql(db_.get());
    ZrOqlResult* result = nullptr;
    EXPECT_EQ(oql.Query(ZrString(c.text), result), -3002);
    EXPECT_EQ(result, nullptr);
    delete result;
    ZrString messages;
    EXPECT_EQ(std::string(oql.GetOqlErrMsg(messages).StrGet()),
              std::string("# -3002 : illegal type\n# -3002 : following path expression '") + c.path +
                  "'\n# -3002 : handling path expression '" + c.path + "'\n# -3002 : select .. from .. where ..\n");
    result = nullptr;
    EXPECT_EQ(oql.Query(ZrString("select o from o in OwnerExtent where o.age < 2"), result), 0);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
    EXPECT_EQ(Ages(*result->cast2ZrOnDemandSet()), (std::vector<int32_t>{0, 1}));
    delete result;
  }
}

// A kernel query on the extent compares the elements of the stored
// owners' sets with the value under each quantifier, on their stored
// images.
TEST_F(OwnerDatabase, ConditionsOnASetOfValuesCompareItsElements) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  auto has = [](int i, const std::function<bool(int32_t)>& test) {
    int n = 0;
    for (int32_t v : ScoresOf(i)) n += test(v) ? 1 : 0;
    return n;
  };
  struct Case {
    const char* name;
    int32_t value;
    unsigned short compare;  // relation bits
    uint32_t count;
    unsigned short mode;
    std::function<bool(int)> keep;
  } cases[] = {
      {"some element is 20", 20, 1, 1, 5, [&](int i) { return has(i, [](int32_t v) { return v == 20; }) > 0; }},
      {"some element is above 40", 40, 4, 1, 5, [&](int i) { return has(i, [](int32_t v) { return v > 40; }) > 0; }},
      {"every element is at least 4", 4, 5, 0xFFFFFFFF, 1,
       [&](int i) { return has(i, [](int32_t v) { return v < 4; }) == 0; }},
      {"exactly two elements below 50", 50, 2, 2, 1,
       [&](int i) { return has(i, [](int32_t v) { return v < 50; }) == 2; }},
      {"fewer than two elements below 50", 50, 2, 2, 2,
       [&](int i) { return has(i, [](int32_t v) { return v < 50; }) < 2; }},
      {"more than one element of at least 7", 7, 5, 1, 4,
       [&](int i) { return has(i, [](int32_t v) { return v >= 7; }) > 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
    OwnerExtent extent(db_.get());
    ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, db_.get(), 0, nullptr);
    ZrQuery query(ZrPrefixQuery, 0);
    int32_t value = c.value;
    ASSERT_EQ(query.PutMember(ZrClassId(100, 0), 3, kZrTypeLong, 1, &value, c.compare, c.count, c.mode), 0);
    EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
    query.FreeSubQueries();
    // Compared on their stored images: only the selected owners are loaded.
    EXPECT_EQ(InMemory(), result.GetNum());
    EXPECT_EQ(Ages(result), OwnersWhere(c.keep));
    }
    // The result set holds the loaded owners until it goes.
    ForgetLoaded();
  }
}

// Quantified conditions and a variable over the set member select the
// owners whose elements satisfy them, as a walk of the stored owners does.
TEST_F(OwnerDatabase, QuantifiersOverASetOfValuesSelectByItsElements) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  auto count = [](int i, const std::function<bool(int32_t)>& test) {
    int n = 0;
    for (int32_t v : ScoresOf(i)) n += test(v) ? 1 : 0;
    return n;
  };
  struct Case {
    const char* text;
    std::function<bool(int)> keep;
  } cases[] = {
      {"select o from o in OwnerExtent where exists s in o.scores : s = 20",
       [&](int i) { return count(i, [](int32_t v) { return v == 20; }) > 0; }},
      {"select o from o in OwnerExtent, s in o.scores where s > 45",
       [&](int i) { return count(i, [](int32_t v) { return v > 45; }) > 0; }},
      {"select o from o in OwnerExtent where for all s in o.scores : s >= 4",
       [&](int i) { return count(i, [](int32_t v) { return v < 4; }) == 0; }},
      {"select o from o in OwnerExtent where o.age > 4 and exists s in o.scores : s < 60",
       [&](int i) { return i > 4 && count(i, [](int32_t v) { return v < 60; }) > 0; }},
      // A count of the elements.
      {"select o from o in OwnerExtent where count(o.scores) = 2", [](int i) { return ScoresOf(i).size() == 2; }},
      {"select o from o in OwnerExtent where count(o.scores) = 0", [](int i) { return ScoresOf(i).empty(); }},
      {"select o from o in OwnerExtent where count(o.scores) < 1 or o.age = 1",
       [](int i) { return ScoresOf(i).empty() || i == 1; }},
      {"select o from o in OwnerExtent where count(o.friends) = 1", [](int i) { return FriendsOf(i).size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    {
      std::unique_ptr<ZrOqlResult> result(Run(c.text));
      ASSERT_NE(result, nullptr);
      ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
      const std::vector<int32_t> expected = OwnersWhere(c.keep);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(Ages(*result->cast2ZrOnDemandSet()), expected);
    }
    ForgetLoaded();
  }
}

// A select or a quantifier over the extent inside a where clause runs as a
// query of its own, and the outer select still delivers its result set:
// what the inner query found decides for every owner alike.
TEST_F(OwnerDatabase, ExtentSelectsInsideAConditionLeaveTheOuterResult) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::vector<int32_t> all = OwnersWhere([](int) { return true; });
  struct Case {
    const char* text;
    std::vector<int32_t> ages;
  } cases[] = {
      {"select o from o in OwnerExtent where exists p in OwnerExtent : p.age > 5", all},
      {"select o from o in OwnerExtent where exists p in OwnerExtent : p.age > 100", {}},
      {"select o from o in OwnerExtent where o.age > 3 and exists p in OwnerExtent : p.age > 5",
       OwnersWhere([](int i) { return i > 3; })},
      {"select o from o in OwnerExtent where o.age > 3 and exists p in OwnerExtent : p.age > 100", {}},
      {"select o from o in OwnerExtent where for all p in OwnerExtent : p.age >= 0", all},
      {"select o from o in OwnerExtent where for all p in OwnerExtent : p.age >= 1", {}},
      {"select o from o in OwnerExtent where exists(select p from p in OwnerExtent where p.age > 5)", all},
      {"select o from o in OwnerExtent where exists(select p from p in OwnerExtent where p.age > 100)", {}},
      // Four owners are older than 5.
      {"select o from o in OwnerExtent where o.age < count(select p from p in OwnerExtent where p.age > 5)",
       {0, 1, 2, 3}},
      {"select o from o in OwnerExtent where count(select p from p in OwnerExtent where p.age > 5) = 4", all},
      {"select o from o in OwnerExtent where count(select p from p in OwnerExtent where p.age > 5) = 3", {}},
  };
  for (const Case& c : cases) ExpectOwners(c.text, c.ages);
}

// A where clause over a variable on the friends that folds to true (an
// `or` with a true operand) selects the owners with at least one friend,
// as no where clause does.
TEST_F(OwnerDatabase, AConditionThatFoldsToTrueLeavesTheExistenceOfTheCollectionVariable) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::vector<int32_t> befriended = OwnersWhere([](int i) { return !FriendsOf(i).empty(); });
  struct Case {
    const char* text;
    std::vector<int32_t> ages;
  } cases[] = {
      {"select o from o in OwnerExtent, f in o.friends", befriended},
      {"select o from o in OwnerExtent, f in o.friends where o.age = 9 or 1 = 1", befriended},
      {"select o from o in OwnerExtent, f in o.friends where 1 = 1 or o.age = 9", befriended},
      {"select o from o in OwnerExtent, f in o.friends where o.age > 5 and (o.age = 9 or 1 = 1)", {6, 7}},
      {"select o from o in OwnerExtent where exists f in o.friends : (o.age = 9 or 1 = 1)", befriended},
  };
  for (const Case& c : cases) ExpectOwners(c.text, c.ages);
}

// A member compared with a number its type cannot hold (beyond the range
// of a 32-bit age, or a fraction) selects the owners the comparison holds
// for with that very number, also under a quantifier over a set of such
// members; so does the count of a set compared with such a number.
TEST_F(OwnerDatabase, ComparisonsWithANumberTheMemberCannotHoldSelectByThatNumber) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  auto by = [](const std::function<bool(int)>& keep) { return OwnersWhere(keep); };
  auto some = [](int i) { return !ScoresOf(i).empty(); };
  struct Case {
    const char* where;
    std::vector<int32_t> ages;
  } cases[] = {
      {"o.age < 4294967297", by([](int) { return true; })},
      {"o.age <= 4294967297", by([](int) { return true; })},
      {"o.age > 4294967297", {}},
      {"o.age >= 4294967297", {}},
      {"o.age = 4294967298", {}},
      {"o.age != 4294967298", by([](int) { return true; })},
      {"o.age > -4294967295", by([](int) { return true; })},
      {"o.age < -4294967295", {}},
      {"o.age >= 2.5", by([](int i) { return i >= 3; })},
      {"o.age > 2.5", by([](int i) { return i >= 3; })},
      {"o.age < 2.5", {0, 1, 2}},
      {"o.age <= 2.5", {0, 1, 2}},
      {"o.age = 2.5", {}},
      {"o.age != 2.5", by([](int) { return true; })},
      {"o.age > -0.5", by([](int) { return true; })},
      {"o.age <= -0.5", {}},
      {"o.age >= 8.0", {8, 9}},
      {"exists s in o.scores : s < 4294967297", by(some)},
      {"exists s in o.scores : s = 2.5", {}},
      {"for all s in o.scores : s = 2.5", by([&](int i) { return !some(i); })},
      // A count is compared with the number as it stands, not with what
      // 32 bits make of it.
      {"count(o.friends) = 4294967298", {}},
      {"count(o.friends) != 4294967298", by([](int) { return true; })},
      {"count(o.friends) < 4294967296", by([](int) { return true; })},
      {"count(o.friends) >= 4294967296", {}},
      {"count(o.friends) = 2.5", {}},
      {"count(o.friends) < 2.5", by([](int) { return true; })},
      {"count(o.friends) > 1.5", by([](int i) { return FriendsOf(i).size() == 2; })},
      {"count(o.friends) <= 1.5", by([](int i) { return FriendsOf(i).size() < 2; })},
      {"count(o.friends) >= -1", by([](int) { return true; })},
      {"count(o.friends) = -1", {}},
      {"count(o.friends) < 0.5", by([](int i) { return FriendsOf(i).empty(); })},
      {"count(o.scores) = 2.0", by(some)},
  };
  for (const Case& c : cases) ExpectOwners(std::string("select o from o in OwnerExtent where ") + c.where, c.ages);
}

// A filter of the extent given as receiver selects the owners for which
// its condition on `this` holds, into an object set and into an on-demand
// set, through the embedded query and the ODMG query alike.
TEST_F(OwnerDatabase, AFilterOfTheExtentSelectsTheOwnersItsConditionHolds) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Case {
    const char* text;
    std::vector<int32_t> ages;
  } cases[] = {
      {"this.age > 5", {6, 7, 8, 9}},
      {"5 < this.age", {6, 7, 8, 9}},
      {"this.pet.age > 5", {6, 8}},
      {"exists f in this.friends : f.age = 5", {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    {
      OwnerExtent extent(db_.get());
      ZrEmbeddedOql query(c.text, db_.get());
      query.SetReceiver(&extent);
      ZrObjectSet* objects = nullptr;
      ZrString messages;
      ASSERT_EQ(query.oql_execute(objects), 0) << query.GetOqlErrMsg(messages).StrGet();
      ASSERT_NE(objects, nullptr);
      EXPECT_EQ(Ages(*objects), c.ages);
      delete objects;
    }
    ForgetLoaded();
    {
      OwnerExtent extent(db_.get());
      OQL_Query query(db_.get(), c.text, &extent);
      ZrOnDemandSet* owners = nullptr;
      ZrString messages;
      ASSERT_EQ(oql_execute(query, owners), 0) << query.GetOqlErrMsg(messages).StrGet();
      ASSERT_NE(owners, nullptr);
      EXPECT_EQ(Ages(*owners), c.ages);
      delete owners;
    }
    ForgetLoaded();
  }
}

// The reference a projection reads takes no link of the object it names:
// an owner in memory gains from a projection of a reference to it and its
// deletion what it gains from a projection of a number over the same
// selection (the query's own loads).
TEST_F(OwnerDatabase, ProjectingAReferenceLeavesTheLinksOfItsObject) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  std::unique_ptr<ZrOqlResult> selected(Run("select o from o in OwnerExtent where o.age = 1"));
  ASSERT_NE(selected, nullptr);
  ZrObjectSet* set = selected->cast2ZrOnDemandSet();
  ASSERT_NE(set, nullptr);
  ZrObject* one = nullptr;
  ASSERT_EQ(set->baseGet(&one, 0, ZrSTART, nullptr, nullptr), 0);
  ASSERT_NE(one, nullptr);
  auto gained = [&](const char* text) {
    const uint32_t before = one->GetLinkCount();
    {
      std::unique_ptr<ZrOqlResult> result(Run(text));
      EXPECT_NE(result, nullptr);
      if (result != nullptr && result->cast2ZrOnDemandSet() != nullptr) {
        EXPECT_EQ(result->cast2ZrOnDemandSet()->GetNum(), 1u);
      }
    }
    return static_cast<int64_t>(one->GetLinkCount()) - static_cast<int64_t>(before);
  };
  const int64_t query = gained("select o.age from o in OwnerExtent where o.age = 0");
  EXPECT_EQ(gained("select o.pet from o in OwnerExtent where o.age = 0"), query);
  EXPECT_EQ(gained("select o.pet.age from o in OwnerExtent where o.age = 0"), query);
  set->Unget(one, nullptr, nullptr);
}

// A comparison on the on-demand member compares the reference it holds
// (loaded or not) with the value, as reference images; on the set of
// references, each reference it holds under the quantifier.
TEST_F(OwnerDatabase, ConditionsOnAReferenceCompareTheReferenceItHolds) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(LoadedRefs(refs));
  struct Case {
    const char* name;
    uint16_t member;
    int target;
    unsigned short compare;
    uint32_t count;
    unsigned short mode;
    std::vector<int32_t> ages;
  } cases[] = {
      {"the pet is owner 1", kPet, 1, 1, 1, 0, {0}},
      {"the pet is owner 9", kPet, 9, 1, 1, 0, {8}},
      {"the pet is not owner 5", kPet, 5, 6, 1, 0, OwnersWhere([](int i) { return i != 4; })},
      {"no owner has owner 2 as pet", kPet, 2, 1, 1, 0, {}},
      // The references a set of references holds, under the quantifier.
      {"owner 5 is a friend", kFriends, 5, 1, 1, 5, {2, 3}},
      {"no friend is owner 5", kFriends, 5, 6, 0xFFFFFFFF, 1,
       OwnersWhere([](int i) { return i != 2 && i != 3; })},
      {"owner 0 is nobody's friend", kFriends, 0, 1, 1, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectedByRef(c.member, refs[c.target], c.compare, c.count, c.mode), c.ages);
  }
}

// An index over the on-demand member finds the owners that refer to an
// owner whatever base word the references carry: the stored reference of
// an owner made with its pet carries none, the one of owner 1, given owner
// 5 once both were read, carries owner 5's, and a condition's reference
// carries the one its owner was read with, or none. Equality, ranges and
// their negation select through the index what a comparison of the
// references selects; OQL finds the owners without pet through it.
TEST_F(OwnerDatabase, AnIndexOverAReferenceFindsTheOwnersWhateverTheBaseWords) {
  IN_OWN_PROCESS();
  petIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare());
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(LoadedRefs(refs));
  {
    OwnerExtent extent(db_.get());
    std::vector<ZrObject*> loaded;
    Owner* one = nullptr;
    Owner* five = nullptr;
    ZrObject* object = nullptr;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      loaded.push_back(object);
      auto* owner = dynamic_cast<Owner*>(object);
      ASSERT_NE(owner, nullptr);
      if (owner->age == 1) one = owner;
      if (owner->age == 5) five = owner;
    }
    ASSERT_NE(one, nullptr);
    ASSERT_NE(five, nullptr);
    one->pet = ZrOnDemand(five, 0);
    ASSERT_NE(one->pet.GetRef().id.base, 0u);
    ASSERT_GE(one->MarkModified(), 0);
    ASSERT_GE(one->Store(FLAT, nullptr, nullptr), 0);
    for (ZrObject* held : loaded) extent.Unget(held, nullptr, nullptr);
  }
  ASSERT_GE(transaction_->Commit(), 0);
  ASSERT_GE(transaction_->Begin(), 0);
  ForgetLoaded();
  // The pet of each owner by age; -1: none (odd owners but owner 1).
  auto petOf = [](int i) { return i == 1 ? 5 : HasPet(i) ? i + 1 : -1; };
  const struct {
    int target;
    bool withBase;       // the condition's reference as read, else with base word 0
    unsigned short compare;  // 1 equal, 2 less, 4 greater
  } cases[] = {
      {5, true, 1}, {5, false, 1}, {1, true, 1}, {9, false, 1}, {2, true, 1},
      {5, true, 4}, {5, false, 2}, {3, true, 3}, {7, false, 5}, {5, true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + (c.withBase ? " as read" : " without base") + " compare " +
                 std::to_string(c.compare));
    ZrRef target = refs[c.target];
    ASSERT_NE(target.id.base, 0u);
    if (!c.withBase) target.id.base = 0;
    // An owner without pet holds the null reference, below every other.
    const std::vector<int32_t> expected = OwnersWhere([&](int i) {
      const uint32_t pet = petOf(i) < 0 ? 0 : refs[petOf(i)].id.low, low = target.id.low;
      return ((c.compare & 1) != 0 && pet == low) || ((c.compare & 2) != 0 && pet < low) ||
             ((c.compare & 4) != 0 && pet > low);
    });
    EXPECT_EQ(SelectedByRef(kPet, target, c.compare, 1, 0), expected);
  }
  ExpectOwners("select o from o in OwnerExtent where o.pet = nil", {3, 5, 7, 9});
  ExpectOwners("select o from o in OwnerExtent where o.pet = nil and o.age > 4", {5, 7, 9});
}

// A select over a name bound by define runs over the objects of the bound
// set (not the class extent), with and without a condition, and projects
// their members.
TEST_F(OwnerDatabase, ASelectOverADefinedNameRunsOverTheBoundObjects) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::string young = "define young as select o from o in OwnerExtent where o.age < 3; ";
  struct Case {
    std::string text;
    bool values;  // a value set of ages, else a set of owners
    std::vector<int32_t> ages;
  } cases[] = {
      {young + "select y from y in young where y.age > 0", false, {1, 2}},
      {young + "select y from y in young", false, {0, 1, 2}},
      {young + "select y.age from y in young", true, {0, 1, 2}},
      {young + "select y.pet from y in young", false, {1, 3}},
      {young + "select y.pet.age from y in young where y.age = 2", true, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    {
      std::unique_ptr<ZrOqlResult> result(Run(c.text.c_str()));
      ASSERT_NE(result, nullptr);
      if (c.values) {
        ASSERT_NE(result->cast2ZrSet(), nullptr);
        EXPECT_EQ(Values(*result->cast2ZrSet()), c.ages);
      } else {
        ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
        EXPECT_EQ(Ages(*result->cast2ZrOnDemandSet()), c.ages);
      }
    }
    ForgetLoaded();
  }
  // The bound objects as a result of their own outlive the next statement
  // of the same interpreter and the interpreter itself.
  ZrOqlResult* kept = nullptr;
  {
    ZrOql oql(db_.get());
    ASSERT_EQ(oql.Query(ZrString((young + "select y from y in young").c_str()), kept), 0);
    ZrOqlResult* next = nullptr;
    ASSERT_EQ(oql.Query(ZrString((young + "select y from y in young where y.age = 1").c_str()), next), 0);
    delete next;
  }
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->cast2ZrOnDemandSet(), nullptr);
  EXPECT_EQ(Ages(*kept->cast2ZrOnDemandSet()), (std::vector<int32_t>{0, 1, 2}));
  delete kept;
}

// A name defined as another defined name refers to that name's result:
// the result of a statement that names either one, directly or through a
// chain of such names, holds the bound objects after the next statement
// and the interpreter are gone, and each result is freed once. A failing
// statement over a defined name delivers no result.
TEST_F(OwnerDatabase, ANameDefinedAsAnotherNameSharesItsResult) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::string young = "define young as select o from o in OwnerExtent where o.age < 3; ";
  struct Case {
    std::string text;
    std::vector<int32_t> ages;
  } cases[] = {
      {young + "define old as young; old", {0, 1, 2}},
      {young + "define old as young; young", {0, 1, 2}},
      {young + "define old as young; define older as old; older", {0, 1, 2}},
      {young + "define old as young; select o from o in old where o.age > 0", {1, 2}},
      {young + "define old as young; select o.pet from o in old", {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZrOqlResult* kept = nullptr;
    {
      ZrOql oql(db_.get());
      ASSERT_EQ(oql.Query(ZrString(c.text.c_str()), kept), 0);
      ZrOqlResult* next = nullptr;
      ASSERT_EQ(oql.Query(ZrString((young + "young").c_str()), next), 0);
      delete next;
    }
    std::unique_ptr<ZrOqlResult> result(kept);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
    EXPECT_EQ(Ages(*result->cast2ZrOnDemandSet()), c.ages);
    result.reset();
    ForgetLoaded();
  }
  for (const char* member : {"age", "pet", "home"}) {
    const std::string text = young + "young." + member;
    SCOPED_TRACE(text);
    ZrOql oql(db_.get());
    ZrOqlResult* result = nullptr;
    EXPECT_EQ(oql.Query(ZrString(text.c_str()), result), -3002);
    EXPECT_EQ(result, nullptr);
    delete result;
  }
}

// A statement that is a value (a literal, a folded expression or
// comparison) gives a result that owns its value: it reads the same once
// the interpreter, and with it the statement's parse tree, is gone.
TEST_F(OwnerDatabase, AValueStatementsResultOutlivesTheInterpreter) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {{"5", 5}, {"2 + 3", 5}, {"7 mod 2", 1}, {"3 < 4", 1}, {"4 < 3", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZrOqlResult* result = nullptr;
    {
      ZrOql oql(db_.get());
      ASSERT_EQ(oql.Query(ZrString(c.text), result), 0);
      // The next statement resets the tree as well.
      ZrOqlResult* next = nullptr;
      ASSERT_EQ(oql.Query(ZrString("select o from o in OwnerExtent"), next), 0);
      delete next;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(IntegerOf(*result), c.value);
    delete result;
    ForgetLoaded();
  }
}

// A statement over a name bound by define reads the bound result: the
// members of a bound object (through its references and embedded objects
// too) and the count of a bound set or extent; the binding keeps its
// result, so the name serves the statement twice.
TEST_F(OwnerDatabase, AnExpressionOverADefinedNameReadsTheBoundResult) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::string two = "define x as element(select o from o in OwnerExtent where o.age = 2); ";
  const std::string young = "define young as select o from o in OwnerExtent where o.age < 3; ";
  const struct {
    std::string text;
    std::vector<int32_t> values;
  } projections[] = {
      {two + "x.age", {2}},
      {two + "x.pet.age", {3}},
      {two + "x.home.zip", {ZipOf(2)}},
  };
  for (const auto& c : projections) {
    SCOPED_TRACE(c.text);
    {
      std::unique_ptr<ZrOqlResult> result(Run(c.text.c_str()));
      ASSERT_NE(result, nullptr);
      ASSERT_NE(result->cast2ZrSet(), nullptr);
      EXPECT_EQ(Values(*result->cast2ZrSet()), c.values);
    }
    ForgetLoaded();
  }
  const struct {
    std::string text;
    int64_t value;
  } counts[] = {
      {young + "count(young)", 3},
      {young + "count(young) + count(young)", 6},
      {"define extent E for Owner; count(E)", kOwners},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.text);
    {
      std::unique_ptr<ZrOqlResult> result(Run(c.text.c_str()));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(IntegerOf(*result), c.value);
    }
    ForgetLoaded();
  }
}

// A name defined as a basic value (a literal, a folded expression, a
// count) is that value for the following statements, alone and as an
// operand of an expression, in a condition too; the value is the
// binding's own, so the result, the interpreter and the statement's parse
// tree each go once.
TEST_F(OwnerDatabase, ANameDefinedAsABasicValueGivesItsValue) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"define x as 5; x", 5},
      {"define x as 2 + 3; x", 5},
      {"define x as 3 < 4; x", 1},
      {"define x as count(select p from p in OwnerExtent where p.age > 5); x", 4},
      // The name as an operand, as a literal is.
      {"define x as 5; x + 1", 6},
      {"define x as 2; define y as x * 3; y", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<ZrOqlResult> result(Run(c.text));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(IntegerOf(*result), c.value) << static_cast<int>(result->GetTypeId());
    ForgetLoaded();
  }
  // In a condition, an expression over the name gives the compared value.
  ExpectOwners("define y as 5; select o from o in OwnerExtent where o.age = y + 1", {6});
  ExpectOwners("define n as count(select p from p in OwnerExtent); select o from o in OwnerExtent where o.age < n - 7",
               {0, 1, 2});
  // A string literal's value as well.
  std::unique_ptr<ZrOqlResult> text(Run("define s as \"abc\"; s"));
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->isBaseType(), 1);
  ASSERT_EQ(text->GetTypeId(), kZrTypeString);
  ASSERT_NE(text->GetVoidPtr(), nullptr);
  EXPECT_STREQ(static_cast<const ZrString*>(text->GetVoidPtr())->StrGet(), "abc");
}

// A reference or object identity bound to a parameter (written into the
// statement as the constructor ZrRef("...") or ZrObjId("...")) or written
// as that constructor compares with the on-demand member as a reference,
// either way round, with and without the index over the member; with the
// set of references, each reference it holds.
class ReferenceComparison : public OwnerDatabase, public testing::WithParamInterface<bool> {};

TEST_P(ReferenceComparison, AReferenceValueSelectsTheOwnersWhosePetItIs) {
  IN_OWN_PROCESS();
  petIndexed_ = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(LoadedRefs(refs));
  const struct {
    const char* text;
    int target;
    bool objectId;  // the owner's ZrObjId bound, else its ZrRef
    std::vector<int32_t> ages;
  } cases[] = {
      {"select o from o in OwnerExtent where o.pet = $1", 1, false, {0}},
      {"select o from o in OwnerExtent where $1 = o.pet", 9, false, {8}},
      {"select o from o in OwnerExtent where o.pet = $1", 2, false, {}},
      {"select o from o in OwnerExtent where o.pet != $1", 5, false, OwnersWhere([](int i) { return i != 4; })},
      {"select o from o in OwnerExtent where o.pet = $1 and o.age < 5", 3, false, {2}},
      {"select o from o in OwnerExtent where o.pet = $1", 3, true, {2}},
      // A set of references compares each reference it holds.
      {"select o from o in OwnerExtent where o.friends = $1", 5, false, {2, 3}},
      {"select o from o in OwnerExtent where o.friends = $1", 3, true, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with owner " + std::to_string(c.target) + (c.objectId ? " by id" : ""));
    {
      ZrEmbeddedOql query(c.text, db_.get());
      if (c.objectId)
        query << refs[c.target].id;
      else
        query << refs[c.target];
      ZrOnDemandSet* owners = nullptr;
      ZrString messages;
      ASSERT_EQ(query.oql_execute(owners), 0) << query.GetOqlErrMsg(messages).StrGet();
      ASSERT_NE(owners, nullptr);
      EXPECT_EQ(Ages(*owners), c.ages);
      delete owners;
    }
    ForgetLoaded();
  }
  ZrString printed;
  db_->GetTypeMgr()->PrintToZrString(kZrTypeRef, printed, &refs[3], nullptr, 1);
  ExpectOwners(std::string("select o from o in OwnerExtent where o.pet = ZrRef(\"") + printed.StrGet() + "\")", {2});
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, ReferenceComparison, testing::Bool());

// The objects a statement reads element by element (the owners of a
// projection, the one element() takes) hold no link once the result and
// the interpreter are gone, so they leave memory. A name defined as an
// object cannot be compared with a reference member: the comparison has an
// identifier on one side and a path on the other.
TEST_F(OwnerDatabase, ObjectsReadElementByElementAreReleasedWithTheResult) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::string one = "define x as element(select o from o in OwnerExtent where o.age = 1); ";
  const struct {
    std::string text;
    int code;
  } cases[] = {
      {"select o.age from o in OwnerExtent", 0},
      {"select o.pet.age from o in OwnerExtent where o.age < 5", 0},
      {"element(select o from o in OwnerExtent where o.age = 1)", 0},
      {one + "x", 0},
      {one + "select o from o in OwnerExtent where o.pet = x", -3025},
      {one + "select o from o in OwnerExtent where x = o.pet", -3025},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    {
      ZrOql oql(db_.get());
      ZrOqlResult* result = nullptr;
      EXPECT_EQ(oql.Query(ZrString(c.text.c_str()), result), c.code);
      if (c.code == 0) {
        EXPECT_NE(result, nullptr);
      }
      if (c.code == -3025) {
        ZrString messages;
        EXPECT_NE(std::string(oql.GetOqlErrMsg(messages).StrGet())
                      .find("forall or exists can not be used in a comparison expression"),
                  std::string::npos)
            << messages.StrGet();
      }
      delete result;
    }
    EXPECT_EQ(InMemory(), 0u);
    ForgetLoaded();
  }
}

// Indexes over the zip of the embedded address and over the set of scores
// keep their numbers in the numbers' order, negative ones below positive
// ones and numbers beyond one byte by their value (the key images are
// little-endian, the sign in the last byte): a range through the index
// selects the owners a walk of the extent selects, each owner once however
// many of its scores lie in the range.
TEST_F(OwnerDatabase, IndexesOverEmbeddedAndSetMembersSelectByTheNumbers) {
  IN_OWN_PROCESS();
  numbersIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare());
  auto zipIn = [](int32_t low, int32_t high) {
    return OwnersWhere([=](int i) { return kSignedZips[i] > low && kSignedZips[i] < high; });
  };
  // Each bound met by some score (not necessarily the same one).
  auto scoresMeet = [](int32_t low, int32_t high) {
    return OwnersWhere([=](int i) {
      bool above = false, below = false;
      for (int32_t v : SignedScoresOf(i)) above = above || v > low, below = below || v < high;
      return above && below;
    });
  };
  const struct {
    const char* where;
    std::vector<int32_t> ages;
  } zips[] = {
      {"o.home.zip > -2 and o.home.zip < 100", zipIn(-2, 100)},
      {"o.home.zip > -1000 and o.home.zip < 5", zipIn(-1000, 5)},
      {"o.home.zip > 100", zipIn(100, INT32_MAX)},
      {"o.home.zip < 0", zipIn(INT32_MIN, 0)},
  };
  for (const auto& c : zips) ExpectOwners(std::string("select o from o in OwnerExtent where ") + c.where, c.ages);
  const struct {
    int32_t low, high;
    const char* where;
  } scores[] = {
      {-2, 100, "s > -2 and s < 100"},
      {INT32_MIN, 0, "s < 0"},
      {-1000, 0, "s > -1000 and s < 0"},
      {255, 100000, "s > 255 and s < 100000"},
  };
  for (const auto& c : scores) {
    const std::string text = std::string("select o from o in OwnerExtent where exists s in o.scores : ") + c.where;
    SCOPED_TRACE(text);
    {
      std::unique_ptr<ZrOqlResult> result(Run(text.c_str()));
      ASSERT_NE(result, nullptr);
      ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
      const std::vector<int32_t> expected =
          OwnersWhere([&](int i) {
            for (int32_t v : SignedScoresOf(i))
              if (v > c.low && v < c.high) return true;
            return false;
          });
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(Ages(*result->cast2ZrOnDemandSet()), expected);
    }
    ForgetLoaded();
    // The kernel query on the extent: each bound on some element.
    {
      OwnerExtent extent(db_.get());
      ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, db_.get(), 0, nullptr);
      ZrQuery query(ZrPrefixQuery, 0);
      int32_t low = c.low, high = c.high;
      const bool bounded = c.low != INT32_MIN;
      if (bounded) query.SetBoolOp(kZrQueryAnd);
      if (bounded) {
        ASSERT_EQ(query.PutMember(ZrClassId(100, 0), 3, kZrTypeLong, 1, &low, 4, 1, 5), 0);
      }
      ASSERT_EQ(query.PutMember(ZrClassId(100, 0), 3, kZrTypeLong, 1, &high, 2, 1, 5), 0);
      EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
      query.FreeSubQueries();
      EXPECT_EQ(Ages(result), scoresMeet(c.low, c.high));
    }
    ForgetLoaded();
  }
  // Sorted, each owner once and in the order asked for.
  {
    std::unique_ptr<ZrOqlResult> result(
        Run("select o from o in OwnerExtent where exists s in o.scores : s < 0 order by o.age desc"));
    ASSERT_NE(result, nullptr);
    ZrObjectSet* set = result->cast2ZrOnDemandSet();
    ASSERT_NE(set, nullptr);
    std::vector<int32_t> inOrder;
    ZrObject* object = nullptr;
    for (int r = set->baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = set->baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      auto* owner = dynamic_cast<Owner*>(object);
      inOrder.push_back(owner != nullptr ? owner->age : -1);
      set->Unget(object, nullptr, nullptr);
    }
    std::vector<int32_t> expected = scoresMeet(INT32_MIN, 0);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(inOrder, expected);
  }
  ForgetLoaded();
}

// A filter of the extent answered by the index over the scores, "some
// score below 100", meets owners 1, 2 and 4 at both their scores, owner 8
// at one of them and a further owner (age 10) at the score it holds twice.
// The filtered cursor delivers each owner once: walking forwards and
// backwards, by position from the start and from the end, one step either
// way from a position, and in reads of several references at a time
// through the bucket, forwards and backwards.
TEST_F(OwnerDatabase, AFilterThroughTheSetIndexDeliversEachOwnerOnce) {
  IN_OWN_PROCESS();
  numbersIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const int32_t kLimit = 100;
  {
    auto* twice = new Owner();
    twice->age = kOwners;
    for (int32_t score : {7, 7}) ASSERT_EQ(twice->scores.baseAppend(&score), 0);
    ASSERT_EQ(twice->Assign(db_.get(), nullptr), 0);
    ASSERT_GE(twice->Store(FLAT, nullptr, nullptr), 0);
    twice->Forget(nullptr, nullptr);
    ASSERT_GE(transaction_->Commit(), 0);
    ASSERT_GE(transaction_->Begin(), 0);
    ForgetLoaded();
  }
  auto meeting = [&](int i) {
    int n = 0;
    for (int32_t v : SignedScoresOf(i)) n += v < kLimit ? 1 : 0;
    return n;
  };
  std::vector<int32_t> expected = OwnersWhere([&](int i) { return meeting(i) > 0; });
  ASSERT_FALSE(OwnersWhere([&](int i) { return meeting(i) > 1; }).empty());
  expected.push_back(kOwners);
  auto filter = [&](ZrQuery& query) {
    int32_t high = kLimit;
    ASSERT_EQ(query.PutMember(ZrClassId(100, 0), 3, kZrTypeLong, 1, &high, 2, 1, 5), 0);
  };
  std::vector<int32_t> forwards;
  std::vector<std::pair<ZrObjId, int32_t>> ages;  // of the owners the walk met
  {
    OwnerExtent extent(db_.get());
    ZrQuery query(ZrPrefixQuery, 0);
    ASSERT_NO_FATAL_FAILURE(filter(query));
    ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
    query.FreeSubQueries();
    // A filtered extent has no count of its own.
    EXPECT_EQ(extent.GetNum(), 0xFFFFFFFFu);
    int answer = 0;
    auto at = [&](long position, ZrSeekMode mode) {
      ZrObjId id;
      const int32_t age = AgeAt(extent, position, mode, answer, &id);
      if (age >= 0) ages.emplace_back(id, age);
      return age;
    };
    const size_t bound = 2 * expected.size() + 2;
    for (int32_t age = at(0, ZrSTART); age >= 0 && forwards.size() < bound; age = at(1, ZrCURRENT))
      forwards.push_back(age);
    EXPECT_EQ(answer, -2005);
    std::vector<int32_t> sorted = forwards;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    std::vector<int32_t> backwards;
    for (int32_t age = at(0, ZrEND); age >= 0 && backwards.size() < bound; age = at(-1, ZrCURRENT))
      backwards.push_back(age);
    EXPECT_EQ(answer, -2005);
    EXPECT_EQ(backwards, std::vector<int32_t>(forwards.rbegin(), forwards.rend()));
    const long n = static_cast<long>(forwards.size());
    for (long k = 0; k < n; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(at(k, ZrSTART), forwards[k]);
      EXPECT_EQ(at(1, ZrCURRENT), k + 1 < n ? forwards[k + 1] : -1);
      EXPECT_EQ(at(-k, ZrEND), forwards[n - 1 - k]);
      EXPECT_EQ(at(-1, ZrCURRENT), k + 1 < n ? forwards[n - 2 - k] : -1);
    }
    EXPECT_EQ(at(n, ZrSTART), -1);
    EXPECT_EQ(answer, -2005);
    EXPECT_EQ(at(-n, ZrEND), -1);
    EXPECT_EQ(answer, -2005);
  }
  ForgetLoaded();
  // Reads of several references through the bucket's cursor: the owners
  // of the walk, in its order and in reverse.
  auto ageOf = [&](const ZrRef& ref) {
    for (const auto& [id, age] : ages)
      if (id == ref.id) return age;
    return -1;
  };
  ZrBucket* held = nullptr;
  ASSERT_EQ(db_->GetAdmin()->GetZrMgr()->GetBucket(ZrClassId(100, 0), held, 0), 0);
  auto* bucket = dynamic_cast<ZrLocalBucket*>(held);
  ASSERT_NE(bucket, nullptr);
  int error = 0;
  ZrBucketCru* cursor = bucket->CreateCursor(db_->CurrentTransactionResource(), &error, -2);
  ASSERT_NE(cursor, nullptr) << error;
  {
    ZrQuery query(ZrPrefixQuery, 0);
    ASSERT_NO_FATAL_FAILURE(filter(query));
    uint16_t sorts = 0;
    EXPECT_EQ(bucket->SetFilter(cursor, ZrClassId(100, 0), &query, ZrClassId(100, 0), &sorts, 0), 0);
    query.FreeSubQueries();
  }
  for (unsigned short direction : {0, 1}) {
    SCOPED_TRACE(direction);
    ZrRef read[kOwners * 2];
    uint16_t count = kOwners * 2;
    EXPECT_EQ(bucket->SeekGet(cursor, 0, ZrSTART, direction, &count, read, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    std::vector<int32_t> got;
    for (uint16_t k = 0; k < count; ++k) got.push_back(ageOf(read[k]));
    EXPECT_EQ(got, direction == 0 ? forwards : std::vector<int32_t>(forwards.rbegin(), forwards.rend()));
  }
  bucket->DeleteCursor(cursor);
}

// A move after a key search on an extent filtered through the index over
// the scores ("some score below 100": owners 1, 2, 4 and 8, walked by
// their lowest such score) goes on from the owner found, either way: by
// identifier on the extent in the order of its objects, and by score on
// the extent in the order of the index over the scores, where score -1
// finds owner 2 at its second entry in the walk's order (-488 comes
// first). A search for a key no owner passing the filter holds (1000 is
// owner 5's only; no owner holds 50, and 99 after it passes) is not found
// (-2026), hands no owner back and leaves the position where it was.
TEST_F(OwnerDatabase, AMoveAfterAKeySearchThroughTheSetIndexGoesOnFromTheOwnerFound) {
  IN_OWN_PROCESS();
  numbersIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare());
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(LoadedRefs(refs));
  const std::vector<int32_t> walk = {1, 2, 4, 8};
  for (bool byScore : {false, true}) {
    SCOPED_TRACE(byScore ? "by score" : "by identifier");
    {
      OwnerExtent extent(db_.get());
      if (byScore) {
        ASSERT_EQ(extent.SortByIndex(ZrString("byScore"), ZrAscending), 0);
      }
      ZrQuery query(ZrPrefixQuery, 0);
      int32_t high = 100;
      ASSERT_EQ(query.PutMember(ZrClassId(100, 0), 3, kZrTypeLong, 1, &high, 2, 1, 5), 0);
      ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
      query.FreeSubQueries();
      int answer = 0;
      auto at = [&](long position, ZrSeekMode mode) { return AgeAt(extent, position, mode, answer); };
      std::vector<int32_t> forwards;
      for (int32_t age = at(0, ZrSTART); age >= 0 && forwards.size() <= walk.size(); age = at(1, ZrCURRENT))
        forwards.push_back(age);
      ASSERT_EQ(forwards, walk);
      // By score, or by the identifier of the owner of that age (owner 2
      // for -1).
      auto search = [&](int32_t score, ZrObject** found) {
        ZrObjId id = byScore ? ZrObjId() : refs[static_cast<size_t>(score < 0 ? 2 : score)].id;
        ZrSrchSpec spec;
        spec.type = byScore ? kZrTypeLong : kZrTypeObjId;
        spec.value = byScore ? static_cast<void*>(&score) : static_cast<void*>(&id);
        spec.count = 1;
        return extent.baseSearch(found, &spec, found != nullptr ? 1 : 16, 1, nullptr, nullptr);
      };
      EXPECT_EQ(search(-1, nullptr), 0);
      EXPECT_EQ(at(0, ZrCURRENT), 2);
      EXPECT_EQ(at(1, ZrCURRENT), 4);
      EXPECT_EQ(at(-1, ZrCURRENT), 2);
      EXPECT_EQ(search(-1, nullptr), 0);
      EXPECT_EQ(at(-1, ZrCURRENT), 1);
      EXPECT_EQ(at(1, ZrCURRENT), 2);
      // Missing keys: by score those above; by identifier owner 5, who
      // passes no score, and owner 9, who holds none.
      for (int32_t missing : byScore ? std::vector<int32_t>{1000, 50} : std::vector<int32_t>{5, 9}) {
        SCOPED_TRACE(missing);
        ZrObject* object = nullptr;
        EXPECT_EQ(search(missing, &object), -2026);
        EXPECT_EQ(object, nullptr);
        if (object != nullptr) extent.Unget(object, nullptr, nullptr);
        EXPECT_EQ(at(0, ZrCURRENT), 2);
        EXPECT_EQ(at(1, ZrCURRENT), 4);
        EXPECT_EQ(at(-1, ZrCURRENT), 2);
      }
    }
    ForgetLoaded();
  }
}

// A filtered extent's moves report how far the filter's walk has come to
// the application's hub, which may cancel a move (-2000); the next move
// starts afresh. "age = 0 or age = 9" meets the first and the last owner,
// and the step from one to the other passes the eight between them.
TEST_F(OwnerDatabase, AFilteredExtentsMovesReportTheirProgressAndMayBeCancelled) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Canceller : ZrActionCallback {
    int ActionPending(int percent) override {
      reported.push_back(percent);
      return cancel ? 1 : 0;
    }
    std::vector<int> reported;
    bool cancel = false;
  } canceller;
  ZrExcMgr* hub = db_->GetExcMgr(1);
  ASSERT_NE(hub, nullptr);
  ZrActionCallback* previous = hub->ChangeActionCallback(&canceller);
  {
    OwnerExtent extent(db_.get());
    ZrQuery query(ZrPrefixQuery, 0);
    int32_t first = 0, last = kOwners - 1;
    query.SetBoolOp(kZrQueryOr);
    ASSERT_EQ(query.PutMember(ZrClassId(100, 0), 0, kZrTypeLong, 1, &first, 1, 1, 0), 0);
    ASSERT_EQ(query.PutMember(ZrClassId(100, 0), 0, kZrTypeLong, 1, &last, 1, 1, 0), 0);
    ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
    query.FreeSubQueries();
    int answer = 0;
    auto at = [&](long position, ZrSeekMode mode) { return AgeAt(extent, position, mode, answer); };
    for (bool cancel : {false, true, false}) {
      SCOPED_TRACE(cancel);
      canceller.cancel = false;
      EXPECT_EQ(at(0, ZrSTART), 0);
      canceller.reported.clear();
      canceller.cancel = cancel;
      EXPECT_EQ(at(1, ZrCURRENT), cancel ? -1 : last);
      EXPECT_EQ(answer, cancel ? -2000 : 0);
      const std::vector<int> reported = cancel ? std::vector<int>{10} : std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80};
      EXPECT_EQ(canceller.reported, reported);
    }
  }
  hub->ChangeActionCallback(previous);
  ForgetLoaded();
}

// Order by keys of the owner itself, of the owner its pet reference leads
// to and of its embedded address: the owners come in the key's order. An
// owner without a pet has no key through it and is not delivered.
TEST_F(OwnerDatabase, OrderByFollowsReferencesAndEmbeddedMembers) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  struct Case {
    const char* text;
    std::vector<int32_t> ages;  // in the result's order
  } cases[] = {
      {"select o from o in OwnerExtent order by o.age desc", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"select o from o in OwnerExtent order by o.pet.age desc", {8, 6, 4, 2, 0}},
      {"select o from o in OwnerExtent where o.age < 5 order by o.pet.age desc", {4, 2, 0}},
      {"select o from o in OwnerExtent order by o.home.zip desc", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"select o from o in OwnerExtent where o.age > 4 order by o.home.zip desc", {9, 8, 7, 6, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<ZrOqlResult> result(Run(c.text));
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
    EXPECT_EQ(AgesInOrder(*result->cast2ZrOnDemandSet()), c.ages);
    ForgetLoaded();
  }
}
