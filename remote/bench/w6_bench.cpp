// Loads by identifier through a client connected to a server over loopback
// TCP beside the loopback round-trip floor (W6 of the side-by-side
// benchmarks). In one run on 127.0.0.1:
//   1. the floor program's round trips (64 and 1400 bytes) are run and its
//      lines passed on;
//   2. a database of W3's objects is made (an 8-byte identity, a 32-bit `a`
//      from [0, 1,000,000) with a fixed seed, a 100-byte payload, one index
//      entry per object on `a`) and a main server is started over it in a
//      process of its own;
//   3. a client opens the database on the server and loads objects by
//      identifier at random, one load per round trip (each loaded object
//      leaves the client's object space and transaction resource again);
//   4. the same client walks the class's extent through a cursor with
//      SeekGet batches of 100 references whose objects come in the replies,
//      and loads each object;
//   5. 1, 16, 256 and 1,024 connections at once, each on a thread of its
//      own with its own transaction, load, store and load again objects of
//      their own; the requests per second and the replies that were missing
//      or wrong are printed.
// Each figure is one line of `key=value` pairs; the ratios to the floor
// come last. A benchmark, not a test.
//
//   w6_bench <directory> [<rtt program>] [loads] [objects] [connections]
//
// The rtt program may carry its own argument (quoted: "build/peers/rtt
// 20000"); `connections` is the largest step of the concurrent run (0: none).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bucketdb.h"
#include "port/netport.h"
#include "serverchild.h"
#include "zradmin.h"
#include "zrassoc.h"
#include "zrbucket.h"
#include "zrclassdict.h"
#include "zrcommclient.h"
#include "zrcommjob.h"
#include "zrdbmgr.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

using bucketdb::MakeDictionaryAndDatabase;
using bucketdb::Stamp;

const uint16_t kClassNumber = 100;  // the dictionary's first application class
const uint32_t kPayload = 100;
const uint32_t kDefaultLoads = 500000;
const uint32_t kDefaultObjects = 200000;
const uint16_t kBatch = 100;
const uint32_t kAdminKind = 0xAA30;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int Fail(const char* what, long code) {
  std::fprintf(stderr, "w6_bench: %s failed with %ld\n", what, code);
  return 1;
}

// ---- The benchmark class: `a` and the payload.

const ZrClassIdentifier& BenchClass() {
  static const ZrClassIdentifier id(0, kClassNumber, nullptr);
  return id;
}

class BenchObject : public ZrObject {
 public:
  BenchObject() = default;
  BenchObject(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return BenchClass(); }
  int32_t a = 0;
  unsigned char payload[kPayload] = {};
};

