// Bucket locks and watches: the names of modes and actions, the conflict
// relation over the eight lock modes, class locks with their counts, the
// walk over derived classes that undoes a failed class (with threads that
// hold object locks), object-lock summaries, the access test with the
// class-access list, depth locks carried to referenced objects, the
// object-action trace, class-watch notification and the access-error map.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "configfixture.h"
#include "dbfixture.h"
#include "dictfixture.h"
#include "objdoor.h"
#include "zradminl.h"
#include "zrbuckl.h"
#include "zrbucklock.h"
#include "zrexcept.h"
#include "zrmember.h"
#include "zrobjmgr.h"
#include "zrobjnote.h"
#include "zrrights.h"
#include "zrsubobjq.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "bufresource.h"

namespace {

ZrTransaction* Owner(uintptr_t n) { return reinterpret_cast<ZrTransaction*>(n * 16); }

const unsigned short kModes[8] = {READvDELETE,  READvWRITE,      WRITEvWRITE, TRANSACT_WRITE,
                                  DELETEvWRITE, TRANSACT_DELETE, DELETEvREAD, EXCLUSIVE};

// A transaction of a client (the client is only compared).
class ClientTransaction : public ZrTransaction {
 public:
  explicit ClientTransaction(uintptr_t client)
      : ZrTransaction(reinterpret_cast<const ZrClient*>(client * 16), nullptr) {}
};

// An administration object with user authorisation switched on.
class AuthorizingAdmin : public ZrLocalAdmin {
 public:
  explicit AuthorizingAdmin(ZrBase* base) : ZrLocalAdmin(base, 0) { flags_ |= ZR_ADMIN_AUTHORIZATION; }
};

// Grants store and load to every client but the refused one, counting loads.
class StandInRights : public ZrClassRightsLoader {
 public:
  StandInRights() { previous_ = ZrSetClassRightsLoader(this); }
  ~StandInRights() override { ZrSetClassRightsLoader(previous_); }
  int Load(ZrTransactionResource*, ZrLocalBucket*, ZrClassAccessEntry& entry) override {
    ++loads;
    if (entry.client == refused) return -2310;
    entry.right = ZR_ACCESS_STORE | ZR_ACCESS_LOAD;
    entry.propertyFlags = 0x30;
    entry.attributeRights = attributes;
    return 0;
  }
  int loads = 0;
  const ZrClient* refused = nullptr;
  // The class item whose attribute rights the entries carry (none: null).
  ZrClientClassRight* attributes = nullptr;

 private:
  ZrClassRightsLoader* previous_;
};

// Notes the watch notifications that reach the base.
class NotedExcept : public ZrLocalExcept {
 public:
  NotedExcept() : ZrLocalExcept(nullptr) {}
  int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec*, ZrPersClassBuffer*) override {
    notes.push_back({transaction, note->action, note->object.GetRef().id.low});
    return 0;
  }
  struct Note {
    const ZrTransaction* owner;
    unsigned short action;
    uint32_t object;
  };
  std::vector<Note> notes;
};

class BucketLockTest : public ::testing::Test {
 protected:
  BucketLockTest() : base_("/nowhere/b", "b", 0) {}
  ZrMetaPersClass* Class(const char* name, uint16_t number) {
    ZrMetaPersClass* cls = dict_.Add<ZrMetaPersClass>(name, ZrClassId(number, 0));
    ZrMetaTypeHandle* handle = nullptr;
    dict_.GetHandle(handle, ZrClassId(number, 0));
    cls->SetOwnHandle(handle);
    return cls;
  }
  static ZrRef Ref(uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(105, 0)); }
  // The administration attached to the base, and a bucket of class 105
  // that its registry owns (null when the registry refuses it).
  ZrLocalBucket* RegisteredBucket(ZrLocalAdmin& admin) {
    base_.Attach(&admin);
    auto* bucket = new ZrLocalBucket(Class("A", 105), &base_);
    ZrClassId id(105, 0);
    return admin.GetZrMgr()->RegisterBucket(id, bucket) == 0 ? bucket : nullptr;
  }

  TestObjectManager objects_;
  TestDict dict_;
  LocalBase base_;
};

}  // namespace

TEST(BucketLockNames, ModesDepthsAndActions) {
  const struct {
    unsigned short mode;
    const char* name;
  } modes[] = {{1015, "NONE"},         {1142, "READvDELETE"},     {2100, "READvWRITE"},  {4116, "WRITEvWRITE"},
               {4124, "TRANSACT_WRITE"}, {8196, "DELETEvWRITE"}, {8204, "TRANSACT_DELETE"}, {16384, "DELETEvREAD"},
               {32768, "EXCLUSIVE"},   {0, "???"},                {1016, "???"}};
  for (const auto& c : modes) EXPECT_STREQ(ZrLockModeName(c.mode), c.name) << c.mode;
  const char* depths[] = {"FLAT", "SHALLOW", "NO_ONDEMAND", "DEEP", "???"};
  for (int d = 0; d < 5; ++d) EXPECT_STREQ(ZrDepthModeName(d), depths[d]);
  EXPECT_STREQ(ZrDepthModeName(-1), "???");
  const struct {
    unsigned long flags;
    const char* text;
  } actions[] = {{0x1, "STORE"},
                 {0x3, "UPDATE"},
                 {0x5, "STORE|DELETE"},
                 {0x3C, "DELETE|INSERT|LOCK|UNLOCK"},
                 {0x10, "LOCK"},
                 {0x0, ""}};
  for (const auto& c : actions) {
    ZrString text;
    ZrObjectActionNames(c.flags, text);
    EXPECT_STREQ(text.StrGet() != nullptr ? text.StrGet() : "", c.text) << c.flags;
  }
  // The mode indexes of the summary counters.
  for (int index = 0; index < 8; ++index) EXPECT_EQ(ZrLockModeRank(ZrLockModeFromIndex(index)), index);
}

