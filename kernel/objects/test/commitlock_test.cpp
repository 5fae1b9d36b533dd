// Locks of transactions on one open local database: what a transaction
// stores or locks is its own until its outermost level ends, and then free
// for the other transactions of the same process. Each test runs in a
// process of its own with the runtime started over a fresh directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adam.h"
#include "itemclass.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrassoc.h"
#include "zrbase.h"
#include "zrdictvers.h"
#include "zrinit.h"
#include "zrbuckl.h"
#include "zrmgr.h"
#include "zrobjmgr.h"
#include "zrobjreg.h"
#include "zrrepswitch.h"
#include "zrondemand.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

ZrLockSpec WriteLock() { return ZrLockSpec(WRITEvWRITE, FLAT); }

class CommitLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    unsetenv("ZRPATH");
    ASSERT_GE(InitZARN(ZrMultipleTransactions, "app", 1), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
  void TearDown() override {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  // The dictionary with "Item" (with an index of the name `index` over its
  // value when one is given) and its database, then both open.
  void CreateAndOpen(const char* index = nullptr) {
    {
      ZrClassDict dict;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Create(ZrString((root_ + "/items").c_str()), 4, 0, nullptr);
      if (r == 0) r = dict.BeginModify();
      if (r == 0) r = DeclareItem(dict, index);
      if (r == 0) r = dict.Link();
      if (r == 0) r = dict.EndModify();
      ZrDictVersInfo stamps;
      if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
      ASSERT_EQ(r, 0);
      assoc_ = std::make_unique<ZrAssoc>(&schema_, kItemRows, StampText(stamps.time1).c_str(),
                                         StampText(stamps.time2).c_str());
      ZrBase base;
      r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Create(ZrString((root_ + "/db").c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = base.Close();
      ASSERT_EQ(r, 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    int r = dict_.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict_.Open(ZrString((root_ + "/items").c_str()), 4, nullptr, 1);
    if (r == 0) r = db_.Connect(ZrString("LOCAL"));
    if (r == 0) r = db_.Open(ZrString((root_ + "/db").c_str()), 2, &dict_, 1);
    ASSERT_EQ(r, 0);
  }
  void CloseAll() {
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(dict_.Close(), 0);
  }
  // Items with the values, stored in the transaction's open level.
  std::vector<ZrRef> StoreIn(ZrTransaction& transaction, const std::vector<int32_t>& values) {
    std::vector<ZrRef> refs;
    for (int32_t value : values) {
      auto* item = new Item(value);
      EXPECT_EQ(item->Assign(&db_, &transaction), 0);
      EXPECT_GE(item->Store(FLAT, nullptr, nullptr), 0);
      ZrRef ref;
      item->GetRef(ref);
      refs.push_back(ref);
      item->Forget(nullptr, nullptr);
    }
    return refs;
  }
  // Items stored and committed by a transaction of their own.
  std::vector<ZrRef> StoreCommitted(const std::vector<int32_t>& values) {
    ZrTransaction storing;
    EXPECT_EQ(storing.RegisterResource(&db_, nullptr, nullptr), 0);
    EXPECT_GE(storing.Begin(), 0);
    std::vector<ZrRef> refs = StoreIn(storing, values);
    EXPECT_GE(storing.Commit(), 0);
    return refs;
  }
  // Loads the item with a write lock in the transaction's open level, adds
  // to its value and stores it: 0 or the first failure.
  int LockAndUpdate(ZrTransaction& transaction, const ZrRef& ref, int32_t add) {
    ZrOnDemand od(ref, &db_, &transaction);
    ZrObject* object = nullptr;
    const ZrLockSpec lock = WriteLock();
    int r = od.Get(object, &lock, nullptr, 0);
    if (r != 0) return r;
    static_cast<Item*>(object)->value += add;
    r = object->Store(FLAT, nullptr, nullptr);
    od.Unget(object, nullptr, nullptr);
    return r < 0 ? r : 0;
  }
  // The stored value, read in a transaction of its own (or the load's code).
  int32_t Read(const ZrRef& ref) {
    ZrTransaction reading;
    EXPECT_EQ(reading.RegisterResource(&db_, nullptr, nullptr), 0);
    EXPECT_GE(reading.Begin(), 0);
    ZrOnDemand od(ref, &db_, &reading);
    ZrObject* object = nullptr;
    int32_t value = od.Get(object, nullptr, nullptr, 0);
    if (value == 0) {
      value = static_cast<Item*>(object)->value;
      od.Unget(object, nullptr, nullptr);
    }
    reading.Abort();
    return value;
  }

  // The transaction's load of the reference finds the object it holds.
  void ExpectHeld(ZrTransaction& transaction, const ZrRef& ref, ZrObject* object) {
    ZrOnDemand again(ref, &db_, &transaction);
    ZrObject* own = nullptr;
    EXPECT_EQ(again.Get(own, nullptr, nullptr, 0), 0);
    EXPECT_EQ(own, object);
    if (own != nullptr) again.Unget(own, nullptr, nullptr);
  }

  TempDir dir_;
  std::string root_;
  const ZrString schema_{"items"};
  std::unique_ptr<ZrAssoc> assoc_;
  ZrClassDict dict_;
  ZrBase db_;
};

}  // namespace

// Objects that a transaction stored and committed are free for a second
// transaction of the same base: it write-locks and updates them, whether
// the storing transaction goes on (and aborts a later level) or is ended
// and destroyed first, and whether it wrote through the shadow queue or in
// one batch; the update is stored.
TEST_F(CommitLocks, ObjectsStoredAndCommittedAreWriteLockedAndUpdatedByAnotherTransaction) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  struct Case {
    const char* name;
    bool batch;
    bool destroyed;
  };
  const Case cases[] = {
      {"shadow, storing transaction alive", false, false},
      {"shadow, storing transaction destroyed", false, true},
      {"batch, storing transaction alive", true, false},
      {"batch, storing transaction destroyed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool destroyed = c.destroyed;
    auto storing = std::make_unique<ZrTransaction>();
    if (c.batch) {
      ASSERT_EQ(storing->SetUseShadowIndexes(0), 0);
    }
    ASSERT_EQ(storing->RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_GE(storing->Begin(), 0);
    const std::vector<ZrRef> refs = StoreIn(*storing, {10, 20, 30});
    ASSERT_GE(storing->Commit(), 0);
    if (destroyed) {
      storing.reset();
    } else {
      // A later level of the same transaction that aborts gives nothing back
      // that the committed one still held.
      ASSERT_GE(storing->Begin(), 0);
      storing->Abort();
    }

    ZrTransaction updating;
    ASSERT_EQ(updating.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_GE(updating.Begin(), 0);
    for (const ZrRef& ref : refs) EXPECT_EQ(LockAndUpdate(updating, ref, 1), 0);
    ASSERT_GE(updating.Commit(), 0);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(Read(refs[0]), 11);
    EXPECT_EQ(Read(refs[1]), 21);
    EXPECT_EQ(Read(refs[2]), 31);
  }
  CloseAll();
}

// A lock taken by a transaction refuses another transaction's write lock
// until the holder's outermost level ends: a commit or an abort of the
// outermost level gives it free, a nested level's commit keeps it, and a
// holder destroyed at an open level leaves nothing behind.
TEST_F(CommitLocks, ALockIsHeldUntilTheOutermostLevelOfItsTransactionEnds) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  enum class End { kNone, kCommit, kAbort, kNestedCommit, kDestroyed };
  struct Case {
    const char* name;
    bool storeInLevel;  // the holder also stores the object in its level
    End end;
    int expected;       // the other transaction's write lock
  };
  const Case cases[] = {
      {"held, open level", false, End::kNone, -2041},
      {"after commit", false, End::kCommit, 0},
      {"after abort", false, End::kAbort, 0},
      {"after a nested commit", false, End::kNestedCommit, -2041},
      {"destroyed at its open level", false, End::kDestroyed, 0},
      {"stored, open level", true, End::kNone, -2041},
      {"stored, after commit", true, End::kCommit, 0},
      {"stored, after abort", true, End::kAbort, 0},
      {"stored, after a nested commit", true, End::kNestedCommit, -2041},
  };
  const ZrLockSpec lock = WriteLock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZrRef ref = StoreCommitted({5})[0];
    auto owned = std::make_unique<ZrTransaction>();
    ZrTransaction& holder = *owned;
    ZrTransaction other;
    ASSERT_EQ(holder.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_EQ(other.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_GE(holder.Begin(), 0);
    if (c.end == End::kNestedCommit) {
      ASSERT_GE(holder.Begin(), 0);
    }
    if (c.storeInLevel) {
      ASSERT_EQ(LockAndUpdate(holder, ref, 1), 0);
    } else {
      ZrOnDemand od(ref, &db_, &holder);
      ASSERT_EQ(od.Lock(&lock, nullptr), 0);
    }
    if (c.end == End::kCommit || c.end == End::kNestedCommit) {
      ASSERT_GE(holder.Commit(), 0);
    }
    if (c.end == End::kAbort) holder.Abort();
    if (c.end == End::kDestroyed) owned.reset();

    ASSERT_GE(other.Begin(), 0);
    {
      ZrOnDemand od(ref, &db_, &other);
      EXPECT_EQ(od.Lock(&lock, nullptr), c.expected);
    }
    other.Abort();
    if (c.end == End::kNestedCommit) {
      // The outermost commit gives it free.
      ASSERT_GE(holder.Commit(), 0);
      ASSERT_GE(other.Begin(), 0);
      ZrOnDemand od(ref, &db_, &other);
      EXPECT_EQ(od.Lock(&lock, nullptr), 0);
      other.Abort();
    }
    if (c.end == End::kNone) holder.Abort();
    const int32_t expectedValue = c.storeInLevel && c.end != End::kAbort ? 6 : 5;
    EXPECT_EQ(Read(ref), c.end == End::kNone || c.end == End::kDestroyed ? 5 : expectedValue);
  }
  CloseAll();
}

// The transactions of eight threads begin, store and commit or abort
// levels at once over the recovery file: every item of a committed level
// is stored with its value, none of an aborted one. The base is made after
// the runtime started.
TEST_F(CommitLocks, TransactionsOfEightThreadsKeepTheirOwnLevelsOverTheRecoveryFile) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  ASSERT_EQ(db_.Close(), 0);
  ZrBase db;
  ASSERT_NE(db.ThreadMgr(), nullptr);
  ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(db.Open(ZrString((root_ + "/db").c_str()), 2, &dict_, 1), 0);
  auto store = [&](ZrTransaction& transaction, int32_t value) {
    auto* item = new Item(value);
    ZrRef ref;
    if (item->Assign(&db, &transaction) != 0 || item->Store(FLAT, nullptr, nullptr) < 0) ref = ZrRef();
    else item->GetRef(ref);
    item->Forget(nullptr, nullptr);
    return ref;
  };
  ASSERT_EQ(db.EnableRecovery(), 0);
  const int kThreads = 8, kRounds = 25;
  struct Stored {
    ZrRef ref;
    int32_t value;
    bool kept;
  };
  std::vector<std::vector<Stored>> stored(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ZrTransaction transaction;
      if (transaction.RegisterResource(&db, nullptr, nullptr) != 0) {
        ++failures[t];
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        const int32_t value = t * 1000 + round;
        // Rounds alternate: both levels committed, the nested one aborted,
        // the outer one aborted after a committed nested one.
        const bool nestedKept = round % 3 != 1, outerKept = round % 3 != 2;
        if (transaction.Begin() != 1) ++failures[t];
        const ZrRef outer = store(transaction, value);
        if (transaction.Begin() != 2) ++failures[t];
        const ZrRef nested = store(transaction, value + 500);
        if ((nestedKept ? transaction.Commit() : transaction.Abort()) != 1) ++failures[t];
        if ((outerKept ? transaction.Commit() : transaction.Abort()) != 0) ++failures[t];
        stored[t].push_back({outer, value, outerKept});
        stored[t].push_back({nested, value + 500, outerKept && nestedKept});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  ZrTransaction reading;
  ASSERT_EQ(reading.RegisterResource(&db, nullptr, nullptr), 0);
  ASSERT_EQ(reading.Begin(), 1);
  for (const std::vector<Stored>& own : stored) {
    ASSERT_EQ(own.size(), 2u * kRounds);
    for (const Stored& item : own) {
      SCOPED_TRACE(item.value);
      ZrOnDemand od(item.ref, &db, &reading);
      ZrObject* object = nullptr;
      const int loaded = od.Get(object, nullptr, nullptr, 0);
      EXPECT_EQ(loaded, item.kept ? 0 : -2017);
      if (loaded == 0) {
        EXPECT_EQ(static_cast<Item*>(object)->value, item.value);
        od.Unget(object, nullptr, nullptr);
      }
    }
  }
  reading.Abort();
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict_.Close(), 0);
}

// A store that another transaction's EXCLUSIVE lock refuses on one thread
// (-2040) leaves the object's descriptor free: the holder on its own thread
// then commits and gives the lock back, and a third thread updates the
// object, each at once. (The refused store kept the descriptor occupied for
// its thread: every other thread's access to the object waited out all its
// attempts.)
TEST_F(CommitLocks, AStoreRefusedOnOneThreadLeavesTheObjectToTheOthers) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  const std::vector<ZrRef> refs = StoreCommitted({5});
  ASSERT_EQ(refs.size(), 1u);
  ZrTransaction holder;
  ASSERT_EQ(holder.RegisterResource(&db_, nullptr, nullptr), 0);
  ASSERT_GE(holder.Begin(), 0);
  {
    ZrOnDemand od(refs[0], &db_, &holder);
    ZrObject* object = nullptr;
    const ZrLockSpec exclusive(EXCLUSIVE, FLAT);
    ASSERT_EQ(od.Get(object, &exclusive, nullptr, 0), 0);
    od.Unget(object, nullptr, nullptr);
  }
  auto onThread = [&](bool lock, int32_t add) {
    int result = 0;
    std::thread([&] {
      ZrTransaction other;
      result = other.RegisterResource(&db_, nullptr, nullptr);
      if (result == 0 && other.Begin() < 0) result = -1;
      if (result == 0 && lock) result = LockAndUpdate(other, refs[0], add);
      if (result == 0 && !lock) {
        ZrOnDemand od(refs[0], &db_, &other);
        ZrObject* object = nullptr;
        result = od.Get(object, nullptr, nullptr, 0);
        if (result == 0) {
          static_cast<Item*>(object)->value += add;
          result = object->Store(FLAT, nullptr, nullptr);
          if (result > 0) result = 0;
          od.Unget(object, nullptr, nullptr);
        }
      }
      if (result == 0) result = other.Commit() < 0 ? -2 : 0;
      else other.Abort();
      other.DeregisterResource(&db_);
    }).join();
    return result;
  };
  EXPECT_EQ(onThread(false, 10), -2040);
  EXPECT_GE(holder.Commit(), 0);
  EXPECT_EQ(onThread(true, 100), 0);
  EXPECT_EQ(Read(refs[0]), 105);
  holder.DeregisterResource(&db_);
  CloseAll();
}

// A store and a delete outside a begun level that name a lock release the
// object from it once the record is written, and answer the write: a lock
// the object held is given free (another transaction then takes it), one
// that keeps the consistency check (a transaction's own write lock) stays,
// and one the object never held leaves nothing to release. (The release's
// -2045 or -2044 was answered, though the record was written.)
TEST_F(CommitLocks, AStoreOrDeleteWithALockAnswersTheWriteAndReleasesWhatTheObjectHeld) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  struct Case {
    unsigned short mode;
    bool held;      // the object is locked with the mode before the store
    int otherLock;  // another transaction's write lock after the store
  };
  const Case cases[] = {
      {READvWRITE, false, 0},     {READvWRITE, true, 0},      {WRITEvWRITE, false, 0},
      {WRITEvWRITE, true, 0},     {TRANSACT_WRITE, false, 0}, {TRANSACT_WRITE, true, -2041},
  };
  const ZrLockSpec write = WriteLock();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.held ? " held" : " not held"));
    const ZrRef ref = StoreCommitted({5})[0];
    ZrTransaction holder;
    ASSERT_EQ(holder.RegisterResource(&db_, nullptr, nullptr), 0);
    const ZrLockSpec lock(c.mode, FLAT);
    ZrOnDemand od(ref, &db_, &holder);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, c.held ? &lock : nullptr, nullptr, 0), 0);
    static_cast<Item*>(object)->value = 6;
    EXPECT_EQ(object->Store(FLAT, &lock, nullptr), 0);
    EXPECT_EQ(Read(ref), 6);
    {
      ZrTransaction other;
      ASSERT_EQ(other.RegisterResource(&db_, nullptr, nullptr), 0);
      ASSERT_GE(other.Begin(), 0);
      ZrOnDemand theirs(ref, &db_, &other);
      EXPECT_EQ(theirs.Lock(&write, nullptr), c.otherLock);
      other.Abort();
    }
    EXPECT_EQ(object->Delete(FLAT, &lock, nullptr), 0);
    od.Unget(object, nullptr, nullptr);
    EXPECT_EQ(Read(ref), -2017);
  }
  CloseAll();
}

