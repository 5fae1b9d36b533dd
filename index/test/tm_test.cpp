// Tree maintenance and cursors: random inserts and deletes against a
// std::set, walks in both directions, a reopen in another process, root
// growth and shrinking under a fixed root block id, cursors whose key
// vanished, empty trees, and copy-out buffers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "bksport.h"
#include "child.h"
#include "im.h"
#include "xtest.h"

namespace {

// Walks the tree forwards and backwards and compares with the oracle.
void ExpectWalks(IndexFile& index, const std::set<uint32_t>& oracle) {
  TM& tm = *index.tm;
  tmcru_t cursor;
  unsigned char key[8];
  unsigned char data[8];
  // The lengths go in as buffer room and can come back changed, so they are set again before each
  // later call that copies out. Key and data have separate lengths.
  uint32_t keyLength = sizeof key, dataLength = sizeof data;
  int result = tm.First(nullptr, cursor, key, keyLength, data, dataLength);
  if (oracle.empty()) {
    EXPECT_EQ(result, X_AFTER_LAST);
  } else {
    ASSERT_EQ(result, 0);
    for (auto it = oracle.begin(); it != oracle.end(); ++it) {
      ASSERT_EQ(Number(key), *it);
      // The data can be worked out from the key: key 1 carries 0x5A5A5A5B. An entry that got its
      // neighbour's data in a shift or split therefore fails here even if the keys are in order.
      ASSERT_EQ(Number(data, 4), *it ^ 0x5A5A5A5Au);
      int32_t steps = 1;
      keyLength = sizeof key;
      dataLength = sizeof data;
      result = tm.Step(nullptr, cursor, steps, key, keyLength, data, dataLength);
      // Running off the end has to report the steps really made. One was asked for and none was
      // possible, so steps comes back as 0, while a step that lands keeps its 1.
      if (std::next(it) == oracle.end()) {
        ASSERT_EQ(result, X_AFTER_LAST);
        ASSERT_EQ(steps, 0);
      } else {
        ASSERT_EQ(result, 0);
        ASSERT_EQ(steps, 1);
      }
    }
  }
  keyLength = sizeof key;
  // A data length of 0 asks for no data and is not refused as a short buffer. The way back
  // therefore compares keys alone.
  dataLength = 0;
  result = tm.Last(nullptr, cursor, key, keyLength, data, dataLength);
  if (oracle.empty()) {
    EXPECT_EQ(result, X_BEFORE_FIRST);
    return;
  }
  ASSERT_EQ(result, 0);
  for (auto it = oracle.rbegin(); it != oracle.rend(); ++it) {
    ASSERT_EQ(Number(key), *it);
    int32_t steps = -1;
    keyLength = sizeof key;
    result = tm.Step(nullptr, cursor, steps, key, keyLength, data, dataLength);
    if (std::next(it) == oracle.rend()) {
      ASSERT_EQ(result, X_BEFORE_FIRST);
    } else {
      ASSERT_EQ(result, 0);
      ASSERT_EQ(steps, -1);
    }
  }
}

// Stores the key as 8 bytes and the number XORed with a fixed pattern as 4 bytes of data, the
// relation ExpectWalks checks. The tree's own result is passed on, so a caller can expect
// ERR_X_KEY_PRESENT for a duplicate.
int Insert(IndexFile& index, uint32_t number) {
  tmcru_t cursor;
  std::string key = Key(number), data = Key(number ^ 0x5A5A5A5Au, 4);
  return index.tm->Insert(nullptr, cursor, 8, Bytes(key), 4, Bytes(data));
}

// Deletion works on a cursor, not on a key, so a search has to place the cursor first. If the
// search fails, its code is the answer and nothing is deleted; for an absent key callers expect
// ERR_X_NOT_FOUND.
int Remove(IndexFile& index, uint32_t number) {
  tmcru_t cursor;
  std::string key = Key(number);
  uint32_t none = 0;
  int result = index.tm->Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0);
  if (result < 0) return result;
  return index.tm->Delete(nullptr, cursor);
}

// Checks the tree's shape: keys ascending inside [lower, upper) of every
// subtree, every leaf at the same depth, and the leaf chain in key order
// with matching previous links. Gives the leaves' keys.
void CheckNode(IndexFile& index, uint32_t id, int64_t lower, int64_t upper, int depth, int& leafDepth,
               std::vector<uint32_t>& leaves, std::vector<std::vector<uint32_t>>& keys) {
  int error = 0;
  XObj* node = index.cache->GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
  ASSERT_NE(node, nullptr) << error;
  IndObj* ind = node->AsIndObj();
  ASSERT_LE(ind->GetUsed(), ind->GetNodeSize());
  if (ind->IsLeaf()) {
    // The first leaf reached sets the depth for the whole tree, and later leaves are compared with
    // it. The caller has to start leafDepth at a negative value for this to work.
    if (leafDepth < 0) leafDepth = depth;
    EXPECT_EQ(depth, leafDepth);
    leaves.push_back(id);
    keys.emplace_back();
    // Starting one below the lower bound lets the first key equal it. With lower 0, previous is -1
    // and key 0 passes; the signed 64-bit type is what makes -1 possible.
    int64_t previous = lower - 1;
    for (uint16_t i = 0; i < ind->GetEntryCount(); ++i) {
      int64_t key = Number(ind->KeyAt(i, error));
      EXPECT_GT(key, previous);
      EXPECT_GE(key, lower);
      EXPECT_LT(key, upper);
      previous = key;
      keys.back().push_back(static_cast<uint32_t>(key));
    }
  } else {
    EXPECT_GE(ind->GetEntryCount(), 1);
    for (uint16_t i = 0; i < ind->GetEntryCount(); ++i) {
      // The first child takes its lower bound from the parent's range, not from the key stored at
      // entry 0. With keys ?, 30, 60 in the range [0, 100), the children get [0, 30), [30, 60) and
      // [60, 100).
      int64_t low = i == 0 ? lower : Number(ind->KeyAt(i, error));
      int64_t high = i + 1 < ind->GetEntryCount() ? Number(ind->KeyAt(static_cast<uint16_t>(i + 1), error)) : upper;
      EXPECT_GE(low, lower);
      EXPECT_LE(high, upper);
      EXPECT_LE(low, high);
      uint32_t child = 0;
      ASSERT_EQ(ind->ChildAt(i, child), 0);
      CheckNode(index, child, low, high, depth + 1, leafDepth, leaves, keys);
    }
  }
  // Gives back the reference taken by GetObj. An inner node is held until its whole subtree has
  // been visited, so the path from the root down stays referenced during the recursion.
  node->Release(nullptr);
}

// Runs CheckNode from the root, then checks the leaf chain against the leaves collected on the
// way. The result holds one key list per leaf, from left to right, so tests can compare exact leaf
// boundaries and not just the set of keys.
std::vector<std::vector<uint32_t>> CheckTree(IndexFile& index) {
  int leafDepth = -1;
  std::vector<uint32_t> leaves;
  std::vector<std::vector<uint32_t>> keys;
  // The upper bound 2^40 is above every 32-bit key, so the outermost range excludes nothing.
  CheckNode(index, index.tree.root, 0, int64_t{1} << 40, 0, leafDepth, leaves, keys);
  for (size_t i = 0; i < leaves.size(); ++i) {
    int error = 0;
    XObj* leaf = index.cache->GetObj(nullptr, leaves[i], X_CLASS_INDEX, 0, error);
    uint32_t prev = 0, next = 0;
    leaf->GetPrev(prev);
    leaf->GetNext(next);
    // CheckNode visits children from left to right, so neighbours in the list must be neighbours
    // in the chain. Block id 0 marks both ends.
    EXPECT_EQ(prev, i == 0 ? 0u : leaves[i - 1]);
    EXPECT_EQ(next, i + 1 == leaves.size() ? 0u : leaves[i + 1]);
    leaf->Release(nullptr);
  }
  return keys;
}

// The leaves' block ids along the chain, from the first leaf on.
std::vector<uint32_t> LeafIds(IndexFile& index) {
  std::vector<uint32_t> ids;
  tmcru_t cursor;
  uint32_t none = 0;
  EXPECT_EQ(index.tm->First(nullptr, cursor, nullptr, none, nullptr, none), 0);
  for (uint32_t id = cursor.leaf; id != 0;) {
    ids.push_back(id);
    int error = 0;
    XObj* leaf = index.cache->GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
    EXPECT_NE(leaf, nullptr) << error;
    if (leaf == nullptr) break;
    leaf->GetNext(id);
    leaf->Release(nullptr);
  }
  return ids;
}

// Makes the used bytes of a 60-byte node's record disagree with its count.
void DamageUsedBytes(IndexFile& index, uint32_t id) {
  // The block file reads and writes plain buffers in whole blocks.
  const uint32_t length = index.file.recHdSize + 60;
  std::vector<unsigned char> record(std::max(length, BlkCRecSize(index.Handle(), 60)));
  uint32_t got = 0;
  const uint8_t kind = static_cast<uint8_t>(index.file.mode | BLK_KIND_USER);
  ASSERT_GE(BlkCRead(index.Handle(), id, length, record.data(), got, kind, nullptr), 0);
  record[index.file.recHdSize + XN_USED] = static_cast<unsigned char>(record[index.file.recHdSize + XN_USED] + 1);
  ASSERT_EQ(BlkCUpd(index.Handle(), id, length, record.data(), kind, nullptr), 0);
}

// Level 1 is a root directly above the leaves, which is also the shape of an empty tree. A root
// that can't be read fails the test and gives 0, because an ASSERT can't be used in a function
// that returns a value.
uint8_t RootLevel(IndexFile& index) {
  int error = 0;
  XObj* root = index.cache->GetObj(nullptr, index.tree.root, X_CLASS_INDEX, 0, error);
  EXPECT_NE(root, nullptr) << error;
  uint8_t level = root != nullptr ? root->GetLevel() : 0;
  if (root != nullptr) root->Release(nullptr);
  return level;
}

}  // namespace

class TreeTest : public IndexTest {};

