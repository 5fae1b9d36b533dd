// Number support of the spline library: machine constants, range records,
// value tests, the quadratic formula, the root solver, the number lists with
// their growth and search, the pointer list and the memory blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "port/curvport.h"
#include "qvlist.h"
#include "qvnarr.h"
#include "qvnum.h"
#include "splsmt.h"

namespace {

// Checks the number support with small worked examples, many of them compared for exact equality.
// The first tests call plain functions and lists. Those on DoorTest also watch memory: the fixture
// installs RecordFree, which copies each block reported to it into blocks, and a test can make the
// next allocation fail. The global freed links that plain function to the fixture of the running
// test, so it is set before the observer goes in and cleared after it is taken out.
TEST(QvNum, MachineConstants) {
  EXPECT_EQ(QvEps(), 2.220446049250313e-16);
  EXPECT_EQ(QvEps(), std::ldexp(1.0, -52));
  EXPECT_EQ(qvMaxDouble, 1.7976931348623157e308);
  EXPECT_EQ(qvSqrtMaxDouble, std::sqrt(qvMaxDouble));
}

TEST(QvNum, RangeRecordsFollowTheirValues) {
  qvRangeRec r;
  // An empty record has min above max, so the first value included replaces both.
  EXPECT_EQ(r.min, qvMaxDouble);
  EXPECT_EQ(r.max, -qvMaxDouble);
  EXPECT_EQ(r.wid, -qvMaxDouble);
  EXPECT_EQ(r.cnt, 0);
  r.Include(3);
  EXPECT_EQ(r.min, 3);
  EXPECT_EQ(r.max, 3);
  EXPECT_EQ(r.wid, 0);
  r.Include(-2);
  r.Include(7);
  EXPECT_EQ(r.cnt, 3);
  EXPECT_EQ(r.min, -2);
  EXPECT_EQ(r.max, 7);
  EXPECT_EQ(r.wid, 9);
  EXPECT_EQ(r.Clamp(-5), -2);
  EXPECT_EQ(r.Clamp(8), 7);
  EXPECT_EQ(r.Clamp(1), 1);
  r.Set(4);
  EXPECT_EQ(r.cnt, 1);
  EXPECT_EQ(r.wid, 0);
  qvRangeRec o = QvRangeOf(2, -1);
  EXPECT_EQ(o.min, -1);
  EXPECT_EQ(o.max, 2);
  EXPECT_EQ(o.wid, 3);
}

TEST(QvNum, ValueTests) {
  struct {
    double p, q, x;
    bool between;
  } cases[] = {
      {0, 1, 0.5, true}, {1, 0, 0.5, true}, {0, 1, 0, true},   {0, 1, 1, true},
      {1, 0, 1, true},   {1, 0, 0, false},  {0, 1, 1.5, false}, {0, 1, -0.5, false},
  };
  // For p < q both ends count. For p > q only p does: between 1 and 0, the value 1 passes and 0
  // fails.
  for (const auto& c : cases) {
    EXPECT_EQ(QvBetween(c.p, c.q, c.x), c.between) << c.p << " " << c.q << " " << c.x;
    EXPECT_EQ(QvBetween3(c.x, c.q, c.p), c.between) << c.p << " " << c.q << " " << c.x;
  }
  EXPECT_EQ(QvSign(-3), -1);
  EXPECT_EQ(QvSign(0), 0);
  EXPECT_EQ(QvSign(2), 1);
  // Zero counts with the positive numbers; the bracket test in FindRgt depends on which side it
  // falls.
  EXPECT_TRUE(QvDifferInSign(-1, 0));
  EXPECT_FALSE(QvDifferInSign(0, 1));
  EXPECT_EQ(QvHypot(0, 0), 0);
  EXPECT_EQ(QvHypot(3, -4), 5);
  // 1e300 squared exceeds the double range, so plain squaring would give infinity.
  EXPECT_EQ(QvHypot(1e300, 1e300), 1e300 * std::sqrt(2.0));
}

TEST(QvNum, QuadraticRoots) {
  struct {
    double A, B, C;
    bool ok;
    double r1, r2;
  } cases[] = {
      {1, -3, 2, true, 2, 1},
      {0, 2, -4, true, 2, 2},
      {1, 0, 1, false, -qvMaxDouble, -qvMaxDouble},
      {0, 0, 1, false, -qvMaxDouble, -qvMaxDouble},
      {1, 3, 2, true, -2, -1},
      {2, 0, 0, true, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from 0 shows that a failure writes the marker into both roots.
    double r1 = 0, r2 = 0;
    EXPECT_EQ(QvQuadRoots(c.A, c.B, c.C, &r1, &r2), c.ok) << c.A << " " << c.B << " " << c.C;
    // With two distinct roots the one of larger magnitude comes first: 2, 1 and also -2, -1. A
    // linear equation gives its root twice.
    EXPECT_EQ(r1, c.r1);
    EXPECT_EQ(r2, c.r2);
  }
}

TEST(SplSmt, PolynomialAndItsDerivatives) {
  splPoly p{1, 2, 3, 4};
  EXPECT_EQ(p.Eval(2, 0), 1 + 4 + 12 + 32);
  EXPECT_EQ(p.Eval(2, 1), 2 + 12 + 48);
  EXPECT_EQ(p.Eval(2, 2), 6 + 48);
  EXPECT_EQ(p.Eval(2, 3), 24);
  EXPECT_EQ(p.Eval(2, 4), -qvMaxDouble);
  EXPECT_EQ(p.Eval(2, -1), -qvMaxDouble);
  // P' = 3u^2 - 12u + 9 = 3 (u - 1)(u - 3).
  splPoly q{0, 9, -6, 1};
  double r1, r2;
  ASSERT_TRUE(q.DerivRoots(&r1, &r2));
  EXPECT_DOUBLE_EQ(r1, 3);
  EXPECT_DOUBLE_EQ(r2, 1);
}

TEST(SplSmt, SolverBracketsAndBisects) {
  bool found = false;
  // Root inside.
  double r = SplSolve([](double u) { return u * u - 2; }, 0, 2, &found);
  EXPECT_TRUE(found);
  EXPECT_NEAR(r, std::sqrt(2.0), 1e-15);
  // Root outside: the bracket widens.
  r = SplSolve([](double u) { return u - 10; }, 0, 1, &found);
  // f(0) = -10 and f(1) = -9, so the upper end moves to 2.6, 6.76 and 17.576, where f is positive.
  EXPECT_TRUE(found);
  EXPECT_NEAR(r, 10, 1e-13);
  // A collapsed interval widens around itself.
  r = SplSolve([](double u) { return u - 1; }, 1, 1, &found);
  // The interval becomes 1 - 3 eps to 1 + 3 eps, and the first halving lands exactly on 1.
  EXPECT_TRUE(found);
  EXPECT_EQ(r, 1);
  // No root: the middle of the interval, never outside it.
  int calls = 0;
  r = SplSolve(
      [&calls](double u) {
        ++calls;
        return u * u + 1;
      },
      2, 4, &found);
  EXPECT_FALSE(found);
  // Two calls for the ends and one for each of at most 50 widenings.
  EXPECT_LE(calls, 52);
  EXPECT_TRUE(std::isfinite(r));
  // Bisection: ends that do not bracket.
  EXPECT_EQ(SplBisect([](double u) { return u; }, 0, 1, 1e-9), 0);
  EXPECT_EQ(SplBisect([](double u) { return u - 1; }, 0, 1, 1e-9), 1);
  EXPECT_EQ(SplBisect([](double u) { return u + 1; }, 0, 1, 1e-9), 0.5);
  // At most 53 halvings.
  calls = 0;
  SplBisect(
      [&calls](double u) {
        ++calls;
        return u - 1.0 / 3;
      },
      0, 1, 0);
  // A tolerance of 0 never stops the loop, and 1.0 / 3 as a double needs 54 binary places, so no
  // midpoint hits it within 53 halvings.
  EXPECT_EQ(calls, 2 + 53);
  // A falling function makes the steps run down from the upper end.
  EXPECT_NEAR(SplBisect([](double u) { return 1.0 / 3 - u; }, 0, 1, QvEps()), 1.0 / 3, 1e-15);
}

// ---- Number lists.

std::vector<double> Elements(const fltMin1ArrObj& l) {
  std::vector<double> out;
  for (int32_t i = 0; i < l.Count(); ++i) out.push_back(l.At(i));
  return out;
}

TEST(QvNarr, FullListGrowsBySixteen) {
  fltMin1ArrObj l;
  l.Allocate(3);
  EXPECT_EQ(l.Capacity(), 3);
  // One slot more than the capacity, for element -1.
  EXPECT_EQ(l.Bytes(), 4 * sizeof(double));
  for (int i = 0; i < 3; ++i) l.Append(i);
  EXPECT_EQ(l.Capacity(), 3);
  l.Append(3);
  EXPECT_EQ(l.Capacity(), 19);
  EXPECT_EQ(l.Bytes(), 20 * sizeof(double));
  EXPECT_EQ(Elements(l), (std::vector<double>{0, 1, 2, 3}));
  // Inserting into the middle of a full list keeps the order around it.
  for (int i = 4; i < 19; ++i) l.Append(i);
  // The list is full at 19, so this insertion both grows it and shifts the 18 values after index
  // 0.
  l.InsertAt(1, 0.5);
  EXPECT_EQ(l.Capacity(), 35);
  EXPECT_EQ(l.Count(), 20);
  EXPECT_EQ(l.At(0), 0);
  EXPECT_EQ(l.At(1), 0.5);
  EXPECT_EQ(l.At(2), 1);
  EXPECT_EQ(l.At(19), 18);
  // Beyond the end: the count follows the index.
  l.InsertAt(25, 9);
  EXPECT_EQ(l.Count(), 26);
  // The slots skipped between the old count 20 and index 25 read as zero.
  EXPECT_EQ(l.At(24), 0);
  EXPECT_EQ(l.At(25), 9);
}

TEST(QvNarr, ElementMinusOneIsSlotZero) {
  intMin1ArrObj l;
  l.Allocate(4);
  l.Append(5);
  l.PutAt(-1, 7);
  EXPECT_EQ(l.At(-1), 7);
  EXPECT_EQ(l.At(0), 5);
  l.Fill(2);
  EXPECT_EQ(l.At(-1), 2);
  EXPECT_EQ(l.At(0), 2);
  EXPECT_EQ(l.Bytes(), 5 * sizeof(int32_t));
}

TEST(QvNarr, RangedListKeepsItsRange) {
  fltMin1ArrObj l(true);
  l.Allocate(8);
  for (double v : {3.0, 9.0, 1.0, 5.0}) l.Append(v);
  EXPECT_EQ(l.Range().min, 1);
  EXPECT_EQ(l.Range().max, 9);
  EXPECT_EQ(l.Range().cnt, 4);
  // Replacing the maximum by a smaller value lowers it to the largest left.
  l.PutAt(1, 4);
  // The list now holds 3, 4, 1, 5, so the old maximum 9 must not linger in the range.
  EXPECT_EQ(l.Range().max, 5);
  EXPECT_EQ(l.Range().min, 1);
  EXPECT_EQ(l.Range().wid, 4);
  // Replacing an inner value by one outside widens the range.
  l.PutAt(0, 20);
  EXPECT_EQ(l.Range().max, 20);
  EXPECT_EQ(l.Range().wid, 19);
  // PutAt at the count appends.
  l.PutAt(4, -3);
  EXPECT_EQ(l.Count(), 5);
  EXPECT_EQ(l.Range().min, -3);
}

TEST(QvNarr, FindIsHalfOpen) {
  fltMin1ArrObj l;
  l.Allocate(3);
  for (double v : {0.0, 1.0, 3.0}) l.Append(v);
  struct {
    double x;
    int32_t i;
  } cases[] = {{0.5, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {100, 1}, {-0.1, -1}};
  // The answer is the interval whose start is at or below x. Values from the last element on, such
  // as 3 and 100, belong to the last interval, and anything below the first element gives -1.
  for (const auto& c : cases) EXPECT_EQ(l.Find(c.x), c.i) << c.x;
}

TEST(QvNarr, IndexAndCapacityErrorsFault) {
  fltMin1ArrObj l;
  // Without a buffer there is no element -1 either.
  EXPECT_THROW(l.At(-1), qvFault);
  EXPECT_THROW(l.PutAt(-1, 0), qvFault);
  l.Fill(3);
  EXPECT_THROW(l.Allocate(-1), qvFault);
  EXPECT_THROW(l.Allocate(qvMaxCapacity), qvFault);
  l.Allocate(2);
  l.Append(1);
  // The count is 1, so index 1 would append but 2 would leave a gap; it is refused although the
  // capacity is 2.
  EXPECT_THROW(l.PutAt(2, 0), qvFault);
  EXPECT_THROW(l.PutAt(-2, 0), qvFault);
  EXPECT_THROW(l.At(1), qvFault);
  EXPECT_THROW(l.InsertAt(-2, 0), qvFault);
  EXPECT_THROW(l.InsertAt(40, 0), qvFault);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.At(0), 1);
}

struct FreedBlock {
  std::vector<unsigned char> bytes;
};
std::vector<FreedBlock>* freed = nullptr;

void RecordFree(const void* p, size_t n) {
  if (freed == nullptr) return;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  // The bytes are copied because the block is freed after this call.
  freed->push_back(FreedBlock{std::vector<unsigned char>(b, b + n)});
}

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    freed = &blocks;
    previous = curvport::SetFreeObserver(RecordFree);
  }
  void TearDown() override {
    curvport::SetFreeObserver(previous);
    // A failure still pending would hit an allocation of a later test.
    curvport::FailNextMemGets(0);
    freed = nullptr;
  }
  std::vector<FreedBlock> blocks;
  curvport::FreeObserver previous = nullptr;
};

