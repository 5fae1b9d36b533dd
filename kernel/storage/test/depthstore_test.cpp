// Depth locks and depth watches of an object reach the objects it
// references: a holder loaded and locked or watched DEEP locks or watches
// the holders in its set of on-demand references, and when it is stored
// with other holders there, the holders it now references are locked or
// watched for its transaction while those it no longer references are let
// go. A real local database, with two transactions of one process.
#include "holderfixture.h"

#include "ftrans.h"
#include "zradminl.h"
#include "zrbuf.h"
#include "zrcallbk.h"
#include "zrmetatypehandle.h"
#include "zrobjnote.h"

namespace {

// The holders whose stores a watcher was told of, by their values' objects'
// low identifier words.
struct NoteRecorder : ZrCallback {
  int Note(ZrObjectNote* note) {
    noted.push_back(note->object.GetRef().id.low);
    return 0;
  }
  std::vector<uint32_t> noted;
};

class DepthLocks : public testing::Test {
 protected:
  // The configuration's text.
  virtual const char* Settings() const = 0;
  // Whether Holder has its index "byValue".
  virtual bool Indexed() const { return true; }
  // Whether that index is unique.
  virtual bool Unique() const { return false; }
  // Each test runs in a process of its own: "extractBehavior" is read once
  // per process, and a parent that opened the database here would keep
  // this fixture's value for the tests it runs after.
  void SetUp() override {
    if (WillRunInOwnProcess()) return;
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << Settings();
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    unsetenv("ZRPATH");
    ASSERT_GE(InitZARN(ZrMultipleTransactions, "app", 1), 0);
    started_ = true;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string created, modified;
    ASSERT_NO_FATAL_FAILURE(MakeHolderDatabase(root_ + "/holders", root_ + "/db", created, modified, Indexed(), Unique()));
    assoc_ = std::make_unique<ZrAssoc>(&kSchema, kRows, created.c_str(), modified.c_str());
    ASSERT_EQ(dict_.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict_.Open(ZrString((root_ + "/holders").c_str()), 4, nullptr, 1), 0);
    ASSERT_EQ(db_.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db_.Open(ZrString((root_ + "/db").c_str()), 2, &dict_, 1), 0);
    open_ = true;
    ASSERT_EQ(owner_.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_EQ(other_.RegisterResource(&db_, nullptr, nullptr), 0);
  }
  void TearDown() override {
    if (open_) {
      EXPECT_EQ(db_.Close(), 0);
      EXPECT_EQ(dict_.Close(), 0);
    }
    if (started_) {
      ZrSetObjectRegistry(nullptr);
      DeinitZARN();
    }
  }
  // The holders b (1), c (2) and d (3) and the holder a (10) that
  // references those named (b alone unless others are named), stored and
  // committed; the database is opened again, so that a is read from its
  // record.
  void StoreHolders(std::vector<const ZrRef*> referenced = {}) {
    if (referenced.empty()) referenced = {&b_};
    ASSERT_GE(owner_.Begin(), 0);
    for (int32_t value : {1, 2, 3, 10}) {
      auto* holder = new Holder(value);
      ASSERT_EQ(holder->Assign(&db_, &owner_), 0);
      if (value == 10) {
        for (const ZrRef* ref : referenced) ASSERT_NO_FATAL_FAILURE(Reference(holder, *ref));
      }
      ASSERT_GE(holder->Store(FLAT, nullptr, nullptr), 0);
      ZrRef ref;
      holder->GetRef(ref);
      (value == 1 ? b_ : value == 2 ? c_ : value == 3 ? d_ : a_) = ref;
      holder->Forget(nullptr, nullptr);
    }
    ASSERT_GE(owner_.Commit(), 0);
    ASSERT_NO_FATAL_FAILURE(Reopen());
  }
  // The database closed and opened again, both transactions registered on
  // it.
  void Reopen() {
    ASSERT_EQ(db_.Close(), 0);
    ASSERT_EQ(db_.Open(ZrString((root_ + "/db").c_str()), 2, &dict_, 1), 0);
    ASSERT_EQ(owner_.RegisterResource(&db_, nullptr, nullptr), 0);
    ASSERT_EQ(other_.RegisterResource(&db_, nullptr, nullptr), 0);
  }
  // The holder of `od` loaded and locked DEEP.
  void GetLockedDeep(ZrOnDemand& od, ZrObject*& object) {
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    ASSERT_EQ(od.Lock(&deep_, nullptr), 0);
  }
  // The other transaction begun, with a write lock on the holder of `ref`
  // that it keeps until it ends.
  void OtherHolds(const ZrRef& ref) {
    ASSERT_GE(other_.Begin(), 0);
    ZrOnDemand od(ref, &db_, &other_);
    ASSERT_EQ(od.Lock(&flat_, nullptr), 0);
  }
  // Appends the holder of `ref` to the holder's set of on-demand references.
  void Reference(Holder* holder, const ZrRef& ref) {
    ZrOnDemand od(ref, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    EXPECT_EQ(holder->friends.Append(object, 0), 0);
    od.Unget(object, nullptr, nullptr);
  }
  // The holder's set then holds the holders of `refs` alone.
  void ReferenceOnly(Holder* holder, const std::vector<ZrRef>& refs) {
    ASSERT_EQ(holder->friends.Clear(), 0);
    for (const ZrRef& ref : refs) ASSERT_NO_FATAL_FAILURE(Reference(holder, ref));
  }
  // The other transaction's write lock on the holder of `ref`, given up
  // again.
  int OtherLock(const ZrRef& ref) {
    EXPECT_GE(other_.Begin(), 0);
    int result = 0;
    {
      ZrOnDemand od(ref, &db_, &other_);
      result = od.Lock(&flat_, nullptr);
    }
    other_.Abort();
    return result;
  }
  // The other transaction changes and stores the holders of `refs` and
  // commits.
  void OtherStores(const std::vector<ZrRef>& refs) {
    ASSERT_GE(other_.Begin(), 0);
    for (const ZrRef& ref : refs) {
      ZrOnDemand od(ref, &db_, &other_);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      static_cast<Holder*>(object)->value += 100;
      EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
      od.Unget(object, nullptr, nullptr);
    }
    ASSERT_GE(other_.Commit(), 0);
  }

  // The refused stores of the holder of `holder`, whose record holds
  // `value` and `references`, and a store after each (see the tests).
  void RefusedStoresLeaveTheRecord(const ZrRef& holder, int32_t value, std::vector<ZrRef> references) {
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_GE(db_.GetDictionary()->GetClassDesc(handle, ZrString("Holder")), 0);
    ASSERT_NE(handle, nullptr);
    int error = 0;
    ZrMetaType* type = handle->GetClassPtr(error, 3);
    ZrMetaPersClass* cls = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    ASSERT_NE(cls, nullptr);
    auto reopenAndRead = [&] {
      ASSERT_EQ(db_.Close(), 0);
      ASSERT_EQ(db_.Open(ZrString((root_ + "/db").c_str()), 2, &dict_, 1), 0);
      ASSERT_EQ(owner_.RegisterResource(&db_, nullptr, nullptr), 0);
      ASSERT_EQ(other_.RegisterResource(&db_, nullptr, nullptr), 0);
      ZrOnDemand od(holder, &db_, &owner_);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      EXPECT_EQ(static_cast<Holder*>(object)->value, value);
      EXPECT_EQ(static_cast<Holder*>(object)->friends.GetNum(), references.size());
      ASSERT_EQ(od.Lock(&deep_, nullptr), 0);
      for (const ZrRef& ref : {b_, c_, d_}) {
        if (ref.id.low == holder.id.low) continue;
        const bool held = std::any_of(references.begin(), references.end(),
                                      [&](const ZrRef& r) { return r.id.low == ref.id.low; });
        EXPECT_EQ(OtherLock(ref), held ? -2041 : 0) << "holder " << ref.id.low;
      }
      EXPECT_GE(od.Unlock(&deep_, nullptr), 0);
      od.Unget(object, nullptr, nullptr);
    };
    const struct {
      const char* name;
      bool buffer;  // the buffer stored, not the object
      bool files;   // inside an explicit file transaction
    } cases[] = {
        {"the object", false, false},
        {"its buffer without a file transaction", true, false},
        {"its buffer in an explicit file transaction", true, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      {
        ZrOnDemand od(holder, &db_, &owner_);
        ZrObject* object = nullptr;
        ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
        auto* held = static_cast<Holder*>(object);
        ASSERT_EQ(od.Lock(&deep_, nullptr), 0);
        // d locked by the other transaction while the holder is stored.
        ASSERT_GE(other_.Begin(), 0);
        {
          ZrOnDemand locked(d_, &db_, &other_);
          ASSERT_EQ(locked.Lock(&flat_, nullptr), 0);
        }
        ZrTransactionResource* resource = owner_.GetResource(&db_);
        ASSERT_NE(resource, nullptr);
        FileTransactionManager* manager = db_.InternalTransaction();
        ASSERT_NE(manager, nullptr);
        if (c.files) {
          ASSERT_GE(manager->Begin(resource, 0, 1), 0);
        }
        held->value = value + 5;
        std::vector<ZrRef> refused = references;
        refused.push_back(d_);
        ASSERT_NO_FATAL_FAILURE(ReferenceOnly(held, refused));
        if (c.buffer) {
          ZrRef ref = holder;
          ref.classId = cls->GetDatabaseClassId();
          ZrObjId id = ref.id;
          unsigned short exists = 0;
          ZrPersClassBuffer buffer(resource, id, 0, 0, exists, FLAT);
          ZrRecordHeader header(ref);
          buffer.WriteHeader(header);
          ASSERT_GE(cls->StoreData(cls->GetObjectAddress(object), &buffer, 8), 0);
          auto* admin = dynamic_cast<ZrLocalAdmin*>(db_.GetAdmin());
          ASSERT_NE(admin, nullptr);
          ZrBucket* bucket = nullptr;
          EXPECT_EQ(admin->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket), -2041);
        } else {
          EXPECT_EQ(held->Store(FLAT, nullptr, nullptr), -2041);
        }
        if (c.files) {
          EXPECT_GE(manager->Commit(resource, 0, 1), 0);
        }
        other_.Abort();
        EXPECT_EQ(OtherLock(d_), 0);
        for (const ZrRef& ref : references) EXPECT_EQ(OtherLock(ref), -2041);
        EXPECT_GE(od.Unlock(&deep_, nullptr), 0);
        od.Unget(object, nullptr, nullptr);
      }
      ASSERT_NO_FATAL_FAILURE(reopenAndRead());
      // Stored with c alone, then with the references it had again for the
      // next case.
      const std::vector<ZrRef> had = references;
      for (const std::vector<ZrRef>& next : {std::vector<ZrRef>{c_}, had}) {
        ZrOnDemand od(holder, &db_, &owner_);
        ZrObject* object = nullptr;
        ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
        auto* held = static_cast<Holder*>(object);
        value += 20;
        references = next;
        held->value = value;
        ASSERT_NO_FATAL_FAILURE(ReferenceOnly(held, references));
        EXPECT_EQ(held->Store(FLAT, nullptr, nullptr), 0);
        od.Unget(object, nullptr, nullptr);
        ASSERT_NO_FATAL_FAILURE(reopenAndRead());
      }
    }
  }

  const ZrLockSpec deep_{WRITEvWRITE, DEEP};
  const ZrLockSpec flat_{WRITEvWRITE, FLAT};
  TempDir dir_;
  std::string root_;
  bool started_ = false, open_ = false;
  std::unique_ptr<ZrAssoc> assoc_;
  ZrClassDict dict_;
  ZrBase db_;
  ZrTransaction owner_, other_;
  ZrRef a_, b_, c_, d_;
};

// Loads collect the sub-object queue of every object.
class StoredDepthLocks : public DepthLocks {
 protected:
  const char* Settings() const override { return "extractBehavior = 1\n"; }
};

// The default settings: a load collects the sub-object queue of an object
// only for a lock or watch with depth.
class LoadedDepthLocks : public DepthLocks {
 protected:
  const char* Settings() const override { return ""; }
};

// The default settings, and Holder without an index: an update reads the
// stored record for the references the descriptor holds.
class UnindexedDepthLocks : public DepthLocks {
 protected:
  const char* Settings() const override { return ""; }
  bool Indexed() const override { return false; }
};

// The default settings, and Holder's index "byValue" unique.
class UniqueDepthLocks : public DepthLocks {
 protected:
  const char* Settings() const override { return ""; }
  bool Unique() const override { return true; }
};

}  // namespace

// A holder locked DEEP by a transaction without an open level is stored at
// once: the holders its new references name are locked for that
// transaction (another's write lock on them is refused with -2041), those
// it no longer names are free again, and the holder itself stays locked.
TEST_F(StoredDepthLocks, ADeepLockReachesTheReferencesAStoreGivesAndLeavesTheDroppedOnes) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  ZrOnDemand od(a_, &db_, &owner_);
  ZrObject* object = nullptr;
  ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
  auto* a = static_cast<Holder*>(object);
  EXPECT_EQ(OtherLock(b_), -2041);
  EXPECT_EQ(OtherLock(c_), 0);
  const struct {
    const char* name;
    std::vector<ZrRef> references;
    int b, c;  // the other transaction's lock on b and c after the store
  } cases[] = {
      {"c added", {b_, c_}, -2041, -2041},
      {"b dropped", {c_}, 0, -2041},
      {"b again, c dropped", {b_}, -2041, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(a, c.references));
    ASSERT_EQ(a->Store(FLAT, nullptr, nullptr), 0);
    EXPECT_EQ(OtherLock(b_), c.b);
    EXPECT_EQ(OtherLock(c_), c.c);
    EXPECT_EQ(OtherLock(a_), -2041);
  }
  od.Unget(object, nullptr, nullptr);
}

// A store made in an open level is written at the commit, and the depth
// lock reaches the new reference at the store: another transaction's lock
// on it fails the store with -2041, which leaves the commit nothing of it
// to write; without that lock the commit succeeds and the reference is
// free again once the level has ended.
TEST_F(StoredDepthLocks, AQueuedStoreLocksItsNewReferences) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "c held by the other transaction" : "c free");
    ASSERT_GE(owner_.Begin(), 0);
    ZrOnDemand od(a_, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
    ASSERT_GE(other_.Begin(), 0);
    ZrOnDemand otherC(c_, &db_, &other_);
    if (held) {
      ASSERT_EQ(otherC.Lock(&flat_, nullptr), 0);
    }
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(object), {b_, c_}));
    if (held) {
      EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), -2041);
    } else {
      EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
    }
    od.Unget(object, nullptr, nullptr);
    EXPECT_EQ(owner_.Commit(), 0);
    other_.Abort();
    EXPECT_EQ(OtherLock(c_), 0);
  }
}

