// The operation queues: copies in memory, replica logs of a database and
// their names, and the module's entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "tempdir.h"
#include "zrbase.h"
#include "zrfilelog.h"
#include "zrinit.h"
#include "zrloadmod.h"
#include "zrmemfile.h"
#include "zropqueue.h"
#include "zrreplica.h"
#include "zrreplops.h"

extern "C" {
// These are the module's exported entries, declared here by hand. With C linkage the parameter
// list is not part of the symbol, so a signature that drifts from the definition still links and
// fails only when called.
ZrReplicatorInterface* CreateAgent();
int CreatePersistentOperationQueue(ZrPersistentOperationQueue*& out, ZrEncryption* encryption);
int ZrCheckDll(int flags);
void GETZRRIBCKINFO(const char** toolchainName, int* toolchainVersion, const char** description,
                    const char** buildDate, const char** module);
}

namespace {

// Any failure of stat counts as absent, and a symbolic link counts by its target.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Lists one level only, without "." and "..". The set makes comparisons independent of the order
// the file system returns, and a missing directory throws rather than giving an empty set.
std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

}  // namespace

TEST(TransientQueue, KeepsCopiesInOrderAndEndsWith2005) {
  ZrTransientOperationQueue* queue = new ZrTransientOperationQueue();
  EXPECT_EQ(0, queue->Open(nullptr, ZrString(), 0));
  for (uint32_t sid = 1; sid <= 3; ++sid) {
    // Each operation dies at the end of its loop pass, so the sids read back further down can only
    // come from copies the queue made.
    ZrReplicationDeleteBufferOperation operation(7, sid);
    EXPECT_EQ(0, queue->Execute(&operation));
  }
  // A repair image cannot be copied deeply.
  MemFile image;
  ZrReplicationRepairUpdateOperation repair(7, 4, ZrRef(), &image, 0);
  // The refused operation must leave no trace: the count below stays at 3.
  EXPECT_EQ(-2998, queue->Execute(&repair));
  uint32_t count = 0;
  EXPECT_EQ(0, queue->GetCount(count));
  EXPECT_EQ(3u, count);
  ZrReplicationBaseOperation* operation = nullptr;
  // Indexes start at 0, so with three entries index 3 is the first one past the end. The out
  // pointer must stay null.
  EXPECT_EQ(-2005, queue->Get(3, operation));
  EXPECT_EQ(nullptr, operation);

  // Starts as a failure value so that the 0 checked below has to be written by CreateIterator.
  int result = -1;
  ZrOperationQueueIterator* iterator = queue->CreateIterator(result, nullptr);
  ASSERT_EQ(0, result);
  uint32_t remaining = 0, position = 0;
  std::vector<uint32_t> sids;
  while (iterator->Next(remaining, position) == 0) {
    // This iterator counts the current operation in remaining, so it is still nonzero on the last
    // one and drops to 0 only when Next reports the end.
    EXPECT_NE(0u, remaining);
    // Positions start at 1: on the first pass sids is empty and position is 1.
    EXPECT_EQ(sids.size() + 1, position);
    ZrReplicationBaseOperation* current = iterator->Current();
    ASSERT_NE(nullptr, current);
    sids.push_back(current->sid);
    iterator->ReleaseOperation(current);
  }
  EXPECT_EQ(0u, remaining);
  EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), sids);
  // The end is a lasting state: asking again gives the same code.
  EXPECT_EQ(-2005, iterator->Next(remaining, position));
  iterator->Close();
  EXPECT_EQ(0, queue->Clear());
  EXPECT_EQ(0, queue->GetCount(count));
  EXPECT_EQ(0u, count);
  queue->Release();
}

