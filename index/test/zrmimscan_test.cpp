// The index range scan over 10,000 entries with duplicates against a
// brute-force filter, its walks holding the node cache or not: bounds
// inclusive and not, with and without upper key, short lower keys; the
// empty tree; progress and stop ending with -2000.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tmim.h"
#include "xtest.h"
#include "zrmimscan.h"
#include "stubresource.h"
#include "zrtrares.h"

namespace {

class Collect : public ZrMimScanSink {
 public:
  int Add(const unsigned char*, uint32_t, const unsigned char* data, uint32_t, int&) override {
    results.push_back(Order(data));
    return 0;
  }
  int Progress(uint32_t count) override { return stopAt != 0 && count >= stopAt ? 1 : 0; }
  void Yield() override { ++yields; }
  bool TakesHeld(uint32_t) const override { return held; }
  bool held = false;  // the walk holds the node cache and file
  std::vector<uint32_t> results;
  uint32_t stopAt = 0;
  uint32_t yields = 0;
};

class ScanTest : public IndexTest {
 protected:
  void SetUp() override {
    member = XMember(&types, 10, 8, 0, 8);
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.blockSize = 512;
    BlkCreateParam* block = &param;
    ASSERT_EQ(tmim.Create(Path().c_str(), block, &types, nullptr, nullptr), 0);
    // Duplicates must be allowed, because Fill puts a second value under a key as soon as it
    // inserts more than 1,000 entries.
    ASSERT_EQ(tmim.ImCreate(nullptr, "scan", 498, 498, X_TREE_FLAG_DUPLICATES, kDupValueLength, 1, &member, tree, 64),
              0);
  }
  void Fill(uint32_t count) {
    for (uint32_t n = 0; n < count; ++n) {
      // 7919 and 1000 share no factor, so each run of 1,000 numbers meets every key once, in
      // scattered order: n = 1 gives 919 and key 1838, n = 1000 gives key 0 again. The largest
      // product, 9999 * 7919, still fits 32 bits.
      const uint32_t k = (n * 7919) % 1000 * 2;  // even keys 0 .. 1998, 10 values each
      std::string key = Key(k), value = Value(n);
      ASSERT_EQ(tmim.Insert(nullptr, tree, nullptr, 8, Bytes(key), kDupValueLength, Bytes(value)), 0);
      oracle.emplace(k, n);
    }
  }

  ZrTypeMgr types{5};
  membdsc_t member{};
  // Declared after types, so it is destroyed first; Create hands it a pointer to types.
  TransactionMIM tmim{nullptr, nullptr};
  int tree = -1;
  std::multimap<uint32_t, uint32_t> oracle;
};

}  // namespace

TEST_F(ScanTest, BoundsMatchBruteForce) {
  Fill(10000);
  struct Case {
    int64_t lower;  // -1: none
    uint16_t lowerFlags;
    int64_t upper;  // -1: none
    uint16_t upperFlags;
  } cases[] = {
      {-1, 0, -1, 0},
      {100, ZR_BOUND_INCLUSIVE, 200, ZR_BOUND_INCLUSIVE},
      {100, ZR_BOUND_GREATER, 200, ZR_BOUND_LESS},  // equal keys skipped at both ends
      {101, ZR_BOUND_INCLUSIVE, 201, ZR_BOUND_INCLUSIVE},  // bounds between keys
      {1500, ZR_BOUND_GREATER, -1, 0},
      {-1, 0, 10, ZR_BOUND_INCLUSIVE},
      {1998, ZR_BOUND_INCLUSIVE, -1, 0},
      {1998, ZR_BOUND_GREATER, -1, 0},  // nothing above the last key
      {5000, ZR_BOUND_INCLUSIVE, -1, 0},
  };
  for (const bool held : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lower) + ".." + std::to_string(c.upper) + (held ? " held" : ""));
    std::string lower = Key(static_cast<uint32_t>(c.lower)), upper = Key(static_cast<uint32_t>(c.upper));
    ZrMimScanBound bound;
    if (c.lower >= 0) bound.lower = Bytes(lower), bound.lowerLength = 8, bound.lowerFlags = c.lowerFlags;
    if (c.upper >= 0) bound.upper = Bytes(upper), bound.upperLength = 8, bound.upperFlags = c.upperFlags;
    Collect sink;
    sink.held = held;
    ZrMimScanStats stats;
    ASSERT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {bound}, sink, stats), 0);
    std::multiset<uint32_t> expected;
    for (const auto& entry : oracle) {
      const int64_t k = entry.first;
      if (c.lower >= 0 && (k < c.lower || (k == c.lower && !(c.lowerFlags & ZR_BOUND_INCLUSIVE)))) continue;
      if (c.upper >= 0 && (k > c.upper || (k == c.upper && !(c.upperFlags & ZR_BOUND_INCLUSIVE)))) continue;
      expected.insert(entry.second);
    }
    EXPECT_EQ(std::multiset<uint32_t>(sink.results.begin(), sink.results.end()), expected);
    EXPECT_EQ(stats.hits, expected.size());
    EXPECT_EQ(stats.total, 10000u);
    EXPECT_EQ(stats.scanState, 3);
    EXPECT_EQ(sink.yields, stats.checked / 512);
  }
}