// A store in an open level whose new reference another transaction holds
// fails with -2041 and leaves nothing queued: once the other transaction
// let the reference go, the commit writes nothing of the failed store, so
// that after a reopen the holder has its value and its one reference, and
// the reference it asked for is free.
TEST_F(StoredDepthLocks, AQueuedStoreWhoseNewReferenceIsRefusedIsNotWrittenAtTheCommit) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  ASSERT_GE(owner_.Begin(), 0);
  {
    ZrOnDemand od(a_, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
    ASSERT_NO_FATAL_FAILURE(OtherHolds(c_));
    auto* a = static_cast<Holder*>(object);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(a, {b_, c_}));
    a->value = 99;
    EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), -2041);
    od.Unget(object, nullptr, nullptr);
  }
  other_.Abort();
  EXPECT_EQ(owner_.Commit(), 0);
  EXPECT_EQ(OtherLock(c_), 0);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ZrOnDemand od(a_, &db_, &owner_);
  ZrObject* object = nullptr;
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  EXPECT_EQ(static_cast<Holder*>(object)->value, 10);
  EXPECT_EQ(static_cast<Holder*>(object)->friends.GetNum(), 1u);
  od.Unget(object, nullptr, nullptr);
}

// A holder watched DEEP is stored with other references: the watcher is
// told of the stores of the holders it now references and no longer of
// those it dropped.
TEST_F(StoredDepthLocks, ADeepWatchFollowsTheReferencesAStoreGives) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  NoteRecorder watcher;
  const ZrWatchSpec watch(0x1, DEEP, ZrMethodRef(&watcher, &NoteRecorder::Note));
  ZrOnDemand od(a_, &db_, &owner_);
  ZrObject* object = nullptr;
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  auto* a = static_cast<Holder*>(object);
  ASSERT_EQ(od.Watch(&watch), 0);
  const struct {
    const char* name;
    std::vector<ZrRef> references;
    std::vector<uint32_t> noted;  // of the other transaction's stores of b and c
  } cases[] = {
      {"c added", {b_, c_}, {b_.id.low, c_.id.low}},
      {"b dropped", {c_}, {c_.id.low}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(a, c.references));
    ASSERT_EQ(a->Store(FLAT, nullptr, nullptr), 0);
    watcher.noted.clear();
    ASSERT_NO_FATAL_FAILURE(OtherStores({b_, c_}));
    EXPECT_EQ(watcher.noted, c.noted);
  }
  od.Unget(object, nullptr, nullptr);
}

