// The arrays: growth and limits of ZrCList, the memory-file list ZrLList
// with its import and hand-over, and what both share through the compare
// function (search, sorted insert, sort); out of memory through the door.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "handlerrecorder.h"
#include "zrerrcodes.h"
#include "zrport.h"
#include "zrvarray.h"

namespace {

// Returns negative, zero or positive as the key sorts before, with or after the element. The bytes
// are copied out because neither pointer is guaranteed to be aligned for an int32_t, and the
// values are compared rather than subtracted because a difference could overflow.
int CompareInts(const ZrVArray*, void* key, void* element) {
  int32_t a, b;
  std::memcpy(&a, key, 4);
  std::memcpy(&b, element, 4);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Compares the first 4 bytes only, so that equal keys can carry a tag.
struct Tagged {
  // Has to stay the first field: CompareInts reads the first 4 bytes of whatever it is given, so
  // tag does not influence the order.
  int32_t key;
  int32_t tag;
};

using ArrayFactory = std::function<std::unique_ptr<ZrVArray>(uint16_t elementSize)>;
// One row per array class, so that a test can loop over both through the ZrVArray interface. The
// factory takes the element size because some tests store int32_t and others Tagged; the name goes
// into SCOPED_TRACE to tell which class failed.
struct Kind {
  const char* name;
  ArrayFactory make;
};
const Kind kKinds[] = {
    {"ZrCList", [](uint16_t size) { return std::unique_ptr<ZrVArray>(new ZrCList(size, 0, nullptr)); }},
    {"ZrLList", [](uint16_t size) { return std::unique_ptr<ZrVArray>(new ZrLList(size, 0, nullptr)); }},
};

// For arrays with 4-byte elements: Get copies a whole element into v, so a larger element size
// would write past it.
std::vector<int32_t> Values(ZrVArray& array) {
  std::vector<int32_t> values;
  for (uint32_t i = 0; i < array.GetCount(); ++i) {
    int32_t v;
    EXPECT_EQ(array.Get(i, &v), 0);
    values.push_back(v);
  }
  return values;
}

// Inserting at GetCount() is the append position, read again for each value as the array grows.
// The assertion needs a void function and, on failure, leaves this helper but not the calling
// test.
void Append(ZrVArray& array, std::initializer_list<int32_t> values) {
  for (int32_t v : values) ASSERT_EQ(array.Insert(array.GetCount(), &v), 0);
}

TEST(Arrays, InsertGetUpdateDeleteOnBothKinds) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto array = kind.make(4);
    Append(*array, {1, 2, 3});
    int32_t v = 9;
    // From {1, 2, 3}, position 0 gives {9, 1, 2, 3} and position 2 then gives {9, 1, 9, 2, 3}.
    // Position 5 would still append; 6 leaves a gap and is refused.
    EXPECT_EQ(array->Insert(0, &v), 0);
    EXPECT_EQ(array->Insert(2, &v), 0);
    EXPECT_EQ(array->Insert(array->GetCount() + 1, &v), ERR_ZR_NOT_FOUND);
    EXPECT_EQ(Values(*array), (std::vector<int32_t>{9, 1, 9, 2, 3}));

    v = 7;
    // Index 4 is the last of five elements, so 3 becomes 7. Index 5 equals the count: a valid
    // place to insert, but not an element to update, read or delete.
    EXPECT_EQ(array->Update(4, &v), 0);
    EXPECT_EQ(array->Update(5, &v), ERR_ZR_NOT_FOUND);
    EXPECT_EQ(array->Get(5, &v), ERR_ZR_NOT_FOUND);
    EXPECT_EQ(array->Element(5), nullptr);
    EXPECT_EQ(array->Delete(5, 0), ERR_ZR_NOT_FOUND);
    EXPECT_EQ(array->Delete(1, 0), 0);
    EXPECT_EQ(Values(*array), (std::vector<int32_t>{9, 9, 2, 7}));

    // PrepareInsert moves the later elements up and counts the new slot at once; the caller must
    // then fill it. The pointer should be used before the next change to the array, which may move
    // the storage.
    void* slot = array->PrepareInsert(1);
    ASSERT_NE(slot, nullptr);
    v = 5;
    std::memcpy(slot, &v, 4);
    EXPECT_EQ(Values(*array), (std::vector<int32_t>{9, 5, 9, 2, 7}));
    EXPECT_EQ(array->PrepareInsert(9), nullptr);

    // An element of the array itself, also while the storage grows.
    for (int round = 0; round < 20; ++round)
      ASSERT_EQ(array->Insert(0, array->Element(array->GetCount() - 1)), 0);
    // The last element stays 7, so twenty rounds put twenty sevens in front and push the old first
    // element, 9, to index 20. This holds only if Insert still has the right source value after it
    // has shifted or reallocated the storage the pointer leads into.
    EXPECT_EQ(Values(*array)[0], 7);
    EXPECT_EQ(Values(*array)[19], 7);
    EXPECT_EQ(Values(*array)[20], 9);

    EXPECT_EQ(array->Clear(), 0);
    EXPECT_EQ(array->GetCount(), 0u);
    // Clear gives up the capacity as well as the elements.
    EXPECT_EQ(array->GetCurMaxCount(), 0u);
    EXPECT_EQ(array->Merge(array.get(), 0), ERR_ZR_ARRAY_MERGE);
  }
}

