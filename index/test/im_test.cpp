// The open tree: creation rules, the statistics triple across values and
// keys, the combined cursor stepping across values then keys in both
// directions, deletes by value and by key, status, recount, drop and the
// tree print.
#include "im.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "child.h"
#include "xtest.h"

namespace {

// Ten bytes again, so the default duplicate node of 13 + 3 * 10 = 43 bytes holds three values and
// a fourth one under a key already leaves the first node.
const uint8_t kDataLength = kDupValueLength;


// Appends to the std::string behind `user`, so the pieces of a printed tree can be compared as one
// text. Nothing is cleared here; each print needs a fresh string.
int Collect(void* user, const char* text) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

class ImTest : public IndexTest {
 protected:
  void SetUp() override {
    TreeSetup setup;
    ASSERT_EQ(index_.Create(setup), 0);
    // The type table is attached to the file after Create, and again after each reopening, since
    // the key functions need it to convert the members.
    index_.file.types = &index_.types;
    member_ = XMember(&index_.types, kZrTypeDWord, 4, 0, 1);
  }
  int Make(uint16_t flags, uint8_t dataLength = kDataLength, uint16_t dupNodeSize = 13 + 3 * kDataLength) {
    // Tree 9 with nodes of 498 bytes and one DWord member as its key. root_ receives the root's
    // block id, which the drop and reopen tests use later.
    return im_.Create(nullptr, &index_.file, 9, 498, dupNodeSize, flags, dataLength, 1, &member_, 16, root_);
  }
  std::string Key(uint32_t number) {
    std::string key(4, '\0');
    // Stores the number in the file's byte order and in key format. Walk loads it with the same
    // flags, so both sides must change together.
    index_.types.Store(kZrTypeDWord, &key[0], &number, static_cast<unsigned char>(index_.file.byteOrder | kZrFormatKey),
                       1);
    return key;
  }
  int Insert(uint32_t key, uint32_t value) {
    // A new cursor for each insert, so no insert depends on where an earlier one ended.
    mimcru_t cursor;
    return im_.Insert(nullptr, cursor, 4, Bytes(Key(key)), kDataLength, Bytes(Value(value)));
  }
  // The triple is: values in the tree, values under keys that have more than one, and the number
  // of such keys. Values 10 and 20 under key 1 and 5 under key 2 give {3, 2, 1}.
  std::vector<uint32_t> Stats() {
    uint32_t stats[3];
    im_.GetStats(stats);
    return {stats[0], stats[1], stats[2]};
  }
  // The (key, value) pairs walking from First with steps of +1, or from Last with -1.
  std::vector<std::pair<uint32_t, uint32_t>> Walk(bool backwards) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    mimcru_t cursor;
    unsigned char key[4], value[kDataLength];
    uint32_t keyLength = 4, valueLength = kDataLength;
    int result = backwards ? im_.Last(nullptr, cursor, key, keyLength, value, valueLength)
                           : im_.First(nullptr, cursor, key, keyLength, value, valueLength);
    while (result == 0) {
      uint32_t number = 0;
      index_.types.Load(kZrTypeDWord, &number, key, static_cast<unsigned char>(index_.file.byteOrder | kZrFormatKey), 1);
      pairs.push_back({number, Order(value)});
      int32_t steps = backwards ? -1 : 1;
      // The lengths are passed as variables that hold the buffer sizes on entry, so they are set
      // again before each step.
      keyLength = 4, valueLength = kDataLength;
      result = im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength);
    }
    // The loop ends on any nonzero code, so this check tells a proper end from an error halfway.
    // The backward result is turned round so that both directions can be compared with the same
    // expected list.
    EXPECT_EQ(result, backwards ? X_BEFORE_FIRST : X_AFTER_LAST);
    if (backwards) std::reverse(pairs.begin(), pairs.end());
    return pairs;
  }

  // A change made through a cursor of its own: an insert, or a search
  // that deletes the value.
  struct Change {
    uint32_t key, value;
    bool insert;
  };
  // A new tree with duplicates holding `stored`, `cursor` positioned on
  // the value 20 of key 2, then `changes` made.
  void OnTwentyOfTwoThen(const std::vector<std::pair<uint32_t, uint32_t>>& stored,
                         const std::vector<Change>& changes, mimcru_t& cursor) {
    root_ = 0;
    ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
    for (const auto& entry : stored) ASSERT_EQ(Insert(entry.first, entry.second), 0);
    unsigned char value[kDataLength];
    uint32_t keyLength = 0, valueLength = kDataLength;
    ASSERT_EQ(im_.Search(nullptr, cursor, 4, Bytes(Key(2)), Bytes(Value(20)), X_SEARCH_POSITION_VALUE, 0, 0,
                         nullptr, keyLength, value, valueLength),
              0);
    ASSERT_EQ(Order(value), 20u);
    for (const Change& change : changes) {
      if (change.insert) {
        ASSERT_EQ(Insert(change.key, change.value), 0);
        continue;
      }
      mimcru_t other;
      uint32_t none = 0, noValue = 0;
      ASSERT_EQ(im_.Search(nullptr, other, 4, Bytes(Key(change.key)), Bytes(Value(change.value)),
                           X_SEARCH_DELETE_VALUE, 0, 0, nullptr, none, nullptr, noValue),
                0);
    }
  }

  // index_ is declared before im_ and so outlives it; the open tree keeps working on index_.file.
  IndexFile index_{Path()};
  membdsc_t member_{};
  IM im_;
  uint32_t root_ = 0;
};

TEST_F(ImTest, DuplicatesOfDataLengthThreeAreRefusedBeforeAnythingIsWritten) {
  // Closing the file brings its content to disk, so the size taken here and the one after the
  // refused Create can be compared. The types pointer has to be set again after the reopening.
  index_.Adam()->Close();
  const auto size = std::filesystem::file_size(Path());
  TreeSetup setup;
  ASSERT_EQ(index_.Open(setup, 0), 0);
  index_.file.types = &index_.types;
  EXPECT_EQ(Make(X_TREE_FLAG_DUPLICATES, 3), ERR_X_DATA_TOO_LONG);
  // The refusal leaves no half-open tree behind, and the unchanged file size below shows that no
  // block was added.
  EXPECT_EQ(im_.Tree(), nullptr);
  index_.Adam()->Close();
  EXPECT_EQ(std::filesystem::file_size(Path()), size);
  ASSERT_EQ(index_.Open(setup, 0), 0);
  // Without duplicates, and with other data lengths, the tree is made.
  for (uint8_t length : {uint8_t{2}, uint8_t{4}}) {
    IM other;
    uint32_t root = 0;
    EXPECT_EQ(other.Create(nullptr, &index_.file, 3, 498, 498, X_TREE_FLAG_DUPLICATES, length, 1, &member_, 0, root),
              0);
  }
  IM plain;
  uint32_t root = 0;
  EXPECT_EQ(plain.Create(nullptr, &index_.file, 4, 498, 498, 0, 3, 1, &member_, 0, root), 0);
}

