// The duplicates manager over node contents: the duplicate compare, inline
// values becoming lists and back, equal values, list links (the first
// node's previous is the last node), removal keeping the list id, and an
// oracle run of random adds and removes with counts and walks both ways.
#include "idm.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "child.h"
#include "xtest.h"

namespace {

// Ten bytes: an inline value takes 11 in the leaf data, one for the mark and ten for the value.
// The walks below size their value buffers with this constant.
const uint8_t kDataLength = kDupValueLength;

// A value whose duplicate order is `number` (bytes 4 to 9, most significant
// at 9) with `noise` in bytes 0 to 3.

struct ListNode {
  // Links are block ids and 0 means no node. A first node with no second has 0 in prev; with more
  // nodes its prev is the id of the last one, so prev alone does not tell which node is first.
  uint32_t next = 0, prev = 0;
  uint16_t count = 0;
  std::vector<uint32_t> values;
};

class IdmTest : public IndexTest {
 protected:
  // Duplicate nodes of `capacity` values.
  void Make(uint32_t capacity, uint16_t flags = X_TREE_FLAG_DUPLICATES, int32_t convert = 0) {
    TreeSetup setup = WithDuplicates(kDataLength);
    setup.flags = flags;
    setup.dupNodeSize = static_cast<uint16_t>(XD_HEADER + capacity * kDataLength);
    setup.format = format_;
    ASSERT_EQ(index_.Create(setup), 0);
    index_.file.convert2DupTree = convert;
    idm_ = std::make_unique<IDM>(&index_.tree);
  }
  // A fresh file under another name (the fixture's reference follows it).
  void Reopen(const std::string& name) {
    idm_.reset();
    file_->Close();
    file_->~IndexFile();
    new (file_.get()) IndexFile(Path(name));
  }
  ListNode Node(uint32_t id) {
    std::string image = index_.Image(id, index_.tree.dupNodeSize);
    ListNode node;
    if (image.size() < XD_HEADER) return node;
    node.next = Long(image, XD_NEXT, format_);
    node.prev = Long(image, XD_PREV, format_);
    node.count = Short(image, XD_COUNT, format_);
    for (uint16_t i = 0; i < node.count; ++i)
      node.values.push_back(Order(Bytes(image) + XD_HEADER + i * kDataLength));
    return node;
  }
  bool Exists(uint32_t id) { return index_.Image(id, index_.tree.dupNodeSize)[0] != '<'; }
  // The list's nodes from the first, checking every link.
  std::vector<ListNode> List(uint32_t first) {
    std::vector<ListNode> nodes;
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id != 0 && nodes.size() < 10000; id = nodes.back().next) {
      ids.push_back(id);
      nodes.push_back(Node(id));
    }
    EXPECT_EQ(nodes.front().prev, nodes.size() > 1 ? ids.back() : 0u) << "the first node names the last";
    for (size_t i = 1; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].prev, ids[i - 1]);
    return nodes;
  }
  // A change as the tree's owner makes it: a list that became a tree goes
  // once the key's entry (here `leaf`) names the tree.
  int Settled(int result) {
    if (result >= 0 && idm_->Replaced()) {
      const int released = idm_->ReleaseReplaced(nullptr);
      if (released < 0) return released;
    }
    return result;
  }
  int Add(std::vector<unsigned char>& leaf, uint32_t& length, const std::string& value) {
    return Settled(idm_->AddValue(nullptr, length, leaf.data(), Bytes(value), nullptr));
  }
  int Remove(std::vector<unsigned char>& leaf, uint32_t& length, const std::string& value) {
    return Settled(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(value), nullptr));
  }
  uint32_t ListId(const std::vector<unsigned char>& leaf) { return idm_->ListId(leaf.data()); }
  // Every node of a duplicate tree below its root holds at least its role's
  // minimum fill; an inner root has two children.
  void CheckFills(uint32_t id, bool root) {
    IDMBPTree tree(&index_.tree, 0);
    int error = 0;
    XObj* node = index_.cache->GetObj(nullptr, id, X_CLASS_DUP, 0, error);
    ASSERT_NE(node, nullptr);
    const uint32_t count = node->GetEntryCount();
    if (node->AsDupNode() != nullptr) {
      if (!root) {
        EXPECT_GE(count, tree.GetMinimumFill(1)) << "leaf " << id;
      }
    } else {
      EXPECT_GE(count, root ? 2u : tree.GetMinimumFill(0)) << "inner " << id;
      for (uint16_t i = 0; i < count; ++i) {
        uint32_t child = 0;
        node->AsIndObj()->ChildAt(i, child);
        CheckFills(child, false);
      }
    }
    index_.cache->Release(nullptr, node);
  }

  // The values 10 to 100 in a list of five nodes of two values, with the
  // walk limit at two nodes.
  void FiveNodesUnderTheWalkLimitTwo(std::vector<unsigned char>& leaf, uint32_t& length, uint32_t& list) {
    Make(2);
    leaf.assign(index_.tree.leafDataWidth, 0);
    length = 0;
    for (uint32_t v = 1; v <= 10; ++v) ASSERT_GE(Add(leaf, length, Value(v * 10)), 0);
    list = ListId(leaf);
    ASSERT_EQ(List(list).size(), 5u);
    index_.file.convert2DupTree = 2;
  }

  // The values 10 to 60 in a fresh file `name`, in a list of three nodes
  // of two values.
  void ThreeNodes(const std::string& name, std::vector<unsigned char>& leaf, uint32_t& length,
                  std::vector<ListNode>& nodes) {
    Reopen(name);
    Make(2);
    leaf.assign(index_.tree.leafDataWidth, 0);
    length = 0;
    for (uint32_t v : {10, 20, 30, 40, 50, 60}) ASSERT_GE(Add(leaf, length, Value(v)), 0);
    nodes = List(ListId(leaf));
    ASSERT_EQ(nodes.size(), 3u);
  }

  uint8_t format_ = BLK_FORMAT_LITTLE;
  // The declaration order matters: index_ binds to *file_, so file_ has to be initialized first.
  // idm_ comes last and is therefore destroyed before the file whose tree it points to.
  std::unique_ptr<IndexFile> file_ = std::make_unique<IndexFile>(Path());
  IndexFile& index_ = *file_;
  std::unique_ptr<IDM> idm_;
};