TEST_F(TreeTest, RandomInsertsAndDeletesMatchTheOracleAndSurviveAReopen) {
  TreeSetup setup;
  setup.limit = 16;
  uint32_t root = 0;
  std::set<uint32_t> oracle;
  {
    IndexFile index(Path());
    ASSERT_EQ(index.Create(setup), 0);
    ASSERT_EQ(index.tm->Create(nullptr), 0);
    root = index.tree.root;
    ASSERT_NE(root, 0u);
    // The fixed seed repeats the same sequence on each run. With 20000 operations on 6000 numbers,
    // duplicate inserts and deletes of absent keys come up often, and two inserts to one delete
    // let the tree grow.
    std::mt19937 random(20261219);
    std::uniform_int_distribution<uint32_t> numbers(1, 6000);
    for (int batch = 0; batch < 20; ++batch) {
      for (int i = 0; i < 1000; ++i) {
        uint32_t number = numbers(random);
        bool insert = random() % 3 != 0;
        if (insert) {
          int result = Insert(index, number);
          // The expected answer comes from the oracle as it was before this operation, so the
          // oracle may only be changed after the check.
          ASSERT_EQ(result, oracle.count(number) ? ERR_X_KEY_PRESENT : 0) << number;
          oracle.insert(number);
        } else {
          int result = Remove(index, number);
          ASSERT_EQ(result, oracle.count(number) ? 0 : ERR_X_NOT_FOUND) << number;
          oracle.erase(number);
        }
        ASSERT_EQ(index.tree.root, root);
      }
      ExpectWalks(index, oracle);
      CheckTree(index);
      for (uint32_t number : oracle) {
        tmcru_t cursor;
        std::string key = Key(number);
        uint32_t none = 0;
        ASSERT_EQ(index.tm->Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0), 0);
      }
    }
    EXPECT_GE(RootLevel(index), 2);
    // The changed blocks must be in the file before the child opens it. The enclosing block then
    // ends, so this process has given up its IndexFile by that time.
    EXPECT_EQ(index.cache->WriteBackAll(), 0);
  }
  // The child returns its walk as text and the comparison is made in the parent, where a failure
  // counts for this test. A walk cut short by an error gives a shorter list and fails as well.
  std::string seen = InChild([&]() {
    IndexFile index(Path());
    if (index.Open(setup, root) < 0) return std::string("open failed");
    std::string keys;
    tmcru_t cursor;
    unsigned char key[8];
    uint32_t keyLength = sizeof key, none = 0;
    int result = index.tm->First(nullptr, cursor, key, keyLength, nullptr, none);
    while (result == 0) {
      keys += std::to_string(Number(key)) + ",";
      int32_t steps = 1;
      keyLength = sizeof key;
      result = index.tm->Step(nullptr, cursor, steps, key, keyLength, nullptr, none);
    }
    return keys;
  });
  std::string expected;
  for (uint32_t number : oracle) expected += std::to_string(number) + ",";
  EXPECT_EQ(seen, expected);
}

namespace {

class SmallTree : public TreeTest {
 protected:
  // Nodes of 60 bytes: three leaf entries of 12 bytes, five children.
  void Make(uint32_t limit = 8, uint16_t nodeSize = 60, const std::string& name = "objects.idx") {
    TreeSetup setup;
    setup.nodeSize = nodeSize;
    setup.limit = limit;
    index_.reset();
    index_ = std::make_unique<IndexFile>(Path(name));
    ASSERT_EQ(index_->Create(setup), 0);
    ASSERT_EQ(index_->tm->Create(nullptr), 0);
    root_ = index_->tree.root;
  }
  // The even keys 2 to 2 * count inserted into the tree and the oracle,
  // then written back.
  void InsertEvenKeys(uint32_t count, std::set<uint32_t>& oracle) {
    for (uint32_t n = 1; n <= count; ++n) {
      ASSERT_EQ(Insert(*index_, n * 2), 0);
      oracle.insert(n * 2);
    }
    ASSERT_EQ(index_->cache->WriteBackAll(), 0);
  }
  // Changes the cached node `id` as a read of a damaged file would bring it.
  void Change(uint32_t id, const std::function<void(IndObj*)>& how) {
    int error = 0;
    XObj* node = index_->cache->GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
    ASSERT_NE(node, nullptr) << error;
    how(node->AsIndObj());
    node->Release(nullptr);
  }
  // The cached node `id` holds `count` entries within its size.
  void ExpectHolds(uint32_t id, uint32_t count) {
    Change(id, [count](IndObj* node) {
      EXPECT_EQ(node->GetEntryCount(), count);
      EXPECT_LE(node->GetUsed(), node->GetNodeSize());
    });
  }
  std::unique_ptr<IndexFile> index_;
  uint32_t root_ = 0;
};

using Leaves = std::vector<std::vector<uint32_t>>;

}  // namespace

TEST_F(SmallTree, FullLeavesSplitAndFullLeavesWithRoomOnTheLeftBalance) {
  Make();
  IndexFile& index = *index_;
  for (uint32_t n : {1, 2, 3}) ASSERT_EQ(Insert(index, n), 0);
  EXPECT_EQ(CheckTree(index), (Leaves{{1, 2, 3}}));
  // A full leaf without siblings: only the last entry moves into a new leaf.
  ASSERT_EQ(Insert(index, 4), 0);
  EXPECT_EQ(CheckTree(index), (Leaves{{1, 2, 3}, {4}}));
  for (uint32_t n : {5, 6}) ASSERT_EQ(Insert(index, n), 0);
  // Both full: the right sibling takes nothing, the leaf splits.
  ASSERT_EQ(Insert(index, 0), 0);
  // Keys 0 to 3 are one too many for a leaf of three, so 3 alone moves into a new leaf between the
  // two old ones. That leaf has the room the next insert depends on.
  EXPECT_EQ(CheckTree(index), (Leaves{{0, 1, 2}, {3}, {4, 5, 6}}));
  // A full leaf whose left sibling has room gives it entries; no new leaf.
  ASSERT_EQ(Insert(index, 7), 0);
  // Key 7 belongs in the full leaf 4, 5, 6. Its left sibling holds just 3, so 4 and 5 move over
  // and 7 joins 6.
  EXPECT_EQ(CheckTree(index), (Leaves{{0, 1, 2}, {3, 4, 5}, {6, 7}}));
  EXPECT_EQ(RootLevel(index), 1);
  EXPECT_EQ(index.tree.root, root_);
}

TEST_F(SmallTree, TheRootGrowsAndShrinksUnderItsBlockId) {
  Make(8, 100);  // a quarter of the node size lies above the leaf header
  IndexFile& index = *index_;
  std::set<uint32_t> oracle;
  // Steps of ten leave gaps, so that 5 is a new key below all of these when the emptied tree is
  // filled again.
  for (uint32_t n = 1; n <= 300; ++n) {
    ASSERT_EQ(Insert(index, n * 10), 0);
    oracle.insert(n * 10);
    ASSERT_EQ(index.tree.root, root_);
  }
  CheckTree(index);
  ASSERT_GE(RootLevel(index), 2);
  // Delete in order; the levels come down one by one, the root stays.
  uint8_t level = RootLevel(index);
  bool sawTwoToOne = false;
  for (uint32_t n = 1; n <= 300; ++n) {
    int error = 0;
    XObj* root = index.cache->GetObj(nullptr, root_, X_CLASS_INDEX, 0, error);
    // The child count has to be read before the removal, because afterwards the root may already
    // have changed its level.
    const uint16_t children = root->AsIndObj()->GetEntryCount();
    root->Release(nullptr);
    ASSERT_EQ(Remove(index, n * 10), 0) << n;
    oracle.erase(n * 10);
    ASSERT_EQ(index.tree.root, root_);
    const uint8_t now = RootLevel(index);
    ASSERT_LE(now, level);
    if (level == 2 && now == 1) {
      sawTwoToOne = true;
      EXPECT_EQ(children, 2);  // the last but one child went
    }
    level = now;
    Leaves leaves = CheckTree(index);
    std::vector<uint32_t> all;
    // The leaf boundaries shift during deletion and don't matter here. Joined from left to right,
    // the leaves must give exactly the oracle's keys.
    for (auto& leaf : leaves) all.insert(all.end(), leaf.begin(), leaf.end());
    ASSERT_EQ(all, std::vector<uint32_t>(oracle.begin(), oracle.end()));
  }
  EXPECT_TRUE(sawTwoToOne);
  EXPECT_EQ(RootLevel(index), 1);
  ExpectWalks(index, oracle);
  // The empty tree is still one root over one leaf, and can grow again.
  ASSERT_EQ(Insert(index, 5), 0);
  EXPECT_EQ(CheckTree(index), (Leaves{{5}}));
  // Drop frees every node.
  ASSERT_EQ(index.tm->Drop(nullptr), 0);
  // The tree no longer knows its root after Drop, so the saved root_ is needed to look at the old
  // block.
  EXPECT_EQ(index.tree.root, 0u);
  EXPECT_EQ(index.Image(root_, 100)[0], '<');  // no record any more
}

