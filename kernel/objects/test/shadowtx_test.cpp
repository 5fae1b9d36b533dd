// The level bodies of batch and shadow resources: a batch without work
// commits with 0 and begins no storage transaction, the store order keys,
// nested batch levels merged into their parents or dropped, the deepest
// level's lists under DeleteODMGObject, and a second begin inside a shadow
// batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

#include "ftrans.h"
#include "testconfig.h"
#include "zrcommitpoint.h"
#include "trfixture.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrobjcodes.h"
#include "zridxstub.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrobjspace.h"

namespace {

// Counts the storage transactions begun, committed and aborted; a begin or
// commit answer set here is given instead (a failed commit has rolled the
// transaction back).
class CountingManager : public FileTransactionManager {
 public:
  int Begin(ZrTransactionContext* context, int nested, int user) override {
    ++begins;
    if (beginAnswer != 0) return beginAnswer;
    return FileTransactionManager::Begin(context, nested, user);
  }
  int Commit(ZrTransactionContext* context, int nested, int user) override {
    ++commits;
    if (commitAnswer != 0) {
      FileTransactionManager::Abort(context, nested, user);
      return commitAnswer;
    }
    return FileTransactionManager::Commit(context, nested, user);
  }
  int beginAnswer = 0;
  int commitAnswer = 0;
  void Abort(ZrTransactionContext* context, int nested, int user) override {
    ++aborts;
    FileTransactionManager::Abort(context, nested, user);
  }
  int begins = 0;
  int commits = 0;
  int aborts = 0;
};

// An open base with a storage transaction manager of its own.
class StorageBase : public OpenBase {
 public:
  explicit StorageBase(const char* name = "db", ZrAdmin* admin = nullptr) : OpenBase(ZrCommLocal, admin) {
    logicalName_ = ZrString(name);
    manager = new CountingManager;
    internalTransaction_ = manager;
  }
  ~StorageBase() override {
    delete manager;
    internalTransaction_ = nullptr;
  }
  CountingManager* manager;
};

struct Plain : ZrObject {
  explicit Plain(uint32_t low) { SetObjectId(ZrObjId(0, low, 0)); }
};

// Records the order of the stores the batch writes.
class OrderRegistry : public TestRegistry {
 public:
  int StoreObjects(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth, const ZrLockSpec* lock,
                   const ZrWatchSpec* watch, unsigned short onObject) override {
    stored.push_back(object->GetObjectId().low);
    return TestRegistry::StoreObjects(resource, object, depth, lock, watch, onObject);
  }
  std::vector<uint32_t> stored;
};

// Also records the deletes the batch writes, and answers the object-space
// entries of the test.
class SpaceRegistry : public OrderRegistry {
 public:
  ZrPtr2SurrTuple* EntryOf(ZrTransactionResource*, ZrObject*, const ZrObjId& id) override {
    for (ZrPtr2SurrTuple& entry : entries)
      if (entry.id == id) return &entry;
    return nullptr;
  }
  int DeleteByRef(ZrTransactionResource*, ZrRef& ref, ZrBase*, ZrDepthMode, const ZrLockSpec*,
                  const ZrWatchSpec*, unsigned short) override {
    deleted.push_back(ref);
    return 0;
  }
  std::vector<ZrPtr2SurrTuple> entries;
  std::vector<ZrRef> deleted;
};

}  // namespace

TEST(BatchTransaction, NoWorkCommitsWithZeroAndBeginsNoStorageTransaction) {
  TestRoot root;
  StorageBase base;
  ZrBatchTransaction batch(&base);
  ASSERT_EQ(batch.Begin(), 1);
  EXPECT_EQ(batch.Commit(), 0);
  EXPECT_EQ(base.manager->begins, 0);
  EXPECT_EQ(batch.Commit(), ERR_ZR_LEVEL_ZERO);
  EXPECT_EQ(batch.Abort(), ERR_ZR_LEVEL_ZERO);
}

