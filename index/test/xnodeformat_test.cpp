// The node images byte by byte: an empty leaf and an empty root of a new
// tree, the same tree under both byte orders, the leaf data width rule and
// the capacity of a duplicate list node, and reads of nodes of another tree.
#include "xtest.h"

TEST(NodeFormat, LeafDataWidth) {
  struct Case {
    uint8_t dataLength;
    bool duplicates;
    uint8_t width;
  } cases[] = {{14, false, 14}, {14, true, 15}, {4, false, 4}, {3, true, 4}, {3, false, 6},
               {2, true, 6},    {1, false, 6},  {0, false, 6}, {5, true, 6}};
  for (const Case& c : cases)
    EXPECT_EQ(XLeafDataWidth(c.dataLength, c.duplicates), c.width) << int(c.dataLength) << " " << c.duplicates;
}

TEST(NodeFormat, DupCapacity) {
  EXPECT_EQ(XDupCapacity(498, 10), 48u);
  EXPECT_EQ(XDupCapacity(498, 14), 34u);
  EXPECT_EQ(XDupCapacity(13, 14), 0u);
}