// A holder read from its record and locked DEEP, by a lock on the loaded
// holder or by the load itself, locks the holders it references for its
// transaction: another transaction's write lock on them is refused with
// -2041, and a holder it does not reference stays free.
TEST_F(LoadedDepthLocks, ADeepLockOnALoadedObjectReachesItsReferences) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_, &c_}));
  for (const bool withLoad : {false, true}) {
    SCOPED_TRACE(withLoad ? "locked by the load" : "locked after the load");
    ZrOnDemand od(a_, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, withLoad ? &deep_ : nullptr, nullptr, 0), 0);
    if (!withLoad) {
      ASSERT_EQ(od.Lock(&deep_, nullptr), 0);
    }
    EXPECT_EQ(OtherLock(a_), -2041);
    EXPECT_EQ(OtherLock(b_), -2041);
    EXPECT_EQ(OtherLock(c_), -2041);
    EXPECT_EQ(OtherLock(d_), 0);
    EXPECT_GE(od.Unlock(&deep_, nullptr), 0);
    od.Unget(object, nullptr, nullptr);
    EXPECT_EQ(OtherLock(b_), 0);
    EXPECT_EQ(OtherLock(c_), 0);
  }
}

// A holder read from its record and watched DEEP: the watcher is told of
// the other transaction's stores of the holders it references.
TEST_F(LoadedDepthLocks, ADeepWatchOnALoadedObjectReachesItsReferences) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_, &c_}));
  NoteRecorder watcher;
  const ZrWatchSpec watch(0x1, DEEP, ZrMethodRef(&watcher, &NoteRecorder::Note));
  ZrOnDemand od(a_, &db_, &owner_);
  ZrObject* object = nullptr;
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  ASSERT_EQ(od.Watch(&watch), 0);
  ASSERT_NO_FATAL_FAILURE(OtherStores({b_, d_, c_}));
  EXPECT_EQ(watcher.noted, (std::vector<uint32_t>{b_.id.low, c_.id.low}));
  od.Unget(object, nullptr, nullptr);
}