// "descendingStoreOrder" of the database's section, else the top level,
// else "reverseStoreOrder" in the same two places.
TEST(BatchTransaction, StoreOrderKeys) {
  TestRoot root;
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;  // section, key (value 1 or 0)
    std::vector<uint32_t> order;
  };
  const std::vector<uint32_t> ascending = {3, 5, 9}, descending = {9, 5, 3};
  const Case cases[] = {
      {{}, ascending},
      {{{"databases\\db", "descendingStoreOrder=1"}}, descending},
      {{{"", "descendingStoreOrder=1"}}, descending},
      {{{"databases\\other", "descendingStoreOrder=1"}}, ascending},
      {{{"", "reverseStoreOrder=1"}}, descending},
      {{{"databases\\db", "descendingStoreOrder=0"}, {"", "reverseStoreOrder=1"}}, ascending},
  };
  for (const Case& c : cases) {
    TestConfig config;
    std::string label;
    for (const auto& k : c.keys) {
      const size_t eq = k.second.find('=');
      config.Set(k.first, k.second.substr(0, eq), k.second.substr(eq + 1));
      label += k.first + "|" + k.second + " ";
    }
    PublishedConfig published(&config);
    StorageBase base("db");
    OrderRegistry registry;
    ZrBatchTransaction batch(&base);
    auto* a = new Plain(5);
    auto* b = new Plain(9);
    auto* d = new Plain(3);
    ASSERT_EQ(batch.Begin(), 1);
    EXPECT_EQ(batch.RegisterStore(a), 0);
    EXPECT_EQ(batch.RegisterStore(b), 0);
    EXPECT_EQ(batch.RegisterStore(d), 0);
    EXPECT_EQ(batch.Commit(), 0) << label;
    EXPECT_EQ(registry.stored, c.order) << label;
    EXPECT_EQ(base.manager->begins, 1);
    EXPECT_EQ(base.manager->commits, 1);
    EXPECT_EQ(batch.GetStoreList().GetCount(), 0u);
    EXPECT_EQ(a->GetLinkCount(), 1u);  // the list's link went back
    a->Forget(nullptr, nullptr);
    b->Forget(nullptr, nullptr);
    d->Forget(nullptr, nullptr);
  }
}

// A failed store aborts the storage transaction and is the result; an
// optimistic transaction tries every store.
TEST(BatchTransaction, FailedStoreAbortsTheStorageTransaction) {
  TestRoot root;
  for (bool optimistic : {false, true}) {
    StorageBase base;
    OrderRegistry registry;
    registry.storeAnswer = -2040;
    ZrBatchTransaction batch(&base);
    if (optimistic) batch.ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    auto* a = new Plain(1);
    auto* b = new Plain(2);
    ASSERT_EQ(batch.Begin(), 1);
    batch.RegisterStore(a);
    batch.RegisterStore(b);
    EXPECT_EQ(batch.Commit(), -2040);
    EXPECT_EQ(registry.stored.size(), optimistic ? 2u : 1u);
    EXPECT_EQ(base.manager->aborts, 1);
    EXPECT_EQ(base.manager->commits, 0);
    EXPECT_EQ(batch.GetStoreList().GetCount(), 0u);
    a->Forget(nullptr, nullptr);
    b->Forget(nullptr, nullptr);
  }
}

