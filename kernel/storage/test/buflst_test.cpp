// The buffer collection and the update queue of a commit: link counting of
// the collection's elements, the space and index cases, and the queue's
// superseded operations, nested commits, deferred index changes on two
// member paths, storage clusters, failures, aborts and the operation pool,
// against an administration object that records what reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dbfixture.h"
#include "objdoor.h"
#include "zradminl.h"
#include "zrbuf.h"
#include "zrbuckl.h"
#include "zrbuflst.h"
#include "zridxstub.h"
#include "zrobjmgr.h"
#include "zrsubobjq.h"
#include "zridxstr.h"
#include "transact.h"
#include "zrtrares.h"

namespace {

// Notes every record write, removal, index change and internal record.
class RecordingAdmin : public ZrLocalAdmin {
 public:
  explicit RecordingAdmin(ZrBase* base) : ZrLocalAdmin(base, 0) {}
  int WriteObjectBuffer(Resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock, Watch, int operation, uint32_t,
                        ZrBucket*&) override {
    operations.push_back(operation);
    const uint32_t length = buffer != nullptr && buffer->GetBufInfo() != nullptr ? buffer->GetBufInfo()->dataLength : 0;
    log.push_back("store " + RefText(ref) + " " + std::to_string(length));
    return Answer(ref);
  }
  int DeleteObjectBuffer(Resource, ZrRef& ref, int, Lock, Watch, int operation, uint32_t, ZrBucket*&) override {
    if (onDelete) onDelete(ref);
    operations.push_back(operation);
    log.push_back("delete " + RefText(ref));
    return Answer(ref);
  }
  int IndexMember(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key, ZrIndexDataStream* oldKey) override {
    log.push_back("index " + RefText(ref) + " " + member.StrGet() + " " + Key(oldKey) + ">" + Key(key));
    return 0;
  }
  int UnIndexMember(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key) override {
    log.push_back("unindex " + RefText(ref) + " " + member.StrGet() + " " + Key(key));
    return 0;
  }
  int StoreInternalRecord(MemFile* file, unsigned short type) override {
    log.push_back("record " + std::to_string(type) + " " + std::to_string(file->GetSize()));
    return 0;
  }
  static std::string Key(ZrIndexDataStream* stream) {
    void* data = nullptr;
    uint32_t length = 0;
    if (stream == nullptr || stream->Get(data, length, 0) != 0 || data == nullptr) return "-";
    return std::string(static_cast<const char*>(data), length);
  }
  int Answer(const ZrRef& ref) {
    auto found = answers.find(ref.id.low);
    return found != answers.end() ? found->second : 0;
  }

  std::vector<std::string> log;
  std::vector<int> operations;  // the operation argument of each write
  std::map<uint32_t, int> answers;
  std::function<void(const ZrRef&)> onDelete;  // called before a removal is noted
};

// The queue with its storage cluster noted instead of reserved in a file.
class NotingQueue : public ZrUpdateOpList {
 public:
  NotingQueue() : ZrUpdateOpList(8) {}
  // Overrides the reservation so that a test sees how many blocks the flush asked for. The request
  // is noted even when beginAnswer makes it fail.
  int BeginStorageCluster(ZrTransactionResource*, uint32_t blocks) override {
    clusters.push_back(blocks);
    return beginAnswer;
  }
  int EndStorageCluster(ZrTransactionResource*) override {
    ++ends;
    return endAnswer;
  }
  std::vector<uint32_t> clusters;
  int ends = 0;
  int beginAnswer = 0;
  int endAnswer = 0;
};

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() : base_("/nowhere/q", "q", 0), admin_(&base_), resource_(&base_) {
    base_.Attach(&admin_);
    // The storage cluster tests count in blocks of this size: 600 bytes of data need two blocks of
    // 512.
    admin_.SetDataBlockSize(512);
  }

  // A buffer of object `number` with `length` bytes of data at the
  // resource's current level.
  ZrPersClassBuffer* Buffer(uint32_t number, uint32_t length) {
    // The fixture keeps the buffer until the test ends, so the pointer handed out stays valid
    // after a queue or collection has dropped its link, and the link count can still be read then.
    // Set the resource level before calling this, since the buffer is made at the level found
    // here.
    ZrObjId id(0, number, 0);
    unsigned short found = 0, exists = 0;
    auto* buffer = new ZrPersClassBuffer(found, &resource_, id, exists, 2, FLAT);
    buffer->SetDataLen(length);
    buffers_.emplace_back(buffer);
    return buffer;
  }
  static ZrRef Ref(uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(105, 1)); }
  // Each descriptor is allocated on its own, so pointers already given to a queue stay valid when
  // descs_ grows. The level set here is the starting point from which a flush or an abort moves
  // the descriptor down.
  TestDesc* Desc(int level) {
    descs_.emplace_back(new TestDesc);
    descs_.back()->level = level;
    return descs_.back().get();
  }

  TestObjectManager objects_;
  // base_ stands before admin_ and resource_ because both are built with its address. The buffers
  // and descriptors come last and are therefore destroyed first, while the resource they were made
  // with still exists.
  LocalBase base_;
  RecordingAdmin admin_;
  BufResource resource_;
  std::vector<std::unique_ptr<ZrPersClassBuffer>> buffers_;
  std::vector<std::unique_ptr<TestDesc>> descs_;
};

}  // namespace

// ---- ZrPCBufCollection

