// The node objects: search in leaves and inner nodes (prefix mode and
// look-ahead over a compound key), the entry-0 holder of inner nodes,
// position checks, child pointers and inline data of duplicate leaves, the
// balancing table of two leaves, load failures, exchange, and the
// duplicate list node.
#include <algorithm>

#include "xtest.h"
#include "zrobjid.h"
#include "zrtypecmp.h"
#include "zrtypeimage.h"

namespace {

// Works on single nodes without a tree object around them. Tests build the index file themselves
// because they need different key lengths, data lengths and node sizes; the file must exist before
// New is called.
class NodeTest : public IndexTest {
 protected:
  void Make(TreeSetup setup = TreeSetup{}) {
    index_ = std::make_unique<IndexFile>(Path());
    ASSERT_EQ(index_->Create(setup), 0);
  }
  // Block id 0 asks the cache for a new node; level 0 makes a leaf, a higher level an inner node.
  // The caller holds a reference and has to release it.
  IndObj* New(uint8_t level) {
    int error = 0;
    return index_->cache->GetObj(nullptr, 0, X_CLASS_INDEX, level, error)->AsIndObj();
  }
  // Fills a leaf with `count` keys from `first` (one-byte keys) until its used bytes are `used`.
  void Fill(IndObj* leaf, uint8_t first, uint16_t used) {
    unsigned char record[32];
    for (uint8_t key = first; leaf->GetUsed() < used; ++key) {
      // The key is repeated in the data, and one key byte plus four data bytes make an entry of 5
      // bytes.
      unsigned char data[4] = {key, 0, 0, key};
      XEntrySet(record, 0, &key, 1, data, 4);
      // Inserting at the entry count appends, so the keys rise without a search.
      ASSERT_EQ(leaf->Insert(leaf->GetEntryCount(), record, 0), 0);
    }
    // Holds only if the wanted size is 15 header bytes plus a multiple of 5: 450 is 15 + 87 x 5.
    // Another size would be overshot and caught here.
    ASSERT_EQ(leaf->GetUsed(), used);
  }
  // For leaves only: entry 0 of an inner node may have no key, and KeyAt would then answer null.
  std::vector<int> Keys(IndObj* node) {
    std::vector<int> keys;
    int error = 0;
    for (uint16_t i = 0; i < node->GetEntryCount(); ++i) keys.push_back(node->KeyAt(i, error)[0]);
    return keys;
  }
  std::unique_ptr<IndexFile> index_;
};

}  // namespace

TEST_F(NodeTest, BalancingTwoLeaves) {
  TreeSetup setup;
  setup.keyLength = 1;
  setup.dataLength = 4;  // entries of 5 bytes
  Make(setup);
  // The sizes are used bytes. Without a merge both leaves end level whichever way the direction
  // points: 87 and 37 entries become 62 and 62, which is 15 + 62 x 5 = 325. In a merge the
  // direction names the leaf that receives everything, and the other one keeps only its 15 header
  // bytes.
  struct Case {
    uint16_t left, right;
    int direction;
    int answer;
    uint16_t leftAfter, rightAfter;
  } cases[] = {
      {450, 200, X_TOWARDS_RIGHT, 0, 325, 325},               // no merge: 450 + 200 - 15 > 498
      {200, 450, X_TOWARDS_RIGHT, 0, 325, 325},               // the fuller node gives
      {450, 200, X_TOWARDS_LEFT, 0, 325, 325},
      {400, 100, X_TOWARDS_RIGHT, X_NODE_EMPTIED, 15, 485},   // 400 + 100 - 15 <= 498: merge
      {100, 400, X_TOWARDS_LEFT, X_NODE_EMPTIED, 485, 15},
      {15, 100, X_TOWARDS_LEFT, X_NODE_EMPTIED, 100, 15},
      {300, 250, X_TOWARDS_RIGHT, 0, 275, 275},
  };
  for (const Case& c : cases) {
    IndObj* left = New(0);
    IndObj* right = New(0);
    Fill(left, 0, c.left);
    // The right leaf goes on where the left one stops, so together they hold 0, 1, 2 and so on,
    // and a lost, doubled or misplaced entry shows up in the comparison below.
    Fill(right, static_cast<uint8_t>(left->GetEntryCount()), c.right);
    const uint16_t total = left->GetEntryCount() + right->GetEntryCount();
    // The separator in the parent equals the first key of the right leaf, here the number of
    // entries on the left.
    unsigned char separator = static_cast<unsigned char>(left->GetEntryCount());
    unsigned char newSeparator = 0xEE;
    EXPECT_EQ(IndObj::Balance(nullptr, left, right, &separator, c.direction, &newSeparator), c.answer)
        << c.left << "/" << c.right;
    EXPECT_EQ(left->GetUsed(), c.leftAfter) << c.left << "/" << c.right;
    EXPECT_EQ(right->GetUsed(), c.rightAfter) << c.left << "/" << c.right;
    std::vector<int> all = Keys(left), tail = Keys(right);
    all.insert(all.end(), tail.begin(), tail.end());
    ASSERT_EQ(all.size(), total);
    for (uint16_t i = 0; i < total; ++i) EXPECT_EQ(all[i], i);
    if (c.answer == 0) {
      // Leaves keep all their keys: the new separator is a copy of the right leaf's first key,
      // which stays where it is. After a merge no new separator is expected.
      EXPECT_EQ(newSeparator, tail.front());
    }
    int error = 0;
    if (!tail.empty()) {
      EXPECT_EQ(right->DataAt(0, error), nullptr);  // no inline data without duplicates
    }
    left->Release(nullptr);
    right->Release(nullptr);
  }
}

// An over-full leaf beside a sibling with too little room: the balance
// answers full and leaves both leaves as they were, whether no entry fits
// at all or some would fit before the one that does not (moved and taken back).
TEST_F(NodeTest, BalancingIntoASiblingWithoutRoomChangesNothing) {
  TreeSetup setup;
  setup.keyLength = 1;
  setup.dataLength = 4;  // entries of 5 bytes; 15 + 96 x 5 = 495 of 498
  Make(setup);
  struct Case {
    uint16_t taker, giver;  // used bytes; the giver is over-full
    int direction;
  } cases[] = {
      {495, 500, X_TOWARDS_LEFT},   // the taker is full: not one entry fits
      {495, 500, X_TOWARDS_RIGHT},
      {490, 505, X_TOWARDS_LEFT},   // one entry fits, the second does not
      {490, 505, X_TOWARDS_RIGHT},
  };
  for (const Case& c : cases) {
    const bool towardsLeft = c.direction == X_TOWARDS_LEFT;
    IndObj* left = New(0);
    IndObj* right = New(0);
    IndObj* giver = towardsLeft ? right : left;
    Fill(left, 0, towardsLeft ? c.taker : 495);  // keys from 0 (at most 96 of them)
    Fill(right, 100, towardsLeft ? 495 : c.taker);
    // The giver passes its size through inserts that skip the room check,
    // with keys from the gap between the two leaves.
    unsigned char record[32];
    for (uint8_t n = 0; giver->GetUsed() < c.giver; ++n) {
      unsigned char key = towardsLeft ? static_cast<unsigned char>(99 - n) : static_cast<unsigned char>(96 + n);
      unsigned char data[4] = {key, 0, 0, key};
      XEntrySet(record, 0, &key, 1, data, 4);
      ASSERT_EQ(giver->Insert(towardsLeft ? 0 : giver->GetEntryCount(), record, X_INSERT_NO_CHECK), 0);
    }
    const std::vector<int> leftKeys = Keys(left), rightKeys = Keys(right);
    const uint16_t leftUsed = left->GetUsed(), rightUsed = right->GetUsed();
    unsigned char separator = static_cast<unsigned char>(rightKeys.front()), newSeparator = 0xEE;
    EXPECT_EQ(IndObj::Balance(nullptr, left, right, &separator, c.direction, &newSeparator), ERR_X_NODE_FULL)
        << c.taker << "/" << c.giver;
    EXPECT_EQ(left->GetUsed(), leftUsed) << c.taker << "/" << c.giver;
    EXPECT_EQ(right->GetUsed(), rightUsed) << c.taker << "/" << c.giver;
    EXPECT_EQ(Keys(left), leftKeys) << c.taker << "/" << c.giver;
    EXPECT_EQ(Keys(right), rightKeys) << c.taker << "/" << c.giver;
    EXPECT_EQ(newSeparator, 0xEE);
    left->Release(nullptr);
    right->Release(nullptr);
  }
}

