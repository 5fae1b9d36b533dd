// The fixed-size block pool: blocks of the pool's alignment that never
// overlap, over several chunks, and freed blocks taken again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "zrblockpool.h"

namespace {

// Takes blocks over three chunks, fills each with its own byte and checks
// that the blocks lie on the alignment, that none overlaps another and that
// no fill overwrote another block; the blocks given back are the ones taken
// next.
template <size_t kSize, size_t kAlignment>
void CheckPool() {
  SCOPED_TRACE(testing::Message() << kSize << " bytes, aligned " << kAlignment);
  ZrBlockPool<kSize, kAlignment> pool;
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 1200; ++i) {
    auto* block = static_cast<unsigned char*>(pool.Take());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kAlignment, 0u);
    std::memset(block, i & 0xff, kSize);
    blocks.push_back(block);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const unsigned char* block = blocks[i];
    ASSERT_TRUE(std::all_of(block, block + kSize, [i](unsigned char b) { return b == (i & 0xff); })) << i;
  }
  std::vector<unsigned char*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(static_cast<size_t>(sorted[i] - sorted[i - 1]), kSize);
  const std::set<unsigned char*> given(blocks.begin() + 100, blocks.begin() + 300);
  for (unsigned char* block : given) pool.Give(block);
  std::set<unsigned char*> again;
  for (size_t i = 0; i < given.size(); ++i) again.insert(static_cast<unsigned char*>(pool.Take()));
#if !defined(__SANITIZE_ADDRESS__)
  // (Under the address sanitizer every block takes the heap.)
  EXPECT_EQ(again, given);
#endif
  for (unsigned char* block : again) pool.Give(block);
  for (unsigned char* block : blocks)
    if (given.count(block) == 0) pool.Give(block);
}

TEST(BlockPool, BlocksOfTheAlignmentDoNotOverlapAndComeBack) {
  // Kinds of 8-byte alignment whose sizes are no multiple of 16 (a version
  // of 88 bytes, a lock entry of 56), one that is (120), and the default
  // alignment of the largest scalar with a size that it rounds up.
  CheckPool<88, 8>();
  CheckPool<56, 8>();
  CheckPool<120, 8>();
  CheckPool<8, 8>();
  CheckPool<100, alignof(std::max_align_t)>();
}

}  // namespace