// A tree's stored sizes are taken only where its nodes hold what the tree
// needs: a key of at most 254 bytes, a leaf's 15-byte header and one entry,
// and with duplicates leaf data of a marker and a block id and a list
// node's 13-byte header. Create refuses the others, and a dictionary entry
// that holds them is damaged: the open refuses it with -1513, and opens
// every tree that Create makes (a list node too small for any value
// included: such a tree keeps one value per key).
TEST_F(ImTest, TheOpenRefusesTheSizesThatCreateRefuses) {
  const uint16_t dups = X_TREE_FLAG_DUPLICATES;
  const struct {
    const char* name;
    uint16_t nodeSize, dupNodeSize, flags;
    uint8_t dataLength, keyWidth;
    int created;  // Create's answer
    bool opened;  // a stored tree of these sizes opens
  } cases[] = {
      {"a leaf of its header and one entry", 15 + 4 + 14, 0, 0, 14, 4, 0, true},
      {"a leaf one byte short of one entry", 15 + 4 + 14 - 1, 0, 0, 14, 4, ERR_X_NODE_FULL, false},
      {"a leaf short of one entry with duplicates", 15 + 4 + 15 - 1, 498, dups, 14, 4, ERR_X_NODE_FULL, false},
      {"a 254-byte key", 498, 498, 0, 4, 254, 0, true},
      {"a 255-byte key", 498, 498, 0, 4, 255, ERR_X_KEY_TOO_LONG, false},
      {"duplicates of 4 bytes", 498, 498, dups, 4, 4, 0, true},
      {"duplicates of 255 bytes (no leaf data width)", 498, 498, dups, 255, 4, ERR_X_DATA_TOO_LONG, false},
      // Trees made before list nodes had to hold two values still open.
      {"a list node of its header only", 498, 13, dups, 14, 4, ERR_X_NODE_FULL, true},
      {"a list node short of its header", 498, 12, dups, 14, 4, ERR_X_NODE_FULL, false},
      {"a list node too small for one value", 498, 114, dups, 120, 4, ERR_X_NODE_FULL, true},
      {"a list node of one value", 498, 13 + 2 * 14 - 1, dups, 14, 4, ERR_X_NODE_FULL, true},
      {"a list node of two values", 498, 13 + 2 * 14, dups, 14, 4, 0, true},
      {"no list node without duplicates", 498, 0, 0, 14, 4, 0, true},
  };
  uint16_t treeId = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    membdsc_t member = member_;
    member.width = c.keyWidth;
    IM made;
    uint32_t root = 0;
    EXPECT_EQ(made.Create(nullptr, &index_.file, ++treeId, c.nodeSize, c.dupNodeSize, c.flags, c.dataLength, 1,
                          &member, 0, root),
              c.created);
    IM opened;
    EXPECT_EQ(opened.Open(nullptr, &index_.file, treeId, c.nodeSize, c.dupNodeSize, c.flags, c.dataLength, 1,
                          &member, 0, root),
              c.opened ? 0 : ERR_X_DAMAGED);
    EXPECT_EQ(opened.Tree() != nullptr, c.opened);
  }
}

TEST_F(ImTest, CreationSetsTheStampAndTheLimitsHold) {
  ASSERT_EQ(Make(0), 0);
  EXPECT_NE(root_, 0u);
  EXPECT_EQ(im_.Cache()->GetStampValue(), 1u);
  // The container flags sum up the tree flags: 0 without duplicates, 1 with duplicates, and 2 when
  // equal values are allowed too, as the later tests show.
  EXPECT_EQ(im_.GetContainerFlags(), 0);
  mimcru_t cursor;
  // Keys may have up to 4 bytes and data up to 10 here, so 5 and 11 are one too many. Both are
  // refused without a change, as the statistics at the end count just the one good insert.
  EXPECT_EQ(im_.Insert(nullptr, cursor, 5, Bytes("12345"), 1, Bytes("x")), ERR_X_KEY_TOO_LONG);
  EXPECT_EQ(im_.Insert(nullptr, cursor, 4, Bytes(Key(1)), 11, Bytes(Value(1) + "x")), ERR_X_DATA_TOO_LONG);
  ASSERT_EQ(Insert(1, 10), 0);
  EXPECT_EQ(Insert(1, 11), ERR_X_KEY_PRESENT);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{1, 0, 0}));
}

TEST_F(ImTest, StatisticsFollowValuesAndRecountRestoresThem) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  EXPECT_EQ(im_.GetContainerFlags(), 1);
  ASSERT_EQ(Insert(1, 10), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{1, 0, 0}));
  const uint32_t changes = im_.Cache()->ChangeCounter();
  ASSERT_EQ(Insert(1, 20), 0);
  // The second value moves the key into the group with several values, so both of its values enter
  // the second number at once: {1, 0, 0} becomes {2, 2, 1}.
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{2, 2, 1}));
  EXPECT_NE(im_.Cache()->ChangeCounter(), changes);
  // Eight more values bring key 1 to ten. Together with the one value of key 2 that makes 11 in
  // total, 10 of them under one key with several.
  for (uint32_t v = 30; v <= 100; v += 10) ASSERT_EQ(Insert(1, v), 0);  // several list nodes
  ASSERT_EQ(Insert(2, 5), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{11, 10, 1}));
  EXPECT_EQ(im_.GetElementCount(), 11u);
  const uint32_t zero[3] = {0, 0, 0};
  // The numbers are wiped on purpose, so that Recount has to find them again from the tree itself.
  im_.SetStats(zero);
  ASSERT_EQ(im_.Recount(nullptr), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{11, 10, 1}));
  // Deleting values by the cursor, then the key with all its values.
  mimcru_t cursor;
  // A null key buffer with length 0 means that the key is not wanted back; the value is asked for,
  // to prove that the cursor stands on 50 before Delete takes that value.
  uint32_t keyLength = 0, valueLength = kDataLength;
  unsigned char value[kDataLength];
  ASSERT_EQ(im_.Search(nullptr, cursor, 4, Bytes(Key(1)), Bytes(Value(50)), X_SEARCH_POSITION_VALUE, 0, 0, nullptr,
                       keyLength, value, valueLength),
            0);
  EXPECT_EQ(Order(value), 50u);
  ASSERT_EQ(im_.Delete(nullptr, cursor, 0), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{10, 9, 1}));
  valueLength = 0;
  // Finds and deletes in a single call, with the same effect on the statistics as the search and
  // delete above.
  ASSERT_EQ(im_.Search(nullptr, cursor, 4, Bytes(Key(1)), Bytes(Value(60)), X_SEARCH_DELETE_VALUE, 0, 0, nullptr,
                       keyLength, nullptr, valueLength),
            0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{9, 8, 1}));
  ASSERT_EQ(im_.Search(nullptr, cursor, 4, Bytes(Key(1)), nullptr, 0, 0, 0, nullptr, keyLength, nullptr, valueLength),
            0);
  // Without a value the search stops at the key, and X_DELETE_KEY removes the key with its eight
  // remaining values: 9 - 8 = 1, and no key with several values is left.
  ASSERT_EQ(im_.Delete(nullptr, cursor, X_DELETE_KEY), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{1, 0, 0}));
  EXPECT_EQ(Walk(false), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 5}}));
}