TEST_F(SmallTree, StepFromAVanishedKeyLandsOnTheFollowingEntry) {
  Make();
  IndexFile& index = *index_;
  for (uint32_t n = 1; n <= 30; ++n) ASSERT_EQ(Insert(index, n), 0);
  // Each case deletes a key under a waiting cursor, which then steps as if the key were still
  // there: from 12, three steps visit 13, 14 and 15. Zero steps answer not found but still copy
  // out the following entry, 21 for 20. A landed value of 0 means no key is compared.
  struct Case {
    uint32_t vanished;
    int32_t steps;
    int answer;
    int32_t done;
    uint32_t landed;
  } cases[] = {
      {10, 1, 0, 1, 11},  {12, 3, 0, 3, 15},  {14, -1, 0, -1, 13}, {16, -2, 0, -2, 14},
      {30, 1, X_AFTER_LAST, 0, 0}, {1, -1, X_BEFORE_FIRST, 0, 0}, {20, 0, ERR_X_NOT_FOUND, 0, 21},
  };
  for (const Case& c : cases) {
    tmcru_t mine, theirs;
    std::string key = Key(c.vanished);
    uint32_t none = 0;
    ASSERT_EQ(index.tm->Search(nullptr, mine, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0), 0);
    // Two cursors stand on the same key. The delete goes through theirs, so mine isn't told and
    // has to find its place again when it steps.
    ASSERT_EQ(index.tm->Search(nullptr, theirs, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0), 0);
    ASSERT_EQ(index.tm->Delete(nullptr, theirs), 0);
    unsigned char found[8];
    uint32_t foundLength = sizeof found;
    int32_t steps = c.steps;
    int answer = index.tm->Step(nullptr, mine, steps, found, foundLength, nullptr, none);
    EXPECT_EQ(answer, c.answer) << c.vanished << " " << c.steps;
    EXPECT_EQ(steps, c.done) << c.vanished << " " << c.steps;
    if (c.landed != 0) {
      EXPECT_EQ(Number(found), c.landed) << c.vanished;
    }
    if (c.steps == 0) {
      EXPECT_EQ(mine.status, ERR_X_NOT_FOUND);
    }
    // The deleted key is gone, the walk is whole.
    ASSERT_EQ(Insert(index, c.vanished), 0);
  }
  // A cursor whose key was deleted cannot delete it again.
  tmcru_t cursor;
  std::string key = Key(5);
  uint32_t none = 0;
  ASSERT_EQ(index.tm->Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0), 0);
  ASSERT_EQ(index.tm->Delete(nullptr, cursor), 0);
  EXPECT_EQ(index.tm->Delete(nullptr, cursor), ERR_X_NOT_FOUND);
  EXPECT_EQ(Remove(index, 5), ERR_X_NOT_FOUND);
}

// A walk over many more leaves than the cache holds: from a leaf's first,
// middle and last entry, handing over everything or stopping inside a
// leaf or at its end, each entry comes once and in key order, the leaves
// changed since the last write as the cache holds them. The cursor stands
// on the last entry handed over and the next step goes on from there; the
// leaves read only for the walk do not enter the cache. A damaged leaf
// ends the walk with the load's answer, reported as often as a load
// reports it.
TEST_F(SmallTree, AWalkPastTheCacheHandsOverEveryEntryOnceAndLeavesTheCacheAlone) {
  Make(4);
  IndexFile& index = *index_;
  TM& tm = *index.tm;
  std::set<uint32_t> oracle;
  ASSERT_NO_FATAL_FAILURE(InsertEvenKeys(150, oracle));
  ASSERT_EQ(Insert(index, 101), 0);
  ASSERT_EQ(Remove(index, 200), 0);
  oracle.insert(101);
  oracle.erase(200);
  const Leaves leaves = CheckTree(index);
  ASSERT_GT(leaves.size(), 40u);
  const std::vector<uint32_t> ids = LeafIds(index);
  ASSERT_EQ(ids.size(), leaves.size());
  const auto walk = [&](uint32_t from, size_t most, std::vector<uint32_t>& seen, tmcru_t& cursor) {
    uint32_t none = 0;
    const std::string key = Key(from);
    EXPECT_EQ(tm.Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0), 0);
    return tm.Walk(nullptr, cursor, [&](const XEntryRun& run, uint32_t& visited) {
      EXPECT_EQ(run.keyLength, 8u);
      EXPECT_EQ(run.dataLength, 4u);
      visited = 0;
      for (; visited < run.count && seen.size() < most; ++visited) {
        const unsigned char* entry = run.first + static_cast<size_t>(visited) * run.stride;
        seen.push_back(Number(entry));
        EXPECT_EQ(Number(entry + 8, 4), seen.back() ^ 0x5A5A5A5Au);
      }
      return seen.size() < most;
    });
  };
  const size_t middle = leaves.size() / 2;
  const struct {
    const char* name;
    uint32_t from;
    size_t most;  // entries taken before the visitor stops
  } cases[] = {
      {"all from the first entry", leaves[0][0], SIZE_MAX},
      {"all from a leaf's last entry", leaves[3].back(), SIZE_MAX},
      {"from a middle entry, stopping inside a leaf", leaves[middle][1], 3 * 10 + 1},
      {"from a leaf's first entry, stopping at a leaf's end", leaves[middle][0], leaves[middle].size() - 1 + 3 * 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> cached;
    for (uint32_t id : ids)
      if (index.cache->Find(id) != nullptr) cached.push_back(id);
    std::vector<uint32_t> seen;
    tmcru_t cursor;
    const int answer = walk(c.from, c.most, seen, cursor);
    std::vector<uint32_t> expected(oracle.upper_bound(c.from), oracle.end());
    if (expected.size() > c.most) expected.resize(c.most);
    EXPECT_EQ(seen, expected);
    // The leaves read on the way are not in the cache.
    for (size_t i = 0; i < ids.size(); ++i) {
      const bool before = std::find(cached.begin(), cached.end(), ids[i]) != cached.end();
      const bool first = std::find(leaves[i].begin(), leaves[i].end(), c.from) != leaves[i].end();
      if (!before && !first) {
        EXPECT_EQ(index.cache->Find(ids[i]), nullptr) << i;
      }
    }
    if (c.most == SIZE_MAX) {
      EXPECT_EQ(answer, X_AFTER_LAST);
      continue;
    }
    ASSERT_EQ(answer, 0);
    EXPECT_EQ(cursor.status, 0);
    EXPECT_EQ(Number(cursor.key), seen.back());
    unsigned char key[8];
    uint32_t keyLength = sizeof key, none = 0;
    int32_t steps = 1;
    ASSERT_EQ(tm.Step(nullptr, cursor, steps, key, keyLength, nullptr, none), 0);
    EXPECT_EQ(Number(key), *oracle.upper_bound(seen.back()));
  }
  // Damaged leaves not in the cache: the used bytes not matching the
  // count, and a record whose checksum fails; the walk from the start
  // ends at the first of them.
  const size_t late = leaves.size() - 5, early = 8;
  for (size_t at : {late, early}) ASSERT_EQ(index.cache->Find(ids[at]), nullptr);
  DamageUsedBytes(index, ids[late]);
  const struct {
    const char* name;
    size_t leaf;
    int answer;
    size_t reports;
  } damages[] = {
      {"used bytes", late, ERR_X_DAMAGED, 0},
      {"checksum", early, ERR_X_DAMAGED, 1},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    if (d.leaf == early) {
      ASSERT_EQ(BlkInvalidateCrc(index.Handle(), ids[early], nullptr), 0);
    }
    const size_t reported = index.sink.marks.size();
    std::vector<uint32_t> seen;
    tmcru_t cursor;
    EXPECT_EQ(walk(leaves[0][0], SIZE_MAX, seen, cursor), d.answer);
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < d.leaf; ++i) expected.insert(expected.end(), leaves[i].begin(), leaves[i].end());
    expected.erase(expected.begin());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(index.sink.marks.size() - reported, d.reports);
  }
}

// A walk over leaves written in key order after a reopen, when neither the
// node cache nor the file's read cache holds them: a leaf read from the
// file right behind the one before comes in with the 31 pages after its
// own, and a miss right behind such pages with the 63 after it, so that a
// walk over all of them reads the file 16 times (122 times a leaf at a
// time) and one from a third of the keys on 15 times (105);
// over the pages held it reads what the cache never holds, 9 times. Each
// walk hands over every entry after its start once, in key order, as the
// walks before the reopen did.
TEST_F(SmallTree, AWalkOverLeavesInTheFilesOrderReadsTheirPagesInFewReads) {
  Make(4);
  std::set<uint32_t> oracle;
  ASSERT_NO_FATAL_FAILURE(InsertEvenKeys(9000, oracle));
  const std::vector<uint32_t> ids = LeafIds(*index_);
  // 3,000 leaves from block 1 to block 7,499, each behind the one before
  // by 2 to 12 blocks.
  ASSERT_EQ(ids.size(), 3000u);
  ASSERT_EQ(ids.front(), 1u);
  ASSERT_EQ(ids.back(), 7499u);
  const uint32_t third = 3001;
  const auto walk = [&](uint32_t from) {
    std::vector<uint32_t> seen;
    tmcru_t cursor;
    uint32_t none = 0;
    const std::string key = Key(from);
    EXPECT_EQ(index_->tm->Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0),
              from == third ? ERR_X_NOT_FOUND : 0);
    EXPECT_EQ(index_->tm->Walk(nullptr, cursor,
                               [&](const XEntryRun& run, uint32_t& visited) {
                                 for (visited = 0; visited < run.count; ++visited)
                                   seen.push_back(Number(run.first + static_cast<size_t>(visited) * run.stride));
                                 return true;
                               }),
              X_AFTER_LAST);
    return seen;
  };
  const std::vector<uint32_t> all = walk(2), fromThird = walk(third);
  EXPECT_EQ(all, std::vector<uint32_t>(oracle.upper_bound(2), oracle.end()));
  EXPECT_EQ(fromThird, std::vector<uint32_t>(oracle.upper_bound(third), oracle.end()));
  // A run of missing pages read ahead goes to the file in one read where
  // the frames it fills lie one after another in memory: the block cache
  // of a reopened file takes its frames in slabs that grow as it fills, and
  // each border between two slabs that a run crosses costs a read of its
  // own unless the allocator placed the two slabs one after the other,
  // which depends on what earlier tests of the process freed. Both walks
  // after a reopen cross three such borders.
  const struct {
    const char* name;
    uint32_t from;
    bool reopen;
    long reads;    // of the file, for the walk, with every slab apart
    long borders;  // slab borders the walk's runs cross
  } cases[] = {
      {"all after a reopen", 2, true, 16, 3},
      {"all, every page held", 2, false, 9, 0},
      {"from a third of the keys after a reopen", third, true, 15, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reopen) {
      index_->Close();
      TreeSetup setup;
      setup.nodeSize = 60;
      setup.limit = 4;
      ASSERT_EQ(index_->Open(setup, root_), 0);
    }
    // The search's descent reads the root, inner nodes and the first leaf.
    uint32_t none = 0;
    tmcru_t probe;
    const std::string key = Key(c.from);
    index_->tm->Search(nullptr, probe, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0);
    const long before = bksport::CallCount(bksport::Call::kRead);
    EXPECT_EQ(walk(c.from), c.from == third ? fromThird : all);
    const long reads = bksport::CallCount(bksport::Call::kRead) - before;
    EXPECT_LE(reads, c.reads);
    EXPECT_GE(reads, c.reads - c.borders);
  }
}

