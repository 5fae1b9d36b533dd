// The bytes an insert sequence leaves: each sequence of a table builds a
// tree of small nodes (three or four levels), then the index file's bytes
// are checked against the checksum of a file built once by a known-good
// build, and every entry is walked in key order. Any change in how full
// leaves balance or split (entries, separators, node bytes, block ids)
// changes the checksum.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bks.h"
#include "xtest.h"

namespace {

// A key of `length` bytes for a number: its big-endian bytes at the end,
// a pattern of the number before them.
std::string ShapeKey(uint32_t number, uint8_t length) {
  std::string key(length, '\0');
  for (int i = 0; i < length; ++i) {
    const int fromEnd = length - 1 - i;
    key[i] = fromEnd < 4 ? static_cast<char>((number >> (8 * fromEnd)) & 0xFF)
                         : static_cast<char>((number * 31u + static_cast<uint32_t>(i)) & 0x0F);
  }
  return key;
}

std::string ShapeData(const std::string& key, uint8_t length) {
  std::string data(length, '\0');
  for (int i = 0; i < length; ++i) data[i] = static_cast<char>(key[key.size() - 1 - i % key.size()] ^ (0x5A + i));
  return data;
}

uint64_t Fnv(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

struct ShapeCase {
  const char* name;
  uint8_t keyLength;    // the tree's key length
  uint8_t dataLength;   // the tree's leaf data width
  uint16_t nodeSize;
  uint8_t format;
  // The keys inserted, in order; each with the key length handed to the insert.
  std::vector<std::pair<uint32_t, uint8_t>> (*keys)();
  uint64_t checksum;  // of the index file after the inserts
};

// `count` numbers of a seeded generator (below `range` unless 0), each
// as a key of `length` bytes.
std::vector<std::pair<uint32_t, uint8_t>> RandomKeys(uint32_t seed, int count, uint32_t range, uint8_t length) {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    const uint32_t number = static_cast<uint32_t>(random());
    keys.push_back({range == 0 ? number : number % range, length});
  }
  return keys;
}

std::vector<std::pair<uint32_t, uint8_t>> Ascending() {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  for (uint32_t n = 1; n <= 400; ++n) keys.push_back({n * 3, 8});
  return keys;
}

std::vector<std::pair<uint32_t, uint8_t>> Descending() {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  for (uint32_t n = 400; n >= 1; --n) keys.push_back({n * 3, 8});
  return keys;
}

// Random numbers of a small range, so that some repeat and are refused.
std::vector<std::pair<uint32_t, uint8_t>> RandomWithRepeats() {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  std::mt19937 random(20261229);
  std::uniform_int_distribution<uint32_t> numbers(1, 700);
  for (int i = 0; i < 600; ++i) keys.push_back({numbers(random), 8});
  return keys;
}

// Both ends towards the middle, then the middle outwards.
std::vector<std::pair<uint32_t, uint8_t>> Zigzag() {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  for (uint32_t n = 0; n < 150; ++n) {
    keys.push_back({n * 2, 8});
    keys.push_back({1000 - n * 2, 8});
  }
  for (uint32_t n = 0; n < 100; ++n) {
    keys.push_back({500 + n * 2 + 1, 8});
    keys.push_back({500 - n * 2 - 1, 8});
  }
  return keys;
}

// Random keys of an odd key length, in a tree of big-endian nodes.
std::vector<std::pair<uint32_t, uint8_t>> OddKeys() { return RandomKeys(77, 500, 50000, 5); }

std::vector<std::pair<uint32_t, uint8_t>> RandomWide() { return RandomKeys(4242, 500, 0, 20); }

std::vector<std::pair<uint32_t, uint8_t>> RandomNarrow() { return RandomKeys(99, 700, 4000, 2); }

// Runs of ascending keys started at random places.
std::vector<std::pair<uint32_t, uint8_t>> AscendingRuns() {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  std::mt19937 random(5);
  for (int run = 0; run < 40; ++run) {
    const uint32_t start = static_cast<uint32_t>(random() % 100000);
    for (uint32_t n = 0; n < 12; ++n) keys.push_back({start + n, 8});
  }
  return keys;
}

// Many random keys for nodes that hold tens of entries, so that balancing
// moves runs of entries at once.
std::vector<std::pair<uint32_t, uint8_t>> ManyRandom() { return RandomKeys(180218, 8000, 200000, 8); }

std::vector<std::pair<uint32_t, uint8_t>> ManyDescending() {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  for (uint32_t n = 4000; n >= 1; --n) keys.push_back({n * 7, 8});
  return keys;
}

std::vector<std::pair<uint32_t, uint8_t>> ManyRandomWide() { return RandomKeys(3, 4000, 0, 20); }

// Keys handed shorter than the tree's key length, stored with zeros
// behind them: random ones, some repeated, and many for wide nodes.
std::vector<std::pair<uint32_t, uint8_t>> ShortRandom() { return RandomKeys(31, 700, 900, 5); }

std::vector<std::pair<uint32_t, uint8_t>> ShortMany() { return RandomKeys(2027, 6000, 100000, 6); }

// An ascending run that now and then repeats its last key (refused where
// the run's leaf ends) or steps back into the leaf it goes to.
std::vector<std::pair<uint32_t, uint8_t>> AscendingWithRepeats() {
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  for (uint32_t n = 1; n <= 500; ++n) {
    keys.push_back({n * 4, 8});
    if (n % 5 == 0) keys.push_back({n * 4, 8});
    if (n % 7 == 0) keys.push_back({n * 4 - 2, 8});
  }
  return keys;
}

const ShapeCase kShapeCases[] = {
    {"ascending", 8, 4, 60, BLK_FORMAT_LITTLE, Ascending, 0x3cd041278012e807ull},
    {"descending", 8, 4, 60, BLK_FORMAT_LITTLE, Descending, 0xee0a532d904ab974ull},
    {"random_repeats", 8, 4, 60, BLK_FORMAT_LITTLE, RandomWithRepeats, 0x9f8116b19c32184cull},
    {"random_repeats_big_endian", 8, 4, 60, BLK_FORMAT_SWAPPED, RandomWithRepeats, 0xb4c77e79fb2ac3edull},
    {"random_repeats_wider_nodes", 8, 4, 100, BLK_FORMAT_LITTLE, RandomWithRepeats, 0xbb1cdd1f1cd05c22ull},
    {"zigzag", 8, 4, 60, BLK_FORMAT_LITTLE, Zigzag, 0xb3a933a5ca06b1b5ull},
    {"odd_keys_big_endian", 5, 3, 50, BLK_FORMAT_SWAPPED, OddKeys, 0x9b07504d6aae5180ull},
    {"wide_keys", 20, 8, 140, BLK_FORMAT_LITTLE, RandomWide, 0x4bcdf90fdd284bacull},
    {"narrow_keys_no_data", 2, 0, 40, BLK_FORMAT_LITTLE, RandomNarrow, 0x9cb2ec26d765dea9ull},
    {"ascending_runs", 8, 4, 60, BLK_FORMAT_LITTLE, AscendingRuns, 0x46b7508fd3d76158ull},
    {"many_random", 8, 4, 200, BLK_FORMAT_LITTLE, ManyRandom, 0x68326221df6e9222ull},
    {"many_descending", 8, 4, 200, BLK_FORMAT_LITTLE, ManyDescending, 0x5984078a48834784ull},
    {"many_random_wide", 20, 8, 400, BLK_FORMAT_SWAPPED, ManyRandomWide, 0x22bb5e65d3116507ull},
    {"ascending_with_repeats", 8, 4, 60, BLK_FORMAT_LITTLE, AscendingWithRepeats, 0xaaae3b4253ae470bull},
    {"ascending_with_repeats_big_endian", 8, 4, 100, BLK_FORMAT_SWAPPED, AscendingWithRepeats, 0x9f21c71d8b166375ull},
    {"short_keys_random", 8, 4, 60, BLK_FORMAT_LITTLE, ShortRandom, 0xe7b4e1df9e12701full},
    {"short_keys_many_big_endian", 8, 4, 200, BLK_FORMAT_SWAPPED, ShortMany, 0xdd2fd8c998214521ull},
};

void PrintTo(const ShapeCase& shape, std::ostream* out) { *out << shape.name; }

class TreeShapeTest : public IndexTest, public ::testing::WithParamInterface<ShapeCase> {};

// Grown file space stays unfilled while a case runs (the process-wide
// setting, which the configuration may have changed, comes back after).
class NoGrowthFill {
 public:
  NoGrowthFill() : before_(bksSetGrowthFill(0)) {}
  ~NoGrowthFill() { bksSetGrowthFill(before_); }
  void Again() { bksSetGrowthFill(0); }