// A holder locked DEEP and stored in an open level with a new reference
// and without an old one locks the holder it now references at once,
// before any commit, and lets the dropped one go; the abort of the level
// lets the new one go again.
TEST_F(LoadedDepthLocks, AStoreInAnOpenLevelLocksItsNewReferencesAtOnce) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_, &c_}));
  ZrOnDemand od(a_, &db_, &owner_);
  ZrObject* object = nullptr;
  ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
  ASSERT_GE(owner_.Begin(), 0);
  ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(object), {b_, d_}));
  EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(OtherLock(d_), -2041);
  EXPECT_EQ(OtherLock(c_), 0);
  EXPECT_EQ(OtherLock(b_), -2041);
  EXPECT_GE(owner_.Abort(), 0);
  EXPECT_EQ(OtherLock(d_), 0);
  od.Unget(object, nullptr, nullptr);
}

// A holder locked and watched DEEP and stored with a new reference, at once
// or in an open level whose stores a checkpoint writes: the new reference
// is locked and watched once, as the store without a level does it. The
// owner's own DEEP unlock of the new reference then lets it go (another
// transaction's lock on it is granted), and the DEEP unlock and unwatch of
// the holder let the others go, inside the same transaction. The level
// store is made in the transaction's level or in one nested in it and
// committed into it.
TEST_F(LoadedDepthLocks, AWrittenStoreLocksAndWatchesItsNewReferencesOnce) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_, &c_}));
  NoteRecorder watcher;
  const ZrWatchSpec watch(0x1, DEEP, ZrMethodRef(&watcher, &NoteRecorder::Note));
  const struct {
    const char* name;
    int levels;  // open when the holder is stored
  } cases[] = {
      {"without a level", 0},
      {"in the transaction's level", 1},
      {"in a nested level", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.levels > 0) {
      ASSERT_GE(owner_.Begin(), 0);
    }
    ZrOnDemand od(a_, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
    ASSERT_EQ(od.Watch(&watch), 0);
    for (int n = 1; n < c.levels; ++n) ASSERT_GE(owner_.Begin(), 0);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(object), {b_, d_}));
    EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
    for (int n = 1; n < c.levels; ++n) EXPECT_GE(owner_.Commit(), 0);
    if (c.levels > 0) {
      EXPECT_GE(owner_.CheckPoint(), 0);
    }
    EXPECT_EQ(OtherLock(d_), -2041);
    EXPECT_EQ(OtherLock(c_), 0);
    {
      ZrOnDemand d(d_, &db_, &owner_);
      EXPECT_GE(d.Unlock(&deep_, nullptr), 0);
    }
    EXPECT_EQ(OtherLock(d_), 0);
    EXPECT_EQ(OtherLock(b_), -2041);
    EXPECT_GE(od.Unlock(&deep_, &watch), 0);
    EXPECT_EQ(OtherLock(b_), 0);
    watcher.noted.clear();
    ASSERT_NO_FATAL_FAILURE(OtherStores({b_, d_}));
    EXPECT_EQ(watcher.noted, std::vector<uint32_t>{});
    // The holder references b and c again for the next case.
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(object), {b_, c_}));
    EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
    od.Unget(object, nullptr, nullptr);
    if (c.levels > 0) {
      EXPECT_GE(owner_.Commit(), 0);
    }
  }
}

