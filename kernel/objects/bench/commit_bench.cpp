// Durable one-object commits of a local database beside the disk's floor
// (W2 of the side-by-side benchmarks): 2,000 transactions, each storing one
// new object (an 8-byte identity, a 32-bit `a` from [0, 1,000,000) with a
// fixed seed, a 100-byte payload) in a transaction of its own and
// committing it through ZrTransaction::Commit (the outermost shadow
// commit) with the recovery file on; first with 1 writer, then with 8
// writers, each with a transaction of its own. With the floor program
// named (shared/bench's syncrate), its fdatasync rates for 1 and 8 threads
// are run first in the same directory and the ratios printed last. A
// benchmark, not a test.
//
//   commit_bench <directory> [<syncrate program>]
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adam.h"
#include "localdb.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrprocess.h"
#include "zrthrmgr.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

const uint32_t kTransactions = 2000;
const uint16_t kClass = 124;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The floor's rates by thread count ("floor=fdatasync threads=1 rate=...").
std::map<int, double> Floor(const char* program, const std::string& dir) {
  std::map<int, double> rates;
  FILE* pipe = popen((std::string(program) + " " + dir).c_str(), "r");
  if (pipe == nullptr) return rates;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    int threads = 0;
    double rate = 0;
    if (std::sscanf(line, "floor=fdatasync threads=%d rate=%lf", &threads, &rate) == 2) rates[threads] = rate;
  }
  pclose(pipe);
  return rates;
}

int Fail(const char* what, int code) {
  std::fprintf(stderr, "commit_bench: %s failed with %d\n", what, code);
  return 1;
}

// One writer's transactions, each through ZrTransaction::Commit: objects
// first .. first + count - 1.
int Write(ZrBase* base, uint32_t first, uint32_t count, uint32_t prefix) {
  ZrTransaction transaction;
  int result = transaction.RegisterResource(base, nullptr, nullptr);
  ZrTransactionResource* shadow = result == 0 ? transaction.GetResource(base) : nullptr;
  if (shadow == nullptr) return result < 0 ? result : -1;
  if ((result = shadow->InitBufferCollection(4, 8, prefix, 0)) != 0) return result;
  auto* admin = static_cast<ZrLocalAdmin*>(base->GetAdmin());
  std::mt19937 random(first);
  unsigned char payload[104];
  std::memset(payload, 'p', sizeof payload);
  for (uint32_t n = first; n < first + count; ++n) {
    if ((result = transaction.Begin()) != 1) return result < 0 ? result : -1;
    ZrRef ref(ZrObjId(0, n + 1, 0), 0, ZrClassId(kClass, 0));
    const uint32_t a = random() % 1000000;
    std::memcpy(payload, &a, sizeof a);
    {
      ZrObjId id = ref.id;
      unsigned short exists = 0;
      ZrPersClassBuffer buffer(shadow, id, 0, 0, exists, SHALLOW);
      ZrRecordHeader header(ref);
      buffer.WriteHeader(header);
      buffer.AddBlanks(sizeof payload);
      std::memcpy(buffer.GetBufInfo()->ImageAt(ZrRecordHeader::kSize, sizeof payload), payload, sizeof payload);
      ZrBucket* bucket = nullptr;
      result = admin->StoreBuffer(shadow, &buffer, ref, nullptr, nullptr, 0, 0, bucket);
    }
    if (result < 0) {
      std::fprintf(stderr, "commit_bench: a store failed with %d\n", result);
      transaction.Abort();
      return result;
    }
    if ((result = transaction.Commit()) != 0) return result < 0 ? result : -1;
  }
  return 0;
}

int Run(const std::string& root, const std::map<int, double>& floor) {
  const std::string dictDir = root + "/zrdict";
  const std::string dbDir = root + "/zrdb";
  mkdir(dictDir.c_str(), 0700);
  mkdir(dbDir.c_str(), 0700);
  DictionarySession dictionary(dictDir, "dict", 2);
  int result = dictionary.Open(nullptr, 1);
  if (result != 0) return Fail("the dictionary's creation", result);
  auto* desc = new ZrMetaPersClass();
  desc->SetName(ZrString("CommitObject"));
  desc->SetClassId(ZrClassId(kClass, 0));
  desc->SetLinkState(2);
  desc->SetObjectId(ZrObjId(0, kClass, 0));
  std::unique_ptr<ZrMetaTypeHandle> handle(
      new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(kClass, 0), desc, dictionary.GetBase()));
  desc->SetOwnHandle(handle.get());

  DatabaseSession db(dbDir, "db", 2);
  if ((result = db.Open(dictionary.GetBase(), 1)) != 0) return Fail("the database's creation", result);
  db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null());
  if ((result = db.EnableRecovery()) != 0) return Fail("recovery", result);
  ZrClassId id = desc->GetClassId();
  if ((result = db.Admin()->GetZrMgr()->RegisterBucket(id, new ZrLocalBucket(desc, db.GetBase()))) != 0)
    return Fail("the bucket", result);
  const uint32_t prefix = db.Switch()->GetDataFile()->GetRecordHeaderSize();

  std::map<int, double> rates;
  uint32_t next = 0;
  for (int writers : {1, 8}) {
    const uint32_t each = kTransactions / static_cast<uint32_t>(writers);
    std::atomic<int> failed{0};
    const double start = Now();
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      const uint32_t first = next + static_cast<uint32_t>(w) * each;
      threads.emplace_back([&, first] {
        const int written = Write(db.GetBase(), first, each, prefix);
        if (written != 0) failed = written;
      });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = Now() - start;
    if (failed != 0) return Fail("a commit", failed);
    next += each * static_cast<uint32_t>(writers);
    rates[writers] = kTransactions / seconds;
    std::printf("system=zarn layer=transaction workload=W2 writers=%d rate=%.0f unit=commit/s seconds=%.3f\n", writers,
                rates[writers], seconds);
  }
  db.Close();
  dictionary.Close();
  handle.reset();

  const struct {
    int writers;
    const char* target;
  } ratios[] = {{1, "0.9"}, {8, "0.8"}};
  for (const auto& r : ratios) {
    auto found = floor.find(r.writers);
    if (found != floor.end() && found->second > 0)
      std::printf("ratio workload=W2 writers=%d zarn/fdatasync=%.3g target=%s\n", r.writers,
                  rates[r.writers] / found->second, r.target);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: commit_bench <directory> [<syncrate program>]\n");
    return 2;
  }
  const std::string root = argv[1];
  mkdir(root.c_str(), 0700);
  std::map<int, double> floor;
  if (argc > 2) floor = Floor(argv[2], root);
  // The process's lock set and root first, as the runtime's start makes
  // them (its default concurrency level 9): the bases take their locks
  // from it, and the writers' commits hold the base's writer lock.
  ZrProcessThreadMgr() = new ZrThreadMgr(nullptr, 9, 0);
  ZrBase::ZARN() = new ZrRoot(nullptr);
  const int result = Run(root, floor);
  delete ZrBase::ZARN();
  ZrBase::ZARN() = nullptr;
  delete ZrProcessThreadMgr();
  ZrProcessThreadMgr() = nullptr;
  return result;
}
