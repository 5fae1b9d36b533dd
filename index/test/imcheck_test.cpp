// The tree checker over trees built by inserts (with and without duplicate
// lists and trees) and over node images changed on disk: keys out of order,
// a duplicate list whose first node names the wrong last node, an emptied
// leaf, broken leaf links; and the index file manager's count comparison.
#include "im.h"

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mim.h"
#include "xnodeformat.h"
#include "xtest.h"

namespace {

const uint8_t kDataLength = kDupValueLength;

// Collects what the checker reports. Take appends to both vectors in one call, so codes[i] and
// texts[i] belong to the same report.
struct Reports {
  // Static, so that it fits the plain function pointer in the sink; the object comes back through
  // the user pointer, which Attach sets to the fixture's reports_.
  static int Take(void* user, int code, const char* text) {
    auto* self = static_cast<Reports*>(user);
    self->codes.push_back(code);
    self->texts.push_back(text);
    return 0;
  }
  std::vector<int> codes;
  std::vector<std::string> texts;
};

class ImCheckTest : public IndexTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(index_.Create(TreeSetup()), 0);
    Attach();
    member_ = XMember(&index_.types, kZrTypeDWord, 4, 0, 1);
  }
  void Attach() {
    index_.file.types = &index_.types;
    index_.file.convert2DupTree = 1;
    sink_.report = &Reports::Take;
    sink_.user = &reports_;
    index_.file.report = &sink_;
  }
  int Make(uint16_t flags) {
    flags_ = flags;
    return im_.Create(nullptr, &index_.file, 9, 498, kDupNodeSize, flags, kDataLength, 1, &member_, 16, root_);
  }
  std::string Key(uint32_t number) {
    std::string key(4, '\0');
    index_.types.Store(kZrTypeDWord, &key[0], &number,
                       static_cast<unsigned char>(index_.file.byteOrder | kZrFormatKey), 1);
    return key;
  }
  int Insert(uint32_t key, uint32_t value) {
    mimcru_t cursor;
    return im_.Insert(nullptr, cursor, 4, Bytes(Key(key)), kDataLength, Bytes(Value(value)));
  }
  int Check(XCheckResults& results) { return im_.Check(nullptr, results, nullptr); }
  // Removes one value of a key.
  int Remove(IM& im, uint32_t key, uint32_t value) {
    mimcru_t cursor;
    uint32_t none = 0, noValue = 0;
    return im.Search(nullptr, cursor, 4, Bytes(Key(key)), Bytes(Value(value)), X_SEARCH_DELETE_VALUE, 0, 0, nullptr,
                     none, nullptr, noValue);
  }
  // The values of a tree's keys, first to last, in the order of their keys.
  std::vector<uint32_t> Walk(IM& im) {
    std::vector<uint32_t> walked;
    mimcru_t cursor;
    uint32_t none = 0;
    unsigned char found[kDataLength];
    uint32_t foundLength = kDataLength;
    int stepped = im.First(nullptr, cursor, nullptr, none, found, foundLength);
    while (stepped == 0) {
      walked.push_back(Order(found));
      int32_t steps = 1;
      foundLength = kDataLength;
      stepped = im.Step(nullptr, cursor, steps, nullptr, none, found, foundLength);
    }
    return walked;
  }

  // The block ids of the leaves from the first along the next links.
  std::vector<uint32_t> Leaves() {
    // Two walks: down through child 0 until a leaf is reached, then along the next links until one
    // is 0. Each node is released before the following one is fetched. If a node can't be fetched
    // on the way down, the list comes back empty.
    std::vector<uint32_t> leaves;
    int error = 0;
    uint32_t id = im_.GetRoot();
    for (;;) {
      ZrBPTreeNode* node = im_.GetNode(nullptr, id, false, error);
      if (node == nullptr) return leaves;
      const bool leaf = node->IsLeaf();
      uint32_t child = 0;
      if (!leaf) node->ChildAt(0, child);
      node->Release(nullptr);
      if (leaf) break;
      id = child;
    }
    while (id != 0) {
      leaves.push_back(id);
      ZrBPTreeNode* node = im_.GetNode(nullptr, id, false, error);
      if (node == nullptr) break;
      // Overwrites id, which was already added to the list, with the id of the next leaf.
      node->GetNext(id);
      node->Release(nullptr);
    }
    return leaves;
  }
  // The first duplicate structure below the leaves.
  uint32_t FirstList() {
    for (uint32_t leaf : Leaves()) {
      // An entry whose data lies inline makes ChildAt fail, so the loop stops at the first entry
      // that really holds a block id. A child still 0 after the loop means that this leaf has no
      // such entry; 0 as the final answer means that there is none in the tree.
      int error = 0;
      ZrBPTreeNode* node = im_.GetNode(nullptr, leaf, false, error);
      uint32_t child = 0;
      for (uint16_t i = 0; i < node->GetEntryCount(); ++i)
        if (node->ChildAt(i, child) == 0) break;
      node->Release(nullptr);
      if (child != 0) return child;
    }
    return 0;
  }

  // Closes the tree, changes the record of node `id` on disk, opens it again.
  template <typename Change>
  void ChangeOnDisk(uint32_t id, uint16_t size, Change change, bool recount = true) {
    // The tree is closed before the record is touched and opened afterwards, so the check works on
    // the changed record and not on a node image held in memory. An ASSERT that fails here leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(im_.Close(), 0);
    const uint32_t length = BlkCRecSize(index_.Handle(), size);
    std::vector<unsigned char> record(length + 64);
    uint32_t got = 0;
    ASSERT_GE(BlkCRead(index_.Handle(), id, length, record.data(), got, BLK_KIND_USER, nullptr), 0);
    // The node image begins behind the record header, so the callbacks can use the XN_ and XD_
    // offsets directly. The header itself is written back as it was read.
    change(record.data() + index_.file.recHdSize);
    ASSERT_GE(BlkCUpd(index_.Handle(), id, length, record.data(), BLK_KIND_USER, nullptr), 0);
    ASSERT_EQ(im_.Open(nullptr, &index_.file, 9, 498, kDupNodeSize, flags_, kDataLength, 1, &member_, 16, root_), 0);
    // The element count from a walk; a broken next link may end it early,
    // a looping one would not end.
    if (recount) im_.Recount(nullptr);
  }
  // Writes in the file's byte order; otherwise the tree would read back a different number than
  // the test meant.
  void PutLong(unsigned char* at, uint32_t value) { LongStore(at, &value, XByteOrder(index_.file.byteOrder), 1); }
  void PutShort(unsigned char* at, uint16_t value) {
    ShortStore(at, &value, XByteOrder(index_.file.byteOrder), 1);
  }

  static constexpr uint16_t kDupNodeSize = 13 + 3 * kDataLength;  // three values per list node
  // Declared before im_ and therefore destroyed after it, since the tree is given a pointer to
  // this object's file.
  IndexFile index_{Path()};
  membdsc_t member_{};
  IM im_;
  uint32_t root_ = 0;
  uint16_t flags_ = 0;
  XReportSink sink_;
  Reports reports_;
};

