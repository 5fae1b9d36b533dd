// A class's bucket over the B+-tree index service: objects entered into the
// all-set and keys into a member index by the bucket are committed through
// the service; a new bucket over the same index file, in a new process,
// finds each object in the all-set (and not the one deleted, nor one past
// the last) and counts the member index's keys. Bucket cursors walk the
// member index in key order and the all-set in identifier order.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tempdir.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrmimidx.h"

namespace {

const uint32_t kObjects = 1000;
const uint32_t kGone = 500;

// Hands out the one B+-tree service; its session is opened by the test.
class TreeAdmin : public ZrLocalAdmin {
 public:
  TreeAdmin(ZrBase* base, ZrIndexService* service) : ZrLocalAdmin(base, 0), service_(service) {}
  int AcquireIndexService(const ZrString&, unsigned short, ZrIndexService*& service, unsigned short& loaded) override {
    service = service_;
    loaded = 0;
    return 0;
  }
  int ReleaseIndexService(const ZrString&) override { return 0; }

 private:
  ZrIndexService* service_;
};

class TreeBase : public ZrBase {
 public:
  TreeBase(const std::string& directory) {
    logicalName_ = "people";
    SetPhysicalName(ZrString(directory.c_str()));
  }
  void SetAdmin(ZrAdmin* admin) { admin_ = admin; }
};

// An 8-byte key that sorts as its number.
std::string Key(uint32_t number) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}

ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(123, 0)); }

// One process's view: the service with an open session over the
// directory, and class Person (123) with the member index byName (1).
class Session {
 public:
  Session(const std::string& directory, unsigned short creating) : base_(directory) {
    auto entry = reinterpret_cast<ZrGetServiceEntry>(dlsym(RTLD_DEFAULT, "GetService"));
    unget_ = reinterpret_cast<ZrUngetServiceEntry>(dlsym(RTLD_DEFAULT, "UngetService"));
    service_ = entry != nullptr ? entry(0) : nullptr;
    if (service_ == nullptr) return;
    service_->SetBase(&base_);
    base_.SetAdmin(new TreeAdmin(&base_, service_));
    ZrIndexSessionContext context(&base_, creating);
    opened = service_->OpenSession(&context);

    person_.SetName(ZrString("Person"));
    person_.SetClassId(ZrClassId(123, 0));
    auto* key = new ZrIdxMemberEntry(&base_, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("name"));
    auto* definition = new ZrIdxDesc(&base_, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Person"));
    definition->SetIndexName(ZrString("byName"));
    definition->AppendIdxEntry(key);
    auto* desc = new ZrIndexDesc(&base_, nullptr, ZrNoSurrTuple);
    desc->SetIndexName(ZrString("byName"));
    desc->SetDesc(definition);
    person_.AppendIdxDesc(desc);
    pathEntry_.SetIndexName(ZrString("byName"));
    path_ = new ZrIndexTypeMP(&person_, nullptr, 0);
    path_->SetIdxEntry(&pathEntry_);
    path_->SetLogicalIndexNumber(1);
    path_->SetKeyLengthValue(8);
    person_.InsertIndexMP(path_);
    bucket = new ZrLocalBucket(&person_, &base_);
  }
  ~Session() {
    delete bucket;
    if (service_ != nullptr) {
      service_->CloseSession(nullptr);
      unget_(service_);
    }
  }
  ZrIndexService* Service() const { return service_; }
  // Creates the member index in the service.
  int CreateMemberIndex() {
    int16_t number = 1;
    return bucket->OpenMemberIndex(ZrString("byName"), ZrString(""), path_, number, 1);
  }

  int opened = -1;
  ZrLocalBucket* bucket = nullptr;

 private:
  TreeBase base_;
  ZrIndexService* service_ = nullptr;
  ZrUngetServiceEntry unget_ = nullptr;
  ZrIdxMemberEntry pathEntry_;  // outlives the class's path
  ZrMetaPersClass person_;
  ZrIndexTypeMP* path_ = nullptr;  // the class's list owns it
};

// Walks the member index through a bucket cursor: forward from the first
// key, back from the last, and in batches; and the all-set in identifier
// order without the deleted object.
void WalkInKeyOrder(ZrLocalBucket* bucket) {
  int error = -1;
  ZrBucketCru* cursor = bucket->CreateCursor(nullptr, &error, 1);
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(error, 0);
  ZrRef ref;
  char key[16];
  for (uint32_t low = 1; low <= kObjects; ++low) {
    uint32_t keyLength = sizeof key;
    ASSERT_EQ(bucket->SeekRd(cursor, low == 1 ? 0 : 1, low == 1 ? 0 : 1, ref, &keyLength, key, 0, 0), 0) << low;
    EXPECT_EQ(ref.id.low, low);
    EXPECT_EQ(std::string(key, keyLength), Key(low));
  }
  EXPECT_NE(bucket->SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 0), 0);  // past the last key
  ASSERT_EQ(bucket->SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 1), 0);  // backwards: the last first
  EXPECT_EQ(ref.id.low, kObjects);
  ASSERT_EQ(bucket->SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(ref.id.low, kObjects - 1);
  ZrRef batch[10];
  uint16_t count = 10;
  ASSERT_EQ(bucket->SeekGet(cursor, 100, 0, 0, &count, batch, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(count, 10);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(batch[i].id.low, 101 + i);
  EXPECT_EQ(bucket->DeleteCursor(cursor), 0);

  ZrBucketCru* all = bucket->CreateCursor(nullptr, &error, 0);
  ASSERT_NE(all, nullptr);
  uint32_t seen = 0, previous = 0;
  for (int result = bucket->SeekRd(all, 0, 0, ref, nullptr, nullptr, 0, 0); result == 0;
       result = bucket->SeekRd(all, 1, 1, ref, nullptr, nullptr, 0, 0)) {
    EXPECT_GT(ref.id.low, previous);
    EXPECT_NE(ref.id.low, kGone);
    previous = ref.id.low;
    ++seen;
  }
  EXPECT_EQ(seen, kObjects - 1);
  EXPECT_EQ(bucket->DeleteCursor(all), 0);
}

}  // namespace

TEST(BucketOverBTree, StoredEntriesAreFoundByANewBucketInANewProcess) {
  TempDir dir;
  {
    Session first(dir.path(), 1);
    ASSERT_NE(first.Service(), nullptr);
    ASSERT_EQ(first.opened, 0);
    ASSERT_EQ(first.CreateMemberIndex(), 0);
    ZrTypeMgr* types = first.bucket->GetRegisteredBase()->GetTypeMgr();
    // Stored in a scrambled order.
    for (uint32_t i = 0; i < kObjects; ++i) {
      const uint32_t low = 1 + (i * 7919) % kObjects;
      ZrRef ref = Ref(low);
      ASSERT_EQ(first.bucket->StoreObjRef(nullptr, ref), 0) << low;
      ZrSecRef sec;
      sec.Init(types, ref);
      const std::string key = Key(low);
      ASSERT_EQ(first.bucket->InsertIndex(nullptr, 1, 8, key.data(), sec), 0) << low;
    }
    ZrRef again = Ref(5);
    EXPECT_EQ(first.bucket->StoreObjRef(nullptr, again), -2028);
    // One entry per object, whatever class identifier it comes with.
    again.classId = ZrClassId(124, 0);
    EXPECT_EQ(first.bucket->StoreObjRef(nullptr, again), -2028);
    EXPECT_EQ(first.bucket->GetNum(nullptr, nullptr, 0), static_cast<long>(kObjects));
    // Object 500 leaves the all-set again.
    ZrRef gone = Ref(kGone);
    ASSERT_EQ(first.bucket->DeleteObjRef(nullptr, gone), 0);
    EXPECT_EQ(first.bucket->RefreshObjRef(nullptr, gone), -2017);
    ASSERT_EQ(first.bucket->StoreObjRef(nullptr, gone), 0);
    ASSERT_EQ(first.bucket->DeleteObjRef(nullptr, gone), 0);
    EXPECT_EQ(first.bucket->GetNum(nullptr, nullptr, 1), static_cast<long>(kObjects));
    WalkInKeyOrder(first.bucket);
    ASSERT_EQ(first.Service()->CommitTransaction(nullptr), 0);
    ASSERT_EQ(first.bucket->CloseIndexTree(), 0);
  }

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    {
      Session second(dir.path(), 0);
      if (second.Service() == nullptr || second.opened != 0) _exit(2);
      for (uint32_t low = 1; low <= kObjects; ++low) {
        ZrRef ref = Ref(low);
        int result = second.bucket->RefreshObjRef(nullptr, ref);
        if (result != (low == kGone ? -2017 : 0) && failures++ == 0) std::fprintf(stderr, "object %u: %d\n", low, result);
      }
      ZrRef absent = Ref(kObjects + 1);
      int result = second.bucket->RefreshObjRef(nullptr, absent);
      if (result != -2017 && ++failures) std::fprintf(stderr, "absent object: %d\n", result);
      int error = 0;
      long count = second.bucket->GetNum(nullptr, &error, 1);
      if ((count != static_cast<long>(kObjects) || error != 0) && ++failures)
        std::fprintf(stderr, "member index: %ld entries, %d\n", count, error);
      if (second.bucket->CloseIndexTree() != 0) ++failures;
    }
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
