// Tests of ZrCSet: element access by position, seeking, the element
// functions against raw byte copies, deleting, clearing and the limit of
// one heap block, and the basic iterators over the elements; the memory-file
// sets, ordering by a compare function, string sets and the element
// functions of basic types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "zrbasiccont.h"
#include "zrset.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Element functions that count what they are asked to do on int elements.
struct Counts {
  int constructed = 0, destructed = 0, assigned = 0, copied = 0;
};
Counts counts;
void Construct(void* data, uint32_t n, int) {
  counts.constructed += n;
  std::memset(data, 0x11, n * sizeof(int));
}
void Destruct(void*, uint32_t n, int) { counts.destructed += n; }
void Assign(void* to, const void* from, uint32_t n, int) {
  counts.assigned += n;
  std::memcpy(to, from, n * sizeof(int));
}
void Copy(void* to, const void* from, uint32_t n, int) {
  counts.copied += n;
  std::memcpy(to, from, n * sizeof(int));
}

int At(ZrSet& set, uint32_t i) { return *static_cast<int*>(set.Element(i)); }

}  // namespace

TEST(CSet, PositionAndSeek) {
  ZrCSet set(sizeof(int), 1, nullptr, 0);
  EXPECT_EQ(-2005, set.Seek(0, ZrSTART));
  for (int v : {10, 20, 30}) {
    int value = v;
    ASSERT_EQ(0, set.baseAppend(&value));
  }
  EXPECT_EQ(3u, set.GetNum());
  EXPECT_EQ(1, set.GetSetType());
  EXPECT_EQ(-2005, set.Seek(-1, ZrSTART));
  EXPECT_EQ(-2005, set.Seek(3, ZrSTART));
  EXPECT_EQ(0u, set.GetCurrentPos());
  EXPECT_EQ(0, set.Seek(0, ZrEND));
  EXPECT_EQ(2u, set.GetCurrentPos());
  EXPECT_EQ(0, set.Seek(-2, ZrCURRENT));
  EXPECT_EQ(0u, set.GetCurrentPos());
  int value = 0;
  EXPECT_EQ(0, set.baseGet(&value));
  EXPECT_EQ(10, value);
  value = 15;
  EXPECT_EQ(0, set.basePut(&value));
  EXPECT_EQ(0, set.Seek(1, ZrSTART));
  value = 17;
  EXPECT_EQ(0, set.baseInsert(&value));
  EXPECT_EQ(15, At(set, 0));
  EXPECT_EQ(17, At(set, 1));
  EXPECT_EQ(20, At(set, 2));
  EXPECT_EQ(nullptr, set.Element(4));

  // Deleting the last element leaves the position at the count.
  EXPECT_EQ(0, set.Seek(0, ZrEND));
  EXPECT_EQ(0, set.Delete(0));
  EXPECT_EQ(3u, set.GetCurrentPos());
  EXPECT_EQ(-2005, set.baseGet(&value));
  EXPECT_EQ(-2005, set.Delete(0));
  EXPECT_EQ(3u, set.GetNum());
}

TEST(CSet, ElementFunctionsAgainstByteCopies) {
  counts = Counts();
  ZrCSet set(sizeof(int), 1, nullptr, 4);
  ZrElementFunctions functions;
  functions.construct = Construct;
  functions.destruct = Destruct;
  functions.assign = Assign;
  functions.copy = Copy;
  set.SetElementFunctions(functions);
  int value = 5;
  set.baseAppend(&value);
  set.baseAppend(nullptr);  // default-constructed
  EXPECT_EQ(1, counts.copied);
  EXPECT_EQ(1, counts.constructed);
  EXPECT_EQ(0x11111111, At(set, 1));
  set.Seek(0, ZrSTART);
  set.baseGet(&value);
  set.basePut(&value);
  EXPECT_EQ(2, counts.assigned);
  set.Delete(0);
  EXPECT_EQ(1, counts.destructed);
  {
    ZrCSet copy(set);
    EXPECT_EQ(1u, copy.GetNum());
    EXPECT_EQ(2, counts.copied);
  }
  EXPECT_EQ(2, counts.destructed);  // the copy's element
  EXPECT_EQ(0, set.Clear());
  EXPECT_EQ(3, counts.destructed);
  EXPECT_EQ(0u, set.GetNum());
  EXPECT_EQ(0u, set.GetCurrentPos());

  // Without functions the bytes are copied and an appended null is unset.
  ZrCSet raw(sizeof(int), 1, nullptr, 0);
  value = 42;
  raw.baseAppend(&value);
  int* slot = static_cast<int*>(raw.AppendElement());
  ASSERT_NE(nullptr, slot);
  *slot = 43;
  EXPECT_EQ(42, At(raw, 0));
  EXPECT_EQ(43, At(raw, 1));
  EXPECT_EQ(3, counts.destructed);
}