void* MakeBench(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) BenchObject(base, id, entry) : new BenchObject(base, id, entry);
}
int BenchOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const BenchObject sample;
  const BenchObject* bench = object != nullptr ? static_cast<const BenchObject*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(bench);
  if (index == 0) return static_cast<int>(reinterpret_cast<const char*>(&bench->a) - start);
  if (index == 1) return static_cast<int>(reinterpret_cast<const char*>(bench->payload) - start);
  return 0;
}
ZrFactoryTab* BenchRows() {
  static ZrFactoryTab rows[] = {
      {&BenchClass(), MakeBench, BenchOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(BenchObject), nullptr,
       nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  return rows;
}

int DeclareBench(ZrClassDict& dict) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("BenchObject"));
  auto* a = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  a->SetName(ZrString("a"));
  a->SetTypeId(kZrTypeLong);
  desc->AppendMember(a);
  auto* payload = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  payload->SetName(ZrString("payload"));
  payload->SetTypeId(kZrTypeByte);
  payload->SetNumArrItems(kPayload);
  desc->AppendMember(payload);
  auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("a"));
  auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("BenchObject"));
  definition->SetIndexName(ZrString("byA"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byA"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  unsigned short flags = 0;
  return dict.AddDesc(desc, flags, 0, nullptr);
}

// What the clients know of the stored objects: identity and `a`.
struct Stored {
  uint32_t high = 0, low = 0;
  int32_t a = 0;
};

ZrObjId IdOf(const Stored& s) {
  ZrObjId id;
  id.high = s.high;
  id.low = s.low;
  return id;
}

ZrTransaction* TransactionOf(ZrBase& db) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

// The dictionary "dict" with the class, the database "db" with `count`
// objects stored in one transaction; the objects in "objects", the
// dictionary's stamps in "stamps". 0 or the failing code.
int MakeBenchDatabase(const std::string& dir, uint32_t count) {
  std::string created, modified;
  if (const int made = MakeDictionaryAndDatabase(dir, DeclareBench, created, modified)) return made;
  static const ZrString schema("dict");
  static ZrAssoc* assoc = nullptr;
  if (assoc == nullptr) assoc = new ZrAssoc(&schema, BenchRows(), created.c_str(), modified.c_str());
  ZrClassDict dict;
  ZrBase db;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 1);
  if (r == 0) r = db.Connect(ZrString("LOCAL"));
  if (r == 0) r = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  if (r != 0) return 100000 + r;
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return -1;
  std::mt19937 random(42);
  std::vector<Stored> objects;
  objects.reserve(count);
  r = transaction->Begin();
  for (uint32_t n = 0; r >= 0 && n < count; ++n) {
    auto* object = new BenchObject();
    object->a = static_cast<int32_t>(random() % 1000000);
    std::memset(object->payload, 'p', kPayload);
    std::memcpy(object->payload, &n, sizeof n);
    r = object->Assign(&db, nullptr);
    if (r >= 0) r = object->Store(FLAT, nullptr, nullptr);
    if (r >= 0) {
      const ZrObjId id = object->GetObjectId();
      objects.push_back({id.high, id.low, object->a});
    }
    object->Forget(nullptr, nullptr);
  }
  if (r < 0) return 200000 + r;
  r = transaction->Commit();
  const int closed = db.Close();
  const int dictClosed = dict.Close();
  if (r < 0) return r;
  if (closed != 0 || dictClosed != 0) return closed != 0 ? closed : dictClosed;
  FILE* file = std::fopen((dir + "/objects").c_str(), "wb");
  if (file == nullptr) return -2;
  const size_t written = std::fwrite(objects.data(), sizeof(Stored), objects.size(), file);
  std::fclose(file);
  if (written != objects.size()) return -2;
  std::ofstream(dir + "/stamps") << created << "\n" << modified << "\n";
  return 0;
}

std::vector<Stored> ReadObjects(const std::string& dir) {
  std::vector<Stored> objects;
  FILE* file = std::fopen((dir + "/objects").c_str(), "rb");
  if (file == nullptr) return objects;
  Stored s;
  while (std::fread(&s, sizeof s, 1, file) == 1) objects.push_back(s);
  std::fclose(file);
  return objects;
}

// ---- The loopback floor

// The floor program's round trips per second by message size; its lines
// are passed on.
std::map<int, double> FloorRates(const char* program) {
  std::map<int, double> rates;
  FILE* pipe = popen(program, "r");
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    int bytes = 0;
    double rate = 0;
    if (std::sscanf(line, "floor=loopback-tcp bytes=%d rate=%lf", &bytes, &rate) == 2) rates[bytes] = rate;
  }
  pclose(pipe);
  std::fflush(stdout);
  return rates;
}

// ---- Requests counted at the transport's send door

std::atomic<long> sentBlocks{0};
void CountSend(const void*, size_t) { sentBlocks.fetch_add(1, std::memory_order_relaxed); }

// ---- The client's loads

// Loads the object and checks its `a`; the object leaves the client's
// object space and its buffer the transaction resource again when `drop`
// is set, so that the next load of it goes to the server. 0, or the
// failing code (1 for a wrong value).
int LoadOne(ZrBase& db, const Stored& s, bool drop) {
  ZrOnDemand od(ZrRef(IdOf(s), 0, ZrClassId(kClassNumber, 0)), &db);
  ZrObject* object = nullptr;
  const int r = od.Get(object, nullptr, nullptr, 0);
  if (r != 0 || object == nullptr) return r != 0 ? r : -1;
  const bool right = static_cast<BenchObject*>(object)->a == s.a;
  od.Unget(object, nullptr, nullptr);
  (void)drop;
  return right ? 0 : 1;
}