TEST_F(QueueTest, CollectionCountsLinksAndSpace) {
  ZrPersClassBuffer* a = Buffer(1, 100);
  ZrPersClassBuffer* b = Buffer(2, 50);
  ZrBufInfo* infoA = a->GetBufInfo();
  {
    // The inner scope makes the collection and the reader go away before the last check, which
    // then finds just the link of the fixture's own buffer. The counts are compared without the
    // top bit of linkCount, so its state does not matter here.
    ZrPCBufCollection collection(4);
    EXPECT_EQ(collection.GetElementSize(), 8);
    ASSERT_EQ(collection.Add(*a), 0);
    ASSERT_EQ(collection.Add(*b), 0);
    EXPECT_EQ(a->GetPosition(), a->GetAvailableLength());
    EXPECT_EQ(infoA->linkCount & 0x7FFF, 2);
    // The argument is added once per filled element: 100 + 8 plus 50 + 8 gives 166. Once the first
    // element has been emptied, the 50 bytes of the second plus 8 leave 58.
    EXPECT_EQ(collection.CalculateSpace(8), 166u);

    // Get gives the buffer a link of its own.
    ZrPersClassBuffer reader(&resource_, FLAT);
    ASSERT_EQ(collection.Get(0, reader), 0);
    EXPECT_EQ(reader.GetBufInfo(), infoA);
    EXPECT_EQ(reader.GetPosition(), 100u);
    EXPECT_EQ(infoA->linkCount & 0x7FFF, 3);
    // Index 2 is one past the last of the two elements. The failed Get still detaches the reader
    // from the buffer it held, which is why the count falls from 3 to 2.
    EXPECT_EQ(collection.Get(2, reader), -2005);
    EXPECT_EQ(reader.GetBufInfo(), nullptr);
    EXPECT_EQ(infoA->linkCount & 0x7FFF, 2);

    // Get_Del moves the element's link; the emptied element gives 0.
    ASSERT_EQ(collection.Get_Del(0, reader), 0);
    EXPECT_EQ(reader.GetBufInfo(), infoA);
    EXPECT_EQ(infoA->linkCount & 0x7FFF, 2);
    // Emptying an element does not remove it: index 0 stays valid and answers 0 with no buffer,
    // while index 2 is still out of range. The reader gives up the link it had taken over in the
    // first call.
    EXPECT_EQ(collection.Get_Del(0, reader), 0);
    EXPECT_EQ(reader.GetBufInfo(), nullptr);
    EXPECT_EQ(collection.Get_Del(2, reader), -2005);
    EXPECT_EQ(collection.CalculateSpace(8), 58u);

    // Clear gives the remaining element's link back.
    EXPECT_EQ(b->GetBufInfo()->linkCount & 0x7FFF, 2);
    EXPECT_EQ(collection.Clear(&resource_), 0);
    EXPECT_EQ(collection.GetCount(), 0u);
    EXPECT_EQ(b->GetBufInfo()->linkCount & 0x7FFF, 1);
  }
  EXPECT_EQ(infoA->linkCount & 0x7FFF, 1);
}

TEST_F(QueueTest, FastClearKeepsLinks) {
  ZrPersClassBuffer* a = Buffer(1, 10);
  ZrPCBufCollection collection(2);
  ASSERT_EQ(collection.Add(*a), 0);
  EXPECT_EQ(collection.FastClear(), 0);
  EXPECT_EQ(collection.GetCount(), 0u);
  EXPECT_EQ(a->GetBufInfo()->linkCount & 0x7FFF, 2);
  // FastClear forgets the elements without giving their links back, so the count is still 2 with
  // nobody left to release the second one. The test returns it by hand, leaving the link of the
  // fixture's buffer.
  a->GetBufInfo()->DecrementLinkCount();
}

// ---- The update queue

TEST_F(QueueTest, StoreStoreDeleteWritesNothingAndDeletesOnce) {
  // The level has to be set before the buffer is made, so that buffer, descriptor and operations
  // all belong to level 1. Flushing to level 0 is then the outermost commit.
  resource_.SetLevel(1);
  TestDesc* desc = Desc(1);
  ZrPersClassBuffer* buffer = Buffer(17, 40);
  ZrUpdateOpList queue(8);
  ASSERT_EQ(queue.AddStore(1, nullptr, *buffer, Ref(17), AsDesc(desc), 0), 0);
  ASSERT_EQ(queue.AddStore(1, nullptr, *buffer, Ref(17), AsDesc(desc), 0), 0);
  // The delete marks the buffer as soon as it is queued, before any flush, so the object already
  // counts as deleted for later work at this level.
  ASSERT_EQ(queue.AddDelete(1, nullptr, buffer, Ref(17), AsDesc(desc)), 0);
  EXPECT_NE(buffer->GetBufInfo()->flags & ZR_BUF_DELETED, 0);
  // A later registration of the object at that level answers -2017.
  unsigned short found = 0, exists = 0;
  ZrObjId id(0, 17, 0);
  ZrPersClassBuffer later(&resource_, FLAT);
  EXPECT_EQ(later.Register(found, id, exists, 1, 2, 0), -2017);

  // Check asks the object manager about the three queued operations, superseded ones included,
  // which gives the three "mode 0" lines below. The flush then adds one "mode 2" line, for the
  // delete alone.
  EXPECT_EQ(queue.Check(&resource_, 0, nullptr), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"delete 17"}));
  EXPECT_EQ(queue.GetCount(), 0u);
  // Only the surviving operation moved the descriptor and released it.
  EXPECT_EQ(objects_.log,
            (std::vector<std::string>{"level 0 mode 0", "level 0 mode 0", "level 0 mode 0", "level 0 mode 2",
                                      "unregister 17"}));
  // Every copy's link went back.
  EXPECT_EQ(buffer->GetBufInfo()->linkCount & 0x7FFF, 2);
}