TEST(DuplicateCompare, BytesNineDownToFourDecide) {
  struct Case {
    std::string left, right;
    int order;
  } cases[] = {
      {Value(5, 0x11111111), Value(5, 0x22222222), 0},  // bytes 0 to 3 ignored
      {Value(5), Value(6), -1},
      {Value(0x0100), Value(0x00FF), 1},                 // byte 5 above byte 4
      {Value(0x01000000), Value(0x00FFFFFF), 1},         // byte 7 above bytes 4 to 6
  };
  // The result must be exactly -1, 0 or 1, not just have the right sign.
  for (const Case& c : cases)
    EXPECT_EQ(XDupCompare(Bytes(c.left), Bytes(c.right), kDataLength), c.order) << Order(Bytes(c.left));
  // The numbers in the cases reach no higher than byte 7, so the top byte is set by hand. A 1 in
  // byte 9 must outweigh 0xFF in byte 4, which a compare starting at the low end would get wrong.
  std::string high = Value(0), low = Value(0);
  high[9] = 1;
  low[4] = static_cast<char>(0xFF);
  EXPECT_EQ(XDupCompare(Bytes(high), Bytes(low), kDataLength), 1);
}

TEST_F(IdmTest, SecondValueMakesAListAndRemovingOneGoesBackInline) {
  for (uint8_t format : {BLK_FORMAT_LITTLE, BLK_FORMAT_SWAPPED}) {
    format_ = format;
    Reopen(std::to_string(format));
    Make(4);
    std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
    uint32_t length = 0;
    ASSERT_EQ(Add(leaf, length, Value(20)), X_WRITE_LEAF_DATA);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(leaf[0], XN_MARK_INLINE);
    ASSERT_EQ(Add(leaf, length, Value(10)), X_WRITE_LEAF_DATA);
    ASSERT_EQ(leaf[0], XN_MARK_DUP_LIST);
    const uint32_t list = ListId(leaf);
    uint32_t stored = 0;
    LongStore(&stored, leaf.data() + 1, XByteOrder(format), 1);
    EXPECT_EQ(stored, list);
    ListNode node = Node(list);
    EXPECT_EQ(node.values, (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(node.prev, 0u);
    uint32_t count = 0;
    ASSERT_EQ(idm_->CountValues(nullptr, leaf.data(), count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(10)), nullptr), X_WRITE_LEAF_DATA);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(leaf[0], XN_MARK_INLINE);
    EXPECT_EQ(Order(leaf.data() + 1), 20u);
    // The list's record goes once the key's entry holds the value.
    EXPECT_TRUE(Exists(list));
    ASSERT_TRUE(idm_->Replaced());
    ASSERT_EQ(idm_->ReleaseReplaced(nullptr), 0);
    EXPECT_FALSE(Exists(list));
    EXPECT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(99)), nullptr), ERR_X_NOT_FOUND);
    ASSERT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(20)), nullptr), X_WRITE_LEAF_DATA);
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(IdmTest, EqualValuesNeedFlagBitThree) {
  struct Case {
    uint16_t flags;
    // The codes expected of the second and third add. When equal values are allowed, the second
    // turns the inline value into a list and so changes the leaf data, while the third fits into
    // the node of four and gives 0.
    int second, third;
  } cases[] = {
      {X_TREE_FLAG_DUPLICATES, ERR_X_EQUAL_VALUE, ERR_X_EQUAL_VALUE},
      {X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL, X_WRITE_LEAF_DATA, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    Reopen(std::to_string(n++));
    Make(4, c.flags);
    std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
    uint32_t length = 0;
    ASSERT_EQ(Add(leaf, length, Value(7, 1)), X_WRITE_LEAF_DATA);
    // Differing only in bytes 0 to 3 is equal.
    EXPECT_EQ(Add(leaf, length, Value(7, 2)), c.second);
    // After a refusal the key still has a single inline value. Adding 8 makes a list, so the third
    // add tests the refusal inside a list node and not against an inline value again.
    if (c.second < 0) {
      ASSERT_EQ(Add(leaf, length, Value(8)), X_WRITE_LEAF_DATA);
    }
    EXPECT_EQ(Add(leaf, length, Value(7, 3)), c.third);
  }
}

TEST_F(IdmTest, SecondValueWithoutDuplicatesIsRefused) {
  Make(4, 0);
  std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
  uint32_t length = 0;
  ASSERT_EQ(Add(leaf, length, Value(1)), X_WRITE_LEAF_DATA);
  EXPECT_EQ(Add(leaf, length, Value(2)), ERR_X_NO_DUPLICATES);
  int32_t steps = 1;
  idmcru_t cursor;
  // A leaf with an inline value has nothing to step through, so the step reports an error rather
  // than an end of the list.
  EXPECT_EQ(idm_->StepValue(nullptr, leaf.data(), steps, cursor, nullptr), ERR_X_NO_LIST);
}

TEST_F(IdmTest, RemovingTheFirstNodesLastValueKeepsTheListId) {
  Make(2);
  std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
  uint32_t length = 0;
  // Ascending adds fill nodes of two: {10,20}, {30,40}, {50,60}. The test relies on this layout,
  // since removing 10 and 20 must empty the first node exactly.
  for (uint32_t v : {10, 20, 30, 40, 50, 60}) ASSERT_GE(Add(leaf, length, Value(v)), 0);
  const uint32_t list = ListId(leaf);
  std::vector<ListNode> nodes = List(list);
  ASSERT_EQ(nodes.size(), 3u);
  for (uint32_t v : {10, 20, 30}) {
    // Empty the first node: the second's values move in under the list id.
    int result = idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(v)), nullptr);
    ASSERT_GE(result, 0);
    // The leaf data holds the first node's id. Keeping that id while the content moves lets the
    // removal return 0, so the caller has no leaf to write; the block given up is the second
    // node's.
    if (v == 20) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(ListId(leaf), list);
      nodes = List(list);
      ASSERT_EQ(nodes.size(), 2u);
      EXPECT_EQ(nodes[0].values, (std::vector<uint32_t>{30, 40}));
    }
  }
  // Removing 30 leaves {40} and {50,60}. A half-empty first node is not merged with the next one,
  // though the test would also notice if its id had changed.
  nodes = List(list);
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].values, (std::vector<uint32_t>{40}));
}

