// Random loads by identifier through the bucket registry's Get beside the
// peers (W3 of the side-by-side benchmarks): 200,000 objects (an 8-byte
// identity, a 32-bit `a` from [0, 1,000,000) with a fixed seed, a 100-byte
// payload) are stored; after the database was closed and opened again,
// 500,000 loads at random read each object from storage (the object is
// taken out of the object space again after each load, so that every load
// is a cold one); then, with all objects loaded, 500,000 loads at random
// are answered from the object space. The stores go through the storage
// tests' buffer resource; the loads, as an application's, through the
// resource of a transaction begun on the base (a ZrTransaction made the
// base's default transaction, as the base's open makes one), whose buffer
// collection holds the loads' buffers; the administration object keeps
// spare buffers as a base's open makes it (bufferCacheCount, 2 unless
// configured), so that a load takes a released buffer again. With the
// peers program named, its LMDB figures are run first in the same
// directory and the ratios printed last. A benchmark, not a test.
//
//   mgrget_bench <directory> [<peers program>]
#include <sys/stat.h>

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
#include "zrobject.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

const uint32_t kObjects = 200000;
const uint32_t kLoads = 500000;
const uint16_t kClass = 124;
const uint32_t kPayload = 104;  // `a` and the 100-byte payload

void Print(const char* from, double count, double seconds) {
  std::printf("system=zarn layer=registry workload=W3 from=%s rate=%.0f unit=load/s seconds=%.3f\n", from,
              count / seconds, seconds);
}

// The benchmark's objects: `a` and the payload, read from the record.
class BenchObject : public ZrObject {
 public:
  BenchObject(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
  unsigned char data[kPayload] = {};
};

class BenchClass : public ZrMetaPersClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    return static_cast<ZrObject*>(new BenchObject(base, id, tuple));
  }
  int LoadData(void* instance, ZrBuffer* buffer, int, unsigned long) override {
    auto* object = static_cast<BenchObject*>(static_cast<ZrObject*>(instance));
    return buffer->Get(object->data, kZrTypeByte, static_cast<int>(kPayload)) != 0 ? 0 : -2025;
  }
};

ZrMetaTypeHandle* MakeClass(ZrClassDict* dict) { return BenchClassHandle(new BenchClass(), kClass, dict); }

int Fail(const char* what, int code) {
  std::fprintf(stderr, "mgrget_bench: %s failed with %d\n", what, code);
  return 1;
}

// The loads' transaction, the base's default one for its time (as the
// base's open makes one), taken back from the base before it goes.
struct LoadTransaction {
  explicit LoadTransaction(ZrBase* on) : base(on) { base->SetDefaultTransaction(&transaction); }
  ~LoadTransaction() { base->SetDefaultTransaction(nullptr); }
  ZrBase* base;
  ZrTransaction transaction;
};

