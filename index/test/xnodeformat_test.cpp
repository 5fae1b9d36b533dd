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

// The numbers of a node image as a search reads them in line: under each
// file byte order as the store routines read them, at any offset.
TEST(NodeFormat, ImageNumbersReadAsTheStoreRoutinesRead) {
  const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01};
  struct Case {
    uint8_t code;
    int offset;
    uint16_t shortValue;
    uint32_t longValue;
  } cases[] = {{BLK_FORMAT_LITTLE, 0, 0x3412, 0x78563412u},  {BLK_FORMAT_SWAPPED, 0, 0x1234, 0x12345678u},
               {BLK_FORMAT_LITTLE, 3, 0x9A78, 0xDEBC9A78u},  {BLK_FORMAT_SWAPPED, 3, 0x789A, 0x789ABCDEu},
               {BLK_FORMAT_LITTLE, 5, 0xDEBC, 0x01F0DEBCu},  {BLK_FORMAT_SWAPPED, 5, 0xBCDE, 0xBCDEF001u}};
  for (const Case& c : cases) {
    const unsigned char order = XByteOrder(c.code);
    uint16_t shortStored = 0;
    uint32_t longStored = 0;
    ShortStore(&shortStored, bytes + c.offset, order, 1);
    LongStore(&longStored, bytes + c.offset, order, 1);
    EXPECT_EQ(XImageShort(bytes + c.offset, order), c.shortValue) << int(c.code) << " at " << c.offset;
    EXPECT_EQ(XImageLong(bytes + c.offset, order), c.longValue) << int(c.code) << " at " << c.offset;
    EXPECT_EQ(shortStored, c.shortValue) << int(c.code) << " at " << c.offset;
    EXPECT_EQ(longStored, c.longValue) << int(c.code) << " at " << c.offset;
    // Written back in line, the numbers leave the bytes the store routines
    // leave, and touch no byte beside their own.
    unsigned char inLine[sizeof bytes + 4], stored[sizeof bytes + 4];
    std::memset(inLine, 0xEE, sizeof inLine);
    std::memset(stored, 0xEE, sizeof stored);
    XPutImageShort(inLine + c.offset, c.shortValue, order);
    ShortStore(stored + c.offset, &c.shortValue, order, 1);
    XPutImageLong(inLine + c.offset + 4, c.longValue, order);
    LongStore(stored + c.offset + 4, &c.longValue, order, 1);
    EXPECT_EQ(std::memcmp(inLine, stored, sizeof inLine), 0) << int(c.code) << " at " << c.offset;
    EXPECT_EQ(std::memcmp(inLine + c.offset, bytes + c.offset, 2), 0) << int(c.code) << " at " << c.offset;
  }
}

class NodeImage : public IndexTest {};

// The images of a new tree: an empty leaf of 15 header bytes and 0x50 fill,
// and a root of level 1 holding only the leading pointer.
TEST_F(NodeImage, NewTreeImages) {
  IndexFile index(Path());
  ASSERT_EQ(index.Create(TreeSetup{}), 0);
  ASSERT_EQ(index.tm->Create(nullptr), 0);
  std::string root = index.Image(index.tree.root, 498);
  ASSERT_EQ(root.size(), 498u);
  EXPECT_EQ(Short(root, XN_TREE_ID, 1), 7);
  EXPECT_EQ(static_cast<uint8_t>(root[XN_KIND]), 1);
  EXPECT_EQ(Short(root, XN_USED, 1), 11);
  EXPECT_EQ(Short(root, XN_COUNT, 1), 1);
  const uint32_t leafId = Long(root, XN_LEADING, 1);
  EXPECT_EQ(root.substr(11), std::string(498 - 11, '\x50'));

  std::string leaf = index.Image(leafId, 498);
  EXPECT_EQ(Short(leaf, XN_TREE_ID, 1), 7);
  EXPECT_EQ(static_cast<uint8_t>(leaf[XN_KIND]), 0);
  EXPECT_EQ(Short(leaf, XN_USED, 1), 15);
  EXPECT_EQ(Short(leaf, XN_COUNT, 1), 0);
  EXPECT_EQ(Long(leaf, XN_PREV, 1), 0u);
  EXPECT_EQ(Long(leaf, XN_NEXT, 1), 0u);
  EXPECT_EQ(leaf.substr(15), std::string(498 - 15, '\x50'));

  // Every node record is the record header plus the whole node size.
  BlkRecordProperties properties;
  ASSERT_EQ(BlkRecordInfo(index.Handle(), leafId, properties, nullptr), 0);
  EXPECT_EQ(properties.length, 498u);
}