 private:
  int32_t before_;
};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_P(TreeShapeTest, InsertsLeaveTheKnownFileAndEveryEntryInOrder) {
  const ShapeCase& shape = GetParam();
  TreeSetup setup;
  setup.format = shape.format;
  setup.keyLength = shape.keyLength;
  setup.dataLength = shape.dataLength;
  setup.nodeSize = shape.nodeSize;
  setup.limit = 8;
  std::set<std::string> oracle;
  int levels = 0;
  NoGrowthFill noFill;
  {
    IndexFile index(Path());
    ASSERT_EQ(index.Create(setup), 0);
    noFill.Again();  // the first open of the process reads the configuration
    ASSERT_EQ(index.tm->Create(nullptr), 0);
    const uint32_t root = index.tree.root;
    for (const auto& [number, length] : shape.keys()) {
      std::string key = ShapeKey(number, length);
      std::string stored = key + std::string(shape.keyLength - length, '\0');
      std::string data = ShapeData(stored, shape.dataLength);
      tmcru_t cursor;
      const int result = index.tm->Insert(nullptr, cursor, length, Bytes(key), shape.dataLength, Bytes(data));
      const bool present = oracle.count(stored) != 0;
      ASSERT_EQ(result, present ? ERR_X_KEY_PRESENT : 0) << number << "/" << int(length);
      // The cursor stands on the key, inserted or found, and reads its entry.
      ASSERT_EQ(cursor.status, 0);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(cursor.key), shape.keyLength), stored);
      unsigned char got[256], gotData[256];
      uint32_t gotLength = sizeof got, gotDataLength = shape.dataLength == 0 ? 0 : sizeof gotData;
      ASSERT_EQ(index.tm->Get(nullptr, cursor, got, gotLength, gotData, gotDataLength), 0);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(got), shape.keyLength), stored) << number;
      if (!present && shape.dataLength != 0) {
        ASSERT_EQ(std::string(reinterpret_cast<char*>(gotData), shape.dataLength), data) << number;
      }
      oracle.insert(stored);
      ASSERT_EQ(index.tree.root, root);
    }
    int error = 0;
    XObj* top = index.cache->GetObj(nullptr, root, X_CLASS_INDEX, 0, error);
    ASSERT_NE(top, nullptr) << error;
    levels = top->GetLevel() + 1;
    top->Release(nullptr);

    // Every entry in key order with its data.
    tmcru_t cursor;
    std::vector<unsigned char> key(256), data(256);
    uint32_t keyLength = 256, dataLength = shape.dataLength == 0 ? 0 : 256;
    int result = index.tm->First(nullptr, cursor, key.data(), keyLength, data.data(), dataLength);
    for (const std::string& expected : oracle) {
      ASSERT_EQ(result, 0);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(key.data()), shape.keyLength), expected);
      if (shape.dataLength != 0) {
        ASSERT_EQ(std::string(reinterpret_cast<char*>(data.data()), shape.dataLength),
                  ShapeData(expected, shape.dataLength));
      }
      int32_t steps = 1;
      keyLength = 256;
      dataLength = shape.dataLength == 0 ? 0 : 256;
      result = index.tm->Step(nullptr, cursor, steps, key.data(), keyLength, data.data(), dataLength);
    }
    EXPECT_EQ(result, X_AFTER_LAST);
    ASSERT_EQ(index.cache->WriteBackAll(), 0);
  }
  EXPECT_GE(levels, 3) << "nodes too large for the case";
  const uint64_t checksum = Fnv(FileBytes(Path()));
  if (std::getenv("ZR_SHAPE_PRINT") != nullptr) std::printf("%s 0x%016llxull\n", shape.name, (unsigned long long)checksum);
  EXPECT_EQ(checksum, shape.checksum) << shape.name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, TreeShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });
