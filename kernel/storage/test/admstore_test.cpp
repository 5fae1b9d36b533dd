// The storage path over a real data file: a stored buffer read back
// byte-equal after a reopen and updated in place, a store whose record was
// recycled getting a new record, the replay of a committed store after the
// process was killed, deletes (twice, deep with a foreign sub-object), the
// class check of a read and references that name nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storepath.h"
#include "zrassert.h"
#include "zrbucklock.h"
#include "zrimage.h"

namespace {

using StorePath = StorePathTest;

TEST_F(StorePath, StoredBufferReadsBackAfterReopenAndIsUpdatedInPlace) {
  ASSERT_GE(Open(1), 0);
  ZrRef ref = Ref(1000);
  ASSERT_EQ(StoreCommitted(ref, "first image"), 0);
  const uint32_t record = ref.id.base;
  ASSERT_GE(record, 2u);
  Close();

  const std::string data = SlurpFile(Path("objects.dat"));
  ASSERT_GE(data.size(), 26u);
  uint32_t signature = 0;
  LongStore(&signature, data.data() + 22, kZrFormatNative, 1);
  EXPECT_EQ(signature, 0xD8CFCDDCu);

  ASSERT_GE(Open(0), 0);
  ZrRef again = Ref(1000);
  again.id.base = record;
  std::string payload;
  ASSERT_EQ(Read(again, payload), 0);
  EXPECT_EQ(payload, "first image");

  // The image read back carries the stored mark: storing it again updates.
  ASSERT_EQ(StoreCommitted(again, "second image!", 0x8000), 0);
  EXPECT_EQ(again.id.base, record);
  Close();
  ASSERT_GE(Open(0), 0);
  ZrRef third = Ref(1000);
  third.id.base = record;
  ASSERT_EQ(Read(third, payload), 0);
  EXPECT_EQ(payload, "second image!");
}

TEST_F(StorePath, AStoreWhoseRecordWasRecycledWritesANewRecord) {
  ASSERT_GE(Open(1), 0);
  ZrRef a = Ref(2000);
  ASSERT_EQ(StoreCommitted(a, "object a"), 0);
  const uint32_t first = a.id.base;
  // The record goes away behind the object's back and is reused.
  ASSERT_GE(Files()->Begin(nullptr, 0, 1), 0);
  ASSERT_GE(admin_->GetReplicatorSwitch()->DeleteRecord(nullptr, first, nullptr), 0);
  ASSERT_GE(Files()->Commit(nullptr, 0, 1), 0);
  ZrRef b = Ref(2001);
  ASSERT_EQ(StoreCommitted(b, "object b"), 0);

  ZrRef stale = Ref(2000);
  stale.id.base = first;
  ASSERT_EQ(StoreCommitted(stale, "object a again", 0x8000), 0);
  EXPECT_NE(stale.id.base, first);
  EXPECT_NE(stale.id.base, b.id.base);
  std::string payload;
  ASSERT_EQ(Read(stale, payload), 0);
  EXPECT_EQ(payload, "object a again");
  ASSERT_EQ(Read(b, payload), 0);
  EXPECT_EQ(payload, "object b");
}

TEST_F(StorePath, ACommittedStoreOfAKilledProcessIsReplayedAtReopen) {
  ASSERT_GE(Open(1), 0);
  Close();
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    if (Open(0) < 0) _exit(3);
    ZrRef ref = Ref(3000);
    if (StoreCommitted(ref, "survives the crash") != 0) _exit(4);
    const uint32_t record = ref.id.base;
    if (write(channel[1], &record, sizeof(record)) != static_cast<ssize_t>(sizeof(record))) _exit(5);
    kill(getpid(), SIGKILL);
    _exit(6);
  }
  close(channel[1]);
  uint32_t record = 0;
  const ssize_t got = read(channel[0], &record, sizeof(record));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(record)));

  ASSERT_GE(Open(0), 0);
  ZrRef ref = Ref(3000);
  ref.id.base = record;
  std::string payload;
  ASSERT_EQ(Read(ref, payload), 0);
  EXPECT_EQ(payload, "survives the crash");
}

TEST_F(StorePath, DeletingTwiceGivesTheWarningAndTheRecordIsGone) {
  ASSERT_GE(Open(1), 0);
  ZrRef ref = Ref(4000);
  ASSERT_EQ(StoreCommitted(ref, "to delete"), 0);
  ZrRef target = ref;
  EXPECT_EQ(DeleteCommitted(target, FLAT), 0);
  ZrRef twice = ref;
  EXPECT_EQ(DeleteCommitted(twice, FLAT), 2017);
  std::string payload;
  ZrRef read = ref;
  EXPECT_EQ(Read(read, payload), -2017);
}

