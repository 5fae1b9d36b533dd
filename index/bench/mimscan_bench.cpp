// Index range scans (W4 of the side-by-side benchmarks): an index of
// 200,000 entries (8-byte key from [0, 1,000,000), 14-byte reference) is
// built, then 100 scans over 1% of the key range each, and single scans of
// 1,000 to 100,000 entries, run through the range scan of the service.
// Rows per second are printed as key=value lines; when the peers program is
// named, its LMDB and SQLite W4 figures are run first in the same directory
// and the ratios printed last. A benchmark, not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "blk.h"
#include "tmim.h"
#include "zrmimscan.h"
#include "zrtypemgr.h"

namespace {

class Count : public ZrMimScanSink {
 public:
  int Add(const unsigned char*, uint32_t, int&) override {
    ++rows;
    return 0;
  }
  uint64_t rows = 0;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Key(uint32_t value) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return key;
}

// The W4 rates the peers print ("peer=lmdb workload=W4 rate=... unit=row/s").
std::map<std::string, double> Peers(const char* program, const std::string& dir) {
  std::map<std::string, double> rates;
  std::string command = std::string(program) + " " + dir + "/peers lmdb sqlite";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    char peer[64] = "", workload[16] = "";
    double rate = 0;
    if (std::sscanf(line, "peer=%63s workload=%15s rate=%lf", peer, workload, &rate) == 3 &&
        std::strcmp(workload, "W4") == 0)
      rates[peer] = rate;
  }
  pclose(pipe);
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mimscan_bench DIR [peers-program]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::map<std::string, double> peers;
  if (argc > 2) {
    std::system(("mkdir -p " + dir + "/peers").c_str());
    peers = Peers(argv[2], dir);
  }
  ZrTypeMgr types(5);
  membdsc_t member = XMember(&types, 10, 8, 0, 8);
  TransactionMIM manager(nullptr, nullptr);
  BlkCreateParam param;
  param.mode = BLK_READ | BLK_WRITE;
  param.blockSize = 512;
  BlkCreateParam* block = &param;
  const std::string path = dir + "/bench.idx";
  std::remove(path.c_str());
  if (manager.Create(path.c_str(), block, &types, nullptr, nullptr) < 0) return 1;
  int tree = -1;
  if (manager.ImCreate(nullptr, "a", 4096, 498, X_TREE_FLAG_DUPLICATES, 14, 1, &member, tree, 4096) < 0) return 1;
  std::mt19937 random(42);
  double t = Now();
  for (uint32_t n = 0; n < 200000; ++n) {
    std::string key = Key(random() % 1000000);
    unsigned char ref[14] = {};
    std::memcpy(ref + 4, &n, 4);
    if (manager.Insert(nullptr, tree, nullptr, 8, reinterpret_cast<const unsigned char*>(key.data()), 14, ref) < 0)
      return 1;
  }
  std::printf("peer=zr workload=build rate=%.0f unit=insert/s\n", 200000 / (Now() - t));
  auto scan = [&](uint32_t low, uint32_t high, Count& sink) {
    std::string lower = Key(low), upper = Key(high);
    ZrMimScanBound bound;
    bound.lower = reinterpret_cast<const unsigned char*>(lower.data());
    bound.lowerLength = 8;
    bound.lowerFlags = ZR_BOUND_INCLUSIVE;
    bound.upper = reinterpret_cast<const unsigned char*>(upper.data());
    bound.upperLength = 8;
    ZrMimScanStats stats;
    ZrMimIndexScan(manager, nullptr, tree, {bound}, sink, stats);
  };
  Count w4;
  t = Now();
  for (int i = 0; i < 100; ++i) {
    const uint32_t low = static_cast<uint32_t>(random() % 990000);
    scan(low, low + 10000, w4);
  }
  const double rate = w4.rows / (Now() - t);
  std::printf("peer=zr workload=W4 rate=%.0f unit=row/s\n", rate);
  for (uint32_t rows : {1000u, 10000u, 100000u}) {
    Count sink;
    t = Now();
    scan(0, rows * 5, sink);  // 200,000 entries over 1,000,000 keys: 5 keys a row
    std::printf("peer=zr workload=W4-%u rate=%.0f unit=row/s rows=%llu\n", rows, sink.rows / (Now() - t),
                static_cast<unsigned long long>(sink.rows));
  }
  for (const auto& peer : peers)
    std::printf("ratio=zr/%s workload=W4 value=%.2f target=%s\n", peer.first.c_str(), rate / peer.second,
                peer.first == "lmdb" ? "0.5" : "1.0");
  manager.Close();
  std::remove(path.c_str());
  return 0;
}