// A class lock of one transaction and another's object lock refuse each
// other: the extent's write lock refuses another transaction's write lock
// of an item (-2042) until the extent lets it go, and an item's write lock
// refuses another transaction's write lock of the extent (-2040) until its
// transaction ends. (Object locks never reached the class's bucket, so
// neither was refused.)
TEST_F(CommitLocks, AClassLockAndAnotherTransactionsObjectLockRefuseEachOther) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  const ZrRef ref = StoreCommitted({5})[0];
  const ZrLockSpec write = WriteLock();
  ZrTransaction holder, other;
  ASSERT_EQ(holder.RegisterResource(&db_, nullptr, nullptr), 0);
  ASSERT_EQ(other.RegisterResource(&db_, nullptr, nullptr), 0);
  ASSERT_GE(holder.Begin(), 0);
  ASSERT_GE(other.Begin(), 0);
  {
    ItemExtent extent(&db_);
    ASSERT_EQ(extent.Assign(&db_, &holder), 0);
    ASSERT_EQ(extent.Lock(&write, nullptr), 0);
    ZrOnDemand theirs(ref, &db_, &other);
    EXPECT_EQ(theirs.Lock(&write, nullptr), -2042);
    ASSERT_EQ(extent.Unlock(&write, nullptr), 0);
    EXPECT_EQ(theirs.Lock(&write, nullptr), 0);
    EXPECT_EQ(extent.Lock(&write, nullptr), -2040);
  }
  other.Abort();
  {
    ItemExtent extent(&db_);
    ASSERT_EQ(extent.Assign(&db_, &holder), 0);
    EXPECT_EQ(extent.Lock(&write, nullptr), 0);
  }
  holder.Abort();
  CloseAll();
}