TEST(CList, CapacityDoublesUpToTheLimit) {
  ZrCList list(4, 0, nullptr);
  EXPECT_EQ(list.GetType(), 1);
  EXPECT_EQ(list.GetMaxCount(), 0x7FFFu);
  std::vector<uint32_t> capacities;
  // Each element holds its own index, so the last one must read 0x7FFE at the end. The capacity is
  // recorded when it changes, which gives the growth steps in order.
  for (int32_t i = 0; i < 0x7FFF; ++i) {
    ASSERT_EQ(list.Insert(list.GetCount(), &i), 0) << i;
    if (capacities.empty() || capacities.back() != list.GetCurMaxCount())
      capacities.push_back(list.GetCurMaxCount());
  }
  // Doubling ends at 16384, because 32768 would pass the limit of 32767. The later values fit an
  // increment that is halved until the sum is within the limit: 16384 + 8192 = 24576, then 24576 +
  // 6144 = 30720, 30720 + 1920 = 32640 and 32640 + 127 = 32767.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048,
                                               4096, 8192, 16384, 24576, 30720, 32640, 32767}));
  int32_t e = 1;
  EXPECT_EQ(list.Insert(0, &e), ERR_ZR_ARRAY_FULL);
  // The position equals the count here, yet the answer is not "full": a position at the limit
  // itself is reported as not found, whereas position 0 of the same full list gives
  // ERR_ZR_ARRAY_FULL.
  EXPECT_EQ(list.Insert(0x7FFF, &e), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(list.GetCount(), 0x7FFFu);
  int32_t last;
  EXPECT_EQ(list.Get(0x7FFE, &last), 0);
  EXPECT_EQ(last, 0x7FFE);
}