// A damaged list whose last node links on to its first: every walk along
// the list refuses it with -1507 instead of going round for ever. Each
// case runs in a child that an alarm ends.
TEST_F(IdmTest, AListThatLinksBackToItsFirstNodeIsRefused) {
  using Op = std::function<int(IDM&, std::vector<unsigned char>&, uint32_t&)>;
  const std::string beyond = Value(100);
  const struct {
    const char* name;
    Op op;
  } cases[] = {
      {"count", [](IDM& idm, std::vector<unsigned char>& leaf, uint32_t&) {
         uint32_t count = 0;
         return idm.CountValues(nullptr, leaf.data(), count);
       }},
      {"add behind the last value", [&](IDM& idm, std::vector<unsigned char>& leaf, uint32_t& length) {
         return idm.AddValue(nullptr, length, leaf.data(), Bytes(beyond), nullptr);
       }},
      {"remove a value behind the last", [&](IDM& idm, std::vector<unsigned char>& leaf, uint32_t& length) {
         return idm.RemoveValue(nullptr, length, leaf.data(), Bytes(beyond), nullptr);
       }},
      {"step to the end", [](IDM& idm, std::vector<unsigned char>& leaf, uint32_t&) {
         idmcru_t cursor;
         int32_t steps = INT32_MAX;
         unsigned char value[kDataLength];
         return idm.StepValue(nullptr, leaf.data(), steps, cursor, value);
       }},
      {"walk", [](IDM& idm, std::vector<unsigned char>& leaf, uint32_t&) {
         idmcru_t cursor;
         bool stopped = false;
         return idm.WalkValues(nullptr, leaf.data(), cursor, false,
                               [](const unsigned char*, uint32_t, uint32_t, uint32_t&) { return true; }, stopped);
       }},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> leaf;
    uint32_t length = 0;
    std::vector<ListNode> nodes;
    ASSERT_NO_FATAL_FAILURE(ThreeNodes("ring" + std::to_string(made++) + ".idx", leaf, length, nodes));
    const uint32_t list = ListId(leaf);
    // The last node, as a read of the damaged file would bring it.
    int error = 0;
    XObj* lastNode = index_.cache->GetObj(nullptr, nodes.front().prev, X_CLASS_DUP, 0, error);
    ASSERT_NE(lastNode, nullptr) << error;
    ASSERT_EQ(lastNode->SetNext(nullptr, list), 0);
    index_.cache->Release(nullptr, lastNode);
    const std::string answer = InChild([&]() {
      alarm(10);
      return std::to_string(c.op(*idm_, leaf, length));
    });
    EXPECT_EQ(answer, std::to_string(ERR_X_NOT_IN_TREE));
  }
}

