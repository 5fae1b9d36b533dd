// Durable one-object commits of a local database beside the disk's floor
// (W2 of the side-by-side benchmarks): 2,000 transactions, each storing one
// new object of the class X {id (8 bytes), a (32-bit, drawn from
// [0, 1,000,000) by a fixed seed, index "byA"), payload (100 characters)}
// with ZrObject::Store in a transaction of its own and committing it
// through ZrTransaction::Commit with the recovery file on; first with 1
// writer, then with 8 writers, each with a transaction of its own. With the
// floor program named (shared/bench's syncrate), its fdatasync rates for 1
// and 8 threads are run first in the same directory and the ratios printed
// last. After the run the database is reopened and every object looked
// for, by identifier and through the index on `a`: a run that lost one
// fails. A benchmark, not a test.
//
// A disk's sync rate drifts from one second to the next, so one pair of
// figures says little: the floor and the workload run as a pair several
// times (3 unless given), each workload on a new database right after its
// floor, and the median of the pairs' ratios is printed last.
//
//   commit_bench <directory> [<syncrate program> [<rounds>]]
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xbench.h"
#include "zrassoc.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrtransaction.h"

namespace {

const uint32_t kTransactions = 2000;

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

// One writer's transactions, each storing one new X and committing it
// through ZrTransaction::Commit: objects first .. first + count - 1, their
// `a` drawn by a seed of the writer's own.
int Write(ZrBase* base, uint32_t first, uint32_t count) {
  ZrTransaction transaction;
  int result = transaction.RegisterResource(base, nullptr, nullptr);
  if (result != 0) return result < 0 ? result : -1;
  std::mt19937 random(42 + first);
  for (uint32_t n = first; n < first + count; ++n) {
    if ((result = transaction.Begin()) != 1) return result < 0 ? result : -1;
    auto* x = new X;
    x->Fill(n, static_cast<int32_t>(random() % 1000000));
    result = x->Assign(base, &transaction);
    if (result == 0) result = x->Store(FLAT, nullptr, nullptr);
    x->Forget(nullptr, nullptr);
    if (result < 0) {
      std::fprintf(stderr, "commit_bench: a store failed with %d\n", result);
      transaction.Abort();
      return result;
    }
    if ((result = transaction.Commit()) != 0) return result < 0 ? result : -1;
  }
  return 0;
}

// One round: a new database in `root`, 1 writer then 8 writers; their
// rates by writer count in `rates`.
int Run(const std::string& root, std::map<int, double>& rates) {
  std::string created, modified;
  const std::string dictName = root + "/xdict", dbName = root + "/db";
  if (const char* failed = CreateXDatabase(dictName, dbName, created, modified)) {
    std::fprintf(stderr, "commit_bench: %s\n", failed);
    return 1;
  }
  ZrAssoc assoc(&kXSchema, kXRows, created.c_str(), modified.c_str());
  uint32_t next = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    int result = OpenXDatabase(dictName, dbName, dict, db);
    if (result != 0) return Fail("the database's opening", result);
    // The commits write the recovery file first: each is durable.
    if ((result = db.EnableRecovery()) != 0) return Fail("recovery", result);
    for (int writers : {1, 8}) {
      const uint32_t each = kTransactions / static_cast<uint32_t>(writers);
      std::atomic<int> failed{0};
      const double start = Now();
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w) {
        const uint32_t first = next + static_cast<uint32_t>(w) * each;
        threads.emplace_back([&, first] {
          const int written = Write(&db, first, each);
          if (written != 0) failed = written;
        });
      }
      for (auto& thread : threads) thread.join();
      const double seconds = Now() - start;
      if (failed != 0) return Fail("a commit", failed);
      next += each * static_cast<uint32_t>(writers);
      rates[writers] = kTransactions / seconds;
      std::printf("system=zarn layer=transaction workload=W2 writers=%d rate=%.0f unit=commit/s seconds=%.3f\n",
                  writers, rates[writers], seconds);
    }
    db.Close();
    dict.Close();
  }
  {
    ZrClassDict dict;
    ZrBase db;
    int result = OpenXDatabase(dictName, dbName, dict, db);
    if (result != 0) return Fail("the database's reopening", result);
    uint32_t found = 0, indexed = 0;
    result = CountX(&db, next, found, indexed);
    db.Close();
    dict.Close();
    if (ReportCount("commit_bench", "system=zarn workload=W2", result, next, found, indexed) != 0) return 1;
  }
  return 0;
}

struct Target {
  int writers;
  const char* target;
};
const Target kTargets[] = {{1, "0.9"}, {8, "0.8"}};

// Rounds of floor and workload; the median ratio of each writer count last.
int Rounds(const std::string& store, const char* floorProgram, int rounds) {
  std::map<int, std::vector<double>> ratios;
  for (int round = 1; round <= rounds; ++round) {
    std::map<int, double> floor, rates;
    if (floorProgram != nullptr) floor = Floor(floorProgram, store);
    const std::string root = store + "/round" + std::to_string(round);
    std::system(("rm -rf " + root + " && mkdir -p " + root).c_str());
    const int result = Run(root, rates);
    if (result != 0) return result;
    std::system(("rm -rf " + root).c_str());
    for (const auto& t : kTargets) {
      auto found = floor.find(t.writers);
      if (found == floor.end() || found->second <= 0) continue;
      const double ratio = rates[t.writers] / found->second;
      ratios[t.writers].push_back(ratio);
      std::printf("round=%d workload=W2 writers=%d zarn/fdatasync=%.3g\n", round, t.writers, ratio);
    }
    std::fflush(stdout);
  }
  for (const auto& t : kTargets) {
    auto& values = ratios[t.writers];
    if (values.empty()) continue;
    std::sort(values.begin(), values.end());
    std::printf("ratio workload=W2 writers=%d zarn/fdatasync=%.3g target=%s rounds=%zu low=%.3g high=%.3g\n",
                t.writers, values[values.size() / 2], t.target, values.size(), values.front(), values.back());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: commit_bench <directory> [<syncrate program> [<rounds>]]\n");
    return 2;
  }
  const std::string root = argv[1];
  mkdir(root.c_str(), 0700);
  const char* floorProgram = argc > 2 ? argv[2] : nullptr;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string store = root + "/commit";
  std::system(("rm -rf " + store + " && mkdir -p " + store).c_str());
  std::ofstream(store + "/bench.cfg") << "";
  setenv("ZRINIFILE", (store + "/bench.cfg").c_str(), 1);
  // Several threads commit at once, each with a transaction of its own.
  if (InitZARN(ZrMultipleTransactions, "commit_bench", 1) < 0) return Fail("the runtime's start", -1);
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  const int result = Rounds(store, floorProgram, rounds);
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
  if (result == 0) std::system(("rm -rf " + store).c_str());
  return result;
}