namespace {

// What one search answers: its code, the cursor it leaves and what it
// copied out.
struct Answer {
  int result = 0;
  uint32_t leaf = 0;
  uint16_t position = 0;
  int16_t status = 0;
  std::string cursorKey, key, data;
  uint32_t keyLength = 0, dataLength = 0;
  bool operator==(const Answer& o) const {
    return result == o.result && leaf == o.leaf && position == o.position && status == o.status &&
           cursorKey == o.cursorKey && key == o.key && data == o.data && keyLength == o.keyLength &&
           dataLength == o.dataLength;
  }
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{" << a.result << " leaf " << a.leaf << " at " << a.position << " status " << a.status << " key "
             << (a.key.size() == 8 ? Number(reinterpret_cast<const unsigned char*>(a.key.data())) : 0) << "}";
}

Answer SearchFor(TM& tm, const std::string& probe, int prefix = 0, int lookAhead = 0) {
  Answer a;
  tmcru_t cursor;
  unsigned char key[8] = {}, data[4] = {};
  a.keyLength = sizeof key, a.dataLength = sizeof data;
  a.result = tm.Search(nullptr, cursor, static_cast<uint32_t>(probe.size()), Bytes(probe), key, a.keyLength, data,
                       a.dataLength, prefix, lookAhead);
  a.leaf = cursor.leaf;
  a.position = cursor.position;
  a.status = cursor.status;
  a.cursorKey.assign(reinterpret_cast<char*>(cursor.key), cursor.keyLength);
  a.key.assign(reinterpret_cast<char*>(key), sizeof key);
  a.data.assign(reinterpret_cast<char*>(data), sizeof data);
  return a;
}

// `probe` refused as damaged by a search that reads its leaf in place (the
// tree's entry count `crowded` makes its levels crowded) and by one that
// loads it (no entries counted), with as many reports; answers the search
// in place's reports.
size_t ExpectDamagedInPlaceAsLoaded(IndexFile& index, size_t crowded, const std::string& probe) {
  size_t reported = index.sink.marks.size();
  index.cache->SetStat(X_STAT_ENTRIES, crowded);
  const Answer seen = SearchFor(*index.tm, probe);
  const size_t seenReports = index.sink.marks.size() - reported;
  reported = index.sink.marks.size();
  index.cache->SetStat(X_STAT_ENTRIES, 0);
  const Answer loaded = SearchFor(*index.tm, probe);
  EXPECT_EQ(seen.result, ERR_X_DAMAGED);
  EXPECT_EQ(loaded.result, ERR_X_DAMAGED);
  EXPECT_EQ(seenReports, index.sink.marks.size() - reported);
  return seenReports;
}

}  // namespace

// A tree with many more leaves and inner nodes than the cache holds:
// searches that read the uncached nodes of those levels in place answer
// exactly as the searches through loaded nodes do, for every key, the
// keys between them inside a leaf and across leaves, before the first and
// beyond the last, leaves of one entry, prefix and look-ahead searches,
// and after splits and deletes; the leaves read in place stay out of the
// cache, and a cursor left by such a search steps on. A damaged node
// gives the load's answer and report.
TEST_F(SmallTree, SearchesReadingUncachedNodesInPlaceAnswerAsLoadedNodes) {
  Make(4);
  IndexFile& index = *index_;
  TM& tm = *index.tm;
  std::set<uint32_t> oracle;
  std::mt19937 random(20261229);
  std::vector<uint32_t> numbers;
  for (uint32_t n = 1; n <= 400; ++n) numbers.push_back(n * 3);
  std::shuffle(numbers.begin(), numbers.end(), random);
  for (uint32_t n : numbers) {
    ASSERT_EQ(Insert(index, n), 0);
    oracle.insert(n);
  }
  for (uint32_t n : numbers)
    if (random() % 3 == 0) {
      ASSERT_EQ(Remove(index, n), 0);
      oracle.erase(n);
    }
  ASSERT_EQ(index.cache->WriteBackAll(), 0);
  const Leaves leaves = CheckTree(index);
  ASSERT_GE(RootLevel(index), 3);
  ASSERT_TRUE(std::any_of(leaves.begin(), leaves.end(), [](const std::vector<uint32_t>& l) { return l.size() == 1; }));
  // The entry count makes the leaves and the level above them crowded.
  const auto crowded = [&](bool on) { index.cache->SetStat(X_STAT_ENTRIES, on ? oracle.size() : 0); };
  const std::vector<uint32_t> leafIds = LeafIds(index);
  ASSERT_EQ(leafIds.size(), leaves.size());
  const auto cachedLeaves = [&]() {
    std::set<uint32_t> held;
    for (uint32_t id : leafIds)
      if (index.cache->Find(id) != nullptr) held.insert(id);
    return held;
  };
  const uint32_t last = *oracle.rbegin();
  for (uint32_t n = 0; n <= last + 2; ++n) {
    SCOPED_TRACE(n);
    const std::string probe = Key(n);
    crowded(false);
    const Answer loaded = SearchFor(tm, probe);
    crowded(true);
    const std::set<uint32_t> before = cachedLeaves();
    const Answer seen = SearchFor(tm, probe);
    ASSERT_EQ(seen, loaded);
    // No leaf came in (the upper levels' loads may push some out).
    const std::set<uint32_t> after = cachedLeaves();
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
    // Against the oracle: the key itself, else the next one copied out.
    const auto next = oracle.lower_bound(n);
    EXPECT_EQ(seen.result, oracle.count(n) != 0 ? 0 : ERR_X_NOT_FOUND);
    const int16_t status = seen.result == 0            ? 0
                           : next == oracle.end()      ? X_AFTER_LAST
                           : next == oracle.begin()    ? X_BEFORE_FIRST
                                                       : ERR_X_NOT_FOUND;
    EXPECT_EQ(seen.status, status);
    if (next != oracle.end()) {
      EXPECT_EQ(Number(reinterpret_cast<const unsigned char*>(seen.key.data())), *next);
      EXPECT_EQ(Number(reinterpret_cast<const unsigned char*>(seen.data.data()), 4), *next ^ 0x5A5A5A5Au);
    }
    // Prefix and look-ahead searches by the key's first seven bytes.
    const std::string shorter = probe.substr(0, 7);
    for (const auto& [prefix, lookAhead] : {std::pair<int, int>{1, 0}, {0, 1}}) {
      crowded(false);
      const Answer plain = SearchFor(tm, shorter, prefix, lookAhead);
      crowded(true);
      EXPECT_EQ(SearchFor(tm, shorter, prefix, lookAhead), plain) << prefix << lookAhead;
    }
  }
  // Loaded nodes do enter the cache.
  crowded(false);
  for (uint32_t n : oracle) SearchFor(tm, Key(n));
  EXPECT_FALSE(cachedLeaves().empty());
  // A cursor of a search in place steps on.
  crowded(true);
  for (auto at = oracle.begin(); std::next(at) != oracle.end(); std::advance(at, 7)) {
    tmcru_t cursor;
    uint32_t none = 0;
    unsigned char key[8];
    uint32_t keyLength = sizeof key;
    const std::string probe = Key(*at + 1);
    ASSERT_EQ(tm.Search(nullptr, cursor, 8, Bytes(probe), nullptr, none, nullptr, none, 0, 0), ERR_X_NOT_FOUND);
    int32_t steps = 1;
    ASSERT_EQ(tm.Step(nullptr, cursor, steps, key, keyLength, nullptr, none), 0);
    EXPECT_EQ(Number(key), *std::next(at));
    if (std::distance(at, oracle.end()) <= 7) break;
  }
  // Damaged leaves the cache does not hold: used bytes that do not match
  // the count, a record whose checksum fails.
  ASSERT_EQ(index.cache->WriteBackAll(), 0);
  index.cache->Clear(0);
  size_t damagedUsed = leaves.size() - 3, damagedSum = 2;
  while (leaves[damagedUsed].empty()) --damagedUsed;
  while (leaves[damagedSum].empty()) ++damagedSum;
  for (size_t at : {damagedUsed, damagedSum}) ASSERT_EQ(index.cache->Find(leafIds[at]), nullptr);
  DamageUsedBytes(index, leafIds[damagedUsed]);
  ASSERT_EQ(BlkInvalidateCrc(index.Handle(), leafIds[damagedSum], nullptr), 0);
  for (size_t at : {damagedUsed, damagedSum}) {
    SCOPED_TRACE(at);
    ExpectDamagedInPlaceAsLoaded(index, oracle.size(), Key(leaves[at][0]));
  }
}

namespace {

// The node cache's released nodes from least to most recently released.
std::vector<uint32_t> ReleasedIds(IndexFile& index) {
  std::vector<uint32_t> ids;
  for (XObj* node = index.cache->FirstReleased(); node != nullptr; node = XObjMgr::NextReleased(node)) {
    ids.push_back(node->GetId());
    EXPECT_EQ(node->GetLinkCount(), 0u);
  }
  return ids;
}

}  // namespace

// Two equal trees over caches of a few nodes: a search that passes the
// cached inner nodes without links leaves each cache as a lookup through
// fetched and released nodes leaves the other (the released list in the
// same order, the same nodes cached), through keys found and missed,
// inserts that split nodes in between, and a cache filled to its limit.
TEST_F(SmallTree, SearchesPassingCachedInnerNodesLeaveTheCacheAsFetchingThemDoes) {
  for (const uint32_t limit : {4u, 12u, 64u}) {
    SCOPED_TRACE(limit);
    TreeSetup setup;
    setup.nodeSize = 60;
    setup.limit = limit;
    IndexFile searched(Path("searched" + std::to_string(limit) + ".idx"));
    IndexFile fetched(Path("fetched" + std::to_string(limit) + ".idx"));
    for (IndexFile* index : {&searched, &fetched}) {
      ASSERT_EQ(index->Create(setup), 0);
      ASSERT_EQ(index->tm->Create(nullptr), 0);
    }
    std::mt19937 random(limit);
    std::vector<uint32_t> numbers;
    for (uint32_t n = 1; n <= 300; ++n) numbers.push_back(n * 4);
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (uint32_t n : numbers) {
      ASSERT_EQ(Insert(searched, n), 0);
      ASSERT_EQ(Insert(fetched, n), 0);
    }
    for (IndexFile* index : {&searched, &fetched}) ASSERT_EQ(index->cache->WriteBackAll(), 0);
    ASSERT_GE(RootLevel(searched), 3);
    ASSERT_EQ(ReleasedIds(searched), ReleasedIds(fetched));
    for (int round = 0; round < 400; ++round) {
      SCOPED_TRACE(round);
      const uint32_t n = static_cast<uint32_t>(random() % 1250);
      if (round % 50 == 49) {
        // A key between the others: splits and dirty nodes in both trees.
        ASSERT_EQ(Insert(searched, n * 4 + 1), 0);
        ASSERT_EQ(Insert(fetched, n * 4 + 1), 0);
      }
      // No leaf hint: both lookups go down from the root. No level is
      // crowded, so that the search loads what the other fetches.
      searched.cache->Touch();
      fetched.cache->Touch();
      searched.cache->SetStat(X_STAT_ENTRIES, 0);
      const std::string probe = Key(n);
      const Answer answer = SearchFor(*searched.tm, probe);
      tmcru_t cursor;
      std::memcpy(cursor.key, probe.data(), probe.size());
      cursor.keyLength = static_cast<uint8_t>(probe.size());
      cursor.status = 0;
      unsigned char key[8];
      uint32_t keyLength = sizeof key, none = 0;
      EXPECT_EQ(fetched.tm->Get(nullptr, cursor, key, keyLength, nullptr, none), answer.result);
      EXPECT_EQ(ReleasedIds(searched), ReleasedIds(fetched));
      EXPECT_EQ(searched.cache->CachedCount(), fetched.cache->CachedCount());
    }
  }
}

// Leaves read in place from pages that the file's read cache holds and
// whose records were found right before: a leaf damaged afterwards through
// the handle (its used bytes disagreeing with its count, its checksum
// spoiled) is refused by a search in place as by a search that loads it,
// with the same report, however often the page was read before; the
// leaves around it still answer.
TEST_F(SmallTree, ADamagedLeafInACheckedCachedPageIsRefusedAsALoadRefusesIt) {
  Make(4);
  IndexFile& index = *index_;
  TM& tm = *index.tm;
  std::set<uint32_t> oracle;
  ASSERT_NO_FATAL_FAILURE(InsertEvenKeys(200, oracle));
  ASSERT_NE(index.Handle()->tbh->cache, nullptr);
  const Leaves leaves = CheckTree(index);
  const std::vector<uint32_t> leafIds = LeafIds(index);
  ASSERT_EQ(leafIds.size(), leaves.size());
  const auto crowded = [&](bool on) { index.cache->SetStat(X_STAT_ENTRIES, on ? oracle.size() : 0); };
  const struct {
    const char* name;
    size_t leaf;
    bool checksum;  // else the used bytes
  } damages[] = {
      {"used bytes", leaves.size() - 4, false},
      {"checksum", 5, true},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    ASSERT_FALSE(leaves[d.leaf].empty());
    index.cache->Clear(0);
    crowded(true);
    // Read in place (and found right) from the cached page again and again.
    for (int pass = 0; pass < 3; ++pass)
      for (size_t at = d.leaf - 1; at <= d.leaf + 1; ++at)
        for (uint32_t key : leaves[at]) ASSERT_EQ(SearchFor(tm, Key(key)).result, 0) << pass << " " << key;
    ASSERT_EQ(index.cache->Find(leafIds[d.leaf]), nullptr);
    if (d.checksum) {
      ASSERT_EQ(BlkInvalidateCrc(index.Handle(), leafIds[d.leaf], nullptr), 0);
    } else {
      DamageUsedBytes(index, leafIds[d.leaf]);
    }
    const std::string probe = Key(leaves[d.leaf][0]);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      EXPECT_EQ(ExpectDamagedInPlaceAsLoaded(index, oracle.size(), probe), d.checksum ? 1u : 0u);
    }
    crowded(true);
    for (size_t at : {d.leaf - 1, d.leaf + 1})
      for (uint32_t key : leaves[at]) EXPECT_EQ(SearchFor(tm, Key(key)).result, 0) << key;
  }
}

