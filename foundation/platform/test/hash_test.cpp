// The hash table: growth by four and the return to the built-in buckets,
// the hashes of the find functions, insertion and removal rules, positions,
// walks with removal, cloning, surrogate and word keys, out-of-memory paths
// and the assertions of misuse.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrcrits.h"
#include "zrhash.h"
#include "zridlayout.h"
#include "zrmemory.h"
#include "zrport.h"

namespace {

// Drives the hash table through its public calls and, by way of small derived classes, through its
// protected ones, checking results, entry counts and the shape of the bucket array. Values are
// small integers dressed as pointers and are not dereferenced, and Value(0) is null, which is also
// what a failed lookup returns. Many tests pair word keys with PointerFind, because the bucket is
// then simply the low bits of the key and collisions can be planned: in four buckets, 0 and 4
// meet. Failure tests change the process-wide memory handler, allocation counter or assertion
// callback and must put them back before they end.
void* Value(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }
// The pointer is the key itself, not the address of one, so it suits only tables that do not read
// through their keys.
const char* Word(uintptr_t word) { return reinterpret_cast<const char*>(word); }

// The four numbers move together: the threshold is four times the bucket count, the mask is the
// count less one, and the shift falls by 2 with each growth by four. So 4 buckets go with 16, 28
// and 3, and 16 buckets with 64, 26 and 15.
struct Shape {
  uint32_t buckets, threshold;
  int shift;
  uint32_t mask;
};
void ExpectShape(const ZrHashTable& table, Shape shape) {
  EXPECT_EQ(table.GetBucketCount(), shape.buckets);
  EXPECT_EQ(table.GetThreshold(), shape.threshold);
  EXPECT_EQ(table.GetShift(), shape.shift);
  EXPECT_EQ(table.GetMask(), shape.mask);
}
const Shape kStart{4, 16, 28, 3};

std::vector<std::string> Keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back("key" + std::to_string(i));
  return keys;
}

// Growth comes with the insertion that reaches the threshold, not the one after it: 15 entries
// leave 4 buckets, the 16th makes 16, and the 64th makes 64.
TEST(HashTable, GrowsByFourAtFourEntriesPerBucket) {
  ZrHashTable table(ZrHashTable::kStringKey);
  ExpectShape(table, kStart);
  std::vector<std::string> keys = Keys(64);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(table.ChangeValue(keys[i].c_str(), Value(i + 1), 1, 0, nullptr), 0);
    if (i == 14) ExpectShape(table, kStart);
    if (i == 15) ExpectShape(table, {16, 64, 26, 15});
    if (i == 62) ExpectShape(table, {16, 64, 26, 15});
  }
  ExpectShape(table, {64, 256, 24, 63});
  EXPECT_EQ(table.GetNum(), 64u);
  // The bucket of a key depends on the bucket count, so each growth must redistribute the entries
  // or lookups would miss them.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(table.GetValueFast(keys[i].c_str()), Value(i + 1)) << keys[i];
}

// The size is met when the threshold is at least as large: 16 fits the starting table, while 1000
// needs the threshold 1024 and goes straight from 4 to 256 buckets.
TEST(HashTable, ExpectedSizeGrowsAtOnce) {
  ZrHashTable table(ZrHashTable::kStringKey);
  EXPECT_EQ(table.SetExpectedSize(16), 0);
  ExpectShape(table, kStart);
  table.ChangeValue("kept", Value(1), 1, 0, nullptr);
  EXPECT_EQ(table.SetExpectedSize(1000), 0);
  ExpectShape(table, {256, 1024, 22, 255});
  EXPECT_EQ(table.GetValueFast("kept"), Value(1));
  EXPECT_EQ(table.SetExpectedSize(0xFFFFFFFFu), -2030);  // beyond the largest bucket array
  ExpectShape(table, {256, 1024, 22, 255});
}