// Level 2 collects in a nested resource: a commit merges it into level 1,
// an abort drops what it collected.
TEST(BatchTransaction, NestedLevelsMergeOrDrop) {
  TestRoot root;
  StorageBase base;
  OrderRegistry registry;
  ZrBatchTransaction batch(&base);
  auto* a = new Plain(1);
  auto* b = new Plain(2);
  ASSERT_EQ(batch.Begin(), 1);
  batch.RegisterStore(a);
  ASSERT_EQ(batch.Begin(), 2);
  batch.RegisterStore(b);
  EXPECT_EQ(batch.GetStoreList().GetCount(), 1u);  // level 2 keeps its own
  ASSERT_EQ(batch.Begin(), 3);
  auto* c = new Plain(3);
  batch.RegisterStore(c);
  EXPECT_EQ(batch.Abort(), 2);  // c is dropped
  EXPECT_EQ(c->GetLinkCount(), 1u);
  EXPECT_EQ(batch.Commit(), 0);  // a nested commit answers 0
  EXPECT_EQ(batch.GetLevel(), 1);
  EXPECT_EQ(batch.GetStoreList().GetCount(), 2u) << "merged into level 1";
  EXPECT_TRUE(registry.stored.empty());
  EXPECT_EQ(batch.Commit(), 0);
  EXPECT_EQ(batch.GetLevel(), 0);
  EXPECT_EQ(registry.stored, (std::vector<uint32_t>{1, 2}));
  for (Plain* p : {a, b, c}) p->Forget(nullptr, nullptr);
}

// DeleteODMGObject works on the lists of the deepest level: at level 2 it
// takes the object off what level 2 collected, and with the flag the
// object's reference, with the class its object-space entry names, is
// deleted at the outermost commit. An object without entry, or whose entry
// names no class, makes the flag form fail with -2050 and stays listed.
TEST(BatchTransaction, DeleteODMGObjectWorksOnTheDeepestLevel) {
  TestRoot root;
  StorageBase base;
  SpaceRegistry registry;
  ZrMetaTypeHandle named(ZrClassId(77, 3), nullptr);
  auto* a = new Plain(1);
  auto* b = new Plain(2);  // no entry
  auto* c = new Plain(3);  // an entry without class
  auto* d = new Plain(4);
  registry.entries.resize(2);
  registry.entries[0].id = a->GetObjectId();
  registry.entries[0].handle = &named;
  registry.entries[1].id = c->GetObjectId();
  ZrBatchTransaction batch(&base);
  ASSERT_EQ(batch.Begin(), 1);
  ASSERT_EQ(batch.Begin(), 2);
  for (Plain* p : {a, b, c, d}) ASSERT_EQ(batch.RegisterStore(p), 0);
  EXPECT_EQ(batch.DeleteODMGObject(b, 1), -2050);
  EXPECT_EQ(batch.DeleteODMGObject(c, 1), -2050);
  EXPECT_EQ(batch.DeleteODMGObject(d, 0), 0);
  EXPECT_EQ(batch.DeleteODMGObject(a, 1), 0);
  EXPECT_EQ(a->GetLinkCount(), 1u);  // the level's list gave its link back
  EXPECT_EQ(d->GetLinkCount(), 1u);
  EXPECT_EQ(batch.Commit(), 0);
  EXPECT_EQ(batch.Commit(), 0);
  EXPECT_EQ(registry.stored, (std::vector<uint32_t>{2, 3}));
  ASSERT_EQ(registry.deleted.size(), 1u);
  EXPECT_EQ(registry.deleted[0].id.low, 1u);
  EXPECT_EQ(registry.deleted[0].classId.number, 77);
  EXPECT_EQ(registry.deleted[0].classId.version, 3);
  for (Plain* p : {a, b, c, d}) p->Forget(nullptr, nullptr);
}