TEST(CSet, OneBlockHoldsAtMost32767Elements) {
  ZrCSet set(sizeof(int), 1, nullptr, 0);
  EXPECT_EQ(0, set.SetMemorySize(100));
  EXPECT_EQ(100u, set.GetMemorySize());
  for (int i = 0; i < 0x7FFF; ++i) ASSERT_EQ(0, set.baseAppend(&i)) << i;
  int value = 0;
  EXPECT_EQ(-2016, set.baseAppend(&value));
  EXPECT_EQ(nullptr, set.AppendElement());
  EXPECT_EQ(0x7FFFu, set.GetNum());
  EXPECT_EQ(0x7FFE, At(set, 0x7FFE));
}

TEST(CSet, BasicIteratorsWalkTheElementsByPosition) {
  ZrCSet set(sizeof(int), 1, nullptr, 0);
  for (int v : {10, 20, 30}) {
    int value = v;
    ASSERT_EQ(0, set.baseAppend(&value));
  }
  ZrBasicIterator* at = set.Begin();
  ZrBasicIterator* end = set.End();
  ASSERT_NE(nullptr, at);
  ASSERT_NE(nullptr, end);
  EXPECT_FALSE(end->NotDone());
  EXPECT_EQ(3, at->Difference(at, end));
  int sum = 0;
  at->BeginCriticalSection("set walk");
  for (; at->NotDone(); at->Next()) sum += *static_cast<int*>(at->Current());
  at->EndCriticalSection();
  EXPECT_EQ(60, sum);
  // A move answers -2005 when no element stands where it arrives, and
  // stays moved.
  EXPECT_EQ(-2005, at->Next());
  EXPECT_EQ(nullptr, at->Current());
  EXPECT_EQ(0, at->Advance(-4));
  EXPECT_EQ(10, *static_cast<int*>(at->Current()));
  EXPECT_EQ(-2005, at->Prev());
  EXPECT_FALSE(at->NotDone());
  EXPECT_EQ(0, at->Reset());
  ZrBasicIterator* copy = at->Clone();
  EXPECT_EQ(0, copy->Advance(2));
  EXPECT_EQ(30, *static_cast<int*>(copy->Current()));
  EXPECT_EQ(2, at->Difference(copy, at));
  EXPECT_EQ(0, copy->Reset());
  EXPECT_EQ(10, *static_cast<int*>(copy->Current()));
  delete copy;
  delete at;
  delete end;
}