TEST(BucketLockRelations, ConflictOfHeldAgainstRequestedModes) {
  // Rows: held, columns: requested by another owner, both in kModes order.
  const char* expected[8] = {
      "++++----",  // READvDELETE admits the read and write kinds
      "++------",  // READvWRITE admits READvDELETE and READvWRITE
      "+-------",  // WRITEvWRITE
      "+-------",  // TRANSACT_WRITE
      "--------",  // DELETEvWRITE
      "--------",  // TRANSACT_DELETE
      "--------",  // DELETEvREAD
      "--------",  // EXCLUSIVE
  };
  for (int h = 0; h < 8; ++h) {
    for (int r = 0; r < 8; ++r) {
      ZrLockEntry held(Owner(1), kModes[h]);
      ZrLockEntry requested(Owner(2), kModes[r]);
      EXPECT_EQ(held.CompareOwner(requested), expected[h][r] == '+' ? 1 : -1)
          << ZrLockModeName(kModes[h]) << " held, " << ZrLockModeName(kModes[r]) << " requested";
      // The same owner never conflicts with itself.
      EXPECT_EQ(held.CompareOwner(ZrLockEntry(Owner(1), kModes[r])), 0);
    }
  }
  // User locks: the same user (or any user) is no conflict, two users are.
  ZrLockEntry userA(Owner(1), EXCLUSIVE, 7, 1);
  EXPECT_EQ(userA.CompareOwner(ZrLockEntry(Owner(2), EXCLUSIVE, 7, 1)), 0);
  EXPECT_EQ(userA.CompareOwner(ZrLockEntry(Owner(2), READvDELETE, 8, 1)), -1);
  EXPECT_EQ(ZrLockEntry(Owner(1), EXCLUSIVE, -3, 1).CompareOwner(ZrLockEntry(Owner(2), EXCLUSIVE, 8, 0)), 0);
  EXPECT_EQ(userA.CompareOwner(ZrLockEntry(Owner(2), READvDELETE, 8, 0)), -1);
}

TEST_F(BucketLockTest, EqualClassLocksAreCountedAndUnknownOnesRefused) {
  ZrLocalBucket bucket(Class("A", 105), nullptr);
  const ZrLockEntry lock(Owner(1), WRITEvWRITE);
  ASSERT_EQ(bucket.AddLock(lock), 0);
  ASSERT_EQ(bucket.AddLock(lock), 0);
  ASSERT_EQ(bucket.LockTables().classLocks.size(), 1u);
  EXPECT_EQ(bucket.LockTables().classLocks[0].count, 2);
  EXPECT_EQ(bucket.LockTables().strongestClassLock.mode, WRITEvWRITE);
  EXPECT_EQ(bucket.DelLock(lock), 0);
  EXPECT_EQ(bucket.LockTables().strongestClassLock.mode, WRITEvWRITE);
  EXPECT_EQ(bucket.DelLock(lock), 0);
  EXPECT_EQ(bucket.LockTables().strongestClassLock.mode, NONE);
  EXPECT_EQ(bucket.DelLock(lock), -2045);

  // Another owner's conflicting lock; the strongest is recomputed.
  ASSERT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), READvDELETE)), 0);
  ASSERT_EQ(bucket.AddLock(ZrLockEntry(Owner(2), READvWRITE)), 0);
  EXPECT_EQ(bucket.AddLock(ZrLockEntry(Owner(3), WRITEvWRITE)), -2042);
  EXPECT_EQ(bucket.LockTables().strongestClassLock.mode, READvWRITE);
  EXPECT_EQ(bucket.DelLock(ZrLockEntry(Owner(2), READvWRITE)), 0);
  EXPECT_EQ(bucket.LockTables().strongestClassLock.mode, READvDELETE);
  EXPECT_EQ(bucket.CleanLockWatch(Owner(1)), 0);
  EXPECT_TRUE(bucket.LockTables().classLocks.empty());

  // Watches.
  ZrWatchDesc watch(ZrWatchSpec(0x3, FLAT), Owner(1));
  EXPECT_EQ(bucket.DelWatch(watch), -2046);
  ASSERT_EQ(bucket.AddWatch(watch), 0);
  ASSERT_EQ(bucket.AddWatch(watch), 0);
  EXPECT_EQ(bucket.DelWatch(watch), 0);
  EXPECT_EQ(bucket.DelWatch(watch), 0);
  EXPECT_EQ(bucket.DelWatch(watch), -2046);

  // A watch whose bits the owner's watches on that reference cover takes
  // one count off each of them; bits not covered are refused.
  ASSERT_EQ(bucket.AddWatch(ZrWatchDesc(ZrWatchSpec(0x1, FLAT), Owner(1))), 0);
  ASSERT_EQ(bucket.AddWatch(ZrWatchDesc(ZrWatchSpec(0x4, FLAT), Owner(1))), 0);
  ASSERT_EQ(bucket.AddWatch(ZrWatchDesc(ZrWatchSpec(0x4, FLAT), Owner(2))), 0);
  EXPECT_EQ(bucket.DelWatch(ZrWatchDesc(ZrWatchSpec(0x9, FLAT), Owner(1))), -2046);
  EXPECT_EQ(bucket.DelWatch(ZrWatchDesc(ZrWatchSpec(0x5, FLAT), Owner(1))), 0);
  ASSERT_EQ(bucket.LockTables().classWatches.size(), 1u);
  EXPECT_EQ(bucket.LockTables().classWatches[0].watch.owner, Owner(2));
}

// An object lock that another owner takes after the exclusive class
// lock's test of objects in use, and before the lock enters the tables,
// is counted there first and refuses the class lock (-2040); the owner's
// own object lock leaves it granted. Taken after the entry, the object lock
// is refused (-2042).
TEST_F(BucketLockTest, AnObjectLockTakenBetweenTheTestOfObjectsInUseAndTheEntryRefusesTheExclusiveLock) {
  const struct {
    const char* name;
    uintptr_t owner;
    unsigned short mode;
    int expected;
  } cases[] = {
      {"another owner's read lock", 2, READvDELETE, -2040},
      {"another owner's write lock", 2, WRITEvWRITE, -2040},
      {"another owner's transaction's write lock", 2, TRANSACT_WRITE, -2040},
      {"the owner's own write lock", 1, WRITEvWRITE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZrLocalBucket bucket(Class("A", 105), nullptr);
    const ZrLockEntry object(Owner(c.owner), c.mode);
    int taken = 1;
    objects_.whileTesting = [&] { taken = bucket.AddObjLock(object); };
    EXPECT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), EXCLUSIVE)), c.expected);
    objects_.whileTesting = nullptr;
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(bucket.LockTables().classLocks.size(), c.expected == 0 ? 1u : 0u);
    ASSERT_EQ(bucket.DelObjLock(object), 0);
    if (c.expected != 0) {
      ASSERT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), EXCLUSIVE)), 0);
    }
    EXPECT_EQ(bucket.AddObjLock(ZrLockEntry(Owner(2), c.mode)), -2042);
  }
}