// A damaged list closed into a ring, stepped one value per call as a
// cursor walks a key: each step is refused with -1507 where it meets the
// damage, instead of the walk going round for ever. The list is A {10, 20},
// B {30, 40}, C {50, 60}; the links are damaged in the cache as a read of
// the damaged file would bring them.
TEST_F(IdmTest, StepsOfOneValueOverAListClosedIntoARingEndAtTheDamage) {
  struct Link {
    char node, link, to;  // node 'A'..'C', link 'n'ext or 'p'revious, to 'A'..'C'
  };
  const struct {
    const char* name;
    std::vector<Link> damage;
    int32_t step;
    uint32_t from;  // 0: from the end the steps leave; else the value positioned on
  } cases[] = {
      {"the last node links on to the first", {{'C', 'n', 'A'}}, 1, 0},
      {"the last node links back to the middle one", {{'C', 'n', 'B'}}, 1, 0},
      {"the middle node's previous is the last one", {{'B', 'p', 'C'}}, -1, 0},
      // B and C linked both ways into a ring of their own that A leads into.
      {"a ring linked both ways, forward from a value in it", {{'C', 'n', 'B'}, {'B', 'p', 'C'}}, 1, 40},
      {"a ring linked both ways, backward from a value in it", {{'C', 'n', 'B'}, {'B', 'p', 'C'}}, -1, 40},
      {"a ring linked both ways, forward from the start", {{'C', 'n', 'B'}, {'B', 'p', 'C'}}, 1, 0},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> leaf;
    uint32_t length = 0;
    std::vector<ListNode> nodes;
    ASSERT_NO_FATAL_FAILURE(ThreeNodes("stepring" + std::to_string(made++) + ".idx", leaf, length, nodes));
    const uint32_t ids[] = {ListId(leaf), nodes[0].next, nodes[1].next};
    for (const Link& d : c.damage) {
      int error = 0;
      XObj* node = index_.cache->GetObj(nullptr, ids[d.node - 'A'], X_CLASS_DUP, 0, error);
      ASSERT_NE(node, nullptr) << error;
      const uint32_t to = ids[d.to - 'A'];
      ASSERT_EQ(d.link == 'n' ? node->SetNext(nullptr, to) : node->SetPrev(nullptr, to), 0);
      index_.cache->Release(nullptr, node);
    }
    idmcru_t cursor;
    cursor.list = ids[0];
    if (c.from != 0) {
      ASSERT_EQ(idm_->PositionValue(nullptr, Bytes(Value(c.from)), leaf.data(), cursor, 0), 0);
    } else if (c.step < 0) {
      cursor.position = X_VALUE_POS_AFTER;
    }
    // Twice round the six values at most; a step that goes on stops there.
    int answer = 0;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 12 && answer == 0; ++i) {
      int32_t steps = c.step;
      unsigned char value[kDataLength];
      answer = idm_->StepValue(nullptr, leaf.data(), steps, cursor, value);
      if (answer == 0) seen.push_back(Order(value));
    }
    EXPECT_EQ(answer, ERR_X_NOT_IN_TREE) << seen.size() << " steps";
    EXPECT_LE(seen.size(), 6u);
  }
}