TEST_F(NodeTest, BalancingInnerNodesBringsTheSeparatorDown) {
  TreeSetup setup;
  setup.keyLength = 1;
  setup.nodeSize = 60;  // inner entries of 5 bytes: 11 + 9 x 5 = 56
  Make(setup);
  IndObj* left = New(1);
  IndObj* right = New(1);
  unsigned char record[32];
  // left: children 100.. with keys 1..9; right: children 200, 201 with key 30.
  XEntrySet(record, 100, nullptr, 0, nullptr, 0);
  ASSERT_EQ(left->Insert(0, record, 0), 0);
  for (uint8_t k = 1; k <= 9; ++k) {
    XEntrySet(record, 100u + k, &k, 1, nullptr, 0);
    ASSERT_EQ(left->Insert(k, record, 0), 0);
  }
  XEntrySet(record, 200, nullptr, 0, nullptr, 0);
  ASSERT_EQ(right->Insert(0, record, 0), 0);
  unsigned char k30 = 30;
  XEntrySet(record, 201, &k30, 1, nullptr, 0);
  ASSERT_EQ(right->Insert(1, record, 0), 0);
  // 20 lies between the left node's last key 9 and the right node's first key 30. One node for all
  // would need 12 children and 11 keys, 11 + 11 x 5 = 66 bytes, more than the 60 there are, so the
  // entries are shared out instead of merged.
  unsigned char separator = 20, newSeparator = 0;
  EXPECT_EQ(IndObj::Balance(nullptr, left, right, &separator, X_TOWARDS_RIGHT, &newSeparator), 0);
  // Children keep their order and each key its child; the parent's 20 came down.
  std::vector<uint32_t> children;
  std::vector<int> keys;
  for (IndObj* node : {left, right}) {
    int error = 0;
    for (uint16_t i = 0; i < node->GetEntryCount(); ++i) {
      uint32_t child = 0;
      ASSERT_EQ(node->ChildAt(i, child), 0);
      children.push_back(child);
      // Entry 0 is passed over because its key is not in the node; it is the separator that went
      // up to the parent.
      if (i > 0) keys.push_back(node->KeyAt(i, error)[0]);
    }
  }
  EXPECT_EQ(children, (std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 200, 201}));
  EXPECT_EQ(left->GetEntryCount() + right->GetEntryCount(), 12);
  // The two sides may differ by one entry of 5 bytes at most in this direction.
  EXPECT_GE(right->GetUsed(), left->GetUsed() - 5);
  // The first key of the right node went up; the right node holds no key any more.
  EXPECT_EQ(newSeparator, 6);
  // The separator belongs between the two nodes' keys. The left node has one key fewer than
  // children, so with children 100 to 105 it has keys 1 to 5, and 6 goes in at index 5.
  keys.insert(keys.begin() + (left->GetEntryCount() - 1), newSeparator);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 30}));
  EXPECT_FALSE(right->HoldsKey());
  left->Release(nullptr);
  right->Release(nullptr);
}