TEST_F(BucketLockTest, ExclusiveRefusedWhileObjectsOfTheClassOrADerivedOneAreLoaded) {
  ZrMetaPersClass* base = Class("A", 105);
  ZrMetaPersClass* derived = Class("B", 106);
  base->AppendDerived(derived->GetOwnHandle());
  ZrLocalBucket bucket(base, nullptr);
  objects_.inUse[106] = 1;
  EXPECT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), EXCLUSIVE)), -2040);
  objects_.inUse.clear();
  EXPECT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), EXCLUSIVE)), 0);
  ZrLocalBucket none(nullptr, nullptr);
  EXPECT_EQ(none.AddLock(ZrLockEntry(Owner(1), EXCLUSIVE)), -2003);
  // A class lock of depth DEEP is refused.
  ZrLockSpec deep(WRITEvWRITE, DEEP);
  EXPECT_EQ(bucket.LockWatchClass(&deep, nullptr), -2002);
  ZrWatchSpec deepWatch(0x1, DEEP);
  EXPECT_EQ(bucket.LockWatchClass(nullptr, &deepWatch), -2002);
  EXPECT_EQ(bucket.LockWatchClass(nullptr, nullptr), 0);
  EXPECT_EQ(none.LockWatchClass(&deep, nullptr), -2002);
  ZrLockSpec flat(WRITEvWRITE, FLAT);
  EXPECT_EQ(none.LockWatchClass(&flat, nullptr), -2003);
}

TEST_F(BucketLockTest, AFailingDerivedClassLeavesNoClassLocked) {
  ZrLocalBucket buckets[4] = {ZrLocalBucket(nullptr, nullptr), ZrLocalBucket(nullptr, nullptr),
                              ZrLocalBucket(nullptr, nullptr), ZrLocalBucket(nullptr, nullptr)};
  ZrLocalBucket* walk[4] = {&buckets[0], &buckets[1], &buckets[2], &buckets[3]};
  // Threads of other owners hold object locks in the third derived class.
  std::vector<std::thread> holders;
  for (uintptr_t owner = 10; owner < 14; ++owner)
    holders.emplace_back([&, owner] { EXPECT_EQ(buckets[3].AddObjLock(ZrLockEntry(Owner(owner), READvWRITE)), 0); });
  for (std::thread& t : holders) t.join();
  EXPECT_EQ(buckets[3].LockTables().objectLocks.size(), 4u);
  EXPECT_EQ(buckets[3].LockTables().strongestObjectLock.mode, READvWRITE);

  const ZrLockEntry lock(Owner(1), WRITEvWRITE);
  const ZrWatchDesc watch(ZrWatchSpec(0x4, FLAT), Owner(1));
  EXPECT_EQ(ZrLocalBucket::StepClasses(walk, 4, &lock, &watch, false), -2040);
  for (ZrLocalBucket& bucket : buckets) {
    EXPECT_TRUE(bucket.LockTables().classLocks.empty());
    EXPECT_TRUE(bucket.LockTables().classWatches.empty());
    EXPECT_EQ(bucket.LockTables().strongestClassLock.mode, NONE);
  }
  // Once the holders let go the walk passes, and unlocking undoes it.
  std::vector<std::thread> releasers;
  for (uintptr_t owner = 10; owner < 14; ++owner)
    releasers.emplace_back([&, owner] { EXPECT_EQ(buckets[3].DelObjLock(ZrLockEntry(Owner(owner), READvWRITE)), 0); });
  for (std::thread& t : releasers) t.join();
  EXPECT_EQ(buckets[3].LockTables().strongestObjectLock.mode, NONE);
  EXPECT_EQ(ZrLocalBucket::StepClasses(walk, 4, &lock, &watch, false), 0);
  for (ZrLocalBucket& bucket : buckets) EXPECT_EQ(bucket.LockTables().strongestClassLock.mode, WRITEvWRITE);
  // An object lock of another owner is now refused.
  EXPECT_EQ(buckets[2].AddObjLock(ZrLockEntry(Owner(5), WRITEvWRITE)), -2042);
  EXPECT_EQ(buckets[2].AddObjLock(ZrLockEntry(Owner(5), READvDELETE)), 0);
  EXPECT_EQ(ZrLocalBucket::StepClasses(walk, 4, &lock, &watch, true), 0);
  for (ZrLocalBucket& bucket : buckets) EXPECT_TRUE(bucket.LockTables().classLocks.empty());
}

TEST_F(BucketLockTest, SummaryRecordsRankTransactModesOverExclusive) {
  ZrLocalBucket bucket(nullptr, nullptr);
  ASSERT_EQ(bucket.AddObjLock(ZrLockEntry(Owner(1), TRANSACT_WRITE)), 0);
  EXPECT_EQ(bucket.LockTables().strongestObjectLock.mode, TRANSACT_WRITE);
  // A greater mode word recomputes the record: index 6 wins over 5.
  ASSERT_EQ(bucket.AddObjLock(ZrLockEntry(Owner(1), EXCLUSIVE)), 0);
  ASSERT_EQ(bucket.LockTables().objectLocks.size(), 1u);
  EXPECT_EQ(bucket.LockTables().objectLocks[0].mode, TRANSACT_WRITE);
  EXPECT_EQ(bucket.LockTables().objectLocks[0].counters[5], 1u);
  EXPECT_EQ(bucket.LockTables().objectLocks[0].counters[6], 1u);
  EXPECT_EQ(bucket.LockTables().strongestObjectLock.mode, TRANSACT_WRITE);
  EXPECT_EQ(bucket.DelObjLock(ZrLockEntry(Owner(2), EXCLUSIVE)), -2045);
  EXPECT_EQ(bucket.DelObjLock(ZrLockEntry(Owner(1), TRANSACT_WRITE)), 0);
  EXPECT_EQ(bucket.LockTables().objectLocks[0].mode, EXCLUSIVE);
  EXPECT_EQ(bucket.DelObjLock(ZrLockEntry(Owner(1), EXCLUSIVE)), 0);
  EXPECT_TRUE(bucket.LockTables().objectLocks.empty());
  EXPECT_EQ(bucket.LockTables().strongestObjectLock.mode, NONE);
  // A class lock against held object locks of another owner.
  ASSERT_EQ(bucket.AddObjLock(ZrLockEntry(Owner(2), READvWRITE)), 0);
  EXPECT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), WRITEvWRITE)), -2040);
  EXPECT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), READvDELETE)), 0);
  EXPECT_EQ(bucket.CleanLockWatch(Owner(2)), 0);
  EXPECT_TRUE(bucket.LockTables().objectLocks.empty());
}

