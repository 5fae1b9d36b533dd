// Index range scans through a bucket (W4 of the side-by-side benchmarks):
// a class's bucket over the B+-tree index service enters 200,000 objects
// into its all-set and their 8-byte keys into the member index byName,
// committed every 50,000, then a bucket cursor reads 100 key ranges of 1% of
// the index each (the range selected on the cursor by its lower and upper
// key, as the peers seek theirs) and whole-index walks, all by `SeekGet` in
// batches. Rows
// per second are printed as key=value lines; when the peers program is
// named, its LMDB and SQLite W4 figures are run first in the same directory
// and the ratios printed last. A benchmark, not a test.
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "benchpeers.h"
#include "bucketsession.h"
#include "zrbuckcru.h"
#include "zridxstr.h"

namespace {

using namespace bucketsession;

const uint32_t kObjects = 200000;
const uint32_t kCommitEvery = 50000;
const uint32_t kRange = kObjects / 100;
const uint16_t kBatch = 500;

// Reads up to `rows` entries of the member index from position `start` (of
// the cursor's range, when it has one) by batches; the rows read (0 on a
// failure).
uint64_t Scan(ZrLocalBucket* bucket, ZrBucketCru* cursor, uint32_t start, uint32_t rows) {
  ZrRef refs[kBatch];
  uint64_t read = 0;
  while (read < rows) {
    uint16_t count = rows - read < kBatch ? static_cast<uint16_t>(rows - read) : kBatch;
    const int result = read == 0 ? bucket->SeekGet(cursor, static_cast<int32_t>(start), 0, 0, &count, refs, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr)
                                 : bucket->SeekGet(cursor, 1, 1, 0, &count, refs, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    read += count;
    if (result != 0 || count == 0) break;
  }
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bucketscan_bench DIR [peers-program]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::map<std::string, double> peers = argc > 2 ? RunPeers(argv[2], dir) : std::map<std::string, double>();
  std::system(("rm -rf " + dir + "/bucket && mkdir -p " + dir + "/bucket").c_str());
  int status = 1;
  {
    Session session(dir + "/bucket", 1);
    if (session.Service() == nullptr || session.opened != 0 || session.CreateMemberIndex() != 0) {
      std::fprintf(stderr, "bucketscan_bench: no index service\n");
      return 1;
    }
    ZrLocalBucket* bucket = session.bucket;
    ZrTypeMgr* types = bucket->GetRegisteredBase()->GetTypeMgr();
    double t = Now();
    for (uint32_t i = 0; i < kObjects; ++i) {
      const uint32_t low = 1 + (i * 7919u) % kObjects;  // a scrambled order
      ZrRef ref = Ref(low);
      ZrSecRef sec;
      sec.Init(types, ref);
      const std::string key = Key(low);
      if (bucket->StoreObjRef(nullptr, ref) != 0 || bucket->InsertIndex(nullptr, 1, 8, key.data(), sec) != 0) {
        std::fprintf(stderr, "bucketscan_bench: object %u not entered\n", low);
        return 1;
      }
      if ((i + 1) % kCommitEvery == 0 && session.Service()->CommitTransaction(nullptr) != 0) {
        std::fprintf(stderr, "bucketscan_bench: commit failed\n");
        return 1;
      }
    }
    std::printf("peer=zr workload=bucket-build rate=%.0f unit=object/s\n", kObjects / (Now() - t));
    int error = -1;
    ZrBucketCru* cursor = bucket->CreateCursor(nullptr, &error, 1);
    if (cursor == nullptr || error != 0) {
      std::fprintf(stderr, "bucketscan_bench: no cursor (%d)\n", error);
      return 1;
    }
    std::mt19937 random(42);
    uint64_t rows = 0;
    t = Now();
    // The cursor's index service selects each key range.
    ZrBkIdxSpecEntry* entry = nullptr;
    ZrIndexSpec* spec = bucket->GetIdxSpecs(1, entry, 1, error);
    ZrPositionalIndexService* positional =
        spec != nullptr && spec->GetService() != nullptr ? spec->GetService()->cast2ZrPositionalIndexService() : nullptr;
    ZrLocalBucketCru* local = cursor->cast2ZrLocalBucketCru();
    if (positional == nullptr || local == nullptr) {
      std::fprintf(stderr, "bucketscan_bench: no positional index service\n");
      return 1;
    }
    for (int i = 0; i < 100; ++i) {
      const uint32_t first = 1 + random() % (kObjects - kRange);
      std::string low = Key(first), high = Key(first + kRange - 1);
      ZrSimpleIndexDataStream lower(1, &low[0], 8), upper(1, &high[0], 8);
      if (positional->SelectRange(spec, local, &lower, &upper) != 0) {
        std::fprintf(stderr, "bucketscan_bench: range from %u not selected\n", first);
        return 1;
      }
      rows += Scan(bucket, cursor, 0, kRange);
    }
    const double rate = rows / (Now() - t);
    std::printf("peer=zr workload=W4 rate=%.0f unit=row/s rows=%llu\n", rate, static_cast<unsigned long long>(rows));
    // The walks: a fresh cursor, without a range.
    bucket->DeleteCursor(cursor);
    cursor = bucket->CreateCursor(nullptr, &error, 1);
    if (cursor == nullptr || error != 0) {
      std::fprintf(stderr, "bucketscan_bench: no cursor (%d)\n", error);
      return 1;
    }
    for (int walk = 0; walk < 3; ++walk) {
      t = Now();
      const uint64_t found = Scan(bucket, cursor, 0, kObjects);
      std::printf("peer=zr workload=W4-walk rate=%.0f unit=row/s rows=%llu\n", found / (Now() - t),
                  static_cast<unsigned long long>(found));
    }
    bucket->DeleteCursor(cursor);
    PrintRatios(peers, rate);
    status = rows == 100ull * kRange ? 0 : 1;
    bucket->CloseIndexTree();
  }
  std::system(("rm -rf " + dir + "/bucket").c_str());
  return status;
}