TEST_F(StorePath, ADeepDeleteStopsAtASubObjectOfAnotherDatabase) {
  ASSERT_GE(Open(1), 0);
  ZrRef parent = Ref(5000);
  ZrRef child = Ref(5001);
  ASSERT_EQ(StoreCommitted(parent, "parent"), 0);
  ASSERT_EQ(StoreCommitted(child, "child"), 0);
  ZrObjectDesc* desc = nullptr;
  admin_->GetObjMgr()->FindDescriptor(parent, desc);
  ASSERT_NE(desc, nullptr);
  ZrRef foreign = Ref(77);
  foreign.database = 3;
  desc->AppendSubObj(child, ZR_SUBOBJ_EMBEDDED);
  desc->AppendSubObj(foreign, ZR_SUBOBJ_EMBEDDED);

  // A flat delete does not look at the sub-objects; a deep one refuses
  // before it deletes the object itself.
  ZrRef deep = parent;
  EXPECT_EQ(DeleteCommitted(deep, DEEP), -2201);
  std::string payload;
  ZrRef still = parent;
  EXPECT_EQ(Read(still, payload), 0);
  EXPECT_EQ(payload, "parent");

  // Without the foreign reference the embedded sub-object goes with it.
  std::vector<ZrSubObjEntry> local{{child, ZR_SUBOBJ_EMBEDDED}};
  desc->SwapSubObjQueue(local);
  ZrRef again = parent;
  EXPECT_EQ(DeleteCommitted(again, SHALLOW), 0);
  ZrRef gone = child;
  EXPECT_EQ(Read(gone, payload), -2017);
}

TEST_F(StorePath, ARecordOfAnUnrelatedClassGivesTheStoredClass) {
  ASSERT_GE(Open(1), 0);
  ZrRef ref = Ref(6000);
  ASSERT_EQ(StoreCommitted(ref, "a person"), 0);
  Close();
  ASSERT_GE(Open(0), 0);
  ZrRef asOther = Ref(6000, kOther);
  asOther.id.base = ref.id.base;
  std::string payload;
  EXPECT_EQ(Read(asOther, payload), -2027);
  EXPECT_EQ(asOther.classId.number, kPerson);
}

TEST_F(StorePath, ReferencesThatNameNothing) {
  ASSERT_GE(Open(1), 0);
  std::string payload;
  ZrRef nothing(ZrObjId(0, 0, 0), 0, ZrClassId(0, 0));
  EXPECT_EQ(Read(nothing, payload), -2023);
  // An object id without a class: the object manager knows no such object.
  ZrRef unknown(ZrObjId(0, 123456, 0), 0, ZrClassId(0, 0));
  EXPECT_EQ(Read(unknown, payload), -2017);
  // A class without a record.
  ZrRef unstored = Ref(7000);
  EXPECT_EQ(Read(unstored, payload), -2017);
}