// The read-consistent set holds one link on every object that entered it
// as an object (MakeReadConsistent, a delete in an optimistic batch) and
// gives it back when the outermost level ends, by commit or by abort, in
// either kind; an entry made by reference holds no link and takes none.
TEST(ReadConsistentSet, TheEndOfTheOutermostLevelGivesBackItsLinks) {
  struct Case {
    const char* name;
    bool shadow;
    bool optimisticDelete;
    bool commit;
  };
  const Case cases[] = {
      {"batch commit", false, false, true},
      {"batch abort", false, false, false},
      {"shadow commit", true, false, true},
      {"shadow abort", true, false, false},
      {"optimistic delete, commit", false, true, true},
      {"optimistic delete, abort", false, true, false},
  };
  for (const Case& c : cases) {
    TestRoot root;
    AuthAdmin admin{false};
    StorageBase base("db", &admin);
    SpaceRegistry registry;
    ZrTransaction transaction;
    ZrTransactionResource* resource = nullptr;
    if (c.shadow) resource = new ZrShadowTransaction(&base);
    else resource = new ZrBatchTransaction(&base);
    ASSERT_EQ(transaction.AttachResource(resource), 0);
    if (c.optimisticDelete) resource->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
    root->SetCurrentTransaction(&transaction);
    ASSERT_EQ(transaction.Begin(), 1);
    auto* object = new ZrObject;
    auto* byReference = new ZrObject;
    ASSERT_EQ(object->_Assign(&base, nullptr), 0);
    ASSERT_EQ(byReference->_Assign(&base, nullptr), 0);
    if (c.optimisticDelete) {
      EXPECT_EQ(object->Delete(FLAT, nullptr, nullptr), 0) << c.name;
    }
    else EXPECT_EQ(object->MakeReadConsistent(), 0) << c.name;
    EXPECT_EQ(object->GetLinkCount(), 2u) << c.name;
    ZrRef reference;
    EXPECT_EQ(resource->AddReadConsistentObject(byReference->GetID(reference)), 0);
    EXPECT_EQ(resource->GetNumReadConsistentObjects(), 2u);
    if (c.commit) transaction.Commit();
    else EXPECT_EQ(transaction.Abort(), 0) << c.name;
    EXPECT_EQ(resource->GetNumReadConsistentObjects(), 0u) << c.name;
    EXPECT_EQ(object->GetLinkCount(), 1u) << c.name;
    EXPECT_EQ(byReference->GetLinkCount(), 1u) << c.name;
    root->SetCurrentTransaction(nullptr);
    object->Forget(nullptr, nullptr);
    byReference->Forget(nullptr, nullptr);
  }
}

TEST(ShadowTransaction, SecondBeginInsideShadowBatch) {
  TestRoot root;
  StorageBase base;
  OrderRegistry registry;
  ZrShadowTransaction shadow(&base);
  shadow.SetShadowState(1);
  ASSERT_EQ(shadow.Begin(), 1);
  EXPECT_EQ(shadow.IsInShadowBatch(), 1);
  EXPECT_EQ(shadow.Begin(), ERR_ZR_NESTED_NOT_SUPPORTED);
  auto* a = new Plain(4);
  EXPECT_EQ(shadow.RegisterStore(a), 0);  // collected inside the batch
  EXPECT_EQ(shadow.Commit(), 0);
  EXPECT_EQ(shadow.GetShadowState(), 0);
  EXPECT_EQ(registry.stored, (std::vector<uint32_t>{4}));
  EXPECT_EQ(base.manager->begins, 1);
  a->Forget(nullptr, nullptr);

  ZrShadowTransaction gone(nullptr);
  EXPECT_EQ(gone.Begin(), ERR_ZR_BASE_MISSING);
}

// With refresh on abort an open level gets a nested resource when a shadow
// batch begins inside it; the batch collects there and is written at its
// commit (without a storage transaction of its own inside the open level),
// or dropped at its abort.
TEST(ShadowTransaction, ShadowBatchInsideAnOpenLevel) {
  TestRoot root;
  StorageBase base;
  OrderRegistry registry;
  ZrShadowTransaction shadow(&base);
  ASSERT_EQ(shadow.SetRefreshOnAbort(1), 0);
  ASSERT_EQ(shadow.Begin(), 1);
  auto* a = new Plain(6);
  auto* b = new Plain(7);
  EXPECT_EQ(shadow.RegisterStore(a), 4001);  // outside a batch: written through
  shadow.SetShadowState(1);
  ASSERT_EQ(shadow.Begin(), 2);
  EXPECT_EQ(shadow.RegisterStore(a), 0);
  EXPECT_EQ(a->GetLinkCount(), 2u);
  EXPECT_EQ(shadow.Abort(), 1);
  EXPECT_EQ(a->GetLinkCount(), 1u);  // dropped with the level
  EXPECT_EQ(shadow.GetShadowState(), 0);
  shadow.SetShadowState(1);
  ASSERT_EQ(shadow.Begin(), 2);
  EXPECT_EQ(shadow.RegisterStore(b), 0);
  EXPECT_EQ(shadow.Commit(), 1);
  EXPECT_EQ(registry.stored, (std::vector<uint32_t>{7}));
  EXPECT_EQ(base.manager->begins, 0);
  EXPECT_EQ(b->GetLinkCount(), 1u);
  EXPECT_EQ(shadow.RegisterStore(b), 4001);  // the level's own resource went
  a->Forget(nullptr, nullptr);
  b->Forget(nullptr, nullptr);
}

