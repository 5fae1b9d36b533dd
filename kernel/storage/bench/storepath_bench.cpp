// The storage path of object buffers beside the peers (W1 and W3 of the
// side-by-side benchmarks, at the administration object's layer): W1 stores
// 200,000 new objects (an 8-byte identity, a 32-bit `a` from [0, 1,000,000)
// with a fixed seed, a 100-byte payload) at level 0 in one file transaction
// with a durable commit; W3 loads 500,000 of them by identifier at random
// after the database was closed and opened again (from storage, the object
// space cold). With the peers program named, its LMDB figures are run first
// in the same directory and the ratios printed last. A benchmark, not a test.
//
//   storepath_bench <directory> [<peers program>]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adam.h"
#include "benchpeers.h"
#include "benchstore.h"
#include "bufresource.h"
#include "localdb.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"

namespace {

uint32_t kObjects = 200000;
uint32_t kLoads = 500000;
const uint16_t kClass = 123;

void Print(const char* workload, double count, double seconds, const char* unit) {
  std::printf("system=zarn layer=storage workload=%s rate=%.0f unit=%s/s seconds=%.3f\n", workload, count / seconds,
              unit, seconds);
}

// The test class with its own type handle.
ZrMetaTypeHandle* MakeClass(ZrClassDict* dict) { return BenchClassHandle(new ZrMetaPersClass(), kClass, dict); }

int Fail(const char* what, int code) {
  std::fprintf(stderr, "storepath_bench: %s failed with %d\n", what, code);
  return 1;
}

// W1's transaction: the objects stored at level 0 and the durable commit
// (a function of its own, so that a profiler can count it alone).
__attribute__((noinline)) int StoreObjects(DatabaseSession* db, BufResource* resource, std::mt19937& random,
                                           std::vector<uint32_t>& records) {
  const char* what = "";
  const int result = StoreBenchObjects(db, resource, kClass, 104, random, records, what);
  return result != 0 ? Fail(what, result) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: storepath_bench <directory> [<peers program>]\n");
    return 2;
  }
  // A smaller run for counting instructions under a profiler.
  if (const char* objects = std::getenv("ZR_BENCH_OBJECTS")) {
    kObjects = static_cast<uint32_t>(std::max(1000, std::atoi(objects)));
    kLoads = kObjects / 2 * 5;
  }
  const std::string root = argv[1];
  std::map<std::string, double> peers;
  if (argc > 2) peers = BenchPeerRates(argv[2], root, "lmdb");

  const std::string dictDir = root + "/zrdict";
  const std::string dbDir = root + "/zrdb";
  mkdir(root.c_str(), 0700);
  mkdir(dictDir.c_str(), 0700);
  mkdir(dbDir.c_str(), 0700);
  DictionarySession dictionary(dictDir, "dict", 2);
  int result = dictionary.Open(nullptr, 1);
  if (result != 0) return Fail("the dictionary's creation", result);
  std::unique_ptr<ZrMetaTypeHandle> handle(MakeClass(dictionary.GetBase()));
  ZrMetaPersClass* cls = handle->GetClassDesc()->Cast2ZrMetaPersClass();
  {
    DatabaseSession db(dbDir, "db", 2);
    if ((result = db.Open(dictionary.GetBase(), 1)) != 0) return Fail("the database's creation", result);
    db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null());
    // Room in the recovery file for the whole W1 transaction.
    result = db.GetBase()->InternalTransaction()->EnableRecovery(1024, 1024 * 1024, dbDir.c_str(), 0, 0, 0);
    if (result != 0) return Fail("recovery", result);
    db.Close();
  }
  auto open = [&](std::unique_ptr<DatabaseSession>& db, std::unique_ptr<BufResource>& resource) {
    db.reset(new DatabaseSession(dbDir, "db", 2));
    int opened = db->Open(dictionary.GetBase(), 0);
    if (opened < 0) return opened;
    ZrClassId id = cls->GetClassId();
    opened = db->Admin()->GetZrMgr()->RegisterBucket(id, new ZrLocalBucket(cls, db->GetBase()));
    ADAM* file = db->Switch()->GetDataFile();
    resource.reset(new BufResource(db->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
    return opened;
  };

  // W1.
  std::unique_ptr<DatabaseSession> db;
  std::unique_ptr<BufResource> resource;
  if ((result = open(db, resource)) != 0) return Fail("the open", result);
  std::mt19937 random(42);
  std::vector<uint32_t> records(kObjects);
  const double storeStart = BenchNow();
  if ((result = StoreObjects(db.get(), resource.get(), random, records)) != 0) return result;
  const double storeSeconds = BenchNow() - storeStart;
  Print("W1", kObjects, storeSeconds, "object");
  resource.reset();
  db->Close();

  // W3, from storage.
  if ((result = open(db, resource)) != 0) return Fail("the reopen", result);
  std::uniform_int_distribution<uint32_t> pick(0, kObjects - 1);
  const double loadStart = BenchNow();
  for (uint32_t n = 0; n < kLoads; ++n) {
    const uint32_t which = pick(random);
    ZrRef ref(ZrObjId(records[which], which + 1, 0), 0, ZrClassId(kClass, 0));
    ZrPersClassBuffer* buffer = nullptr;
    ZrBucket* bucket = nullptr;
    result = db->Admin()->GetBuf(resource.get(), buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                 nullptr, nullptr, 0x408, bucket, nullptr);
    delete buffer;
    if (result != 0) return Fail("a load", result);
  }
  const double loadSeconds = BenchNow() - loadStart;
  Print("W3", kLoads, loadSeconds, "load");
  resource.reset();
  db->Close();
  db.reset();
  dictionary.Close();

  if (peers.count("W1") != 0 && peers["W1"] > 0)
    std::printf("ratio workload=W1 zarn/lmdb=%.2f target=1.0\n", kObjects / storeSeconds / peers["W1"]);
  if (peers.count("W3") != 0 && peers["W3"] > 0)
    std::printf("ratio workload=W3 zarn/lmdb=%.2f target=0.5 (from storage)\n", kLoads / loadSeconds / peers["W3"]);
  return 0;
}