TEST_F(ImCheckTest, ATreeOfRandomInsertsPasses) {
  ASSERT_EQ(Make(0), 0);
  std::mt19937 random(119);
  std::set<uint32_t> keys;
  while (keys.size() < 10000) {
    const uint32_t key = random();
    // The tree is made without the duplicates flag, so a number drawn twice is skipped and exactly
    // 10000 different keys go in.
    if (!keys.insert(key).second) continue;
    ASSERT_EQ(Insert(key, key), 0);
  }
  XCheckResults results;
  EXPECT_EQ(0, Check(results));
  EXPECT_EQ(10000u, results.entries);
  EXPECT_EQ(results.minDepth, results.maxDepth);
  EXPECT_GE(results.maxDepth, 2u);
  // The walk counts inner nodes too, so its total must exceed the number of leaves.
  EXPECT_GT(results.nodes, Leaves().size());
  EXPECT_EQ(0u, results.dupStructures);
  EXPECT_TRUE(reports_.texts.empty());
}

TEST_F(ImCheckTest, DuplicateListsAndTreesAreWalkedAndCounted) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0);
  std::mt19937 random(120);
  // Only 300 keys share 3000 inserts, so duplicate structures are certain to appear. The value
  // comes from 40 numbers, so the same pair of key and value can occur more than once.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(Insert(random() % 300, random() % 40), 0) << i;
  // Keys with many values: lists that grew into trees.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(Insert(1000 + i % 2, random() % 1000), 0) << i;
  XCheckResults results;
  EXPECT_EQ(0, Check(results));
  uint32_t stats[3];
  im_.GetStats(stats);
  EXPECT_EQ(stats[X_STAT_ENTRIES], results.entries);
  EXPECT_EQ(stats[X_STAT_DUP_VALUES], results.dupValues);
  EXPECT_EQ(stats[X_STAT_DUP_KEYS], results.dupStructures);
  EXPECT_EQ(results.minDepth, results.maxDepth);
  // The text after << is evaluated only when the expectation fails, and then texts has at least
  // one element.
  EXPECT_TRUE(reports_.texts.empty()) << reports_.texts[0];
}

