// The flat table of keys to pointers: lookups answer as a map would through
// insertions, replacements, removals and growth, and a growth that finds no
// memory leaves the table as it was.
#include "zrflattable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "zrport.h"

namespace {

// Keys 0, neighbours, keys far apart and keys whose multiplicative homes
// differ only in low bits; values are the addresses of a pool of ints.
TEST(FlatTable, AnswersAsAMapThroughInsertsRemovalsAndGrowth) {
  std::vector<uint64_t> keys{0};
  for (uint64_t n = 1; n <= 300; ++n) keys.push_back(n);
  for (uint64_t n = 1; n <= 200; ++n) keys.push_back(n << 32 | 7);
  for (uint64_t n = 1; n <= 200; ++n) keys.push_back(n * 0x10000);
  std::vector<int> pool(keys.size());
  ZrFlatTable<uint64_t, int> table;
  std::map<uint64_t, int*> model;
  std::mt19937 random(11);
  for (int step = 0; step < 30000; ++step) {
    const uint64_t key = keys[random() % keys.size()];
    if (random() % 5 < 3) {
      int** value = table.Place(key);
      ASSERT_NE(value, nullptr);
      auto found = model.find(key);
      ASSERT_EQ(*value, found != model.end() ? found->second : nullptr) << step;
      *value = &pool[random() % pool.size()];
      model[key] = *value;
    } else {
      auto found = model.find(key);
      ASSERT_EQ(table.Erase(key), found != model.end() ? found->second : nullptr) << step;
      if (found != model.end()) model.erase(found);
    }
    ASSERT_EQ(table.Count(), model.size()) << step;
    if (step % 97 == 0) {
      for (uint64_t each : keys) {
        auto found = model.find(each);
        ASSERT_EQ(table.Find(each), found != model.end() ? found->second : nullptr) << step << " key " << each;
      }
    }
  }
  std::vector<int*> walked, held;
  EXPECT_EQ(table.ForEach([&](int* value) {
    walked.push_back(value);
    return 0;
  }),
            0);
  for (const auto& entry : model) held.push_back(entry.second);
  std::sort(walked.begin(), walked.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(walked, held);
  // A negative answer ends the walk.
  int visits = 0;
  EXPECT_EQ(table.ForEach([&](int*) { return ++visits == 2 ? -7 : 0; }), model.size() >= 2 ? -7 : 0);
}

TEST(FlatTable, AGrowthWithoutMemoryLeavesTheTableAsItWas) {
  int values[9];
  ZrFlatTable<uint32_t, int> table;
  // Eight keys fill the first table of sixteen slots to its half.
  for (uint32_t key = 0; key < 8; ++key) *table.Place(key * 16) = &values[key];
  zrport::FailNextAllocations(1);
  EXPECT_EQ(table.Place(1000), nullptr);
  zrport::FailNextAllocations(0);
  EXPECT_EQ(table.Count(), 8u);
  EXPECT_EQ(table.Find(1000), nullptr);
  for (uint32_t key = 0; key < 8; ++key) EXPECT_EQ(table.Find(key * 16), &values[key]) << key;
  // A key held already needs no growth.
  zrport::FailNextAllocations(1);
  int** held = table.Place(16);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, &values[1]);
  zrport::FailNextAllocations(0);
  int** grown = table.Place(1000);
  ASSERT_NE(grown, nullptr);
  *grown = &values[8];
  EXPECT_EQ(table.Count(), 9u);
  for (uint32_t key = 0; key < 8; ++key) EXPECT_EQ(table.Find(key * 16), &values[key]) << key;
  EXPECT_EQ(table.Find(1000), &values[8]);
}

}  // namespace