// Both kinds of slash become an underscore while dots stay, so "a/../b" turns into "a_.._b". The
// fixed prefix keeps the result from ever being ".." alone. An empty server text leaves its two
// separators side by side, as in "replication__0".
TEST(ReplicaLogName, IsOneComponentWhateverTheServerTextHolds) {
  struct Case {
    const char* server;
    uint32_t id;
    const char* name;
  } cases[] = {{"srv", 7, "replication_srv_7"},
               {"a/../b", 3, "replication_a_.._b_3"},
               {"x\\y", 1, "replication_x_y_1"},
               {"/etc", 12, "replication__etc_12"},
               {"", 0, "replication__0"}};
  for (const Case& c : cases) EXPECT_STREQ(c.name, ZrReplicaLogName(ZrString(c.server), c.id).StrGet());

  TempDir dir;
  ZrString directory;
  EXPECT_EQ(0, ZrReplicaLogDirectory(ZrString(dir.path().c_str()), ZrString("replication_a_.._b_3"), directory));
  EXPECT_EQ(std::string(dir.path()) + "/replication_a_.._b_3", directory.StrGet());
  // A physical path that names a file: the log goes beside it.
  EXPECT_EQ(0, ZrReplicaLogDirectory(ZrString((std::filesystem::path(dir.path()) / "db.zrd").c_str()), ZrString("versioning"), directory));
  EXPECT_EQ(std::string(dir.path()) + "/versioning", directory.StrGet());
  // The name must be exactly one path component, so empty text, the two dot names and anything
  // holding either slash are refused before a directory is built.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"})
    EXPECT_EQ(-7201, ZrReplicaLogDirectory(ZrString(dir.path().c_str()), ZrString(bad), directory)) << bad;
}

// A plain TEST instead of the fixture, because the fixture's SetUp calls InitZARN and this case
// needs it not to have been called.
TEST(ReplicaLogQueue, WithoutTheLogManagerTheCallIsInconsistent) {
  ZrReplicaLogQueue queue(nullptr);
  ZrBase base;
  // A usable physical name, so that the failure of Open comes from the missing log manager and not
  // from the database.
  base.SetPhysicalName(ZrString("/tmp"));
  EXPECT_EQ(-2099, queue.Open(&base, ZrString("versioning"), 0));
  uint32_t size = 0;
  EXPECT_EQ(-7201, queue.GetSize(size));
  // Deleting a queue that was never opened succeeds, unlike asking for its size.
  EXPECT_EQ(0, queue.CloseAndDelete());
}

// Gives each test its own temporary root holding test.cfg and an empty "data" directory that
// serves as the database. Tests compare the root's entries with exactly these two names, so
// anything more created here has to be added there.
class ReplicaLogQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment has to be settled before InitZARN below; an inherited value of these
    // variables could otherwise change the run.
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before InitZARN needs it.
    std::ofstream(std::filesystem::path(dir_.path()) / "test.cfg") << "defaultModulePath = " << ZR_REPLICA_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (std::filesystem::path(dir_.path()) / "test.cfg").c_str(), 1);
    // If this fails, the test body is skipped but TearDown still runs; base_ is then null, which
    // delete accepts.
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
    std::filesystem::create_directory(std::filesystem::path(dir_.path()) / "data");
    base_ = new ZrBase();
    base_->SetPhysicalName(ZrString((std::filesystem::path(dir_.path()) / "data").c_str()));
  }
  void TearDown() override {
    delete base_;
    DeinitZARN();
  }

  // Destroyed with the fixture object, after TearDown, so the directory outlives the database
  // object and the call to DeinitZARN.
  TempDir dir_;
  ZrBase* base_ = nullptr;
};