TEST_F(ScanTest, ShortLowerKeyIsZeroPadded) {
  Fill(100);
  // One zero byte stands for eight, which equals key 0, the lowest key Fill writes; as the bound
  // is inclusive, all 100 entries match.
  const unsigned char zero[1] = {0};
  ZrMimScanBound bound;
  bound.lower = zero;
  bound.lowerLength = 1;
  bound.lowerFlags = ZR_BOUND_INCLUSIVE;
  Collect sink;
  ZrMimScanStats stats;
  ASSERT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {bound}, sink, stats), 0);
  EXPECT_EQ(sink.results.size(), 100u);
}

TEST_F(ScanTest, EmptyTreeEndsWithState3) {
  Collect sink;
  ZrMimScanStats stats;
  EXPECT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {ZrMimScanBound()}, sink, stats), 0);
  EXPECT_EQ(stats.scanState, 3);
  EXPECT_TRUE(sink.results.empty());
}

TEST_F(ScanTest, ProgressAndStopFlagEndTheScan) {
  Fill(1000);
  Collect sink;
  sink.stopAt = 1;
  ZrMimScanStats stats;
  // The first hit is delivered before Progress ends the scan, hence one result along with the
  // error code.
  EXPECT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {ZrMimScanBound()}, sink, stats), -2000);
  EXPECT_EQ(stats.scanState, -1);
  EXPECT_EQ(sink.results.size(), 1u);

  Collect other;
  // The flag is not part of the fixture, so it must be reset before the test ends. The check in
  // between is an EXPECT, which lets the reset run even when it fails.
  ZrMimSetServiceStopped(true);
  EXPECT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {ZrMimScanBound()}, other, stats), -2000);
  ZrMimSetServiceStopped(false);
  EXPECT_EQ(stats.scanState, -1);
  EXPECT_TRUE(other.results.empty());
}

TEST_F(ScanTest, ScansTheTransactionView) {
  Fill(50);
  // A view with its own entries: the scan walks the merge.
  struct Resource : StubResource {
    Resource() { level_ = 1; }
  } resource;
  std::string key = Key(3), value = Value(777);
  ASSERT_EQ(tmim.Insert(&resource, tree, nullptr, 8, Bytes(key), kDupValueLength, Bytes(value)), 0);
  Collect sink;
  ZrMimScanStats stats;
  ASSERT_EQ(ZrMimIndexScan(tmim, &resource, tree, {ZrMimScanBound()}, sink, stats), 0);
  EXPECT_EQ(sink.results.size(), 51u);
  EXPECT_EQ(stats.total, 51u);
}