TEST_F(IdmTest, ConvertSettingZeroKeepsSplittingAndOneMakesATree) {
  Make(3);
  std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
  uint32_t length = 0;
  for (uint32_t v = 1; v <= 30; ++v) ASSERT_GE(Add(leaf, length, Value(v * 3)), 0);
  std::vector<ListNode> nodes = List(ListId(leaf));
  EXPECT_GE(nodes.size(), 10u);
  EXPECT_EQ(leaf[0], XN_MARK_DUP_LIST);
  // With 1 the first full node turns the list into a tree.
  index_.file.convert2DupTree = 1;
  const uint32_t list = ListId(leaf);
  int result = 0;
  for (uint32_t v = 0; v < 90 && leaf[0] == XN_MARK_DUP_LIST; ++v) result = Add(leaf, length, Value(v * 3 + 1));
  EXPECT_EQ(result, X_WRITE_LEAF_DATA);
  ASSERT_EQ(leaf[0], XN_MARK_DUP_TREE);
  EXPECT_NE(ListId(leaf), list);  // a new root; the list's nodes are freed
  uint32_t count = 0;
  ASSERT_EQ(idm_->CountValues(nullptr, leaf.data(), count), 0);
  EXPECT_GT(count, 30u);
  // Removing down to one value brings the value back inline.
  std::vector<uint32_t> values;
  idmcru_t cursor;
  unsigned char value[kDataLength];
  for (int32_t steps = 1; idm_->StepValue(nullptr, leaf.data(), steps, cursor, value) == 0; steps = 1)
    values.push_back(Order(value));
  ASSERT_EQ(values.size(), count);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  for (size_t i = 1; i < values.size(); ++i)
    ASSERT_GE(Remove(leaf, length, Value(values[i])), 0) << i;
  EXPECT_EQ(leaf[0], XN_MARK_INLINE);
  EXPECT_EQ(Order(leaf.data() + 1), values[0]);
}

TEST_F(IdmTest, RemovalWalkingTheLimitTurnsTheListIntoATree) {
  std::vector<unsigned char> leaf;
  uint32_t length = 0, list = 0;
  ASSERT_NO_FATAL_FAILURE(FiveNodesUnderTheWalkLimitTwo(leaf, length, list));
  // Within the first two nodes the list stays a list.
  EXPECT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(30)), nullptr), 0);
  EXPECT_EQ(leaf[0], XN_MARK_DUP_LIST);
  // A value that is not there, beyond the limit, leaves the list alone.
  EXPECT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(95)), nullptr), ERR_X_NOT_FOUND);
  EXPECT_EQ(leaf[0], XN_MARK_DUP_LIST);
  EXPECT_EQ(ListId(leaf), list);
  // Past two nodes with more after: the list becomes a tree, then the value
  // goes. The list stays until the key's entry names the tree: given back
  // (the entry could not be written), the tree goes and the key holds the
  // list with every value; released, the list's nodes go.
  const std::vector<unsigned char> kept = leaf;
  EXPECT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(70)), nullptr), X_WRITE_LEAF_DATA);
  ASSERT_EQ(leaf[0], XN_MARK_DUP_TREE);
  ASSERT_TRUE(idm_->Replaced());
  const uint32_t root = ListId(leaf);
  EXPECT_EQ(idm_->RevertReplaced(nullptr, length, leaf.data()), 0);
  EXPECT_EQ(leaf, kept);
  EXPECT_FALSE(Exists(root));
  uint32_t count = 0;
  ASSERT_EQ(idm_->CountValues(nullptr, leaf.data(), count), 0);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), Bytes(Value(70)), nullptr), X_WRITE_LEAF_DATA);
  const std::vector<ListNode> nodes = List(list);
  EXPECT_EQ(nodes.size(), 5u);
  EXPECT_EQ(idm_->ReleaseReplaced(nullptr), 0);
  EXPECT_FALSE(idm_->Replaced());
  EXPECT_FALSE(Exists(list));
  EXPECT_FALSE(Exists(nodes.front().prev));  // the last node
  EXPECT_EQ(length, index_.tree.leafDataWidth);
  ASSERT_EQ(leaf[0], XN_MARK_DUP_TREE);
  std::vector<uint32_t> values;
  idmcru_t cursor;
  unsigned char value[kDataLength];
  for (int32_t steps = 1; idm_->StepValue(nullptr, leaf.data(), steps, cursor, value) == 0; steps = 1)
    values.push_back(Order(value));
  EXPECT_EQ(values, (std::vector<uint32_t>{10, 20, 40, 50, 60, 80, 90, 100}));
}