// A holder locked DEEP and stored twice in open levels: the second store
// carries the lock from the references of the first, so that the
// reference the first added and the second dropped is free at once; the
// abort of the levels puts the lock back on the references the holder had
// before them. The second store is made in the first one's level or in
// one nested in it.
TEST_F(LoadedDepthLocks, ASecondStoreInTheLevelsCarriesTheLocksOfTheFirst) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_, &c_}));
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "in a nested level" : "in the same level");
    ASSERT_GE(owner_.Begin(), 0);
    ZrOnDemand od(a_, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
    auto* a = static_cast<Holder*>(object);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(a, {b_, d_}));
    EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
    if (nested) {
      ASSERT_GE(owner_.Begin(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(a, {c_}));
    EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
    EXPECT_EQ(OtherLock(b_), 0);
    EXPECT_EQ(OtherLock(c_), -2041);
    EXPECT_EQ(OtherLock(d_), 0);
    if (nested) {
      // The nested level's abort: the first store's references again.
      EXPECT_GE(owner_.Abort(), 0);
      EXPECT_EQ(OtherLock(b_), -2041);
      EXPECT_EQ(OtherLock(c_), 0);
      EXPECT_EQ(OtherLock(d_), -2041);
    }
    EXPECT_GE(owner_.CheckPoint(), 0);
    EXPECT_GE(od.Unlock(&deep_, nullptr), 0);
    EXPECT_EQ(OtherLock(b_), 0);
    EXPECT_EQ(OtherLock(c_), 0);
    EXPECT_EQ(OtherLock(d_), 0);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(a, {b_, c_}));
    EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
    od.Unget(object, nullptr, nullptr);
    EXPECT_GE(owner_.Commit(), 0);
  }
}

// A holder locked DEEP, stored with a new reference and deleted in an open
// level: the lock stays where the store put it. Once a checkpoint has
// written the level's work, the holder's DEEP unlock lets all its
// references go (as it does after the same store and delete without a
// level); the abort of a nested level puts it back on the references the
// holder had before.
TEST_F(LoadedDepthLocks, ADeleteAfterAStoreInALevelLeavesTheLockWhereTheStorePutIt) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_, &c_}));
  for (const bool aborted : {true, false}) {
    SCOPED_TRACE(aborted ? "nested level aborted" : "written by a checkpoint");
    ASSERT_GE(owner_.Begin(), 0);
    ZrOnDemand od(a_, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
    if (aborted) {
      ASSERT_GE(owner_.Begin(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(object), {b_, d_}));
    EXPECT_GE(object->Store(FLAT, nullptr, nullptr), 0);
    EXPECT_GE(object->Delete(FLAT, nullptr, nullptr), 0);
    EXPECT_EQ(OtherLock(c_), 0);
    EXPECT_EQ(OtherLock(d_), -2041);
    if (aborted) {
      EXPECT_GE(owner_.Abort(), 0);
      EXPECT_EQ(OtherLock(b_), -2041);
      EXPECT_EQ(OtherLock(c_), -2041);
      EXPECT_EQ(OtherLock(d_), 0);
      od.Unget(object, nullptr, nullptr);
      EXPECT_GE(owner_.Abort(), 0);
      continue;
    }
    EXPECT_GE(owner_.CheckPoint(), 0);
    EXPECT_EQ(OtherLock(b_), -2041);
    EXPECT_EQ(OtherLock(c_), 0);
    EXPECT_EQ(OtherLock(d_), -2041);
    EXPECT_GE(od.Unlock(&deep_, nullptr), 0);
    EXPECT_EQ(OtherLock(b_), 0);
    EXPECT_EQ(OtherLock(d_), 0);
    od.Unget(object, nullptr, nullptr);
    EXPECT_GE(owner_.Commit(), 0);
  }
}

// A holder read from its record, locked DEEP and stored with other
// references: the holder it now references is locked for its transaction
// and those it referenced before are free, also for a holder that
// referenced none.
TEST_F(LoadedDepthLocks, ADeepLockOnALoadedObjectFollowsItsStore) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_, &c_}));
  const struct {
    const char* name;
    const ZrRef& holder;
    std::vector<ZrRef> before;  // what the holder referenced
  } cases[] = {
      {"a, which referenced b and c", a_, {b_, c_}},
      {"b, which referenced none", b_, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZrOnDemand od(c.holder, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(object), {d_}));
    EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), 0);
    EXPECT_EQ(OtherLock(d_), -2041);
    for (const ZrRef& ref : c.before) EXPECT_EQ(OtherLock(ref), 0);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(object), c.before));
    EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), 0);
    EXPECT_GE(od.Unlock(&deep_, nullptr), 0);
    od.Unget(object, nullptr, nullptr);
    EXPECT_EQ(OtherLock(d_), 0);
  }
}