TEST_F(BucketLockTest, AccessAgainstClassLocks) {
  ZrLocalBucket bucket(nullptr, nullptr);
  BufResource other, lockOwner;
  other.SetTransaction(Owner(2));
  lockOwner.SetTransaction(Owner(1));
  ASSERT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), WRITEvWRITE)), 0);
  unsigned short flags = 0xFF;
  EXPECT_EQ(bucket.TestAccess(&other, ZR_ACCESS_LOAD, nullptr, &flags), 0);
  EXPECT_EQ(flags, 0xF8);
  EXPECT_EQ(bucket.TestAccess(&other, ZR_ACCESS_STORE, nullptr, nullptr), -2040);
  EXPECT_EQ(bucket.TestAccess(&other, ZR_ACCESS_DELETE, nullptr, nullptr), -2040);
  EXPECT_EQ(bucket.TestAccess(&lockOwner, ZR_ACCESS_STORE, nullptr, nullptr), 0);
  EXPECT_EQ(bucket.TestAccess(&lockOwner, ZR_ACCESS_LOAD, nullptr, nullptr), 0);
  // Another owner's weaker lock undecided for the owner; the list decides.
  ASSERT_EQ(bucket.DelLock(ZrLockEntry(Owner(1), WRITEvWRITE)), 0);
  ASSERT_EQ(bucket.AddLock(ZrLockEntry(Owner(1), READvDELETE)), 0);
  EXPECT_EQ(bucket.TestAccess(&other, ZR_ACCESS_STORE, nullptr, nullptr), 0);
  EXPECT_EQ(bucket.TestAccess(&other, ZR_ACCESS_DELETE, nullptr, nullptr), -2040);
  bucket.CleanLockWatch(Owner(1));
}

// The answers of an access test through a class lock's life: taken twice,
// given back once and again, cleaned with its owner's transaction. Between
// the steps the bucket holds no class lock or holds one; the answers do not
// depend on how it came there. Access bits past load, store and delete
// meet the strongest lock even without any class lock, which lets only its
// own transaction (none here) pass.
TEST_F(BucketLockTest, AccessAnswersFollowTheClassLocksHeld) {
  ZrLocalBucket bucket(nullptr, nullptr);
  BufResource other, lockOwner;
  other.SetTransaction(Owner(2));
  lockOwner.SetTransaction(Owner(1));
  const ZrLockEntry lock(Owner(1), WRITEvWRITE);
  enum Step { kNothing, kAdd, kDel, kClean };
  struct Answer {
    BufResource* resource;
    unsigned short bits;
    int expected;
  };
  const std::vector<Answer> free = {{&other, ZR_ACCESS_LOAD, 0},   {&other, ZR_ACCESS_STORE, 0},
                                    {&other, ZR_ACCESS_DELETE, 0}, {&other, 0, 0},
                                    {&other, 0x10, -2040},         {&other, 0x18, 0},
                                    {&lockOwner, 0x10, -2040},     {nullptr, ZR_ACCESS_STORE, 0},
                                    {nullptr, 0x10, 0}};
  const std::vector<Answer> locked = {{&other, ZR_ACCESS_LOAD, 0},       {&other, ZR_ACCESS_STORE, -2040},
                                      {&other, ZR_ACCESS_DELETE, -2040}, {&other, 0x10, -2040},
                                      {&lockOwner, ZR_ACCESS_STORE, 0},  {&lockOwner, ZR_ACCESS_DELETE, 0},
                                      {nullptr, ZR_ACCESS_STORE, -2040}};
  const struct {
    Step step;
    const std::vector<Answer>* answers;
  } steps[] = {{kNothing, &free}, {kAdd, &locked}, {kAdd, &locked}, {kDel, &locked}, {kDel, &free},
               {kAdd, &locked},   {kClean, &free}, {kAdd, &locked}, {kDel, &free}};
  int n = 0;
  for (const auto& s : steps) {
    if (s.step == kAdd) {
      ASSERT_EQ(bucket.AddLock(lock), 0);
    } else if (s.step == kDel) {
      ASSERT_EQ(bucket.DelLock(lock), 0);
    } else if (s.step == kClean) {
      ASSERT_EQ(bucket.CleanLockWatch(Owner(1)), 0);
    }
    for (const Answer& a : *s.answers) {
      void* rights = &bucket;
      unsigned short flags = 0xFF;
      EXPECT_EQ(bucket.TestAccess(a.resource, a.bits, &rights, &flags), a.expected)
          << "step " << n << " bits " << a.bits << (a.resource == &other ? " other" : "");
      EXPECT_EQ(rights, nullptr);
      EXPECT_EQ(flags, 0xF8);
    }
    ++n;
  }
}