namespace {

// The tree's images with the header numbers and pointers rewritten least
// significant byte first, so that images of both byte orders compare.
std::string AsLittle(std::string image, uint8_t keyLength, uint8_t width) {
  auto swap16 = [&](size_t at) { std::swap(image[at], image[at + 1]); };
  auto swap32 = [&](size_t at) {
    std::swap(image[at], image[at + 3]);
    std::swap(image[at + 1], image[at + 2]);
  };
  swap16(XN_TREE_ID);
  swap16(XN_USED);
  swap16(XN_COUNT);
  const uint16_t count = Short(image, XN_COUNT, 1);
  if (image[XN_KIND] == 0) {
    swap32(XN_PREV);
    swap32(XN_NEXT);
  } else {
    if (count > 0) swap32(XN_LEADING);
    for (uint16_t i = 1; i < count; ++i) swap32(XN_INNER_ENTRIES + (i - 1) * (keyLength + 4u) + keyLength);
  }
  (void)width;
  return image;
}

}  // namespace

TEST_F(NodeImage, ByteOrdersDifferOnlyInNumbersAndPointers) {
  std::vector<std::vector<std::string>> images(2);
  std::vector<std::vector<uint32_t>> ids(2);
  const uint8_t formats[] = {BLK_FORMAT_LITTLE, BLK_FORMAT_SWAPPED};
  for (int f = 0; f < 2; ++f) {
    TreeSetup setup;
    setup.format = formats[f];
    setup.nodeSize = 120;  // small nodes: a few inserts make a tree of two levels
    IndexFile index(Path("tree" + std::to_string(f) + ".idx"));
    ASSERT_EQ(index.Create(setup), 0);
    EXPECT_EQ(index.file.byteOrder, formats[f]);
    ASSERT_EQ(index.tm->Create(nullptr), 0);
    for (uint32_t n = 1; n <= 40; ++n) {
      tmcru_t cursor;
      std::string key = Key(n * 0x01020304u), data = Key(n, 4);
      ASSERT_EQ(index.tm->Insert(nullptr, cursor, 8, Bytes(key), 4, Bytes(data)), 0);
    }
    // Every node of the tree, from the root through the leaf chain.
    std::string root = index.Image(index.tree.root, 120);
    ids[f].push_back(index.tree.root);
    images[f].push_back(root);
    ASSERT_GE(static_cast<uint8_t>(root[XN_KIND]), 1);
    uint32_t leaf = Long(root, XN_LEADING, formats[f]);
    while (static_cast<uint8_t>(index.Image(leaf, 120)[XN_KIND]) != 0)
      leaf = Long(index.Image(leaf, 120), XN_LEADING, formats[f]);
    for (; leaf != 0; leaf = Long(images[f].back(), XN_NEXT, formats[f])) {
      ids[f].push_back(leaf);
      images[f].push_back(index.Image(leaf, 120));
    }
  }
  ASSERT_EQ(ids[0], ids[1]);
  ASSERT_GT(images[0].size(), 3u);
  for (size_t i = 0; i < images[0].size(); ++i) {
    EXPECT_NE(images[0][i], images[1][i]) << i;
    EXPECT_EQ(images[0][i], AsLittle(images[1][i], 8, 4)) << i;
  }
}