TEST_F(ReplicaLogQueueTest, WritesTheLogInsideTheDatabasesDirectoryAndDeletesIt) {
  const ZrString name = ZrReplicaLogName(ZrString("a/../b"), 3);
  const std::string data = (std::filesystem::path(dir_.path()) / "data").string();
  ZrPersistentOperationQueue* queue = nullptr;
  ASSERT_EQ(0, CreatePersistentOperationQueueInKernelDll(queue, nullptr));
  ASSERT_NE(nullptr, queue);
  // 0 means no log of that name exists yet; the probe further down gets 1 once it does.
  EXPECT_EQ(0, queue->IsAvailable(base_, name));
  ASSERT_GE(queue->Open(base_, name, 0), 0);
  // One directory below the database's, nothing elsewhere.
  EXPECT_EQ(std::set<std::string>({"replication_a_.._b_3"}), Entries(data));
  // The server text contains "..", so the level above the database is checked as well: it must
  // hold only what SetUp put there.
  EXPECT_EQ(std::set<std::string>({"data", "test.cfg"}), Entries(dir_.path()));
  ZrReplicationStartedOperation started(4, 1);
  ZrReplicationCommittedOperation committed(4, 2);
  EXPECT_EQ(0, queue->Append(&started));
  EXPECT_EQ(0, queue->Append(&committed));
  EXPECT_EQ(-2099, queue->Append(nullptr));
  uint32_t tid = 0, sid = 0;
  // The last accepted append counts, here (4, 2); the refused null in between changes nothing.
  queue->GetLastTidSid(tid, sid);
  EXPECT_EQ(4u, tid);
  EXPECT_EQ(2u, sid);
  uint32_t size = 0;
  EXPECT_EQ(0, queue->GetSize(size));
  EXPECT_GT(size, 0u);
  ZrString directory;
  // A nonzero start shows that GetInfo really writes the 0.
  int reserved = 7;
  EXPECT_EQ(0, queue->GetInfo(directory, size, reserved));
  EXPECT_EQ(0, reserved);
  EXPECT_EQ(data + "/replication_a_.._b_3", directory.StrGet());

  // A second queue object that opens nothing: it sees the log on disk while the first one holds
  // it.
  ZrReplicaLogQueue probe(nullptr);
  EXPECT_EQ(1, probe.IsAvailable(base_, name));
  EXPECT_EQ(0, queue->CloseAndDelete());
  EXPECT_EQ(-7201, queue->GetSize(size));
  EXPECT_EQ(0, probe.IsAvailable(base_, name));
  // CloseAndDelete ends the log, not the queue object, which still answers GetSize afterwards and
  // has to be released.
  queue->Release();
}

// A log is deleted by name only while no queue of the process holds it:
// a reader or writer would otherwise go on in files that are gone.
TEST_F(ReplicaLogQueueTest, DeleteLogRemovesALogNoQueueHoldsAndRefusesOneInUse) {
  const ZrString name("buffer");
  const std::string directory = (std::filesystem::path(dir_.path()) / "data" / "buffer").string();
  ZrReplicaLogQueue probe(nullptr);
  // No log: nothing to delete.
  EXPECT_EQ(0, probe.DeleteLog(base_, name));
  // Both ways of opening must count as holding the log. Each round ends with the log deleted, so
  // the second starts from nothing again.
  for (const int existingOnly : {0, 1}) {
    SCOPED_TRACE(existingOnly);
    {
      // The log must exist before the holder opens it, since existingOnly = 1 creates nothing.
      // Leaving the block destroys the writer, which lets go of the log but keeps its files.
      ZrReplicaLogQueue writer(nullptr);
      ASSERT_GE(writer.Open(base_, name, 0), 0);
      ZrReplicationStartedOperation started(4, 1);
      ASSERT_EQ(0, writer.Append(&started));
    }
    ASSERT_TRUE(Exists(directory));
    {
      // Held open (created, or opened as it stands): refused, kept whole.
      ZrReplicaLogQueue holder(nullptr);
      ASSERT_GE(holder.Open(base_, name, existingOnly), 0);
      // The refusal must come before any file is removed: the first log file is still there and
      // the holder can go on appending.
      EXPECT_EQ(-7201, probe.DeleteLog(base_, name));
      EXPECT_TRUE(Exists(directory + "/f0000000.zrd"));
      ZrReplicationCommittedOperation committed(4, 2);
      EXPECT_EQ(0, holder.Append(&committed));
    }
    EXPECT_EQ(1, probe.IsAvailable(base_, name));
    // The holder is gone with its block, so the same call that was refused now succeeds.
    EXPECT_EQ(0, probe.DeleteLog(base_, name));
    EXPECT_FALSE(Exists(directory));
    EXPECT_EQ(0, probe.IsAvailable(base_, name));
  }
  EXPECT_EQ(-2099, probe.DeleteLog(nullptr, name));
}