// An equal value that lies beyond the walk limit was refused only by the
// tree the list had just become: the leaf data named the new tree while the
// refusal told the caller to keep the old one, whose nodes were freed. The
// refusal now comes first and leaves the list as it was.
TEST_F(IdmTest, AnEqualValueBeyondTheWalkLimitIsRefusedAndLeavesTheList) {
  std::vector<unsigned char> leaf;
  uint32_t length = 0, list = 0;
  ASSERT_NO_FATAL_FAILURE(FiveNodesUnderTheWalkLimitTwo(leaf, length, list));
  const std::vector<unsigned char> before = leaf;
  EXPECT_EQ(Add(leaf, length, Value(90, 7)), ERR_X_EQUAL_VALUE);
  EXPECT_EQ(leaf, before);
  std::vector<uint32_t> values;
  for (const ListNode& node : List(list)) values.insert(values.end(), node.values.begin(), node.values.end());
  EXPECT_EQ(values, (std::vector<uint32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  // A new value there still turns the list into a tree, which takes it.
  EXPECT_EQ(Add(leaf, length, Value(95)), X_WRITE_LEAF_DATA);
  ASSERT_EQ(leaf[0], XN_MARK_DUP_TREE);
  uint32_t count = 0;
  ASSERT_EQ(idm_->CountValues(nullptr, leaf.data(), count), 0);
  EXPECT_EQ(count, 11u);
}

// 5,000 random adds and removes under 20 keys against a std::multiset per
// key: counts, list links, and walks forwards and backwards.
class IdmOracleTest : public IdmTest, public ::testing::WithParamInterface<int32_t> {};
// 0 never makes a tree; 1 and 3 let a list turn into one sooner or later, so the same random
// sequence covers lists, trees and the change between them.
INSTANTIATE_TEST_SUITE_P(ConvertSettings, IdmOracleTest, ::testing::Values(0, 1, 3));

TEST_P(IdmOracleTest, RandomAddsAndRemovesAgreeWithAnOracle) {
  Make(4, X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL, GetParam());
  std::mt19937 random(34);
  std::map<int, std::vector<unsigned char>> leaves;
  std::map<int, uint32_t> lengths;
  std::map<int, std::multiset<uint32_t>> oracle;
  for (int i = 0; i < 5000; ++i) {
    const int key = static_cast<int>(random() % 20);
    std::vector<unsigned char>& leaf = leaves[key];
    leaf.resize(index_.tree.leafDataWidth);
    uint32_t& length = lengths[key];
    std::multiset<uint32_t>& values = oracle[key];
    const uint32_t number = random() % 60;
    if (random() % 3 != 0 || values.empty()) {
      ASSERT_GE(Add(leaf, length, Value(number, random())), 0);
      values.insert(number);
    } else {
      const uint32_t victim = *std::next(values.begin(), random() % values.size());
      ASSERT_GE(Remove(leaf, length, Value(victim, random())), 0);
      values.erase(values.find(victim));
      EXPECT_EQ(length == 0, values.empty());
    }
    if (i % 250 != 249 && i != 4999) continue;
    for (auto& [k, set] : oracle) {
      if (set.empty()) continue;
      uint32_t count = 0;
      ASSERT_EQ(idm_->CountValues(nullptr, leaves[k].data(), count), 0);
      ASSERT_EQ(count, set.size()) << "key " << k << " after " << i;
      if (set.size() == 1) {
        EXPECT_EQ(leaves[k][0], XN_MARK_INLINE);
        continue;
      }
      if (leaves[k][0] == XN_MARK_DUP_LIST) List(ListId(leaves[k]));
      if (leaves[k][0] == XN_MARK_DUP_TREE) CheckFills(ListId(leaves[k]), true);
      if (GetParam() == 0) {
        EXPECT_NE(leaves[k][0], XN_MARK_DUP_TREE);
      }
      std::vector<uint32_t> forward, backward;
      idmcru_t cursor;
      unsigned char value[kDataLength];
      for (int32_t steps = 1; idm_->StepValue(nullptr, leaves[k].data(), steps, cursor, value) == 0; steps = 1)
        forward.push_back(Order(value));
      ASSERT_EQ(cursor.position, X_VALUE_POS_AFTER);
      for (int32_t steps = -1; idm_->StepValue(nullptr, leaves[k].data(), steps, cursor, value) == 0; steps = -1)
        backward.insert(backward.begin(), Order(value));
      EXPECT_EQ(forward, std::vector<uint32_t>(set.begin(), set.end()));
      EXPECT_EQ(backward, forward);
    }
  }
  uint32_t freed = 0, total = 0;
  for (auto& [k, set] : oracle) {
    if (set.empty()) continue;
    ASSERT_GE(idm_->FreeValues(nullptr, leaves[k].data(), freed), 0);
    EXPECT_EQ(freed, set.size());
    total += freed;
  }
  EXPECT_GT(total, 0u);
}

// Lists of 30, 2, 9 and 17 values in nodes of 32 (the last one in three
// nodes of 7 values, as removals left it), walked after a reopen, when the
// node cache holds none of them and their records come from the file's
// read cache, twice over (the second time from pages held, the records
// found right already), in an order where a short list comes after a
// longer one in the walk's buffer: each walk hands over exactly its own
// values, in order.
TEST_F(IdmTest, WalksOfListsReadFromTheFileHandOverTheirOwnValues) {
  Make(32);
  const uint32_t lengths[] = {30, 2, 9};
  std::vector<std::vector<unsigned char>> leaves;
  std::vector<std::vector<uint32_t>> expected;
  for (const uint32_t n : lengths) {
    leaves.emplace_back(index_.tree.leafDataWidth, 0);
    uint32_t length = 0;
    expected.emplace_back();
    for (uint32_t v = 1; v <= n; ++v) {
      ASSERT_GE(Add(leaves.back(), length, Value(v * 7 + n)), 0);
      expected.back().push_back(v * 7 + n);
    }
  }
  // Three nodes: 7 values each, 21 in all, made by filling nodes of 32 to
  // three and removing all but 7 of each.
  leaves.emplace_back(index_.tree.leafDataWidth, 0);
  uint32_t length = 0;
  for (uint32_t v = 1; v <= 96; ++v) ASSERT_GE(Add(leaves.back(), length, Value(v)), 0);
  expected.emplace_back();
  for (uint32_t v = 1; v <= 96; ++v)
    if (v % 32 >= 8 || v % 32 == 0) ASSERT_GE(Remove(leaves.back(), length, Value(v)), 0);
    else expected.back().push_back(v);
  ASSERT_GE(List(ListId(leaves.back())).size(), 2u);
  TreeSetup setup = WithDuplicates(kDataLength);
  setup.dupNodeSize = index_.tree.dupNodeSize;
  setup.format = format_;
  idm_.reset();
  index_.Close();
  ASSERT_EQ(index_.Open(setup, 0), 0);
  ASSERT_NE(index_.Handle()->tbh->cache, nullptr);
  idm_ = std::make_unique<IDM>(&index_.tree);
  for (int pass = 0; pass < 2; ++pass) {
    for (const size_t k : {size_t{0}, size_t{1}, size_t{3}, size_t{2}, size_t{1}}) {
      SCOPED_TRACE("pass " + std::to_string(pass) + " list " + std::to_string(k));
      std::vector<uint32_t> walked;
      idmcru_t cursor;
      bool stopped = false;
      ASSERT_EQ(idm_->WalkValues(nullptr, leaves[k].data(), cursor, false,
                                 [&](const unsigned char* first, uint32_t count, uint32_t stride, uint32_t& visited) {
                                   for (uint32_t i = 0; i < count; ++i) walked.push_back(Order(first + i * stride));
                                   visited = count;
                                   return true;
                                 },
                                 stopped),
                0);
      EXPECT_EQ(walked, expected[k]);
    }
  }
}

TEST_F(IdmTest, PositionStepAndCompareCursors) {
  Make(3);
  std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
  uint32_t length = 0;
  for (uint32_t v : {10, 20, 30, 40, 50}) ASSERT_GE(Add(leaf, length, Value(v)), 0);
  idmcru_t a, b;
  EXPECT_EQ(idm_->PositionValue(nullptr, Bytes(Value(30)), leaf.data(), a, 0), 0);
  // A missing value leaves the cursor on the next greater one: 35 is not found and b stands on 40.
  // That makes b usable for the compares that follow.
  EXPECT_EQ(idm_->PositionValue(nullptr, Bytes(Value(35)), leaf.data(), b, 0), ERR_X_NOT_FOUND);
  EXPECT_EQ(Order(b.value), 40u);
  EXPECT_EQ(idm_->CompareCursors(a, b), -1);
  // From 30 two steps reach 40 and 50 and the third runs out, so `steps` comes back as 2 and the
  // cursor rests behind the last value. It therefore compares greater than b, and an unused cursor
  // compares less.
  int32_t steps = 3;
  unsigned char value[kDataLength];
  EXPECT_EQ(idm_->StepValue(nullptr, leaf.data(), steps, a, value), X_VALUE_AFTER_LAST);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(idm_->CompareCursors(a, b), 1);
  idmcru_t before;
  EXPECT_EQ(idm_->CompareCursors(before, b), -1);
  // Removing the cursor's value.
  ASSERT_EQ(idm_->PositionValue(nullptr, Bytes(Value(20)), leaf.data(), a, 0), 0);
  // With a null value the cursor chooses what is removed. A cursor that stands before the first
  // value removes nothing, which the count of 4 confirms.
  EXPECT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), nullptr, &a), 0);
  EXPECT_EQ(idm_->RemoveValue(nullptr, length, leaf.data(), nullptr, &before), X_VALUE_BEFORE_FIRST);
  uint32_t count = 0;
  idm_->CountValues(nullptr, leaf.data(), count);
  EXPECT_EQ(count, 4u);
}

}  // namespace

