// Tests of ZrCSet: element access by position, seeking, the element
// functions against raw byte copies, deleting, clearing and the limit of
// one heap block, and the basic iterators over the elements.
#include <gtest/gtest.h>

#include <cstring>

#include "zrbasiccont.h"
#include "zrset.h"

namespace {

// Element functions that count what they are asked to do on int elements.
struct Counts {
  int constructed = 0, destructed = 0, assigned = 0, copied = 0;
};
Counts counts;
void Construct(void* data, uint32_t n) {
  counts.constructed += n;
  std::memset(data, 0x11, n * sizeof(int));
}
void Destruct(void*, uint32_t n) { counts.destructed += n; }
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
  EXPECT_EQ(1, at->Prev());
  int sum = 0;
  at->BeginCriticalSection("set walk");
  for (; at->NotDone(); at->Next()) sum += *static_cast<int*>(at->Current());
  at->EndCriticalSection();
  EXPECT_EQ(60, sum);
  EXPECT_EQ(1, at->Next());  // at the end
  EXPECT_EQ(0, at->Advance(-3));
  EXPECT_EQ(10, *static_cast<int*>(at->Current()));
  EXPECT_EQ(1, at->Advance(4));  // beyond the end: stays
  EXPECT_EQ(10, *static_cast<int*>(at->Current()));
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