// A class lock of one transaction that leaves others no read refuses
// another transaction's load with a watch (-2040), whether the object is
// read from the file or already held in that transaction's space; a class
// lock that leaves them read lets it be watched. A lock with the load is
// refused as the class lock's conflict (-2042), a plain load passes. (The
// watch was set without a test against the class locks.)
TEST_F(CommitLocks, AClassLockThatLeavesNoReadRefusesAnotherTransactionsWatchedLoad) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  const ZrRef ref = StoreCommitted({5})[0];
  const ZrWatchSpec watch(0x1, FLAT);
  const ZrLockSpec read(READvDELETE, FLAT);
  struct Case {
    unsigned short classLock;
    int watched, locked;
  };
  const Case cases[] = {{EXCLUSIVE, -2040, -2042},
                        {DELETEvREAD, -2040, -2042},
                        {DELETEvWRITE, 0, -2042},
                        {WRITEvWRITE, 0, 0}};
  ZrTransaction holder, other;
  ASSERT_EQ(holder.RegisterResource(&db_, nullptr, nullptr), 0);
  ASSERT_EQ(other.RegisterResource(&db_, nullptr, nullptr), 0);
  // The other transaction's load with the lock and watch given, the object
  // given back at once.
  auto load = [&](const ZrLockSpec* lock, const ZrWatchSpec* with) {
    ZrOnDemand theirs(ref, &db_, &other);
    ZrObject* object = nullptr;
    const int loaded = theirs.Get(object, lock, with, 0);
    if (loaded == 0) theirs.Unget(object, nullptr, nullptr);
    return loaded;
  };
  for (const Case& c : cases) {
    for (bool held : {false, true}) {
      // An exclusive class lock is not granted while the object is loaded.
      if (held && c.classLock == EXCLUSIVE) continue;
      SCOPED_TRACE(testing::Message() << c.classLock << (held ? " held" : " read"));
      ASSERT_GE(holder.Begin(), 0);
      ASSERT_GE(other.Begin(), 0);
      ZrOnDemand kept(ref, &db_, &other);
      ZrObject* object = nullptr;
      if (held) {
        ASSERT_EQ(kept.Get(object, nullptr, nullptr, 0), 0);
      }
      {
        ItemExtent extent(&db_);
        ASSERT_EQ(extent.Assign(&db_, &holder), 0);
        const ZrLockSpec classLock(c.classLock, FLAT);
        ASSERT_EQ(extent.Lock(&classLock, nullptr), 0);
        EXPECT_EQ(load(nullptr, &watch), c.watched);
        EXPECT_EQ(load(&read, nullptr), c.locked);
        EXPECT_EQ(load(nullptr, nullptr), 0);
      }
      if (object != nullptr) kept.Unget(object, nullptr, nullptr);
      other.Abort();
      holder.Abort();
    }
  }
  // Without the class lock the watched load is granted.
  ASSERT_GE(other.Begin(), 0);
  EXPECT_EQ(load(nullptr, &watch), 0);
  other.Abort();
  CloseAll();
}