// Only DeleteValue and Remove give up the grown bucket array when the last entry goes. Deleting by
// position and EmptyTable leave the 16 buckets in place, ready for refilling.
TEST(HashTable, EmptiedByRemovalReturnsToTheBuiltInBuckets) {
  std::vector<std::string> keys = Keys(16);
  auto grown = [&](ZrHashTable& table) {
    for (int i = 0; i < 16; ++i) table.ChangeValue(keys[i].c_str(), Value(i + 1), 1, 0, nullptr);
    ExpectShape(table, {16, 64, 26, 15});
  };
  ZrHashTable byDelete(ZrHashTable::kStringKey);
  grown(byDelete);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(byDelete.DeleteValue(keys[i].c_str(), nullptr), 0);
  ExpectShape(byDelete, kStart);
  EXPECT_EQ(byDelete.DeleteValue("key0", nullptr), -2005);

  ZrHashTable byRemove(ZrHashTable::kStringKey);
  grown(byRemove);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(byRemove.Remove(keys[i].c_str()), Value(i + 1));
  ExpectShape(byRemove, kStart);
  EXPECT_EQ(byRemove.Remove("key0"), nullptr);

  ZrHashTable byPosition(ZrHashTable::kStringKey);
  grown(byPosition);
  for (int i = 0; i < 16; ++i) {
    // A new position for each deletion, because a position is used up by the operation it serves.
    ZrHashPosition position;
    ASSERT_EQ(byPosition.Position(keys[i].c_str(), position), 1);
    ASSERT_EQ(byPosition.Delete(position), 0);
  }
  EXPECT_EQ(byPosition.GetNum(), 0u);
  ExpectShape(byPosition, {16, 64, 26, 15});

  ZrHashTable byEmpty(ZrHashTable::kStringKey);
  grown(byEmpty);
  EXPECT_EQ(byEmpty.EmptyTable(nullptr), 0);
  EXPECT_EQ(byEmpty.GetNum(), 0u);
  EXPECT_EQ(byEmpty.LookUp("key3"), nullptr);
  ExpectShape(byEmpty, {16, 64, 26, 15});
}

// The rows share one table and one key, so each starts from what the row before left. The two
// flags allow insertion and replacement separately, and a refusal returns -2005 and leaves the
// stored value alone.
TEST(HashTable, ChangeValueInsertsAndReplacesOnlyWhenAllowed) {
  ZrHashTable table(ZrHashTable::kStringKey);
  struct Case {
    const char* key;
    int value, insert, replace, result, after;
  } cases[] = {
      {"a", 1, 0, 1, -2005, 0},  // absent, insertion not allowed
      {"a", 1, 1, 0, 0, 1},      // inserted
      {"a", 2, 1, 0, -2005, 1},  // present, replacement not allowed
      {"a", 3, 0, 1, 0, 3},      // replaced
      {"a", 4, 1, 1, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.ChangeValue(c.key, Value(c.value), c.insert, c.replace, nullptr), c.result);
    EXPECT_EQ(table.GetValue(c.key, nullptr), Value(c.after));
  }
  EXPECT_EQ(table.GetNum(), 1u);
}

// The find functions report the hash even when nothing is found, so empty tables are enough to
// check it. For "ab" each step multiplies by 9 and adds the character: 97 × 9 + 98 = 971. The
// multiplying hashes also use the table's shift, here the starting 28, so their results change
// when the table grows.
TEST(HashTable, FindFunctionsHashAsTheSystemDoes) {
  ZrHashTable strings(ZrHashTable::kStringKey);
  ZrHashTable bytes(8);
  ZrHashTable surrogates(ZrHashTable::kSurrogateKey);
  ZrHashTable words(ZrHashTable::kWordKey);
  // The 9 and the last pair do not appear in the expected hash. Database 0x0A0B and the 0x0102 are
  // joined into one word and combined with the identifier by exclusive or.
  ZrRefLayout reference{{9, 0x12345678, 0x0102}, 0x0A0B, {120, 2}};
  const char eight[8] = {1, 2, 0, 0, 0, 0, 0, 0};
  struct Case {
    ZrHashFind find;
    const ZrHashTable* table;
    const char* key;
    uint32_t hash;
  } cases[] = {
      {StringFind, &strings, "ab", 971},
      {StringFind, &strings, "\xE9", static_cast<uint32_t>(-23)},  // bytes count signed
      {StringFind, &strings, "", 0},
      {ByteArrayFind, &bytes, eight, static_cast<uint32_t>(-4)},  // (3 × 1103515245) >> 28, signed
      {ZrSurrFind, &surrogates, reinterpret_cast<const char*>(&reference), 0x12345678u ^ 0x0A0B0102u},
      {OneDWordFind, &words, Word(1), static_cast<uint32_t>(static_cast<int32_t>(1103515245) >> 28)},
      {PointerFind, &words, Word(0x1234567887654321), 0x87654321u},  // the low 32 bits
      {ValuePointerFind, &words, Word(0x80), 0x10u},
  };
  for (const Case& c : cases) {
    uint32_t hash = 0;
    ZrHashEntry* previous = nullptr;
    EXPECT_EQ(c.find(c.table, c.key, hash, nullptr, previous), nullptr);
    EXPECT_EQ(hash, c.hash) << c.key;
  }
}