TEST(CList, ElementSizeZeroRefusesEverything) {
  int err = 0;
  ZrCList list(0, 5, &err);
  EXPECT_EQ(err, ERR_ZR_ARRAY_ELEMENT_SIZE);
  EXPECT_EQ(list.GetMaxCount(), 0u);
  int32_t e = 1;
  // With a limit of 0 even position 0 is out of range, so the result is the same for a valid and a
  // null element pointer.
  EXPECT_EQ(list.Insert(0, &e), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(list.Insert(0, nullptr), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(ZrCList().GetMaxCount(), 0u);
}

TEST(CList, InitAndSizeSet) {
  int err = 1;
  ZrCList list(8, 100000, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(list.GetCurMaxCount(), 0x7FFFu);  // the count is cut to the limit
  // Init sets up a used object anew: element size 8 becomes 4 and the capacity falls from 32767 to
  // 3.
  EXPECT_EQ(list.Init(4, 3), 0);
  EXPECT_EQ(list.GetCurMaxCount(), 3u);
  Append(list, {1, 2});
  // SizeSet refuses a capacity below the two held elements, accepts the present one, refuses 32768
  // as over the limit, and trims down to exactly the count.
  EXPECT_EQ(list.SizeSet(1), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(list.SizeSet(3), 0);
  EXPECT_EQ(list.SizeSet(0x8000), ERR_ZR_ARRAY_FULL);
  EXPECT_EQ(list.SizeSet(2), 0);
  EXPECT_EQ(list.GetCurMaxCount(), 2u);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2}));
}

TEST(CList, DeleteWithShrinkHalvesWhenHalfHoldsTheRest) {
  // Deleting one of nine leaves 8. Half of 16 just holds them; 32 is halved once, to 16, although
  // 8 would do; half of 12 is 6, too small, so the capacity stays.
  struct Case { uint32_t capacity; uint32_t after; } cases[] = {{16, 8}, {32, 16}, {12, 12}};
  for (const Case& c : cases) {
    ZrCList list(4, static_cast<int>(c.capacity), nullptr);
    Append(list, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_EQ(list.GetCurMaxCount(), c.capacity);
    EXPECT_EQ(list.Delete(4, 1), 0);
    EXPECT_EQ(list.GetCount(), 8u);
    EXPECT_EQ(list.GetCurMaxCount(), c.after) << c.capacity;
    EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9}));
  }
  ZrCList one(4, 1, nullptr);
  Append(one, {1});
  // Half of 1 is 0 in integer division, and 0 slots hold the 0 elements left, so the storage goes
  // entirely. The next append has to grow from nothing again.
  EXPECT_EQ(one.Delete(0, 1), 0);
  EXPECT_EQ(one.GetCurMaxCount(), 0u);
  Append(one, {2});
  EXPECT_EQ(Values(one), (std::vector<int32_t>{2}));
}

TEST(CList, OutOfMemoryCallsTheHandlerOnceWithTheBlockSize) {
  HandlerRecorder recorder;
  ZrCList list(4, 0, nullptr);
  Append(list, {1, 2});
  int32_t e = 3;
  zrport::FailNextAllocations(1);
  // Both slots are taken, so this insert doubles the capacity to 4 elements of 4 bytes, which is
  // the 16 bytes the handler sees. The failed growth must leave elements and capacity as they
  // were.
  EXPECT_EQ(list.Insert(2, &e), ERR_ZR_ARRAY_FULL);
  EXPECT_EQ(HandlerRecorder::Sizes(), std::vector<unsigned long>{16});
  EXPECT_EQ(list.GetCurMaxCount(), 2u);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2}));

  zrport::FailNextAllocations(1);
  EXPECT_EQ(list.PrepareInsert(0), nullptr);
  zrport::FailNextAllocations(1);
  // 10 elements of 6 bytes make the 60 bytes reported. Unlike a failed insert, a failed Init does
  // not keep the old contents: the list ends up empty with no capacity.
  EXPECT_EQ(list.Init(6, 10), ERR_ZR_ARRAY_FULL);
  EXPECT_EQ(HandlerRecorder::Sizes().back(), 60u);
  EXPECT_EQ(list.GetCurMaxCount(), 0u);
  EXPECT_EQ(list.GetCount(), 0u);
  // Three failures, three handler calls: the insert, the PrepareInsert and the Init.
  EXPECT_EQ(HandlerRecorder::Sizes().size(), 3u);
}

