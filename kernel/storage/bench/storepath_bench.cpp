// The storage path of object buffers beside the peers (W1 and W3 of the
// side-by-side benchmarks, at the administration object's layer): a local
// database of the class X {id (8 bytes), a (32-bit, index "byA"), payload
// (100 characters)}, opened as an application opens it (its index service
// loaded). W1 stores 200,000 new objects (`a` drawn from [0, 1,000,000)
// with a fixed seed) by `StoreBuffer` at level 0 in one file transaction
// with a durable commit, each buffer holding the object's image as the
// object layer writes it, so that the index service takes each object's
// key; W3 loads 500,000 of them by identifier at random with `GetBuf` after
// the database was closed and opened again (from storage, the object space
// cold). After the run every object is looked for by identifier and the
// index's entries are counted: a short count fails the run. With the peers
// program named, its LMDB figures are run first in the same directory and
// the ratios printed last. A benchmark, not a test.
//
//   storepath_bench <directory> [<peers program>]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "benchpeers.h"
#include "xbench.h"
#include "zradminl.h"
#include "zrassoc.h"
#include "zrbuf.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"

namespace {

uint32_t kObjects = 200000;
uint32_t kLoads = 500000;

void Print(const char* workload, double count, double seconds, const char* unit) {
  std::printf("system=zarn layer=storage workload=%s rate=%.0f unit=%s/s seconds=%.3f\n", workload, count / seconds,
              unit, seconds);
}

int Fail(const char* what, int code) {
  std::fprintf(stderr, "storepath_bench: %s failed with %d\n", what, code);
  return 1;
}

// The class X of the open database's dictionary, or null.
ZrMetaPersClass* XClass(ZrBase& db) {
  ZrMetaTypeHandle* handle = nullptr;
  if (db.GetDictionary() == nullptr || db.GetDictionary()->GetClassDesc(handle, ZrString("X")) < 0 ||
      handle == nullptr)
    return nullptr;
  int error = 0;
  ZrMetaType* desc = handle->GetClassPtr(error, 3);
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

// W1's transaction: object n (identity n + 1, `id` n, `a` drawn) written
// into a buffer by the class's store of its data, stored at level 0, and
// the durable commit; its record id goes to records[n]. A function of its
// own, so that a profiler can count it alone.
__attribute__((noinline)) int StoreObjects(ZrBase& db, ZrLocalAdmin* admin, ZrMetaPersClass* cls,
                                           std::mt19937& random, std::vector<uint32_t>& records) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  if (resource == nullptr || resource->GetLevel() != 0) return Fail("the resource", -1);
  FileTransactionManager* files = db.InternalTransaction();
  int result = files->Begin(resource, 0, 1);
  if (result < 0) return Fail("the transaction", result);
  X x;
  for (uint32_t n = 0; n < records.size(); ++n) {
    x.Fill(n, static_cast<int32_t>(random() % 1000000));
    ZrRef ref(ZrObjId(0, n + 1, 0), 0, cls->GetDatabaseClassId());
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource, id, 0, 0, exists, FLAT);
    ZrRecordHeader header(ref);
    buffer.WriteHeader(header);
    if ((result = cls->StoreData(cls->GetObjectAddress(&x), &buffer, 8)) < 0) return Fail("an image", result);
    ZrBucket* bucket = nullptr;
    result = admin->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket);
    if (result < 0) return Fail("a store", result);
    records[n] = ref.id.base;
  }
  if ((result = files->Commit(resource, 0, 1)) < 0) return Fail("the commit", result);
  return 0;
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
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0700);
  std::map<std::string, double> peers;
  if (argc > 2) peers = BenchPeerRates(argv[2], dir, "lmdb");

  const std::string root = dir + "/storepath";
  std::system(("rm -rf " + root + " && mkdir -p " + root).c_str());
  std::ofstream(root + "/bench.cfg") << "";
  setenv("ZRINIFILE", (root + "/bench.cfg").c_str(), 1);
  if (InitZARN(ZrSingleTransaction, "storepath_bench", 1) < 0) return Fail("the runtime's start", -1);
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  std::string created, modified;
  const std::string dictName = root + "/xdict", dbName = root + "/db";
  if (const char* failed = CreateXDatabase(dictName, dbName, created, modified)) return Fail(failed, -1);
  ZrAssoc assoc(&kXSchema, kXRows, created.c_str(), modified.c_str());

  std::vector<uint32_t> records(kObjects);
  std::mt19937 random(42);
  double storeSeconds = 0, loadSeconds = 0;
  int result = 0;
  // W1.
  {
    ZrClassDict dict;
    ZrBase db;
    if ((result = OpenXDatabase(dictName, dbName, dict, db)) != 0) return Fail("the open", result);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ZrMetaPersClass* cls = XClass(db);
    if (admin == nullptr || cls == nullptr) return Fail("the class X", -1);
    // Room in the recovery file for the whole W1 transaction.
    result = db.InternalTransaction()->EnableRecovery(1024, 1024 * 1024, root.c_str(), 0, 0, 0);
    if (result != 0) return Fail("recovery", result);
    const double start = BenchNow();
    if ((result = StoreObjects(db, admin, cls, random, records)) != 0) return result;
    storeSeconds = BenchNow() - start;
    Print("W1", kObjects, storeSeconds, "object");
    db.Close();
    dict.Close();
  }

  // W3, from storage.
  {
    ZrClassDict dict;
    ZrBase db;
    if ((result = OpenXDatabase(dictName, dbName, dict, db)) != 0) return Fail("the reopen", result);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ZrMetaPersClass* cls = XClass(db);
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    if (admin == nullptr || cls == nullptr || resource == nullptr) return Fail("the class X", -1);
    const ZrClassId classId = cls->GetDatabaseClassId();
    std::uniform_int_distribution<uint32_t> pick(0, kObjects - 1);
    const double start = BenchNow();
    for (uint32_t n = 0; n < kLoads; ++n) {
      const uint32_t which = pick(random);
      ZrRef ref(ZrObjId(records[which], which + 1, 0), 0, classId);
      ZrPersClassBuffer* buffer = nullptr;
      ZrBucket* bucket = nullptr;
      result = admin->GetBuf(resource, buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                             nullptr, 0x408, bucket, nullptr);
      delete buffer;
      if (result != 0) return Fail("a load", result);
    }
    loadSeconds = BenchNow() - start;
    Print("W3", kLoads, loadSeconds, "load");
    // Every object by identifier and the index's entries.
    uint32_t found = 0, indexed = 0;
    result = CountX(&db, kObjects, found, indexed);
    db.Close();
    dict.Close();
    std::printf("system=zarn layer=storage workload=W1 stored=%u found=%u indexed=%u\n", kObjects, found, indexed);
    if (result != 0) return Fail("the count", result);
    if (found != kObjects || indexed != kObjects) {
      std::fprintf(stderr, "storepath_bench: objects lost: %u stored, %u found, %u in the index\n", kObjects, found,
                   indexed);
      return 1;
    }
  }
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
  std::system(("rm -rf " + root).c_str());

  if (peers.count("W1") != 0 && peers["W1"] > 0)
    std::printf("ratio workload=W1 zarn/lmdb=%.2f target=1.0\n", kObjects / storeSeconds / peers["W1"]);
  if (peers.count("W3") != 0 && peers["W3"] > 0)
    std::printf("ratio workload=W3 zarn/lmdb=%.2f target=0.5 (from storage)\n", kLoads / loadSeconds / peers["W3"]);
  return 0;
}