TEST_F(QueueTest, InterleavedStoresOfSeveralObjectsWriteEachObjectsNewestOnce) {
  // Object 17 is stored twice around a lone store of 18, and 19 is new:
  // only 17's older store is superseded, the lone ones are written.
  resource_.SetLevel(1);
  ZrUpdateOpList queue(8);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(17, 40), Ref(17), AsDesc(Desc(1)), 0), 0);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(18, 50), Ref(18), AsDesc(Desc(1)), 0), 0);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(17, 60), Ref(17), AsDesc(Desc(1)), 0), 0);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(19, 70), Ref(19), AsDesc(Desc(1)), 1), 0);
  EXPECT_EQ(queue.Check(&resource_, 0, nullptr), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"store 18 50", "store 17 60", "store 19 70"}));
  EXPECT_EQ(queue.GetCount(), 0u);
}

TEST_F(QueueTest, NewObjectOfNestedCommitIsWrittenAtTheOutermost) {
  resource_.SetLevel(2);
  TestDesc* desc = Desc(2);
  ZrUpdateOpList queue(8);
  ASSERT_EQ(queue.AddStore(2, nullptr, *Buffer(30, 64), Ref(30), AsDesc(desc), 1), 0);
  EXPECT_EQ(queue.Check(&resource_, 1, nullptr), 0);
  // The second argument is the level to commit down to. With 1 the operation stays queued and is
  // relabelled from level 2 to 1 together with its descriptor; the record is written when a later
  // flush goes down to 0.
  EXPECT_EQ(queue.Flush(&resource_, 1, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_TRUE(admin_.log.empty());
  ASSERT_EQ(queue.GetCount(), 1u);
  EXPECT_EQ(queue.At(0)->GetLevel(), 1);
  EXPECT_EQ(desc->level, 1);

  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"store 30 64"}));
  EXPECT_EQ(queue.GetCount(), 0u);
}

TEST_F(QueueTest, DeferredIndexChangesOnTwoPathsBothReachTheAdministration) {
  resource_.SetLevel(2);
  ZrUpdateOpList queue(8);
  char a[] = "a1", b[] = "a2", c[] = "b1", d[] = "b2", e[] = "b3";
  ZrSimpleIndexDataStream oldName(0, a, 2), newName(0, b, 2), oldAge(0, c, 2), newAge(0, d, 2), newerAge(0, e, 2);
  // Here the old key comes first and the new key second, the reverse of the order in which the
  // administration's IndexMember receives them.
  ASSERT_EQ(queue.AddIndexMember(Ref(5), 2, ZrString("age"), &oldAge, &newAge), 0);
  ASSERT_EQ(queue.AddIndexMember(Ref(5), 2, ZrString("name"), &oldName, &newName), 0);
  // A newer change on the same path supersedes the older one.
  ASSERT_EQ(queue.AddIndexMember(Ref(5), 2, ZrString("age"), &newAge, &newerAge), 0);
  MemFile record;
  record.SizeSet(7);
  // Queuing takes the contents out of the caller's file, which is left with size 0. The second
  // call therefore queues an empty record, and as internal records do not supersede one another,
  // both "record 8 7" and "record 8 0" arrive.
  ASSERT_EQ(queue.AddStoreInternalRecord(2, record, 1, 8), 0);
  EXPECT_EQ(record.GetSize(), 0);
  ASSERT_EQ(queue.AddStoreInternalRecord(2, record, 1, 8), 0);

  EXPECT_EQ(queue.Flush(&resource_, 1, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_TRUE(admin_.log.empty());
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  // The older change of age is dropped, not merged: the log has b2>b3, not b1>b3. What remains
  // runs in queue order, so name comes before the age change that was queued after it.
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"index 5 name a1>a2", "index 5 age b2>b3", "record 8 7",
                                                   "record 8 0"}));
}

TEST_F(QueueTest, UnindexAndIndexOfOnePathKeepTheNewest) {
  resource_.SetLevel(1);
  ZrUpdateOpList queue(8);
  char a[] = "k1";
  ZrSimpleIndexDataStream key(0, a, 2);
  ASSERT_EQ(queue.AddIndexMember(Ref(5), 1, ZrString("age"), nullptr, &key), 0);
  // Index and unindex operations supersede each other when object and member path agree. The
  // unindex replaces the index queued just before it, while the one for object 6 stands by itself
  // although member and key are the same.
  ASSERT_EQ(queue.AddUnindexMember(Ref(5), 1, ZrString("age"), &key), 0);
  ASSERT_EQ(queue.AddUnindexMember(Ref(6), 1, ZrString("age"), &key), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"unindex 5 age k1", "unindex 6 age k1"}));
}