// Keys with one value (read on leaf by leaf) between keys with lists of
// values (stepped), an upper key inside a leaf, yields every 512 entries
// and a change made while the scan yields: the scan hands out the entries
// in the order and number that steps of 1 give, the new one included.
TEST_F(ScanTest, EntriesComeInStepOrderAcrossValueListsYieldsAndAChange) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < 3000; ++k)
    for (uint32_t v = 0; v < (k % 10 == 0 ? 3u : 1u); ++v) {
      std::string key = Key(2 * k), value = Value(n++);
      ASSERT_EQ(tmim.Insert(nullptr, tree, nullptr, 8, Bytes(key), kDupValueLength, Bytes(value)), 0);
    }
  struct Ordered : Collect {
    int Add(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t, int&) override {
      seen.push_back({std::string(reinterpret_cast<const char*>(key), keyLength), Order(data)});
      return 0;
    }
    void Yield() override {
      if (yields++ == 0 && change) change();
    }
    std::vector<std::pair<std::string, uint32_t>> seen;
    std::function<void()> change;
  };
  const std::string inserted = Key(4001);
  auto insert = [&] {
    ASSERT_EQ(tmim.Insert(nullptr, tree, nullptr, 8, Bytes(inserted), kDupValueLength, Bytes(Value(99999))), 0);
  };
  // The same range by steps of 1, taken after the change.
  auto stepped = [&](const std::string& lower, const std::string& upper) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    transaction_cru_t cursor;
    unsigned char key[256], data[256];
    uint32_t keyLength = sizeof key, dataLength = sizeof data;
    int at = tmim.First(nullptr, tree, cursor, keyLength, key, dataLength, data);
    while (at == 0) {
      const std::string text(reinterpret_cast<const char*>(key), keyLength);
      if (text >= upper) break;
      if (text >= lower) entries.push_back({text, Order(data)});
      int32_t steps = 1;
      keyLength = sizeof key, dataLength = sizeof data;
      at = tmim.Step(nullptr, cursor, steps, keyLength, key, dataLength, data);
    }
    return entries;
  };
  const std::string lower = Key(10), upper = Key(5001);
  ZrMimScanBound bound;
  bound.lower = Bytes(lower), bound.lowerLength = 8, bound.lowerFlags = ZR_BOUND_INCLUSIVE;
  bound.upper = Bytes(upper), bound.upperLength = 8, bound.upperFlags = ZR_BOUND_LESS;
  Ordered sink;
  sink.change = insert;
  ZrMimScanStats stats;
  ASSERT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {bound}, sink, stats), 0);
  const auto expected = stepped(lower, upper);
  ASSERT_EQ(expected.size(), 2496u + 2 * 250u + 1u);
  EXPECT_EQ(sink.seen, expected);
  EXPECT_EQ(stats.checked, expected.size());
  EXPECT_EQ(sink.yields, stats.checked / 512);
}