TEST_F(ImTest, StepsGoAcrossValuesThenKeysBothWays) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0);
  EXPECT_EQ(im_.GetContainerFlags(), 2);
  std::multimap<uint32_t, uint32_t> oracle;
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    uint32_t key = random() % 25, value = random() % 40;
    // Four hundred draws out of 25 * 40 = 1000 possible pairs can repeat a pair, so the tree must
    // allow equal values for each insert to succeed.
    ASSERT_EQ(Insert(key, value), 0);
    oracle.insert({key, value});
  }
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (uint32_t key = 0; key < 25; ++key) {
    // A multimap keeps equal keys in the order of insertion, while the tree sorts the values under
    // a key, so they pass through a multiset first.
    std::multiset<uint32_t> values;
    for (auto [it, end] = oracle.equal_range(key); it != end; ++it) values.insert(it->second);
    for (uint32_t v : values) expected.push_back({key, v});
  }
  EXPECT_EQ(Walk(false), expected);
  EXPECT_EQ(Walk(true), expected);
  // Several steps at once.
  mimcru_t cursor;
  uint32_t none = 0, valueLength = kDataLength;
  unsigned char value[kDataLength];
  ASSERT_EQ(im_.First(nullptr, cursor, nullptr, none, value, valueLength), 0);
  // The cursor starts at index 0, so 37 steps reach expected[37] and 30 back reach expected[7].
  // Both jumps cross keys, and `steps` stays 37 because all of them could be made.
  int32_t steps = 37;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, nullptr, none, value, valueLength), 0);
  EXPECT_EQ(steps, 37);
  EXPECT_EQ(Order(value), expected[37].second);
  steps = -30;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, nullptr, none, value, valueLength), 0);
  EXPECT_EQ(Order(value), expected[7].second);
  uint32_t stats[3];
  im_.GetStats(stats);
  EXPECT_EQ(stats[0], 400u);
  // Drop frees every record of the tree.
  ASSERT_EQ(im_.Drop(nullptr), 0);
  // The root's block reads as freed, which starts with '<'.
  EXPECT_EQ(index_.Image(root_, 498)[0], '<');
}

// The cursor that the insert of a new key leaves stands on its one value:
// after any other change of the tree a forward step from it took that
// value for a later one and landed on the same entry again.
TEST_F(ImTest, StepsFromTheCursorOfANewKeysInsertAfterOtherChanges) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  for (uint32_t k : {1, 3}) ASSERT_EQ(Insert(k, 10 * k), 0);
  for (const int32_t direction : {1, -1}) {
    SCOPED_TRACE(direction);
    mimcru_t cursor;
    ASSERT_EQ(im_.Insert(nullptr, cursor, 4, Bytes(Key(2)), kDataLength, Bytes(Value(20))), 0);
    ASSERT_EQ(Insert(4, 40), 0);
    unsigned char value[kDataLength];
    uint32_t none = 0, valueLength = kDataLength;
    int32_t steps = direction;
    ASSERT_EQ(im_.Step(nullptr, cursor, steps, nullptr, none, value, valueLength), 0);
    EXPECT_EQ(Order(value), direction > 0 ? 30u : 10u);
    mimcru_t other;
    ASSERT_EQ(im_.Search(nullptr, other, 4, Bytes(Key(2)), nullptr, 0, 0, 0, nullptr, none, nullptr, none), 0);
    ASSERT_EQ(im_.Delete(nullptr, other, X_DELETE_KEY), 0);
    ASSERT_EQ(im_.Search(nullptr, other, 4, Bytes(Key(4)), nullptr, 0, 0, 0, nullptr, none, nullptr, none), 0);
    ASSERT_EQ(im_.Delete(nullptr, other, X_DELETE_KEY), 0);
  }
}

// A cursor on a key with one value steps straight to the next key; once a
// second value joins that key behind the cursor's, the same cursor steps
// to that value first (not onto its own value again). Each step hands out
// the key it lands on, or the needed length.
TEST_F(ImTest, StepsFromAnInlineKeyNoticeAValueThatJoinedIt) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  for (uint32_t k : {1, 2, 3}) ASSERT_EQ(Insert(k, 10 * k), 0);
  auto keyOf = [&](const unsigned char* key) {
    uint32_t number = 0;
    index_.types.Load(kZrTypeDWord, &number, key, static_cast<unsigned char>(index_.file.byteOrder | kZrFormatKey), 1);
    return number;
  };
  mimcru_t cursor;
  unsigned char key[4], value[kDataLength];
  uint32_t keyLength = 4, valueLength = kDataLength;
  ASSERT_EQ(im_.First(nullptr, cursor, key, keyLength, value, valueLength), 0);
  int32_t steps = 1;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength), 0);
  EXPECT_EQ(keyOf(key), 2u);
  EXPECT_EQ(Order(value), 20u);
  ASSERT_EQ(Insert(2, 25), 0);
  steps = 1;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength), 0);
  EXPECT_EQ(keyOf(key), 2u);
  EXPECT_EQ(Order(value), 25u);
  steps = 1;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength), 0);
  EXPECT_EQ(keyOf(key), 3u);
  EXPECT_EQ(Order(value), 30u);
  // A key buffer too small: the step is done, the answer gives the length.
  steps = -1;
  uint32_t shortLength = 3;
  EXPECT_EQ(im_.Step(nullptr, cursor, steps, key, shortLength, value, valueLength), ERR_X_BUFFER_SHORT);
  EXPECT_EQ(steps, -1);
  EXPECT_EQ(shortLength, 4u);
  // No step: the entry under the cursor as it stands.
  steps = 0;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength), 0);
  EXPECT_EQ(keyOf(key), 2u);
  EXPECT_EQ(Order(value), 25u);
}