TEST_F(NodeTest, InnerNodeSearchHolderAndPositions) {
  Make();
  IndObj* inner = New(1);
  std::string k1 = Key(10), k2 = Key(20), k15 = Key(15), k5 = Key(5), k25 = Key(25);
  uint16_t position = 0;
  // In an empty node the place to insert is 0. Once the leading pointer is there, the smallest
  // place a search can give is 1, since entry 0 has no key to compare.
  EXPECT_EQ(inner->Search(Bytes(k1), 8, false, false, position), ERR_X_NOT_FOUND);
  EXPECT_EQ(position, 0);
  unsigned char record[32];
  XEntrySet(record, 100, nullptr, 0, nullptr, 0);
  ASSERT_EQ(inner->Insert(0, record, 0), 0);
  EXPECT_EQ(inner->GetUsed(), 11);
  EXPECT_EQ(inner->Search(Bytes(k1), 8, false, false, position), ERR_X_NOT_FOUND);
  EXPECT_EQ(position, 1);
  XEntrySet(record, 101, Bytes(k1), 8, nullptr, 0);
  ASSERT_EQ(inner->Insert(1, record, 0), 0);
  XEntrySet(record, 102, Bytes(k2), 8, nullptr, 0);
  ASSERT_EQ(inner->Insert(2, record, 0), 0);
  // 7 header bytes and the 4 of the leading pointer make 11; each further entry is an 8-byte key
  // and a 4-byte block id.
  EXPECT_EQ(inner->GetUsed(), 11 + 2 * 12);
  // A key that is found gives its own position, a missing one the position where it would go in:
  // 15 belongs before 20 and gets 2, while 25 lies behind the last entry and gets 3.
  struct Case {
    const std::string* key;
    int answer;
    uint16_t position;
  } cases[] = {{&k1, 0, 1}, {&k2, 0, 2}, {&k15, ERR_X_NOT_FOUND, 2}, {&k5, ERR_X_NOT_FOUND, 1},
               {&k25, ERR_X_NOT_FOUND, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(inner->Search(Bytes(*c.key), 8, false, false, position), c.answer) << Number(Bytes(*c.key));
    EXPECT_EQ(position, c.position) << Number(Bytes(*c.key));
  }
  int error = 0;
  // EntryAt still gives the address of the leading entry and only notes that it has no key. KeyAt
  // has nothing to return, so it answers null with an error.
  EXPECT_NE(inner->EntryAt(0, error), nullptr);
  EXPECT_EQ(error, X_NO_KEY);
  EXPECT_EQ(inner->KeyAt(0, error), nullptr);
  EXPECT_EQ(error, ERR_X_NO_KEY);
  // Making room in front would turn entry 0 into an ordinary entry, which needs a key, and the
  // node holds none for it yet.
  EXPECT_EQ(inner->MakeRoom(0), ERR_X_NO_KEY);
  // With three entries 3 is the place for appending, so 4 is the first position out of range.
  EXPECT_EQ(inner->MakeRoom(4), ERR_X_POSITION);
  EXPECT_EQ(inner->EntryAt(3, error), nullptr);
  EXPECT_EQ(error, ERR_X_READ_RANGE);
  EXPECT_EQ(inner->RemoveAt(nullptr, 3), ERR_X_POSITION);
  // Removing entry 0 of three: entry 1's child leads and its key is held.
  ASSERT_EQ(inner->RemoveAt(nullptr, 0), 0);
  EXPECT_EQ(inner->GetEntryCount(), 2);
  // The held key 10 is kept outside the used bytes, so they count only the leading pointer and the
  // entry with key 20.
  EXPECT_EQ(inner->GetUsed(), 11 + 12);
  uint32_t child = 0;
  ASSERT_EQ(inner->ChildAt(0, child), 0);
  EXPECT_EQ(child, 101u);
  ASSERT_NE(inner->KeyAt(0, error), nullptr);
  EXPECT_EQ(Number(inner->KeyAt(0, error)), 10u);
  EXPECT_EQ(Number(inner->KeyAt(1, error)), 20u);
  ASSERT_EQ(inner->ChildAt(1, child), 0);
  EXPECT_EQ(child, 102u);
  inner->EntryAt(0, error);
  EXPECT_EQ(error, 0);
  // With a held key entry 0 can move up: the new entry leads.
  XEntrySet(record, 99, Bytes(k5), 8, nullptr, 0);
  // The new key 5 becomes the held one, and the 10 held until now moves into entry 1 together with
  // its child 101.
  ASSERT_EQ(inner->Insert(0, record, 0), 0);
  ASSERT_EQ(inner->ChildAt(0, child), 0);
  EXPECT_EQ(child, 99u);
  EXPECT_EQ(Number(inner->KeyAt(0, error)), 5u);
  EXPECT_EQ(Number(inner->KeyAt(1, error)), 10u);
  ASSERT_EQ(inner->ChildAt(1, child), 0);
  EXPECT_EQ(child, 101u);
  // A null key clears the holder.
  inner->SetKeyAt(nullptr, 0, nullptr);
  EXPECT_FALSE(inner->HoldsKey());
  // Remove down to the leading pointer and then nothing.
  ASSERT_EQ(inner->RemoveAt(nullptr, 2), 0);
  ASSERT_EQ(inner->RemoveAt(nullptr, 1), 0);
  ASSERT_EQ(inner->RemoveAt(nullptr, 0), 0);
  EXPECT_EQ(inner->GetEntryCount(), 0);
  // With the last entry the 4 bytes of the leading pointer go as well, which leaves the bare
  // header of 7.
  EXPECT_EQ(inner->GetUsed(), 7);
  inner->Release(nullptr);
}

TEST_F(NodeTest, LeafSearchPrefixAndLookAhead) {
  Make();
  // A compound key: a header descriptor, two bytes, then six bytes.
  membdsc_t members[3] = {XMember(&index_->types, 0x80 | 10, 8, 3), XMember(&index_->types, 10, 2, 0, 2),
                          XMember(&index_->types, 10, 6, 0, 6)};
  // The tree now points at an array local to this test, so the file's own description has to be
  // put back before the test returns.
  index_->tree.members = members;
  index_->tree.memberCount = 3;
  IndObj* leaf = New(0);
  unsigned char record[32];
  for (const char* key : {"aa000001", "ab000001", "ab000002", "ac000001"}) {
    XEntrySet(record, 0, reinterpret_cast<const unsigned char*>(key), 8, nullptr, 0);
    ASSERT_EQ(leaf->Insert(leaf->GetEntryCount(), record, 0), 0);
  }
  const unsigned char* ab = reinterpret_cast<const unsigned char*>("ab");
  const unsigned char* zz = reinterpret_cast<const unsigned char*>("zz000000");
  uint16_t position = 0;
  // The short key sorts before the entries it begins, so the search stops in front of "ab000001".
  EXPECT_EQ(leaf->Search(ab, 2, false, false, position), ERR_X_NOT_FOUND);
  EXPECT_EQ(position, 1);
  // With look-ahead the entry at the place found is compared once more over the length of the
  // search key; it begins with "ab", so the answer is 0.
  EXPECT_EQ(leaf->Search(ab, 2, false, true, position), 0);
  EXPECT_EQ(position, 1);
  // In prefix mode an entry that begins with the key counts as the smaller.
  EXPECT_EQ(leaf->Search(ab, 2, true, false, position), ERR_X_NOT_FOUND);
  // Both entries with "ab" count as smaller, so the position lies behind them, at "ac000001".
  EXPECT_EQ(position, 3);
  // Look-ahead finds no entry at position 4, the end of the leaf, so the key stays not found.
  EXPECT_EQ(leaf->Search(zz, 8, false, true, position), ERR_X_NOT_FOUND);
  EXPECT_EQ(position, 4);
  // The key compare: member by member, a side that runs out is the smaller,
  // and in prefix mode the greater; a descending member reverses.
  const idxmgm_t& tree = index_->tree;
  auto bytes = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
  EXPECT_EQ(XCompareKeys(tree, bytes("ab000001"), 8, bytes("ab000002"), 8, false), -1);
  EXPECT_EQ(XCompareKeys(tree, bytes("ab000001"), 8, bytes("ab"), 2, false), 1);
  EXPECT_EQ(XCompareKeys(tree, bytes("ab000001"), 8, bytes("ab"), 2, true), -1);
  EXPECT_EQ(XCompareKeys(tree, bytes("ab"), 2, bytes("ab000001"), 8, false), -1);
  EXPECT_EQ(XCompareKeys(tree, bytes("ab"), 2, bytes("ab"), 2, false), 0);
  EXPECT_EQ(XCompareKeys(tree, bytes("b"), 1, bytes("ab000001"), 8, false), 1);
  // The tree refers to this array, so the change takes effect at once. Only the last six bytes are
  // reversed: the pair that differs in 1 and 2 turns around, while "aa" against "ab" is decided by
  // the member before it and keeps its order.
  members[2].flags = X_MEMBER_DESCENDING;
  EXPECT_EQ(XCompareKeys(tree, bytes("ab000001"), 8, bytes("ab000002"), 8, false), 1);
  EXPECT_EQ(XCompareKeys(tree, bytes("aa000001"), 8, bytes("ab000002"), 8, false), -1);
  leaf->Release(nullptr);
  index_->tree.members = &index_->member;
  index_->tree.memberCount = 1;
}

// A key of one 32-bit number or one object identifier image is compared
// in place; the answer is the type's own compare routine's, in both byte
// orders of the file, for a descending member too. A side shorter than the
// member goes the general way (the shorter side first).
TEST_F(NodeTest, SingleMemberKeysCompareAsTheirTypesRoutine) {
  Make();
  idxmgm_t tree = index_->tree;
  auto image = [](std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text.push_back(static_cast<char>(b));
    return text;
  };
  struct Case {
    uint8_t type;
    uint8_t width;
    std::string left, right;
  } cases[] = {
      {kZrTypeLong, 4, image({1, 0, 0, 0}), image({2, 0, 0, 0})},
      {kZrTypeLong, 4, image({0xFF, 0xFF, 0xFF, 0xFF}), image({1, 0, 0, 0})},
      {kZrTypeLong, 4, image({0, 0, 0, 0x80}), image({0xFF, 0xFF, 0xFF, 0x7F})},
      {kZrTypeLong, 4, image({0x80, 0, 0, 0}), image({0x7F, 0, 0, 0})},
      {kZrTypeLong, 4, image({5, 6, 7, 8}), image({5, 6, 7, 8})},
      {kZrTypeLong, 4, image({0, 0, 1, 0}), image({0xFF, 0xFF, 0, 0})},
      // Object identifiers: the surrogate's bytes (4 to 9) from the last
      // down; the bytes before them do not order.
      {kZrTypeObjId, 10, image({0, 0, 0, 0, 1, 0, 0, 0, 0, 0}), image({0, 0, 0, 0, 2, 0, 0, 0, 0, 0})},
      {kZrTypeObjId, 10, image({0, 0, 0, 0, 9, 0, 0, 0, 0, 1}), image({0, 0, 0, 0, 1, 0, 0, 0, 0, 2})},
      {kZrTypeObjId, 10, image({0, 0, 0, 0, 0, 0, 0, 1, 0, 0}), image({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0})},
      {kZrTypeObjId, 10, image({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), image({4, 3, 2, 1, 5, 6, 7, 8, 9, 10})},
      {kZrTypeObjId, 10, image({0, 0, 0, 0, 5, 6, 7, 8, 9, 0x80}), image({0, 0, 0, 0, 5, 6, 7, 8, 9, 0x7F})},
  };
  const uint8_t orders[] = {BLK_FORMAT_LITTLE, BLK_FORMAT_SWAPPED};
  const uint8_t saved = index_->file.byteOrder;
  for (uint8_t order : orders) {
    index_->file.byteOrder = order;
    const unsigned char format = static_cast<unsigned char>(order | kZrFormatKey);
    for (const Case& c : cases) {
      for (uint8_t flags : {uint8_t{0}, X_MEMBER_DESCENDING}) {
        membdsc_t member = XMember(&index_->types, c.type, c.width, flags, 1);
        ASSERT_NE(member.compare, nullptr);
        tree.members = &member;
        tree.memberCount = 1;
        tree.keyLength = c.width;
        const auto* left = reinterpret_cast<const unsigned char*>(c.left.data());
        const auto* right = reinterpret_cast<const unsigned char*>(c.right.data());
        for (int swap = 0; swap < 2; ++swap) {
          const unsigned char* a = swap ? right : left;
          const unsigned char* b = swap ? left : right;
          int status = 0;
          int expected = member.compare(format, c.width, a, c.width, b, 16, 1, status);
          expected = expected < 0 ? -1 : expected > 0 ? 1 : 0;
          if (flags & X_MEMBER_DESCENDING) expected = -expected;
          const std::string what = "type " + std::to_string(c.type) + " order " + std::to_string(order) +
                                   " flags " + std::to_string(flags) + " swap " + std::to_string(swap);
          EXPECT_EQ(XKeyCompare(tree)(a, c.width, b, c.width, false), expected) << what;
          // Longer sides than the member: the member's bytes decide.
          std::string longA(reinterpret_cast<const char*>(a), c.width), longB(reinterpret_cast<const char*>(b), c.width);
          longA += "x";
          longB += "y";
          EXPECT_EQ(XKeyCompare(tree)(Bytes(longA), c.width + 1, Bytes(longB), c.width + 1, false), expected) << what;
          // A side cut short is the smaller (the greater in prefix mode).
          EXPECT_EQ(XKeyCompare(tree)(a, c.width, b, 0, false), 1) << what;
          EXPECT_EQ(XKeyCompare(tree)(a, 0, b, c.width, false), -1) << what;
          EXPECT_EQ(XKeyCompare(tree)(a, 0, b, c.width, true), 1) << what;
        }
      }
    }
  }
  index_->file.byteOrder = saved;
}

// Child pointers stand in the image in the file's byte order: an inner
// node's leading pointer and entry pointers, and a duplicate leaf's tree
// pointer, read back as written under either order.
TEST_F(NodeTest, ChildPointersReadInTheFilesByteOrder) {
  struct Case {
    uint8_t order;
    unsigned char bytes[4];  // 0x01020304 as the image holds it
  } cases[] = {{BLK_FORMAT_LITTLE, {4, 3, 2, 1}}, {BLK_FORMAT_SWAPPED, {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    TreeSetup setup;
    setup.dataLength = 14;
    setup.flags = X_TREE_FLAG_DUPLICATES;
    index_ = std::make_unique<IndexFile>(Path("o" + std::to_string(c.order)));
    ASSERT_EQ(index_->Create(setup), 0);
    index_->file.byteOrder = c.order;
    IndObj* inner = New(1);
    unsigned char record[64];
    std::string k1 = Key(1);
    XEntrySet(record, 0x01020304u, nullptr, 0, nullptr, 0);
    ASSERT_EQ(inner->Insert(0, record, 0), 0);
    XEntrySet(record, 0x0A0B0C0Du, Bytes(k1), 8, nullptr, 0);
    ASSERT_EQ(inner->Insert(1, record, 0), 0);
    EXPECT_EQ(std::memcmp(inner->Image() + XN_LEADING, c.bytes, 4), 0) << int(c.order);
    uint32_t child = 0;
    ASSERT_EQ(inner->ChildAt(0, child), 0);
    EXPECT_EQ(child, 0x01020304u) << int(c.order);
    ASSERT_EQ(inner->ChildAt(1, child), 0);
    EXPECT_EQ(child, 0x0A0B0C0Du) << int(c.order);
    ASSERT_EQ(inner->SetChildAt(nullptr, 1, 0x01020304u), 0);
    EXPECT_EQ(std::memcmp(inner->Image() + XN_INNER_ENTRIES + 8, c.bytes, 4), 0) << int(c.order);
    ASSERT_EQ(inner->ChildAt(1, child), 0);
    EXPECT_EQ(child, 0x01020304u) << int(c.order);
    IndObj* leaf = New(0);
    unsigned char data[15] = {0, 'v'};
    XEntrySet(record, 0, Bytes(k1), 8, data, leaf->GetEntryWidth());
    ASSERT_EQ(leaf->Insert(0, record, 0), 0);
    ASSERT_EQ(leaf->SetChildAt(nullptr, 0, 0x01020304u), 0);
    EXPECT_EQ(std::memcmp(leaf->Image() + XN_LEAF_HEADER + 8 + 1, c.bytes, 4), 0) << int(c.order);
    ASSERT_EQ(leaf->ChildAt(0, child), 0);
    EXPECT_EQ(child, 0x01020304u) << int(c.order);
    leaf->Release(nullptr);
    inner->Release(nullptr);
  }
}

TEST_F(NodeTest, ChildPointersAndInlineDataOfLeaves) {
  // A child pointer in a leaf takes a marker byte and a 4-byte block id in place of the data. With
  // duplicates the marker adds one to the data length, so 4 gives a width of 5 and just fits.
  // Without duplicates there is no marker and so no pointer.
  struct Case {
    uint8_t dataLength;
    uint16_t flags;
    int setChild;
  } cases[] = {{14, X_TREE_FLAG_DUPLICATES, 0},
               {4, X_TREE_FLAG_DUPLICATES, 0},
               {3, X_TREE_FLAG_DUPLICATES, ERR_X_NO_POINTER},  // width 4: no room for a marker and a block id
               {4, 0, ERR_X_NO_POINTER}};
  for (const Case& c : cases) {
    TreeSetup setup;
    setup.dataLength = c.dataLength;
    setup.flags = c.flags;
    index_ = std::make_unique<IndexFile>(Path("t" + std::to_string(c.dataLength) + std::to_string(c.flags)));
    ASSERT_EQ(index_->Create(setup), 0);
    IndObj* leaf = New(0);
    unsigned char record[64];
    // In a tree with duplicates the leading 0 is the marker of inline data, so the value begins at
    // the second byte.
    unsigned char data[15] = {0, 'v', 'a', 'l', 'u', 'e'};
    std::string k1 = Key(1), k2 = Key(2);
    XEntrySet(record, 0, Bytes(k1), 8, data, leaf->GetEntryWidth());
    ASSERT_EQ(leaf->Insert(0, record, 0), 0);
    XEntrySet(record, 0, Bytes(k2), 8, data, leaf->GetEntryWidth());
    ASSERT_EQ(leaf->Insert(1, record, 0), 0);
    // A copy of the used bytes before the pointer is set: a refused call must leave all of them as
    // they were, a successful one everything from the second entry on.
    const std::string before(reinterpret_cast<char*>(leaf->Image()), leaf->GetUsed());
    int error = 0;
    uint32_t child = 0;
    EXPECT_EQ(leaf->ChildAt(0, child), ERR_X_NO_POINTER);
    if (c.flags) {
      ASSERT_NE(leaf->DataAt(0, error), nullptr);
      // The narrower entries have room for only part of the word: a width of 4 leaves 3 bytes to
      // compare, a width of 5 leaves 4.
      EXPECT_EQ(std::memcmp(leaf->DataAt(0, error), "value", std::min<int>(5, leaf->GetEntryWidth() - 1)), 0);
    } else {
      EXPECT_EQ(leaf->DataAt(0, error), nullptr);
      EXPECT_EQ(error, ERR_X_NO_INLINE_DATA);
    }
    EXPECT_EQ(leaf->SetChildAt(nullptr, 0, 0x01020304u), c.setChild) << int(c.dataLength);
    if (c.setChild == 0) {
      ASSERT_EQ(leaf->ChildAt(0, child), 0);
      EXPECT_EQ(child, 0x01020304u);
      // The marker lies directly behind the 8-byte key of the first entry.
      EXPECT_EQ(leaf->Image()[XN_LEAF_HEADER + 8], XN_MARK_DUP_TREE);
      // Once a block id stands in the entry, its bytes are no longer given out as inline data.
      EXPECT_EQ(leaf->DataAt(0, error), nullptr);
      EXPECT_EQ(error, ERR_X_NO_INLINE_DATA);
      // The next entry is untouched.
      const uint32_t next = XN_LEAF_HEADER + 8u + leaf->GetEntryWidth();
      EXPECT_EQ(std::string(reinterpret_cast<char*>(leaf->Image()) + next, leaf->GetUsed() - next),
                before.substr(next));
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(leaf->Image()), leaf->GetUsed()), before);
    }
    EXPECT_EQ(leaf->SetChildAt(nullptr, 2, 1), ERR_X_POSITION);
    EXPECT_EQ(leaf->SetDataAt(nullptr, 0, data), ERR_ZR_NOT_IMPLEMENTED);
    leaf->Release(nullptr);
    // Closes this case's file before the next one is built; the leaf had to be released first,
    // because it comes from this file's cache.
    index_.reset();
  }
}

TEST_F(NodeTest, FailedLoadKeepsTheHeaderAndExchangeKeepsTheIds) {
  Make();
  IndObj* leaf = New(0);
  unsigned char record[32];
  std::string k1 = Key(1);
  XEntrySet(record, 0, Bytes(k1), 8, Bytes(k1), 4);
  ASSERT_EQ(leaf->Insert(0, record, 0), 0);
  ASSERT_EQ(leaf->Store(nullptr), 0);
  const uint32_t id = leaf->GetId();
  // Memory now has two entries and the stored record one, so the entry count tells which of the
  // two images the node shows.
  ASSERT_EQ(leaf->Insert(1, record, 0), 0);  // in memory only
  // The stored image carries tree id 7, so to the tree it now looks like a node of another tree.
  index_->tree.treeId = 9;
  EXPECT_EQ(leaf->Load(nullptr, 1), ERR_X_NOT_IN_TREE);
  // The refused load has not replaced anything: both entries are there, 15 header bytes plus two
  // entries of 12.
  EXPECT_EQ(leaf->GetEntryCount(), 2);
  EXPECT_EQ(leaf->GetUsed(), 15 + 24);
  // With the right id back the same load succeeds and drops the entry that was never stored.
  index_->tree.treeId = 7;
  EXPECT_EQ(leaf->Load(nullptr, 1), 0);
  EXPECT_EQ(leaf->GetEntryCount(), 1);

  IndObj* inner = New(2);
  XEntrySet(record, id, nullptr, 0, nullptr, 0);
  inner->Insert(0, record, 0);
  ASSERT_EQ(inner->Store(nullptr), 0);
  const uint32_t innerId = inner->GetId();
  // Contents, kind and level change places while each object keeps its block id. From here on the
  // variable leaf is an inner node of level 2, and inner is a leaf with key 1.
  ASSERT_EQ(leaf->Exchange(inner), 0);
  EXPECT_EQ(leaf->GetId(), id);
  EXPECT_EQ(inner->GetId(), innerId);
  EXPECT_TRUE(leaf->IsInner());
  EXPECT_EQ(leaf->GetLevel(), 2);
  EXPECT_TRUE(inner->IsLeaf());
  EXPECT_EQ(inner->GetEntryCount(), 1);
  int error = 0;
  EXPECT_EQ(Number(inner->KeyAt(0, error)), 1u);
  EXPECT_EQ(leaf->Exchange(nullptr), ERR_X_WRONG_NODE_KIND);
  inner->Release(nullptr);
  leaf->Release(nullptr);
}

// The check byte a node keeps, once written and once loaded again, is the
// checksum byte of its stored record header under either storage format,
// as the cursors of duplicate lists compare it.
TEST_F(NodeTest, CheckByteIsTheStoredRecordsChecksum) {
  for (uint8_t format : {BLK_FORMAT_LITTLE, BLK_FORMAT_SWAPPED}) {
    TreeSetup setup;
    setup.format = format;
    index_ = std::make_unique<IndexFile>(Path("format" + std::to_string(format) + ".idx"));
    ASSERT_EQ(index_->Create(setup), 0);
    IndObj* leaf = New(0);
    unsigned char record[32];
    std::vector<uint8_t> written;
    for (uint32_t n = 1; n <= 3; ++n) {
      std::string key = Key(n);
      XEntrySet(record, 0, Bytes(key), 8, Bytes(key), 4);
      ASSERT_EQ(leaf->Insert(leaf->GetEntryCount(), record, 0), 0);
      ASSERT_EQ(leaf->Store(nullptr), 0);
      std::vector<unsigned char> stored(index_->file.recHdSize + 498);
      uint32_t got = 0;
      ASSERT_GE(BlkCRead(index_->Handle(), leaf->GetId(), static_cast<uint32_t>(stored.size()), stored.data(), got,
                         BLK_KIND_USER, nullptr),
                0);
      rechead head{};
      BlkGetRecordHeader(stored.data(), head, BlkStorFmt(index_->Handle()));
      EXPECT_NE(head.kind & BLK_KIND_CHECKSUM, 0) << int(format);
      EXPECT_EQ(leaf->GetCheck(), BlkGetRecordCheckSum(head)) << int(format) << " after " << n;
      written.push_back(leaf->GetCheck());
      EXPECT_EQ(leaf->Load(nullptr, 1), 0);
      EXPECT_EQ(leaf->GetCheck(), BlkGetRecordCheckSum(head)) << int(format) << " loaded after " << n;
    }
    // Three contents, three checksums: the byte follows the record.
    EXPECT_NE(written[0], written[1]);
    EXPECT_NE(written[1], written[2]);
    leaf->Release(nullptr);
    index_.reset();
  }
}

TEST_F(NodeTest, DuplicateListNode) {
  Make(WithDuplicates(10));
  int error = 0;
  DupNode* node = index_->cache->GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, error)->AsDupNode();
  ASSERT_NE(node, nullptr);
  // 13 header bytes and 48 values of 10 bytes are 493 of the 498; a 49th value would not fit.
  EXPECT_EQ(node->GetCapacity(), 48u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(node->Image()), 498), std::string(498, '\0'));
  unsigned char value[10] = {};
  for (uint32_t i = 0; i < 48; ++i) {
    // The values are 2, 4 up to 96, so odd numbers are free for searches that must miss. Position
    // -1 in the insert below appends.
    value[9] = static_cast<unsigned char>(2 * i + 2);
    ASSERT_EQ(node->Insert(-1, value), 0) << i;
  }
  EXPECT_EQ(node->Insert(-1, value), ERR_X_NODE_FULL);
  EXPECT_EQ(node->MakeRoom(0), ERR_X_NO_ROOM);
  uint16_t position = 0;
  value[9] = 7;
  EXPECT_EQ(node->Search(value, position), ERR_X_NOT_FOUND);
  // 7 would go between 6 at position 2 and 8 at position 3, so the miss and the hit on 8 both
  // answer 3.
  EXPECT_EQ(position, 3);
  value[9] = 8;
  EXPECT_EQ(node->Search(value, position), 0);
  EXPECT_EQ(position, 3);
  // Removal moves the values down and clears the freed last slot.
  ASSERT_EQ(node->RemoveAt(nullptr, 0), 0);
  EXPECT_EQ(node->GetEntryCount(), 47);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(node->Image()) + XD_HEADER + 47 * 10, 10), std::string(10, '\0'));
  // The first value, 2, was removed, so 4 has moved to the front.
  EXPECT_EQ(node->EntryAt(0, error)[9], 4);
  EXPECT_EQ(node->EntryAt(47, error), nullptr);
  EXPECT_EQ(error, ERR_X_BAD_DUP_NODE);
  EXPECT_EQ(node->RemoveAt(nullptr, 47), ERR_X_BAD_DUP_NODE);
  // Position 49 lies beyond the 47 values left, so the position is refused although the node has a
  // free slot again.
  EXPECT_EQ(node->MakeRoom(49), ERR_X_BAD_DUP_NODE);
  uint32_t child = 0;
  // The position is checked before the kind of node: a valid one is told that there are no child
  // pointers, 47 is told that it is out of range.
  EXPECT_EQ(node->ChildAt(0, child), ERR_X_NO_POINTER);
  EXPECT_EQ(node->ChildAt(47, child), ERR_X_POSITION);
  EXPECT_EQ(node->DataAt(0, error), nullptr);
  EXPECT_EQ(error, ERR_X_NO_INLINE_DATA);
  EXPECT_EQ(node->SetDataAt(nullptr, 0, value), ERR_X_NO_INLINE_DATA);
  // Overwrites a value in place without sorting; value still holds the 8 from the search above.
  ASSERT_EQ(node->SetElementAt(nullptr, 0, value), 0);
  EXPECT_EQ(node->EntryAt(0, error)[9], 8);
  // The image: tree id, kind 255, next before previous, the count.
  node->SetNext(nullptr, 0x11223344u);
  node->SetPrev(nullptr, 0x55667788u);
  ASSERT_EQ(node->Store(nullptr), 0);
  std::string image = index_->Image(node->GetId(), 498);
  EXPECT_EQ(Short(image, XD_TREE_ID, 1), 7);
  EXPECT_EQ(static_cast<uint8_t>(image[XD_KIND]), 255);
  EXPECT_EQ(Long(image, XD_NEXT, 1), 0x11223344u);
  EXPECT_EQ(Long(image, XD_PREV, 1), 0x55667788u);
  EXPECT_EQ(Short(image, XD_COUNT, 1), 47);
  EXPECT_EQ(static_cast<uint8_t>(image[XD_HEADER + 9]), 8);
  const uint32_t id = node->GetId();
  node->Release(nullptr);
  // The node has been released and the cache is emptied, so the next GetObj has to read the record
  // from the file and tests loading as well as storing.
  index_->cache->Clear(0);
  DupNode* back = index_->cache->GetObj(nullptr, id, X_CLASS_DUP, 0, error)->AsDupNode();
  ASSERT_NE(back, nullptr);
  uint32_t link = 0;
  back->GetNext(link);
  EXPECT_EQ(link, 0x11223344u);
  back->GetPrev(link);
  EXPECT_EQ(link, 0x55667788u);
  EXPECT_EQ(back->GetEntryCount(), 47);
  // A record that holds an index node is no duplicate list node.
  IndObj* leaf = New(0);
  ASSERT_EQ(leaf->Store(nullptr), 0);
  std::vector<unsigned char> bytes(index_->file.recHdSize + 498u);
  uint32_t got = 0;
  ASSERT_EQ(BlkCRead(index_->Handle(), leaf->GetId(), static_cast<uint32_t>(bytes.size()), bytes.data(), got,
                     BLK_KIND_USER, nullptr), 0);
  // Puts the complete record of an index leaf, record header included, over the list node's block
  // while back still holds the old contents in memory.
  ASSERT_EQ(BlkCUpd(index_->Handle(), id, static_cast<uint32_t>(bytes.size()), bytes.data(), BLK_KIND_USER,
                    nullptr), 0);
  EXPECT_EQ(back->Load(nullptr, 1), ERR_X_BAD_DUP_NODE);
  // As with index nodes, a refused load leaves the contents in memory as they were.
  EXPECT_EQ(back->GetEntryCount(), 47);
  back->Release(nullptr);
  leaf->Release(nullptr);
}

// The generic node base offers no node operations of its own.
TEST(BPTreeNode, BaseAnswers) {
  ZrBPTreeNode node(8, 0);
  EXPECT_EQ(node.GetType(), 3);
  int error = 0;
  uint32_t id = 0;
  unsigned char byte = 0;
  EXPECT_EQ(node.MakeRoom(0), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.RemoveAt(nullptr, 0), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.EntryAt(0, error), nullptr);
  EXPECT_EQ(error, ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.KeyAt(0, error), nullptr);
  EXPECT_EQ(error, ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.SetKeyAt(nullptr, 0, &byte), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.ChildAt(0, id), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.SetChildAt(nullptr, 0, 1), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.DataAt(0, error), nullptr);
  // Inline data is the exception: the base answers that there is none, for reading and for
  // writing, and not that the operation is missing.
  EXPECT_EQ(error, ERR_X_NO_INLINE_DATA);
  EXPECT_EQ(node.SetDataAt(nullptr, 0, &byte), ERR_X_NO_INLINE_DATA);
  EXPECT_EQ(node.SetElementAt(nullptr, 0, &byte), ERR_ZR_NOT_IMPLEMENTED);
  // This asks for a state and returns no error code, so the base simply says that it is unchanged.
  EXPECT_EQ(node.IsDirty(), 0);
  EXPECT_EQ(node.Free(nullptr), ERR_ZR_NOT_IMPLEMENTED);
  // The base does no reference counting, so neither of these two calls changes anything that a
  // caller could rely on.
  EXPECT_EQ(node.AddRef(), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.Release(nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.GetBlockId(id), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.SwapIds(nullptr, &node), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.GetPrev(id), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.SetPrev(nullptr, 1), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.GetNext(id), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(node.SetNext(nullptr, 1), ERR_ZR_NOT_IMPLEMENTED);
}

TEST_F(NodeTest, MakeRoomInAFullLeafHasNoRoom) {
  TreeSetup setup;
  setup.nodeSize = 60;
  Make(setup);
  IndObj* leaf = New(0);
  // In an empty leaf only position 0 can be opened.
  EXPECT_EQ(leaf->MakeRoom(1), ERR_X_POSITION);
  // Room counts as an entry as soon as it is made, even though no key is written into it: three
  // entries of 12 bytes bring the leaf to 51.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(leaf->MakeRoom(0), 0);
  EXPECT_EQ(leaf->GetUsed(), 15 + 36);
  // A fourth entry would need 63 bytes in a node of 60.
  EXPECT_EQ(leaf->MakeRoom(0), ERR_X_NO_ROOM);
  leaf->Release(nullptr);
}

// A leaf entry put from its key and data gives the very bytes that the
// entry record of the same key and data gives: short keys and data padded
// with zeros, at the front, between and behind the entries, and the same
// answers for a bad position and a full leaf.
TEST_F(NodeTest, LeafEntryFromKeyAndDataMatchesTheEntryRecord) {
  TreeSetup setup;
  setup.keyLength = 4;
  setup.dataLength = 6;
  setup.nodeSize = 60;  // 15 + 4 x 10: room for four entries
  Make(setup);
  const unsigned char k1[] = {1, 1, 1, 1}, k2[] = {2}, k3[] = {3, 3}, d1[] = {9, 8, 7, 6, 5, 4}, d2[] = {7};
  struct Case {
    uint16_t position;
    const unsigned char* key;
    uint8_t keyLength;
    const unsigned char* data;
    uint8_t dataLength;
    int answer;
  } cases[] = {
      {0, k3, 2, d1, 6, 0},         // first entry: short key
      {0, k1, 4, d2, 1, 0},         // in front: short data
      {1, k2, 1, nullptr, 0, 0},    // between: no data at all
      {4, k3, 2, d1, 6, ERR_X_POSITION},
      {3, k3, 2, d1, 3, 0},         // behind the last: the leaf is full now
      {2, k1, 4, d1, 6, ERR_X_NODE_FULL},
  };
  IndObj* byRecord = New(0);
  IndObj* byParts = New(0);
  for (const Case& c : cases) {
    unsigned char record[32];
    XEntrySet(record, 0, c.key, c.keyLength, c.data, c.dataLength);
    EXPECT_EQ(byRecord->Insert(c.position, record, 0), c.answer) << c.position;
    EXPECT_EQ(byParts->InsertLeaf(c.position, c.key, c.keyLength, c.data, c.dataLength), c.answer) << c.position;
    EXPECT_EQ(byParts->GetUsed(), byRecord->GetUsed()) << c.position;
    EXPECT_EQ(byParts->GetEntryCount(), byRecord->GetEntryCount()) << c.position;
    EXPECT_EQ(std::vector<unsigned char>(byParts->Image(), byParts->Image() + byParts->GetNodeSize()),
              std::vector<unsigned char>(byRecord->Image(), byRecord->Image() + byRecord->GetNodeSize()))
        << c.position;
  }
  EXPECT_EQ(byParts->GetEntryCount(), 4);
  byRecord->Release(nullptr);
  byParts->Release(nullptr);
}

namespace {

// A tree descriptor of one key member over a file of the given byte order.
struct OneMemberTree {
  OneMemberTree(const ZrTypeMgr& types, const membdsc_t& member, unsigned char order) {
    file.byteOrder = order;
    tree.file = &file;
    tree.types = &types;
    tree.members = &member;
    tree.memberCount = 1;
  }
  OneMemberTree(const OneMemberTree&) = delete;
  OneMemberTree& operator=(const OneMemberTree&) = delete;
  filemgm_t file{};
  idxmgm_t tree;
};

// Runs `body(compare, format, descending, tree)` for the member ascending and
// descending over a file of each byte order.
template <typename Body>
void ForEachOrder(std::initializer_list<unsigned char> orders, const ZrTypeMgr& types, membdsc_t& member, Body body) {
  for (const unsigned char order : orders) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(order) + (descending ? " descending" : ""));
      member.flags = descending ? X_MEMBER_DESCENDING : 0;
      const OneMemberTree described(types, member, order);
      body(XKeyCompare(described.tree), static_cast<unsigned char>(order | kZrFormatKey), descending, described.tree);
    }
  }
}

}  // namespace

