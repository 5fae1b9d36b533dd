// The generic layer's compare parameters and node iterator: flag accessors,
// binding statuses, steps over full and empty nodes, the node search with
// its modes over duplicate list nodes and inner nodes, and insert, update
// and delete through the iterator.
#include "zrbptree.h"

#include "idm.h"
#include "xtest.h"

namespace {

// A source element the caller gives: a key and no data part.
class KeySource : public ZrVIterator {
 public:
  // The base gets a null object to stand on, and status_ is set to 0, the value the iterators
  // below report while they stand on an entry.
  explicit KeySource(const std::string& key) : ZrVIterator(nullptr), key_(key) { status_ = 0; }
  const void* GetKey(int& status, ZrVParameter*) const override {
    status = 0;
    return key_.data();
  }
  // A null return goes with a nonzero status here, so code that takes an element from this source
  // has to do with the key alone.
  const void* GetDat(int& status, ZrVParameter*) const override {
    status = ERR_ZR_ELEMENT_NO_DATA;
    return nullptr;
  }

 private:
  std::string key_;
};

TEST(BPTreeParameters, TypesAndFlagPairs) {
  ZrBPTreeNodeParameter node;
  ZrBPTreeParameter tree;
  EXPECT_EQ(node.GetType(), 3);
  EXPECT_EQ(tree.GetType(), 2);
  EXPECT_EQ(node.Flags(), 0);
  node.SetTakeChild();
  EXPECT_EQ(node.Flags(), 0x01);
  // The two take flags exclude each other: setting the second turns 0x01 into 0x02, not 0x03.
  node.SetTakeBlockId();
  EXPECT_EQ(node.Flags(), 0x02);
  node.SetPrefix();
  EXPECT_EQ(node.Flags(), 0x0A);
  // The pair flag replaces the prefix flag and leaves the take flag alone: 0x0A loses 0x08 and
  // gains 0x04, which gives 0x06.
  node.SetPairLow();
  EXPECT_EQ(node.Flags(), 0x06);
  EXPECT_TRUE(node.PairLow());
  ZrBPTreeNodeParameter copy(node);
  EXPECT_EQ(copy.Flags(), 0x06);
  // Each clear call removes its own group only, so 0x06 becomes 0x04 here and 0 after ClearPair.
  // The copy made before keeps 0x06 until it is assigned.
  node.ClearTake();
  EXPECT_EQ(node.Flags(), 0x04);
  node.ClearPair();
  EXPECT_EQ(node.Flags(), 0);
  copy = node;
  EXPECT_EQ(copy.Flags(), 0);
}

class NodeIteratorTest : public IndexTest {
 protected:
  void SetUp() override { ASSERT_EQ(index_.Create(WithDuplicates(kDupValueLength)), 0); }
  // Returns a node on which the caller holds one link. The caller gives it back with Release on
  // the cache, after the iterators over the node have been destroyed.
  DupNode* List(std::initializer_list<uint32_t> values) {
    int error = 0;
    XObj* node = index_.cache->GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, error);
    for (uint32_t v : values) node->AsDupNode()->Insert(-1, Bytes(Value(v)));
    return node->AsDupNode();
  }
  IndexFile index_{Path()};
};

TEST_F(NodeIteratorTest, StepsOverFullAndEmptyNodes) {
  DupNode* full = List({10, 20, 30});
  DupNode* empty = List({});
  ZrBPTreeNodeIterator unbound(nullptr);
  EXPECT_EQ(unbound.First(), ERR_ZR_ITERATOR_UNBOUND);
  EXPECT_EQ(unbound.Last(), ERR_ZR_ITERATOR_UNBOUND);
  {
    ZrBPTreeNodeIterator it(nullptr, full);
    // One link is the list's own from GetObj, the other was taken by the iterator when it was
    // bound.
    EXPECT_EQ(full->GetLinkCount(), 2);
    EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
    EXPECT_EQ(it.GetPosition(), -1);
    // The steps run on one iterator, so each row starts where the row before it ended. With three
    // entries the positions run from -1 (before the first) to 3 (behind the last), and a step back
    // from 3 lands on entry 2 again.
    struct Step {
      int (ZrBPTreeNodeIterator::*call)();
      int status;
      int32_t position;
    } steps[] = {
        {&ZrBPTreeNodeIterator::Next, 0, 0},   {&ZrBPTreeNodeIterator::Next, 0, 1},
        {&ZrBPTreeNodeIterator::Next, 0, 2},   {&ZrBPTreeNodeIterator::Next, ERR_ZR_ITERATOR_BEHIND_LAST, 3},
        {&ZrBPTreeNodeIterator::Prior, 0, 2},  {&ZrBPTreeNodeIterator::First, 0, 0},
        {&ZrBPTreeNodeIterator::Prior, ERR_ZR_ITERATOR_BEFORE_FIRST, -1},
        {&ZrBPTreeNodeIterator::Last, 0, 2},
    };
    for (const Step& s : steps) {
      EXPECT_EQ((it.*s.call)(), s.status);
      EXPECT_EQ(it.GetPosition(), s.position);
    }
    int status = 0;
    // The last step of the table was Last, so the key read is that of entry 2, which is 30.
    EXPECT_EQ(Order(static_cast<const unsigned char*>(it.GetKey(status, nullptr))), 30u);
    ZrVIterator* clone = it.Clone(nullptr);
    // A clone holds a link of its own, so the count goes from 2 to 3. Deleting it gives that link
    // back, and Destroy gives back the iterator's, which leaves the list's single link.
    EXPECT_EQ(full->GetLinkCount(), 3);
    delete clone;
    it.Destroy();
    EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_UNBOUND);
    EXPECT_EQ(it.GetPosition(), X_ITER_UNPOSITIONED);
    EXPECT_EQ(full->GetLinkCount(), 1);
  }
  // In an empty node the position behind the last entry is 0, the entry count. First and Last have
  // no entry to stand on: First ends before the first, Last behind the last.
  ZrBPTreeNodeIterator it(nullptr, empty);
  EXPECT_EQ(it.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(it.GetPosition(), 0);
  EXPECT_EQ(it.Prior(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(it.GetPosition(), -1);
  EXPECT_EQ(it.First(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(it.Last(), ERR_ZR_ITERATOR_BEHIND_LAST);
  it.Destroy();
  index_.cache->Release(nullptr, full);
  index_.cache->Release(nullptr, empty);
}

TEST_F(NodeIteratorTest, NodeSearchModes) {
  DupNode* node = List({10, 20, 20, 20, 30});
  // The node holds 10 at 0, 20 at 1 to 3 and 30 at 4. For 20, mode 0x08 picks the first equal
  // entry and 0x10 the last. 25 belongs between 3 and 4: without a mode the search reports place 4
  // with a changed status, 0x20 settles on the entry below and 0x40 on the one above. Where no
  // such neighbour exists, the position is -1 or 5.
  struct Case {
    uint32_t value;
    uint16_t mode;
    int answer;
    int32_t position;
    int status;
  } cases[] = {
      {20, 0x08, 0, 1, 0},
      {20, 0x10, 0, 3, 0},
      {25, 0, ERR_X_NOT_FOUND_ELEMENT, 4, ERR_ZR_ITERATOR_CHANGED},
      {25, 0x20, ERR_X_NOT_FOUND_ELEMENT, 3, 0},
      {25, 0x40, ERR_X_NOT_FOUND_ELEMENT, 4, 0},
      {5, 0x20, ERR_X_NOT_FOUND_ELEMENT, -1, ERR_ZR_ITERATOR_BEFORE_FIRST},
      {35, 0x40, ERR_X_NOT_FOUND_ELEMENT, 5, ERR_ZR_ITERATOR_BEHIND_LAST},
      {40, 0x440, ERR_X_NOT_FOUND_ELEMENT, 5, ERR_ZR_ITERATOR_BEHIND_LAST},  // the last entry first
      {30, 0x400, 0, 4, 0},
      {10, 0x400, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh iterator for each case keeps the position of one search from narrowing the next.
    ZrBPTreeNodeIterator it(nullptr, node);
    KeySource source(Value(c.value, 0xFFFFFFFF));
    EXPECT_EQ(it.SearchElement(&source, nullptr, c.mode, nullptr), c.answer) << c.value << " " << c.mode;
    EXPECT_EQ(it.GetPosition(), c.position) << c.value << " " << c.mode;
    EXPECT_EQ(it.GetStatus(), c.status) << c.value << " " << c.mode;
  }
  // A positioned result raises the lower bound (a hint).
  ZrBPTreeNodeIterator it(nullptr, node);
  // From an unpositioned iterator, mode 0x08 finds 20 at 1. Standing on 3 first, the search does
  // not look below 3 and answers 3.
  it.Place(3, 0);
  KeySource source(Value(20));
  EXPECT_EQ(it.SearchElement(&source, nullptr, 0x08, nullptr), 0);
  EXPECT_EQ(it.GetPosition(), 3);
  it.Destroy();
  index_.cache->Release(nullptr, node);
}

TEST_F(NodeIteratorTest, InsertUpdateAndDeleteThroughTheIterator) {
  DupNode* target = List({10, 30});
  DupNode* from = List({20});
  ZrBPTreeNodeIterator to(nullptr, target), source(nullptr, from);
  source.First();
  KeySource key(Value(20));
  // Mode 0x40 settles on 30 at position 1, the place where 20 has to go in to keep the order.
  ASSERT_EQ(to.SearchElement(&key, nullptr, 0x40, nullptr), ERR_X_NOT_FOUND_ELEMENT);
  ASSERT_EQ(to.InsertElement(&source, nullptr, 0, nullptr), 0);
  std::vector<uint32_t> values;
  int status = 0;
  for (int s = to.First(); s == 0; s = to.Next()) values.push_back(Order(static_cast<const unsigned char*>(to.GetKey(status, nullptr))));
  EXPECT_EQ(values, (std::vector<uint32_t>{10, 20, 30}));
  to.Last();
  // The first argument chooses the side the iterator goes to after the deletion. With 0, deleting
  // the last entry, 30, leaves it behind the last; with 1, deleting the first, 10, leaves it
  // before the first. Only 20 remains.
  EXPECT_EQ(to.DeleteElement(0, nullptr), ERR_ZR_ITERATOR_BEHIND_LAST);
  to.First();
  EXPECT_EQ(to.DeleteElement(1, nullptr), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(target->GetEntryCount(), 1);
  // An inner node takes entries only from nodes of this layer.
  int error = 0;
  XObj* inner = index_.cache->GetObj(nullptr, 0, X_CLASS_DUP, 1, error);
  ASSERT_NE(inner, nullptr);
  unsigned char record[64];
  // The record carries block 5 and neither key nor data, yet it counts as one entry when the
  // iterator steps over the node.
  XEntrySet(record, 5, nullptr, 0, nullptr, 0);
  ASSERT_EQ(inner->AsIndObj()->Insert(0, record, 0), 0);
  ZrBPTreeNodeIterator up(nullptr, inner);
  EXPECT_EQ(up.Next(), 0);  // the leading pointer
  EXPECT_EQ(up.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);
  // The source is a KeySource, not a node iterator, so it has no node of this layer behind it and
  // is refused.
  EXPECT_EQ(up.InsertElement(&key, nullptr, 0, nullptr), ERR_X_FOREIGN_SOURCE);
  to.Destroy();
  source.Destroy();
  up.Destroy();
  index_.cache->Release(nullptr, inner);
  index_.cache->Release(nullptr, target);
  index_.cache->Release(nullptr, from);
}

}  // namespace

namespace {

// A duplicate tree holding 20 three times across leaves of 3 values.
class TreeSearchTest : public IndexTest {
 protected:
  void SetUp() override {
    TreeSetup setup = WithDuplicates(kDupValueLength);
    setup.flags = X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL;
    // A leaf has room for its header and three values, so the ten values below need at least four
    // leaves.
    setup.dupNodeSize = static_cast<uint16_t>(XD_HEADER + 3 * kDupValueLength);
    ASSERT_EQ(index_.Create(setup), 0);
    index_.file.convert2DupTree = 1;
    idm_ = std::make_unique<IDM>(&index_.tree);
    // AddValue works on this leaf data and on length_ from call to call, so both have to persist
    // over the whole loop.
    leaf_.resize(index_.tree.leafDataWidth);
    for (uint32_t v : {10, 11, 12, 13, 20, 20, 20, 30, 31, 32}) {
      ASSERT_GE(idm_->AddValue(nullptr, length_, leaf_.data(), Bytes(Value(v)), nullptr), 0);
      // The list the tree replaced goes, as the tree's owner has it go.
      if (idm_->Replaced()) {
        ASSERT_EQ(idm_->ReleaseReplaced(nullptr), 0);
      }
    }
    ASSERT_EQ(leaf_[0], XN_MARK_DUP_TREE);
    // The three 20s lie in more than one leaf.
    DupNode* leaf = nullptr;
    // The walk follows the next links until 0, so it has to begin at the leftmost leaf.
    ASSERT_EQ(idm_->TreeEdge(nullptr, idm_->ListId(leaf_.data()), false, leaf), 0);
    int holding = 0;
    for (;;) {
      int error = 0;
      bool has = false;
      // Counts leaves, not entries: a leaf with two 20s adds one to holding.
      for (uint16_t i = 0; i < leaf->GetEntryCount(); ++i) has = has || Order(leaf->EntryAt(i, error)) == 20;
      holding += has ? 1 : 0;
      uint32_t next = 0;
      // The link to the next leaf is read before the release, as the leaf must not be used after
      // it.
      leaf->GetNext(next);
      index_.cache->Release(nullptr, leaf);
      if (next == 0) break;
      leaf = index_.cache->GetObj(nullptr, next, X_CLASS_DUP, 0, error)->AsDupNode();
    }
    ASSERT_GE(holding, 2);
  }
  // Answers 0xFFFFFFFF when the iterator gives no key, so a failed search shows up as a wrong
  // number instead of a null access.
  uint32_t KeyOf(ZrVIterator& it) {
    int status = 0;
    const void* key = it.GetKey(status, nullptr);
    return key != nullptr ? Order(static_cast<const unsigned char*>(key)) : 0xFFFFFFFF;
  }
  // Declared before idm_, which points into its tree, so that it is destroyed after it.
  IndexFile index_{Path()};
  std::unique_ptr<IDM> idm_;
  std::vector<unsigned char> leaf_;
  uint32_t length_ = 0;
};

TEST_F(TreeSearchTest, FirstOfEqualElementsAndSettling) {
  IDMBPTree tree(&index_.tree, idm_->ListId(leaf_.data()));
  ZrBPTreeIterator it(nullptr, &tree);
  KeySource twenty(Value(20));
  ASSERT_EQ(tree.SearchElement(&twenty, nullptr, 0x08, nullptr, &it), 0);
  EXPECT_EQ(KeyOf(it), 20u);
  // The key alone cannot tell the three 20s apart. Stepping back to 13 shows that the search stood
  // on the first of them.
  ASSERT_EQ(it.Prior(), 0);
  EXPECT_EQ(KeyOf(it), 13u);  // it was the first 20
  // 25 lies between 20 and 30, and 14 between 13 and 20, so 0x20 settles on the lower neighbour
  // and 0x40 on the upper. 31 is present and is found itself.
  struct Case {
    uint32_t value;
    uint16_t mode;
    uint32_t settled;
  } cases[] = {{25, 0x20, 20}, {25, 0x40, 30}, {14, 0x40, 20}, {14, 0x20, 13}, {31, 0x40, 31}};
  for (const Case& c : cases) {
    KeySource key(Value(c.value));
    // The same iterator serves all cases: the search for 14 begins with it on 30 and still has to
    // come back to 20.
    int answer = tree.SearchElement(&key, nullptr, c.mode, nullptr, &it);
    EXPECT_EQ(answer, c.value == 31 ? 0 : ERR_X_NOT_FOUND_ELEMENT) << c.value;
    EXPECT_EQ(KeyOf(it), c.settled) << c.value << " " << c.mode;
  }
  KeySource low(Value(1)), high(Value(99));
  EXPECT_EQ(tree.SearchElement(&low, nullptr, 0x20, nullptr, &it), ERR_X_NOT_FOUND_ELEMENT);
  EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(tree.SearchElement(&high, nullptr, 0x40, nullptr, &it), ERR_X_NOT_FOUND_ELEMENT);
  EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_BEHIND_LAST);
  // A node parameter as the compare parameter touches nothing.
  ZrBPTreeNodeParameter foreign;
  EXPECT_EQ(tree.SearchElement(&twenty, nullptr, 0x08, &foreign, &it), ERR_X_FOREIGN_PARAMETER);
  ZrBPTreeParameter own;
  // The result iterator may be null when only the answer is wanted.
  EXPECT_EQ(tree.SearchElement(&twenty, nullptr, 0x10, &own, nullptr), 0);
  it.Destroy();
  // A tree with root 0 has no elements, so mode 0x40 finds no upper neighbour and ends behind the
  // last.
  IDMBPTree empty(&index_.tree, 0);
  ZrBPTreeIterator none(nullptr, &empty);
  EXPECT_EQ(empty.SearchElement(&twenty, nullptr, 0x40, nullptr, &none), ERR_X_NOT_FOUND_ELEMENT);
  EXPECT_EQ(none.GetStatus(), ERR_ZR_ITERATOR_BEHIND_LAST);
}

}  // namespace
