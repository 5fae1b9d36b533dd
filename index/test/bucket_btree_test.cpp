// A class's bucket over the B+-tree index service: objects entered into the
// all-set and keys into a member index by the bucket are committed through
// the service; a new bucket over the same index file, in a new process,
// finds each object in the all-set (and not the one deleted, nor one past
// the last) and counts the member index's keys. Bucket cursors walk the
// member index in key order and the all-set in identifier order.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bucketsession.h"
#include "tempdir.h"

namespace {

using namespace bucketsession;

const uint32_t kObjects = 1000;
const uint32_t kGone = 500;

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