// Keys with lists of values of one node, of several nodes and in
// duplicate trees, read on node by node, with yields every 512 entries
// that fall inside the lists, and changes made at the yields (a greater
// value for the key the scan stands on, one just below the value it
// stands on, which shifts the values behind it, a new key further on): the scan
// hands out what steps of 1 give with the same changes at the same
// entries, on a twin tree.
TEST_F(ScanTest, ValueListsComeInStepOrderAcrossYieldsAndChanges) {
  // Every `every`-th of 2000 keys holds `listLength` values; a list
  // longer than `treeAfter` nodes becomes a duplicate tree (0: never).
  struct Case {
    uint32_t listLength;
    uint32_t every;
    bool change;
    int32_t treeAfter;
  };
  const Case cases[] = {{3, 10, false, 0},   {3, 10, true, 0},   {120, 10, false, 0},   {120, 10, true, 0},
                        {700, 10, false, 0}, {700, 10, true, 0}, {3000, 200, false, 4}, {3000, 200, true, 4}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "list of " << c.listLength << (c.change ? ", changed" : "")
                                    << (c.treeAfter != 0 ? ", as a tree" : ""));
    tmim.GetMIM().SetConvert2DupTree(c.treeAfter);
    int scanned = -1, twin = -1;
    const std::string suffix = std::to_string(round++);
    ASSERT_EQ(tmim.ImCreate(nullptr, ("walk" + suffix).c_str(), 498, 498, X_TREE_FLAG_DUPLICATES, kDupValueLength, 1,
                            &member, scanned, 64), 0);
    ASSERT_EQ(tmim.ImCreate(nullptr, ("step" + suffix).c_str(), 498, 498, X_TREE_FLAG_DUPLICATES, kDupValueLength, 1,
                            &member, twin, 64), 0);
    uint32_t n = 0;
    for (uint32_t k = 0; k < 2000; ++k)
      for (uint32_t v = 0; v < (k % c.every == 0 ? c.listLength : 1u); ++v, ++n)
        for (int t : {scanned, twin})
          ASSERT_EQ(tmim.Insert(nullptr, t, nullptr, 8, Bytes(Key(2 * k)), kDupValueLength, Bytes(Value(2 * n))), 0);
    using Seen = std::vector<std::pair<std::string, uint32_t>>;
    // The change at the yield after `entries`, where `at` was the last key handed out.
    auto change = [&](int t, const std::string& at, uint32_t order, uint32_t entries) {
      if (!c.change) return;
      ASSERT_EQ(tmim.Insert(nullptr, t, nullptr, 8, Bytes(at), kDupValueLength, Bytes(Value(1900000 + entries))), 0);
      ASSERT_EQ(tmim.Insert(nullptr, t, nullptr, 8, Bytes(at), kDupValueLength, Bytes(Value(order - 1))), 0);
      uint32_t number = 0;
      for (unsigned char byte : at.substr(4)) number = number << 8 | byte;
      ASSERT_EQ(tmim.Insert(nullptr, t, nullptr, 8, Bytes(Key(number + 41)), kDupValueLength,
                            Bytes(Value(1950000 + entries))),
                0);
    };
    struct Ordered : Collect {
      int Add(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t, int&) override {
        seen.push_back({std::string(reinterpret_cast<const char*>(key), keyLength), Order(data)});
        return 0;
      }
      void Yield() override {
        ++yields;
        change(seen.back().first, seen.back().second, static_cast<uint32_t>(seen.size()));
      }
      Seen seen;
      std::function<void(const std::string&, uint32_t, uint32_t)> change;
    };
    const std::string upper = Key(2 * 1500 + 1);
    Ordered sink;
    sink.change = [&](const std::string& at, uint32_t order, uint32_t entries) { change(scanned, at, order, entries); };
    ZrMimScanBound bound;
    const std::string lower = Key(0);
    bound.lower = Bytes(lower), bound.lowerLength = 8, bound.lowerFlags = ZR_BOUND_INCLUSIVE;
    bound.upper = Bytes(upper), bound.upperLength = 8, bound.upperFlags = ZR_BOUND_LESS;
    ZrMimScanStats stats;
    ASSERT_EQ(ZrMimIndexScan(tmim, nullptr, scanned, {bound}, sink, stats), 0);
    // The twin by steps of 1, changed after the same entries.
    Seen stepped;
    transaction_cru_t cursor;
    unsigned char key[256], data[256];
    uint32_t keyLength = sizeof key, dataLength = sizeof data;
    int at = tmim.First(nullptr, twin, cursor, keyLength, key, dataLength, data);
    while (at == 0) {
      const std::string text(reinterpret_cast<const char*>(key), keyLength);
      if (text >= upper) break;
      stepped.push_back({text, Order(data)});
      if (stepped.size() % 512 == 0) change(twin, text, Order(data), static_cast<uint32_t>(stepped.size()));
      int32_t steps = 1;
      keyLength = sizeof key, dataLength = sizeof data;
      at = tmim.Step(nullptr, cursor, steps, keyLength, key, dataLength, data);
    }
    ASSERT_EQ(at, 0);
    EXPECT_GE(stepped.size(), 1500u - 1500u / c.every + 1500u / c.every * c.listLength);
    EXPECT_EQ(sink.seen, stepped);
    EXPECT_EQ(stats.checked, stepped.size());
    EXPECT_EQ(sink.yields, stepped.size() / 512);
  }
}