// The lock of every object (the base's Lock, the all-objects set's lock)
// holds for the transaction that took it, as its mode says: another
// transaction's write lock is refused (-2042), its read lock only under an
// exclusive lock, its store and delete (-2040) while it may still load,
// the holder's own locks are granted; the base's Unlock
// lets it go (a second one answers -2045). It is refused while another
// transaction holds a write lock (-2040) and for a depth (-2002), and it
// goes with its transaction's end.
TEST_F(CommitLocks, TheLockOfEveryObjectHoldsForItsTransactionUntilItsUnlock) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  const ZrRef ref = StoreCommitted({5})[0];
  const ZrLockSpec write = WriteLock();
  const ZrLockSpec read(READvDELETE, FLAT);
  struct Case {
    unsigned short mode;
    int otherRead;
  };
  const Case cases[] = {{READvWRITE, 0}, {WRITEvWRITE, 0}, {EXCLUSIVE, -2042}};
  ZrTransaction holder, other;
  ASSERT_EQ(holder.RegisterResource(&db_, nullptr, nullptr), 0);
  ASSERT_EQ(other.RegisterResource(&db_, nullptr, nullptr), 0);
  // Whether the other transaction's lock is granted; a granted one goes
  // with its level.
  auto otherLock = [&](const ZrLockSpec& lock) {
    EXPECT_GE(other.Begin(), 0);
    ZrOnDemand theirs(ref, &db_, &other);
    const int locked = theirs.Lock(&lock, nullptr);
    other.Abort();
    return locked;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ZrLockSpec all(c.mode, FLAT);
    ASSERT_GE(holder.Begin(), 0);
    db_.SetCurrentTransaction(&holder);
    ASSERT_EQ(db_.Lock(&all), 0);
    EXPECT_EQ(otherLock(write), -2042);
    EXPECT_EQ(otherLock(read), c.otherRead);
    {
      ZrOnDemand theirs(ref, &db_, &other);
      ZrObject* object = nullptr;
      ASSERT_EQ(theirs.Get(object, nullptr, nullptr, 0), 0);
      static_cast<Item*>(object)->value = 6;
      EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), -2040);
      EXPECT_EQ(object->Delete(FLAT, nullptr, nullptr), -2040);
      theirs.Unget(object, nullptr, nullptr);
    }
    {
      ZrOnDemand own(ref, &db_, &holder);
      EXPECT_EQ(own.Lock(&write, nullptr), 0);
      EXPECT_EQ(own.Unlock(&write, nullptr), 0);
    }
    db_.SetCurrentTransaction(&holder);
    EXPECT_EQ(db_.Unlock(&all), 0);
    EXPECT_EQ(db_.Unlock(&all), -2045);
    EXPECT_EQ(otherLock(write), 0);
    holder.Abort();
  }
  EXPECT_EQ(Read(ref), 5);
  // Refused while another transaction holds a write lock, and for a depth.
  ASSERT_GE(other.Begin(), 0);
  {
    ZrOnDemand theirs(ref, &db_, &other);
    ASSERT_EQ(theirs.Lock(&write, nullptr), 0);
    db_.SetCurrentTransaction(&holder);
    ZrLockSpec all = write;
    EXPECT_EQ(db_.Lock(&all), -2040);
    ZrLockSpec deep(WRITEvWRITE, DEEP);
    EXPECT_EQ(db_.Lock(&deep), -2002);
  }
  other.Abort();
  // A holder that ends without the unlock leaves nothing locked.
  {
    ZrTransaction ending;
    ASSERT_EQ(ending.RegisterResource(&db_, nullptr, nullptr), 0);
    db_.SetCurrentTransaction(&ending);
    ZrLockSpec all = write;
    ASSERT_EQ(db_.Lock(&all), 0);
    EXPECT_EQ(otherLock(write), -2042);
    ASSERT_EQ(ending.DeregisterResource(&db_), 0);
  }
  EXPECT_EQ(otherLock(write), 0);
  db_.SetCurrentTransaction(nullptr);
  CloseAll();
}

namespace {

// A listener of the data file's storage transactions that, at the first
// commit after it is armed, occupies an object's descriptor as another
// thread would, and keeps it until the test lets go.
class OccupyAtCommit : public TransactionCallback {
 public:
  int Committed(ZrTransactionContext* context) override {
    if (desc != nullptr && !occupied) occupied = desc->Occupy(Stranger(), 0) == 0;
    return TransactionCallback::Committed(context);
  }
  void LetGo() {
    if (occupied) desc->Release(Stranger());
    occupied = false;
    desc = nullptr;
  }
  static ZrTLS* Stranger() {
    static char other;
    return reinterpret_cast<ZrTLS*>(&other);
  }
  ZrObjectDesc* desc = nullptr;
  bool occupied = false;
};

}  // namespace

// A store or delete with a lock whose release finds the object's
// descriptor kept busy by another thread through every attempt answers that
// failure (-2057): the record is written or deleted, but the lock stays with
// its transaction, so another transaction's write lock is still refused.
// (Success was answered, though the lock was not given free.)
TEST_F(CommitLocks, AStoreOrDeleteWhoseLockCannotBeReleasedAnswersTheRelease) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  auto* local = dynamic_cast<ZrLocalAdmin*>(db_.GetAdmin());
  ASSERT_NE(local, nullptr);
  ADAM* file = local->GetReplicatorSwitch() != nullptr ? local->GetReplicatorSwitch()->GetDataFile() : nullptr;
  ASSERT_NE(file, nullptr);
  auto* occupier = new OccupyAtCommit;  // owned by the file's chain
  ASSERT_EQ(file->SetCallback(occupier), 0);
  const ZrLockSpec write = WriteLock();
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "store");
    const ZrRef ref = StoreCommitted({5})[0];
    ZrTransaction holder;
    ASSERT_EQ(holder.RegisterResource(&db_, nullptr, nullptr), 0);
    ZrOnDemand od(ref, &db_, &holder);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, &write, nullptr, 0), 0);
    ZrObjectDesc* desc = nullptr;
    ASSERT_EQ(local->GetObjMgr()->FindDescriptor(ref, desc), 0);
    occupier->desc = desc;
    static_cast<Item*>(object)->value = 6;
    const int answer = deleting ? object->Delete(FLAT, &write, nullptr) : object->Store(FLAT, &write, nullptr);
    EXPECT_TRUE(occupier->occupied);
    occupier->LetGo();
    EXPECT_EQ(answer, -2057);
    EXPECT_EQ(Read(ref), deleting ? -2017 : 6);
    if (!deleting) {
      ZrTransaction other;
      ASSERT_EQ(other.RegisterResource(&db_, nullptr, nullptr), 0);
      ASSERT_GE(other.Begin(), 0);
      ZrOnDemand theirs(ref, &db_, &other);
      EXPECT_EQ(theirs.Lock(&write, nullptr), -2041);
      other.Abort();
    }
    od.Unget(object, nullptr, nullptr);
  }
  CloseAll();
}