TEST_F(BucketLockTest, ClassAccessEntriesLiveAsLongAsTheirClient) {
  AuthorizingAdmin admin(&base_);
  StandInRights rights;
  ZrLocalBucket* registered = RegisteredBucket(admin);
  ASSERT_NE(registered, nullptr);
  ZrLocalBucket& bucket = *registered;
  ClientTransaction first(1), second(2);
  BufResource resource(&base_);
  resource.SetTransaction(&first);
  unsigned short flags = 0;
  EXPECT_EQ(bucket.TestAccess(&resource, ZR_ACCESS_LOAD, nullptr, &flags), 0);
  EXPECT_EQ(flags, 0x30);
  EXPECT_EQ(bucket.TestAccess(&resource, ZR_ACCESS_DELETE, nullptr, nullptr), -2310);
  EXPECT_EQ(rights.loads, 1);
  EXPECT_EQ(bucket.LockTables().access.size(), 1u);

  // The client ends: its entry goes with it.
  EXPECT_EQ(admin.CleanAccess4Client(const_cast<ZrClient*>(first.GetClient())), 0);
  EXPECT_TRUE(bucket.LockTables().access.empty());

  // A new client the loader refuses.
  rights.refused = second.GetClient();
  resource.SetTransaction(&second);
  EXPECT_EQ(bucket.TestAccess(&resource, ZR_ACCESS_LOAD, nullptr, nullptr), -2310);
  EXPECT_TRUE(bucket.LockTables().access.empty());
  resource.SetTransaction(nullptr);
  base_.Attach(nullptr);
}

// A loaded object's client entry takes the class right widened by the
// attribute rights while an access entry of the class carries them: the
// client's item is found and its right set on the entry. Once the client's
// entry went, no entry carries any, and a load leaves the object's entry
// as it was.
TEST_F(BucketLockTest, AttributeRightsReachLoadsOnlyWhileAnEntryCarriesThem) {
  AuthorizingAdmin admin(&base_);
  StandInRights rights;
  ZrLocalBucket* registered = RegisteredBucket(admin);
  ASSERT_NE(registered, nullptr);
  ZrLocalBucket& bucket = *registered;
  ClientTransaction owner(1);
  BufResource resource(&base_);
  resource.SetTransaction(&owner);
  ZrClientClassRight item(1, 0, 0, ZrClassId(105, 0), owner.GetClient());
  rights.attributes = &item;
  ASSERT_EQ(bucket.TestAccess(&resource, ZR_ACCESS_LOAD, nullptr, nullptr), 0);

  // Each descriptor gets the resource's client entry as a load's
  // registration gives it.
  auto clientOf = [&resource](ZrObjectDesc& desc) {
    ZrLockDesc* lock = nullptr;
    ZrWatchDesc* watch = nullptr;
    ZrClientInfo* client = nullptr;
    desc.LockWatch(&resource, lock, watch, 0, 0, 0, 1, nullptr, client);
    return desc.FindClient(&resource);
  };
  ZrObjectDesc loaded(Ref(1), &bucket, &base_);
  ZrClientInfo* entry = clientOf(loaded);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(bucket.AccumulateAttributeRights(&resource, Ref(1), &loaded), 0);
  EXPECT_TRUE(entry->rightsSet);
  EXPECT_EQ(entry->rights, ZR_ACCESS_LOAD);

  EXPECT_EQ(admin.CleanAccess4Client(const_cast<ZrClient*>(owner.GetClient())), 0);
  ZrObjectDesc later(Ref(2), &bucket, &base_);
  ZrClientInfo* laterEntry = clientOf(later);
  ASSERT_NE(laterEntry, nullptr);
  EXPECT_EQ(bucket.AccumulateAttributeRights(&resource, Ref(2), &later), 0);
  EXPECT_FALSE(laterEntry->rightsSet);
  resource.SetTransaction(nullptr);
  base_.Attach(nullptr);
}

// Depth locks carried to the objects of a queue need the client's rights on
// each of them: with load and store granted, a write lock reaches the
// objects, and a delete lock is refused with -2310 before any is locked.
TEST_F(BucketLockTest, DepthLocksOnSubObjectsNeedTheClientsRights) {
  AuthorizingAdmin admin(&base_);
  StandInRights rights;
  ZrLocalBucket* registered = RegisteredBucket(admin);
  ASSERT_NE(registered, nullptr);
  ClientTransaction owner(1);
  BufResource resource(&base_);
  resource.SetTransaction(&owner);
  ZrSubObjQueue queue(nullptr);
  ZrSubObjQueuePosition at;
  queue.AddEntry(at, nullptr, Ref(1));
  queue.AddEntry(at, nullptr, Ref(2));
  objects_.log.clear();
  ZrLockDesc write(ZrLockSpec(WRITEvWRITE, DEEP), &owner, -3);
  EXPECT_EQ(registered->LockSubObjs(&resource, nullptr, &write, &queue), 0);
  EXPECT_EQ(objects_.log, (std::vector<std::string>{"lock 1", "lock 2"}));
  objects_.log.clear();
  ZrLockDesc del(ZrLockSpec(DELETEvWRITE, DEEP), &owner, -3);
  EXPECT_EQ(registered->LockSubObjs(&resource, nullptr, &del, &queue), -2310);
  EXPECT_TRUE(objects_.log.empty());
  resource.SetTransaction(nullptr);
  base_.Attach(nullptr);
}

TEST(BucketLockMaps, AccessErrorsBecomeWarnings) {
  const ZrRef valid(ZrObjId(0, 1, 0), 1, ZrClassId(105, 0));
  const ZrRef invalid;
  const struct {
    int error, warning;
    const ZrRef* ref;
    int mappedError, mappedWarning;
  } cases[] = {
      {2017, 0, nullptr, 0, 2017},       {-2105, 0, nullptr, 0, 2017},    {-2017, 0, &valid, 0, 2017},
      {-5, 0, &invalid, 0, 2017},        {2310, 0, nullptr, 0, 2310},     {-2040, 0, nullptr, 0, 2041},
      {-2041, 0, nullptr, 0, 2041},      {-2041, 2017, nullptr, 0, 2017}, {-5, 0, &valid, -5, 0},
      {-2310, 0, nullptr, -2310, 0},
  };
  for (const auto& c : cases) {
    int error = c.error, warning = c.warning;
    ZrLocalBucket::MapAccessError(error, warning, c.ref);
    EXPECT_EQ(error, c.mappedError) << c.error;
    EXPECT_EQ(warning, c.mappedWarning) << c.error;
  }
}