TEST_F(QueueTest, StorageClusterCountsTheBlocksOfNewRecords) {
  resource_.SetLevel(1);
  resource_.ChangeModelBits(ZR_MODEL_STORAGE_CLUSTERING, true);
  NotingQueue queue;
  // Data lengths with the prefix (0 here) of 100, 600 and 1100 bytes.
  const uint32_t lengths[] = {100, 600, 1100};
  // The last argument 1 marks the object as new, which is what makes its record count towards the
  // cluster. Each record is rounded up to whole blocks of 512 by itself: 1 + 2 + 3 gives 6, where
  // the 1800 bytes taken together would fit into 4.
  for (uint32_t i = 0; i < 3; ++i)
    ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(40 + i, lengths[i]), Ref(40 + i), AsDesc(Desc(1)), 1), 0);
  // An existing object needs no new blocks.
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(50, 900), Ref(50), AsDesc(Desc(1)), 0), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_EQ(queue.clusters, (std::vector<uint32_t>{6}));
  EXPECT_EQ(queue.ends, 1);
  EXPECT_EQ(admin_.log.size(), 4u);
  // A cluster that cannot be ended is the flush's failure.
  queue.endAnswer = -393;
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(45, 10), Ref(45), AsDesc(Desc(1)), 1), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), -393);
  EXPECT_EQ(queue.clusters, (std::vector<uint32_t>{6, 1}));
}

TEST_F(QueueTest, NoClusterWithoutTheModelFlagOrNewRecords) {
  resource_.SetLevel(1);
  NotingQueue queue;
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(40, 100), Ref(40), AsDesc(Desc(1)), 1), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_TRUE(queue.clusters.empty());

  resource_.ChangeModelBits(ZR_MODEL_STORAGE_CLUSTERING, true);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(41, 100), Ref(41), AsDesc(Desc(1)), 0), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_TRUE(queue.clusters.empty());

  // A cluster that cannot be begun ends the flush before anything is written.
  queue.beginAnswer = -3;
  // The log checked below has no store of object 42, so the failure came before the write. The
  // abort afterwards clears out what the flush left in the queue.
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(42, 100), Ref(42), AsDesc(Desc(1)), 1), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), -3);
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"store 40 100", "store 41 100"}));
  queue.Abort(&resource_, 0);
}

TEST_F(QueueTest, DeleteOfARecordAlreadyGoneIsAWarning) {
  resource_.SetLevel(1);
  // -2017 is the one answer here that the flush does not treat as a failure: it comes back with
  // its sign turned, as the warning 2017, and the store queued behind the delete is still written.
  admin_.answers[60] = -2017;
  ZrUpdateOpList queue(8);
  // A delete can be queued without a buffer, since the reference is enough to name the record.
  ASSERT_EQ(queue.AddDelete(1, nullptr, nullptr, Ref(60), AsDesc(Desc(1))), 0);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(61, 10), Ref(61), AsDesc(Desc(1)), 0), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 2017);
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"delete 60", "store 61 10"}));
  // Both came through the administration's store and delete as calls of a
  // queue operation.
  EXPECT_EQ(admin_.operations, (std::vector<int>{1, 1}));
}

// Object 71 is the middle one of three, which shows both what was written before the failure and
// what happens to the operation behind it. In both cases the flush returns -2025 and leaves the
// queue empty.
TEST_F(QueueTest, AFailedOperationAbortsTheRestUnlessTheModelGoesOn) {
  struct Case {
    bool goOn;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {false, {"store 70 10", "store 71 10"}},
      {true, {"store 70 10", "store 71 10", "store 72 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goOn);
    // The fixture is shared by both cases, so the logs are cleared and the model bit is set or
    // taken away explicitly in each round.
    admin_.log.clear();
    objects_.log.clear();
    resource_.SetLevel(1);
    resource_.ChangeModelBits(ZR_MODEL_OPTIMISTIC, c.goOn);
    admin_.answers[71] = -2025;
    ZrUpdateOpList queue(8);
    for (uint32_t n = 70; n < 73; ++n)
      ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(n, 10), Ref(n), AsDesc(Desc(1)), 0), 0);
    EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), -2025);
    EXPECT_EQ(admin_.log, c.written);
    // "mode 4" is how the log shows an operation being undone. It is expected when object 72 is
    // given up, and must be absent when the flush goes on and writes 72.
    const bool undone =
        std::find(objects_.log.begin(), objects_.log.end(), "level 0 mode 4") != objects_.log.end();
    EXPECT_EQ(undone, !c.goOn);
    EXPECT_EQ(queue.GetCount(), 0u);
  }
}

TEST_F(QueueTest, CheckOnlyAtTheOutermostCommit) {
  resource_.SetLevel(1);
  objects_.checkResult = -2043;
  ZrUpdateOpList queue(8);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(80, 10), Ref(80), AsDesc(Desc(1)), 0), 0);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(81, 10), Ref(81), AsDesc(Desc(1)), 0), 0);
  // For a commit to level 1 the check answers 0 without asking the object manager, although
  // checkResult is set to fail.
  EXPECT_EQ(queue.Check(&resource_, 1, nullptr), 0);
  EXPECT_TRUE(objects_.log.empty());
  EXPECT_EQ(queue.Check(&resource_, 0, nullptr), -2043);
  EXPECT_EQ(objects_.log, (std::vector<std::string>{"level 0 mode 0"}));
  resource_.ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
  objects_.log.clear();
  // Check leaves the operations queued, so it can run again on the same two. Without the model bit
  // it stopped after the first failure and logged one line; with the bit it goes through both, yet
  // still returns the error.
  EXPECT_EQ(queue.Check(&resource_, 0, nullptr), -2043);
  EXPECT_EQ(objects_.log.size(), 2u);
  queue.Abort(&resource_, 0);
}