namespace {

// Records the objects the resource asks to read again.
class ReloadRegistry : public TestRegistry {
 public:
  int ReloadObjects(ZrTransactionResource*, const ZrUniqueRefs& references) override {
    std::vector<uint32_t> round;
    ZrHashIterator iterator;
    for (_ZrUREntry* entry = references.FirstUREntry(iterator); entry != nullptr;
         entry = references.NextUREntry(iterator)) {
      ZrRef ref;
      ZrUniqueRefs::GetRef(entry, ref);
      round.push_back(ref.id.low);
    }
    std::sort(round.begin(), round.end());
    reloaded.push_back(round);
    return 0;
  }
  std::vector<std::vector<uint32_t>> reloaded;
};

}  // namespace

// With refresh on abort, an aborted level reads again only the objects it
// touched; the enclosing level keeps its own, read again at its abort.
// Both kinds do so; without refresh on abort nothing is read.
TEST(RefreshOnAbort, AnAbortedLevelReloadsOnlyWhatItTouched) {
  TestRoot root;
  for (bool shadowKind : {true, false}) {
    for (unsigned short refresh : {1, 0}) {
      SCOPED_TRACE(std::string(shadowKind ? "shadow" : "batch") + (refresh ? " refresh" : ""));
      StorageBase base;
      ReloadRegistry registry;
      std::unique_ptr<ZrTransactionResource> resource;
      if (shadowKind) resource.reset(new ZrShadowTransaction(&base));
      else resource.reset(new ZrBatchTransaction(&base));
      resource->SetRefreshOnAbort(refresh);
      auto* a = new Plain(1);
      auto* b = new Plain(2);
      auto* c = new Plain(3);
      ASSERT_EQ(resource->Begin(), 1);
      resource->RegisterStore(a);
      ASSERT_EQ(resource->Begin(), 2);
      resource->RegisterStore(b);
      resource->RegisterStore(c);
      EXPECT_EQ(resource->Abort(), 1);
      EXPECT_EQ(resource->Abort(), 0);
      using Rounds = std::vector<std::vector<uint32_t>>;
      const Rounds expected = refresh ? Rounds{{2, 3}, {1}} : Rounds{};
      EXPECT_EQ(registry.reloaded, expected);
      resource.reset();
      a->Forget(nullptr, nullptr);
      b->Forget(nullptr, nullptr);
      c->Forget(nullptr, nullptr);
    }
  }
}


namespace {

// An index service with transactions whose commit answers as set.
class CountingIndexService : public ZrStubIndexService {
 public:
  CountingIndexService() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  unsigned short HasTransactions() const override { return 1; }
  int CommitTransaction(ZrTransactionResource*) override {
    ++commits;
    return commitAnswer;
  }
  int AbortTransaction(ZrTransactionResource*) override {
    ++aborts;
    return 0;
  }
  int commitAnswer = 0;
  int commits = 0;
  int aborts = 0;
};

}  // namespace