// A position remembers its table and its place in a chain, so that Create and Delete need no
// second search. Each checks that the place still holds and returns -2998 otherwise, changing
// nothing.
TEST(HashTable, PositionIsRefusedOnceItsEntryMoved) {
  // Word keys 0 and 4 share bucket 0 of a table with PointerFind.
  ZrHashTable table(ZrHashTable::kWordKey, PointerFind);
  ZrHashTable other(ZrHashTable::kWordKey, PointerFind);
  ZrHashPosition position;
  EXPECT_EQ(table.Position(Word(0), position), 0);
  EXPECT_EQ(other.Create(position, Value(1)), -2998);  // not that table's
  // Allowed because Position returned 0, meaning that the key is absent. After a result of 1, the
  // position is good for Delete.
  EXPECT_EQ(table.Create(position, Value(1)), 0);
  EXPECT_EQ(table.Create(position, Value(1)), -2998);  // used up
  EXPECT_EQ(table.Delete(position), -2998);

  ASSERT_EQ(table.Position(Word(0), position), 1);  // first in its chain
  EXPECT_EQ(position.previous, nullptr);
  // New entries go to the front of the chain, so the position's null previous is now wrong.
  // Unlinking entry 0 as if it were still the head would lose key 4.
  table.ChangeValue(Word(4), Value(2), 1, 0, nullptr);  // becomes the head
  EXPECT_EQ(table.Delete(position), -2998);
  EXPECT_EQ(table.GetNum(), 2u);
  EXPECT_EQ(table.GetValueFast(Word(0)), Value(1));
  EXPECT_EQ(table.GetValueFast(Word(4)), Value(2));

  ASSERT_EQ(table.Position(Word(0), position), 1);  // now behind key 4
  EXPECT_NE(position.previous, nullptr);
  EXPECT_EQ(table.Delete(position), 0);
  EXPECT_EQ(table.LookUp(Word(0)), nullptr);
  EXPECT_EQ(table.GetValueFast(Word(4)), Value(2));
}

TEST(HashTable, WalkSurvivesRemovalOfTheReturnedEntry) {
  ZrHashTable table(ZrHashTable::kStringKey);
  std::vector<std::string> keys = Keys(40);
  for (const std::string& key : keys) table.ChangeValue(key.c_str(), Value(1), 1, 0, nullptr);
  // A multiset, so that an entry visited twice fails the comparison just like one that was missed.
  std::multiset<std::string> visited;
  ZrHashIterator walk;
  int step = 0;
  for (ZrHashEntry* entry = table.FirstEntry(walk); entry != nullptr; entry = table.NextEntry(walk)) {
    // The key is copied before the deletion, because the pointer from GetKey may lead into the
    // entry that is about to go.
    std::string key = table.GetKey(*entry);
    visited.insert(key);
    // Steps 0, 2, 4 and so on delete, which leaves 20 of 40. The table never becomes empty during
    // the walk, so its bucket array is not exchanged underneath it.
    if (step++ % 2 == 0) table.DeleteValue(key.c_str(), nullptr);
  }
  EXPECT_EQ(visited, std::multiset<std::string>(keys.begin(), keys.end()));
  EXPECT_EQ(table.GetNum(), 20u);

  ZrHashTable empty(ZrHashTable::kStringKey);
  EXPECT_EQ(empty.FirstEntry(walk), nullptr);
  // The walk has passed all four buckets without finding an entry.
  EXPECT_EQ(walk.nextBucket, 4u);
}

TEST(HashTable, FindEntryContinuesTheWalkBehindTheFoundEntry) {
  ZrHashTable table(ZrHashTable::kWordKey, PointerFind);
  for (uintptr_t key : {1, 2, 6, 3}) table.ChangeValue(Word(key), Value(1), 1, 0, nullptr);
  ZrHashIterator walk;
  ZrHashEntry* found = table.FindEntry(Word(6), walk);  // bucket 2 holds 6, then 2
  ASSERT_NE(found, nullptr);
  std::vector<uintptr_t> rest;
  for (ZrHashEntry* entry = table.NextEntry(walk); entry != nullptr; entry = table.NextEntry(walk))
    rest.push_back(reinterpret_cast<uintptr_t>(table.GetKey(*entry)));
  // The walk goes on with the rest of the chain and then the later buckets. Key 1 lies in bucket
  // 1, before the starting point, and is not visited.
  EXPECT_EQ(rest, (std::vector<uintptr_t>{2, 3}));
  EXPECT_EQ(table.FindEntry(Word(9), walk), nullptr);
}