// Two holders locked DEEP by one transaction, a referencing b and c
// stored with b as its new reference (at once, or in an open level that a
// checkpoint writes): both locks stand on b through one lock entry. The
// DEEP unlock of either holder leaves b locked for the other (another
// transaction's lock on it is refused with -2041); the unlock of the
// second frees it.
TEST_F(LoadedDepthLocks, TwoDeepHoldersOfOneReferenceKeepItLockedUntilBothLetGo) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders({&b_}));
  const struct {
    const char* name;
    bool level;
    bool storerFirst;  // the holder whose store added b lets go first
  } cases[] = {
      {"at once, a unlocked first", false, false},
      {"at once, c unlocked first", false, true},
      {"in a level, a unlocked first", true, false},
      {"in a level, c unlocked first", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.level) {
      ASSERT_GE(owner_.Begin(), 0);
    }
    ZrOnDemand oa(a_, &db_, &owner_), oc(c_, &db_, &owner_);
    ZrObject* a = nullptr;
    ZrObject* holder = nullptr;
    ASSERT_EQ(oa.Get(a, nullptr, nullptr, 0), 0);
    ASSERT_EQ(oc.Get(holder, nullptr, nullptr, 0), 0);
    // c references nothing before its locked store.
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(holder), {}));
    ASSERT_GE(holder->Store(FLAT, nullptr, nullptr), 0);
    ASSERT_EQ(oa.Lock(&deep_, nullptr), 0);
    ASSERT_EQ(oc.Lock(&deep_, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(ReferenceOnly(static_cast<Holder*>(holder), {b_}));
    EXPECT_GE(holder->Store(FLAT, nullptr, nullptr), 0);
    if (c.level) {
      EXPECT_GE(owner_.CheckPoint(), 0);
    }
    EXPECT_EQ(OtherLock(b_), -2041);
    ZrOnDemand& first = c.storerFirst ? oc : oa;
    ZrOnDemand& second = c.storerFirst ? oa : oc;
    EXPECT_GE(first.Unlock(&deep_, nullptr), 0);
    EXPECT_EQ(OtherLock(b_), -2041);
    EXPECT_GE(second.Unlock(&deep_, nullptr), 0);
    EXPECT_EQ(OtherLock(b_), 0);
    oa.Unget(a, nullptr, nullptr);
    oc.Unget(holder, nullptr, nullptr);
    if (c.level) {
      EXPECT_GE(owner_.Commit(), 0);
    }
    EXPECT_EQ(OtherLock(b_), 0);
  }
}

// A holder locked DEEP and stored at level 0 with a new value and a new
// reference that another transaction holds a write lock on is refused with
// -2041 (the lock the new reference needs): as an object, whose store
// brackets the write in an internal file transaction, and as a buffer of
// the object held in memory, without a file transaction and inside an
// explicit one committed after the store. The record keeps the image it
// had, so that the holder read again after the database was opened again
// holds its old value and references, and a DEEP lock on it reaches those
// alone (b locked, c and d free). Stored afterwards with a value and a
// reference of its own (c), and with its old references again, it is read
// with them.
TEST_F(LoadedDepthLocks, AStoreRefusedForTheLockOfANewReferenceLeavesTheRecordAsItWas) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  ASSERT_NO_FATAL_FAILURE(RefusedStoresLeaveTheRecord(a_, 10, {b_}));
}

// The same for a holder of a class without an index that referenced
// nothing before (b): the record keeps its value and no reference.
TEST_F(UnindexedDepthLocks, AStoreRefusedForTheLockOfANewReferenceLeavesTheRecordAsItWas) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  ASSERT_NO_FATAL_FAILURE(RefusedStoresLeaveTheRecord(b_, 1, {}));
}

// Both transactions optimistic, without an open level: the other one loads
// a and changes it while a's own transaction stores a. A store that the
// unique index refuses (-2028: b's value) leaves a as it was, so that the
// other transaction's store of a is taken and a holds its value; a store
// taken makes that store a conflict (-2043) and a keeps the value stored.
TEST_F(UniqueDepthLocks, AStoreRefusedByAUniqueIndexLeavesAnOptimisticReaderNoConflict) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  const struct {
    const char* name;
    int32_t stored;  // the value the store gives a
    int store;
    int theirs;      // the other transaction's store
    int32_t held;    // a's value afterwards
  } cases[] = {
      {"a refused store", 1, ERR_ZR_UNIQUE_KEY, 0, 110},
      {"a store taken", 50, 0, ERR_ZR_OPTIMISTIC_CONFLICT, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The resources registered again by each reopen.
    owner_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    other_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    ZrOnDemand theirs(a_, &db_, &other_);
    ZrObject* their = nullptr;
    ASSERT_EQ(theirs.Get(their, nullptr, nullptr, 0), 0);
    {
      ZrOnDemand od(a_, &db_, &owner_);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      static_cast<Holder*>(object)->value = c.stored;
      EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), c.store);
      od.Unget(object, nullptr, nullptr);
    }
    static_cast<Holder*>(their)->value = 110;
    EXPECT_EQ(their->Store(FLAT, nullptr, nullptr), c.theirs);
    theirs.Unget(their, nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    ZrOnDemand od(a_, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    EXPECT_EQ(static_cast<Holder*>(object)->value, c.held);
    od.Unget(object, nullptr, nullptr);
  }
}