// A cursor stands on a value of a key with duplicates while other cursors
// change the key's values: the next step lands on the first entry after
// the cursor's in the tree as it now stands, never on the cursor's own
// value again nor on one before it. (After its key was deleted the step
// answered -1501; a value that joined a key with one value, or the value
// left after the cursor's went, was passed over or met twice.)
TEST_F(ImTest, AStepAfterChangesAmongTheValuesUnderTheCursorGoesOnFromItsPlace) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> stored;
    std::vector<Change> changes;
    std::pair<uint32_t, uint32_t> next;  // where the step from (2, 20) lands
  };
  const std::vector<std::pair<uint32_t, uint32_t>> one = {{1, 10}, {2, 20}, {3, 30}};
  const std::vector<std::pair<uint32_t, uint32_t>> two = {{1, 10}, {2, 20}, {2, 25}, {3, 30}};
  const std::vector<std::pair<uint32_t, uint32_t>> last = {{1, 10}, {2, 10}, {2, 15}, {2, 20}, {3, 30}};
  const Case kCases[] = {
      {"the cursor's value went, one is left after it", two, {{2, 20, false}}, {2, 25}},
      {"the value after the cursor's went", two, {{2, 25, false}}, {3, 30}},
      {"a value joined before the cursor's", two, {{2, 15, true}}, {2, 25}},
      {"the key went with both values", two, {{2, 20, false}, {2, 25, false}}, {3, 30}},
      {"the cursor's value, the key's last, went; two are left before it", last, {{2, 20, false}}, {3, 30}},
      {"the key of one value went", one, {{2, 20, false}}, {3, 30}},
      {"a value joined the key of one value before the cursor's", one, {{2, 15, true}}, {3, 30}},
      {"a value joined the key of one value after the cursor's", one, {{2, 25, true}}, {2, 25}},
      {"the key's one value was replaced by a later one", one, {{2, 20, false}, {2, 27, true}}, {2, 27}},
      {"the key's one value was replaced by an earlier one", one, {{2, 20, false}, {2, 15, true}}, {3, 30}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    mimcru_t cursor;
    ASSERT_NO_FATAL_FAILURE(OnTwentyOfTwoThen(c.stored, c.changes, cursor));
    unsigned char key[4], value[kDataLength];
    int32_t steps = 1;
    uint32_t keyLength = 4, valueLength = kDataLength;
    ASSERT_EQ(im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength), 0);
    EXPECT_EQ(steps, 1);
    uint32_t number = 0;
    index_.types.Load(kZrTypeDWord, &number, key, static_cast<unsigned char>(index_.file.byteOrder | kZrFormatKey), 1);
    EXPECT_EQ(std::make_pair(number, Order(value)), c.next);
    ASSERT_EQ(im_.Drop(nullptr), 0);
  }
}

// A delete under a cursor whose value another cursor removed took the
// key's one value left in the entry instead: the key's list had shrunk to
// that value, or the key had come again with another. The value held goes
// only when it is the cursor's, as a list's value is re-found.
TEST_F(ImTest, ADeleteUnderACursorWhoseValueWentRemovesNoOtherValue) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> stored;
    std::vector<Change> changes;
    int answer;                                        // of the delete under the cursor on (2, 20)
    std::vector<std::pair<uint32_t, uint32_t>> left;   // the tree's pairs afterwards
  };
  const Case kCases[] = {
      {"the list shrank to the other value", {{1, 10}, {2, 20}, {2, 25}}, {{2, 20, false}}, X_NOTHING_REMOVED,
       {{1, 10}, {2, 25}}},
      {"the key came again with another value", {{1, 10}, {2, 20}}, {{2, 20, false}, {2, 27, true}},
       X_NOTHING_REMOVED, {{1, 10}, {2, 27}}},
      {"the cursor's value stayed, another key changed", {{1, 10}, {2, 20}}, {{3, 30, true}}, 0,
       {{1, 10}, {3, 30}}},
      {"the list shrank to the cursor's value", {{1, 10}, {2, 20}, {2, 25}}, {{2, 25, false}}, 0, {{1, 10}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    mimcru_t cursor;
    ASSERT_NO_FATAL_FAILURE(OnTwentyOfTwoThen(c.stored, c.changes, cursor));
    EXPECT_EQ(im_.Delete(nullptr, cursor, 0), c.answer);
    EXPECT_EQ(Walk(false), c.left);
    ASSERT_EQ(im_.Drop(nullptr), 0);
  }
  // A cursor left by the insert of a new key deletes that key's value after
  // other changes of the tree.
  root_ = 0;
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  mimcru_t inserted;
  ASSERT_EQ(im_.Insert(nullptr, inserted, 4, Bytes(Key(2)), kDataLength, Bytes(Value(20))), 0);
  ASSERT_EQ(Insert(1, 10), 0);
  EXPECT_EQ(im_.Delete(nullptr, inserted, 0), 0);
  EXPECT_EQ(Walk(false), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}}));
}

// A cursor whose key went with the cursor's value (deleted under this
// cursor, or gone when another cursor removed it and a delete under this
// one found no key) still stands on that value: where the key came again
// with other values, a step lands on the first of them beyond the cursor's
// value in its direction, not past the key. A cursor after a searched key
// that is not there stands on none of the key's values.
TEST_F(ImTest, AStepFromTheValueOfAKeyThatWentAndCameAgainTakesItsNewValues) {
  using Pair = std::pair<uint32_t, uint32_t>;
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> stored;
    bool underTheCursor;          // the key goes by a delete under the cursor on (2, 20)
    std::vector<Change> changes;  // made after it went
    int32_t steps;
    int answer;
    Pair landed;
  };
  const Case kCases[] = {
      {"inline value above, forwards", {{1, 10}, {2, 20}, {3, 30}}, true, {{2, 25, true}}, 1, 0, {2, 25}},
      {"inline value below, backwards", {{1, 10}, {2, 20}, {3, 30}}, true, {{2, 15, true}}, -1, 0, {2, 15}},
      {"listed values above, forwards", {{1, 10}, {2, 20}, {3, 30}}, true, {{2, 27, true}, {2, 25, true}}, 1, 0,
       {2, 25}},
      {"listed values below, backwards", {{1, 10}, {2, 20}, {3, 30}}, true, {{2, 15, true}, {2, 17, true}}, -1, 0,
       {2, 17}},
      {"values on both sides, forwards", {{1, 10}, {2, 20}, {3, 30}}, true,
       {{2, 15, true}, {2, 25, true}, {2, 26, true}}, 1, 0, {2, 25}},
      {"no value of the first key left below", {{2, 20}, {3, 30}}, true, {{2, 25, true}}, -1, X_BEFORE_FIRST, {}},
      {"the value below is passed backwards", {{1, 10}, {2, 20}, {3, 30}}, true, {{2, 25, true}}, -1, 0, {1, 10}},
      {"gone through another cursor", {{1, 10}, {2, 20}, {3, 30}}, false, {{2, 25, true}}, 1, 0, {2, 25}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    mimcru_t cursor;
    ASSERT_NO_FATAL_FAILURE(OnTwentyOfTwoThen(c.stored, {}, cursor));
    if (c.underTheCursor) {
      ASSERT_EQ(im_.Delete(nullptr, cursor, 0), 0);
    } else {
      mimcru_t other;
      uint32_t none = 0, noValue = 0;
      ASSERT_EQ(im_.Search(nullptr, other, 4, Bytes(Key(2)), Bytes(Value(20)), X_SEARCH_DELETE_VALUE, 0, 0,
                           nullptr, none, nullptr, noValue),
                0);
      EXPECT_EQ(im_.Delete(nullptr, cursor, 0), ERR_X_NOT_FOUND);
    }
    for (const Change& change : c.changes) ASSERT_EQ(Insert(change.key, change.value), 0);
    unsigned char key[4] = {}, value[kDataLength] = {};
    uint32_t keyLength = 4, valueLength = kDataLength;
    int32_t steps = c.steps;
    ASSERT_EQ(im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength), c.answer);
    if (c.answer == 0) {
      EXPECT_EQ(steps, c.steps);
      EXPECT_EQ(Key(c.landed.first), std::string(reinterpret_cast<char*>(key), 4));
      EXPECT_EQ(Order(value), c.landed.second);
    }
    ASSERT_EQ(im_.Drop(nullptr), 0);
  }
  // After a search of key 2 that is not there, key 2 comes with a value:
  // the cursor's place is the key's, and the step goes on past it.
  root_ = 0;
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  for (const Pair& pair : std::vector<Pair>{{1, 10}, {3, 30}}) ASSERT_EQ(Insert(pair.first, pair.second), 0);
  mimcru_t cursor;
  unsigned char key[4] = {}, value[kDataLength] = {};
  uint32_t keyLength = 4, valueLength = kDataLength;
  ASSERT_EQ(im_.Search(nullptr, cursor, 4, Bytes(Key(2)), nullptr, 0, 0, 0, key, keyLength, value, valueLength),
            ERR_X_NOT_FOUND);
  EXPECT_EQ(Order(value), 30u);
  ASSERT_EQ(Insert(2, 25), 0);
  int32_t steps = 1;
  keyLength = 4, valueLength = kDataLength;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, key, keyLength, value, valueLength), 0);
  EXPECT_EQ(Key(3), std::string(reinterpret_cast<char*>(key), 4));
  EXPECT_EQ(Order(value), 30u);
}