// Keys may share a hash when their low halves agree, so the comparison has to use all 64 bits, or
// the second insertion would be refused as a duplicate.
TEST(HashTable, WordKeysKeepTheWholePointer) {
  ZrHashTable table(ZrHashTable::kWordKey);
  const char* low = Word(0x100000001);
  const char* high = Word(0x200000001);  // same low 32 bits
  EXPECT_EQ(table.ChangeValue(low, Value(1), 1, 0, nullptr), 0);
  EXPECT_EQ(table.ChangeValue(high, Value(2), 1, 0, nullptr), 0);
  // Null is an ordinary key for word tables. For a string table it would not point to any text.
  EXPECT_EQ(table.ChangeValue(nullptr, Value(3), 1, 0, nullptr), 0);  // key word 0
  EXPECT_EQ(table.GetNum(), 3u);
  EXPECT_EQ(table.GetValueFast(low), Value(1));
  EXPECT_EQ(table.GetValueFast(high), Value(2));
  EXPECT_EQ(table.GetValueFast(nullptr), Value(3));
  EXPECT_EQ(table.GetKey(*table.LookUp(high)), high);  // the stored word itself
  EXPECT_EQ(table.GetKeySize(), ZrHashTable::kWordKey);
}

TEST(HashTable, SurrogateKeysCompareIdentifierAndDatabaseOnly) {
  ZrHashTable table(ZrHashTable::kSurrogateKey);
  ZrRefLayout first{{1, 17, 2}, 3, {120, 1}};
  ZrRefLayout sameButBaseAndClass{{99, 17, 2}, 3, {7, 7}};
  ZrRefLayout otherDatabase{{1, 17, 2}, 4, {120, 1}};
  auto key = [](const ZrRefLayout& reference) { return reinterpret_cast<const char*>(&reference); };
  EXPECT_EQ(table.ChangeValue(key(first), Value(1), 1, 0, nullptr), 0);
  // Counts as the same key, because 17, 2 and 3 agree. Insertion without leave to replace is
  // therefore refused, and the first value stays.
  EXPECT_EQ(table.ChangeValue(key(sameButBaseAndClass), Value(2), 1, 0, nullptr), -2005);
  EXPECT_EQ(table.ChangeValue(key(otherDatabase), Value(3), 1, 0, nullptr), 0);
  EXPECT_EQ(table.GetValueFast(key(sameButBaseAndClass)), Value(1));

  ZrHashTable* copy = nullptr;
  // Clone makes the new table and hands it over through the reference, so the caller has to delete
  // it.
  ASSERT_EQ(table.Clone(copy, nullptr), 0);
  EXPECT_EQ(copy->GetNum(), 2u);
  EXPECT_EQ(copy->GetValueFast(key(first)), Value(1));
  EXPECT_EQ(copy->GetValueFast(key(otherDatabase)), Value(3));
  delete copy;
}

TEST(HashTable, CloneCopiesEveryEntryUnderTheLock) {
  ZrHashTable table(ZrHashTable::kStringKey);
  std::vector<std::string> keys = Keys(30);
  for (int i = 0; i < 30; ++i) table.ChangeValue(keys[i].c_str(), Value(i + 1), 1, 0, nullptr);
  ZrMTObj lock;
  ZrHashTable* copy = nullptr;
  ASSERT_EQ(table.Clone(copy, &lock), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetNum(), 30u);
  EXPECT_EQ(copy->GetKeyKind(), ZrHashTable::kStringKey);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(copy->GetValueFast(keys[i].c_str()), Value(i + 1));
  // Emptying the original shows that the two tables share no entries.
  table.EmptyTable(&lock);
  EXPECT_EQ(copy->GetNum(), 30u);  // entries of its own
  delete copy;
}