// Every loaded object freed again.
void EmptySpace(ZrMgr* mgr, ZrTransactionResource* resource, const std::vector<uint32_t>& records) {
  ZrObjectSpace& space = mgr->GetObjectSpace(resource);
  for (uint32_t n = 0; n < records.size(); ++n) {
    const ZrObjId id(records[n], n + 1, 0);
    ZrObject* object = space.GetObject(id, 0);
    if (object != nullptr && space.Remove(id, object) == 0) delete object;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mgrget_bench <directory> [<peers program>]\n");
    return 2;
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
    result = db.GetBase()->InternalTransaction()->EnableRecovery(1024, 1024 * 1024, dbDir.c_str(), 0, 0, 0);
    if (result != 0) return Fail("recovery", result);
    db.Close();
  }
  auto open = [&](std::unique_ptr<DatabaseSession>& db) {
    db.reset(new DatabaseSession(dbDir, "db", 2, 2));
    int opened = db->Open(dictionary.GetBase(), 0);
    if (opened < 0) return opened;
    ZrClassId id = cls->GetClassId();
    return db->Admin()->GetZrMgr()->RegisterBucket(id, new ZrLocalBucket(cls, db->GetBase()));
  };

  // The objects, stored in one transaction.
  std::unique_ptr<DatabaseSession> db;
  if ((result = open(db)) != 0) return Fail("the open", result);
  std::mt19937 random(42);
  std::vector<uint32_t> records(kObjects);
  {
    ADAM* file = db->Switch()->GetDataFile();
    BufResource stores(db->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize()));
    const char* what = "";
    if ((result = StoreBenchObjects(db.get(), &stores, kClass, kPayload, random, records, what)) != 0)
      return Fail(what, result);
  }
  db->Close();

  // The loads' transaction: the base's default one, begun.
  if ((result = open(db)) != 0) return Fail("the reopen", result);
  ZrBase* base = db->GetBase();
  std::unique_ptr<LoadTransaction> loads(new LoadTransaction(base));
  ZrTransaction& transaction = loads->transaction;
  if ((result = transaction.RegisterResource(base, nullptr, nullptr)) < 0) return Fail("the resource", result);
  if ((result = transaction.Begin()) < 0) return Fail("the begin", result);
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr || resource->GetBufferCollection() == nullptr) return Fail("the current resource", -1);

  // From storage: each loaded object leaves the object space again.
  ZrMgr* mgr = db->Admin()->GetZrMgr();
  ZrObjectSpace& space = mgr->GetObjectSpace(resource);
  std::uniform_int_distribution<uint32_t> pick(0, kObjects - 1);
  const double coldStart = BenchNow();
  for (uint32_t n = 0; n < kLoads; ++n) {
    const uint32_t which = pick(random);
    ZrRef ref(ZrObjId(records[which], which + 1, 0), 0, ZrClassId(kClass, 0));
    ZrObject* object = nullptr;
    result = mgr->Get(&object, ref, db->GetBase(), nullptr, nullptr, nullptr, resource, 0);
    if (result != 0 || object == nullptr) return Fail("a load from storage", result);
    space.Remove(ref.id, object);
    delete object;
  }
  const double coldSeconds = BenchNow() - coldStart;
  Print("storage", kLoads, coldSeconds);

  // From the object space: every object loaded first.
  for (uint32_t n = 0; n < kObjects; ++n) {
    ZrRef ref(ZrObjId(records[n], n + 1, 0), 0, ZrClassId(kClass, 0));
    ZrObject* object = nullptr;
    result = mgr->Get(&object, ref, db->GetBase(), nullptr, nullptr, nullptr, resource, 0);
    if (result != 0 || object == nullptr) return Fail("a load", result);
  }
  const double warmStart = BenchNow();
  for (uint32_t n = 0; n < kLoads; ++n) {
    const uint32_t which = pick(random);
    ZrRef ref(ZrObjId(records[which], which + 1, 0), 0, ZrClassId(kClass, 0));
    ZrObject* object = nullptr;
    result = mgr->Get(&object, ref, db->GetBase(), nullptr, nullptr, nullptr, resource, 0);
    if (result != 0 || object == nullptr) return Fail("a load from the object space", result);
  }
  const double warmSeconds = BenchNow() - warmStart;
  Print("objectspace", kLoads, warmSeconds);
  EmptySpace(mgr, resource, records);
  if ((result = transaction.Commit()) < 0) return Fail("the commit", result);
  loads.reset();
  db->Close();
  db.reset();
  dictionary.Close();

  if (peers.count("W3") != 0 && peers["W3"] > 0) {
    std::printf("ratio workload=W3 from=objectspace zarn/lmdb=%.2f target=1.0\n",
                kLoads / warmSeconds / peers["W3"]);
    std::printf("ratio workload=W3 from=storage zarn/lmdb=%.2f target=0.5\n", kLoads / coldSeconds / peers["W3"]);
  }
  return 0;
}