TEST_F(ImTest, StatusAndReplaceValue) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  XTreeStatus status;
  // The member descriptors are fetched in two rounds: without an array, Status reports that more
  // is needed and puts the number of members in `count`; the call with an array of that size
  // succeeds.
  EXPECT_EQ(im_.Status(status, nullptr, nullptr), X_MORE_NEEDED);
  uint32_t count = 0;
  EXPECT_EQ(im_.Status(status, &count, nullptr), X_MORE_NEEDED);
  EXPECT_EQ(count, 1u);
  membdsc_t members[1];
  ASSERT_EQ(im_.Status(status, &count, members), 0);
  EXPECT_EQ(status.treeId, 9);
  EXPECT_EQ(status.dupNodeSize, 43);
  EXPECT_EQ(status.dataLength, kDataLength);
  EXPECT_EQ(status.flags, X_TREE_FLAG_DUPLICATES);
  EXPECT_EQ(members[0].type, kZrTypeDWord);
  ASSERT_EQ(Insert(3, 10), 0);
  ASSERT_EQ(Insert(3, 20), 0);
  mimcru_t cursor;
  uint32_t none = 0, valueLength = 0;
  ASSERT_EQ(im_.First(nullptr, cursor, nullptr, none, nullptr, valueLength), 0);
  // The cursor stands on 10. Its replacement 30 sorts behind 20, so the value has to move and
  // cannot just be overwritten in place; the walk must show 20 before 30.
  ASSERT_EQ(im_.ReplaceValue(nullptr, cursor, kDataLength, Bytes(Value(30))), 0);
  EXPECT_EQ(Walk(false), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 20}, {3, 30}}));
  EXPECT_EQ(im_.ReplaceValue(nullptr, cursor, kDataLength + 1, Bytes(Value(30) + "x")), ERR_X_DATA_TOO_LONG);
  EXPECT_EQ(im_.SetCacheLimit(0), 0);
}

TEST_F(ImTest, CursorCopyResetAndKeyBufferSize) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  EXPECT_EQ(im_.CursorKeySize(false), 4u);
  // 4 is the length of this tree's key; the other form gives the general size of 255, which does
  // not depend on the tree.
  EXPECT_EQ(im_.CursorKeySize(true), 255u);
  for (uint32_t v : {10, 20, 30}) ASSERT_EQ(Insert(5, v), 0);
  ASSERT_EQ(Insert(6, 40), 0);
  mimcru_t cursor, copy;
  uint32_t none = 0, valueLength = 0;
  ASSERT_EQ(im_.First(nullptr, cursor, nullptr, none, nullptr, valueLength), 0);
  int32_t steps = 1;
  // One step from the first value puts the cursor on 20, inside the list of key 5, so the copy has
  // to carry the place within the values as well as the key.
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, nullptr, none, nullptr, valueLength), 0);
  IM::CopyCursor(copy, cursor);
  EXPECT_EQ(im_.CompareCursors(copy, cursor), 0);
  // The copy steps on its own: the original stays on the second value.
  unsigned char value[kDataLength];
  valueLength = kDataLength;
  // The copy goes from 20 over 30 to 40, the last step crossing into key 6. If the two cursors
  // shared state, the original would follow and its own step below would not give 30.
  steps = 2;
  ASSERT_EQ(im_.Step(nullptr, copy, steps, nullptr, none, value, valueLength), 0);
  EXPECT_EQ(Order(value), 40u);
  EXPECT_EQ(im_.CompareCursors(cursor, copy), -1);
  steps = 1;
  valueLength = kDataLength;
  ASSERT_EQ(im_.Step(nullptr, cursor, steps, nullptr, none, value, valueLength), 0);
  EXPECT_EQ(Order(value), 30u);
  IM::ResetCursor(copy);
  // An unused cursor is the yardstick, so the check on the status holds whatever value a new
  // cursor starts with.
  const mimcru_t fresh;
  EXPECT_EQ(copy.key.keyLength, 0);
  EXPECT_EQ(copy.key.status, fresh.key.status);
  EXPECT_EQ(copy.value.position, X_VALUE_POS_BEFORE);
  EXPECT_EQ(copy.value.list, 0u);
}

TEST_F(ImTest, EmptyTreePrintsTheRootAndItsLeaf) {
  ASSERT_EQ(Make(0), 0);
  std::string text;
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  // The root's only entry is the leading pointer to the empty leaf.
  mimcru_t cursor;
  // The leading pointer has no key of its own and prints as NILREF.
  const std::string prefix = "\nBlock " + std::to_string(root_) + "\nNILREF -> ";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  // The leaf's id is not known beforehand, so it is cut out of the text between the prefix and the
  // next line end. The whole output is then rebuilt from it and compared, which catches anything
  // extra.
  const std::string leaf = text.substr(prefix.size(), text.find('\n', prefix.size()) - prefix.size());
  EXPECT_EQ(text, prefix + leaf + "\n\n     Block " + leaf + "\n     Prev -> 0\n     Next -> 0\n");
}

TEST_F(ImTest, PrintShowsInlineValuesAndDuplicateLists) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  ASSERT_EQ(Insert(7, 1), 0);
  ASSERT_EQ(Insert(8, 2), 0);
  ASSERT_EQ(Insert(8, 3), 0);
  std::string text;
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  // A value prints as 20 hex digits, byte 0 first: four bytes of zero noise, then 01 in byte 4,
  // the lowest byte of the number.
  EXPECT_NE(text.find("     7 : 00000000010000000000\n"), std::string::npos) << text;
  const size_t list = text.find("     8 -> D");
  ASSERT_NE(list, std::string::npos) << text;
  // "     8 -> D" is 11 characters long, so the id of the list's first node starts at list + 11
  // and runs to the end of the line. The same id must head the DBlock one level further in.
  const std::string id = text.substr(list + 11, text.find('\n', list) - list - 11);
  EXPECT_NE(text.find("\n          DBlock " + id + "\n          Prev -> 0\n          00000000020000000000\n"
                      "          00000000030000000000\n          Next -> 0\n"),
            std::string::npos)
      << text;
}