// A read that makes its buffer finds the bucket once, before the buffer is
// made; one into a given buffer leaves that to the read itself. Both
// answer alike for every reference and every bucket passed in: the same
// result, bucket, class and image, and no buffer made where the class has
// no bucket.
TEST_F(StorePath, AReadIntoANewBufferAnswersAsOneIntoAGivenBuffer) {
  ASSERT_GE(Open(1), 0);
  ZrRef person = Ref(6100);
  ASSERT_EQ(StoreCommitted(person, "read twice"), 0);
  Close();
  const uint32_t record = person.id.base;
  struct Case {
    const char* name;
    uint32_t low;
    uint32_t base;
    uint16_t number;
    uint16_t passed;  // the class of the bucket passed in, 0 for none
    int result;
    uint16_t bucket;  // the class of the bucket answered, 0 for none
    uint16_t classAfter;
    const char* payload;
  };
  const Case cases[] = {
      {"no bucket passed", 6100, record, kPerson, 0, 0, kPerson, kPerson, "read twice"},
      {"its bucket passed", 6100, record, kPerson, kPerson, 0, kPerson, kPerson, "read twice"},
      {"another class's bucket passed", 6100, record, kPerson, kOther, 0, kPerson, kPerson, "read twice"},
      {"asked as an unrelated class", 6100, record, kOther, 0, -2027, kOther, kPerson, ""},
      {"unrelated, its bucket passed", 6100, record, kOther, kPerson, -2027, kOther, kPerson, ""},
      {"a class without a bucket", 6100, record, 999, 0, -2090, 0, 999, ""},
      {"no bucket, one passed", 6100, record, 999, kPerson, -2090, 0, 999, ""},
      {"no record", 6101, 0, kPerson, 0, -2017, kPerson, kPerson, ""},
      {"another object's record", 6102, record, kPerson, kOther, -2017, kPerson, kPerson, ""},
  };
  const auto classOf = [](ZrBucket* bucket) -> uint16_t {
    if (bucket == nullptr) return 0;
    if (bucket->HoldsClassNumber(kPerson)) return kPerson;
    return bucket->HoldsClassNumber(kOther) ? kOther : 1;
  };
  for (const bool given : {true, false}) {
    ASSERT_GE(Open(0), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (given ? ", given buffer" : ", new buffer"));
      ZrBucket* bucket = nullptr;
      if (c.passed != 0) {
        ASSERT_EQ(admin_->GetZrMgr()->GetBucket(ZrClassId(c.passed, 0), bucket, 0), 0);
      }
      BufResource reader(base_.get(), RecordRoom());
      ZrPersClassBuffer* buffer = given ? new ZrPersClassBuffer(&reader, SHALLOW) : nullptr;
      ZrRef ref(ZrObjId(c.base, c.low, 0), 0, ZrClassId(c.number, 0));
      const int result = admin_->GetBuf(&reader, buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                        nullptr, nullptr, 0x408, bucket, nullptr);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(classOf(bucket), c.bucket);
      EXPECT_EQ(ref.classId.number, c.classAfter);
      EXPECT_EQ(buffer != nullptr, given || c.bucket != 0);
      EXPECT_EQ(buffer != nullptr && result == 0 ? Payload(buffer) : "", c.payload);
      delete buffer;
    }
    Close();
  }
}

// A reference names its object and the record to read it from, and both
// come from the caller (a peer's request carries them). A record of
// another object read while the resource still holds a buffer of the
// asked object (the first reading of it, kept by the caller) finds that
// buffer with the other object's header: the read answers -2017 as the
// first one did, for the reference asked and for a further one of the
// same read, and no assertion stops the process (a fatal-error callback
// would see one).
int storeAssertions = 0;
void CountStoreAssertion(const char*, const char*, int) { ++storeAssertions; }

TEST_F(StorePath, AnotherObjectsRecordReadAgainWhileItsBufferIsHeldIsADeletedObject) {
  ASSERT_GE(Open(1), 0);
  ZrRef person = Ref(6200);
  ASSERT_EQ(StoreCommitted(person, "the record's own"), 0);
  const uint32_t record = person.id.base;
  ZrFatalErrorCallback previous = SetFatalErrorCallback(CountStoreAssertion);
  storeAssertions = 0;
  BufResource reader(base_.get(), RecordRoom());
  ZrRef stale(ZrObjId(record, 6201, 0), 0, ZrClassId(kPerson, 0));
  ZrPersClassBuffer* held = nullptr;
  ZrBucket* bucket = nullptr;
  ZrRef asked = stale;
  ZrRef further[2] = {stale, person};
  int results[2] = {1, 1};
  EXPECT_EQ(admin_->GetBuf(&reader, held, asked, nullptr, nullptr, 0, 0, nullptr, 2, further, results, nullptr,
                           nullptr, 0x408, bucket, nullptr),
            -2017);
  EXPECT_EQ(results[0], -2017);
  EXPECT_EQ(results[1], 0);
  ASSERT_NE(held, nullptr);
  // A second read of the stale reference while the first buffer is held.
  ZrPersClassBuffer* again = nullptr;
  ZrRef second = stale;
  bucket = nullptr;
  EXPECT_EQ(admin_->GetBuf(&reader, again, second, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0x408, bucket, nullptr),
            -2017);
  delete again;
  delete held;
  // The object's own reference still reads its record.
  std::string payload;
  EXPECT_EQ(Read(person, payload), 0);
  EXPECT_EQ(payload, "the record's own");
  EXPECT_EQ(storeAssertions, 0);
  SetFatalErrorCallback(previous);
}

}  // namespace

