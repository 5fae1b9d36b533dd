// Predicate queries over a class through the OQL interpreter (W5 of the
// side-by-side benchmarks): a local database stores 200,000 objects of a
// class X {id (8 bytes), n (32-bit, indexed by byN), payload (100
// characters)} with n drawn from [0, 1,000,000) by a fixed seed and the
// payload starting with n written in six digits. Timed: 100 statements
// "select p from p in XExtent where p.n >= a and p.n < b" over 1 % of n's
// range each (through the index), and five counts of the objects whose
// unindexed payload is below "142857" (one in seven, a full scan of the
// class). Figures are key=value lines; when the peers program is named,
// SQLite's W4 and W5 run first in the same directory and the ratios are
// printed last. A benchmark, not a test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrondset.h"
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

// Fills a scratch database with seeded random objects, times index ranges and full scans through
// the interpreter, and compares the results with counts kept while storing. The dictionary and
// database are created and closed first; the dictionary's version stamps then go into the class
// association, and both are reopened for storing and querying. Peer rates, if requested, are
// collected before the runtime starts and used only for the ratios at the end. These two sizes are
// variables because the environment can lower them.
int kObjects = 200000;
int kCommitEvery = 50000;
const int kRangeQueries = 100;
// The width is 10,000 values, so with 200,000 objects a range holds about 2,000 of them.
const int kRange = 1000000 / 100;
const int kCounts = 5;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const ZrClassIdentifier kXClass(0, 100, nullptr);

class X : public ZrObject {
 public:
  X() = default;
  X(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kXClass; }
  int64_t id = 0;
  int32_t n = 0;
  ZrString payload;
};

// Constructs in place when the caller supplies memory and on the heap otherwise.
void* MakeX(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) X(base, id, entry) : new X(base, id, entry);
}
// The indices follow the order in which XDesc appends the members: 0 id, 1 n, 2 payload. Changing
// one order means changing the other. Without an object a static sample is measured instead, since
// the offsets are the same in each X.
int XOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const X sample;
  const X* x = object != nullptr ? static_cast<const X*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(x);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&x->id) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&x->n) - start);
    case 2: return static_cast<int>(reinterpret_cast<const char*>(&x->payload) - start);
    default: return 0;
  }
}
// The table is passed to ZrAssoc without a row count; the all-null row marks its end.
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

void AddMember(ZrMetaPersClass* desc, ZrClassDict* dict, const char* name, char type) {
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  desc->AppendMember(member);
}