TEST(LList, GrowsByOneAndShrinksByTen) {
  ZrLList list(4, 0, nullptr);
  EXPECT_EQ(list.GetType(), 2);
  EXPECT_EQ(list.GetMaxCount(), 0xFFFFFFFFu);
  for (int32_t i = 0; i < 25; ++i) {
    ASSERT_EQ(list.Insert(list.GetCount(), &i), 0);
    EXPECT_EQ(list.GetCurMaxCount(), static_cast<uint32_t>(i + 1));
  }
  // A second argument of 0 deletes without shrinking, so the capacity is still 25 when the count
  // reaches 11.
  for (int i = 0; i < 14; ++i) ASSERT_EQ(list.Delete(0, 0), 0);
  ASSERT_EQ(list.GetCount(), 11u);
  EXPECT_EQ(list.Delete(0, 1), 0);  // 10 left, capacity 25 - 10
  EXPECT_EQ(list.GetCurMaxCount(), 15u);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
  EXPECT_EQ(list.Delete(0, 1), 0);  // 9 left: 15 - 10 = 5 would not hold them
  EXPECT_EQ(list.GetCurMaxCount(), 15u);

  ZrLList small(4, 8, nullptr);
  Append(small, {1});
  EXPECT_EQ(small.GetCurMaxCount(), 8u);
  // Removing the last element releases the storage even though the capacity, 8, is smaller than
  // the usual step of ten.
  EXPECT_EQ(small.Delete(0, 1), 0);
  EXPECT_EQ(small.GetCurMaxCount(), 0u);
}

TEST(LList, InitSizeSetAndFailures) {
  HandlerRecorder recorder;
  ZrLList list(4, 5, nullptr);
  EXPECT_EQ(list.GetCurMaxCount(), 5u);
  Append(list, {1, 2, 3});
  EXPECT_EQ(list.SizeSet(2), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(list.SizeSet(3), 0);
  EXPECT_EQ(list.GetCurMaxCount(), 3u);

  int32_t e = 4;
  zrport::FailNextAllocations(1);
  EXPECT_EQ(list.Insert(3, &e), ERR_ZR_ARRAY_FULL);
  EXPECT_EQ(list.GetCurMaxCount(), 3u);
  zrport::FailNextAllocations(1);
  // The same shortage has two codes: SizeSet reports the memory file's own error, while Insert
  // above turns it into ERR_ZR_ARRAY_FULL.
  EXPECT_EQ(list.SizeSet(100), ERR_ZR_MEMFILE_NO_MEMORY);
  EXPECT_EQ(list.GetCurMaxCount(), 3u);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2, 3}));

  // A failed initial sizing is not reported; inserts grow the list later.
  int err = 1;
  zrport::FailNextAllocations(1);
  ZrLList unsized(4, 100, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(unsized.GetCurMaxCount(), 0u);
  Append(unsized, {1, 2});
  EXPECT_EQ(Values(unsized), (std::vector<int32_t>{1, 2}));
  // The failed insert, the failed SizeSet and the failed sizing in the constructor each reached
  // the handler, although the constructor reported success.
  EXPECT_EQ(HandlerRecorder::Sizes().size(), 3u);

  EXPECT_EQ(ZrLList(0, 3, &err).GetCurMaxCount(), 3u);  // element size 0 is accepted
  EXPECT_EQ(err, 0);
}