namespace {

// An index service with transactions whose commit answers as set.
class AnsweringIndexService : public ZrStubIndexService {
 public:
  AnsweringIndexService() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  // Reports that the service takes part in transactions, so that the shadow resource's commit asks
  // it and commitAnswer comes into play.
  unsigned short HasTransactions() const override { return 1; }
  int CommitTransaction(ZrTransactionResource*) override { return commitAnswer; }
  int AbortTransaction(ZrTransactionResource*) override { return 0; }
  int commitAnswer = 0;
};

}  // namespace

// The outermost commit of a shadow resource over its own queue: a failed
// check writes nothing; the flush runs after a failed index commit too;
// the result is the check's error, else the index commit's, else the
// flush's, and a flush that fails after a positive index answer is a
// failure. Every failure rolls the storage transaction back and empties
// the queue.
TEST_F(QueueTest, TheOutermostShadowCommitRollsBackOnTheFirstFailedStep) {
  struct Case {
    const char* name;
    int check, index, flush;
    int result;
    std::vector<std::string> written;
  };
  // The failing write is the one of object 91, the second of two, so both stores are in the log
  // even where the flush fails. The lists show what was sent to the administration, which happens
  // before the rollback.
  const Case kCases[] = {
      {"nothing fails", 0, 0, 0, 0, {"store 90 10", "store 91 10"}},
      {"queue check", -2043, 0, 0, -2043, {}},
      {"index commit", 0, -2040, 0, -2040, {"store 90 10", "store 91 10"}},
      {"flush", 0, 0, -2025, -2025, {"store 90 10", "store 91 10"}},
      {"flush after a positive index answer", 0, 2026, -2025, -2025, {"store 90 10", "store 91 10"}},
      {"index commit and flush", 0, -2040, -2025, -2040, {"store 90 10", "store 91 10"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    admin_.log.clear();
    // The answers are cleared for every case and set again just where the flush is to fail, so no
    // case inherits a failure from the one before.
    admin_.answers.clear();
    objects_.checkResult = c.check;
    if (c.flush != 0) admin_.answers[91] = c.flush;
    // Declared before the shadow resource and therefore destroyed after it, so the registered
    // pointer to the service stays valid for as long as the shadow resource exists.
    AnsweringIndexService index;
    index.commitAnswer = c.index;
    ZrShadowTransaction shadow(&base_);
    ASSERT_EQ(shadow.AddIndexService(&index), 0);
    ASSERT_EQ(shadow.Begin(), 1);
    ZrStoreDeleteQueue* queue = shadow.GetStoreDeleteQueue();
    ASSERT_NE(queue, nullptr);
    for (uint32_t n = 90; n < 92; ++n)
      ASSERT_EQ(queue->AddStore(1, nullptr, *Buffer(n, 10), Ref(n), AsDesc(Desc(1)), 0), 0);
    EXPECT_EQ(shadow.Commit(), c.result);
    EXPECT_EQ(admin_.log, c.written);
    EXPECT_EQ(queue->GetCount(), 0u);
    EXPECT_EQ(shadow.GetLevel(), 0);
    // The base's internal transaction must be back at level 0 after success as well as after each
    // kind of failure; otherwise the next case would start inside an open one.
    EXPECT_EQ(base_.InternalTransaction()->GetTransactionLevel(), 0);
  }
  objects_.checkResult = 0;
}

TEST_F(QueueTest, AbortOfANestedLevelUndoesOnlyItsOperations) {
  resource_.SetLevel(2);
  TestDesc* outer = Desc(1);
  TestDesc* inner = Desc(2);
  ZrUpdateOpList queue(8);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(90, 10), Ref(90), AsDesc(outer), 0), 0);
  ASSERT_EQ(queue.AddStore(2, nullptr, *Buffer(91, 10), Ref(91), AsDesc(inner), 0), 0);
  ASSERT_EQ(queue.AddStore(2, nullptr, *Buffer(91, 10), Ref(91), AsDesc(inner), 0), 0);
  // Aborts down to level 1: the two level 2 operations of object 91 go and the level 1 store of
  // object 90 stays. The two share a descriptor, so it is moved from 2 to 1 a single time.
  EXPECT_EQ(queue.Abort(&resource_, 1), 0);
  ASSERT_EQ(queue.GetCount(), 1u);
  EXPECT_EQ(queue.At(0)->GetRef().id.low, 90u);
  EXPECT_EQ(inner->level, 1);
  // The newest operation of the object was undone once.
  EXPECT_EQ(objects_.log, (std::vector<std::string>{"level 1 mode 4"}));

  EXPECT_EQ(queue.Abort(&resource_, 0), 0);
  EXPECT_EQ(queue.GetCount(), 0u);
  EXPECT_EQ(outer->level, 0);
  EXPECT_TRUE(admin_.log.empty());
}