ZrMetaPersClass* XDesc(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("X"));
  AddMember(desc, dict, "id", kZrTypeInt64);
  AddMember(desc, dict, "n", kZrTypeLong);
  AddMember(desc, dict, "payload", kZrTypeString);
  // The index is built from the inside out: the key entry names member n, the definition holds the
  // key with the class name, and the index descriptor wraps the definition. Both outer objects
  // carry the name byN.
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("n"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("X"));
  definition->SetIndexName(ZrString("byN"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byN"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

// The peers' W4 and W5 rates ("peer=sqlite workload=W5 rate=... unit=row/s").
std::map<std::string, double> RunPeers(const char* program, const std::string& dir) {
  std::map<std::string, double> rates;
  std::system(("mkdir -p " + dir + "/peers").c_str());
  std::string command = std::string(program) + " " + dir + "/peers sqlite";
  FILE* pipe = popen(command.c_str(), "r");
  // The empty map makes the ratio loop in main print nothing.
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    char peer[64] = "", workload[16] = "";
    double rate = 0;
    // A line "peer=sqlite workload=W5 rate=1200 unit=row/s" is stored as "sqlite/W5" with 1200.
    // Lines that do not give all three fields are only echoed. The widths 63 and 15 leave room for
    // the terminating null in the arrays.
    if (std::sscanf(line, "peer=%63s workload=%15s rate=%lf", peer, workload, &rate) == 3)
      rates[std::string(peer) + "/" + workload] = rate;
  }
  pclose(pipe);
  return rates;
}

// The profiler's window over the statements of one phase
// (ZR_BENCH_PERF_CONTROL, ZR_BENCH_PERF_PHASE).
class PerfWindow {
 public:
  PerfWindow() {
    const char* control = std::getenv("ZR_BENCH_PERF_CONTROL");
    const char* comma = control != nullptr ? std::strchr(control, ',') : nullptr;
    if (comma == nullptr) return;
    if (const char* phase = std::getenv("ZR_BENCH_PERF_PHASE")) phase_ = phase;
    if (const char* from = std::getenv("ZR_BENCH_PERF_FROM")) from_ = std::atoi(from);
    if (const char* to = std::getenv("ZR_BENCH_PERF_TO")) to_ = std::atoi(to);
    control_ = std::fopen(std::string(control, comma).c_str(), "w");
    if (control_ != nullptr) ack_ = std::fopen(comma + 1, "r");
  }
  ~PerfWindow() {
    if (ack_ != nullptr) std::fclose(ack_);
    if (control_ != nullptr) std::fclose(control_);
  }
  // Before statement `statement` of `phase`, or with -1 after its last one.
  void Before(const char* phase, int statement) {
    if (ack_ == nullptr || phase_ != phase) return;
    if (statement == from_ && !on_) Say("enable", true);
    else if (on_ && (statement == to_ || statement < 0)) Say("disable", false);
  }

 private:
  // A command, answered by the profiler once it took effect.
  void Say(const char* command, bool on) {
    std::fprintf(control_, "%s\n", command);
    std::fflush(control_);
    char answer[16];
    if (std::fgets(answer, sizeof answer, ack_) != nullptr) on_ = on;
  }
  FILE* control_ = nullptr;
  FILE* ack_ = nullptr;
  std::string phase_ = "range";
  int from_ = 0, to_ = -1;
  bool on_ = false;
};

// The elements of a statement's set, or its integer value; -1 on failure.
long Run(ZrOql& oql, const std::string& text) {
  ZrOqlResult* result = nullptr;
  int rc = oql.Query(ZrString(text.c_str()), result);
  long found = -1;
  if (rc >= 0 && result != nullptr) {
    if (result->isCollection() != 0) {
      // The on-demand set is tried first and the object set second; if neither cast succeeds, the
      // answer stays -1.
      ZrObjectSet* set = result->cast2ZrOnDemandSet();
      if (set == nullptr) set = result->cast2ZrObjectSet();
      found = set != nullptr ? static_cast<long>(set->GetNum()) : -1;
    } else if (result->GetVoidPtr() != nullptr) {
      int32_t value = 0;
      // Copying the bytes reads the integer without relying on the pointer's type or alignment.
      std::memcpy(&value, result->GetVoidPtr(), sizeof value);
      found = value;
    }
  } else {
    ZrString messages;
    oql.GetOqlErrMsg(messages);
    std::fprintf(stderr, "oqlquery_bench: %s: %d %s\n", text.c_str(), rc, messages.StrGet());
  }
  // The caller owns the result, so it is deleted on success and failure alike; deleting null does
  // nothing.
  delete result;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: oqlquery_bench DIR [peers-program]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // A smaller class for counting instructions under a profiler.
  if (const char* objects = std::getenv("ZR_BENCH_OBJECTS")) {
    kObjects = std::max(1000, std::atoi(objects));
    kCommitEvery = std::min(kCommitEvery, kObjects);
  }
  // The range statements run this many times over, for a profiler.
  int rangeRounds = 1;
  if (const char* rounds = std::getenv("ZR_BENCH_RANGE_ROUNDS")) rangeRounds = std::max(1, std::atoi(rounds));
  const std::map<std::string, double> peers = argc > 2 ? RunPeers(argv[2], dir) : std::map<std::string, double>();
  const std::string root = dir + "/oql";
  std::system(("rm -rf " + root + " && mkdir -p " + root).c_str());
  std::ofstream(root + "/bench.cfg") << "";
  setenv("ZRINIFILE", (root + "/bench.cfg").c_str(), 1);
  if (InitZARN(ZrSingleTransaction, "oqlquery_bench", 1) < 0) {
    std::fprintf(stderr, "oqlquery_bench: no runtime\n");
    return 1;
  }
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  int status = 1;
  std::string created, modified;
  const std::string dictName = root + "/xdict", dbName = root + "/db";
  {
    ZrClassDict dict;
    unsigned short flags = 0;
    ZrMetaPersClass* desc = nullptr;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr) != 0 ||
        dict.BeginModify() != 0 || dict.AddDesc(desc = XDesc(&dict), flags, 0, nullptr) != 0 || dict.Link() != 0 ||
        dict.EndModify() != 0) {
      std::fprintf(stderr, "oqlquery_bench: no dictionary\n");
      return 1;
    }
    ZrDictVersInfo stamps;
    dict.GetAdmin()->GetDictVersInfo(stamps);
    created = StampText(stamps.time1);
    modified = StampText(stamps.time2);
    ZrBase base;
    if (base.Connect(ZrString("LOCAL")) != 0 ||
        base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr) != 0) {
      std::fprintf(stderr, "oqlquery_bench: no database\n");
      return 1;
    }
    base.Close();
    dict.Close();
  }
  ZrAssoc assoc(&kSchema, kXRows, created.c_str(), modified.c_str());
  {
    ZrClassDict dict;
    ZrBase db;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1) != 0 ||
        db.Connect(ZrString("LOCAL")) != 0 || db.Open(ZrString(dbName.c_str()), 2, &dict, 1) != 0) {
      std::fprintf(stderr, "oqlquery_bench: database not opened\n");
      return 1;
    }
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    std::mt19937 random(42);
    double t = Now();
    long below = 0;
    std::vector<int32_t> drawn;
    bool stored = transaction != nullptr && transaction->Begin() >= 0;
    for (int i = 0; stored && i < kObjects; ++i) {
      auto* x = new X;
      x->id = i;
      x->n = static_cast<int32_t>(random() % 1000000);
      if (x->n < 142857) ++below;
      drawn.push_back(x->n);
      char head[8];
      std::snprintf(head, sizeof head, "%06d", x->n);
      x->payload = ZrString((std::string(head) + std::string(94, 'p')).c_str());
      stored = x->Assign(&db, nullptr) == 0 && x->Store(FLAT, nullptr, nullptr) >= 0;
      x->Forget(nullptr, nullptr);
      if (stored && (i + 1) % kCommitEvery == 0) stored = transaction->Commit() >= 0 && transaction->Begin() >= 0;
    }
    if (!stored) {
      std::fprintf(stderr, "oqlquery_bench: objects not stored\n");
      return 1;
    }
    std::printf("peer=zr workload=W5-store rate=%.0f unit=object/s\n", kObjects / (Now() - t));
    ZrOql oql(&db);
    // 1 % ranges of n through the index. The rows each range should find
    // are counted outside the timing: the count walks every object.
    std::vector<int> lows;
    for (int q = 0; q < kRangeQueries; ++q) lows.push_back(static_cast<int>(random() % (1000000 - kRange)));
    long rows = 0, expectedRows = 0;
    // ZR_BENCH_RANGE_TIMES prints each range statement's time (the first
    // statements of a session run slower than the later ones).
    // ZR_BENCH_PERF_CONTROL="CONTROL,ACK" names the fifos of a profiler
    // started disabled (perf record -D -1 --control=fifo:CONTROL,ACK): it is
    // enabled before range statement ZR_BENCH_PERF_FROM (counted from 0
    // over all rounds, default 0) and disabled before ZR_BENCH_PERF_TO
    // (default: after the last), so that it sees those statements alone.
    // With ZR_BENCH_PERF_PHASE=scan or fresh it sees the counts of the
    // storing session or of each fresh session instead, FROM and TO
    // counted within the session.
    const bool times = std::getenv("ZR_BENCH_RANGE_TIMES") != nullptr;
    PerfWindow window;
    int statement = 0;
    t = Now();
    for (int round = 0; round < rangeRounds; ++round) {
      for (const int low : lows) {
        window.Before("range", statement++);
        const double start = times ? Now() : 0;
        const long found = Run(oql, "select p from p in XExtent where p.n >= " + std::to_string(low) +
                                        " and p.n < " + std::to_string(low + kRange));
        if (found < 0) return 1;
        if (times) std::fprintf(stderr, "range-statement rows=%ld us=%.1f\n", found, (Now() - start) * 1e6);
        rows += found;
      }
    }
    window.Before("range", -1);
    double seconds = Now() - t;
    for (const int low : lows)
      for (int32_t n : drawn) expectedRows += n >= low && n < low + kRange ? 1 : 0;
    expectedRows *= rangeRounds;
    const double rowRate = rows / seconds;
    std::printf("peer=zr workload=W5-range rate=%.1f unit=query/s rows=%ld expected=%ld rowrate=%.0f\n",
                kRangeQueries * rangeRounds / seconds, rows, expectedRows, rowRate);
    // The predicate on the unindexed payload: a full scan of the class,
    // first in the session that stored the objects (each object still has
    // its descriptor from the store), then in a fresh session of the same
    // database.
    const std::string count = "select count(p) from p in XExtent where p.payload < \"142857\"";
    // ZR_BENCH_COUNT_TIMES prints each count's time (a fresh session's
    // first count reads the records from the file).
    const bool countTimes = std::getenv("ZR_BENCH_COUNT_TIMES") != nullptr;
    auto counts = [&](ZrOql& statements, const char* workload, const char* phase) {
      bool same = true;
      const double start = Now();
      for (int c = 0; c < kCounts; ++c) {
        window.Before(phase, c);
        const double before = countTimes ? Now() : 0;
        same = Run(statements, count) == below && same;
        if (countTimes) std::fprintf(stderr, "%s-count us=%.1f\n", workload, (Now() - before) * 1e6);
      }
      const double spent = Now() - start;
      window.Before(phase, -1);
      const double rate = static_cast<double>(kCounts) * kObjects / spent;
      std::printf("peer=zr workload=%s rate=%.0f unit=row/s queries=%.2f/s counted=%ld\n", workload, rate,
                  kCounts / spent, below);
      return same ? rate : -1.0;
    };
    const double scanRate = counts(oql, "W5", "scan");
    // ZR_BENCH_FRESH_ROUNDS fresh sessions one after another, for a
    // profiler (each prints its own rate; the ratio takes the last).
    int freshRounds = 1;
    if (const char* rounds = std::getenv("ZR_BENCH_FRESH_ROUNDS")) freshRounds = std::max(1, std::atoi(rounds));
    double freshRate = -1.0;
    for (int round = 0; round < freshRounds; ++round) {
      freshRate = -1.0;
      if (transaction == nullptr || transaction->Commit() < 0 || db.Close() != 0 ||
          db.Open(ZrString(dbName.c_str()), 2, &dict, 1) != 0)
        break;
      resource = db.CurrentTransactionResource();
      transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
      if (transaction == nullptr || transaction->Begin() < 0) break;
      ZrOql fresh(&db);
      freshRate = counts(fresh, "W5-fresh-session", "fresh");
      if (freshRate < 0) break;
    }
    const bool right = scanRate >= 0 && freshRate >= 0;
    // The SQLite peer, whatever its journal mode ("sqlite", "sqlite-wal").
    for (const auto& peer : peers) {
      const size_t slash = peer.first.find('/');
      const std::string name = peer.first.substr(0, slash), workload = peer.first.substr(slash + 1);
      if (name.compare(0, 6, "sqlite") != 0) continue;
      if (workload == "W5") {
        std::printf("ratio=zr/%s workload=W5 value=%.3g target=1.0\n", name.c_str(), scanRate / peer.second);
        std::printf("ratio=zr/%s workload=W5-fresh-session value=%.3g target=1.0\n", name.c_str(),
                    freshRate / peer.second);
      }
      if (workload == "W4")
        std::printf("ratio=zr/%s workload=W5-range-rows value=%.3g\n", name.c_str(), rowRate / peer.second);
    }
    status = right ? 0 : 1;
    if (!right) std::fprintf(stderr, "oqlquery_bench: a count differs from %ld\n", below);
    if (transaction != nullptr) transaction->Commit();
    db.Close();
    dict.Close();
  }
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
  std::system(("rm -rf " + root).c_str());
  return status;
}