TEST_F(DoorTest, ReleaseOverwritesWithFFBeforeFreeing) {
  {
    fltMin1ArrObj l;
    l.Allocate(2);
    l.Append(1.5);
    l.Release();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Capacity(), 0);
    EXPECT_EQ(l.Bytes(), 0u);
  }
  // Only Release freed something; the destructor found nothing left.
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].bytes.size(), 3 * sizeof(double));
  for (unsigned char b : blocks[0].bytes) EXPECT_EQ(b, 0xFF);
}

TEST_F(DoorTest, FailedAllocationLeavesTheListAsItWas) {
  fltMin1ArrObj l(true);
  l.Allocate(2);
  l.Append(1);
  l.Append(2);
  curvport::FailNextMemGets(1);
  // The list is full, so this append must allocate, and the range must not take in the 3 when that
  // fails.
  EXPECT_THROW(l.Append(3), qvFault);
  EXPECT_EQ(Elements(l), (std::vector<double>{1, 2}));
  EXPECT_EQ(l.Capacity(), 2);
  EXPECT_EQ(l.Range().max, 2);
  curvport::FailNextMemGets(1);
  EXPECT_THROW(l.Allocate(5), qvFault);
  EXPECT_EQ(Elements(l), (std::vector<double>{1, 2}));
  curvport::FailNextMemGets(1);
  EXPECT_THROW(fltMin1ArrObj copy(l), qvFault);
  // The requested failures are used up, so the same append now works.
  l.Append(3);
  EXPECT_EQ(Elements(l), (std::vector<double>{1, 2, 3}));
}