namespace {

// A value searched behind the last one of a duplicate tree's leaf is looked
// for at the head of the next leaf; a next leaf without values (as a
// damaged file brings it) was read at its missing first value and crashed
// the search. Such a leaf holds no equal value.
TEST_F(IdmTest, AValueBehindALeafOfADuplicateTreeIsNotFoundInAnEmptyNextLeaf) {
  Make(3, X_TREE_FLAG_DUPLICATES, 1);
  std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
  uint32_t length = 0;
  for (uint32_t v = 1; v <= 12; ++v) ASSERT_GE(Add(leaf, length, Value(v * 10)), 0);
  ASSERT_EQ(leaf[0], XN_MARK_DUP_TREE);
  DupNode* first = nullptr;
  ASSERT_EQ(idm_->TreeEdge(nullptr, ListId(leaf), false, first), 0);
  int error = 0;
  const uint32_t behind = Order(first->EntryAt(static_cast<uint16_t>(first->GetEntryCount() - 1), error)) + 1;
  uint32_t next = 0;
  first->GetNext(next);
  index_.cache->Release(nullptr, first);
  ASSERT_NE(next, 0u);
  XObj* node = index_.cache->GetObj(nullptr, next, X_CLASS_DUP, 0, error);
  ASSERT_NE(node, nullptr) << error;
  while (node->GetEntryCount() > 0) ASSERT_EQ(node->AsDupNode()->Remove(0), 0);
  index_.cache->Release(nullptr, node);
  idmcru_t cursor;
  EXPECT_EQ(idm_->PositionValue(nullptr, Bytes(Value(behind)), leaf.data(), cursor, 0), ERR_X_NOT_FOUND);
  EXPECT_EQ(cursor.position, X_VALUE_POS_AFTER);
}

// A key's duplicate tree walked and cleared through the generic layer.
TEST_F(IdmTest, DuplicateTreeThroughTheGenericLayer) {
  Make(3, X_TREE_FLAG_DUPLICATES, 1);
  std::vector<unsigned char> leaf(index_.tree.leafDataWidth);
  uint32_t length = 0;
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 60; ++v) {
    // 101 is prime, so the 60 numbers are all different and none is refused as equal. They arrive
    // scattered, 0, 37, 74, 10 and so on, which makes nodes split in the middle as well as at the
    // end.
    ASSERT_GE(Add(leaf, length, Value((v * 37) % 101)), 0);
    values.push_back((v * 37) % 101);
  }
  std::sort(values.begin(), values.end());
  ASSERT_EQ(leaf[0], XN_MARK_DUP_TREE);
  IDMBPTree tree(&index_.tree, ListId(leaf));
  EXPECT_EQ(tree.GetType(), 2);
  // The 43-byte node has room for (43 - 11) / 14 = 2 entries; with the leading pointer that is 3
  // children, and half of them rounded down is 1.
  EXPECT_EQ(tree.GetMinimumFill(0), ((43u - 11) / 14 + 1) / 2);
  EXPECT_EQ(tree.GetMinimumFill(1), 1u);  // capacity 3 / 2
  int error = 0;
  // Roles are 0 for inner nodes and 1 for leaves; a role of 2 and block 0 are refused with a null
  // node and the reason in `error`.
  EXPECT_EQ(tree.NewNode(nullptr, 2, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_NODE_ROLE);
  EXPECT_EQ(tree.GetNode(nullptr, 0, false, error), nullptr);
  EXPECT_EQ(error, ERR_X_BLOCK_ZERO);
  {
    // The iterator lives in this inner scope so that it is gone before Clear frees the nodes it
    // walked.
    std::unique_ptr<ZrVIterator> it(tree.CreateIterator(nullptr));
    EXPECT_EQ(it->GetType(), 2);
    std::vector<uint32_t> forward, backward;
    int status = 0;
    for (int s = it->Next(); s == 0; s = it->Next())
      forward.push_back(Order(static_cast<const unsigned char*>(it->GetKey(status, nullptr))));
    EXPECT_EQ(it->GetStatus(), ERR_ZR_ITERATOR_BEHIND_LAST);
    for (int s = it->Last(); s == 0; s = it->Prior())
      backward.insert(backward.begin(), Order(static_cast<const unsigned char*>(it->GetKey(status, nullptr))));
    EXPECT_EQ(it->GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
    EXPECT_EQ(forward, values);
    EXPECT_EQ(backward, values);
    EXPECT_GT(static_cast<ZrBPTreeIterator*>(it.get())->GetDepth(), -2);
  }
  uint32_t cleared = 0;
  // Clear counts values, not nodes. It knows nothing of `leaf`, whose bytes still carry the old
  // root id and must not be used from here on.
  ASSERT_EQ(tree.Clear(nullptr, &cleared, nullptr), 0);
  EXPECT_EQ(cleared, 60u);
  EXPECT_EQ(tree.GetRoot(), 0u);
  EXPECT_EQ(index_.cache->CachedCount(), 0u);
  ZrBPTreeIterator empty(nullptr, &tree);
  // On an empty tree the two ends report the side they start from: First gives the before-first
  // code and Last the behind-last code, the reverse of what a walk in that direction ends with.
  EXPECT_EQ(empty.First(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(empty.Last(), ERR_ZR_ITERATOR_BEHIND_LAST);
  ZrBPTreeNodeIteratorStack stack(nullptr);
  // The stack has entries 0 to 99, so 99 is the last good index and 100 must give null with an
  // error.
  EXPECT_NE(stack.At(99, error), nullptr);
  EXPECT_EQ(stack.At(100, error), nullptr);
  EXPECT_EQ(error, ERR_X_STACK_ENTRY);
}

}  // namespace