// A damaged file's pointers may lead back up to the root, skip a level,
// close the leaf chain into a ring or lead from a leaf to an inner node.
// Every operation that meets one refuses the tree with -1507 instead of
// walking on for ever (or through the wrong nodes). Each case runs in a
// child that an alarm ends.
TEST_F(SmallTree, PointersOfADamagedTreeThatLeadUpOrAroundAreRefused) {
  enum Damage {
    kRootToRoot,
    kStoredRootToRoot,
    kRootToFirstLeaf,
    kFirstLeafOnToItself,
    kLastLeafBackToItself,
    kRing,
    kLeafToRoot
  };
  const uint32_t kKeys = 100;  // the even keys 2 to 200: a root of level 3
  const std::string below = Key(1), beyond = Key(1000);
  // `atEnd`: a cursor after the last entry, taken before the damage.
  using Op = std::function<int(TM&, tmcru_t& atEnd)>;
  unsigned char key[8], data[8];
  uint32_t keyLength = sizeof key, dataLength = sizeof data;
  const Op first = [&](TM& tm, tmcru_t&) {
    tmcru_t cursor;
    return tm.First(nullptr, cursor, key, keyLength, data, dataLength);
  };
  const Op last = [&](TM& tm, tmcru_t&) {
    tmcru_t cursor;
    return tm.Last(nullptr, cursor, key, keyLength, data, dataLength);
  };
  const auto find = [&](const std::string& wanted) {
    return Op([&, wanted](TM& tm, tmcru_t&) { return tm.Find(nullptr, 8, Bytes(wanted), key, keyLength, data, dataLength); });
  };
  // Keys after the last one, until the last leaf is full and the insert
  // goes down the recursive update.
  const Op insert = [&](TM& tm, tmcru_t&) {
    int result = 0;
    for (uint32_t n = 2 * kKeys + 1; result == 0 && n < 2 * kKeys + 8; ++n) {
      tmcru_t cursor;
      result = tm.Insert(nullptr, cursor, 8, Bytes(Key(n)), 4, Bytes(Key(n, 4)));
    }
    return result;
  };
  const Op drop = [&](TM& tm, tmcru_t&) { return tm.Drop(nullptr); };
  const Op stepToTheEnd = [&](TM& tm, tmcru_t&) {
    tmcru_t cursor;
    int result = tm.First(nullptr, cursor, key, keyLength, data, dataLength);
    int32_t steps = INT32_MAX;
    return result != 0 ? result : tm.Step(nullptr, cursor, steps, key, keyLength, data, dataLength);
  };
  // A cursor stepped one entry per call, as an application iterates.
  const Op singleSteps = [&](TM& tm, tmcru_t&) {
    tmcru_t cursor;
    int result = tm.First(nullptr, cursor, key, keyLength, data, dataLength);
    for (uint32_t i = 0; result == 0 && i < 4 * kKeys; ++i) {
      int32_t steps = 1;
      result = tm.Step(nullptr, cursor, steps, key, keyLength, data, dataLength);
    }
    return result;
  };
  const Op walk = [&](TM& tm, tmcru_t&) {
    tmcru_t cursor;
    int result = tm.First(nullptr, cursor, key, keyLength, data, dataLength);
    return result != 0 ? result : tm.Walk(nullptr, cursor, [](const XEntryRun&, uint32_t&) { return true; });
  };
  // The cursor after the last entry re-found after a change: along the
  // next links to the last leaf.
  const Op stepBackFromTheEnd = [&](TM& tm, tmcru_t& atEnd) {
    index_->cache->Touch();
    int32_t steps = -1;
    return tm.Step(nullptr, atEnd, steps, key, keyLength, data, dataLength);
  };
  const struct {
    const char* name;
    Damage damage;
    Op op;
  } cases[] = {
      {"first, every root pointer names the root", kRootToRoot, first},
      {"last, every root pointer names the root", kRootToRoot, last},
      {"find, every root pointer names the root", kRootToRoot, find(Key(40))},
      {"insert, every root pointer names the root", kRootToRoot, insert},
      {"drop, every root pointer names the root", kRootToRoot, drop},
      {"first, the stored root's leading pointer names the root", kStoredRootToRoot, first},
      {"find, the stored root's leading pointer names the root", kStoredRootToRoot, find(below)},
      {"first, the root's pointers skip to a leaf", kRootToFirstLeaf, first},
      {"find, the root's pointers skip to a leaf", kRootToFirstLeaf, find(Key(40))},
      {"first, the empty first leaf links on to itself", kFirstLeafOnToItself, first},
      {"find, the empty first leaf links on to itself", kFirstLeafOnToItself, find(below)},
      {"last, the empty last leaf links back to itself", kLastLeafBackToItself, last},
      {"find, the last leaf links on to the first", kRing, find(beyond)},
      {"step, the last leaf links on to the first", kRing, stepToTheEnd},
      {"walk, the last leaf links on to the first", kRing, walk},
      {"steps of one entry, the last leaf links on to the first", kRing, singleSteps},
      {"step back, the last leaf links on to the first", kRing, stepBackFromTheEnd},
      {"step, the last leaf links on to the root", kLeafToRoot, stepToTheEnd},
      {"walk, the last leaf links on to the root", kLeafToRoot, walk},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(8, 60, "damaged" + std::to_string(made++) + ".idx"));
    IndexFile& index = *index_;
    for (uint32_t n = 1; n <= kKeys; ++n) ASSERT_EQ(Insert(index, n * 2), 0);
    ASSERT_EQ(RootLevel(index), 3);
    tmcru_t atEnd;
    uint32_t none = 0;
    ASSERT_EQ(index.tm->Search(nullptr, atEnd, 8, Bytes(beyond), nullptr, none, nullptr, none, 0, 0), ERR_X_NOT_FOUND);
    ASSERT_EQ(atEnd.status, X_AFTER_LAST);
    const std::vector<uint32_t> leaves = LeafIds(index);
    ASSERT_GE(leaves.size(), 3u);
    // The damage, made in the cached nodes as a read of the file would
    // bring it.
    const auto change = [&](uint32_t id, const std::function<void(IndObj*)>& how) {
      int error = 0;
      XObj* node = index.cache->GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
      ASSERT_NE(node, nullptr) << error;
      how(node->AsIndObj());
      node->Release(nullptr);
    };
    const auto pointTo = [&](uint32_t target) {
      return [target](IndObj* node) {
        for (uint16_t i = 0; i < node->GetEntryCount(); ++i) ASSERT_EQ(node->SetChildAt(nullptr, i, target), 0);
      };
    };
    const auto empty = [](IndObj* node) {
      while (node->GetEntryCount() > 0) ASSERT_EQ(node->RemoveAt(nullptr, 0), 0);
    };
    switch (c.damage) {
      case kRootToRoot:
        change(root_, pointTo(root_));
        break;
      case kStoredRootToRoot: {
        // In the file, read again into an empty cache.
        ASSERT_EQ(index.cache->WriteBackAll(), 0);
        const uint32_t length = index.file.recHdSize + 60;
        std::vector<unsigned char> record(std::max(length, BlkCRecSize(index.Handle(), 60)));
        uint32_t got = 0;
        const uint8_t kind = static_cast<uint8_t>(index.file.mode | BLK_KIND_USER);
        ASSERT_GE(BlkCRead(index.Handle(), root_, length, record.data(), got, kind, nullptr), 0);
        XPutImageLong(record.data() + index.file.recHdSize + XN_LEADING, root_, XByteOrder(index.file.byteOrder));
        ASSERT_EQ(BlkCUpd(index.Handle(), root_, length, record.data(), kind, nullptr), 0);
        index.cache->Clear(0);
        break;
      }
      case kRootToFirstLeaf:
        change(root_, pointTo(leaves.front()));
        break;
      case kFirstLeafOnToItself:
        change(leaves.front(), [&](IndObj* node) {
          empty(node);
          node->SetNext(nullptr, leaves.front());
        });
        break;
      case kLastLeafBackToItself:
        change(leaves.back(), [&](IndObj* node) {
          empty(node);
          node->SetPrev(nullptr, leaves.back());
        });
        break;
      case kRing:
        change(leaves.back(), [&](IndObj* node) { node->SetNext(nullptr, leaves.front()); });
        break;
      case kLeafToRoot:
        change(leaves.back(), [&](IndObj* node) { node->SetNext(nullptr, root_); });
        break;
    }
    const std::string answer = InChild([&]() {
      alarm(10);
      return std::to_string(c.op(*index.tm, atEnd));
    });
    EXPECT_EQ(answer, std::to_string(ERR_X_NOT_IN_TREE));
  }
}