// A key much longer than the values: each value of a full duplicate list
// node (48 of 10 bytes in 498) and each key prints from its own bytes. The
// print read as many bytes as the longer of key and value from every value,
// past the end of the node behind its last one.
TEST_F(ImTest, ValuesOfAFullListUnderALongKeyPrintFromTheirOwnBytes) {
  const uint8_t width = 200;
  const membdsc_t member = XMember(&index_.types, kZrTypeByte, width, 0, width);
  ASSERT_EQ(im_.Create(nullptr, &index_.file, 9, 498, 498, X_TREE_FLAG_DUPLICATES, kDataLength, 1, &member, 16, root_),
            0);
  const std::string key(width, '\x5A');
  const uint32_t capacity = (498 - 13) / kDataLength;
  ASSERT_EQ(capacity, 48u);
  for (uint32_t v = 1; v <= capacity; ++v) {
    mimcru_t cursor;
    ASSERT_EQ(im_.Insert(nullptr, cursor, width, Bytes(key), kDataLength, Bytes(Value(v))), 0) << v;
  }
  std::string text;
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  std::string keyHex;
  for (uint8_t i = 0; i < width; ++i) keyHex += "5A";
  EXPECT_NE(text.find("\n     " + keyHex + " -> D"), std::string::npos) << text;
  std::string values;
  for (uint32_t v = 1; v <= capacity; ++v) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "          00000000%02X0000000000\n", v);
    values += hex;
  }
  EXPECT_NE(text.find("          Prev -> 0\n" + values + "          Next -> 0\n"), std::string::npos) << text;
}

// The print of a damaged tree stops at a pointer that leads back up (the
// root's leading pointer names the root, a duplicate tree's inner node
// names itself) or at a duplicate list whose last node links on to its
// first, with -1507; it ran on for ever. Each case runs in a child that an
// alarm ends.
TEST_F(ImTest, PrintRefusesPointersThatLeadBackUpOrRoundAList) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  for (uint32_t v = 1; v <= 7; ++v) ASSERT_EQ(Insert(8, v), 0);
  std::string text;
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  const size_t at = text.find("     8 -> D");
  ASSERT_NE(at, std::string::npos) << text;
  const uint32_t list = static_cast<uint32_t>(std::stoul(text.substr(at + 11)));
  const auto change = [&](uint32_t id, uint8_t nodeClass, const std::function<void(XObj*)>& how) {
    int error = 0;
    XObj* node = im_.Cache()->GetObj(nullptr, id, nodeClass, 0, error);
    ASSERT_NE(node, nullptr) << error;
    how(node);
    node->Release(nullptr);
  };
  const auto print = [&]() {
    return InChild([&]() {
      alarm(10);
      std::string ignored;
      return std::to_string(im_.Print(nullptr, Collect, &ignored));
    });
  };
  // The list's first node names its last one.
  uint32_t last = 0, leaf = 0;
  change(root_, X_CLASS_INDEX, [&](XObj* node) { node->AsIndObj()->ChildAt(0, leaf); });
  change(list, X_CLASS_DUP, [&](XObj* node) { node->GetPrev(last); });
  ASSERT_NE(last, 0u);
  change(last, X_CLASS_DUP, [&](XObj* node) { ASSERT_EQ(node->SetNext(nullptr, list), 0); });
  EXPECT_EQ(print(), std::to_string(ERR_X_NOT_IN_TREE)) << "the list";
  change(last, X_CLASS_DUP, [&](XObj* node) { ASSERT_EQ(node->SetNext(nullptr, 0), 0); });
  ASSERT_EQ(print(), "0");
  change(root_, X_CLASS_INDEX, [&](XObj* node) { ASSERT_EQ(node->AsIndObj()->SetChildAt(nullptr, 0, root_), 0); });
  EXPECT_EQ(print(), std::to_string(ERR_X_NOT_IN_TREE)) << "the root";
  change(root_, X_CLASS_INDEX, [&](XObj* node) { ASSERT_EQ(node->AsIndObj()->SetChildAt(nullptr, 0, leaf), 0); });
  ASSERT_EQ(print(), "0");
  // A duplicate tree whose inner node names itself as its first child
  // (the print recursed until the stack ran out).
  index_.file.convert2DupTree = 1;
  for (uint32_t v = 40; v > 0; --v) ASSERT_EQ(Insert(9, v), 0);
  text.clear();
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  const size_t tree = text.find("     9 -> D");
  ASSERT_NE(tree, std::string::npos) << text;
  const uint32_t dupRoot = static_cast<uint32_t>(std::stoul(text.substr(tree + 11)));
  change(dupRoot, X_CLASS_DUP, [&](XObj* node) {
    ASSERT_NE(node->AsIndDupObj(), nullptr);
    ASSERT_EQ(node->AsIndObj()->SetChildAt(nullptr, 0, dupRoot), 0);
  });
  EXPECT_EQ(print(), std::to_string(ERR_X_NOT_IN_TREE)) << "the duplicate tree";
}