// ---- Pointer list and memory blocks.

TEST_F(DoorTest, PointerListGrowsByItsRule) {
  list0Obj l;
  std::vector<int> capacities{l.Capacity()};
  for (int i = 0; i < 80; ++i) {
    void* item = nullptr;
    ASSERT_TRUE(QvGetMem(&item, 4));
    ASSERT_TRUE(l.Add(item));
    if (l.Capacity() != capacities.back()) capacities.push_back(l.Capacity());
  }
  // The steps are 4 up to 12, 16 up to 76, then 20; 80 items fit into 96, so growth ends there.
  EXPECT_EQ(capacities, (std::vector<int>{0, 4, 8, 12, 28, 44, 60, 76, 96}));
  EXPECT_EQ(list0Obj::GrownCapacity(96), 128);
  EXPECT_EQ(list0Obj::GrownCapacity(32760), qvListMaxItems);
  blocks.clear();
  l.Release();
  // Every item and then the buffer of 96 items of 8 bytes.
  ASSERT_EQ(blocks.size(), 81u);
  EXPECT_EQ(blocks.back().bytes.size(), 96 * sizeof(void*));
  EXPECT_EQ(l.Count(), 0);
}

TEST_F(DoorTest, PointerListIndexErrorsDoNothing) {
  list0Obj l;
  void *a, *b, *c;
  ASSERT_TRUE(QvGetMem(&a, 1));
  ASSERT_TRUE(QvGetMem(&b, 1));
  ASSERT_TRUE(QvGetMem(&c, 1));
  ASSERT_TRUE(l.Add(a));
  ASSERT_TRUE(l.Add(b));
  ASSERT_TRUE(l.InsertAt(1, c));
  EXPECT_FALSE(l.InsertAt(5, c));
  EXPECT_FALSE(l.InsertAt(-1, c));
  EXPECT_EQ(l.Count(), 3);
  // The rejected inserts changed nothing: the order is a, c, b.
  EXPECT_EQ(l.GetFrom(0), a);
  EXPECT_EQ(l.GetFrom(1), c);
  EXPECT_EQ(l.GetFrom(2), b);
  EXPECT_EQ(l.GetFrom(3), nullptr);
  EXPECT_FALSE(l.SetCapacity(2));
  EXPECT_EQ(l.Capacity(), 4);
  EXPECT_EQ(l.IndexOf(b, 0, 10), 2);
  // The limits may lie outside the list and come in reverse order.
  EXPECT_EQ(l.IndexOf(a, 10, -3), 0);
  EXPECT_EQ(l.IndexOf(a, 1, 2), -1);
  int other = 0;
  EXPECT_EQ(l.IndexOf(&other, 0, 2), -1);
  curvport::FailNextMemGets(1);
  EXPECT_FALSE(l.SetCapacity(40));
  EXPECT_EQ(l.Capacity(), 4);
  ASSERT_TRUE(l.SetCapacity(8));
  EXPECT_EQ(l.GetFrom(2), b);
  // Growing the count zero-fills the new slots.
  ASSERT_TRUE(l.SetCount(5));
  EXPECT_EQ(l.GetFrom(4), nullptr);
  EXPECT_FALSE(l.SetCount(40000));
  // Shrinking frees the items dropped.
  blocks.clear();
  ASSERT_TRUE(l.SetCount(1));
  EXPECT_EQ(blocks.size(), 2u);  // the two real items; the others are null
  EXPECT_TRUE(l.SetCapacity(1));
}

TEST_F(DoorTest, MemoryBlocks) {
  // A non-null start value shows that a request for 0 bytes stores null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_TRUE(QvGetMem(&p, 0));
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(QvGetMem(&p, -1));
  ASSERT_TRUE(QvGetMem(&p, 16));
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_FALSE(QvFreeMem(&p, -1));
  // A refused free keeps the pointer, so the block can still be released.
  EXPECT_NE(p, nullptr);
  EXPECT_TRUE(QvFreeMem(&p, 16));
  EXPECT_EQ(p, nullptr);
  curvport::FailNextMemGets(1);
  EXPECT_FALSE(QvGetMem(&p, 16));
}

}  // namespace