TEST(HashTable, AverageSearchCountsComparisonsOfSuccessfulSearches) {
  ZrHashTable table(ZrHashTable::kWordKey, PointerFind);
  // Starts at 99 to prove that the call writes the result even for an empty table.
  uint32_t longest = 99;
  EXPECT_EQ(table.AverageSearch(longest), 0.0);
  EXPECT_EQ(longest, 0u);
  for (uintptr_t key : {0, 1, 5}) table.ChangeValue(Word(key), Value(1), 1, 0, nullptr);  // chains 1, 2, 0, 0
  // Finding key 0 takes one comparison, and keys 1 and 5 in their common chain take one and two: 4
  // comparisons over 3 entries are 4/3.
  EXPECT_DOUBLE_EQ(table.AverageSearch(longest), 1.0 / 3 + 1.0);
  EXPECT_EQ(longest, 2u);
}

// This find function compares the stored value, not the key, with its argument. It works only when
// each entry's key and value are the same pointer, since the key given at insertion chooses the
// bucket that the later search looks in.
TEST(HashTable, ValuePointerFindSearchesByValue) {
  int a = 0, b = 0;
  ZrHashTable table(ZrHashTable::kWordKey, ValuePointerFind);
  table.ChangeValue(reinterpret_cast<const char*>(&a), &a, 1, 0, nullptr);
  table.ChangeValue(reinterpret_cast<const char*>(&b), &b, 1, 0, nullptr);
  EXPECT_EQ(table.GetValueFast(reinterpret_cast<const char*>(&b)), &b);
  EXPECT_EQ(table.Remove(reinterpret_cast<const char*>(&a)), &a);
  EXPECT_EQ(table.LookUp(reinterpret_cast<const char*>(&a)), nullptr);
}

// The handler serves the whole process, so the test that installs this one has to restore the
// previous handler at its end.
int QuietHandler(unsigned long) { return 0; }

// Makes entries outside the allocation door, so that only the bucket
// arrays can be made to fail.
class PlainEntryTable : public ZrHashTable {
 public:
  PlainEntryTable() : ZrHashTable(ZrHashTable::kWordKey, PointerFind) {}
  // The table must be emptied here. Once the base destructor runs, virtual calls no longer reach
  // the overrides, and entries made by this class would be released by the base version.
  ~PlainEntryTable() override { EmptyTable(nullptr); }
  using ZrHashTable::InsertValue;

 protected:
  ZrHashEntry* CreateHashEntry(const char* key, void* value) override {
    // The extra room behind the entry holds the key word, which is copied into KeyStorage below.
    auto* entry = static_cast<ZrHashEntry*>(::operator new(sizeof(ZrHashEntry) + sizeof(uintptr_t)));
    entry->next = nullptr;
    entry->value = value;
    uintptr_t word = reinterpret_cast<uintptr_t>(key);
    std::memcpy(entry->KeyStorage(), &word, sizeof word);
    return entry;
  }
  // Must match CreateHashEntry: what comes from the global operator new has to go back to the
  // global operator delete.
  void DestroyHashEntry(ZrHashEntry* entry) override { ::operator delete(entry); }
};

// Keeps the inherited way of making entries, so a forced failure hits the entry itself and not the
// bucket array.
class DoorTable : public ZrHashTable {
 public:
  DoorTable() : ZrHashTable(ZrHashTable::kStringKey) {}
  using ZrHashTable::InsertValue;
};

TEST(HashTable, OutOfMemoryLeavesTheTableAsItWas) {
  ZrMemoryHandler previous = mmZrSetHandler(QuietHandler);
  DoorTable table;
  zrport::FailNextAllocations(1);
  EXPECT_EQ(table.ChangeValue("a", Value(1), 1, 0, nullptr), -2030);
  zrport::FailNextAllocations(1);
  // InsertValue returns null both when memory runs out and when the key is present, so a caller
  // cannot tell the two apart from the result.
  EXPECT_EQ(table.InsertValue("a", Value(1)), nullptr);
  EXPECT_EQ(table.GetNum(), 0u);
  ZrHashPosition position;
  table.Position("a", position);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(table.Create(position, Value(1)), -2030);
  EXPECT_NE(table.InsertValue("a", Value(1)), nullptr);
  EXPECT_EQ(table.InsertValue("a", Value(2)), nullptr);  // present
  EXPECT_EQ(table.GetValueFast("a"), Value(1));

  // A growth that fails keeps the buckets and the entries.
  PlainEntryTable grows;
  // Fifteen entries, one short of the threshold, so that the next insertion is the one that tries
  // to grow.
  for (uintptr_t key = 0; key < 15; ++key) grows.InsertValue(Word(key), Value(1));
  zrport::FailNextAllocations(1);
  // The insertion succeeds although the growth failed: longer chains cost time but lose nothing,
  // so 16 entries stay in 4 buckets.
  EXPECT_NE(grows.InsertValue(Word(15), Value(1)), nullptr);
  EXPECT_EQ(grows.GetBucketCount(), 4u);
  EXPECT_EQ(grows.GetNum(), 16u);
  for (uintptr_t key = 0; key < 16; ++key) EXPECT_NE(grows.LookUp(Word(key)), nullptr) << key;
  zrport::FailNextAllocations(1);
  // Here growth is the whole request, so its failure is reported instead of being passed over.
  EXPECT_EQ(grows.SetExpectedSize(100), -2030);
  EXPECT_EQ(grows.GetBucketCount(), 4u);
  // Growth is tried again with 17 entries, so the test is for reaching or passing the threshold,
  // not for meeting it exactly.
  grows.InsertValue(Word(16), Value(1));  // the next insertion grows
  EXPECT_EQ(grows.GetBucketCount(), 16u);
  zrport::FailNextAllocations(0);
  mmZrSetHandler(previous);
}