// Removing the first values of a duplicate tree's leaf leaves the separator
// above the leaf as it was, below the leaf's new first value: a tree that
// admits equal values is sound so, and its check passes after every removal.
TEST_F(ImCheckTest, ADuplicateTreeWithEqualValuesPassesAfterRemovals) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0);
  std::multiset<uint32_t> values;
  for (uint32_t value = 1; value <= 40; ++value) {
    ASSERT_EQ(Insert(7, value), 0);
    values.insert(value);
  }
  for (uint32_t value : {20u, 20u}) {
    ASSERT_EQ(Insert(7, value), 0);
    values.insert(value);
  }
  XCheckResults results;
  ASSERT_EQ(0, Check(results));
  for (uint32_t value = 2; value <= 40; value += 2) {
    ASSERT_EQ(Remove(im_, 7, value), 0) << value;
    values.erase(values.find(value));
    // The values still read in order, each once.
    ASSERT_EQ(Walk(im_), std::vector<uint32_t>(values.begin(), values.end())) << value;
    EXPECT_EQ(0, Check(results)) << value;
    EXPECT_EQ(results.entries, values.size()) << value;
    EXPECT_EQ(results.dupStructures, 1u) << value;
  }
  EXPECT_TRUE(reports_.texts.empty()) << reports_.texts[0];
}