// An insert into a full leaf whose sibling link is damaged (it names the
// root) fails; the leaf kept the new entry beyond its size in the cache,
// where its write-back then failed (an eviction aborted the process). The
// leaf now gives the entry back: it holds what it held, and is written.
TEST_F(SmallTree, AFullLeafThatCannotSettleGivesTheNewEntryBack) {
  Make();
  IndexFile& index = *index_;
  for (uint32_t n = 1; n <= 6; ++n) ASSERT_EQ(Insert(index, n), 0);
  ASSERT_EQ(CheckTree(index), (Leaves{{1, 2, 3}, {4, 5, 6}}));
  const uint32_t full = LeafIds(index).back();
  ASSERT_NO_FATAL_FAILURE(Change(full, [&](IndObj* leaf) { leaf->SetPrev(nullptr, root_); }));
  EXPECT_EQ(Insert(index, 7), ERR_X_NOT_IN_TREE);
  ExpectHolds(full, 3);
  EXPECT_EQ(index.cache->WriteBackAll(), 0);
  EXPECT_EQ(Short(index.Image(full, 60), XN_COUNT, index.file.byteOrder), 3u);
  EXPECT_EQ(Remove(index, 7), ERR_X_NOT_FOUND);
}

// The same one level up: a full inner node that takes the separator of its
// child's split and cannot settle (the pointer to its left sibling is
// damaged and names a leaf) kept the separator beyond its size. It now
// gives it back; the child's split stays as written.
TEST_F(SmallTree, AFullInnerNodeThatCannotSettleGivesTheSeparatorBack) {
  Make(64);
  IndexFile& index = *index_;
  for (uint32_t n = 1; n <= 60; ++n) ASSERT_EQ(Insert(index, n * 10), 0);
  ASSERT_EQ(RootLevel(index), 2);
  const auto child = [&](uint32_t id, uint16_t at) {
    uint32_t found = 0;
    Change(id, [&](IndObj* node) { EXPECT_EQ(node->ChildAt(at, found), 0); });
    return found;
  };
  // The root's second child is full: five children, each a full leaf.
  const uint32_t inner = child(root_, 1);
  ASSERT_NO_FATAL_FAILURE(ExpectHolds(inner, 5));
  const uint32_t leaf = child(inner, 2);
  uint32_t first = 0;
  ASSERT_NO_FATAL_FAILURE(Change(leaf, [&](IndObj* node) {
    int error = 0;
    ASSERT_EQ(node->GetEntryCount(), 3u);
    first = Number(node->KeyAt(0, error));
  }));
  // The root's pointer to the inner node's left sibling names a leaf.
  ASSERT_NO_FATAL_FAILURE(Change(root_, [&](IndObj* node) { ASSERT_EQ(node->SetChildAt(nullptr, 0, leaf), 0); }));
  EXPECT_EQ(Insert(index, first + 5), ERR_X_NOT_IN_TREE);
  ExpectHolds(inner, 5);
  EXPECT_EQ(index.cache->WriteBackAll(), 0);
}