// ---- Many connections at once: raw request jobs

// One connection of the concurrent run: its own transaction and objects.
class Connection {
 public:
  Connection() : client_(&session_) {}

  int Open(const std::string& port, const std::string& dir) {
    int r = client_.Connect(ZrString("w6"), ZrString("127.0.0.1"), ZrString(port.c_str()), ZrString("tcp"), 60, 0);
    if (r != 0) return r;
    int16_t id = -1;
    ZrString physical, dict((dir + "/dict").c_str());
    r = client_.OpenDatabase(ZrString((dir + "/db").c_str()), id, ZR_MODE_RDWR, physical, 0, 0, &dict, nullptr);
    if (r != 0) return r;
    r = client_.GetRegistration(kAdminKind, ZrString(""), admin_);
    if (r != 0) return r;
    if (admin_ == 0) return -1;
    return Register();
  }

  // Get of one object: its buffer word, buffer identifier and image.
  int Get(const ZrRef& ref, uint32_t& word, ZrObjId& bufferId, std::string& image) {
    ZrRef back;
    bool read = false;
    const int r = Call(
        0x3080,
        [&](ZrZarnComJob* job) {
          uint32_t flags = 0;
          int16_t further = 0;
          int w = job->PutData(&flags, kZrTypeDWord, 1);
          if (w == 0) w = job->PutData(&ref, kZrTypeRef, 1);
          if (w == 0) w = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
          if (w == 0) w = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
          if (w == 0) w = job->PutData(&further, kZrTypeShort, 1);
          return w;
        },
        [&](ZrZarnComJob* job) {
          int16_t classNumber = 0;
          uint32_t length = 0;
          MemFile file(0, 256);
          if (job->GetData(&back, kZrTypeRef, 1) != 0 || job->GetData(&classNumber, kZrTypeShort, 1) != 0 ||
              job->GetData(&word, kZrTypeDWord, 1) != 0 || job->GetData(&bufferId, kZrTypeObjId, 1) != 0 ||
              job->GetDataMf(file, length, 0) != 0)
            return;
          uint32_t want = length;
          const unsigned char* bytes = length > 0 ? file.GetPtr(0, &want) : nullptr;
          if (bytes == nullptr || want < length) return;
          image.assign(reinterpret_cast<const char*>(bytes), length);
          read = classNumber == kClassNumber && back.id == ref.id;
        });
    if (r < 0) return r;
    return read ? r : kWrong;
  }

  // Store of one object with the given image.
  int Store(const ZrRef& ref, uint32_t word, const ZrObjId& bufferId, const std::string& image) {
    ZrRef back;
    const int r = Call(
        0x3081,
        [&](ZrZarnComJob* job) {
          MemFile file(0, 256);
          const auto size = static_cast<int32_t>(image.size());
          if (file.Put(reinterpret_cast<const unsigned char*>(image.data()), 0, size) != size) return -1;
          int w = job->PutData(&ref, kZrTypeRef, 1);
          if (w == 0) w = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
          if (w == 0) w = job->PutData(&word, kZrTypeDWord, 1);
          if (w == 0) w = job->PutData(&bufferId, kZrTypeObjId, 1);
          if (w == 0) w = job->PutDataMf(file, static_cast<uint32_t>(image.size()), 0);
          return w;
        },
        [&](ZrZarnComJob* job) {
          if (job->GetData(&back, kZrTypeRef, 1) != 0) back = ZrRef();
        });
    if (r < 0) return r;
    return back.id == ref.id ? r : kWrong;
  }

  void Close() {
    if (transaction_ != 0) Call(0x1014, nullptr, nullptr, 0xAA10, 1, transaction_);
    transaction_ = 0;
  }

  static const int kWrong = -1000000;