// The queue answers the newest store or delete of an object without a walk;
// the answer follows the queue as a nested abort drops the level's
// operations, a nested commit hands its operations down, and the outermost
// commit drops the ones a newer operation of the object supersedes and
// empties the queue.
TEST_F(QueueTest, TheNewestOperationOfAnObjectFollowsTheQueue) {
  resource_.SetLevel(2);
  ZrUpdateOpList queue(8);
  // Gives the queue position and the kind of the operation found. The pointer is compared with the
  // queued operations before Kind is called, so a stale answer would read "not queued" instead of
  // being dereferenced. Kind 0 is a store of an existing object, 1 a store of a new one, 2 a
  // delete.
  auto newest = [&](uint32_t number, uint16_t high = 0) -> std::string {
    const ZrStoreDeleteOp* op = queue.NewestOfObject(ZrObjId(0, number, high));
    if (op == nullptr) return "none";
    for (uint32_t i = 0; i < queue.GetCount(); ++i)
      if (queue.At(i) == op) return std::to_string(i) + " kind " + std::to_string(op->Kind());
    return "not queued";
  };
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(90, 10), Ref(90), AsDesc(Desc(1)), 0), 0);
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(91, 10), Ref(91), AsDesc(Desc(1)), 1), 0);
  TestDesc* inner = Desc(2);
  ASSERT_EQ(queue.AddStore(2, nullptr, *Buffer(90, 10), Ref(90), AsDesc(inner), 0), 0);
  ASSERT_EQ(queue.AddDelete(2, nullptr, nullptr, Ref(90), AsDesc(inner)), 0);
  EXPECT_EQ(newest(90), "3 kind 2");
  EXPECT_EQ(newest(91), "1 kind 1");
  EXPECT_EQ(newest(92), "none");
  EXPECT_EQ(newest(90, 1), "none");  // another high word is another object

  // Positions 2 and 3, both of level 2, are dropped. The newest operation of object 90 is again
  // the store at position 0, no longer the delete at 3.
  EXPECT_EQ(queue.Abort(&resource_, 1), 0);
  ASSERT_EQ(queue.GetCount(), 2u);
  EXPECT_EQ(newest(90), "0 kind 0");
  EXPECT_EQ(newest(91), "1 kind 1");

  ASSERT_EQ(queue.AddStore(2, nullptr, *Buffer(90, 20), Ref(90), AsDesc(Desc(2)), 0), 0);
  EXPECT_EQ(newest(90), "2 kind 0");
  // The nested commit lowers the level of the third operation but drops nothing, so object 90
  // still has stores at positions 0 and 2. The outermost flush below skips the older one: 20 bytes
  // are written, not 10, and after object 91.
  EXPECT_EQ(queue.Flush(&resource_, 1, nullptr, ZR_FLUSH_COMMIT), 0);
  ASSERT_EQ(queue.GetCount(), 3u);
  EXPECT_EQ(queue.At(2)->GetLevel(), 1);
  EXPECT_EQ(newest(90), "2 kind 0");
  EXPECT_EQ(newest(91), "1 kind 1");

  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"store 91 10", "store 90 20"}));
  EXPECT_EQ(newest(90), "none");
  EXPECT_EQ(newest(91), "none");
}

// Many objects, so that the queue's index of objects grows several times
// and an abort takes out entries scattered over it: every object keeps the
// answer of its own operations, whichever others came and went.
TEST_F(QueueTest, TheNewestOperationOfManyObjectsSurvivesGrowthAndRemovals) {
  resource_.SetLevel(2);
  ZrUpdateOpList queue(8);
  TestDesc* outer = Desc(1);
  TestDesc* inner = Desc(2);
  // The last new object grows the index, which then holds the objects of
  // both levels mixed in each run.
  const uint32_t kCount = 1025;
  // Scattered identifiers, so that objects share runs of the index.
  std::vector<ZrObjId> ids;
  std::mt19937 random(7);
  std::set<std::pair<uint32_t, uint16_t>> drawn;
  while (ids.size() < kCount) {
    const uint32_t low = static_cast<uint32_t>(random());
    const auto high = static_cast<uint16_t>(random() % 8);
    if (drawn.insert({low, high}).second) ids.push_back(ZrObjId(0, low, high));
  }
  auto ref = [&](uint32_t n) { return ZrRef(ids[n], 0, ZrClassId(105, 1)); };
  // Even objects at level 1; odd ones, and every fourth, at level 2.
  auto inInner = [](uint32_t n) { return n % 2 == 1 || n % 4 == 0; };
  for (uint32_t n = 0; n < kCount; n += 2) ASSERT_EQ(queue.AddDelete(1, nullptr, nullptr, ref(n), AsDesc(outer)), 0);
  for (uint32_t n = 0; n < kCount; ++n)
    if (inInner(n)) {
      ASSERT_EQ(queue.AddDelete(2, nullptr, nullptr, ref(n), AsDesc(inner)), 0);
    }
  const uint32_t outerOps = (kCount + 1) / 2;
  for (uint32_t n = 0; n < kCount; ++n) {
    const ZrStoreDeleteOp* op = queue.NewestOfObject(ids[n]);
    if (inInner(n))
      ASSERT_TRUE(op != nullptr && op->GetLevel() == 2) << n;
    else
      ASSERT_TRUE(op == queue.At(n / 2)) << n;
  }
  EXPECT_EQ(queue.Abort(&resource_, 1), 0);
  ASSERT_EQ(queue.GetCount(), outerOps);
  for (uint32_t n = 0; n < kCount; ++n) {
    const ZrStoreDeleteOp* op = queue.NewestOfObject(ids[n]);
    if (n % 2 == 0)
      ASSERT_TRUE(op == queue.At(n / 2)) << n;
    else
      ASSERT_EQ(op, nullptr) << n;
  }
  EXPECT_EQ(queue.NewestOfObject(ZrObjId(0, ids[0].low, static_cast<uint16_t>(ids[0].high + 8))), nullptr);
}