namespace {

TEST_F(StorePathTest, ANestedLevelWritesNothingNow) {
  ASSERT_GE(Open(1), 0);
  resource_->SetLevel(1);
  ZrRef ref = Ref(8000);
  auto buffer = Buffer(ref, "nested");
  ZrBucket* bucket = nullptr;
  // Without the store/delete queue the store is refused at this level;
  // the queue's own call is done at once.
  EXPECT_EQ(admin_->StoreBuffer(resource_.get(), buffer.get(), ref, nullptr, nullptr, 0, 0, bucket), -2099);
  EXPECT_EQ(admin_->StoreBuffer(resource_.get(), buffer.get(), ref, nullptr, nullptr, 1, 0, bucket), 0);
  EXPECT_LT(ref.id.base, 2u);
  resource_->SetLevel(0);
}

}  // namespace

namespace {

TEST_F(StorePathTest, ARecordWithAWrongChecksumIsReportedAsACorruptedObjectRecord) {
  ASSERT_GE(Open(1), 0);
  ZrRef ref = Ref(9000);
  ASSERT_EQ(StoreCommitted(ref, "a payload to damage"), 0);
  Close();
  std::string data = SlurpFile(Path("objects.dat"));
  const size_t at = data.find("a payload to damage");
  ASSERT_NE(at, std::string::npos);
  data[at] = 'A';
  SpillFile(Path("objects.dat"), data);

  ASSERT_GE(Open(0), 0);
  std::string payload;
  EXPECT_EQ(Read(ref, payload), -2611);
  ASSERT_FALSE(admin_->families.empty());
  EXPECT_EQ(admin_->families.back(), 0x10005u);
  ASSERT_FALSE(admin_->texts.empty());
}

}  // namespace

namespace {

TEST_F(StorePathTest, ADeleteOfARecordAlreadyGoneAfterAReopenIsTheWarning) {
  ASSERT_GE(Open(1), 0);
  ZrRef ref = Ref(9500);
  ASSERT_EQ(StoreCommitted(ref, "gone before the reopen"), 0);
  ZrRef first = ref;
  ASSERT_EQ(DeleteCommitted(first, FLAT), 0);
  Close();
  // A fresh object manager: only the data file knows the record is free.
  ASSERT_GE(Open(0), 0);
  ZrRef again = ref;
  EXPECT_EQ(DeleteCommitted(again, FLAT), 2017);
}

}  // namespace

namespace {

// The bucket's access test on the path: a class lock of another
// transaction that excludes writes stops a store and a delete with -2040
// before anything is written, a read without a lock goes on; running-mode
// bit 0x0001 skips the test of a store.
TEST_F(StorePathTest, AClassLockOfAnotherTransactionStopsStoresAndDeletes) {
  ASSERT_GE(Open(1), 0);
  ZrRef ref = Ref(9700);
  ASSERT_EQ(StoreCommitted(ref, "before the lock"), 0);
  ZrBucket* found = nullptr;
  ASSERT_EQ(admin_->GetZrMgr()->GetBucket(ZrClassId(kPerson, 0), found, 0), 0);
  auto* bucket = dynamic_cast<ZrLocalBucket*>(found);
  ASSERT_NE(bucket, nullptr);
  ZrTransaction* other = reinterpret_cast<ZrTransaction*>(uintptr_t{0x40});
  ASSERT_EQ(bucket->AddLock(ZrLockEntry(other, WRITEvWRITE)), 0);

  ZrRef again = ref;
  EXPECT_EQ(StoreCommitted(again, "under the lock", 0x8000), -2040);
  ZrRef fresh = Ref(9701);
  EXPECT_EQ(StoreCommitted(fresh, "a new one"), -2040);
  EXPECT_LT(fresh.id.base, 2u);
  ZrRef gone = ref;
  EXPECT_EQ(DeleteCommitted(gone, FLAT), -2040);
  std::string payload;
  ZrRef read = ref;
  EXPECT_EQ(Read(read, payload), 0);
  EXPECT_EQ(payload, "before the lock");

  base_->SetRunningMode(0x0001);
  ZrRef skipped = Ref(9702);
  EXPECT_EQ(StoreCommitted(skipped, "access test skipped"), 0);
  EXPECT_GE(skipped.id.base, 2u);

  ASSERT_EQ(bucket->DelLock(ZrLockEntry(other, WRITEvWRITE)), 0);
  ZrRef after = ref;
  EXPECT_EQ(DeleteCommitted(after, FLAT), 0);
}

}  // namespace
