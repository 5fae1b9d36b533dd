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
#include <new>
#include <random>
#include <string>

#include "benchpeers.h"
#include "zradmin.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

int kObjects = 200000;

const ZrClassIdentifier kXClass(0, 100, nullptr);

class X : public ZrObject {
 public:
  X() = default;
  X(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kXClass; }
  int64_t id = 0;
  int32_t a = 0;
  ZrString payload;
};

void* MakeX(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) X(base, id, entry) : new X(base, id, entry);
}
int XOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const X sample;
  const X* x = object != nullptr ? static_cast<const X*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(x);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&x->id) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&x->a) - start);
    case 2: return static_cast<int>(reinterpret_cast<const char*>(&x->payload) - start);
    default: return 0;
  }
}
ZrFactoryTab kXRows[] = {
    {&kXClass, MakeX, XOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(X), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("xdict");

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

ZrMetaPersClass* XDesc(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("X"));
  const std::pair<const char*, char> members[] = {{"id", kZrTypeInt64}, {"a", kZrTypeLong}, {"payload", kZrTypeString}};
  for (const auto& m : members) {
    auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString(m.first));
    member->SetTypeId(m.second);
    desc->AppendMember(member);
  }
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("a"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("X"));
  definition->SetIndexName(ZrString("byA"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byA"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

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
  {
    ZrClassDict dict;
    unsigned short flags = 0;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr) != 0 ||
        dict.BeginModify() != 0 || dict.AddDesc(XDesc(&dict), flags, 0, nullptr) != 0 || dict.Link() != 0 ||
        dict.EndModify() != 0)
      return Fail("no dictionary");
    ZrDictVersInfo stamps;
    dict.GetAdmin()->GetDictVersInfo(stamps);
    created = StampText(stamps.time1);
    modified = StampText(stamps.time2);
    ZrBase base;
    if (base.Connect(ZrString("LOCAL")) != 0 ||
        base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr) != 0)
      return Fail("no database");
    base.Close();
    dict.Close();
  }
  ZrAssoc assoc(&kSchema, kXRows, created.c_str(), modified.c_str());
  double rate = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1) != 0 ||
        db.Connect(ZrString("LOCAL")) != 0 || db.Open(ZrString(dbName.c_str()), 2, &dict, 1) != 0)
      return Fail("database not opened");
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    const std::string tail(94, 'p');
    std::mt19937 random(42);
    const double start = BenchNow();
    bool stored = transaction != nullptr && transaction->Begin() >= 0;
    for (int i = 0; stored && i < kObjects; ++i) {
      auto* x = new X;
      x->id = i;
      x->a = static_cast<int32_t>(random() % 1000000);
      char head[8];
      std::snprintf(head, sizeof head, "%06d", x->a);
      x->payload = ZrString((head + tail).c_str());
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