// Dropping or clearing a tree whose duplicate tree holds an inner node
// naming itself as its first child stops at the depth a walk's path holds
// (100 levels) with -1805 and frees nothing on the loop; both recursed until
// the stack ran out. Each case runs in a child.
TEST_F(ImTest, DropAndClearStopAtAPointerThatLeadsBackUp) {
  index_.file.convert2DupTree = 1;
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  for (uint32_t v = 40; v > 0; --v) ASSERT_EQ(Insert(4, v), 0);
  std::string text;
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  const size_t at = text.find("     4 -> D");
  ASSERT_NE(at, std::string::npos) << text;
  const uint32_t dupRoot = static_cast<uint32_t>(std::stoul(text.substr(at + 11)));
  int error = 0;
  XObj* node = im_.Cache()->GetObj(nullptr, dupRoot, X_CLASS_DUP, 0, error);
  ASSERT_NE(node, nullptr) << error;
  ASSERT_NE(node->AsIndDupObj(), nullptr);
  ASSERT_EQ(node->AsIndObj()->SetChildAt(nullptr, 0, dupRoot), 0);
  node->Release(nullptr);
  struct Case {
    const char* name;
    std::function<int()> run;
  } cases[] = {
      {"drop", [&]() { return im_.Drop(nullptr); }},
      {"clear", [&]() {
         uint32_t removed = 0;
         return im_.Clear(nullptr, &removed, nullptr);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InChild([&]() {
                alarm(10);
                const int answer = c.run();
                // Nothing on the loop was freed: the damaged node still reads.
                int error = 0;
                XObj* still = im_.Cache()->GetObj(nullptr, dupRoot, X_CLASS_DUP, 0, error);
                if (still != nullptr) still->Release(nullptr);
                return std::to_string(answer) + (still != nullptr ? " kept" : " freed");
              }),
              std::to_string(ERR_X_STACK_ENTRY) + " kept")
        << c.name;
  }
}

TEST_F(ImTest, DuplicateTreesUnderKeysStepRecountPrintAndDrop) {
  // Set before the inserts, so the list under key 4 becomes a tree once a node of three is full.
  // The values come in falling order, which has each one enter at the front.
  index_.file.convert2DupTree = 1;
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (uint32_t v = 40; v > 0; --v) ASSERT_EQ(Insert(4, v), 0);
  for (uint32_t v = 1; v <= 40; ++v) expected.push_back({4, v});
  ASSERT_EQ(Insert(5, 1), 0);
  expected.push_back({5, 1});
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{41, 40, 1}));
  EXPECT_EQ(Walk(false), expected);
  EXPECT_EQ(Walk(true), expected);
  const uint32_t zero[3] = {0, 0, 0};
  im_.SetStats(zero);
  // Recount has to go down into the duplicate tree to find the 40 values under key 4.
  ASSERT_EQ(im_.Recount(nullptr), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{41, 40, 1}));
  std::string text;
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  EXPECT_NE(text.find("     4 -> D"), std::string::npos) << text;
  // The tree under key 4 has inner nodes, with a leading pointer of their own, and so prints one
  // level deeper than a list: its leaves are indented by 15 blanks instead of 10.
  EXPECT_NE(text.find("          NILREF -> D"), std::string::npos) << text;
  EXPECT_NE(text.find("               DBlock "), std::string::npos) << text;
  // Deleting values under the cursor, then the key with the rest.
  mimcru_t cursor;
  uint32_t none = 0, valueLength = 0;
  ASSERT_EQ(im_.First(nullptr, cursor, nullptr, none, nullptr, valueLength), 0);
  ASSERT_EQ(im_.Delete(nullptr, cursor, 0), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{40, 39, 1}));
  // The cursor is placed anew after the delete. Deleting the key then takes the 39 values left,
  // and its whole tree, in one call.
  ASSERT_EQ(im_.First(nullptr, cursor, nullptr, none, nullptr, valueLength), 0);
  ASSERT_EQ(im_.Delete(nullptr, cursor, X_DELETE_KEY), 0);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{1, 0, 0}));
  EXPECT_EQ(Walk(false), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}}));
  ASSERT_EQ(im_.Drop(nullptr), 0);
}

// The open tree as a generic container: a tree iterator walks its keys and
// the duplicate trees below them, and Clear frees every value and node.
TEST_F(ImTest, GenericIteratorsWalkTheOpenTreeAndClearFreesIt) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k <= 60; ++k) ASSERT_EQ(Insert(k, k), 0);
  index_.file.convert2DupTree = 1;
  for (uint32_t v = 100; v < 120; ++v) ASSERT_EQ(Insert(30, v), 0);  // a duplicate tree under key 30
  index_.file.convert2DupTree = 0;
  for (uint32_t v = 200; v < 204; ++v) ASSERT_EQ(Insert(40, v), 0);  // a list under key 40
  EXPECT_EQ(im_.GetType(), 2);
  int error = 0;
  EXPECT_EQ(im_.NewNode(nullptr, 1, 0, error), nullptr);
  EXPECT_EQ(error, ERR_ZR_NOT_IMPLEMENTED);
  std::unique_ptr<ZrVIterator> it(im_.CreateIterator(nullptr));
  std::vector<uint32_t> keys;
  int status = 0;
  for (int s = it->First(); s == 0; s = it->Next()) {
    const unsigned char* key = static_cast<const unsigned char*>(it->GetKey(status, nullptr));
    uint32_t number = 0;
    index_.types.Load(kZrTypeDWord, &number, key, static_cast<unsigned char>(index_.file.byteOrder | kZrFormatKey), 1);
    keys.push_back(number);
  }
  // The tree's 21 values under key 30; a list is no structure of the
  // generic layer and shows the values of its first node only.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 30u), 21);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 40u), 3);
  EXPECT_EQ(keys.size(), 60u + 20u + 2u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  it.reset();
  uint32_t removed = 0;
  ASSERT_EQ(im_.Clear(nullptr, &removed, nullptr), 0);
  EXPECT_EQ(removed, 60u + 20u + 4u);
  // The tree is empty as a new one is: a root over an empty leaf, which
  // takes an insert.
  EXPECT_NE(im_.GetRoot(), 0u);
  EXPECT_EQ(im_.Tree()->root, im_.GetRoot());
  EXPECT_EQ(im_.Cache()->CachedCount(), 2u);
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(Insert(7, 7), 0);
  EXPECT_EQ(Stats()[0], 1u);
}