// A holder locked DEEP in an open level and given a new reference that the
// other transaction holds (c): its store fails with -2041 and is taken
// back. Once the holder's DEEP lock is let go, the other transaction locks
// and stores the holder, as it does where no store was tried: the
// withdrawn store keeps no write lock on its object until its transaction
// ends. The other transaction's abort leaves the holder with its value.
TEST_F(StoredDepthLocks, AQueuedStoreWhoseNewReferenceIsRefusedKeepsNoLockOnItsObject) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreHolders());
  for (bool store : {false, true}) {
    SCOPED_TRACE(store ? "a refused store" : "no store");
    ASSERT_GE(owner_.Begin(), 0);
    {
      ZrOnDemand od(a_, &db_, &owner_);
      ZrObject* object = nullptr;
      ASSERT_NO_FATAL_FAILURE(GetLockedDeep(od, object));
      ASSERT_NO_FATAL_FAILURE(OtherHolds(c_));
      auto* a = static_cast<Holder*>(object);
      ASSERT_NO_FATAL_FAILURE(ReferenceOnly(a, {b_, c_}));
      a->value = 99;
      if (store) {
        EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), -2041);
      }
      EXPECT_GE(od.Unlock(&deep_, nullptr), 0);
      od.Unget(object, nullptr, nullptr);
    }
    {
      ZrOnDemand theirs(a_, &db_, &other_);
      EXPECT_EQ(theirs.Lock(&flat_, nullptr), 0);
      ZrObject* their = nullptr;
      ASSERT_EQ(theirs.Get(their, nullptr, nullptr, 0), 0);
      static_cast<Holder*>(their)->value = 77;
      EXPECT_EQ(their->Store(FLAT, nullptr, nullptr), 0);
      theirs.Unget(their, nullptr, nullptr);
    }
    other_.Abort();
    EXPECT_EQ(owner_.Commit(), 0);
  }
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ZrOnDemand od(a_, &db_, &owner_);
  ZrObject* object = nullptr;
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  EXPECT_EQ(static_cast<Holder*>(object)->value, 10);
  EXPECT_EQ(static_cast<Holder*>(object)->friends.GetNum(), 1u);
  od.Unget(object, nullptr, nullptr);
}

// The default settings, for the optimistic transactions below.
class OptimisticHolders : public DepthLocks {
 protected:
  const char* Settings() const override { return ""; }

  // A new holder of `value` stored and committed by the owner, read from
  // its record after a reopen.
  void StoreCommitted(int32_t value, ZrRef& ref) {
    ASSERT_GE(owner_.Begin(), 0);
    auto* holder = new Holder(value);
    ASSERT_EQ(holder->Assign(&db_, &owner_), 0);
    ASSERT_GE(holder->Store(FLAT, nullptr, nullptr), 0);
    holder->GetRef(ref);
    holder->Forget(nullptr, nullptr);
    ASSERT_GE(owner_.Commit(), 0);
    ASSERT_NO_FATAL_FAILURE(Reopen());
  }
  // The owner's levels from `first` to `last` begun.
  void BeginLevels(int first, int last) {
    for (int level = first; level <= last; ++level) {
      ASSERT_EQ(owner_.Begin(), level);
    }
  }
  // The holder as the owner loads it: its value.
  void ExpectValue(const ZrRef& ref, int32_t value) {
    ZrOnDemand od(ref, &db_, &owner_);
    ZrObject* held = nullptr;
    ASSERT_EQ(od.Get(held, nullptr, nullptr, 0), 0);
    EXPECT_EQ(static_cast<Holder*>(held)->value, value);
    od.Unget(held, nullptr, nullptr);
  }
};