// A key of one 32-bit signed member orders by the numbers its images hold,
// in either byte order of the file and in a descending member reversed; a
// side cut short compares as the type's compare answers it.
TEST(KeyCompare, LongMembersOrderByTheirNumbers) {
  ZrTypeMgr types{5};
  membdsc_t member = XMember(&types, 2, 4, 0, 1);
  const int32_t values[] = {0, -1, 1, 7, -5, 3, 0x01000000, 0x00000001, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x00FF00FF};
  const auto orders = {kZrFormatNative, kZrFormatMsbFirst, kZrFormatInMemory, uint8_t{0x12}};
  ForEachOrder(orders, types, member,
               [&](const XKeyCompare& compare, unsigned char format, bool descending, const idxmgm_t& tree) {
                 for (const int32_t a : values) {
                   for (const int32_t b : values) {
                     unsigned char left[4], right[4];
                     LongStore(left, &a, format, 1);
                     LongStore(right, &b, format, 1);
                     int expected = a < b ? -1 : (a > b ? 1 : 0);
                     if (descending) expected = -expected;
                     EXPECT_EQ(compare(left, 4, right, 4, false), expected) << a << " " << b;
                     EXPECT_EQ(XCompareKeys(tree, left, 4, right, 4, true), expected) << a << " " << b;
                   }
                 }
                 // A cut side goes to the type's compare, which finds nothing to compare.
                 unsigned char left[4], right[4];
                 const int32_t one = 1, two = 2;
                 LongStore(left, &one, format, 1);
                 LongStore(right, &two, format, 1);
                 int code = 0;
                 int expected = LongCompare(format, 2, left, 4, right, 16, 1, code);
                 if (expected != 0) expected = expected < 0 ? -1 : 1;
                 if (descending) expected = -expected;
                 EXPECT_EQ(compare(left, 2, right, 4, false), expected);
               });
}