TEST_F(BucketLockTest, DepthLocksReachQueueEntriesByDepthAndMember) {
  ZrOnDemandMember onDemand;
  ZrOnDemandMember marked;
  marked.SetModifierBits(0x08);
  ZrMember plain;
  ZrSubObjQueue queue(nullptr);
  ZrSubObjQueuePosition at;
  queue.AddEntry(at, &onDemand, Ref(1));  // on demand
  queue.AddEntry(at, &marked, Ref(2));    // on demand, modifier 0x08
  queue.AddEntry(at, &plain, Ref(3));     // embedded reference
  queue.AddEntry(at, nullptr, Ref(4));    // set element
  EXPECT_EQ(queue.GetSize(), 72u);
  ZrLocalBucket bucket(nullptr, nullptr);
  const struct {
    ZrDepthMode depth;
    std::vector<std::string> reached;
  } cases[] = {
      {FLAT, {}},
      {SHALLOW, {"lock 2"}},
      {NO_ONDEMAND, {"lock 2", "lock 3"}},
      {DEEP, {"lock 1", "lock 2", "lock 3", "lock 4"}},
  };
  for (const auto& c : cases) {
    objects_.log.clear();
    ZrLockDesc lock(ZrLockSpec(READvWRITE, c.depth), Owner(1), -3);
    EXPECT_EQ(bucket.LockSubObjs(nullptr, nullptr, &lock, &queue), 0);
    EXPECT_EQ(objects_.log, c.reached) << ZrDepthModeName(c.depth);
  }
  // A vanished object is skipped; another failure takes the lock off the
  // objects locked before.
  ZrLockDesc deep(ZrLockSpec(READvWRITE, DEEP), Owner(1), -3);
  objects_.resolveAnswers[2] = -2017;
  objects_.resolveAnswers[3] = -2041;
  objects_.log.clear();
  EXPECT_EQ(bucket.LockSubObjs(nullptr, nullptr, &deep, &queue), -2041);
  EXPECT_EQ(objects_.log, (std::vector<std::string>{"lock 1", "lock 2", "lock 3", "unlock 1", "unlock 2"}));
}

TEST_F(BucketLockTest, ReferencesInAnotherOrderLeaveSubObjectLocksUntouched) {
  TestDesc desc;
  desc.flags = 0x1;
  desc.locks.push_back(ZrLockDesc(ZrLockSpec(READvWRITE, DEEP), Owner(1), -3));
  ZrLocalBucket bucket(nullptr, nullptr);
  auto fill = [](ZrSubObjQueue& q, std::vector<uint32_t> numbers) {
    ZrSubObjQueuePosition at;
    for (uint32_t n : numbers) q.AddEntry(at, nullptr, Ref(n));
  };
  ZrSubObjQueue before(nullptr), after(nullptr);
  fill(before, {1, 2, 3});
  fill(after, {3, 1, 2});
  EXPECT_EQ(bucket.AdjustSubObjLockWatch(nullptr, AsDesc(&desc), &after, &before), 0);
  EXPECT_TRUE(objects_.log.empty());
  EXPECT_EQ(desc.flags & 0x10, 0);

  // One reference replaced: the new one is locked, the dropped one freed.
  ZrSubObjQueue again(nullptr), changed(nullptr);
  fill(again, {1, 2, 3});
  fill(changed, {2, 4, 1});
  EXPECT_EQ(bucket.AdjustSubObjLockWatch(nullptr, AsDesc(&desc), &changed, &again), 0);
  EXPECT_EQ(objects_.log, (std::vector<std::string>{"lock 4", "unlock 3"}));
  EXPECT_NE(desc.flags & 0x10, 0);

  // The second of two depth locks fails on a new reference: the first is
  // taken off the new references again, the dropped one keeps both.
  desc.locks.push_back(ZrLockDesc(ZrLockSpec(READvDELETE, DEEP), Owner(1), -3));
  objects_.log.clear();
  objects_.failMode = READvDELETE;
  objects_.resolveAnswers[6] = -2041;
  ZrSubObjQueue old3(nullptr), new3(nullptr);
  fill(old3, {1, 7});
  fill(new3, {1, 5, 6});
  EXPECT_EQ(bucket.AdjustSubObjLockWatch(nullptr, AsDesc(&desc), &new3, &old3), -2041);
  EXPECT_EQ(objects_.log, (std::vector<std::string>{"lock 5", "lock 6", "lock 5", "lock 6", "unlock 5",
                                                     "unlock 5", "unlock 6"}));
  objects_.failMode = 0;
  objects_.resolveAnswers.clear();

  // Without depth locks only a change of size marks the descriptor.
  TestDesc plain;
  plain.flags = 0x1;
  ZrSubObjQueue small(nullptr), large(nullptr);
  fill(small, {1});
  fill(large, {1, 2});
  ZrSubObjQueue same(nullptr);
  fill(same, {5});
  EXPECT_EQ(bucket.AdjustSubObjLockWatch(nullptr, AsDesc(&plain), &same, &small), 0);
  EXPECT_EQ(plain.flags & 0x10, 0);
  EXPECT_EQ(bucket.AdjustSubObjLockWatch(nullptr, AsDesc(&plain), &large, &small), 0);
  EXPECT_NE(plain.flags & 0x10, 0);
}