TEST_F(NodeImage, NodeOfAnotherTree) {
  IndexFile index(Path());
  ASSERT_EQ(index.Create(TreeSetup{}), 0);
  ASSERT_EQ(index.tm->Create(nullptr), 0);
  const uint32_t root = index.tree.root;
  index.cache->Clear(0);
  index.tree.treeId = 8;
  int error = 0;
  EXPECT_EQ(index.cache->GetObj(nullptr, root, X_CLASS_INDEX, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_NOT_IN_TREE);
  EXPECT_EQ(index.cache->CachedCount(), 0u);
  EXPECT_EQ(index.cache->GetObj(nullptr, root, X_CLASS_DUP, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_OTHER_TREE);
  EXPECT_EQ(index.cache->CachedCount(), 0u);
  // A block that holds no record.
  EXPECT_EQ(index.cache->GetObj(nullptr, root + 1, X_CLASS_INDEX, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_NOT_IN_TREE);
}

TEST_F(NodeImage, UsedBytesOverTheNodeSizeAreNotWritten) {
  IndexFile index(Path());
  ASSERT_EQ(index.Create(TreeSetup{}), 0);
  ASSERT_EQ(index.tm->Create(nullptr), 0);
  uint32_t leafId = Long(index.Image(index.tree.root, 498), XN_LEADING, 1);
  const std::string before = index.Image(leafId, 498);
  int error = 0;
  IndObj* leaf = index.cache->GetObj(nullptr, leafId, X_CLASS_INDEX, 0, error)->AsIndObj();
  unsigned char record[64];
  // Entries of 12 bytes: 41 fit into 498 (15 + 41 x 12 = 507 does not); the
  // unchecked insert goes one over.
  int inserted = 0;
  for (uint32_t n = 0; n < 41; ++n) {
    std::string key = Key(n);
    XEntrySet(record, 0, Bytes(key), 8, Bytes(key), 4);
    if (leaf->Insert(static_cast<uint16_t>(n), record, 0) == 0) ++inserted;
  }
  EXPECT_EQ(inserted, 40);
  EXPECT_EQ(leaf->Insert(40, record, 0), ERR_X_NODE_FULL);
  ASSERT_EQ(leaf->Insert(40, record, X_INSERT_NO_CHECK), 0);
  EXPECT_EQ(leaf->GetUsed(), 15 + 41 * 12);
  EXPECT_EQ(leaf->Store(nullptr), ERR_X_NODE_FULL);
  EXPECT_EQ(index.Image(leafId, 498), before);
  leaf->Remove(40);
  EXPECT_EQ(leaf->Store(nullptr), 0);
  EXPECT_NE(index.Image(leafId, 498), before);
  leaf->Release(nullptr);
}

TEST_F(NodeImage, DamagedRecordRaisesTheCorruptedRecordEvent) {
  IndexFile index(Path());
  ASSERT_EQ(index.Create(TreeSetup{}), 0);
  ASSERT_EQ(index.tm->Create(nullptr), 0);
  const uint32_t root = index.tree.root;
  index.cache->Clear(0);
  ASSERT_EQ(BlkInvalidateCrc(index.Handle(), root, nullptr), 0);
  int error = 0;
  EXPECT_EQ(index.cache->GetObj(nullptr, root, X_CLASS_INDEX, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_DAMAGED);
  ASSERT_EQ(index.sink.codes.size(), 1u);
  EXPECT_EQ(index.sink.codes[0], -2611);
  EXPECT_EQ(index.sink.blocks[0], root);
  EXPECT_EQ(index.sink.marks[0], 0xFF00);
  EXPECT_EQ(index.sink.families[0], 0x10007u);
  EXPECT_EQ(index.sink.recordLengths[0], index.file.recHdSize + 498u);
  ASSERT_FALSE(index.sink.asked.empty());
  EXPECT_EQ(index.sink.asked.back(), (std::pair<uint32_t, uint32_t>{1, 0x10007}));
  // Read as another node (class 255) the mark is 0xFF01; a sink that wants
  // no such events hears nothing.
  EXPECT_EQ(index.cache->GetObj(nullptr, root, X_CLASS_DUP, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_DAMAGED);
  ASSERT_EQ(index.sink.marks.size(), 2u);
  EXPECT_EQ(index.sink.marks[1], 0xFF01);
  index.sink.enabled = false;
  EXPECT_EQ(index.cache->GetObj(nullptr, root, X_CLASS_INDEX, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_DAMAGED);
  EXPECT_EQ(index.sink.marks.size(), 2u);
  EXPECT_EQ(index.cache->CachedCount(), 0u);
}

// A node image whose used bytes do not match its entries is refused at load.
TEST_F(NodeImage, InconsistentImageIsRefusedAtLoad) {
  IndexFile index(Path());
  ASSERT_EQ(index.Create(TreeSetup{}), 0);
  ASSERT_EQ(index.tm->Create(nullptr), 0);
  const uint32_t root = index.tree.root;
  index.cache->Clear(0);
  struct Case {
    int at;
    uint16_t value;
  } cases[] = {{XN_USED, 499}, {XN_USED, 12}, {XN_COUNT, 2}, {XN_COUNT, 0xFFFF}};
  for (const Case& c : cases) {
    std::vector<unsigned char> buffer(index.file.recHdSize + 498u);
    uint32_t got = 0;
    ASSERT_EQ(BlkCRead(index.Handle(), root, static_cast<uint32_t>(buffer.size()), buffer.data(), got,
                       BLK_KIND_USER, nullptr), 0);
    std::vector<unsigned char> bad = buffer;
    ShortStore(bad.data() + index.file.recHdSize + c.at, &c.value, 1, 1);
    ASSERT_EQ(BlkCUpd(index.Handle(), root, static_cast<uint32_t>(bad.size()), bad.data(), BLK_KIND_USER,
                      nullptr), 0);
    int error = 0;
    EXPECT_EQ(index.cache->GetObj(nullptr, root, X_CLASS_INDEX, 0, error), nullptr) << c.at << " " << c.value;
    EXPECT_EQ(error, ERR_X_DAMAGED);
    ASSERT_EQ(BlkCUpd(index.Handle(), root, static_cast<uint32_t>(buffer.size()), buffer.data(), BLK_KIND_USER,
                      nullptr), 0);
  }
  int error = 0;
  XObj* node = index.cache->GetObj(nullptr, root, X_CLASS_INDEX, 0, error);
  ASSERT_NE(node, nullptr);
  node->Release(nullptr);
}