TEST_F(ReplicaLogQueueTest, OpeningAMissingLogExistingOnlyFailsAndCreatesNothing) {
  ZrReplicaLogQueue queue(nullptr);
  EXPECT_EQ(-7201, queue.Open(base_, ZrString("versioning"), 1));
  EXPECT_FALSE(Exists((std::filesystem::path(dir_.path()) / "data" / "versioning").string()));
  // Flag 0 would allow creation, so here it is the name itself that is refused.
  EXPECT_EQ(-7201, queue.Open(base_, ZrString(".."), 0));
  EXPECT_EQ(std::set<std::string>({"data", "test.cfg"}), Entries(dir_.path()));
}

TEST_F(ReplicaLogQueueTest, AnIteratorReadsTheLogBackInOrderAndFollowsWhatIsAppendedLater) {
  ZrPersistentOperationQueue* queue = nullptr;
  ASSERT_EQ(0, CreatePersistentOperationQueueInKernelDll(queue, nullptr));
  ASSERT_NE(nullptr, queue);
  ASSERT_GE(queue->Open(base_, ZrString("buffer"), 0), 0);
  MemFile image(0, 8);
  image.SizeSet(5);
  // Five bytes without the terminating zero, matching SizeSet above and the length given to the
  // store operation below.
  image.Put(reinterpret_cast<const unsigned char*>("image"), 0, 5);
  ZrRef ref(ZrObjId(0, 9, 0), 1, ZrClassId());
  ZrReplicationStartedOperation started(4, 1);
  ZrReplicationStoreBufferOperation store(4, 2, ref, &image, 5);
  ZrReplicationCommittedOperation committed(4, 3);
  // The casts give the braced list a single element type, without which the loop would not
  // compile.
  for (ZrReplicationBaseOperation* operation : {static_cast<ZrReplicationBaseOperation*>(&started),
                                                static_cast<ZrReplicationBaseOperation*>(&store),
                                                static_cast<ZrReplicationBaseOperation*>(&committed)})
    ASSERT_EQ(0, queue->Append(operation));

  int result = 1;
  ZrOperationQueueIterator* iterator = queue->CreateIterator(result, nullptr);
  ASSERT_EQ(0, result);
  ASSERT_NE(nullptr, iterator);
  // Holds copies of the fields, because each operation is released before the checks run.
  struct Seen {
    unsigned long code;
    uint32_t tid, sid;
    std::string body;
  };
  // Pulls until Next gives something other than 0 and returns that code. Fatal assertions need a
  // void function, so a missing operation is reported as 1, which fails the caller's comparison
  // with ZR_OPQUEUE_END.
  auto drain = [&](std::vector<Seen>& seen) {
    for (;;) {
      uint32_t remaining = 0, position = 0;
      const int next = iterator->Next(remaining, position);
      if (next != 0) return next;
      ZrReplicationBaseOperation* operation = iterator->Current();
      if (operation == nullptr) return 1;
      std::string body;
      // The code is checked before the downcast, since only a store operation has an image and a
      // length.
      if (operation->OpCode() == zrreplop::kStoreBuffer) {
        auto* buffer = static_cast<ZrReplicationStoreBufferOperation*>(operation);
        body.resize(buffer->length);
        if (buffer->image != nullptr && buffer->length != 0)
          buffer->image->Get(reinterpret_cast<unsigned char*>(&body[0]), 0, static_cast<int32_t>(buffer->length));
      }
      seen.push_back({operation->OpCode(), operation->tid, operation->sid, body});
      iterator->ReleaseOperation(operation);
    }
  };
  std::vector<Seen> seen;
  EXPECT_EQ(ZR_OPQUEUE_END, drain(seen));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(zrreplop::kStarted, seen[0].code);
  EXPECT_EQ(zrreplop::kStoreBuffer, seen[1].code);
  EXPECT_EQ("image", seen[1].body);
  EXPECT_EQ(zrreplop::kCommitted, seen[2].code);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(4u, seen[i].tid);
    EXPECT_EQ(i + 1, seen[i].sid);
  }
  // A transaction appended after the end is found by the next pull.
  ZrReplicationStartedOperation later(5, 4);
  ZrReplicationAbortedOperation aborted(5, 5);
  ASSERT_EQ(0, queue->Append(&later));
  ASSERT_EQ(0, queue->Append(&aborted));
  std::vector<Seen> more;
  // The same iterator goes on after having reported the end, and returns only the two new
  // operations, not the first three again.
  EXPECT_EQ(ZR_OPQUEUE_END, drain(more));
  ASSERT_EQ(2u, more.size());
  EXPECT_EQ(zrreplop::kStarted, more[0].code);
  EXPECT_EQ(5u, more[0].tid);
  EXPECT_EQ(zrreplop::kAborted, more[1].code);
  iterator->Close();
  EXPECT_EQ(0, queue->CloseAndDelete());
  queue->Release();
}