// Keys of one signed 32-bit member, negative ones included, in a tree with
// and one without duplicates (some keys with lists of values between keys
// with one): for upper keys inside leaves, on a key and between keys,
// inclusive and not, the scan hands out every entry up to the upper key in
// step order, looks at no entry beyond it, and yields as often.
TEST_F(ScanTest, SignedNumberKeysEndAtTheUpperKeyInsideALeaf) {
  const membdsc_t number = XMember(&types, kZrTypeLong, 4, 0, 1);
  const uint8_t order = XByteOrder(tmim.GetMIM().Tree(tree)->Tree()->file->byteOrder);
  auto image = [&](int32_t n) {
    std::string key(4, '\0');
    LongStore(&key[0], &n, order, 1);
    return key;
  };
  struct Case {
    int32_t upper;
    uint16_t flags;
  } cases[] = {{-301, ZR_BOUND_LESS},      {-300, ZR_BOUND_LESS},  {-300, ZR_BOUND_INCLUSIVE},
               {0, ZR_BOUND_LESS},         {7, ZR_BOUND_INCLUSIVE}, {1234, ZR_BOUND_LESS},
               {1234, ZR_BOUND_INCLUSIVE}, {2999, ZR_BOUND_LESS},   {5000, ZR_BOUND_INCLUSIVE}};
  for (uint16_t flags : {uint16_t(0), X_TREE_FLAG_DUPLICATES}) {
    int numbered = -1;
    ASSERT_EQ(tmim.ImCreate(nullptr, flags != 0 ? "signed-dup" : "signed", 498, 498, flags, kDupValueLength, 1,
                            &number, numbered, 64),
              0);
    // Keys -1000 .. 2999 in a scattered order; with duplicates every 50th
    // key holds three values.
    std::multimap<int32_t, uint32_t> oracle;
    uint32_t n = 0;
    for (uint32_t i = 0; i < 4000; ++i) {
      const int32_t k = static_cast<int32_t>((i * 1237) % 4000) - 1000;
      const uint32_t values = flags != 0 && k % 50 == 0 ? 3 : 1;
      for (uint32_t v = 0; v < values; ++v, ++n) {
        ASSERT_EQ(tmim.Insert(nullptr, numbered, nullptr, 4, Bytes(image(k)), kDupValueLength, Bytes(Value(n))), 0);
        oracle.emplace(k, n);
      }
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (flags != 0 ? "duplicates, " : "") << "upper " << c.upper
                                      << (c.flags & ZR_BOUND_INCLUSIVE ? " inclusive" : ""));
      const std::string lower = image(-700), upper = image(c.upper);
      ZrMimScanBound bound;
      bound.lower = Bytes(lower), bound.lowerLength = 4, bound.lowerFlags = ZR_BOUND_INCLUSIVE;
      bound.upper = Bytes(upper), bound.upperLength = 4, bound.upperFlags = c.flags;
      Collect sink;
      ZrMimScanStats stats;
      ASSERT_EQ(ZrMimIndexScan(tmim, nullptr, numbered, {bound}, sink, stats), 0);
      // Step order: by key, a key's values in the order they came.
      std::vector<uint32_t> expected;
      for (const auto& entry : oracle)
        if (entry.first >= -700 &&
            (entry.first < c.upper || (entry.first == c.upper && (c.flags & ZR_BOUND_INCLUSIVE) != 0)))
          expected.push_back(entry.second);
      EXPECT_EQ(sink.results, expected);
      EXPECT_EQ(stats.checked, expected.size());
      EXPECT_EQ(stats.hits, expected.size());
      EXPECT_EQ(sink.yields, stats.checked / 512);
    }
  }
}

