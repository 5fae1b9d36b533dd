// Index range scans (W4 of the side-by-side benchmarks): through the B+-tree
// index service an index of 200,000 entries (8-byte key from
// [0, 1,000,000), 14-byte reference) is built, then 100 queries over 1% of
// the key range each, and single queries of 1,000 to 100,000 entries, each
// filling a result list. Rows per second are printed as key=value lines;
// when the peers program is named, its LMDB and SQLite W4 figures are run
// first in the same directory and the ratios printed last. A benchmark, not
// a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "benchpeers.h"
#include "zrbase.h"
#include "zrconfiglookup.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrmimidx.h"
#include "zrqrecords.h"
#include "zrtypemgr.h"

namespace {

// The database whose index file the service keeps.
class BenchBase : public ZrBase {
 public:
  explicit BenchBase(const std::string& directory) {
    logicalName_ = "bench";
    SetPhysicalName(ZrString(directory.c_str()));
  }
};

std::string Key(uint32_t value) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return key;
}

// The settings of the run (top level): nodes of 4,096 bytes (as the
// peers' pages) and a node cache that holds the index with its duplicate
// lists, as the peers keep theirs in memory.
const int32_t kNodeSize = 4096;
const int32_t kCacheCount = 60000;
class BenchConfig : public ZrConfigLookup {
 public:
  int Get(const char* key, int32_t& value, const char** path) override {
    if (path != nullptr && path[0] != nullptr) return -2751;
    if (std::strcmp(key, "indexNodeMinSize") == 0) value = kNodeSize;
    else if (std::strcmp(key, "indexCacheCount") == 0) value = kCacheCount;
    else return -2751;
    return 0;
  }
  int Get(const char*, unsigned short&, const char**) override { return -2751; }
  int Get(const char*, const char*&, const char**) override { return -2751; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mimscan_bench DIR [peers-program]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::map<std::string, double> peers = argc > 2 ? RunPeers(argv[2], dir) : std::map<std::string, double>();
  std::remove((dir + "/objects.idx").c_str());
  BenchConfig config;
  DefaultConfig(&config);
  std::printf("peer=zr setting=indexNodeMinSize value=%d\n", kNodeSize);
  std::printf("peer=zr setting=indexCacheCount value=%d\n", kCacheCount);
  BenchBase base(dir);
  ZrBPlusTreeIndexService service;
  ZrIndexSessionContext session(&base, 1);
  if (service.OpenSession(&session) != 0) return 1;
  ZrIndexTypeMP path(nullptr, nullptr, 0);
  path.SetKeyLengthValue(8);
  ZrIndexOpenContext open(&path, 14, 4096);
  ZrIndexSpec* spec = nullptr;
  if (service.CreateIndex(ZrString("a"), &open, spec) != 0) return 1;
  std::mt19937 random(42);
  double t = Now();
  for (uint32_t n = 0; n < 200000; ++n) {
    std::string key = Key(random() % 1000000);
    unsigned char ref[14] = {};
    std::memcpy(ref + 4, &n, 4);
    ZrSimpleIndexDataStream keys(1, &key[0], 8), data(1, ref, 14);
    if (service.InsertData(spec, &keys, &data) != 0) return 1;
  }
  std::printf("peer=zr workload=build rate=%.0f unit=insert/s\n", 200000 / (Now() - t));
  // One query over [low, high]; the rows found.
  auto query = [&](uint32_t low, uint32_t high) -> unsigned long {
    std::string lower = Key(low), upper = Key(high);
    ZrTreeBounds range;
    range.SetLower(lower.data(), 8, ZR_BOUND_KIND_GREATER | ZR_BOUND_KIND_INCLUSIVE);
    range.SetUpper(upper.data(), 8, ZR_BOUND_KIND_LESS);
    ZrQList results(base.GetTypeMgr(), 1024);
    ZrQSpec q(base.GetTypeMgr(), 0, nullptr, ZrClassId());
    q.treeArgs = new ZrIdxTreeArgs(nullptr, 0, 10, 8);
    q.treeArgs->AppendRange(range);
    q.results = &results;
    if (service.Query(spec, &q) != 0) return 0;
    return results.GetNum();
  };
  uint64_t rows = 0;
  t = Now();
  for (int i = 0; i < 100; ++i) {
    const uint32_t low = static_cast<uint32_t>(random() % 990000);
    rows += query(low, low + 10000);
  }
  const double rate = rows / (Now() - t);
  std::printf("peer=zr workload=W4 rate=%.0f unit=row/s\n", rate);
  for (uint32_t wanted : {1000u, 10000u, 100000u}) {
    t = Now();
    const unsigned long found = query(0, wanted * 5);  // 200,000 entries over 1,000,000 keys: 5 keys a row
    std::printf("peer=zr workload=W4-%u rate=%.0f unit=row/s rows=%lu\n", wanted, found / (Now() - t), found);
  }
  PrintRatios(peers, rate);
  service.CloseIndex(spec);
  service.CloseSession(nullptr);
  std::remove((dir + "/objects.idx").c_str());
  DefaultConfig(nullptr);
  return 0;
}