// Room for several elements at once is handed out only where the capacity
// holds all of them: then the slots follow the held elements one behind the
// other and count as elements; otherwise nothing changes.
TEST(LList, PrepareAppendGivesRoomOnlyWithinTheCapacity) {
  // With 3 of 8 slots held, 5 fills the list exactly and 6 is one too many. Asking for 0 gets null
  // as well, so null does not always mean that room is lacking.
  const struct {
    uint32_t capacity, held, asked;
    bool granted;
  } cases[] = {{8, 3, 5, true}, {8, 3, 1, true}, {8, 3, 6, false}, {8, 3, 0, false}, {3, 3, 1, false}, {0, 0, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " " + std::to_string(c.held) + " " + std::to_string(c.asked));
    ZrLList list(4, c.capacity, nullptr);
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < static_cast<int32_t>(c.held); ++i) {
      ASSERT_EQ(list.Insert(list.GetCount(), &i), 0);
      expected.push_back(i);
    }
    auto* room = static_cast<unsigned char*>(list.PrepareAppend(c.asked));
    // Has to be an ASSERT: the granted rows go on to write through this pointer.
    ASSERT_EQ(room != nullptr, c.granted);
    if (!c.granted) {
      EXPECT_EQ(list.GetCount(), c.held);
      EXPECT_EQ(Values(list), expected);
      continue;
    }
    ASSERT_EQ(list.GetCount(), c.held + c.asked);
    EXPECT_EQ(list.GetCurMaxCount(), c.capacity);
    for (uint32_t i = 0; i < c.asked; ++i) {
      EXPECT_EQ(room + 4 * i, list.Element(c.held + i));
      const int32_t value = 100 + static_cast<int32_t>(i);
      std::memcpy(room + 4 * i, &value, 4);
      expected.push_back(value);
    }
    EXPECT_EQ(Values(list), expected);
  }
  // Without storage (element size 0) there is no room to hand out.
  ZrLList sizeless(0, 3, nullptr);
  EXPECT_EQ(sizeless.PrepareAppend(1), nullptr);
  EXPECT_EQ(sizeless.GetCount(), 0u);
}

TEST(LList, PointerListsStepByThePointerSize) {
  ZrLList list(sizeof(void*), 0, nullptr);
  int a = 1, b = 2, c = 3;
  // Insert copies an element from the address it is given, so it gets the address of the pointer
  // variable, not the pointer itself.
  for (void* p : {static_cast<void*>(&a), static_cast<void*>(&b), static_cast<void*>(&c)})
    ASSERT_EQ(list.Insert(list.GetCount(), &p), 0);
  ASSERT_NE(list.PtrElement(2), nullptr);
  // PtrElement returns the address of the slot, so neighbouring results differ by one pointer and
  // the stored pointer is read by dereferencing.
  EXPECT_EQ(list.PtrElement(1), list.PtrElement(0) + 1);
  EXPECT_EQ(*list.PtrElement(0), &a);
  EXPECT_EQ(*list.PtrElement(2), &c);
  EXPECT_EQ(list.PtrElement(3), nullptr);
}

TEST(LList, ImportAppendsFromTheSourcePosition) {
  MemFile source;
  const int32_t values[] = {7, 8, 9, 10};
  source.Put(reinterpret_cast<const unsigned char*>(values), 0, sizeof values);
  uint32_t len = 0;
  source.Seek(4, 0, &len);

  ZrLList list(4, 0, nullptr);
  Append(list, {1, 2});
  EXPECT_EQ(list.Import(3, &source), 0);
  // Import reads three values from byte 4 on and leaves the source position where it was, so the
  // caller must seek to reach later data.
  EXPECT_EQ(source.GetPosition(), 4);
  EXPECT_EQ(list.GetCurMaxCount(), 7u);  // grown by count + n: 2 + 2 + 3
  EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2, 8, 9, 10}));
  EXPECT_EQ(list.Import(0, &source), 0);

  source.Seek(0, 2, &len);
  EXPECT_EQ(list.Import(1, &source), ERR_ZR_ARRAY_FULL);  // nothing at the position
  EXPECT_EQ(list.GetCount(), 5u);

  HandlerRecorder recorder;
  source.Seek(0, 0, &len);
  zrport::FailNextAllocations(1);
  // Five elements plus three exceed the capacity of 7, so the list has to grow by 5 + 3. The 15
  // elements need 60 bytes; the block requested is 64.
  EXPECT_EQ(list.Import(3, &source), ERR_ZR_ARRAY_FULL);  // would grow to 7 + 8
  EXPECT_EQ(HandlerRecorder::Sizes(), std::vector<unsigned long>{64});
  EXPECT_EQ(list.GetCurMaxCount(), 7u);
  EXPECT_EQ(list.GetCount(), 5u);
  EXPECT_EQ(list.Import(2, &source), 0);  // fits the capacity
  EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2, 8, 9, 10, 7, 8}));
}