TEST_F(BucketLockTest, StoresAreReportedToClassWatches) {
  NotedExcept hub;
  base_.SetExcept(&hub);
  ZrLocalBucket bucket(nullptr, &base_);
  BufResource storing(&base_);
  storing.SetTransaction(Owner(1));
  ASSERT_EQ(bucket.AddWatch(ZrWatchDesc(ZrWatchSpec(0x3, FLAT), Owner(2))), 0);
  ASSERT_EQ(bucket.AddWatch(ZrWatchDesc(ZrWatchSpec(0x3, FLAT), Owner(1))), 0);
  ASSERT_EQ(bucket.AddWatch(ZrWatchDesc(ZrWatchSpec(0x4, FLAT), Owner(3))), 0);
  EXPECT_EQ(bucket.TraceAction(&storing, Ref(9), ZR_ACTION_STORE, nullptr, nullptr, nullptr, nullptr, 0, FLAT, NONE),
            0);
  ASSERT_EQ(hub.notes.size(), 2u);
  // From the last watch: the storing transaction's own sees a store, the
  // other one an update.
  EXPECT_EQ(hub.notes[0].owner, Owner(1));
  EXPECT_EQ(hub.notes[0].action, ZR_ACTION_STORE);
  EXPECT_EQ(hub.notes[1].owner, Owner(2));
  EXPECT_EQ(hub.notes[1].action, ZR_ACTION_UPDATE);
  EXPECT_EQ(hub.notes[1].object, 9u);
  // A new object is an insert; a watch without that bit hears nothing.
  hub.notes.clear();
  bucket.TraceAction(&storing, Ref(9), ZR_ACTION_STORE, nullptr, nullptr, nullptr, Owner(2), 1, FLAT, NONE);
  EXPECT_TRUE(hub.notes.empty());
  bucket.TraceAction(&storing, Ref(9), ZR_ACTION_DELETE, nullptr, nullptr, nullptr, nullptr, 0, FLAT, NONE);
  ASSERT_EQ(hub.notes.size(), 1u);
  EXPECT_EQ(hub.notes[0].owner, Owner(3));
  // Watches given up, by their owners' clean-up or one by one, are heard no
  // more; one taken again is heard again.
  auto stored = [&] {
    hub.notes.clear();
    bucket.TraceAction(&storing, Ref(9), ZR_ACTION_STORE, nullptr, nullptr, nullptr, nullptr, 0, FLAT, NONE);
    return hub.notes.size();
  };
  ASSERT_EQ(bucket.CleanLockWatch(Owner(1)), 0);
  ASSERT_EQ(bucket.CleanLockWatch(Owner(3)), 0);
  EXPECT_EQ(stored(), 1u);
  ASSERT_EQ(bucket.DelWatch(ZrWatchDesc(ZrWatchSpec(0x3, FLAT), Owner(2))), 0);
  EXPECT_EQ(stored(), 0u);
  ASSERT_EQ(bucket.AddWatch(ZrWatchDesc(ZrWatchSpec(0x3, FLAT), Owner(2))), 0);
  EXPECT_EQ(stored(), 1u);
  ASSERT_EQ(bucket.CleanLockWatch(Owner(2)), 0);
  EXPECT_EQ(stored(), 0u);
  base_.SetExcept(nullptr);
}

