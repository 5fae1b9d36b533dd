// Bulk store of new objects through the object layer beside LMDB (W1 of the
// side-by-side benchmarks): a local database of a class X {id (8 bytes),
// a (32-bit, drawn from [0, 1,000,000) by a fixed seed, index "byA"),
// payload (100 characters)}; 200,000 new objects are assigned and stored
// with ZrObject::Store inside one ZrTransaction Begin and one durable
// Commit. With the peers program named, its LMDB workloads run first in the
// same directory and the ratio is printed last. ZR_BENCH_OBJECTS takes a
// smaller object count for runs under a profiler. A benchmark, not a test.
//
//   store_bench <directory> [<peers program>]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "benchpeers.h"
#include "xbench.h"
#include "zrassoc.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrtransaction.h"

namespace {

int kObjects = 200000;

int Fail(const char* what) {
  std::fprintf(stderr, "store_bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_bench <directory> [<peers program>]\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (const char* objects = std::getenv("ZR_BENCH_OBJECTS")) kObjects = std::max(1000, std::atoi(objects));
  std::system(("mkdir -p " + dir).c_str());
  std::system(("mkdir -p " + dir + "/peers").c_str());
  const std::map<std::string, double> peers =
      argc > 2 ? BenchPeerRates(argv[2], dir, "lmdb") : std::map<std::string, double>();
  const std::string root = dir + "/store";
  std::system(("rm -rf " + root + " && mkdir -p " + root).c_str());
  std::ofstream(root + "/bench.cfg") << "";
  setenv("ZRINIFILE", (root + "/bench.cfg").c_str(), 1);
  if (InitZARN(ZrSingleTransaction, "store_bench", 1) < 0) return Fail("no runtime");
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  std::string created, modified;
  const std::string dictName = root + "/xdict", dbName = root + "/db";
  if (const char* failed = CreateXDatabase(dictName, dbName, created, modified)) return Fail(failed);
  ZrAssoc assoc(&kXSchema, kXRows, created.c_str(), modified.c_str());
  double rate = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    if (OpenXDatabase(dictName, dbName, dict, db) != 0) return Fail("database not opened");
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    std::mt19937 random(42);
    const double start = BenchNow();
    bool stored = transaction != nullptr && transaction->Begin() >= 0;
    for (int i = 0; stored && i < kObjects; ++i) {
      auto* x = new X;
      x->Fill(i, static_cast<int32_t>(random() % 1000000));
      stored = x->Assign(&db, nullptr) == 0 && x->Store(FLAT, nullptr, nullptr) >= 0;
      x->Forget(nullptr, nullptr);
    }
    stored = stored && transaction->Commit() >= 0;
    const double seconds = BenchNow() - start;
    if (!stored) return Fail("objects not stored");
    rate = kObjects / seconds;
    std::printf("system=zarn layer=objects workload=W1 rate=%.0f unit=object/s seconds=%.3f objects=%d\n", rate,
                seconds, kObjects);
    db.Close();
    dict.Close();
  }
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
  std::system(("rm -rf " + root).c_str());
  const auto lmdb = peers.find("W1");
  if (lmdb != peers.end() && lmdb->second > 0)
    std::printf("ratio workload=W1 zarn/lmdb=%.3g target=1.0\n", rate / lmdb->second);
  return 0;
}