// The outermost commit of a shadow resource with one index service, each
// step failing in turn: a storage begin that fails ends the commit before
// the index services are asked (they abort the level); a failed index
// commit rolls the storage transaction back; a failed storage commit is
// the result. Storage codes come back as the base maps them (-313, disk
// full, is -2034). A positive index answer is the result only when nothing
// failed.
TEST(ShadowTransaction, OutermostCommitStepsAndTheirFailures) {
  TestRoot root;
  struct Case {
    const char* name;
    int storageBegin, indexCommit, storageCommit;
    int result;
    int begins, storageCommits, storageAborts, indexCommits, indexAborts;
  };
  const Case kCases[] = {
      {"nothing fails", 0, 0, 0, 0, 1, 1, 0, 1, 0},
      {"storage begin", -313, 0, 0, -2034, 1, 0, 0, 0, 1},
      {"index commit", 0, -2040, 0, -2040, 1, 0, 1, 1, 1},
      {"positive index answer", 0, 2026, 0, 2026, 1, 1, 0, 1, 0},
      {"storage commit", 0, 0, -313, -2034, 1, 1, 0, 1, 0},
      {"storage commit after a positive index answer", 0, 2026, -313, -2034, 1, 1, 0, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StorageBase base;
    base.manager->beginAnswer = c.storageBegin;
    base.manager->commitAnswer = c.storageCommit;
    CountingIndexService index;
    index.commitAnswer = c.indexCommit;
    ZrShadowTransaction shadow(&base);
    ASSERT_EQ(shadow.AddIndexService(&index), 0);
    ASSERT_EQ(shadow.Begin(), 1);
    EXPECT_EQ(shadow.Commit(), c.result);
    EXPECT_EQ(shadow.GetLevel(), 0);
    EXPECT_EQ(base.manager->begins, c.begins);
    EXPECT_EQ(base.manager->commits, c.storageCommits);
    EXPECT_EQ(base.manager->aborts, c.storageAborts);
    EXPECT_EQ(index.commits, c.indexCommits);
    EXPECT_EQ(index.aborts, c.indexAborts);
  }
}

namespace {

std::vector<int> passedPoints;
void RecordPoint(ZrLocalCommitPoint point, uint32_t) { passedPoints.push_back(point); }

}  // namespace

// The commit's observer is called at the outermost commit only: after the
// index commit, and before the storage commit unless an earlier step
// failed; a commit whose storage transaction cannot begin reaches neither
// point. Without an observer the commit runs as before.
TEST(ShadowTransaction, TheCommitObserverSeesThePointsOfTheOutermostCommit) {
  TestRoot root;
  const struct {
    const char* name;
    int storageBegin, indexCommit;
    bool nested;
    std::vector<int> points;
  } kCases[] = {
      {"nothing fails", 0, 0, false, {ZR_COMMIT_INDEXES_COMMITTED, ZR_COMMIT_BEFORE_STORAGE_COMMIT}},
      {"index commit fails", 0, -2040, false, {ZR_COMMIT_INDEXES_COMMITTED}},
      {"storage begin fails", -313, 0, false, {}},
      {"a nested level", 0, 0, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StorageBase base;
    base.manager->beginAnswer = c.storageBegin;
    CountingIndexService index;
    index.commitAnswer = c.indexCommit;
    ZrShadowTransaction shadow(&base);
    ASSERT_EQ(shadow.AddIndexService(&index), 0);
    ASSERT_EQ(shadow.Begin(), 1);
    if (c.nested) { ASSERT_EQ(shadow.Begin(), 2); }
    passedPoints.clear();
    EXPECT_EQ(ZrSetLocalCommitObserver(RecordPoint), nullptr);
    shadow.Commit();
    EXPECT_EQ(ZrSetLocalCommitObserver(nullptr), RecordPoint);
    EXPECT_EQ(passedPoints, c.points);
    if (c.nested) {
      EXPECT_EQ(shadow.Commit(), 0);
      EXPECT_EQ(passedPoints, c.points);  // no observer any more
    }
  }
}

namespace {

// A server that begins, commits and aborts levels: the level it answers,
// or the failure set for the next commit.
class LevelConnection : public LogConnection {
 public:
  LevelConnection() : LogConnection("c", &log) {}
  int BeginTransaction(ZrTransaction*) override { return ++level; }
  int CommitTransaction(ZrTransaction*) override {
    --level;
    return commitAnswer != 0 ? commitAnswer : level;
  }
  int AbortTransaction(ZrTransaction*) override { return --level; }
  std::vector<std::string> log;
  int level = 0;
  int commitAnswer = 0;
};

// A shadow resource of a remote base whose server is a LevelConnection.
struct RemoteShadow {
  RemoteShadow() { base.SetConnection(&connection); }
  TestRoot root;
  LevelConnection connection;
  OpenBase base{ZrCommRemote};
  ZrShadowTransaction shadow{&base};
};

}  // namespace

// The client keeps the images of a remote base's levels in its buffer
// collection. An inner level that the server committed passes its images
// to the enclosing level; one that was aborted, or whose commit failed,
// gives them up, so that a later level does not read an image of the
// level that did not happen.
TEST(ShadowTransaction, RemoteInnerLevelsPassOnOrGiveUpTheirClientImages) {
  struct Case {
    const char* name;
    int commitAnswer;  // 0: commit, else the failure of the commit; 1: abort
    bool passedOn;
  };
  const Case cases[] = {
      {"committed", 0, true},
      {"commit failed", -2506, false},
      {"aborted", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteShadow remote;
    LevelConnection& connection = remote.connection;
    ZrShadowTransaction& shadow = remote.shadow;
    ASSERT_EQ(shadow.InitBufferCollection(4, 100, 0, 0), 0);
    ASSERT_EQ(shadow.Begin(), 1);
    ASSERT_EQ(shadow.Begin(), 2);
    // An image of the inner level, held as the client's object cache holds
    // the images it keeps.
    ZrObjId id(0, 41, 0);
    unsigned short exists = 0;
    const uint32_t headerSize = ZrRecordHeader::kSize;
    ZrBufInfo* image = shadow.RegisterBuffer(id, exists, headerSize, ZR_BUFREG_NEW, -1);
    ASSERT_NE(image, nullptr);
    ZrRecordHeader header(ZrRef(id, 0, ZrClassId(7, 0)));
    ASSERT_EQ(image->WriteHeader(header), headerSize);
    image->ClrWaitForOtherThreads();
    image->Hold();
    shadow.ReleaseBuffer(image);
    connection.commitAnswer = c.commitAnswer < 0 ? c.commitAnswer : 0;
    if (c.commitAnswer == 1)
      EXPECT_EQ(shadow.Abort(), 1);
    else
      EXPECT_EQ(shadow.Commit(), c.commitAnswer < 0 ? c.commitAnswer : 1);
    EXPECT_EQ(shadow.GetLevel(), 1);
    // The enclosing level, and a new inner level after it, read the image
    // only when it was passed on.
    {
      ZrPersClassBuffer enclosing(&shadow, DEEP), again(&shadow, DEEP);
      for (ZrPersClassBuffer* read : {&enclosing, &again}) {
        SCOPED_TRACE(read == &again ? "new inner level" : "enclosing level");
        if (read == &again) {
          ASSERT_EQ(shadow.Begin(), 2);
        }
        unsigned short found = 0;
        ASSERT_EQ(read->Register(found, id, exists, -1, ZR_BUFREG_READ, 0), 0);
        // (The new inner level finds the enclosing level's buffer in any
        // case; only its image tells.)
        if (read == &enclosing) {
          EXPECT_EQ(exists != 0, c.passedOn);
        }
        ZrRecordHeader back;
        read->ReadHeader(back);
        EXPECT_EQ(back.low, c.passedOn ? 41u : 0u);
      }
    }
    connection.commitAnswer = 0;
    EXPECT_EQ(shadow.Abort(), 1);
    EXPECT_EQ(shadow.Abort(), 0);
  }
}

// With refresh on abort, a shadow batch that is aborted, or whose write
// fails at its commit, reads again the objects it touched, as a level of
// either kind does: inside an open level only its own, as the outermost
// level all of them.
TEST(RefreshOnAbort, AnAbortedOrFailedShadowBatchReloadsWhatItTouched) {
  TestRoot root;
  for (bool commits : {false, true}) {
    for (bool nested : {true, false}) {
      SCOPED_TRACE(std::string(commits ? "failed commit" : "abort") + (nested ? " inside an open level" : ""));
      StorageBase base;
      ReloadRegistry registry;
      ZrShadowTransaction shadow(&base);
      ASSERT_EQ(shadow.SetRefreshOnAbort(1), 0);
      auto* a = new Plain(1);
      auto* b = new Plain(2);
      if (nested) {
        ASSERT_EQ(shadow.Begin(), 1);
        shadow.RegisterStore(a);
      }
      shadow.SetShadowState(1);
      ASSERT_EQ(shadow.Begin(), nested ? 2 : 1);
      EXPECT_EQ(shadow.RegisterStore(b), 0);
      registry.storeAnswer = -2040;
      EXPECT_EQ(commits ? shadow.Commit() : shadow.Abort(), commits ? -2040 : nested ? 1 : 0);
      EXPECT_EQ(shadow.GetLevel(), nested ? 1 : 0);
      using Rounds = std::vector<std::vector<uint32_t>>;
      EXPECT_EQ(registry.reloaded, (Rounds{{2}}));
      if (nested) {
        EXPECT_EQ(shadow.Abort(), 0);
        EXPECT_EQ(registry.reloaded, (Rounds{{2}, {1}}));
      }
      EXPECT_EQ(shadow.GetTouchedSet().GetNum(), 0u);
      a->Forget(nullptr, nullptr);
      b->Forget(nullptr, nullptr);
    }
  }
}

// With refresh on abort, the levels of a remote base read their objects
// again as local ones do: an aborted level only what it touched, a level
// that the server failed to commit what it and its committed inner levels
// touched; the outermost end leaves no touched object behind.
TEST(RefreshOnAbort, RemoteLevelsReloadWhatTheyTouched) {
  using Rounds = std::vector<std::vector<uint32_t>>;
  struct Case {
    const char* name;
    bool innerCommits;
    int outerCommit;  // 0: the outer level is aborted, else the commit's answer (1: success)
    Rounds reloaded;
  };
  const Case cases[] = {
      {"aborted in turn", false, 0, Rounds{{2}, {1}}},
      {"inner committed, outer failed", true, -2506, Rounds{{1, 2}}},
      {"both committed", true, 1, Rounds{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteShadow remote;
    LevelConnection& connection = remote.connection;
    ZrShadowTransaction& shadow = remote.shadow;
    ReloadRegistry registry;
    ASSERT_EQ(shadow.SetRefreshOnAbort(1), 0);
    auto* a = new Plain(1);
    auto* b = new Plain(2);
    ASSERT_EQ(shadow.Begin(), 1);
    shadow.RegisterStore(a);
    ASSERT_EQ(shadow.Begin(), 2);
    shadow.RegisterStore(b);
    EXPECT_EQ(c.innerCommits ? shadow.Commit() : shadow.Abort(), 1);
    if (c.outerCommit == 0) {
      EXPECT_EQ(shadow.Abort(), 0);
    } else {
      connection.commitAnswer = c.outerCommit < 0 ? c.outerCommit : 0;
      EXPECT_EQ(shadow.Commit(), c.outerCommit < 0 ? c.outerCommit : 0);
    }
    EXPECT_EQ(registry.reloaded, c.reloaded);
    EXPECT_EQ(shadow.GetTouchedSet().GetNum(), 0u);
    a->Forget(nullptr, nullptr);
    b->Forget(nullptr, nullptr);
  }
}