// The outermost commit takes the operations out oldest first, so the
// index of objects loses its entries in the order they came, not newest
// first: an entry leaves from the start or the middle of a run of colliding
// objects, and from a run that wraps past the table's end, and the later
// entries of the run must move back to stay reachable. While each delete
// reaches the administration, every object not yet written still answers
// its own operation and every one written answers none. Small sets fill
// the smallest table to its limit so that runs are long; the last set grows
// the table several times first.
TEST_F(QueueTest, TheNewestOperationOfEachObjectIsFoundWhileTheCommitTakesOutTheOldestFirst) {
  resource_.SetLevel(1);
  std::mt19937 random(11);
  struct Round {
    int sets;
    uint32_t objects;
  };
  for (const Round round : {Round{400, 8}, Round{400, 5}, Round{1, 700}}) {
    for (int set = 0; set < round.sets; ++set) {
      ZrUpdateOpList queue(8);
      std::vector<ZrObjId> ids;
      std::set<std::pair<uint32_t, uint16_t>> drawn;
      while (ids.size() < round.objects) {
        const uint32_t low = static_cast<uint32_t>(random() % 4096);
        const auto high = static_cast<uint16_t>(random() % 4);
        if (drawn.insert({low, high}).second) ids.push_back(ZrObjId(0, low, high));
      }
      TestDesc* desc = Desc(1);
      std::vector<const ZrStoreDeleteOp*> ops;
      for (const ZrObjId& id : ids) {
        ASSERT_EQ(queue.AddDelete(1, nullptr, nullptr, ZrRef(id, 0, ZrClassId(105, 1)), AsDesc(desc)), 0);
        ops.push_back(static_cast<const ZrStoreDeleteOp*>(queue.At(queue.GetCount() - 1)));
      }
      uint32_t written = 0;
      std::string wrong;
      admin_.onDelete = [&](const ZrRef& ref) {
        if (written >= ids.size() || ref.id.low != ids[written].low || ref.id.high != ids[written].high)
          wrong = "written out of order at " + std::to_string(written);
        for (uint32_t n = 0; n < ids.size() && wrong.empty(); ++n) {
          const ZrStoreDeleteOp* expected = n < written ? nullptr : ops[n];
          if (queue.NewestOfObject(ids[n]) != expected)
            wrong = "object " + std::to_string(n) + " (" + std::to_string(ids[n].low) + "/" +
                    std::to_string(ids[n].high) + ") while writing " + std::to_string(written);
        }
        ++written;
      };
      EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
      admin_.onDelete = nullptr;
      ASSERT_EQ(written, ids.size());
      ASSERT_EQ(wrong, "") << round.objects << " objects, set " << set;
      for (const ZrObjId& id : ids) ASSERT_EQ(queue.NewestOfObject(id), nullptr);
    }
  }
}

TEST_F(QueueTest, TraceModeWritesNothingAndTakesDepthLocksOffTheSecondQueue) {
  resource_.SetLevel(1);
  TestDesc* desc = Desc(1);
  // One deep and one flat lock on the descriptor. The log checked below has a single "unlock 96",
  // the deep lock being taken off the object in the second queue.
  desc->locks.push_back(ZrLockDesc(ZrLockSpec(READvWRITE, DEEP), nullptr, -3));
  desc->locks.push_back(ZrLockDesc(ZrLockSpec(READvDELETE, FLAT), nullptr, -3));
  ZrLocalBucket bucket(nullptr, nullptr);
  ZrUpdateOpList queue(8);
  ASSERT_EQ(queue.AddStore(1, &bucket, *Buffer(95, 10), Ref(95), AsDesc(desc), 0), 0);
  // The list hands out its general operation type. The cast holds because the entry was queued by
  // AddStore.
  auto* op = static_cast<ZrStoreDeleteOp*>(queue.At(0));
  auto* second = new ZrSubObjQueue(nullptr);
  ZrSubObjQueuePosition at;
  second->AddEntry(at, nullptr, Ref(96));
  // From here on the operation has charge of the new queue; the test does not delete it.
  op->SetQueues(nullptr, second);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_TRACE), 0);
  EXPECT_TRUE(admin_.log.empty());
  EXPECT_EQ(objects_.log, (std::vector<std::string>{"level 0 mode 3", "unlock 96", "unregister 95"}));
}

TEST_F(QueueTest, PoolBlocksAreRecycled) {
  resource_.SetLevel(1);
  ZrUpdateOpList queue(8);
  TestDesc* desc = Desc(1);
  for (int round = 0; round < 2; ++round) {
    // The objects all differ, so no delete supersedes another and each one takes a place in the
    // pool. 130 operations need two blocks, and the second round must manage with the same two.
    for (uint32_t n = 0; n < 130; ++n) ASSERT_EQ(queue.AddDelete(1, nullptr, nullptr, Ref(1000 + n), AsDesc(desc)), 0);
    EXPECT_EQ(queue.GetPool().GetBlockCount(), 2u);
    // The operations share one descriptor, which the first round's flush takes down to level 0. It
    // is put back to 1 before the flush so that the second round starts from the same state.
    desc->level = 1;
    EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  }
  EXPECT_EQ(admin_.log.size(), 260u);
}