namespace {

// The runtime with every section of the objects switched on.
class SharedObjectLocks : public CommitLocks {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "enableMultiThreading = 1\nenableZrObjectCS = true\nenableOnDemandCS = true\n"
                                          "enableZrMgrCS = true\n";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    unsetenv("ZRPATH");
    ASSERT_GE(InitZARN(ZrMultipleTransactions, "app", 1), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
};

}  // namespace

// The fixture's base was made before the runtime started; it takes its
// locks when it connects. One thread loads four objects with read locks,
// transaction after transaction, while another updates them under write
// locks until 400 updates committed (an update refused by a read lock is
// tried on the next object): the objects hold every committed update and
// no load waits out a descriptor. (Without its locks the base's threads ran through its
// resource list, its object space and the file's levels at once: a load
// read freed memory or copied a level's run of negative length.)
TEST_F(SharedObjectLocks, ABaseMadeBeforeTheRuntimeKeepsItsThreadsApart) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  ASSERT_NE(db_.ThreadMgr(), nullptr);
  const std::vector<ZrRef> refs = StoreCommitted({0, 0, 0, 0});
  ASSERT_EQ(refs.size(), 4u);
  std::atomic<bool> writing{true};
  std::atomic<int> timeouts{0}, failures{0}, loads{0};
  std::thread loader([&] {
    InitZARNThread();
    ZrTransaction reading;
    if (reading.RegisterResource(&db_, nullptr, nullptr) != 0) {
      ++failures;
      return;
    }
    const ZrLockSpec lock(READvWRITE, FLAT);
    while (writing.load()) {
      if (reading.Begin() < 0) {
        ++failures;
        break;
      }
      for (const ZrRef& ref : refs) {
        ZrOnDemand od(ref, &db_, &reading);
        ZrObject* object = nullptr;
        const int r = od.Get(object, &lock, nullptr, 0);
        if (r == -2057) ++timeouts;
        if (r == 0) {
          od.Unget(object, nullptr, nullptr);
          ++loads;
        }
      }
      reading.Abort();
      // Between its transactions the loader holds no lock: the updater's
      // window, however slowly the machine runs.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    reading.DeregisterResource(&db_);
    DeinitZARNThread();
  });
  for (int wait = 0; wait < 5000 && loads.load() == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZrTransaction updating;
  ASSERT_EQ(updating.RegisterResource(&db_, nullptr, nullptr), 0);
  int committed = 0;
  for (int attempt = 0; committed < 400 && attempt < 40000; ++attempt) {
    ASSERT_GE(updating.Begin(), 0);
    const int r = LockAndUpdate(updating, refs[static_cast<size_t>(attempt) % refs.size()], 1);
    if (r != 0) {
      updating.Abort();
      continue;
    }
    ASSERT_GE(updating.Commit(), 0);
    ++committed;
  }
  writing = false;
  loader.join();
  EXPECT_EQ(committed, 400);
  EXPECT_EQ(timeouts.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(loads.load(), 0);
  updating.DeregisterResource(&db_);
  int32_t total = 0;
  for (const ZrRef& ref : refs) total += Read(ref);
  EXPECT_EQ(total, committed);
  CloseAll();
}

namespace {

class TransactionItems : public ZrAllSet {
 public:
  TransactionItems(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

}  // namespace

// A walk in the order of the value's index, without locks, meets the value
// under its cursor, or beside it among equal values, changed by another
// transaction that committed: it goes on with the entries after the one it
// stood on, whether the key moved ahead of the walk, behind it, or went
// with its object. (It ended with -2026 when the key it stood on had gone
// from an index that takes equal keys.)
TEST_F(CommitLocks, AnIndexWalkGoesOnPastAKeyAnotherTransactionChanged) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen("byValue"));
  struct Case {
    const char* what;
    std::vector<int32_t> values;  // stored in this order
    int stand;                    // entries the walk takes before the change
    size_t changed;               // the object changed, in the order stored
    int32_t add;                  // to its value; 0 deletes it
    std::vector<int32_t> rest;    // the walk after the change
    long step = 1;                // -1 walks from the end
  };
  const Case kCases[] = {
      {"moved ahead", {10, 20, 30, 40, 50}, 2, 1, 25, {30, 40, 45, 50}},
      {"moved behind", {10, 20, 30, 40, 50}, 2, 1, -15, {30, 40, 50}},
      {"deleted", {10, 20, 30, 40, 50}, 2, 1, 0, {30, 40, 50}},
      {"the first of equal keys moved ahead", {10, 20, 20, 30}, 2, 1, 25, {20, 30, 45}},
      {"the first of equal keys deleted", {10, 20, 20, 30}, 2, 1, 0, {20, 30}},
      {"the last of equal keys deleted", {10, 20, 20, 30}, 3, 2, 0, {30}},
      {"the one after the cursor among equal keys deleted", {10, 20, 20, 30}, 2, 2, 0, {30}},
      {"the last entry deleted", {10, 20, 30}, 3, 2, 0, {}},
      {"a later object took the key under the cursor", {10, 20, 30, 40}, 2, 2, -10, {20, 40}},
      {"an earlier object took the key under the cursor", {10, 20, 30, 40}, 2, 0, 10, {30, 40}},
      {"deleted, walking back", {10, 20, 30, 40, 50}, 2, 3, 0, {30, 20, 10}, -1},
      {"the last of equal keys deleted, walking back", {10, 20, 20, 30}, 2, 2, 0, {20, 10}, -1},
      {"the first of equal keys deleted, walking back", {10, 20, 20, 30}, 3, 1, 0, {10}, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ZrTransaction clearing;
    ASSERT_EQ(clearing.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_GE(clearing.Begin(), 0);
    {
      TransactionItems all(&db_, &clearing);
      ZrObject* object = nullptr;
      while (all.baseGet(&object, 0, ZrSTART, nullptr, nullptr) == 0) {
        ASSERT_GE(object->Delete(FLAT, nullptr, nullptr), 0);
        all.Unget(object, nullptr, nullptr);
      }
    }
    ASSERT_GE(clearing.Commit(), 0);
    clearing.DeregisterResource(&db_);
    const std::vector<ZrRef> refs = StoreCommitted(c.values);
    ASSERT_EQ(refs.size(), c.values.size());
    ZrTransaction walking;
    ASSERT_EQ(walking.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_GE(walking.Begin(), 0);
    std::vector<int32_t> met;
    {
      TransactionItems extent(&db_, &walking);
      ASSERT_EQ(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0)), 0);
      ZrObject* object = nullptr;
      for (int n = 0; n < c.stand; ++n) {
        const ZrSeekMode from = c.step > 0 ? ZrSTART : ZrEND;
        ASSERT_EQ(extent.baseGet(&object, n == 0 ? 0 : c.step, n == 0 ? from : ZrCURRENT, nullptr, nullptr), 0);
        met.push_back(static_cast<Item*>(object)->value);
        extent.Unget(object, nullptr, nullptr);
      }
      ZrTransaction changing;
      ASSERT_EQ(changing.RegisterResource(&db_, nullptr, nullptr), 0);
      ASSERT_GE(changing.Begin(), 0);
      if (c.add != 0) {
        ASSERT_EQ(LockAndUpdate(changing, refs[c.changed], c.add), 0);
      } else {
        ZrOnDemand od(refs[c.changed], &db_, &changing);
        ASSERT_GE(od.Delete(FLAT, nullptr, nullptr), 0);
      }
      ASSERT_GE(changing.Commit(), 0);
      changing.DeregisterResource(&db_);
      met.clear();
      int r = 0;
      while ((r = extent.baseGet(&object, c.step, ZrCURRENT, nullptr, nullptr)) == 0) {
        met.push_back(static_cast<Item*>(object)->value);
        extent.Unget(object, nullptr, nullptr);
      }
      EXPECT_EQ(r, -2005);
    }
    walking.Abort();
    walking.DeregisterResource(&db_);
    EXPECT_EQ(met, c.rest);
  }
  CloseAll();
}

// An object that one transaction holds in memory and deletes is deleted
// for the other transactions once its record is: their loads answer -2017
// while the deleting transaction still holds the object, whether it
// deleted the object or its reference, at once or in a level it commits;
// a delete in a level still open or aborted leaves them the stored object.
// The deleting transaction still finds its object in memory, and one it
// stores again after the delete is loaded by the others. (Another
// transaction's load was answered from the object in memory, with its
// old value, until the deleting transaction let it go.)
TEST_F(CommitLocks, AnObjectDeletedWhileHeldIsDeletedForTheOtherTransactions) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  enum class Level { kNone, kCommitted, kOpen, kAborted };
  struct Case {
    const char* name;
    bool byReference;  // deleted through an on-demand reference, not the object
    Level level;
    bool storedAgain;  // the deleting transaction stores the object again
    int32_t whileHeld;  // the other transaction's load while the object is held
  };
  const Case cases[] = {
      {"object, at once", false, Level::kNone, false, -2017},
      {"reference, at once", true, Level::kNone, false, -2017},
      {"object, committed level", false, Level::kCommitted, false, -2017},
      {"reference, committed level", true, Level::kCommitted, false, -2017},
      {"object, open level", false, Level::kOpen, false, 5},
      {"reference, open level", true, Level::kOpen, false, 5},
      {"object, aborted level", false, Level::kAborted, false, 5},
      {"object, at once, stored again", false, Level::kNone, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZrRef ref = StoreCommitted({5})[0];
    ZrTransaction deleting;
    ASSERT_EQ(deleting.RegisterResource(&db_, nullptr, nullptr), 0);
    ZrOnDemand od(ref, &db_, &deleting);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    if (c.level != Level::kNone) {
      ASSERT_GE(deleting.Begin(), 0);
    }
    EXPECT_EQ(c.byReference ? od.Delete(FLAT, nullptr, nullptr) : object->Delete(FLAT, nullptr, nullptr), 0);
    if (c.level == Level::kCommitted) {
      ASSERT_GE(deleting.Commit(), 0);
    }
    if (c.level == Level::kAborted) deleting.Abort();
    if (c.storedAgain) {
      EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), 0);
    }
    EXPECT_EQ(Read(ref), c.whileHeld);
    ExpectHeld(deleting, ref, object);
    if (c.level == Level::kOpen) {
      ASSERT_GE(deleting.Commit(), 0);
      EXPECT_EQ(Read(ref), -2017);
    }
    od.Unget(object, nullptr, nullptr);
    EXPECT_EQ(Read(ref), c.storedAgain || c.level == Level::kAborted ? 5 : -2017);
  }
  CloseAll();
}

namespace {

// The counts of the item class's bucket for one owner's object locks of a
// mode (the owner's summary record), and the number of records.
struct ItemSummary {
  uint32_t count = 0;
  size_t records = 0;
};

ItemSummary SummaryOf(ZrBase& db, const ZrRef& item, const ZrTransaction* owner, unsigned short mode) {
  ItemSummary summary;
  ZrMgr* registry = db.GetAdmin() != nullptr ? db.GetAdmin()->GetZrMgr() : nullptr;
  ZrBucket* bucket = nullptr;
  if (registry == nullptr || registry->GetBucket(item.classId, bucket, 0) != 0) return summary;
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
  if (local == nullptr) return summary;
  const ZrBucketLockTables& tables = local->LockTables();
  summary.records = tables.objectLocks.size();
  for (const ZrClientObjectLock& record : tables.objectLocks)
    if (record.owner == owner) summary.count += record.counters[ZrLockModeRank(mode)];
  return summary;
}

}  // namespace

// Every way an object lock leaves its object gives its count back to the
// class's bucket once: two items are write-locked, the first leaves its
// lock in the way of the case and the bucket still counts the second's,
// the second goes with the transaction's end and the bucket counts none;
// another transaction's exclusive extent lock is then granted.
TEST_F(CommitLocks, AnObjectLockLeavingItsObjectGivesItsCountBackToTheBucketOnce) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  enum class Leave { kUnlock, kUnlockTwice, kAbort, kCommit, kDeregister, kDeleteAndCommit, kStoreAndCommit };
  struct Case {
    const char* name;
    Leave leave;
  };
  const Case cases[] = {
      {"unlocked", Leave::kUnlock},
      {"locked twice, unlocked twice", Leave::kUnlockTwice},
      {"aborted", Leave::kAbort},
      {"committed", Leave::kCommit},
      {"its transaction deregistered", Leave::kDeregister},
      {"the object deleted, committed", Leave::kDeleteAndCommit},
      {"the object stored, committed", Leave::kStoreAndCommit},
  };
  const ZrLockSpec write = WriteLock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ZrRef> refs = StoreCommitted({5, 6});
    ZrTransaction other;
    ASSERT_EQ(other.RegisterResource(&db_, nullptr, nullptr), 0);
    {
      auto holder = std::make_unique<ZrTransaction>();
      ZrTransaction* owner = holder.get();
      ASSERT_EQ(holder->RegisterResource(&db_, nullptr, nullptr), 0);
      ASSERT_GE(holder->Begin(), 0);
      ZrOnDemand first(refs[0], &db_, holder.get()), second(refs[1], &db_, holder.get());
      ASSERT_EQ(first.Lock(&write, nullptr), 0);
      if (c.leave == Leave::kUnlockTwice) {
        ASSERT_EQ(first.Lock(&write, nullptr), 0);
      }
      ASSERT_EQ(second.Lock(&write, nullptr), 0);
      EXPECT_EQ(SummaryOf(db_, refs[0], owner, WRITEvWRITE).count, 2u);
      switch (c.leave) {
        case Leave::kUnlockTwice:
          EXPECT_EQ(first.Unlock(&write, nullptr), 0);
          EXPECT_EQ(SummaryOf(db_, refs[0], owner, WRITEvWRITE).count, 2u);
          [[fallthrough]];
        case Leave::kUnlock:
          EXPECT_EQ(first.Unlock(&write, nullptr), 0);
          EXPECT_EQ(SummaryOf(db_, refs[0], owner, WRITEvWRITE).count, 1u);
          EXPECT_GE(holder->Commit(), 0);
          break;
        case Leave::kAbort:
          holder->Abort();
          break;
        case Leave::kCommit:
          EXPECT_GE(holder->Commit(), 0);
          break;
        case Leave::kDeregister:
          EXPECT_EQ(holder->DeregisterResource(&db_), 0);
          break;
        case Leave::kDeleteAndCommit:
        case Leave::kStoreAndCommit: {
          ZrObject* object = nullptr;
          ASSERT_EQ(first.Get(object, nullptr, nullptr, 0), 0);
          if (c.leave == Leave::kDeleteAndCommit) {
            EXPECT_GE(object->Delete(FLAT, nullptr, nullptr), 0);
          } else {
            static_cast<Item*>(object)->value = 7;
            EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
          }
          first.Unget(object, nullptr, nullptr);
          EXPECT_GE(holder->Commit(), 0);
          break;
        }
      }
      holder.reset();
      const ItemSummary left = SummaryOf(db_, refs[0], owner, WRITEvWRITE);
      EXPECT_EQ(left.count, 0u);
      EXPECT_EQ(left.records, 0u);
    }
    ASSERT_GE(other.Begin(), 0);
    {
      ItemExtent extent(&db_);
      ASSERT_EQ(extent.Assign(&db_, &other), 0);
      const ZrLockSpec exclusive(EXCLUSIVE, FLAT);
      EXPECT_EQ(extent.Lock(&exclusive, nullptr), 0);
      EXPECT_EQ(extent.Unlock(&exclusive, nullptr), 0);
    }
    other.Abort();
  }
  CloseAll();
}

