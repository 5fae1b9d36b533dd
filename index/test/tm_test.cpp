// Tree maintenance and cursors: random inserts and deletes against a
// std::set, walks in both directions, a reopen in another process, root
// growth and shrinking under a fixed root block id, cursors whose key
// vanished, empty trees, and copy-out buffers.
#include <random>
#include <set>

#include "child.h"
#include "xtest.h"

namespace {

// Walks the tree forwards and backwards and compares with the oracle.
void ExpectWalks(IndexFile& index, const std::set<uint32_t>& oracle) {
  TM& tm = *index.tm;
  tmcru_t cursor;
  unsigned char key[8];
  unsigned char data[8];
  uint32_t keyLength = sizeof key, dataLength = sizeof data;
  int result = tm.First(nullptr, cursor, key, keyLength, data, dataLength);
  if (oracle.empty()) {
    EXPECT_EQ(result, X_AFTER_LAST);
  } else {
    ASSERT_EQ(result, 0);
    for (auto it = oracle.begin(); it != oracle.end(); ++it) {
      ASSERT_EQ(Number(key), *it);
      ASSERT_EQ(Number(data, 4), *it ^ 0x5A5A5A5Au);
      int32_t steps = 1;
      keyLength = sizeof key;
      dataLength = sizeof data;
      result = tm.Step(nullptr, cursor, steps, key, keyLength, data, dataLength);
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

int Insert(IndexFile& index, uint32_t number) {
  tmcru_t cursor;
  std::string key = Key(number), data = Key(number ^ 0x5A5A5A5Au, 4);
  return index.tm->Insert(nullptr, cursor, 8, Bytes(key), 4, Bytes(data));
}

int Remove(IndexFile& index, uint32_t number) {
  tmcru_t cursor;
  std::string key = Key(number);
  uint32_t none = 0;
  int result = index.tm->Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0);
  if (result < 0) return result;
  return index.tm->Delete(nullptr, cursor);
}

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
    std::mt19937 random(20261219);
    std::uniform_int_distribution<uint32_t> numbers(1, 6000);
    for (int batch = 0; batch < 20; ++batch) {
      for (int i = 0; i < 1000; ++i) {
        uint32_t number = numbers(random);
        bool insert = random() % 3 != 0;
        if (insert) {
          int result = Insert(index, number);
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
      for (uint32_t number : oracle) {
        tmcru_t cursor;
        std::string key = Key(number);
        uint32_t none = 0;
        ASSERT_EQ(index.tm->Search(nullptr, cursor, 8, Bytes(key), nullptr, none, nullptr, none, 0, 0), 0);
      }
    }
    EXPECT_GE(RootLevel(index), 2);
    EXPECT_EQ(index.cache->WriteBackAll(), 0);
  }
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