TEST(LList, CreateCopyAndClearHandsEverythingOver) {
  SortList sorted(4, CompareInts, 0);
  Append(sorted, {1, 3, 5});
  std::unique_ptr<ZrLList> taken(sorted.CreateCopyAndClear());
  ASSERT_NE(taken, nullptr);
  // The call is made on a SortList and returns a ZrLList pointer, but the new object is a SortList
  // again and carries the compare function along, so SortedInsert works on it. The caller owns it.
  EXPECT_NE(dynamic_cast<SortList*>(taken.get()), nullptr);
  EXPECT_EQ(taken->GetCompareFunction(), &CompareInts);
  EXPECT_EQ(Values(*taken), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(taken->GetCurMaxCount(), 3u);
  int32_t key = 4;
  EXPECT_EQ(taken->SortedInsert(&key, nullptr, 0, 1), 0);
  EXPECT_EQ(Values(*taken), (std::vector<int32_t>{1, 3, 4, 5}));

  EXPECT_EQ(sorted.GetCount(), 0u);
  EXPECT_EQ(sorted.GetCurMaxCount(), 0u);
  // The emptied source keeps its element size and can be filled again without Init.
  EXPECT_EQ(sorted.GetElementSize(), 4);
  Append(sorted, {2});
  EXPECT_EQ(Values(sorted), (std::vector<int32_t>{2}));

  ZrLList plain(4, 0, nullptr);
  Append(plain, {6});
  std::unique_ptr<ZrLList> moved(plain.CreateCopyAndClear());
  EXPECT_EQ(dynamic_cast<SortList*>(moved.get()), nullptr);
  EXPECT_EQ(Values(*moved), (std::vector<int32_t>{6}));
}

TEST(Arrays, CopyOnlyBetweenArraysOfOneKind) {
  ZrCList clist(4, 0, nullptr);
  ZrLList llist(4, 0, nullptr);
  SortList sorted(4, CompareInts, 0);
  Append(llist, {1, 2});
  Append(clist, {3});
  EXPECT_EQ(clist.Copy(&llist), ERR_ZR_ARRAY_KIND);
  EXPECT_EQ(llist.Copy(&clist), ERR_ZR_ARRAY_KIND);
  EXPECT_EQ(Values(clist), (std::vector<int32_t>{3}));

  EXPECT_EQ(sorted.Copy(&llist), 0);  // a sorted list is a list
  EXPECT_EQ(Values(sorted), (std::vector<int32_t>{1, 2}));
  // Starts with another element size and capacity on purpose: Copy replaces both with those of the
  // source, not just the elements.
  ZrCList other(8, 4, nullptr);
  EXPECT_EQ(other.Copy(&clist), 0);
  EXPECT_EQ(other.GetElementSize(), 4);
  EXPECT_EQ(other.GetCurMaxCount(), clist.GetCurMaxCount());
  EXPECT_EQ(Values(other), (std::vector<int32_t>{3}));
}

TEST(Arrays, CopyConstructionOwnsItsStorage) {
  ZrCList clist(4, 0, nullptr);
  Append(clist, {1, 2, 3});
  clist.SetCompareFunction(CompareInts);
  ZrCList ccopy(clist);
  EXPECT_EQ(ccopy.GetMaxCount(), 0x7FFFu);
  int32_t v = 9;
  // The original is changed after copying; storage shared between the two would show the 9 in the
  // copy.
  clist.Update(0, &v);
  EXPECT_EQ(Values(ccopy), (std::vector<int32_t>{1, 2, 3}));

  SortList sorted(4, CompareInts, 0);
  Append(sorted, {1, 2});
  SortList scopy(sorted);
  sorted.Update(0, &v);
  EXPECT_EQ(Values(scopy), (std::vector<int32_t>{1, 2}));
  // The copy keeps its order function.
  int32_t key = 0;
  EXPECT_EQ(scopy.SortedInsert(&key, nullptr, 0, 1), 0);
  EXPECT_EQ(Values(scopy), (std::vector<int32_t>{0, 1, 2}));
}

TEST(Arrays, SearchFindsOrGivesTheInsertPosition) {
  // On a miss the position is where the key would have to be inserted: 25 belongs before 30, at
  // index 2, and 35 behind the last element, at index 3, which equals the count.
  struct Case { int32_t key; int result; uint32_t position; } cases[] = {
      {25, ERR_ZR_NOT_FOUND, 2}, {5, ERR_ZR_NOT_FOUND, 0}, {35, ERR_ZR_NOT_FOUND, 3},
      {20, 0, 1}, {10, 0, 0}, {30, 0, 2}, {15, ERR_ZR_NOT_FOUND, 1}};
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto array = kind.make(4);
    array->SetCompareFunction(CompareInts);
    uint32_t position = 99;
    int32_t key = 1;
    EXPECT_EQ(array->Search(&key, &position, nullptr), ERR_ZR_NOT_FOUND);
    EXPECT_EQ(position, 0u);
    Append(*array, {10, 20, 30});
    for (const Case& c : cases) {
      // Reset for each case, since a miss must leave the output element untouched.
      int32_t out = -1;
      EXPECT_EQ(array->Search(&c.key, &position, &out), c.result) << c.key;
      EXPECT_EQ(position, c.position) << c.key;
      EXPECT_EQ(out, c.result == 0 ? c.key : -1) << c.key;
    }
    EXPECT_EQ(array->Search(&key, nullptr, nullptr), ERR_ZR_NOT_FOUND);

    int32_t out = -1;
    key = 20;
    EXPECT_EQ(array->SearchAt(1, &key, &out), 0);
    EXPECT_EQ(out, 20);
    // SearchAt compares with the one element at the index and passes on the compare result: 20
    // sorts before 30, hence negative.
    EXPECT_LT(array->SearchAt(2, &key, nullptr), 0);
    EXPECT_EQ(array->SearchAt(3, &key, nullptr), ERR_ZR_NOT_FOUND);
  }
}