TEST(ReplicaModule, Entries) {
  EXPECT_EQ(0, ZrCheckDll(0));
  const char* description = nullptr;
  const char* module = nullptr;
  // Null is accepted for each value the caller does not want.
  GETZRRIBCKINFO(nullptr, nullptr, &description, nullptr, &module);
  // The trailing space is part of the expected text.
  EXPECT_STREQ("Korvex Replication Agent 9.5.23.262.0 ", description);
  EXPECT_STREQ("zr95replica", module);
  ZrReplicatorInterface* agent = CreateAgent();
  ASSERT_NE(nullptr, agent);
  EXPECT_EQ(nullptr, agent->cast2ZrBackupInterface());
  EXPECT_EQ(0, agent->CallDestructor(nullptr));
  ZrPersistentOperationQueue* queue = nullptr;
  // Creating a queue needs no InitZARN; here it is released without ever being opened.
  EXPECT_EQ(0, CreatePersistentOperationQueue(queue, nullptr));
  ASSERT_NE(nullptr, queue);
  queue->Release();
}

namespace {

// Restorers of a list of sids: one that reads as far as the list was when
// it was made, as a reader that stops at the end it found, and one that
// reads on as the list grows.
std::vector<uint32_t> restorableSids;
// Counts the restorers made by the two working factories. Shared by the whole test, so it is reset
// for each case.
int restorersMade = 0;

// Holds at most one operation at a time: Next creates it, Current hands it to the caller, who
// gives it back through ReleaseOperation.
class StoppingRestorer : public ZrOperationQueueIterator {
 public:
  explicit StoppingRestorer(bool follows) : follows_(follows), end_(restorableSids.size()) {}
  int Next(uint32_t& remaining, uint32_t& position) override {
    // Frees an operation the caller never fetched; after Current the pointer is null and this does
    // nothing.
    delete current_;
    current_ = nullptr;
    if (follows_) end_ = restorableSids.size();
    if (next_ >= end_) {
      remaining = 0;
      return ZR_OPQUEUE_END;
    }
    // With sids {1, 2} the first call gives position 1 and remaining 1, the second position 2 and
    // remaining 0. The current operation is not counted in remaining.
    current_ = new ZrReplicationStartedOperation(1, restorableSids[next_++]);
    position = static_cast<uint32_t>(next_);
    remaining = static_cast<uint32_t>(end_ - next_);
    return 0;
  }
  // Ownership passes to the caller, so a second call without Next in between returns null and
  // nothing is deleted twice.
  ZrReplicationBaseOperation* Current() override {
    ZrReplicationBaseOperation* operation = current_;
    current_ = nullptr;
    return operation;
  }
  void ReleaseOperation(ZrReplicationBaseOperation* operation) override { delete operation; }
  // Works only for objects made with new, as both factories do; the iterator must not be touched
  // afterwards.
  void Close() override { delete this; }
  ~StoppingRestorer() override { delete current_; }

 private:
  bool follows_;
  size_t end_;
  size_t next_ = 0;
  ZrReplicationBaseOperation* current_ = nullptr;
};

int MakeStoppingRestorer(ZrLogDestination*, ZrOperationQueueIterator*& out, ZrEncryption*) {
  ++restorersMade;
  out = new StoppingRestorer(false);
  return 0;
}

int MakeFollowingRestorer(ZrLogDestination*, ZrOperationQueueIterator*& out, ZrEncryption*) {
  ++restorersMade;
  out = new StoppingRestorer(true);
  return 0;
}

// Leaves no iterator behind and is not counted in restorersMade.
int RefuseRestorer(ZrLogDestination*, ZrOperationQueueIterator*& out, ZrEncryption*) {
  out = nullptr;
  return -2999;
}

}  // namespace

