// Commit rates of the file transaction manager on a block store in a fresh
// temporary directory: commits per second and synced commits per second
// (commits after which everything committed is on the disk), without group
// commit (threshold 0) and with it, from one thread and from several. The
// manager serves one transaction context at a time, so threads either share
// one database behind one lock held around each whole transaction, or each
// use a database of their own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "blk.h"
#include "ftrans.h"
#include "zrmemfile.h"

namespace {

namespace fs = std::filesystem;

struct Database {
  std::unique_ptr<FileTransactionManager> manager;
  blkh_t* blkh = nullptr;
  char context = 0;  // its address names the transaction context

  ~Database() {
    if (blkh != nullptr) BlkClose(blkh);
  }
  ZrTransactionContext* Context() { return reinterpret_cast<ZrTransactionContext*>(&context); }
};

std::unique_ptr<Database> OpenDatabase(const std::string& directory, uint32_t threshold) {
  fs::create_directories(directory);
  auto database = std::make_unique<Database>();
  database->manager = std::make_unique<FileTransactionManager>();
  database->manager->RecoveryFileNameEx(directory.c_str(), 1, 0, "");
  BlkCreateParam param;
  param.mode = BLK_READ | BLK_WRITE;
  BlkCreateParam* block = &param;
  std::string path = directory + "/objects.dat";
  if (BlkGen(database->blkh, path.c_str(), block, database->manager.get()) < 0) return nullptr;
  BlkSetCallback(database->blkh, new TransactionCallback);
  if (database->manager->EnableRecovery(1024, 0, "", threshold, 1024, 0) < 0) return nullptr;
  return database;
}

// One transaction storing one record of 100 bytes; true when after it
// everything committed is synced.
bool CommitOne(Database& database) {
  FileTransactionManager& manager = *database.manager;
  if (manager.Begin(database.Context(), 0, 0) < 0) return false;
  std::string data(BlkRecHdSize(database.blkh) + 100, 'r');
  MemFile file;
  file.SizeSet(static_cast<int32_t>(data.size()));
  file.Put(reinterpret_cast<const unsigned char*>(data.data()), 0, static_cast<int32_t>(data.size()));
  uint32_t id = 0;
  if (BlkMfNew(database.blkh, id, static_cast<uint32_t>(data.size()), &file, 0, database.Context()) < 0) {
    manager.Abort(database.Context(), 0, 0);
    return false;
  }
  if (manager.Commit(database.Context(), 0, 0) < 0) return false;
  return manager.PendingCommits() == 0;
}

struct Rates {
  double commits;
  double synced;
};

Rates Run(const std::string& root, uint32_t threshold, int threads, bool shared, int commitsPerThread) {
  fs::remove_all(root);
  std::vector<std::unique_ptr<Database>> databases;
  for (int i = 0; i < (shared ? 1 : threads); ++i)
    databases.push_back(OpenDatabase(root + "/db" + std::to_string(i), threshold));
  for (auto& database : databases) {
    if (database == nullptr) {
      std::fprintf(stderr, "cannot create the databases under %s\n", root.c_str());
      std::exit(1);
    }
  }
  std::mutex lock;
  std::vector<long> synced(static_cast<size_t>(threads), 0);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t]() {
      Database& database = *databases[shared ? 0 : static_cast<size_t>(t)];
      for (int i = 0; i < commitsPerThread; ++i) {
        std::unique_lock<std::mutex> guard(lock, std::defer_lock);
        if (shared) guard.lock();
        if (CommitOne(database)) ++synced[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long total = 0;
  for (long each : synced) total += each;
  databases.clear();
  fs::remove_all(root);
  return Rates{threads * commitsPerThread / seconds, total / seconds};
}

}  // namespace

int main(int argc, char** argv) {
  int commits = argc > 1 ? std::atoi(argv[1]) : 300;
  if (commits <= 0) commits = 300;
  std::string root = (fs::temp_directory_path() / ("ftbench-" + std::to_string(::getpid()))).string();
  std::printf("%-40s %12s %16s\n", "configuration", "commits/s", "synced commits/s");
  for (uint32_t threshold : {0u, 16u}) {
    for (int threads : {1, 4}) {
      for (bool shared : {true, false}) {
        if (threads == 1 && !shared) continue;
        Rates rates = Run(root, threshold, threads, shared, commits);
        char name[64];
        std::snprintf(name, sizeof name, "threshold %u, %d thread%s%s", threshold, threads, threads > 1 ? "s" : "",
                      threads == 1 ? "" : shared ? ", one lock" : ", a database each");
        std::printf("%-40s %12.0f %16.0f\n", name, rates.commits, rates.synced);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