// The trace mask is read once per process: each case runs in a child.
TEST(BucketLockTrace, OnlyTheActionsOfTheMask) {
  const struct {
    int32_t mask;
    std::vector<std::string> lines;
  } cases[] = {
      {16, {"Action:LOCK on [0-17#3,105;EXCLUSIVE-DEEP] "}},
      {-1, {}},  // a negative mask counts as 0
      {0x5, {"Action:STORE on [0-17#3,105] ", "Action:DELETE on [0-17#3,105] "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZrConfig config;
      const ZrString debug[] = {"debug", ""};
      config.Set("traceObjectActions", c.mask, debug);
      DefaultConfig(&config);
      ConsoleCapture& capture = ConsoleCapture::Install();
      ZrLocalBucket bucket(nullptr, nullptr);
      const ZrRef ref(ZrObjId(3, 17, 0), 0, ZrClassId(105, 0));
      bucket.TraceAction(nullptr, ref, ZR_ACTION_STORE, nullptr, nullptr, nullptr, nullptr, 0, FLAT, NONE);
      bucket.TraceAction(nullptr, ref, ZR_ACTION_LOCK, nullptr, nullptr, nullptr, nullptr, 0, DEEP, EXCLUSIVE);
      bucket.TraceAction(nullptr, ref, ZR_ACTION_DELETE, nullptr, nullptr, nullptr, nullptr, 0, FLAT, NONE);
      const std::vector<std::string> lines = capture.Lines();
      const bool ok = lines == c.lines;
      for (const std::string& line : lines)
        if (!ok) fprintf(stderr, "line: '%s'\n", line.c_str());
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(BucketLockTest, LockingAClassWalksItsDerivedClassesThroughTheRegistry) {
  ZrLocalAdmin admin(&base_, 0);
  base_.Attach(&admin);
  ZrMetaPersClass* root = Class("A", 105);
  std::vector<ZrLocalBucket*> buckets;
  for (uint16_t number = 105; number < 109; ++number) {
    ZrMetaPersClass* cls = number == 105 ? root : Class("D", number);
    if (number != 105) root->AppendDerived(cls->GetOwnHandle());
    buckets.push_back(new ZrLocalBucket(cls, &base_));  // the registry deletes them
    ZrClassId id(number, 0);
    ASSERT_EQ(admin.GetZrMgr()->RegisterBucket(id, buckets.back()), 0);
  }
  // Threads of other owners hold object locks in the third derived class.
  std::vector<std::thread> holders;
  for (uintptr_t owner = 10; owner < 13; ++owner)
    holders.emplace_back([&, owner] { EXPECT_EQ(buckets[3]->AddObjLock(ZrLockEntry(Owner(owner), READvWRITE)), 0); });
  for (std::thread& t : holders) t.join();

  ZrLockSpec lock(WRITEvWRITE, FLAT);
  ZrWatchSpec watch(0x4, FLAT);
  EXPECT_EQ(buckets[0]->LockWatchClass(&lock, &watch), -2040);
  for (ZrLocalBucket* bucket : buckets) {
    EXPECT_TRUE(bucket->LockTables().classLocks.empty());
    EXPECT_TRUE(bucket->LockTables().classWatches.empty());
  }
  // Without the third derived class's holders the whole tree is locked,
  // and the end of the transaction cleans every class.
  for (uintptr_t owner = 10; owner < 13; ++owner) buckets[3]->CleanLockWatch(Owner(owner));
  EXPECT_EQ(buckets[0]->LockWatchClass(&lock, &watch), 0);
  for (ZrLocalBucket* bucket : buckets) EXPECT_EQ(bucket->LockTables().classLocks.size(), 1u);
  ZrTransaction* owner = buckets[0]->LockTables().classLocks[0].lock.owner;
  EXPECT_EQ(buckets[1]->UnlockWatchClass(&lock, &watch), 0);
  EXPECT_TRUE(buckets[1]->LockTables().classLocks.empty());
  EXPECT_EQ(admin.GetZrMgr()->CleanLockWatch(root, owner), 0);
  for (ZrLocalBucket* bucket : buckets) {
    EXPECT_TRUE(bucket->LockTables().classLocks.empty());
    EXPECT_TRUE(bucket->LockTables().classWatches.empty());
  }
  base_.Attach(nullptr);
}

// ---- The real object manager behind the door

namespace {

// An open administration object, whose object manager serves the door,
// with two clients of the base.
class RealObjectsTest : public ::testing::Test {
 protected:
  RealObjectsTest() : base_("/nowhere/r", "r", 0), admin_(&base_, 0), a_(&base_), b_(&base_), txA_(1), txB_(2) {
    base_.Attach(&admin_);
    a_.SetTransaction(&txA_);
    b_.SetTransaction(&txB_);
  }
  ~RealObjectsTest() override { base_.Attach(nullptr); }
  static ZrRef Ref(uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(105, 0)); }
  ZrObjectDesc* Find(uint32_t number) {
    ZrObjectDesc* desc = nullptr;
    return admin_.GetObjMgr()->FindDescriptor(Ref(number), desc) == 0 ? desc : nullptr;
  }

  TestDict dict_;
  LocalBase base_;
  ZrLocalAdmin admin_;
  BufResource a_, b_;
  ClientTransaction txA_, txB_;
};

}  // namespace

TEST_F(RealObjectsTest, ExclusiveClassLockRefusedWhileAnObjectOfTheClassIsRegistered) {
  ZrMetaPersClass* cls = dict_.Add<ZrMetaPersClass>("A", ZrClassId(105, 0));
  ZrMetaTypeHandle* handle = nullptr;
  dict_.GetHandle(handle, ZrClassId(105, 0));
  cls->SetOwnHandle(handle);
  ZrLocalBucket bucket(cls, nullptr);
  ZrObjectDesc* desc = nullptr;
  ZrLockDesc* lock = nullptr;
  ZrWatchDesc* watch = nullptr;
  ZrClientInfo* client = nullptr;
  ASSERT_EQ(admin_.GetObjMgr()->RegisterClient(&a_, nullptr, nullptr, Ref(17), desc, lock, watch, 0, 0, 0, 0,
                                               &bucket, client),
            2701);
  EXPECT_EQ(bucket.AddLock(ZrLockEntry(&txB_, EXCLUSIVE)), -2040);
  // The client entry goes through the door; the class is free again.
  EXPECT_EQ(ZrObjectManager().UnregisterClient(&a_, Ref(17)), 0);
  EXPECT_EQ(Find(17), nullptr);
  EXPECT_EQ(bucket.AddLock(ZrLockEntry(&txB_, EXCLUSIVE)), 0);
  EXPECT_EQ(bucket.DelLock(ZrLockEntry(&txB_, EXCLUSIVE)), 0);
}

TEST_F(RealObjectsTest, AnObjectLockSetThroughTheDoorIsTheDescriptorsLock) {
  ZrLocalBucket bucket(nullptr, nullptr);
  ZrLockDesc lock(ZrLockSpec(WRITEvWRITE, FLAT), &txA_, -3);
  ASSERT_EQ(ZrObjectManager().ResolveObject(&a_, Ref(17), &lock, nullptr, nullptr, &bucket), 0);
  ZrObjectDesc* desc = Find(17);
  ASSERT_NE(desc, nullptr);
  ZrLockDesc* held = ZrObjectManager().GetLockAt(desc, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->mode, WRITEvWRITE);
  EXPECT_EQ(ZrObjectManager().GetLockAt(desc, 1), nullptr);
  EXPECT_EQ(ZrObjectManager().Level(desc), 0);
  // The other client may read but not store.
  EXPECT_EQ(desc->TestAccess(&b_, ZR_DESC_ACCESS_WRITE), -2040);
  EXPECT_EQ(desc->TestAccess(&b_, ZR_DESC_ACCESS_READ), 0);
  EXPECT_EQ(desc->TestAccess(&a_, ZR_DESC_ACCESS_WRITE), 0);
  // A lock of the other client that conflicts is refused and leaves nothing.
  ZrLockDesc other(ZrLockSpec(WRITEvWRITE, FLAT), &txB_, -3);
  EXPECT_EQ(ZrObjectManager().ResolveObject(&b_, Ref(17), &other, nullptr, nullptr, &bucket), -2041);
  EXPECT_EQ(ZrObjectManager().GetLockAt(desc, 1), nullptr);
  // Taken off through the door, the object is free for the other client.
  EXPECT_EQ(ZrObjectManager().UnLockWatchTree(&a_, Ref(17), &lock, nullptr, nullptr, 0), 0);
  desc = Find(17);
  if (desc != nullptr) {
    EXPECT_EQ(ZrObjectManager().GetLockAt(desc, 0), nullptr);
    EXPECT_EQ(desc->TestAccess(&b_, ZR_DESC_ACCESS_WRITE), 0);
  }
  ZrObjectManager().UnregisterClient(&a_, Ref(17));
  ZrObjectManager().UnregisterClient(&b_, Ref(17));
}

TEST_F(RealObjectsTest, TheDoorIsThereWhileAnAdministrationIsOpen) {
  // This fixture's administration joined; a second one leaves it installed.
  ZrObjectManagerDoor* door = &ZrObjectManager();
  {
    LocalBase other("/nowhere/s", "s", 0);
    ZrLocalAdmin second(&other, 0);
    EXPECT_EQ(&ZrObjectManager(), door);
  }
  EXPECT_EQ(&ZrObjectManager(), door);
  ZrLocalBucket bucket(nullptr, nullptr);
  ZrLockDesc lock(ZrLockSpec(READvWRITE, FLAT), &txA_, -3);
  ASSERT_EQ(door->ResolveObject(&a_, Ref(18), &lock, nullptr, nullptr, &bucket), 0);
  EXPECT_NE(Find(18), nullptr);
  door->UnLockWatchTree(&a_, Ref(18), &lock, nullptr, nullptr, 0);
  door->UnregisterClient(&a_, Ref(18));
}