TEST_F(ReplicaLogQueueTest, AReaderAtTheEndOfALogSeesWhatIsAppendedLater) {
  // The restorer, and how many are made: one per growth found at the end
  // for one that stops, one in all for one that reads on.
  const struct {
    ZrReplicaLogIterator::Restorer restorer;
    // For the stopping restorer: one made for sids 1 and 2, a second after 3 and 4 are appended, a
    // third after 5. The following one sees each growth itself and stays at 1.
    int afterFirstAppends;
    int atTheEnd;
  } cases[] = {{MakeStoppingRestorer, 2, 3}, {MakeFollowingRestorer, 1, 1}};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atTheEnd);
    ZrFileLog log(ZrFileLog::kDefaultMaxSize);
    // A separate directory per case, so that the second does not find the first one's log.
    const std::string directory = "log" + std::to_string(++number);
    ASSERT_GE(log.Open(ZrString((std::filesystem::path(dir_.path()) / "data" / directory).c_str()), 0, ZR_LOG_CREATE),
              0);
    auto append = [&](uint32_t sid) {
      // The sid goes into the list before the log grows, so a restorer made because of the growth
      // already finds it. The entity dumped below only makes the log longer; the operations come
      // from the list.
      restorableSids.push_back(sid);
      ZrFileNameLoggable entity(ZrString("grows the log"), ZrDateTime());
      ASSERT_EQ(0, log.Dump(&entity));
    };
    restorableSids.clear();
    restorersMade = 0;
    append(1);
    append(2);
    auto* iterator = new ZrReplicaLogIterator(&log, nullptr, c.restorer);
    ASSERT_EQ(0, iterator->Start());
    // The wide signed type carries both a sid and a negative result code; -1 stands for a missing
    // operation.
    auto fetch = [&]() -> int64_t {
      uint32_t remaining = 0, position = 0;
      const int result = iterator->Next(remaining, position);
      if (result != 0) return result;
      ZrReplicationBaseOperation* operation = iterator->Current();
      if (operation == nullptr) return -1;
      const uint32_t sid = operation->sid;
      iterator->ReleaseOperation(operation);
      return sid;
    };
    EXPECT_EQ(1, fetch());
    EXPECT_EQ(2, fetch());
    EXPECT_EQ(-2005, fetch());
    // Nothing new: the same restorer answers, the end stays.
    EXPECT_EQ(-2005, fetch());
    EXPECT_EQ(1, restorersMade);
    // After appends the reader goes on where it stood, each operation once.
    append(3);
    append(4);
    // A new stopping restorer begins again at sid 1, so the log iterator has to pass over the two
    // operations already delivered before it returns 3.
    EXPECT_EQ(3, fetch());
    EXPECT_EQ(4, fetch());
    EXPECT_EQ(-2005, fetch());
    EXPECT_EQ(c.afterFirstAppends, restorersMade);
    // Current alone fetches too.
    append(5);
    ZrReplicationBaseOperation* operation = iterator->Current();
    ASSERT_NE(nullptr, operation);
    EXPECT_EQ(5u, operation->sid);
    iterator->ReleaseOperation(operation);
    // Nothing is left to fetch, and finding that out must not cost another restorer.
    EXPECT_EQ(nullptr, iterator->Current());
    EXPECT_EQ(c.atTheEnd, restorersMade);
    // The iterator works on the log through a pointer, so it is closed first.
    iterator->Close();
    log.Close();
  }

  // A restorer that cannot be made gives its answer.
  ZrReplicaLogIterator refused(nullptr, nullptr, RefuseRestorer);
  EXPECT_EQ(-2999, refused.Start());
  // The 7 shows that Next sets remaining to 0 even when no restorer could be made.
  uint32_t remaining = 7, position = 0;
  EXPECT_EQ(-2005, refused.Next(remaining, position));
  EXPECT_EQ(0u, remaining);
}