// The owner's transaction optimistic, the other's optimistic or
// pessimistic. The owner loads a holder at a level of its transaction (0:
// without one), the other transaction stores or deletes the holder and
// commits (or leaves it alone), and the owner then changes and stores the
// holder and commits. A change of the other's is a conflict (-2043)
// whatever the level of the load and the other's model: refused by the
// store at level 0, by the outermost commit at an open level; the holder
// keeps that change after a reopen (a deleted one stays deleted). Without
// one the owner's store is taken at every level.
TEST_F(OptimisticHolders, AChangeCommittedAfterAnOptimisticLoadIsAConflictAtEveryLevel) {
  IN_OWN_PROCESS();
  enum Change { kNone, kStore, kDelete };
  const struct {
    int loadLevel;
    Change change;
    bool pessimistic;  // the other transaction's model
  } cases[] = {
      {0, kStore, false},  {1, kStore, false},  {2, kStore, false}, {0, kDelete, false},
      {1, kDelete, false}, {2, kDelete, false}, {0, kNone, false},  {1, kNone, false},
      {2, kNone, false},   {0, kStore, true},   {1, kStore, true},  {2, kStore, true},
      {0, kDelete, true},  {1, kDelete, true},  {2, kDelete, true},
  };
  int32_t next = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "load at level " << c.loadLevel << ", change "
                                    << (c.change == kStore ? "stored" : c.change == kDelete ? "deleted" : "none")
                                    << (c.pessimistic ? " by a pessimistic transaction" : ""));
    // A holder of its own for each case, read from its record.
    ZrRef ref;
    ASSERT_NO_FATAL_FAILURE(StoreCommitted(next, ref));
    // The resources registered again by the reopen.
    owner_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    other_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, !c.pessimistic);
    ASSERT_NO_FATAL_FAILURE(BeginLevels(1, c.loadLevel));
    ZrOnDemand mine(ref, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_EQ(mine.Get(object, nullptr, nullptr, 0), 0);
    if (c.change != kNone) {
      ASSERT_GE(other_.Begin(), 0);
      ZrOnDemand theirs(ref, &db_, &other_);
      ZrObject* their = nullptr;
      ASSERT_EQ(theirs.Get(their, nullptr, nullptr, 0), 0);
      if (c.change == kDelete) {
        EXPECT_GE(their->Delete(FLAT, nullptr, nullptr), 0);
      } else {
        static_cast<Holder*>(their)->value = next + 1;
        EXPECT_GE(their->Store(FLAT, nullptr, nullptr), 0);
      }
      theirs.Unget(their, nullptr, nullptr);
      ASSERT_EQ(other_.Commit(), 0);
    }
    const int conflict = c.change == kNone ? 0 : ERR_ZR_OPTIMISTIC_CONFLICT;
    static_cast<Holder*>(object)->value = next + 2;
    EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), c.loadLevel == 0 ? conflict : 0);
    mine.Unget(object, nullptr, nullptr);
    for (int level = c.loadLevel - 1; level >= 0; --level) {
      EXPECT_EQ(owner_.Commit(), level == 0 ? conflict : level);
    }
    ASSERT_NO_FATAL_FAILURE(Reopen());
    {
      ZrOnDemand od(ref, &db_, &owner_);
      ZrObject* held = nullptr;
      const int loaded = od.Get(held, nullptr, nullptr, 0);
      if (c.change == kDelete) {
        EXPECT_EQ(loaded, ERR_ZR_DELETED_OBJECT);
      } else {
        ASSERT_EQ(loaded, 0);
        EXPECT_EQ(static_cast<Holder*>(held)->value, c.change == kStore ? next + 1 : next + 2);
        od.Unget(held, nullptr, nullptr);
      }
    }
    next += 10;
  }
}

// Both transactions optimistic, no other change. The owner loads a holder
// (at level 0 without a transaction, or in one at level 1 or 2), keeps it
// in memory, changes and stores it there and commits; then changes and
// stores it again in a later transaction at level 1 or 2 and commits. The
// owner's own committed store is no conflict for its next one: every store
// and commit is taken and the holder has the last value after a reopen.
TEST_F(OptimisticHolders, AnObjectKeptInMemoryIsStoredAgainInALaterTransaction) {
  IN_OWN_PROCESS();
  const struct {
    int firstLevel;
    int laterLevel;
  } cases[] = {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 2}};
  int32_t next = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first store at level " << c.firstLevel << ", later at level "
                                    << c.laterLevel);
    ZrRef ref;
    ASSERT_NO_FATAL_FAILURE(StoreCommitted(next, ref));
    owner_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    other_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    ASSERT_NO_FATAL_FAILURE(BeginLevels(1, c.firstLevel));
    ZrOnDemand mine(ref, &db_, &owner_);
    ZrObject* object = nullptr;
    ASSERT_EQ(mine.Get(object, nullptr, nullptr, 0), 0);
    static_cast<Holder*>(object)->value = next + 1;
    EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), 0);
    for (int level = c.firstLevel - 1; level >= 0; --level) {
      EXPECT_EQ(owner_.Commit(), level);
    }
    ASSERT_NO_FATAL_FAILURE(BeginLevels(1, c.laterLevel));
    static_cast<Holder*>(object)->value = next + 2;
    EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), 0);
    for (int level = c.laterLevel - 1; level >= 0; --level) {
      EXPECT_EQ(owner_.Commit(), level);
    }
    mine.Unget(object, nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    ExpectValue(ref, next + 2);
    next += 10;
  }
}

// Both transactions optimistic. A new holder stored at an open level and
// stored again, changed, at the same level or a nested one of the same
// transaction: its own first store is no conflict for the second, and the
// holder has the second value after a reopen.
TEST_F(OptimisticHolders, ANewObjectStoredAgainAtAnOpenLevelIsNoConflict) {
  IN_OWN_PROCESS();
  const struct {
    int newLevel;
    int againLevel;
  } cases[] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}};
  int32_t next = 700;
  owner_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "new at level " << c.newLevel << ", again at level " << c.againLevel);
    ZrRef ref;
    ASSERT_NO_FATAL_FAILURE(BeginLevels(1, c.newLevel));
    auto* holder = new Holder(next);
    ASSERT_EQ(holder->Assign(&db_, &owner_), 0);
    EXPECT_GE(holder->Store(FLAT, nullptr, nullptr), 0);
    holder->GetRef(ref);
    ASSERT_NO_FATAL_FAILURE(BeginLevels(c.newLevel + 1, c.againLevel));
    holder->value = next + 1;
    EXPECT_EQ(holder->Store(FLAT, nullptr, nullptr), 0);
    holder->Forget(nullptr, nullptr);
    for (int level = c.againLevel - 1; level >= 0; --level) {
      EXPECT_EQ(owner_.Commit(), level);
    }
    ASSERT_NO_FATAL_FAILURE(Reopen());
    owner_.GetResource(&db_)->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    ExpectValue(ref, next + 1);
    next += 10;
  }
}