// A key of one object identifier orders as the type's compare orders two
// images (the surrogate's bytes from the last down), in either byte order
// and reversed in a descending member.
TEST(KeyCompare, ObjectIdentifierMembersOrderAsTheirType) {
  ZrTypeMgr types{5};
  membdsc_t member = XMember(&types, 15, static_cast<uint8_t>(kZrObjIdImageSize), 0, 1);
  ASSERT_EQ(member.compare, &ZrObjId::Compare);
  // Images differing in the base word only, in one byte of the low or high
  // word, and in several.
  std::vector<std::vector<unsigned char>> images;
  images.push_back(std::vector<unsigned char>(kZrObjIdImageSize, 0));
  for (uint32_t at = 0; at < kZrObjIdImageSize; ++at) {
    for (const unsigned char value : {uint8_t{1}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<unsigned char> image(kZrObjIdImageSize, 0x10);
      image[at] = value;
      images.push_back(image);
    }
  }
  ForEachOrder({kZrFormatNative, kZrFormatMsbFirst}, types, member,
               [&](const XKeyCompare& compare, unsigned char format, bool descending, const idxmgm_t&) {
                 for (const auto& a : images) {
                   for (const auto& b : images) {
                     int code = 0;
                     int expected = ZrObjId::Compare(format, kZrObjIdImageSize, a.data(), kZrObjIdImageSize, b.data(),
                                                     16, 1, code);
                     if (expected != 0) expected = expected < 0 ? -1 : 1;
                     if (descending) expected = -expected;
                     EXPECT_EQ(compare(a.data(), kZrObjIdImageSize, b.data(), kZrObjIdImageSize, false), expected);
                   }
                 }
               });
  // The surrogate orders by its high word, then its low word; the base word takes no part.
  std::vector<unsigned char> low(kZrObjIdImageSize, 0), high(kZrObjIdImageSize, 0);
  low[kZrObjIdImageLow + 3] = 0xFF;
  low[0] = 0xFF;
  high[kZrObjIdImageHigh] = 1;
  member.flags = 0;
  const OneMemberTree described(types, member, kZrFormatNative);
  const idxmgm_t& tree = described.tree;
  EXPECT_EQ(XCompareKeys(tree, low.data(), kZrObjIdImageSize, high.data(), kZrObjIdImageSize, false), -1);
  low[kZrObjIdImageLow + 3] = 0;
  std::vector<unsigned char> base(kZrObjIdImageSize, 0);
  EXPECT_EQ(XCompareKeys(tree, low.data(), kZrObjIdImageSize, base.data(), kZrObjIdImageSize, false), 0);
}

namespace {

// Lays `keys` (each `width` bytes) out as a leaf's or an inner node's
// entries, each followed by four data bytes, and checks that the search
// through the tree's compare made once (which takes a key of numbers by
// its number) finds every key and every probe where the bisection that
// asks the tree's compare at each step finds it, with the same answer.
void ExpectSearchesAsEachCompare(const XKeyCompare& keys, const idxmgm_t& tree,
                                 const std::vector<std::vector<unsigned char>>& sorted,
                                 const std::vector<std::vector<unsigned char>>& probes, uint32_t width) {
  const uint32_t size = width + 4;
  for (const bool leaf : {true, false}) {
    SCOPED_TRACE(leaf ? "leaf" : "inner node");
    std::vector<unsigned char> image(XN_INNER_ENTRIES + (sorted.size() + 1) * size + XN_LEAF_HEADER, 0x50);
    const uint32_t first = leaf ? XN_LEAF_HEADER : XN_INNER_ENTRIES;
    for (size_t n = 0; n < sorted.size(); ++n)
      std::copy(sorted[n].begin(), sorted[n].end(), image.begin() + first + n * size);
    // An inner node's entry 0 is its leading pointer alone.
    const uint32_t count = static_cast<uint32_t>(sorted.size()) + (leaf ? 0 : 1);
    const auto general = [&tree](const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                                 uint32_t rightLength, bool prefix) {
      return XCompareKeys(tree, left, leftLength, right, rightLength, prefix);
    };
    for (const bool lookAhead : {false, true}) {
      for (const auto& probe : probes) {
        uint16_t expected = 0xFFFF, found = 0xFFFF;
        const int answer = XSearchEntries(image.data(), count, leaf, size, width, probe.data(), width, false,
                                          lookAhead, general, general, expected);
        EXPECT_EQ(XSearchEntriesBy(keys, image.data(), count, leaf, size, width, probe.data(), width, false,
                                   lookAhead, general, found),
                  answer);
        EXPECT_EQ(found, expected);
      }
    }
  }
}

}  // namespace

// Nodes of 32-bit keys in either byte order, ascending and descending,
// and of object identifiers: the search by the keys' numbers answers as
// the search that asks the tree's compare at each step.
TEST(KeyCompare, SearchesByNumbersAnswerAsTheCompareAtEachStep) {
  ZrTypeMgr types{5};
  membdsc_t longMember = XMember(&types, 2, 4, 0, 1);
  const int32_t values[] = {-0x7FFFFFFF - 1, -70000, -5, -1, 0, 1, 2, 255, 256, 0x00FF00FF, 0x7FFFFFFF};
  ForEachOrder({kZrFormatNative, kZrFormatMsbFirst}, types, longMember,
               [&](const XKeyCompare& keys, unsigned char format, bool descending, const idxmgm_t& tree) {
                 ASSERT_TRUE(keys.Numbered());
                 std::vector<std::vector<unsigned char>> sorted, probes;
                 for (const int32_t value : values) {
                   // The key and the number just below it.
                   for (const int64_t probe : {int64_t{value}, int64_t{value} - 1}) {
                     if (probe < INT32_MIN) continue;
                     const auto number = static_cast<int32_t>(probe);
                     std::vector<unsigned char> image(4);
                     LongStore(image.data(), &number, format, 1);
                     probes.push_back(image);
                   }
                   std::vector<unsigned char> image(4);
                   LongStore(image.data(), &value, format, 1);
                   sorted.push_back(image);
                 }
                 if (descending) std::reverse(sorted.begin(), sorted.end());
                 const int32_t above = 0x7FFFFFFE;
                 std::vector<unsigned char> image(4);
                 LongStore(image.data(), &above, format, 1);
                 probes.push_back(image);
                 // Every count of entries, the empty node and the one-entry inner node too.
                 for (size_t n = 0; n <= sorted.size(); ++n)
                   ExpectSearchesAsEachCompare(keys, tree, {sorted.begin(), sorted.begin() + n}, probes, 4);
               });
  membdsc_t idMember = XMember(&types, 15, static_cast<uint8_t>(kZrObjIdImageSize), 0, 1);
  ForEachOrder({kZrFormatNative, kZrFormatMsbFirst}, types, idMember,
               [&](const XKeyCompare& keys, unsigned char, bool, const idxmgm_t& tree) {
                 ASSERT_TRUE(keys.Numbered());
                 // Surrogates differing in the low word and in the high word; the base word varies and takes no part.
                 std::vector<std::vector<unsigned char>> images;
                 for (const uint32_t low : {0u, 1u, 0x100u, 0x01000000u, 0xFFFFFFFFu}) {
                   for (const uint16_t high : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}}) {
                     std::vector<unsigned char> image(kZrObjIdImageSize, static_cast<unsigned char>(low + high));
                     for (uint32_t i = 0; i < 4; ++i) image[kZrObjIdImageLow + i] = static_cast<unsigned char>(low >> (8 * i));
                     for (uint32_t i = 0; i < 2; ++i)
                       image[kZrObjIdImageLow + 4 + i] = static_cast<unsigned char>(high >> (8 * i));
                     images.push_back(image);
                   }
                 }
                 std::vector<std::vector<unsigned char>> sorted = images;
                 std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
                   return XCompareKeys(tree, a.data(), kZrObjIdImageSize, b.data(), kZrObjIdImageSize, false) < 0;
                 });
                 std::vector<std::vector<unsigned char>> probes = images;
                 probes.push_back(std::vector<unsigned char>(kZrObjIdImageSize, 0xFF));
                 probes.push_back(std::vector<unsigned char>(kZrObjIdImageSize, 0x7F));
                 ExpectSearchesAsEachCompare(keys, tree, sorted, probes, kZrObjIdImageSize);
                 ExpectSearchesAsEachCompare(keys, tree, {sorted.begin(), sorted.begin() + 3}, probes,
                                             kZrObjIdImageSize);
               });
}