 private:
  int Register() {
    return Call(
        0x1013,
        [&](ZrZarnComJob* job) {
          uint32_t handle = 1, flags = 0, model = 0;
          int w = job->PutData(&handle, kZrTypeDWord, 1);
          if (w == 0) w = job->PutData(&flags, kZrTypeDWord, 1);
          if (w == 0) w = job->PutData(&model, kZrTypeDWord, 1);
          return w;
        },
        [&](ZrZarnComJob* job) {
          if (job->GetData(&transaction_, kZrTypeDWord, 1) != 0) transaction_ = 0;
        },
        0xAA10, 1, 0);
  }

  template <typename Write, typename Read>
  int Call(uint16_t op, Write write, Read read, uint16_t kind = kAdminKind, uint32_t rid = ~0u,
           uint32_t transaction = ~0u) {
    ZrZarnComJob* codec = nullptr;
    int result = client_.NewJob(codec, nullptr, 0, 0);
    if (result != 0) return result;
    codec->GetJob()->SetHeader(kind, rid == ~0u ? admin_ : rid, op);
    codec->GetJob()->transId = transaction == ~0u ? transaction_ : transaction;
    if constexpr (!std::is_same_v<Write, std::nullptr_t>) {
      if ((result = write(codec)) != 0) {
        client_.FreeJob(codec);
        return result;
      }
    }
    result = client_.SendJob(codec, 0);
    if (result != 0) return result;
    result = client_.ReceiveReply(codec, nullptr);
    if (result != 0) return result;
    const int ret = codec->GetJob()->ret;
    if constexpr (!std::is_same_v<Read, std::nullptr_t>) read(codec);
    client_.FreeJob(codec);
    return ret;
  }

  ZrBase session_;
  ZrCommClient client_;
  uint32_t admin_ = 0;
  uint32_t transaction_ = 0;
};

struct ConcurrentFigures {
  long requests = 0;
  long missing = 0;
  long wrong = 0;
  long failedOpens = 0;
  double seconds = 0;
};

