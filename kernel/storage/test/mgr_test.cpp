// Tests of the bucket registry: the table in unsigned class-number order
// with its halving search and cache, refused second registrations, lookups
// that find nothing, positions past the table, closing with and without
// the keep flag, the moves around a reconnect, the refused copy, and the
// two growing lists.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bufresource.h"
#include "dbfixture.h"
#include "zradminl.h"
#include "zrassert.h"
#include "zrbucket.h"
#include "zrmgr.h"
#include "zrnoclass.h"
#include "zrobject.h"
#include "zrstoragecodes.h"
#include "zrtempsurrs.h"

namespace {

// A bucket that notes when it is closed and deleted.
class NotingBucket : public ZrBucket {
 public:
  // The log is held by reference and written to even by the destructor, so it has to outlive the
  // bucket.
  NotingBucket(std::vector<std::string>& log, const std::string& name) : ZrBucket(nullptr), log_(log), name_(name) {}
  ~NotingBucket() override { log_.push_back("delete " + name_); }
  int CloseIndexes() override {
    log_.push_back("close " + name_);
    // A test can set `result` to make the close fail.
    return result;
  }
  // Gives the bucket a registration number without a real registration, so that a later reset to 0
  // can be seen.
  void SetNumber(uint32_t number) { registrationNumber_ = number; }
  int result = 0;

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

}  // namespace

TEST(BucketMap, EntriesAreOrderedByUnsignedClassNumber) {
  ZrBucketMap map;
  std::vector<std::string> log;
  // Read as signed 16-bit values, 0xFFFE and 0x8001 would be negative and sort before 0; as
  // unsigned ones they come last.
  const uint16_t numbers[] = {5, 0xFFFE, 1, 0x8001, 300, 0};
  std::vector<NotingBucket*> buckets;
  for (uint16_t number : numbers) {
    buckets.push_back(new NotingBucket(log, std::to_string(number)));
    uint16_t position = 0;
    ASSERT_EQ(map.Register(ZrClassId(number, 7), buckets.back(), position), 0) << number;
  }
  EXPECT_EQ(sizeof(ZrBucketMapEntry), 16u);
  const uint16_t sorted[] = {0, 1, 5, 300, 0x8001, 0xFFFE};
  for (uint16_t i = 0; i < 6; ++i) {
    ZrBucketMapEntry entry;
    ASSERT_EQ(map.GetByPosition(i, entry), 0);
    EXPECT_EQ(entry.classId.number, sorted[i]);
    EXPECT_EQ(entry.classId.version, 0);  // registered with version 0
  }
  // Lookups by number whatever the version asked, and where a missing one
  // would go.
  struct Case { uint16_t number; int result; uint16_t position; } cases[] = {
      {0x8001, 0, 4}, {0, 0, 0}, {0xFFFE, 0, 5}, {2, -502, 2}, {0xFFFF, -502, 6}, {0x7FFF, -502, 4}};
  for (const Case& c : cases) {
    ZrBucketMapEntry entry;
    // Starts at a value that no case expects, so a lookup that left it unwritten would show.
    uint16_t position = 99;
    EXPECT_EQ(map.Find(ZrClassId(c.number, 0), entry, position), c.result) << c.number;
    EXPECT_EQ(position, c.position) << c.number;
    ZrBucket* bucket = nullptr;
    // The same miss has two codes: -502 from the search by position, -2090 from the call that
    // wants a bucket. The version 3 asked for here plays no part.
    EXPECT_EQ(map.GetBucket(bucket, ZrClassId(c.number, 3), position), c.result == 0 ? 0 : -2090) << c.number;
    EXPECT_EQ(bucket != nullptr, c.result == 0);
  }
  ZrBucket* bucket = nullptr;
  EXPECT_EQ(map.GetBucketAt(bucket, 0x8000), -502);
  EXPECT_EQ(bucket, nullptr);
  // With six entries the last position is 5, so 6 is the first one refused.
  EXPECT_EQ(map.GetBucketAt(bucket, 6), -502);
  EXPECT_EQ(map.GetBucketAt(bucket, 2), 0);
  // Position 2 holds class 5, which was registered first.
  EXPECT_EQ(bucket, buckets[0]);
  ASSERT_EQ(map.Remove(2), 0);
  uint16_t position = 0;
  EXPECT_EQ(map.GetBucket(bucket, ZrClassId(5, 0), position), -2090);
  // The table does not own its buckets, so the test frees all of them, including the one whose
  // entry was removed.
  for (NotingBucket* b : buckets) delete b;
}

TEST(BucketMap, ASecondRegistrationIsRefusedAndKeepsTheFirst) {
  ZrBucketMap map;
  std::vector<std::string> log;
  // These live on the stack, which works only because the table does not delete what it holds.
  NotingBucket first(log, "first"), second(log, "second");
  uint16_t position = 0;
  ASSERT_EQ(map.Register(ZrClassId(42, 1), &first, position), 0);
  // The version differs but the class number is the same, and the number alone decides.
  EXPECT_EQ(map.Register(ZrClassId(42, 2), &second, position), -2052);
  ZrBucket* found = nullptr;
  EXPECT_EQ(map.GetBucket(found, ZrClassId(42, 0), position), 0);
  EXPECT_EQ(found, &first);
  EXPECT_EQ(map.GetCount(), 1u);
  map.Clear();
  EXPECT_TRUE(log.empty());  // the table never touches its buckets
}

TEST(BucketRegistry, LookupsRegistrationAndClosing) {
  // The base is never opened, so its directory need not exist.
  LocalBase base("/nonexistent", "db", 2);
  ZrLocalAdmin admin(&base, 0);
  ZrMgr& registry = *admin.GetZrMgr();
  std::vector<std::string> log;
  ZrBucket* bucket = reinterpret_cast<ZrBucket*>(1);
  // No dictionary, no bucket: -2090 and null, with create or without.
  EXPECT_EQ(registry.GetBucket(ZrClassId(9, 0), bucket, 0), -2090);
  EXPECT_EQ(bucket, nullptr);
  EXPECT_EQ(registry.GetBucket(ZrClassId(9, 0), bucket, 1), -2090);
  EXPECT_EQ(registry.GetBucket(ZrInvalidClassId(), bucket, 1), -2003);
  ZrClassId copyOfInvalid = ZrInvalidClassId();
  EXPECT_EQ(registry.GetBucket(copyOfInvalid, bucket, 0), -2090);  // only the object itself

  // Allocated on the heap because the registry deletes its buckets when it closes them without the
  // keep flag.
  auto* a = new NotingBucket(log, "a");
  auto* b = new NotingBucket(log, "b");
  ZrClassId ida(9, 0), idb(3, 0);
  ASSERT_EQ(registry.RegisterBucket(ida, a), 0);
  ASSERT_EQ(registry.RegisterBucket(idb, b), 0);
  EXPECT_EQ(registry.GetBucket(ZrClassId(9, 5), bucket, 0), 0);
  EXPECT_EQ(bucket, a);
  EXPECT_EQ(admin.GetBucket(ZrClassId(3, 0), bucket), 0);
  EXPECT_EQ(bucket, b);
  // The cast picks the overload that takes a position. Class 3 sorts before class 9, so position 0
  // is `b` although it was registered second.
  EXPECT_EQ(registry.GetBucket(static_cast<short>(0), bucket), 0);
  EXPECT_EQ(bucket, b);
  EXPECT_EQ(registry.GetBucket(static_cast<short>(-1), bucket), -502);

  // Kept buckets: the table empties, nothing is closed.
  registry.SetFlags(ZrMgr::kKeepBuckets);
  EXPECT_EQ(registry.CloseBuckets(), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(registry.GetBucketMap()->GetCount(), 0u);
  registry.ClearFlags(ZrMgr::kKeepBuckets);
  // The same objects can be registered again, since the kept close left them alive.
  ASSERT_EQ(registry.RegisterBucket(ida, a), 0);
  ASSERT_EQ(registry.RegisterBucket(idb, b), 0);
  // `b` is the first to be closed. Its error does not stop the loop: `a` is still closed and
  // deleted, and -7 is returned at the end.
  b->result = -7;
  EXPECT_EQ(registry.CloseBuckets(), -7);
  EXPECT_EQ(log, (std::vector<std::string>{"close b", "delete b", "close a", "delete a"}));
  EXPECT_EQ(registry.GetTempSurr(), StartOfTempSurrs());
  // The buffer settings: the open flags, then Init's two.
  ZrLocalAdmin flagged(&base, 0x1234);
  // 70000 does not fit in 16 bits and would come back as 4464 if it were cut. The first setting
  // keeps the flags given to the constructor.
  flagged.GetZrMgr()->Init(70000, 5);
  EXPECT_EQ(flagged.GetZrMgr()->GetSetting1(), 0x1234);
  EXPECT_EQ(flagged.GetZrMgr()->GetSetting2(), 5);
  EXPECT_EQ(flagged.GetZrMgr()->GetSetting3(), 70000u);
  // A transaction resource takes them: its header length is Init's second.
  BufResource resource(&base);
  flagged.GetZrMgr()->InitTransactionResource(&resource);
  EXPECT_EQ(resource.GetHeaderLength(), 5u);
}

// A lookup asked again and again on one thread gives the bucket the
// registry holds now: it follows every registration, closing and removal,
// in this registry and not in another one, and a second thread gets the
// same answers.
TEST(BucketRegistry, RepeatedLookupsFollowEveryChangeOfTheTable) {
  LocalBase base("/nonexistent", "db", 2), otherBase("/nonexistent", "other", 2);
  ZrLocalAdmin admin(&base, 0), otherAdmin(&otherBase, 0);
  ZrMgr& one = *admin.GetZrMgr();
  ZrMgr& two = *otherAdmin.GetZrMgr();
  std::vector<std::string> log;
  NotingBucket a(log, "a"), b(log, "b"), c(log, "c");
  one.SetFlags(ZrMgr::kKeepBuckets);
  two.SetFlags(ZrMgr::kKeepBuckets);
  ZrClassId id(9, 0);
  auto lookup = [](ZrMgr& registry, uint16_t number) {
    ZrBucket* bucket = reinterpret_cast<ZrBucket*>(1);
    const int result = registry.GetBucket(ZrClassId(number, 0), bucket, 0);
    ZrBucket* again = nullptr;
    EXPECT_EQ(registry.GetBucket(ZrClassId(number, 2), again, 0), result);  // asked twice
    EXPECT_EQ(again, bucket);
    ZrBucket* elsewhere = nullptr;
    std::thread([&] { registry.GetBucket(ZrClassId(number, 0), elsewhere, 0); }).join();
    EXPECT_EQ(elsewhere, bucket);
    return result == 0 ? bucket : nullptr;
  };
  // Each change comes right after a lookup in the registry it changes.
  struct Step {
    const char* what;
    ZrMgr* changed;
    std::function<void()> change;
    ZrBucket* inOne;
    ZrBucket* inTwo;
  } steps[] = {
      {"nothing registered", &one, [] {}, nullptr, nullptr},
      {"a in the first", &one, [&] { ASSERT_EQ(one.RegisterBucket(id, &a), 0); }, &a, nullptr},
      {"b in the second", &two, [&] { ASSERT_EQ(two.RegisterBucket(id, &b), 0); }, &a, &b},
      {"the first closed", &one, [&] { EXPECT_EQ(one.CloseBuckets(), 0); }, nullptr, &b},
      {"c in the first", &one, [&] { ASSERT_EQ(one.RegisterBucket(id, &c), 0); }, &c, &b},
      {"b removed", &two, [&] { ASSERT_EQ(two.GetBucketMap()->Remove(0), 0); }, &c, nullptr},
  };
  for (const Step& step : steps) {
    ZrBucket* before = nullptr;
    step.changed->GetBucket(id, before, 0);
    step.change();
    EXPECT_EQ(lookup(*step.changed, 9), step.changed == &one ? step.inOne : step.inTwo) << step.what;
    EXPECT_EQ(lookup(one, 9), step.inOne) << step.what;
    EXPECT_EQ(lookup(two, 9), step.inTwo) << step.what;
    EXPECT_EQ(lookup(one, 10), nullptr) << step.what;
  }
  one.CloseBuckets();
  two.CloseBuckets();
  EXPECT_TRUE(log.empty());  // kept buckets are never closed
}

TEST(BucketRegistry, BucketsMoveToASideTableAndBack) {
  LocalBase base("/nonexistent", "db", 2);
  ZrLocalAdmin admin(&base, 0);
  ZrMgr& registry = *admin.GetZrMgr();
  std::vector<std::string> log;
  auto* a = new NotingBucket(log, "a");
  auto* b = new NotingBucket(log, "b");
  a->SetNumber(11);
  ZrClassId ida(1, 0), idb(2, 0);
  ASSERT_EQ(registry.RegisterBucket(ida, a), 0);
  ASSERT_EQ(registry.RegisterBucket(idb, b), 0);

  ZrBucketMap side;
  // The side table takes the entries so that the registry can be emptied below and filled again
  // from it.
  ASSERT_EQ(registry.GetAllBuckets(side), 0);
  EXPECT_EQ(side.GetCount(), 2u);
  // Without the keep flag the close would delete both buckets while the side table still points to
  // them.
  registry.SetFlags(ZrMgr::kKeepBuckets);
  registry.CloseBuckets();
  registry.ClearFlags(ZrMgr::kKeepBuckets);
  // Back again; a class that is registered meanwhile keeps its bucket and
  // the moved one is closed and deleted.
  auto* newer = new NotingBucket(log, "newer");
  ZrClassId again(2, 0);
  ASSERT_EQ(registry.RegisterBucket(again, newer), 0);
  registry.SetFlags(ZrMgr::kKeepBuckets);  // the newer one stays registered across the move's CloseBuckets
  EXPECT_EQ(registry.RegisterAllBuckets(side), 0);
  registry.ClearFlags(ZrMgr::kKeepBuckets);
  EXPECT_EQ(side.GetCount(), 0u);
  // The number 11 set above is gone after the move.
  EXPECT_EQ(a->GetRegistrationNumber(), 0u);
  ZrBucket* bucket = nullptr;
  EXPECT_EQ(registry.GetBucket(ZrClassId(1, 0), bucket, 0), 0);
  EXPECT_EQ(bucket, a);
  EXPECT_EQ(registry.GetBucket(ZrClassId(2, 0), bucket, 0), 0);
  // Class 2 gives `b` again and not `newer`. The registry was emptied during the move, and the
  // keep flag made it drop `newer` without closing it, so the test has to delete it.
  EXPECT_EQ(bucket, b);
  delete newer;

  // Or deleted: every bucket of the side table is closed and freed.
  ASSERT_EQ(registry.GetAllBuckets(side), 0);
  // The keep flag makes the registry let go of the buckets without freeing them, which leaves the
  // deletion to the side table alone.
  registry.SetFlags(ZrMgr::kKeepBuckets);
  registry.CloseBuckets();
  // Drops the earlier notes, among them the one from deleting `newer`, so the list below shows
  // only what DeleteAllBuckets does, in class order.
  log.clear();
  registry.DeleteAllBuckets(side);
  EXPECT_EQ(log, (std::vector<std::string>{"close a", "delete a", "close b", "delete b"}));
  EXPECT_EQ(side.GetCount(), 0u);
}

TEST(BucketRegistry, CopyingARegistryIsRefused) {
  // The refusal is a fatal error that ends the process, so it is provoked in a child and judged by
  // its exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Static because the callback is a lambda without captures and could not reach a local
    // variable.
    static std::string seen;
    SetFatalErrorCallback([](const char* expression, const char* file, int) {
      seen = std::string(expression) + "|" + file;
      // The callback leaves the process itself: 0 for the expected expression and file, 1 for some
      // other fatal error.
      _exit(seen == "0|src\\zrmgr" ? 0 : 1);
    });
    ZrMgr registry(nullptr, 0);
    ZrMgr copy(registry);
    // Reached only when the copy raised no fatal error. `seen` is still empty then, so the status
    // is 2.
    _exit(seen == "0|src\\zrmgr" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ClassLists, KeepDistinctEntriesInOrderAndGrowBy32) {
  ZrClassNumberList numbers;
  EXPECT_EQ(numbers.GetCapacity(), 32u);
  // Adds 1000 down to 968. The 33rd entry no longer fits in 32 places and brings the capacity to
  // 64.
  for (uint16_t i = 0; i < 33; ++i) ASSERT_EQ(numbers.Add(static_cast<uint16_t>(1000 - i)), 0);
  // The first and the last entry are both found as duplicates, so the check covers the entries
  // from before and after the growth.
  EXPECT_EQ(numbers.Add(1000), -1);
  EXPECT_EQ(numbers.Add(968), -1);
  EXPECT_EQ(numbers.GetCount(), 33u);
  EXPECT_EQ(numbers.GetCapacity(), 64u);
  // The numbers were added in falling order and come back that way: the list keeps the order of
  // adding and does not sort.
  for (uint32_t i = 0; i < 33; ++i) EXPECT_EQ(numbers.Get(i), 1000 - i);
  EXPECT_EQ(numbers.Contains(980), 1);
  EXPECT_EQ(numbers.Contains(967), 0);

  // `sameSchema` is another object with the same text, to show that schemas are compared by
  // content and not by address.
  ZrString schema("s"), sameSchema("s"), other("t");
  ZrClassIdentifierList ids;
  for (uint16_t i = 0; i < 33; ++i) ASSERT_EQ(ids.Add(ZrClassIdentifier(0, i, &schema)), 0);
  EXPECT_EQ(ids.Add(ZrClassIdentifier(0, 5, &sameSchema)), -1);
  // A difference in one part is enough for a new entry: another schema, another first number, or
  // no schema at all. Two entries without a schema do count as equal.
  EXPECT_EQ(ids.Add(ZrClassIdentifier(0, 5, &other)), 0);
  EXPECT_EQ(ids.Add(ZrClassIdentifier(1, 5, &schema)), 0);
  EXPECT_EQ(ids.Add(ZrClassIdentifier(0, 5, nullptr)), 0);
  EXPECT_EQ(ids.Add(ZrClassIdentifier(0, 5, nullptr)), -1);
  // The 33 from the loop and the three accepted variants of number 5.
  EXPECT_EQ(ids.GetCount(), 36u);
  for (uint32_t i = 0; i < 33; ++i) EXPECT_EQ(ids.Get(i).GetLocalClassId().number, i);
  EXPECT_EQ(ids.Contains(ZrClassIdentifier(0, 32, &schema)), 1);
  EXPECT_EQ(ids.Contains(ZrClassIdentifier(0, 40, &schema)), 0);
}