// The scan's counters follow the sink's answers entry by entry: an entry
// that is no candidate is checked only, one that does not match is also
// compared, a match is a hit unless its add reports a duplicate, and a hit
// with the compare warning counts as a warning and leaves the state 2; a
// negative answer ends the scan with it.
TEST_F(ScanTest, CountersFollowTheSinksAnswers) {
  Fill(100);
  // Answers by the value's number n: n % 5 gives the match answer and the
  // add's answer of a match.
  class Answering : public Collect {
   public:
    int Match(const unsigned char*, uint32_t, const unsigned char* data, uint32_t) override {
      const uint32_t n = Order(data);
      if (n == failAt) return -7;
      return n % 5 == 0 ? ZR_SCAN_NO_CANDIDATE : n % 5 == 1 ? ZR_SCAN_NO_MATCH : ZR_SCAN_MATCH;
    }
    int Add(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength,
            int& warning) override {
      const uint32_t n = Order(data);
      if (n % 5 == 3) return 1;  // a duplicate
      if (n % 5 == 4) warning = ZR_SCAN_WARNING;
      return Collect::Add(key, keyLength, data, dataLength, warning);
    }
    uint32_t failAt = 1000;
  };
  Answering sink;
  ZrMimScanStats stats;
  ASSERT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {ZrMimScanBound()}, sink, stats), 0);
  EXPECT_EQ(stats.checked, 100u);
  EXPECT_EQ(stats.compares, 80u);
  EXPECT_EQ(stats.hits, 40u);
  EXPECT_EQ(stats.duplicates, 20u);
  EXPECT_EQ(stats.warnings, 20u);
  EXPECT_EQ(stats.scanState, 2);
  for (uint32_t n : sink.results) EXPECT_TRUE(n % 5 == 2 || n % 5 == 4) << n;

  Answering failing;
  failing.failAt = 42;
  EXPECT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {ZrMimScanBound()}, failing, stats), -7);
  EXPECT_EQ(stats.scanState, -1);
  for (uint32_t n : failing.results) EXPECT_NE(n, 42u);
}

// A key of one value between two keys with lists of values comes to the
// walk as a stretch of one entry: the sink takes it among its stretches
// (TakeRun), as it takes the lists, and only the bound's first entry one
// by one (Take); the entries are those of the bound in step order, up to
// an upper key that holds a list, with the walk holding the node cache or
// not.
TEST_F(ScanTest, LoneEntriesBetweenListsComeAsStretches) {
  std::multimap<uint32_t, uint32_t> entries;
  uint32_t n = 0;
  for (uint32_t k = 0; k < 3000; ++k)
    for (uint32_t v = 0; v < (k % 2 == 0 ? 2u : 1u); ++v, ++n) {
      ASSERT_EQ(tmim.Insert(nullptr, tree, nullptr, 8, Bytes(Key(2 * k)), kDupValueLength, Bytes(Value(n))), 0);
      entries.emplace(2 * k, n);
    }
  struct Counting : Collect {
    int Take(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength,
             ZrMimScanStats& stats) override {
      ++takes;
      return ZrMimScanSink::Take(key, keyLength, data, dataLength, stats);
    }
    int TakeRun(const ZrMimScanStretch& stretch, uint32_t mask, uint32_t& visited, bool& due,
                ZrMimScanStats& stats) override {
      if (stretch.count == 1) ++lone;
      return ZrMimScanSink::TakeRun(stretch, mask, visited, due, stats);
    }
    uint32_t takes = 0, lone = 0;
  };
  const std::string lower = Key(1001), upper = Key(4000);  // from key 1002 (a list) below key 4000 (a list)
  std::vector<uint32_t> expected;
  for (const auto& entry : entries)
    if (entry.first >= 1001 && entry.first < 4000) expected.push_back(entry.second);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    ZrMimScanBound bound;
    bound.lower = Bytes(lower), bound.lowerLength = 8, bound.lowerFlags = ZR_BOUND_INCLUSIVE;
    bound.upper = Bytes(upper), bound.upperLength = 8, bound.upperFlags = ZR_BOUND_LESS;
    Counting sink;
    sink.held = held;
    ZrMimScanStats stats;
    ASSERT_EQ(ZrMimIndexScan(tmim, nullptr, tree, {bound}, sink, stats), 0);
    EXPECT_EQ(sink.results, expected);
    EXPECT_EQ(stats.checked, expected.size());
    EXPECT_EQ(sink.takes, 1u);
    EXPECT_GE(sink.lone, 700u);  // the keys 1003 .. 3997 of one value but those ending a leaf's run
  }
}