// What one transaction holds in memory is its own: another transaction of
// the same base loads the stored object, not the holder's copy, whether
// the holder changed it without storing, stored it in a level still open,
// aborted the level that stored it, or made it and stored it without a
// commit (then the other load finds no object). The holder still finds its
// own copy.
TEST_F(CommitLocks, AnotherTransactionLoadsTheStoredObjectNotTheHoldersCopy) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  enum class Step { kChanged, kStoredOpen, kStoredAborted, kMadeOpen };
  struct Case {
    const char* name;
    Step step;
    int32_t whileHeld;  // the other transaction's load while the holder holds it
  };
  const Case cases[] = {
      {"changed, not stored", Step::kChanged, 5},
      {"stored in an open level", Step::kStoredOpen, 5},
      {"stored in an aborted level", Step::kStoredAborted, 5},
      {"made and stored in an open level", Step::kMadeOpen, -2017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrTransaction holding;
    ASSERT_EQ(holding.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_GE(holding.Begin(), 0);
    ZrRef ref;
    ZrObject* object = nullptr;
    std::unique_ptr<ZrOnDemand> od;
    if (c.step == Step::kMadeOpen) {
      ref = StoreIn(holding, {5})[0];
      od = std::make_unique<ZrOnDemand>(ref, &db_, &holding);
      ASSERT_EQ(od->Get(object, nullptr, nullptr, 0), 0);
    } else {
      ref = StoreCommitted({5})[0];
      od = std::make_unique<ZrOnDemand>(ref, &db_, &holding);
      ASSERT_EQ(od->Get(object, nullptr, nullptr, 0), 0);
      static_cast<Item*>(object)->value = 9;
      if (c.step != Step::kChanged) {
        EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
      }
      if (c.step == Step::kStoredAborted) {
        holding.Abort();
        ASSERT_GE(holding.Begin(), 0);
      }
    }
    EXPECT_EQ(Read(ref), c.whileHeld);
    ExpectHeld(holding, ref, object);
    od->Unget(object, nullptr, nullptr);
    holding.Abort();
  }
  CloseAll();
}

// One thread write-locks items transaction after transaction (unlocking
// some, leaving the others to the transaction's end) while another takes
// and drops the items' extent lock, write and exclusive, and the lock of
// every object: each lock is granted or refused as the other thread's
// locks say, an unlock of a granted one answers 0, and neither thread
// waits out a section the other holds. At the end nothing is left: the
// bucket counts no object lock, and a third transaction's exclusive extent
// lock, lock of every object and write lock of each item are granted.
TEST_F(SharedObjectLocks, ObjectLocksAndClassLocksOfTwoThreadsLeaveNothingBehind) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  const std::vector<ZrRef> refs = StoreCommitted({0, 0, 0, 0});
  ASSERT_EQ(refs.size(), 4u);
  const int kRounds = 400;
  const ZrLockSpec write = WriteLock();
  const ZrLockSpec exclusive(EXCLUSIVE, FLAT);
  // Unexpected answers, by thread.
  std::atomic<int> objectFaults{0}, classFaults{0};
  std::atomic<int> objectGranted{0}, classGranted{0};
  std::thread objects([&] {
    InitZARNThread();
    ZrTransaction locking;
    if (locking.RegisterResource(&db_, nullptr, nullptr) != 0) {
      ++objectFaults;
      DeinitZARNThread();
      return;
    }
    for (int round = 0; round < kRounds; ++round) {
      if (locking.Begin() < 0) {
        ++objectFaults;
        break;
      }
      for (size_t i = 0; i < refs.size(); ++i) {
        ZrOnDemand od(refs[i], &db_, &locking);
        const int r = od.Lock(&write, nullptr);
        if (r == 0) {
          ++objectGranted;
          // Every other one is left to the level's end.
          if ((i + static_cast<size_t>(round)) % 2 == 0 && od.Unlock(&write, nullptr) != 0) ++objectFaults;
        } else if (r != -2042 && r != -2040) {
          ++objectFaults;
        }
      }
      if (round % 2 == 0) locking.Abort();
      else if (locking.Commit() < 0) ++objectFaults;
    }
    locking.DeregisterResource(&db_);
    DeinitZARNThread();
  });
  std::thread classes([&] {
    InitZARNThread();
    ZrTransaction locking;
    if (locking.RegisterResource(&db_, nullptr, nullptr) != 0) {
      ++classFaults;
      DeinitZARNThread();
      return;
    }
    db_.SetCurrentTransaction(&locking);
    for (int round = 0; round < kRounds; ++round) {
      const ZrLockSpec& mode = round % 3 == 2 ? exclusive : write;
      int r = 0;
      if (round % 2 == 0) {
        ItemExtent extent(&db_);
        if (extent.Assign(&db_, &locking) != 0) {
          ++classFaults;
          continue;
        }
        r = extent.Lock(&mode, nullptr);
        if (r == 0 && extent.Unlock(&mode, nullptr) != 0) ++classFaults;
      } else {
        ZrLockSpec all = mode;
        r = db_.Lock(&all);
        if (r == 0 && db_.Unlock(&all) != 0) ++classFaults;
      }
      if (r == 0) ++classGranted;
      else if (r != -2040) ++classFaults;
    }
    db_.SetCurrentTransaction(nullptr);
    locking.DeregisterResource(&db_);
    DeinitZARNThread();
  });
  objects.join();
  classes.join();
  EXPECT_EQ(objectFaults.load(), 0);
  EXPECT_EQ(classFaults.load(), 0);
  EXPECT_GT(objectGranted.load() + classGranted.load(), 0);
  EXPECT_EQ(SummaryOf(db_, refs[0], nullptr, WRITEvWRITE).records, 0u);
  ZrTransaction last;
  ASSERT_EQ(last.RegisterResource(&db_, nullptr, nullptr), 0);
  ASSERT_GE(last.Begin(), 0);
  {
    ItemExtent extent(&db_);
    ASSERT_EQ(extent.Assign(&db_, &last), 0);
    EXPECT_EQ(extent.Lock(&exclusive, nullptr), 0);
    EXPECT_EQ(extent.Unlock(&exclusive, nullptr), 0);
  }
  db_.SetCurrentTransaction(&last);
  ZrLockSpec all = exclusive;
  EXPECT_EQ(db_.Lock(&all), 0);
  EXPECT_EQ(db_.Unlock(&all), 0);
  db_.SetCurrentTransaction(nullptr);
  for (const ZrRef& ref : refs) {
    ZrOnDemand od(ref, &db_, &last);
    EXPECT_EQ(od.Lock(&write, nullptr), 0);
  }
  last.Abort();
  EXPECT_EQ(SummaryOf(db_, refs[0], nullptr, WRITEvWRITE).records, 0u);
  last.DeregisterResource(&db_);
  CloseAll();
}