namespace {

int CompareInts(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Ints that compare by their value / 10 only, to see where equal keys go.
int CompareTens(const void* a, const void* b) {
  return CompareInts(a, b) == 0 ? 0 : (*static_cast<const int*>(a) / 10 > *static_cast<const int*>(b) / 10)   ? 1
                                  : (*static_cast<const int*>(a) / 10 < *static_cast<const int*>(b) / 10) ? -1
                                                                                                          : 0;
}

// The string sets take the process default type manager; one that lives
// as long as the process is installed when there is none.
void EnsureTypes() {
  if (DefaultTypeMgr(nullptr) != nullptr) return;
  static ZrTypeMgr types(5);
  DefaultTypeMgr(&types);
}

std::vector<int> Values(ZrSet& set) {
  std::vector<int> values;
  for (uint32_t i = 0; i < set.GetNum(); ++i) values.push_back(At(set, i));
  return values;
}

template <typename Set>
void Fill(Set& set, std::initializer_list<int> values) {
  for (int v : values) {
    int value = v;
    ASSERT_EQ(0, set.baseAppend(&value));
  }
}

}  // namespace

// Every storage form moves its cursor alike: outside either end -2005 and
// the position kept; mode 2 counts from the last element.
TEST(TransientSets, SeekModesOnEveryForm) {
  int error = -1;
  ZrCSet c(sizeof(int), 1, nullptr, 0);
  ZrLSet l(sizeof(int), 1, nullptr, 0);
  ZrHSet h(sizeof(int), 1, nullptr, 0, error);
  EXPECT_EQ(0, error);
  EXPECT_EQ(1, c.GetSetType());
  EXPECT_EQ(2, l.GetSetType());
  EXPECT_EQ(3, h.GetSetType());
  for (ZrSet* set : std::vector<ZrSet*>{&c, &l, &h}) {
    for (ZrSeekMode mode : {ZrSTART, ZrCURRENT, ZrEND}) EXPECT_EQ(-2005, set->Seek(0, mode)) << "empty";
    for (int v : {10, 20, 30, 40}) set->baseAppend(&v);
    const uint32_t count = set->GetNum();
    ASSERT_EQ(0, set->Seek(1, ZrSTART));
    struct Case {
      long position;
      ZrSeekMode mode;
      int answer;
      uint32_t at;
    };
    const Case cases[] = {
        {-1, ZrSTART, -2005, 1},  {static_cast<long>(count), ZrSTART, -2005, 1},
        {0, ZrEND, 0, count - 1}, {-3, ZrEND, 0, 0},
        {1, ZrEND, -2005, 0},     {2, ZrCURRENT, 0, 2},
        {-3, ZrCURRENT, -2005, 2}, {-2, ZrCURRENT, 0, 0},
    };
    for (const Case& k : cases) {
      EXPECT_EQ(k.answer, set->Seek(k.position, k.mode)) << set->GetSetType() << " " << k.position << " " << k.mode;
      EXPECT_EQ(k.at, set->GetCurrentPos()) << set->GetSetType() << " " << k.position << " " << k.mode;
    }
    // Deleting the last element leaves the position at the count.
    ASSERT_EQ(0, set->Seek(0, ZrEND));
    EXPECT_EQ(0, set->Delete(1));
    EXPECT_EQ(set->GetNum(), set->GetCurrentPos());
    int value = 0;
    EXPECT_EQ(-2005, set->baseGet(&value));
  }
}

// A ZrCSet refuses its 32768th element, a ZrLSet takes it.
TEST(TransientSets, MemoryFileSetHasNoElementLimit) {
  ZrLSet set(sizeof(int), 1, nullptr, 0);
  for (int i = 0; i <= 0x7FFF; ++i) ASSERT_EQ(0, set.baseAppend(&i)) << i;
  EXPECT_EQ(0x8000u, set.GetNum());
  EXPECT_EQ(0x7FFF, At(set, 0x7FFF));
  ZrLSet copy(set);
  EXPECT_EQ(0x8000u, copy.GetNum());
  EXPECT_EQ(0x1234, At(copy, 0x1234));
}

TEST(TransientSets, SortIsASelectionSortOverTheCompareFunction) {
  ZrCSet set(sizeof(int), 1, nullptr, 0);
  EXPECT_EQ(-2106, set.Sort(nullptr));
  Fill(set, {5, 3, 9, 1, 7, 3});
  EXPECT_EQ(0, set.Sort(CompareInts));
  EXPECT_EQ((std::vector<int>{1, 3, 3, 5, 7, 9}), Values(set));
  // Equal keys: the first of the largest goes to the end, so the sort is
  // not stable (21 before 25 in, 25 before 21 out).
  ZrLSet tens(sizeof(int), 1, nullptr, 0);
  Fill(tens, {21, 25, 10});
  EXPECT_EQ(0, tens.Sort(CompareTens));
  EXPECT_EQ((std::vector<int>{10, 25, 21}), Values(tens));
  ZrCSet one(sizeof(int), 1, nullptr, 0);
  EXPECT_EQ(0, one.Sort(CompareInts));  // nothing to exchange
}

TEST(TransientSets, SearchAnswersThePositionOrTheInsertionPoint) {
  ZrCSet set(sizeof(int), 1, nullptr, 0);
  uint32_t position = 77;
  int key = 5;
  EXPECT_EQ(-2002, set.Search(nullptr, position, CompareInts));
  EXPECT_EQ(-2106, set.Search(&key, position, nullptr));
  EXPECT_EQ(-2026, set.Search(&key, position, CompareInts));
  EXPECT_EQ(0u, position);
  Fill(set, {10, 20, 30, 40});
  struct Case {
    int key;
    int answer;
    uint32_t position;
  } const cases[] = {{10, 0, 0}, {30, 0, 2}, {40, 0, 3}, {5, -2026, 0}, {99, -2026, 4}, {25, -2026, 2}, {35, -2026, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer, set.Search(&c.key, position, CompareInts)) << c.key;
    EXPECT_EQ(c.position, position) << c.key;
  }
}

TEST(TransientSets, SortedInsertKeepsTheOrderAndThePosition) {
  ZrCSet set(sizeof(int), 1, nullptr, 0);
  int value = 1;
  EXPECT_EQ(-2002, set.SortedInsert(nullptr, 1, CompareInts));
  EXPECT_EQ(-2106, set.SortedInsert(&value, 1, nullptr));
  for (int v : {30, 10, 20, 40, 5}) EXPECT_EQ(0, set.SortedInsert(&v, 0, CompareInts)) << v;
  EXPECT_EQ((std::vector<int>{5, 10, 20, 30, 40}), Values(set));
  ASSERT_EQ(0, set.Seek(1, ZrSTART));
  value = 20;
  EXPECT_EQ(-2028, set.SortedInsert(&value, 0, CompareInts));
  EXPECT_EQ(5u, set.GetNum());
  // With duplicates an equal key goes before the equal element found.
  ZrCSet tens(sizeof(int), 1, nullptr, 0);
  Fill(tens, {10, 20, 30});
  ASSERT_EQ(0, tens.Seek(2, ZrSTART));
  value = 25;
  EXPECT_EQ(0, tens.SortedInsert(&value, 1, CompareTens));
  EXPECT_EQ((std::vector<int>{10, 25, 20, 30}), Values(tens));
  EXPECT_EQ(2u, tens.GetCurrentPos());
}

// A string set owns copies of its elements and has no compare of its own.
TEST(TransientSets, StringSetsKeepTheirOwnCopies) {
  EnsureTypes();
  {
    ZrStringCSet c;
    ZrStringLSet l;
    for (ZrSet* set : std::vector<ZrSet*>{&c, &l}) {
      ZrString text("first");
      ASSERT_EQ(0, set->baseAppend(&text));
      text = ZrString("changed");
      EXPECT_EQ(ZrString("first"), *static_cast<ZrString*>(set->Element(0)));
      ASSERT_EQ(0, set->baseAppend(nullptr));  // a default string
      EXPECT_TRUE(static_cast<ZrString*>(set->Element(1))->IsEmpty());
      EXPECT_EQ(-2106, set->Sort(nullptr));
      ZrString out;
      ASSERT_EQ(0, set->Seek(0, ZrSTART));
      ASSERT_EQ(0, set->baseGet(&out));
      EXPECT_EQ(ZrString("first"), out);
      EXPECT_EQ(0, set->Clear());
      EXPECT_EQ(0u, set->GetNum());
    }
    ZrString a("alpha");
    c.baseAppend(&a);
    EXPECT_EQ(1, c.Contains(ZrString("alpha")));
    EXPECT_EQ(0, c.Contains(ZrString("alph")));
  }
}

TEST(TransientSets, SetupForTypeFromTheTypeManager) {
  EnsureTypes();
  ZrCSet ids(sizeof(int), 1, nullptr, 0);
  EXPECT_EQ(0, ids.SetupForType(15));  // ZrObjId: raw copies
  EXPECT_EQ(nullptr, ids.GetElementFunctions().copy);
  EXPECT_EQ(0, ids.SetupForType(16));
  EXPECT_EQ(1, ids.SetupForType(50));  // unknown
  ZrCSet strings(sizeof(ZrString), 1, nullptr, 0);
  EXPECT_EQ(0, strings.SetupForType(11));
  EXPECT_NE(nullptr, strings.GetElementFunctions().copy);
  EXPECT_NE(nullptr, strings.GetElementFunctions().destruct);
  EXPECT_EQ(nullptr, strings.GetElementFunctions().compare);
  ZrString text("kept");
  strings.baseAppend(&text);
  EXPECT_EQ(0, strings.Clear());
}

TEST(TransientSets, FreshIteratorOnAnEmptySet) {
  ZrLSet set(sizeof(int), 1, nullptr, 0);
  ZrBasicIterator* at = set.Begin();
  ASSERT_NE(nullptr, at);
  EXPECT_FALSE(at->NotDone());
  EXPECT_EQ(nullptr, at->Current());
  delete at;
}

namespace {
// The elements a destruct function was handed, in the order it saw them,
// and the counts of its calls.
std::vector<int> destroyed;
std::vector<uint32_t> destructCalls;
void RecordDestruct(void* data, uint32_t n, int) {
  destructCalls.push_back(n);
  for (uint32_t i = 0; i < n; ++i) destroyed.push_back(static_cast<int*>(data)[i]);
}
}  // namespace

// Clearing a set of either kind hands each element to the destruct
// function once, first to last: Clear one element per call (as registered
// operations of an element class expect), ClearAtOnce all in one call;
// appending many elements at once leaves the count, the elements and the
// memory size that appending them one by one leaves.
TEST(TransientSets, ClearDestroysEachElementOnceInOrderAndBulkAppendsMatchSingleOnes) {
  ZrCSet c(sizeof(int), 1, nullptr, 0);
  ZrLSet l(sizeof(int), 1, nullptr, 0);
  ZrLSet single(sizeof(int), 1, nullptr, 0);
  ZrLSet presized(sizeof(int), 1, nullptr, 20);
  for (bool atOnce : {false, true}) {
    for (ZrSet* set : std::vector<ZrSet*>{&c, &l, &presized}) {
      SCOPED_TRACE(std::to_string(set->GetSetType()) + (atOnce ? " at once" : " one by one"));
      ZrElementFunctions functions;
      functions.destruct = RecordDestruct;
      set->SetElementFunctions(functions);
      const uint32_t before = set->GetMemorySize();
      EXPECT_EQ(3u, set->AppendElements(3, [](void* slot, uint32_t i) { *static_cast<int*>(slot) = 7 + int(i); }));
      EXPECT_EQ(5u, set->AppendElements(5, [](void* slot, uint32_t i) { *static_cast<int*>(slot) = 10 + int(i); }));
      ASSERT_EQ(8u, set->GetNum());
      for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(7 + int(i), At(*set, i));
      if (set->GetSetType() == 2) {
        for (int i = 0; i < 8; ++i) single.baseAppend(&i);
        EXPECT_EQ(std::max<uint32_t>(before, single.GetMemorySize()), set->GetMemorySize());
      }
      destroyed.clear();
      destructCalls.clear();
      EXPECT_EQ(0, atOnce ? set->ClearAtOnce() : set->Clear());
      EXPECT_EQ((std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14}), destroyed);
      EXPECT_EQ(atOnce ? std::vector<uint32_t>{8} : std::vector<uint32_t>(8, 1), destructCalls);
      EXPECT_EQ(0u, set->GetNum());
      single.Clear();
    }
  }
}