// Keys that follow the last one into its leaf are taken there without the
// way down; each must still land where the way down leads, and a search
// must still answer as from the root. Runs up and down, two runs into
// different leaves in turn, a run into the gaps of a filled tree, and runs
// broken by deletes and by searches, each checked against an oracle after
// every step: the search of the key just stored, of the next missing key
// (the entry copied out is the following one, or the end), and the tree's
// shape.
TEST_F(SmallTree, KeysFollowingTheLastIntoItsLeafLandWhereTheWayDownLeads) {
  struct Step {
    char op;  // 'i' insert, 'd' delete, 's' search only
    uint32_t key;
  };
  auto run = [](uint32_t from, uint32_t count, int32_t stride, char op = 'i') {
    std::vector<Step> steps;
    for (uint32_t n = 0; n < count; ++n) steps.push_back({op, static_cast<uint32_t>(from + stride * int32_t(n))});
    return steps;
  };
  auto join = [](std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  std::vector<Step> alternating;
  for (uint32_t n = 1; n <= 60; ++n) {
    alternating.push_back({'i', n});
    alternating.push_back({'i', 1000 + n});
  }
  std::vector<Step> broken;
  for (uint32_t n = 1; n <= 90; ++n) {
    broken.push_back({'i', n * 2});
    if (n % 3 == 0) broken.push_back({'d', n * 2 - 2});
    if (n % 4 == 0) broken.push_back({'s', n * 2 - 5});
  }
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"up", run(1, 150, 1)},
      {"down", run(300, 150, -1)},
      {"two runs in turn", alternating},
      {"into the gaps", join({run(10, 40, 10), run(11, 60, 1), run(401, 30, 1)})},
      {"broken by deletes and searches", broken},
      {"up after the last was deleted", join({run(1, 40, 1), run(40, 10, -1, 'd'), run(31, 40, 1)})},
      {"up after the right end went", join({run(1, 60, 1), run(31, 30, 1, 'd'), run(61, 20, 1)})},
      {"up after the left end went", join({run(1, 60, 1), run(1, 40, 1, 'd'), run(61, 20, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    index_.reset();
    std::remove(Path().c_str());
    Make();
    IndexFile& index = *index_;
    TM& tm = *index.tm;
    std::set<uint32_t> oracle;
    for (const Step& step : c.steps) {
      if (step.op == 'i') {
        ASSERT_EQ(Insert(index, step.key), oracle.count(step.key) ? ERR_X_KEY_PRESENT : 0) << step.key;
        oracle.insert(step.key);
      } else if (step.op == 'd') {
        ASSERT_EQ(Remove(index, step.key), oracle.count(step.key) ? 0 : ERR_X_NOT_FOUND) << step.key;
        oracle.erase(step.key);
      }
      for (uint32_t probe : {step.key, step.key + 1}) {
        // A tree maintenance of its own over the same tree has no leaf of a
        // last key: it searches from the root.
        TM fromRoot(&index.tree);
        tmcru_t cursor, rooted;
        unsigned char key[8] = {}, rootedKey[8] = {};
        uint32_t keyLength = sizeof key, rootedLength = sizeof rootedKey, none = 0;
        std::string text = Key(probe);
        const int answer = tm.Search(nullptr, cursor, 8, Bytes(text), key, keyLength, nullptr, none, 0, 0);
        const int expected =
            fromRoot.Search(nullptr, rooted, 8, Bytes(text), rootedKey, rootedLength, nullptr, none, 0, 0);
        ASSERT_EQ(answer, expected) << probe;
        ASSERT_EQ(cursor.status, rooted.status) << probe;
        ASSERT_EQ(cursor.leaf, rooted.leaf) << probe;
        ASSERT_EQ(cursor.position, rooted.position) << probe;
        auto at = oracle.lower_bound(probe);
        ASSERT_EQ(answer, at != oracle.end() && *at == probe ? 0 : ERR_X_NOT_FOUND) << probe;
        if (at != oracle.end()) {
          ASSERT_EQ(Number(key), *at) << probe;
        } else {
          ASSERT_EQ(cursor.status, X_AFTER_LAST) << probe;
        }
      }
      std::vector<uint32_t> leafKeys;
      for (const auto& leaf : CheckTree(index)) leafKeys.insert(leafKeys.end(), leaf.begin(), leaf.end());
      ASSERT_EQ(leafKeys, std::vector<uint32_t>(oracle.begin(), oracle.end()));
    }
    ExpectWalks(index, oracle);
  }
}

TEST_F(SmallTree, EmptyTreeCursors) {
  Make();
  TM& tm = *index_->tm;
  tmcru_t cursor;
  unsigned char key[8];
  uint32_t keyLength = sizeof key, none = 0;
  EXPECT_EQ(tm.First(nullptr, cursor, key, keyLength, nullptr, none), X_AFTER_LAST);
  EXPECT_EQ(cursor.status, X_AFTER_LAST);
  int32_t steps = 1;
  // A cursor left by a failed First can still be stepped. Each direction answers with its own end
  // code, and no step is counted.
  EXPECT_EQ(tm.Step(nullptr, cursor, steps, key, keyLength, nullptr, none), X_AFTER_LAST);
  EXPECT_EQ(steps, 0);
  steps = -1;
  EXPECT_EQ(tm.Step(nullptr, cursor, steps, key, keyLength, nullptr, none), X_BEFORE_FIRST);
  EXPECT_EQ(tm.Last(nullptr, cursor, key, keyLength, nullptr, none), X_BEFORE_FIRST);
  EXPECT_EQ(cursor.status, X_BEFORE_FIRST);
  std::string probe = Key(3);
  EXPECT_EQ(tm.Search(nullptr, cursor, 8, Bytes(probe), key, keyLength, nullptr, none, 0, 0), ERR_X_NOT_FOUND);
  // The returned code and the cursor's status differ: the search says not found, while the status
  // says where the key would lie. In an empty tree that is after the last entry.
  EXPECT_EQ(cursor.status, X_AFTER_LAST);
  EXPECT_EQ(tm.Get(nullptr, cursor, key, keyLength, nullptr, none), ERR_X_NOT_FOUND);
}

// A leaf of 60 bytes whose last entry goes stays in the tree empty (its 15
// bytes are not below a quarter of the node). A cursor stepped before the
// first entry stands on that empty first leaf: a step of none leaves it
// there, and the next step forward lands on the first entry.
TEST_F(SmallTree, NoStepBeforeAnEmptyFirstLeafStaysBeforeTheFirstEntry) {
  Make();
  IndexFile& index = *index_;
  for (uint32_t n = 1; n <= 12; ++n) ASSERT_EQ(Insert(index, n), 0);
  const Leaves before = CheckTree(index);
  ASSERT_GE(before.size(), 2u);
  for (uint32_t n : before[0]) ASSERT_EQ(Remove(index, n), 0);
  const Leaves after = CheckTree(index);
  ASSERT_EQ(after.size(), before.size());
  ASSERT_TRUE(after[0].empty());
  const uint32_t first = after[1][0];
  TM& tm = *index.tm;
  tmcru_t cursor;
  unsigned char key[8];
  uint32_t keyLength = sizeof key, none = 0;
  ASSERT_EQ(tm.First(nullptr, cursor, key, keyLength, nullptr, none), 0);
  ASSERT_EQ(Number(key), first);
  struct Case {
    int32_t steps;
    int answer;
    int32_t done;
    int16_t status;
    uint32_t landed;  // 0: no entry
  } cases[] = {
      {-1, X_BEFORE_FIRST, 0, X_BEFORE_FIRST, 0}, {0, X_BEFORE_FIRST, 0, X_BEFORE_FIRST, 0},
      {0, X_BEFORE_FIRST, 0, X_BEFORE_FIRST, 0},  {1, 0, 1, 0, first},
      {-1, X_BEFORE_FIRST, 0, X_BEFORE_FIRST, 0}, {0, X_BEFORE_FIRST, 0, X_BEFORE_FIRST, 0},
      {2, 0, 2, 0, after[1].size() > 1 ? after[1][1] : after[2][0]},
  };
  for (const Case& c : cases) {
    int32_t steps = c.steps;
    keyLength = sizeof key;
    std::memset(key, 0, sizeof key);
    EXPECT_EQ(tm.Step(nullptr, cursor, steps, key, keyLength, nullptr, none), c.answer) << c.steps;
    EXPECT_EQ(steps, c.done) << c.steps;
    EXPECT_EQ(cursor.status, c.status) << c.steps;
    if (c.landed != 0) {
      EXPECT_EQ(Number(key), c.landed) << c.steps;
    }
  }
}

TEST_F(SmallTree, SearchPositionsStatusesAndCopyOut) {
  Make();
  IndexFile& index = *index_;
  for (uint32_t n = 1; n <= 12; ++n) ASSERT_EQ(Insert(index, n * 10), 0);
  TM& tm = *index.tm;
  struct Case {
    uint32_t key;
    int answer;
    int16_t status;
    // A missing key copies out the next larger entry: 55 gives 60, and 5 gives 10 although its
    // status is before the first. Above 120 nothing follows, so the buffers are not compared for
    // 125.
    uint32_t at;  // the entry copied out, 0 for none
  } cases[] = {{50, 0, 0, 50}, {55, ERR_X_NOT_FOUND, ERR_X_NOT_FOUND, 60}, {5, ERR_X_NOT_FOUND, X_BEFORE_FIRST, 10},
               {125, ERR_X_NOT_FOUND, X_AFTER_LAST, 0}, {30, 0, 0, 30}, {35, ERR_X_NOT_FOUND, ERR_X_NOT_FOUND, 40}};
  for (const Case& c : cases) {
    tmcru_t cursor;
    unsigned char key[8] = {}, data[4] = {};
    uint32_t keyLength = sizeof key, dataLength = sizeof data;
    std::string probe = Key(c.key);
    EXPECT_EQ(tm.Search(nullptr, cursor, 8, Bytes(probe), key, keyLength, data, dataLength, 0, 0), c.answer) << c.key;
    EXPECT_EQ(cursor.status, c.status) << c.key;
    if (c.at != 0) {
      EXPECT_EQ(Number(key), c.at) << c.key;
      EXPECT_EQ(Number(data, 4), c.at ^ 0x5A5A5A5Au) << c.key;
    }
  }
  tmcru_t cursor;
  std::string probe = Key(70);
  unsigned char key[8];
  uint32_t keyLength = 4, none = 0;
  // The short buffer fails the copy but not the positioning: the needed length comes back, and the
  // cursor stays on 70 for the Get and UpdateData below.
  EXPECT_EQ(tm.Search(nullptr, cursor, 8, Bytes(probe), key, keyLength, nullptr, none, 0, 0), ERR_X_BUFFER_SHORT);
  EXPECT_EQ(keyLength, 8u);
  unsigned char data[4];
  uint32_t dataLength = 3;
  // Length 0 leaves the key out, so the shortage reported next can only be that of the data.
  keyLength = 0;
  EXPECT_EQ(tm.Get(nullptr, cursor, key, keyLength, data, dataLength), ERR_X_BUFFER_SHORT);
  EXPECT_EQ(dataLength, 4u);
  EXPECT_EQ(keyLength, 0u);
  // UpdateData rewrites the data in place; without the key there is nothing to update.
  const unsigned char fresh[4] = {9, 8, 7, 6};
  ASSERT_EQ(tm.UpdateData(nullptr, cursor, 4, fresh), 0);
  tmcru_t other;
  dataLength = sizeof data;
  ASSERT_EQ(tm.Search(nullptr, other, 8, Bytes(probe), nullptr, none, data, dataLength, 0, 0), 0);
  EXPECT_EQ(std::memcmp(data, fresh, 4), 0);
  ASSERT_EQ(tm.Delete(nullptr, other), 0);
  // The key was deleted through the other cursor. UpdateData answers this with ERR_X_KEY_PRESENT,
  // not with the ERR_X_NOT_FOUND that a repeated Delete gives.
  EXPECT_EQ(tm.UpdateData(nullptr, cursor, 4, fresh), ERR_X_KEY_PRESENT);
  EXPECT_EQ(Insert(index, 80), ERR_X_KEY_PRESENT);
  CheckTree(index);
}

// The insert of a present key hands over the entry's data, its cursor on
// the entry as a search of the key leaves one, and changes no entry; a
// buffer too short for the data, or the insert of a new key, takes nothing
// (length 0).
TEST_F(SmallTree, AnInsertOfAPresentKeyHandsOverItsDataAsASearchDoes) {
  Make();
  IndexFile& index = *index_;
  for (uint32_t n = 1; n <= 12; ++n) ASSERT_EQ(Insert(index, n * 10), 0);
  const Leaves before = CheckTree(index);
  TM& tm = *index.tm;
  const unsigned char fresh[4] = {1, 2, 3, 4};
  for (const uint32_t key : {10u, 60u, 70u, 120u}) {
    SCOPED_TRACE(key);
    const std::string probe = Key(key);
    tmcru_t searched, inserted;
    unsigned char expected[4] = {}, data[8] = {};
    uint32_t none = 0, expectedLength = sizeof expected, dataLength = sizeof data;
    ASSERT_EQ(tm.Search(nullptr, searched, 8, Bytes(probe), nullptr, none, expected, expectedLength, 0, 0), 0);
    EXPECT_EQ(tm.Insert(nullptr, inserted, 8, Bytes(probe), 4, fresh, data, &dataLength), ERR_X_KEY_PRESENT);
    EXPECT_EQ(dataLength, 4u);
    EXPECT_EQ(Number(data, 4), key ^ 0x5A5A5A5Au);
    EXPECT_EQ(inserted.leaf, searched.leaf);
    EXPECT_EQ(inserted.position, searched.position);
    EXPECT_EQ(inserted.status, 0);
    EXPECT_EQ(inserted.changes, searched.changes);
    EXPECT_EQ(inserted.keyLength, searched.keyLength);
    EXPECT_EQ(std::memcmp(inserted.key, searched.key, 8), 0);
    unsigned char shortBuffer[3] = {};
    uint32_t shortLength = sizeof shortBuffer;
    EXPECT_EQ(tm.Insert(nullptr, inserted, 8, Bytes(probe), 4, fresh, shortBuffer, &shortLength), ERR_X_KEY_PRESENT);
    EXPECT_EQ(shortLength, 0u);
  }
  EXPECT_EQ(CheckTree(index), before);
  // A key that goes in hands nothing over.
  tmcru_t cursor;
  unsigned char data[8] = {};
  uint32_t dataLength = sizeof data;
  const std::string probe = Key(65);
  EXPECT_EQ(tm.Insert(nullptr, cursor, 8, Bytes(probe), 4, fresh, data, &dataLength), 0);
  EXPECT_EQ(dataLength, 0u);
}

// Changes inside a file transaction stay in the cache until the write-back.
TEST_F(TreeTest, InsertsInsideAFileTransaction) {
  TreeSetup setup;
  setup.transactions = true;
  setup.nodeSize = 60;
  IndexFile index(Path());
  ASSERT_EQ(index.Create(setup), 0);
  ASSERT_EQ(index.tm->Create(nullptr), 0);
  ASSERT_GE(index.Manager()->Begin(nullptr, 0, 1), 0);
  std::set<uint32_t> oracle;
  for (uint32_t n = 1; n <= 40; ++n) {
    // 41 is prime, so n * 7 % 41 gives each number from 1 to 40 once in scattered order: 7, 14,
    // 21, 28, 35, 1, 8. No insert meets a duplicate.
    ASSERT_EQ(Insert(index, n * 7 % 41), 0);
    oracle.insert(n * 7 % 41);
  }
  EXPECT_GT(index.cache->DirtyCount(), 0u);
  ExpectWalks(index, oracle);
  ASSERT_EQ(index.cache->WriteBackAll(), 0);
  EXPECT_EQ(index.cache->DirtyCount(), 0u);
  ASSERT_GE(index.Manager()->Commit(nullptr, 0, 1), 0);
  // The first walk ran while changed blocks were still in the cache. This one follows the
  // write-back, the commit and the clearing, and must find the same entries.
  index.cache->Clear(0);
  ExpectWalks(index, oracle);
  CheckTree(index);
}

namespace {

// A plain tree and one under a file transaction manager, created alike
// with `nodeSize`-byte nodes, each cache keeping 16 released nodes; the
// second's file transaction begun.
void CreatePair(IndexFile& plain, IndexFile& changed, uint16_t nodeSize) {
  TreeSetup setup;
  setup.nodeSize = nodeSize;
  setup.limit = 16;
  ASSERT_EQ(plain.Create(setup), 0);
  setup.transactions = true;
  ASSERT_EQ(changed.Create(setup), 0);
  ASSERT_EQ(plain.tm->Create(nullptr), 0);
  ASSERT_EQ(changed.tm->Create(nullptr), 0);
  ASSERT_GE(changed.Manager()->Begin(nullptr, 0, 1), 0);
}

// After the same changes to both trees of CreatePair: the transaction's
// tree, written back and committed, is the plain one byte for byte (root,
// leaf chain, every node image), and no node stays linked in either cache
// (a cache cleared with a linked node reports it).
void ExpectSameTrees(IndexFile& plain, IndexFile& changed, uint16_t nodeSize, const std::set<uint32_t>& oracle) {
  ASSERT_EQ(changed.cache->WriteBackAll(), 0);
  ASSERT_GE(changed.Manager()->Commit(nullptr, 0, 1), 0);
  EXPECT_EQ(changed.tree.root, plain.tree.root);
  const std::vector<uint32_t> ids = LeafIds(plain);
  EXPECT_EQ(LeafIds(changed), ids);
  for (uint32_t id = 1; id < 400; ++id) ASSERT_EQ(changed.Image(id, nodeSize), plain.Image(id, nodeSize)) << id;
  for (IndexFile* index : {&plain, &changed}) {
    index->cache->Clear(0);
    EXPECT_TRUE(index->sink.texts.empty());
  }
  ExpectWalks(changed, oracle);
  CheckTree(changed);
}

}  // namespace

// Inserts inside a file transaction take the parked nodes of their way
// down, and balancing the parked siblings, without a link: each insert's
// cursor stands on its key, and after deletes and the write-back every
// node's image is byte for byte that of the same changes made outside a
// transaction (where every node is fetched and released), and no node
// stays linked (a cache cleared with a linked node reports it).
TEST_F(TreeTest, InsertsInsideAFileTransactionWriteTheTreeOfPlainInserts) {
  struct Order {
    const char* name;
    std::function<uint32_t(uint32_t)> key;
  };
  const Order orders[] = {
      {"ascending", [](uint32_t n) { return n * 3; }},
      {"descending", [](uint32_t n) { return 100000 - n * 3; }},
      {"scattered", [](uint32_t n) { return n * 7919 % 2003; }},
      {"runs", [](uint32_t n) { return (n % 4) * 1000 + n; }},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    IndexFile plain(Path() + "." + order.name + ".plain");
    IndexFile changed(Path() + "." + order.name + ".changed");
    ASSERT_NO_FATAL_FAILURE(CreatePair(plain, changed, 60));
    std::set<uint32_t> oracle;
    for (uint32_t n = 1; n <= 300; ++n) {
      const uint32_t number = order.key(n);
      for (IndexFile* index : {&plain, &changed}) {
        tmcru_t cursor;
        std::string key = Key(number), data = Key(number ^ 0x5A5A5A5Au, 4);
        ASSERT_EQ(index->tm->Insert(nullptr, cursor, 8, Bytes(key), 4, Bytes(data)), 0) << number;
        unsigned char found[8];
        uint32_t foundLength = sizeof found, none = 0;
        ASSERT_EQ(index->tm->Get(nullptr, cursor, found, foundLength, nullptr, none), 0) << number;
        ASSERT_EQ(Number(found), number);
      }
      oracle.insert(number);
    }
    // Deletes balance and merge the nodes again, the parked siblings too.
    for (uint32_t n = 1; n <= 300; ++n) {
      if (n % 10 == 0) continue;
      for (IndexFile* index : {&plain, &changed}) ASSERT_EQ(Remove(*index, order.key(n)), 0) << order.key(n);
      oracle.erase(order.key(n));
    }
    EXPECT_GT(changed.cache->DirtyCount(), 0u);
    ExpectWalks(changed, oracle);
    ExpectSameTrees(plain, changed, 60, oracle);
  }
}

// Deletes inside a file transaction reach the leaves and inner nodes that
// the transaction changed without a link (they are parked), and leaves of
// 120-byte nodes fall under a quarter and merge into a sibling (inner nodes
// too, as their children go): every node a delete frees leaves the cache
// and is destroyed there, none leaked. The tree written back is byte for
// byte that of the same deletes made outside a transaction, and the cache
// is left with no node linked.
TEST_F(TreeTest, DeletesInsideAFileTransactionMergeParkedNodesAsPlainDeletes) {
  struct Case {
    const char* name;
    std::function<uint32_t(uint32_t)> key;
    // Whether the n-th key inserted is deleted again.
    std::function<bool(uint32_t)> deleted;
    uint32_t freed;        // nodes the deletes free
    uint32_t fromParked;   // of these, by deletes whose leaf was parked
    uint32_t cascades;     // deletes freeing an inner node too (merged, or the root shrunk)
  };
  const auto ascending = [](uint32_t n) { return n * 3; };
  const auto scattered = [](uint32_t n) { return n * 7919 % 2003; };
  const auto nineOfTen = [](uint32_t n) { return n % 10 != 0; };
  const Case cases[] = {
      {"ascending, nine of ten", ascending, nineOfTen, 37, 37, 3},
      {"descending, nine of ten", [](uint32_t n) { return 100000 - n * 3; }, nineOfTen, 24, 24, 0},
      {"scattered, nine of ten", scattered, nineOfTen, 35, 32, 2},
      {"ascending, the first half", ascending, [](uint32_t n) { return n <= 150; }, 19, 19, 1},
      {"scattered, the last half", scattered, [](uint32_t n) { return n > 150; }, 3, 2, 0},
      {"runs, every other", [](uint32_t n) { return (n % 4) * 1000 + n; }, [](uint32_t n) { return n % 2 == 0; },
       20, 20, 1},
  };
  const uint16_t size = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = Path() + "." + std::to_string(&c - cases);
    IndexFile plain(name + ".plain");
    IndexFile changed(name + ".changed");
    ASSERT_NO_FATAL_FAILURE(CreatePair(plain, changed, size));
    std::set<uint32_t> oracle;
    for (uint32_t n = 1; n <= 300; ++n) {
      for (IndexFile* index : {&plain, &changed}) ASSERT_EQ(Insert(*index, c.key(n)), 0) << c.key(n);
      oracle.insert(c.key(n));
    }
    XObjMgr& cache = *changed.cache;
    uint32_t freed = 0, fromParked = 0, cascades = 0;
    for (uint32_t n = 1; n <= 300; ++n) {
      if (!c.deleted(n)) continue;
      const uint32_t number = c.key(n);
      ASSERT_EQ(Remove(plain, number), 0) << number;
      tmcru_t cursor;
      const std::string key = Key(number);
      uint32_t none = 0;
      ASSERT_EQ(changed.tm->Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0), 0);
      // A leaf split off inside the transaction was written for its block
      // id and is clean; the others are parked.
      const bool parked = cache.Parked(cursor.leaf) != nullptr;
      const uint32_t cached = cache.CachedCount(), destroyed = cache.DestroyedCount();
      ASSERT_EQ(changed.tm->Delete(nullptr, cursor), 0) << number;
      // No node is evicted (the released list stays within its limit):
      // the nodes that left the cache are those the delete freed.
      ASSERT_LE(cache.CachedCount(), cached) << number;
      const uint32_t gone = cached - cache.CachedCount();
      EXPECT_EQ(cache.DestroyedCount() - destroyed, gone) << number;
      freed += gone;
      if (parked) fromParked += gone;
      if (gone > 1) ++cascades;
      oracle.erase(number);
    }
    EXPECT_EQ(freed, c.freed);
    EXPECT_EQ(fromParked, c.fromParked);
    EXPECT_EQ(cascades, c.cascades);
    ExpectWalks(changed, oracle);
    ExpectSameTrees(plain, changed, size, oracle);
  }
}