// `connections` threads, each with a connection of its own, open at once;
// each then loads, stores with a payload of its own and loads again
// `rounds` times each of its `own` objects.
ConcurrentFigures RunConnections(const std::string& port, const std::string& dir, const std::vector<Stored>& objects,
                                 int connections, int own, int rounds) {
  ConcurrentFigures figures;
  std::atomic<long> requests{0}, missing{0}, wrong{0}, failedOpens{0};
  std::atomic<int> opened{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(connections));
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      Connection connection;
      const int r = connection.Open(port, dir);
      if (r != 0) failedOpens.fetch_add(1);
      opened.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      if (r != 0) return;
      auto count = [&](int code) {
        requests.fetch_add(1, std::memory_order_relaxed);
        if (code == Connection::kWrong)
          wrong.fetch_add(1, std::memory_order_relaxed);
        else if (code < 0)
          missing.fetch_add(1, std::memory_order_relaxed);
        return code;
      };
      for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < own; ++k) {
          const size_t which = (static_cast<size_t>(c) * static_cast<size_t>(own) + static_cast<size_t>(k)) %
                               objects.size();
          const ZrRef ref(IdOf(objects[which]), 0, ZrClassId(kClassNumber, 0));
          uint32_t word = 0;
          ZrObjId bufferId;
          std::string image;
          if (count(connection.Get(ref, word, bufferId, image)) < 0) continue;
          // The image ends with the payload: its last bytes carry this
          // connection's round.
          if (image.size() < 8) {
            wrong.fetch_add(1);
            continue;
          }
          const uint32_t mark[2] = {static_cast<uint32_t>(c), static_cast<uint32_t>(round)};
          std::memcpy(&image[image.size() - sizeof mark], mark, sizeof mark);
          if (count(connection.Store(ref, word, bufferId, image)) < 0) continue;
          std::string back;
          if (count(connection.Get(ref, word, bufferId, back)) < 0) continue;
          if (back != image) wrong.fetch_add(1);
        }
      }
      connection.Close();
    });
  }
  while (opened.load() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double start = Now();
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  figures.seconds = Now() - start;
  figures.requests = requests.load();
  figures.missing = missing.load();
  figures.wrong = wrong.load();
  figures.failedOpens = failedOpens.load();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: w6_bench <directory> [<rtt program>] [loads] [objects] [connections]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string root = argv[1];
  mkdir(root.c_str(), 0700);
  setenv("TMPDIR", root.c_str(), 1);
  const char* rtt = argc > 2 ? argv[2] : "build/peers/rtt";
  const uint32_t loads = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : kDefaultLoads;
  const uint32_t count = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : kDefaultObjects;
  const int most = argc > 5 ? std::atoi(argv[5]) : 1024;
  if (loads == 0 || count == 0) return Fail("the arguments", 0);

  // 1. The floor.
  std::map<int, double> floor = FloorRates(rtt);
  if (floor.empty()) std::fprintf(stderr, "w6_bench: no floor from %s\n", rtt);

  // 2. The database, made by an application runtime in a child of its own.
  TempDir dir;
  const double makeStart = Now();
  const std::string made = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "app.cfg") << "";
    setenv("ZRINIFILE", (dir / "app.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("no application runtime");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const int r = MakeBenchDatabase(dir.path(), count);
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    if (r != 0) return N(r);
    std::ofstream(dir / "made") << "";
    return std::string("0");
  });
  if (made != "0") return Fail(("the database (" + made + ")").c_str(), 0);
  std::printf("system=zarn workload=W6 step=make objects=%u seconds=%.3f\n", count, Now() - makeStart);
  const std::vector<Stored> objects = ReadObjects(dir.path());
  if (objects.size() != count) return Fail("reading the objects back", static_cast<long>(objects.size()));

  // The server, in a process of its own.
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  if (!server.Ready()) {
    std::fprintf(stderr, "%s", server.Console().c_str());
    return Fail("the server's start", 0);
  }

  // 3. and 4. The client, in this process.
  unsetenv("ZRPATH");
  unsetenv("ZARNDEBUG");
  std::ofstream(dir / "client.cfg") << "";
  setenv("ZRINIFILE", (dir / "client.cfg").c_str(), 1);
  if (InitZARN(ZrSingleTransaction, "client", 1) < 0) return Fail("the client's runtime", 0);
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ___ZrCommContext(1);
  {
    std::ifstream file(dir / "stamps");
    std::string created, modified;
    std::getline(file, created);
    std::getline(file, modified);
    static const ZrString schema("dict");
    new ZrAssoc(&schema, BenchRows(), created.c_str(), modified.c_str());
  }
  double oneRate = 0, batchRate = 0;
  {
    const ZrString address(("127.0.0.1:" + server.port).c_str());
    ZrClassDict dict;
    ZrBase db;
    int r = dict.Connect(address);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r == 0) r = db.Connect(address);
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &dict, 1);
    if (r != 0) return Fail("the client's open", r);
    // The class description comes from the server before the clock runs.
    ZrMetaType* desc = nullptr;
    dict.GetDesc(desc, ZrClassId(kClassNumber, 0));
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, objects.size() - 1);

    // How many requests a load sends, seen at the send door.
    const int sample = 200;
    sentBlocks = 0;
    netport::ObserveSends(&CountSend);
    for (int i = 0; i < sample; ++i)
      if ((r = LoadOne(db, objects[pick(random)], true)) != 0) return Fail("a sampled load", r);
    netport::ObserveSends(nullptr);
    const double perLoad = static_cast<double>(sentBlocks.load()) / sample;

    const double oneStart = Now();
    for (uint32_t n = 0; n < loads; ++n)
      if ((r = LoadOne(db, objects[pick(random)], true)) != 0) return Fail("a load", r);
    const double oneSeconds = Now() - oneStart;
    oneRate = loads / oneSeconds;
    std::printf("system=zarn workload=W6 form=one-per-trip loads=%u rate=%.0f unit=load/s seconds=%.3f sends/load=%.2f\n",
                loads, oneRate, oneSeconds, perLoad);
    std::fflush(stdout);

    // The extent through a cursor, 100 references and their objects a reply.
    ZrBucket* bucket = nullptr;
    ZrMgr* mgr = db.GetAdmin() != nullptr ? db.GetAdmin()->GetZrMgr() : nullptr;
    if (mgr == nullptr || (r = mgr->GetBucket(ZrClassId(kClassNumber, 0), bucket, 1)) != 0 || bucket == nullptr)
      return Fail("the class's bucket", r);
    int error = 0;
    ZrBucketCru* cursor = bucket->CreateCursor(db.CurrentTransactionResource(), &error, 0);
    if (cursor == nullptr) return Fail("the cursor", error);
    std::map<uint64_t, int32_t> expected;
    for (const Stored& s : objects) expected[(static_cast<uint64_t>(s.high) << 32) | s.low] = s.a;
    ZrRef refs[kBatch];
    uint32_t walked = 0, wrong = 0;
    long batches = 0;
    sentBlocks = 0;
    netport::ObserveSends(&CountSend);
    const double batchStart = Now();
    for (int mode = 0, offset = 0;; mode = 1, offset = 1) {
      uint16_t got = kBatch;
      r = bucket->SeekGet(cursor, offset, mode, 0, &got, refs, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (r != 0 || got == 0) break;
      ++batches;
      for (uint16_t i = 0; i < got; ++i) {
        const auto found = expected.find((static_cast<uint64_t>(refs[i].id.high) << 32) | refs[i].id.low);
        Stored s;
        s.high = refs[i].id.high;
        s.low = refs[i].id.low;
        s.a = found != expected.end() ? found->second : -1;
        if (LoadOne(db, s, true) != 0) ++wrong;
        ++walked;
      }
      if (got < kBatch) break;
    }
    const double batchSeconds = Now() - batchStart;
    netport::ObserveSends(nullptr);
    batchRate = walked / batchSeconds;
    std::printf("system=zarn workload=W6 form=seekget-%u loads=%u rate=%.0f unit=load/s seconds=%.3f batches=%ld "
                "sends=%ld wrong=%u end=%d\n",
                kBatch, walked, batchRate, batchSeconds, batches, sentBlocks.load(), wrong, r);
    std::fflush(stdout);
    bucket->DeleteCursor(cursor);
    db.Close();
    dict.Close();
  }

  // 5. Many connections at once.
  bool allAnswered = true;
  for (int connections : {1, 16, 256, 1024}) {
    if (connections > most) break;
    // Each connection has objects of its own, none shared with another.
    const int own = static_cast<int>(std::min<size_t>(2, objects.size() / static_cast<size_t>(connections)));
    if (own == 0) {
      std::fprintf(stderr, "w6_bench: fewer objects than %d connections\n", connections);
      break;
    }
    const int rounds = connections >= 256 ? 2 : connections >= 16 ? 20 : 200;
    const ConcurrentFigures f = RunConnections(server.port, dir.path(), objects, connections, own, rounds);
    std::printf("system=zarn workload=W6 form=connections connections=%d requests=%ld rate=%.0f unit=request/s "
                "seconds=%.3f missing=%ld wrong=%ld failed-opens=%ld\n",
                connections, f.requests, f.requests / f.seconds, f.seconds, f.missing, f.wrong, f.failedOpens);
    std::fflush(stdout);
    if (f.missing != 0 || f.wrong != 0 || f.failedOpens != 0) allAnswered = false;
  }

  ___ZrCommContext(0);
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
  server.Stop();

  if (floor.count(64) != 0 && floor[64] > 0) {
    std::printf("ratio workload=W6 form=one-per-trip zarn/floor64=%.2f target=0.8\n", oneRate / floor[64]);
    std::printf("ratio workload=W6 form=seekget-%u zarn/floor64=%.2f\n", kBatch, batchRate / floor[64]);
  }
  if (floor.count(1400) != 0 && floor[1400] > 0)
    std::printf("ratio workload=W6 form=one-per-trip zarn/floor1400=%.2f\n", oneRate / floor[1400]);
  return allAnswered ? 0 : 1;
}