// At namespace scope because the callback is a plain function pointer and cannot carry a reference
// to a local vector.
std::vector<std::string> assertions;
void RecordAssertion(const char* expression, const char* file, int line) {
  assertions.push_back(std::string(expression) + "@" + file + ":" + std::to_string(line));
}

class KeyInValueTable : public ZrHashTable {
 public:
  explicit KeyInValueTable(unsigned short kind) : ZrHashTable(kind) {}
  using ZrHashTable::CloneHashEntry;
};

// Each misuse raises one assertion and then carries on, which lets a single run collect all five.
// The expected list follows the order of the statements, so moving one of them means moving its
// text too.
TEST(HashTable, MisuseRaisesItsAssertions) {
  assertions.clear();
  TestConfig config;
  config.Set("debug", "assertMode", "1");
  PublishedConfig published(&config);
  SetFatalErrorCallback(RecordAssertion);
  ZrHashTable table(ZrHashTable::kStringKey);
  // Even after its assertion the copy constructor leaves an object that can be assigned to and
  // destroyed.
  ZrHashTable copied(table);
  copied = table;
  KeyInValueTable inValue(ZrHashTable::kKeyInValue);
  KeyInValueTable none(0);
  ZrHashEntry entry{nullptr, nullptr};
  EXPECT_EQ(inValue.GetKey(entry), nullptr);
  ZrHashEntry* copy = nullptr;
  // The assertion does not stop the call: it still returns 0 and delivers a copy, which belongs to
  // the test because no table holds it.
  EXPECT_EQ(inValue.CloneHashEntry(entry, copy), 0);
  std::free(copy);
  none.GetKeySize();
  // Removes the callback before the results are compared, so that later tests do not add to this
  // list.
  SetFatalErrorCallback(nullptr);
  EXPECT_EQ(assertions, (std::vector<std::string>{
                            "(\"The hash table does not have a copy ctor\" && 0)@src\\zrhash:205",
                            "(\"The hash table does not have an assignement op\" && 0)@src\\zrhash:213",
                            "(\"You must have a seperate space for the key.\" && 0)@src\\zrhash:775",
                            "(\"You must have a special space for the key.\" && 0)@src\\zrhash:754",
                            "keySize != 0@src\\zrhash:1124"}));
}

class CountingLock : public ZrMTObj {
 public:
  // Gives the test a view of the protected critical section pointer, to see whether a call has
  // created it. Nothing is counted.
  ZrCritSect* Lock() const { return myCS.load(); }
};

TEST(HashTable, LockedOperationsTakeTheGivenObjectsLock) {
  ZrHashTable table(ZrHashTable::kStringKey);
  CountingLock lock;
  EXPECT_EQ(table.ChangeValue("a", Value(1), 1, 0, &lock), 0);
  ASSERT_NE(lock.Lock(), nullptr);  // made and entered by the call
  EXPECT_EQ(table.GetValue("a", &lock), Value(1));
  EXPECT_EQ(table.DeleteValue("a", &lock), 0);
  bool entered = false;
  // Another thread has to try, because the thread that made the calls might re-enter a lock it
  // still held. If a call had kept the lock, this thread would wait and join would not return.
  std::thread([&] {
    lock.BeginCriticalSection();  // free again after each call
    entered = true;
    lock.EndCriticalSection();
  }).join();
  EXPECT_TRUE(entered);
}

}  // namespace