TEST(Arrays, SortedInsertKeepsTheOrder) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto array = kind.make(sizeof(Tagged));
    array->SetCompareFunction(CompareInts);
    for (int32_t k : {5, 1, 9, 3}) {
      Tagged t{k, 0};
      ASSERT_EQ(array->SortedInsert(&t, nullptr, 0, 1), 0);
    }
    Tagged dup{3, 1};
    uint32_t position = 0;
    // The third argument decides about equal keys, 0 refusing them and 1 admitting them; the
    // fourth decides whether the element is copied in.
    EXPECT_EQ(array->SortedInsert(&dup, &position, 0, 1), ERR_ZR_ARRAY_DUPLICATE);
    EXPECT_EQ(array->GetCount(), 4u);
    EXPECT_EQ(array->SortedInsert(&dup, &position, 1, 1), 0);
    EXPECT_EQ(position, 2u);  // directly behind the equal one
    Tagged got;
    array->Get(2, &got);
    EXPECT_EQ(got.tag, 1);

    // Without copy the slot is reserved for the caller.
    Tagged key{7, 0};
    // The key determines the place, index 4 in {1, 3, 3, 5, 9}, but its bytes are not stored. The
    // caller must write an element with an equal key there, or later searches meet an unsorted
    // array.
    EXPECT_EQ(array->SortedInsert(&key, &position, 0, 0), 0);
    EXPECT_EQ(position, 4u);
    Tagged filled{7, 2};
    std::memcpy(array->Element(position), &filled, sizeof filled);
    std::vector<int32_t> keys;
    for (uint32_t i = 0; i < array->GetCount(); ++i) {
      array->Get(i, &got);
      keys.push_back(got.key);
    }
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 3, 5, 7, 9}));
  }
  ZrLList none(4, 0, nullptr);
  int32_t k = 1;
  EXPECT_EQ(none.SortedInsert(&k, nullptr, 1, 1), ERR_ZR_NO_COMPARE_FUNCTION);
  EXPECT_EQ(none.Search(&k, nullptr, nullptr), ERR_ZR_NO_COMPARE_FUNCTION);
  EXPECT_EQ(none.GetCount(), 0u);
}