// Duplicate trees whose inner nodes hold two or three children (duplicate
// node sizes of 29 to 64 bytes) take many equal values and values that go
// to the tree's end: every value goes in, the tree reads its values in
// order and passes its check, also after half of them went again.
TEST_F(ImCheckTest, DuplicateTreesOfSmallInnerNodesTakeManyEqualValues) {
  struct Case {
    uint16_t dupNodeSize;
    int children;  // of a full inner node: 1 + (size - 11) / 18
    int values;    // of a full list node: (size - 13) / 10
  };
  const Case cases[] = {{33, 2, 2}, {46, 2, 3}, {47, 3, 3}, {64, 3, 5}, {65, 4, 5}, {498, 28, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE("duplicate node size " + std::to_string(c.dupNodeSize));
    ASSERT_EQ(1 + (c.dupNodeSize - 11) / 18, c.children);
    ASSERT_EQ((c.dupNodeSize - 13) / kDataLength, c.values);
    IM im;
    uint32_t root = 0;
    ASSERT_EQ(im.Create(nullptr, &index_.file, static_cast<uint16_t>(20 + c.dupNodeSize), 498, c.dupNodeSize,
                        X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL, kDataLength, 1, &member_, 16, root),
              0);
    std::multiset<uint32_t> values;
    auto insert = [&](uint32_t value) {
      mimcru_t cursor;
      values.insert(value);
      return im.Insert(nullptr, cursor, 4, Bytes(Key(7)), kDataLength, Bytes(Value(value)));
    };
    // Equal values, values behind them, and equal values between those.
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(insert(500), 0) << i;
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(insert(1000 + i / 3), 0) << i;
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(insert(i % 2 == 0 ? 500 : 1050), 0) << i;
    auto expectSound = [&]() {
      EXPECT_EQ(Walk(im), std::vector<uint32_t>(values.begin(), values.end()));
      XCheckResults results;
      EXPECT_EQ(im.Check(nullptr, results, nullptr), 0);
      EXPECT_EQ(results.entries, values.size());
      EXPECT_EQ(results.dupStructures, 1u);
    };
    expectSound();
    // Every other value goes, the equal ones among them.
    std::vector<uint32_t> all(values.begin(), values.end());
    for (size_t i = 0; i < all.size(); i += 2) {
      ASSERT_EQ(Remove(im, 7, all[i]), 0) << all[i];
      values.erase(values.find(all[i]));
    }
    expectSound();
    EXPECT_EQ(im.Close(), 0);
  }
  EXPECT_TRUE(reports_.texts.empty()) << reports_.texts[0];
}

// A key's second value makes a list node of both values: a tree with
// duplicates whose list nodes hold fewer than two values is refused at
// creation (-1509), one of two or three values takes many equal values and
// passes its check, with lists kept or turned into a tree. The duplicate
// node size of a tree without duplicates is not looked at.
TEST_F(ImCheckTest, ListNodesOfFewerThanTwoValuesAreRefusedAtCreation) {
  struct Case {
    uint16_t dupNodeSize;
    uint16_t flags;
    int created;
  };
  const uint16_t equal = X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL;
  const Case cases[] = {
      {13, equal, -1509},                   // the header alone
      {22, equal, -1509},                   // no value
      {23, equal, -1509},                   // one value
      {32, equal, -1509},                   // one value, nine bytes spare
      {32, X_TREE_FLAG_DUPLICATES, -1509},  // the same without equal values
      {33, equal, 0},                       // two values
      {43, equal, 0},                       // three values
      {23, 0, 0},                           // no duplicates
  };
  for (const Case& c : cases) {
    for (int32_t convert : {0, 1}) {
      SCOPED_TRACE("duplicate node size " + std::to_string(c.dupNodeSize) + ", flags " + std::to_string(c.flags) +
                   ", indexConvert2DupTree " + std::to_string(convert));
      index_.file.convert2DupTree = convert;
      IM im;
      uint32_t root = 0;
      ASSERT_EQ(im.Create(nullptr, &index_.file, static_cast<uint16_t>(40 + 2 * c.dupNodeSize + convert), 498,
                          c.dupNodeSize, c.flags, kDataLength, 1, &member_, 16, root),
                c.created);
      if (c.created != 0) continue;
      std::multiset<uint32_t> values;
      for (uint32_t key = 1; key <= 3; ++key)
        for (uint32_t i = 0; i < ((c.flags & X_TREE_FLAG_DUPLICATES) != 0 ? 40u : 1u); ++i) {
          mimcru_t cursor;
          ASSERT_EQ(im.Insert(nullptr, cursor, 4, Bytes(Key(key)), kDataLength, Bytes(Value(500))), 0) << i;
          values.insert(500);
        }
      EXPECT_EQ(Walk(im), std::vector<uint32_t>(values.begin(), values.end()));
      XCheckResults results;
      EXPECT_EQ(im.Check(nullptr, results, nullptr), 0);
      EXPECT_EQ(results.entries, values.size());
      EXPECT_EQ(im.Close(), 0);
    }
  }
  EXPECT_TRUE(reports_.texts.empty()) << reports_.texts[0];
}

TEST_F(ImCheckTest, AnEmptyTreeAnswersZeroAndReportsNothing) {
  ASSERT_EQ(Make(0), 0);
  XCheckResults results;
  EXPECT_EQ(0, Check(results));
  EXPECT_EQ(0u, results.entries);
  EXPECT_EQ(2u, results.nodes);  // the root over one empty leaf
  EXPECT_TRUE(reports_.texts.empty());
}

TEST_F(ImCheckTest, SwappedKeysInALeafAreOutOfOrder) {
  ASSERT_EQ(Make(0), 0);
  for (uint32_t key = 1; key <= 200; ++key) ASSERT_EQ(Insert(key, key), 0);
  const std::vector<uint32_t> leaves = Leaves();
  ASSERT_GE(leaves.size(), 2u);
  const uint32_t leaf = leaves[1];
  // A leaf entry is the four key bytes followed by the data part, whose width the tree gives.
  const uint32_t entry = 4 + im_.Tree()->leafDataWidth;
  ChangeOnDisk(leaf, 498, [&](unsigned char* image) {
    // Entries 2 and 3, counted from zero, trade their keys while their data stays in place. Keys a
    // b c d e become a b d c e, so there is a single wrong pair, d before c, and a single report.
    unsigned char* first = image + XN_LEAF_HEADER + 2 * entry;
    std::string held(reinterpret_cast<char*>(first), 4);
    std::memcpy(first, first + entry, 4);
    std::memcpy(first + entry, held.data(), 4);
  });
  XCheckResults results;
  EXPECT_EQ(-1811, Check(results));
  const std::string id = std::to_string(leaf);
  EXPECT_EQ(std::vector<std::string>{"Error: prev key (Node=" + id + ",Pos=2) > key (Node=" + id + ",Pos=3)"},
            reports_.texts);
  EXPECT_EQ(std::vector<int>{-1811}, reports_.codes);
}

TEST_F(ImCheckTest, NoSinkNoReportButTheCodeStays) {
  ASSERT_EQ(Make(0), 0);
  for (uint32_t key = 1; key <= 200; ++key) ASSERT_EQ(Insert(key, key), 0);
  const uint32_t leaf = Leaves()[0];
  ChangeOnDisk(leaf, 498, [&](unsigned char* image) { PutLong(image + XN_PREV, 77); });
  // Only the file's pointer to the sink is taken away; sink_ still leads to reports_. The texts
  // stay empty because the checker has no sink to call, while the return code still tells of the
  // broken link.
  index_.file.report = nullptr;
  XCheckResults results;
  EXPECT_EQ(-1810, Check(results));
  EXPECT_TRUE(reports_.texts.empty());
}

TEST_F(ImCheckTest, BrokenLeafLinks) {
  struct Case {
    const char* what;
    int leaf;   // -1 the last
    int field;  // XN_PREV or XN_NEXT
    uint32_t value;
    int code;
    const char* text;
  } cases[] = {
      {"a first leaf with a previous link", 0, XN_PREV, 77, -1810, "Error: prev or next pointer in leaf %L is not correct"},
      {"a wrong previous link", 1, XN_PREV, 77, -1810, "Error: prev or next pointer in leaf %L is not correct"},
      {"a last leaf with a next link", -1, XN_NEXT, 77, -1807,
       "Error: the next leaf pointer in the last leaf of tree %R is not null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new file, so damage from the case before can't show up again. In the
    // first round no tree has been made yet, which is why the result of Close is not tested.
    im_.Close();
    index_.Close();
    std::remove(Path().c_str());
    ASSERT_EQ(index_.Create(TreeSetup()), 0);
    Attach();
    // Assigns into the same object, so the user pointer in sink_ stays valid.
    reports_ = Reports();
    ASSERT_EQ(Make(0), 0);
    for (uint32_t key = 1; key <= 200; ++key) ASSERT_EQ(Insert(key, key), 0);
    const std::vector<uint32_t> leaves = Leaves();
    const uint32_t leaf = c.leaf < 0 ? leaves.back() : leaves[c.leaf];
    // A wrong previous link in the second leaf: the check sees it at that leaf.
    ChangeOnDisk(leaf, 498, [&](unsigned char* image) { PutLong(image + c.field, c.value); });
    XCheckResults results;
    EXPECT_EQ(c.code, Check(results));
    std::string text = c.text;
    // The block ids are known only once the tree is built, so the table carries %L and %R as
    // places for the leaf and the root.
    if (text.find("%L") != std::string::npos) text.replace(text.find("%L"), 2, std::to_string(leaf));
    if (text.find("%R") != std::string::npos) text.replace(text.find("%R"), 2, std::to_string(root_));
    EXPECT_EQ(std::vector<std::string>{text}, reports_.texts);
  }
}

TEST_F(ImCheckTest, AnEmptiedLeafOfANonEmptyTreeIsAWarning) {
  ASSERT_EQ(Make(0), 0);
  for (uint32_t key = 1; key <= 200; ++key) ASSERT_EQ(Insert(key, key), 0);
  const std::vector<uint32_t> leaves = Leaves();
  ASSERT_GE(leaves.size(), 3u);
  const uint32_t leaf = leaves[1];
  ChangeOnDisk(leaf, 498, [&](unsigned char* image) {
    // Count and used bytes are changed together, so the image is a consistent empty leaf and not
    // one whose two fields contradict each other.
    PutShort(image + XN_COUNT, 0);
    PutShort(image + XN_USED, XN_LEAF_HEADER);
  });
  XCheckResults results;
  // A warning reaches the sink with code 0 and leaves the result of the check at 0.
  EXPECT_EQ(0, Check(results));
  EXPECT_EQ(std::vector<std::string>{"Warning: leaf " + std::to_string(leaf) + " is empty"}, reports_.texts);
  EXPECT_EQ(std::vector<int>{0}, reports_.codes);
  // The keys of the emptied leaf are gone from the walk, so fewer than the 200 inserted ones are
  // counted.
  EXPECT_LT(results.entries, 200u);
}

TEST_F(ImCheckTest, AListWhoseFirstNodeDoesNotNameTheLastOne) {
  struct Case {
    // Key 7 already has one value, so 5, 2 and 8 more make 6, 3 and 9. Three values fit into one
    // node; 6 and 9 need more than one. In a longer list the first node's previous link names the
    // last node, which is why 0 is an error there.
    uint32_t values;   // 3 per list node
    uint32_t headPrev; // written into the first node's previous link; 0xFFFFFFFF: the list as built
    int code;
  } cases[] = {{5, 0xFFFFFFFF, 0}, {5, 0, -1812}, {2, 0xFFFFFFFF, 0}, {2, 99, -1812}, {8, 0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values * 10 + c.code);
    im_.Close();
    index_.Close();
    std::remove(Path().c_str());
    ASSERT_EQ(index_.Create(TreeSetup()), 0);
    Attach();
    // Has to follow Attach, which sets this field to 1, and come before Make.
    index_.file.convert2DupTree = 0;  // lists stay lists
    reports_ = Reports();
    ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
    for (uint32_t key = 1; key <= 20; ++key) ASSERT_EQ(Insert(key, key), 0);
    for (uint32_t value = 100; value < 100 + c.values; ++value) ASSERT_EQ(Insert(7, value), 0);
    const uint32_t list = FirstList();
    ASSERT_NE(0u, list);
    if (c.headPrev != 0xFFFFFFFF)
      ChangeOnDisk(list, kDupNodeSize, [&](unsigned char* image) { PutLong(image + XD_PREV, c.headPrev); });
    XCheckResults results;
    EXPECT_EQ(c.code, Check(results));
    if (c.code == 0) {
      EXPECT_TRUE(reports_.texts.empty());
      EXPECT_EQ(1u, results.dupStructures);
      EXPECT_EQ(c.values + 1, results.dupValues);
      // Twenty keys with one value each, plus the added ones: with 5 added values the walk counts
      // 25 entries, 6 of them in the single duplicate structure.
      EXPECT_EQ(20 + c.values, results.entries);
    } else {
      EXPECT_EQ(std::vector<std::string>{"Error: the prev pointer in the first node of dupliste " +
                                         std::to_string(list) + " is not correct"},
                reports_.texts);
    }
  }
}

TEST_F(ImCheckTest, LinksThatComeBackEndTheWalk) {
  // A list whose last node leads back to its first one.
  index_.file.convert2DupTree = 0;
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  // Five values at three per node take two nodes, so the node after the first is also the last.
  for (uint32_t value = 100; value < 105; ++value) ASSERT_EQ(Insert(7, value), 0);
  const uint32_t list = FirstList();
  int error = 0;
  ZrBPTreeNode* head = im_.GetNode(nullptr, list, true, error);
  ASSERT_NE(nullptr, head);
  uint32_t second = 0;
  head->GetNext(second);
  // The node is given back before ChangeOnDisk closes the tree.
  head->Release(nullptr);
  ASSERT_NE(0u, second);
  // The last argument turns the recount off, because a walk along the looping link would not end.
  ChangeOnDisk(
      second, kDupNodeSize, [&](unsigned char* image) { PutLong(image + XD_NEXT, list); }, false);
  XCheckResults results;
  // The report names the first node, the one that the walk reaches for the second time.
  EXPECT_EQ(-1810, Check(results));
  EXPECT_EQ(std::vector<std::string>{"Error: prev or next pointer in leaf " + std::to_string(list) +
                                     " is not correct"},
            reports_.texts);

  // An inner node that names itself as its child: the walk stops at 100 levels.
  im_.Close();
  index_.Close();
  std::remove(Path().c_str());
  ASSERT_EQ(index_.Create(TreeSetup()), 0);
  Attach();
  ASSERT_EQ(Make(0), 0);
  for (uint32_t key = 1; key <= 50; ++key) ASSERT_EQ(Insert(key, key), 0);
  ChangeOnDisk(
      root_, 498, [&](unsigned char* image) { PutLong(image + XN_LEADING, root_); }, false);
  // results still holds what the check of the list left in it, so only the return code is looked
  // at here.
  EXPECT_EQ(-1805, Check(results));
}

// Works on a second file with its own type manager and tree. The fixture lends only its sink,
// which SetUp has already connected to reports_.
TEST_F(ImCheckTest, TheFileManagerComparesTheCountsWithTheStatistics) {
  im_.Close();
  index_.Close();
  ZrTypeMgr types(5);
  membdsc_t member = XMember(&types, kZrTypeDWord, 4, 0, 1);
  MIM mim;
  BlkCreateParam param;
  param.mode = BLK_READ | BLK_WRITE;
  BlkCreateParam* block = &param;
  ASSERT_EQ(0, mim.Create(Path("check.idx").c_str(), block, &types, nullptr, nullptr, nullptr));
  mim.SetReportSink(&sink_);
  int tree = -1;
  ASSERT_EQ(0, mim.ImCreate(nullptr, "t", 498, 498, X_TREE_FLAG_DUPLICATES, kDataLength, 1, &member, tree, 64));
  // A tree number that was not handed out is answered with an error instead of a walk.
  EXPECT_EQ(-5105, mim.CheckTree(nullptr, tree + 1));
  for (uint32_t i = 0; i < 300; ++i) {
    std::string key(4, '\0');
    // 300 inserts over 50 keys give each key six values, all different because the value is i.
    const uint32_t number = i % 50;
    types.Store(kZrTypeDWord, &key[0], &number, static_cast<unsigned char>(1 | kZrFormatKey), 1);
    ASSERT_EQ(0, mim.Insert(nullptr, tree, nullptr, 4, Bytes(key), kDataLength, Bytes(Value(i))));
  }
  EXPECT_EQ(0, mim.CheckTree(nullptr, tree));
  // Statistics that disagree with the walk.
  uint32_t stats[3];
  mim.Tree(tree)->GetStats(stats);
  // Adds one to the second counter only. The walk still finds the old number, so the comparison
  // fails although the tree itself is intact.
  const uint32_t more[3] = {0, 1, 0};
  mim.Tree(tree)->AddStats(more);
  EXPECT_EQ(-1814, mim.CheckTree(nullptr, tree));
  // Putting the saved counters back makes the check pass again, which shows that the counters
  // alone caused the error.
  mim.Tree(tree)->SetStats(stats);
  EXPECT_EQ(0, mim.CheckTree(nullptr, tree));
  // The sink was set the whole time, so the -1814 above is given as a return code without a text.
  EXPECT_TRUE(reports_.texts.empty());
  mim.Close();
}

}  // namespace