TEST_F(ImTest, CompoundKeysPrintMemberByMember) {
  // The header's 8 matches the total length of the two four-byte members, and its 3 the number of
  // descriptors passed to Create, the header included.
  membdsc_t members[3] = {XMember(nullptr, X_MEMBER_HEADER | kZrTypeByte, 8, 3, 0),
                          XMember(&index_.types, kZrTypeDWord, 4, 0, 1), XMember(&index_.types, kZrTypeDWord, 4, 0, 1)};
  ASSERT_EQ(im_.Create(nullptr, &index_.file, 9, 498, 498, 0, 4, 3, members, 0, root_), 0);
  mimcru_t cursor;
  std::string key = Key(5) + Key(6);
  ASSERT_EQ(im_.Insert(nullptr, cursor, 8, Bytes(key), 4, Bytes("abcd")), 0);
  std::string text;
  ASSERT_EQ(im_.Print(nullptr, Collect, &text), 0);
  // A key of several members prints in braces, separated by commas, while the data prints as hex:
  // "abcd" becomes 61626364.
  EXPECT_NE(text.find("     {5,6} : 61626364\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// Random inserts and deletes of values under keys of a tree whose lists turn
// into duplicate trees, against an oracle of pairs: walks both ways, the
// statistics, and the same after the file is closed and opened again.
// Keys in random order over many leaves, values added under keys already
// present, an equal value refused without a change, a new key after it.
TEST_F(ImTest, NewKeysAndValuesUnderPresentKeysAcrossLeafSplits) {
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  std::vector<uint32_t> order(400);
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  // std::shuffle may give another order with another standard library, so nothing below depends on
  // the order itself. Doubling the numbers leaves the odd keys free for the new key 11.
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  std::multiset<std::pair<uint32_t, uint32_t>> oracle;
  for (uint32_t k : order) {
    ASSERT_EQ(Insert(k * 2, k), 0) << k;
    oracle.insert({k * 2, k});
  }
  uint32_t listed = 0;
  // The multiples of 3 below 400 are 134 keys, each getting a second value. The statistics must
  // then be {534, 268, 134}.
  for (uint32_t k = 0; k < order.size(); k += 3) {
    ASSERT_EQ(Insert(k * 2, k + 1000), 0) << k;
    oracle.insert({k * 2, k + 1000});
    ++listed;
  }
  const std::vector<uint32_t> stats = {static_cast<uint32_t>(oracle.size()), 2 * listed, listed};
  EXPECT_EQ(Stats(), stats);
  // Key 10 was inserted with value 5, and 5 is not a multiple of 3, so the key has a single value.
  // The equal one is refused, and the statistics must not count the attempt.
  EXPECT_EQ(Insert(10, 5), ERR_X_EQUAL_VALUE);
  EXPECT_EQ(Stats(), stats);
  ASSERT_EQ(Insert(11, 7), 0);
  oracle.insert({11, 7});
  EXPECT_EQ(Walk(false), (std::vector<std::pair<uint32_t, uint32_t>>(oracle.begin(), oracle.end())));
  EXPECT_EQ(Stats(), (std::vector<uint32_t>{static_cast<uint32_t>(oracle.size()), 2 * listed, listed}));
}

TEST_F(ImTest, RandomValuesUnderKeysAgreeWithAnOracleAcrossAReopen) {
  index_.file.convert2DupTree = 1;
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0);
  std::mt19937 random(118);
  std::multiset<std::pair<uint32_t, uint32_t>> oracle;
  // The oracle's pairs sort by key, then by value, which is the order of a walk. The statistics
  // are worked out from the number of pairs per key: counts of 3, 1 and 2 give {6, 5, 2}.
  auto check = [&](const char* when) {
    const std::vector<std::pair<uint32_t, uint32_t>> expected(oracle.begin(), oracle.end());
    EXPECT_EQ(Walk(false), expected) << when;
    EXPECT_EQ(Walk(true), expected) << when;
    std::map<uint32_t, uint32_t> perKey;
    for (const auto& pair : oracle) ++perKey[pair.first];
    uint32_t values = 0, keys = 0;
    for (const auto& [key, count] : perKey)
      if (count > 1) values += count, ++keys;
    EXPECT_EQ(Stats(), (std::vector<uint32_t>{static_cast<uint32_t>(oracle.size()), values, keys})) << when;
  };
  for (int i = 0; i < 1500; ++i) {
    const uint32_t key = random() % 6;
    const uint32_t value = random() % 50;
    auto present = oracle.find({key, value});
    // A delete happens only when the drawn pair exists, otherwise the pair is inserted. Erasing
    // through the iterator removes one pair and keeps its equals, as the tree does.
    if (random() % 3 == 0 && present != oracle.end()) {
      mimcru_t cursor;
      uint32_t none = 0, valueLength = 0;
      ASSERT_EQ(im_.Search(nullptr, cursor, 4, Bytes(Key(key)), Bytes(Value(value)), X_SEARCH_DELETE_VALUE, 0, 0,
                           nullptr, none, nullptr, valueLength),
                0)
          << i;
      oracle.erase(present);
    } else {
      ASSERT_EQ(Insert(key, value), 0) << i;
      oracle.insert({key, value});
    }
    if (i % 300 == 299) check("running");
  }
  check("before the reopen");
  // The tree is closed before its file. The settings held in the file object are not taken for
  // granted after the reopening: types and convert2DupTree are set again before the tree is
  // opened.
  ASSERT_EQ(im_.Close(), 0);
  const uint32_t kept = root_;
  index_.Close();
  ASSERT_EQ(index_.Open(TreeSetup(), 0), 0);
  index_.file.types = &index_.types;
  index_.file.convert2DupTree = 1;
  // Opens with the same sizes, flags and key member the tree was made with, and with the root id
  // that Create returned.
  ASSERT_EQ(im_.Open(nullptr, &index_.file, 9, 498, 13 + 3 * kDataLength, X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL,
                     kDataLength, 1, &member_, 16, kept),
            0);
  // Counts the values from the tree as read back, so the last check compares the statistics with
  // the stored entries.
  ASSERT_EQ(im_.Recount(nullptr), 0);
  check("after the reopen");
}

}  // namespace

// A value shorter than the tree's is held zero-filled to the tree's width,
// under a new key and under a key already present, whatever bytes follow it
// in the caller's buffer.
TEST_F(ImTest, ShortValuesAreHeldZeroFilledUnderNewAndPresentKeys) {
  struct Case {
    const char* name;
    uint16_t flags;
    std::vector<std::pair<uint32_t, uint32_t>> inserts;  // (key, value order)
  };
  const Case cases[] = {
      {"unique keys", 0, {{1, 10}, {2, 20}}},
      {"new keys with duplicates", X_TREE_FLAG_DUPLICATES, {{1, 10}, {2, 20}}},
      {"a key present, inline then listed", X_TREE_FLAG_DUPLICATES, {{1, 10}, {1, 30}, {1, 20}, {2, 5}}},
  };
  const uint32_t kShort = 8;  // bytes 8 and 9 come from the zero fill
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeSetup setup;
    IndexFile index(Path(std::string("short ") + c.name));
    ASSERT_EQ(index.Create(setup), 0);
    index.file.types = &index.types;
    membdsc_t member = XMember(&index.types, kZrTypeDWord, 4, 0, 1);
    IM im;
    uint32_t root = 0;
    ASSERT_EQ(im.Create(nullptr, &index.file, 9, 498, 13 + 3 * kDataLength, c.flags, kDataLength, 1, &member, 16,
                        root),
              0);
    auto key = [&](uint32_t number) {
      std::string image(4, '\0');
      index.types.Store(kZrTypeDWord, &image[0], &number,
                        static_cast<unsigned char>(index.file.byteOrder | kZrFormatKey), 1);
      return image;
    };
    std::map<std::pair<std::string, uint32_t>, std::string> expected;
    for (const auto& [k, v] : c.inserts) {
      std::string given = Value(v, 0x01020304u);
      given[8] = given[9] = '\x7F';  // beyond the given length: must not be stored
      mimcru_t cursor;
      ASSERT_EQ(im.Insert(nullptr, cursor, 4, Bytes(key(k)), kShort, Bytes(given)), 0) << k << "/" << v;
      expected[{key(k), v}] = Value(v, 0x01020304u);
    }
    std::vector<std::string> held, wanted;
    for (const auto& entry : expected) wanted.push_back(entry.second);
    mimcru_t cursor;
    unsigned char keyOut[4], value[kDataLength];
    uint32_t keyLength = 4, valueLength = kDataLength;
    int result = im.First(nullptr, cursor, keyOut, keyLength, value, valueLength);
    while (result == 0) {
      held.emplace_back(reinterpret_cast<const char*>(value), valueLength);
      int32_t steps = 1;
      keyLength = 4, valueLength = kDataLength;
      result = im.Step(nullptr, cursor, steps, keyOut, keyLength, value, valueLength);
    }
    EXPECT_EQ(result, X_AFTER_LAST);
    EXPECT_EQ(held, wanted);
    im.Close();
  }
}