TEST_F(QueueTest, AnOperationWithoutDescriptorKeepsItsQueuingLevel) {
  resource_.SetLevel(1);
  resource_.ChangeModelBits(ZR_MODEL_STORAGE_CLUSTERING, true);
  NotingQueue queue;
  ASSERT_EQ(queue.AddStore(1, nullptr, *Buffer(20, 100), Ref(20), AsDesc(Desc(1)), 1), 0);
  ASSERT_EQ(queue.AddDelete(1, nullptr, nullptr, Ref(21), nullptr), 0);
  EXPECT_EQ(queue.At(1)->GetLevel(), 1);
  // The walk passes the operation and counts the new record behind it;
  // without a descriptor nothing is deleted.
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  EXPECT_EQ(queue.clusters, (std::vector<uint32_t>{1}));
  EXPECT_EQ(admin_.log, (std::vector<std::string>{"store 20 100"}));
}

// ---- The queue over the real object manager

namespace {

// An administration object whose object manager serves the door.
class RealQueueTest : public ::testing::Test {
 protected:
  RealQueueTest() : base_("/nowhere/rq", "rq", 0), admin_(&base_), resource_(&base_), bucket_(nullptr, nullptr) {
    base_.Attach(&admin_);
    admin_.SetDataBlockSize(512);
  }
  // Detaches the administration object before the members go. admin_ is destroyed ahead of base_,
  // which would otherwise still point to it.
  ~RealQueueTest() override { base_.Attach(nullptr); }
  static ZrRef Ref(uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(105, 1)); }
  // A negative answer is a failure and gives null; zero and positive answers both count as
  // registered. The lock, watch and client results are not needed by the tests and are dropped.
  ZrObjectDesc* Register(uint32_t number, unsigned short access) {
    ZrObjectDesc* desc = nullptr;
    ZrLockDesc* lock = nullptr;
    ZrWatchDesc* watch = nullptr;
    ZrClientInfo* client = nullptr;
    const int registered = admin_.GetObjMgr()->RegisterClient(&resource_, nullptr, nullptr, Ref(number), desc, lock,
                                                              watch, access, 0, 0, 0, &bucket_, client);
    return registered >= 0 ? desc : nullptr;
  }
  ZrObjectDesc* Find(uint32_t number) {
    ZrObjectDesc* desc = nullptr;
    return admin_.GetObjMgr()->FindDescriptor(Ref(number), desc) == 0 ? desc : nullptr;
  }
  ZrPersClassBuffer* Buffer(uint32_t number, uint32_t length) {
    ZrObjId id(0, number, 0);
    unsigned short found = 0, exists = 0;
    auto* buffer = new ZrPersClassBuffer(found, &resource_, id, exists, 2, FLAT);
    buffer->SetDataLen(length);
    buffers_.emplace_back(buffer);
    return buffer;
  }

  LocalBase base_;
  RecordingAdmin admin_;
  BufResource resource_;
  ZrLocalBucket bucket_;
  std::vector<std::unique_ptr<ZrPersClassBuffer>> buffers_;
};

}  // namespace

TEST_F(RealQueueTest, StoreAndDeleteMoveTheRealDescriptorsLevel) {
  ZrObjectDesc* stored = Register(17, ZR_DESC_ACCESS_WRITE);
  ZrObjectDesc* deleted = Register(18, ZR_DESC_ACCESS_DELETE);
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(deleted, nullptr);
  // The store is queued with the object's version of level 1.
  resource_.SetLevel(1);
  int made = 0;
  ZrObjDesc* version = stored->MakeVersion(&resource_, 1, ZR_DESC_ACCESS_WRITE, made, stored->FindClient(&resource_));
  ASSERT_EQ(made, 0);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(ZrObjectManager().Level(version), 1);
  // While the version exists, it and not the object's descriptor is the current holder for this
  // resource. After the commit the same question must give the descriptor again.
  EXPECT_EQ(ZrObjectManager().CurrentHolder(stored, &resource_), version);
  ZrPersClassBuffer* buffer = Buffer(17, 40);
  ZrPersClassBuffer* gone = Buffer(18, 10);
  ZrUpdateOpList queue(8);
  ASSERT_EQ(queue.AddStore(1, nullptr, *buffer, Ref(17), version, 0), 0);
  ASSERT_EQ(queue.AddDelete(1, nullptr, gone, Ref(18), deleted), 0);
  // The outermost commit writes both and lets their descriptors go.
  resource_.SetLevel(0);
  EXPECT_EQ(queue.Check(&resource_, 0, nullptr), 0);
  EXPECT_EQ(queue.Flush(&resource_, 0, nullptr, ZR_FLUSH_COMMIT), 0);
  std::vector<std::string> log = admin_.log;
  // The order of the two writes is not part of this test, so a sorted copy is compared.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"delete 18", "store 17 40"}));
  EXPECT_EQ(queue.GetCount(), 0u);
  // The version went into the object: the descriptor stands at level 0.
  ASSERT_EQ(Find(17), stored);
  EXPECT_EQ(stored->GetFirstVersion(), nullptr);
  EXPECT_EQ(ZrObjectManager().CurrentHolder(stored, &resource_), stored);
  EXPECT_EQ(ZrObjectManager().Level(stored), 0);
  // The deleted object's client entry went with its descriptor.
  EXPECT_EQ(Find(18), nullptr);
  // The commit leaves the stored object registered for this resource, so the test removes that
  // client entry itself.
  admin_.GetObjMgr()->DeleteClientOccupied(stored, &resource_);
}