// An exclusive lock of a class, and of every object, is refused while an
// object of the class is in use in its own database, and granted while one
// is in use only in another open database of the same dictionary. (The
// objects in use of every open database counted: a class number of one
// refused the lock in the other.)
TEST_F(CommitLocks, AnExclusiveClassLockCountsOnlyTheObjectsInUseOfItsDatabase) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  // A copy of the database, open beside it.
  ASSERT_EQ(db_.Close(), 0);
  std::filesystem::copy(root_ + "/db", root_ + "/copy", std::filesystem::copy_options::recursive);
  ASSERT_EQ(db_.Open(ZrString((root_ + "/db").c_str()), 2, &dict_, 1), 0);
  ZrBase copy;
  ASSERT_EQ(copy.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(copy.Open(ZrString((root_ + "/copy").c_str()), 2, &dict_, 1), 0);
  struct Case {
    const char* name;
    ZrBase* used;  // the database whose item another transaction locks
    int expected;
  };
  const Case cases[] = {{"in use in the other database", &copy, 0}, {"in use in its own database", &db_, -2040}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrTransaction user, locking;
    ASSERT_EQ(user.RegisterResource(c.used, nullptr, nullptr), 0);
    ASSERT_EQ(locking.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_GE(user.Begin(), 0);
    auto* item = new Item(3);
    ASSERT_EQ(item->Assign(c.used, &user), 0);
    ASSERT_GE(item->Store(FLAT, nullptr, nullptr), 0);
    ASSERT_GE(locking.Begin(), 0);
    {
      ItemExtent extent(&db_);
      ASSERT_EQ(extent.Assign(&db_, &locking), 0);
      const ZrLockSpec exclusive(EXCLUSIVE, FLAT);
      EXPECT_EQ(extent.Lock(&exclusive, nullptr), c.expected);
      if (c.expected == 0) {
        EXPECT_EQ(extent.Unlock(&exclusive, nullptr), 0);
      }
    }
    db_.SetCurrentTransaction(&locking);
    ZrLockSpec all(EXCLUSIVE, FLAT);
    EXPECT_EQ(db_.Lock(&all), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(db_.Unlock(&all), 0);
    }
    db_.SetCurrentTransaction(nullptr);
    locking.Abort();
    item->Forget(nullptr, nullptr);
    user.Abort();
    EXPECT_EQ(locking.DeregisterResource(&db_), 0);
    EXPECT_EQ(user.DeregisterResource(c.used), 0);
  }
  EXPECT_EQ(copy.Close(), 0);
  CloseAll();
}

// Two transactions whose resources were given one object space share what
// is loaded: the second finds the first one's object, changed in memory,
// and the space lives on with the second after the first is destroyed.
// Objects whose records go by a delete other than their own (an embedded
// sub-object of an object deleted shallow or deep, every object of a class
// deleted at once) are marked in the deleting resource's object space as a
// delete of the object itself marks it: another resource sharing the space
// loads them as deleted (-2017), not as the object held in memory.
TEST_F(CommitLocks, ObjectsDeletedWithAnotherOrWithTheirClassAreDeletedForAResourceSharingTheSpace) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  auto* local = dynamic_cast<ZrLocalAdmin*>(db_.GetAdmin());
  ASSERT_NE(local, nullptr);
  enum How { kShallow, kDeep, kClass };
  for (const How how : {kShallow, kDeep, kClass}) {
    SCOPED_TRACE(how == kShallow ? "shallow" : how == kDeep ? "deep" : "class");
    const std::vector<ZrRef> refs = StoreCommitted({5, 6});
    const ZrRef parent = refs[0], child = refs[1];
    ZrTransaction deleting;
    ASSERT_EQ(deleting.RegisterResource(&db_, nullptr, nullptr), 0);
    ZrTransaction sharing;
    ASSERT_EQ(sharing.RegisterResource(&db_, deleting.GetResource(&db_)->GetObjectSpace(), nullptr), 0);
    ZrOnDemand held(child, &db_, &deleting);
    ZrObject* object = nullptr;
    ASSERT_EQ(held.Get(object, nullptr, nullptr, 0), 0);
    if (how == kClass) {
      // The class's objects go in the current transaction's name.
      ZrTransaction* before = db_.SetCurrentTransaction(&deleting);
      ZrClassId id = child.classId;
      EXPECT_EQ(local->GetZrMgr()->DeleteAllObjects(id), 2);
      db_.SetCurrentTransaction(before);
    } else {
      ZrOnDemand whole(parent, &db_, &deleting);
      ZrObject* owner = nullptr;
      ASSERT_EQ(whole.Get(owner, nullptr, nullptr, 0), 0);
      ZrObjectDesc* desc = nullptr;
      ASSERT_EQ(local->GetObjMgr()->FindDescriptor(parent, desc), 0);
      desc->AppendSubObj(child, ZR_SUBOBJ_EMBEDDED);
      EXPECT_GE(owner->Delete(how == kDeep ? DEEP : SHALLOW, nullptr, nullptr), 0);
      whole.Unget(owner, nullptr, nullptr);
    }
    EXPECT_EQ(Read(child), -2017);
    ZrOnDemand theirs(child, &db_, &sharing);
    ZrObject* seen = nullptr;
    EXPECT_EQ(theirs.Get(seen, nullptr, nullptr, 0), -2017);
    if (seen != nullptr) theirs.Unget(seen, nullptr, nullptr);
    held.Unget(object, nullptr, nullptr);
  }
  CloseAll();
}