TEST(Arrays, SortOrdersInPlace) {
  std::mt19937 random(17);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto array = kind.make(4);
    // The missing compare function is reported even for an empty array, which sorts successfully
    // once the function is set.
    EXPECT_EQ(array->Sort(0), ERR_ZR_NO_COMPARE_FUNCTION);
    array->SetCompareFunction(CompareInts);
    EXPECT_EQ(array->Sort(0), 0);  // empty
    std::vector<std::vector<int32_t>> inputs = {
        {1}, {2, 1}, {1, 2}, {3, 1, 2}, {5, 5, 5, 5}, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}};
    std::vector<int32_t> shuffled;
    // The fixed seed makes every run sort the same data. 3000 values from -250 to 249 have to
    // contain duplicates as well as negative numbers.
    for (int i = 0; i < 3000; ++i) shuffled.push_back(static_cast<int32_t>(random() % 500) - 250);
    inputs.push_back(shuffled);
    std::vector<int32_t> ascending(5000);
    for (int i = 0; i < 5000; ++i) ascending[i] = i;
    inputs.push_back(ascending);  // the deepest partitions
    for (const auto& input : inputs) {
      // Clear drops the elements but keeps the compare function, so it is set once for all inputs.
      array->Clear();
      for (int32_t v : input) ASSERT_EQ(array->Insert(array->GetCount(), &v), 0);
      EXPECT_EQ(array->Sort(0), 0);
      std::vector<int32_t> expected = input;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Values(*array), expected) << input.size();
    }
  }
}

TEST(Arrays, SortWithoutItsBufferFails) {
  HandlerRecorder recorder;
  SortList list(4, CompareInts, 0);
  Append(list, {2, 1});
  zrport::FailNextAllocations(1);
  EXPECT_EQ(list.Sort(0), ERR_ZR_OUT_OF_MEMORY);
  // Sort asks for a buffer the size of one element, 4 bytes here, and without it leaves the order
  // as it was.
  EXPECT_EQ(HandlerRecorder::Sizes(), std::vector<unsigned long>{4});
  EXPECT_EQ(Values(list), (std::vector<int32_t>{2, 1}));
}

// A subclass that learns where the fields lie, to read them after the
// object is gone.
struct FieldProbe : ZrCList {
  static size_t CountOffset(FieldProbe& p) {
    return reinterpret_cast<char*>(&p.count_) - reinterpret_cast<char*>(&p);
  }
  static size_t SizeOffset(FieldProbe& p) {
    return reinterpret_cast<char*>(&p.elementSize_) - reinterpret_cast<char*>(&p);
  }
};

TEST(Arrays, DestructionMarksCountAndElementSize) {
  alignas(FieldProbe) unsigned char storage[sizeof(FieldProbe)];
  auto* probe = new (storage) FieldProbe;
  // The offsets are measured while the object is alive; afterwards its members may no longer be
  // accessed, so the test copies raw bytes out of the storage, which outlives the explicit
  // destructor call.
  const size_t countAt = FieldProbe::CountOffset(*probe);
  const size_t sizeAt = FieldProbe::SizeOffset(*probe);
  probe->~FieldProbe();
  // The storage is read as the memory holds it, not as the compiler last
  // knew the object.
  asm volatile("" : : "r"(storage) : "memory");
  uint32_t count = 0;
  uint16_t size = 0;
  std::memcpy(&count, storage + countAt, 4);
  std::memcpy(&size, storage + sizeAt, 2);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_EQ(size, 0xFFFF);
}

}  // namespace