TEST_F(CommitLocks, ResourcesGivenOneSpaceShareTheirObjects) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen());
  const ZrRef ref = StoreCommitted({5})[0];
  auto first = std::make_unique<ZrTransaction>();
  ASSERT_EQ(first->RegisterResource(&db_, nullptr, nullptr), 0);
  ZrObjectSpace* space = first->GetResource(&db_)->GetObjectSpace();
  ASSERT_NE(space, nullptr);
  ZrTransaction second;
  ASSERT_EQ(second.RegisterResource(&db_, space, nullptr), 0);
  EXPECT_EQ(second.GetResource(&db_)->GetObjectSpace(), space);
  ZrObject* object = nullptr;
  {
    ZrOnDemand od(ref, &db_, first.get());
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    static_cast<Item*>(object)->value = 9;
    ZrOnDemand other(ref, &db_, &second);
    ZrObject* seen = nullptr;
    ASSERT_EQ(other.Get(seen, nullptr, nullptr, 0), 0);
    EXPECT_EQ(seen, object);
    if (seen != nullptr) {
      EXPECT_EQ(static_cast<Item*>(seen)->value, 9);
    }
    if (seen != nullptr) other.Unget(seen, nullptr, nullptr);
    od.Unget(object, nullptr, nullptr);
  }
  first.reset();
  EXPECT_EQ(second.GetResource(&db_)->GetObjectSpace(), space);
  {
    ZrOnDemand od(ref, &db_, &second);
    ZrObject* loaded = nullptr;
    ASSERT_EQ(od.Get(loaded, nullptr, nullptr, 0), 0);
    EXPECT_EQ(static_cast<Item*>(loaded)->value, 5);
    od.Unget(loaded, nullptr, nullptr);
  }
  CloseAll();
}
