// Commit rates of the file transaction manager on a block store in a fresh
// temporary directory, beside the disk's fdatasync floor measured first on
// the same directory: commits acknowledged per second (Commit returned) and
// commits durable per second (on the disk: with group commit only those a
// physical group commit has covered), without group commit (threshold 0) and
// with it, from 1 and from 8 writers. The manager serves one transaction
// context at a time, so writers either share one database behind one lock
// held around each whole transaction, or each use a database of their own.
//
//   ftbench [commits per writer] [directory]
//
// The floor is the `syncrate` program of the shared benchmarks (the folder
// ZR_SHARED_BENCH, else ../shared/bench beside the source tree), built from
// its source at run time; without it the floor is said to be missing. On a
// shared, noisy disk the floor moves: it is measured once first (printed as
// syncrate prints it) and again just before each configuration, and each
// ratio is to the floor measured just before, with as many writers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "blk.h"
#include "ftrans.h"
#include "vio.h"
#include "zrcrits.h"
#include "zrmemfile.h"

#ifndef ZR_SOURCE_DIR
#define ZR_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

struct Database {
  std::unique_ptr<FileTransactionManager> manager;
  blkh_t* blkh = nullptr;
  char context = 0;    // its address names the transaction context
  long acknowledged = 0;
  long durable = 0;    // acknowledged commits known to be on the disk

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

// One transaction storing one record of 100 bytes; counts it acknowledged,
// and when no commit is pending afterwards every acknowledged one durable.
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
  ++database.acknowledged;
  if (manager.PendingCommits() == 0) database.durable = database.acknowledged;
  return true;
}

struct Rates {
  double acknowledged;
  double durable;
};

Rates Run(const std::string& root, uint32_t threshold, int writers, bool shared, int commitsPerWriter) {
  fs::remove_all(root);
  std::vector<std::unique_ptr<Database>> databases;
  for (int i = 0; i < (shared ? 1 : writers); ++i)
    databases.push_back(OpenDatabase(root + "/db" + std::to_string(i), threshold));
  for (auto& database : databases) {
    if (database == nullptr) {
      std::fprintf(stderr, "cannot create the databases under %s\n", root.c_str());
      std::exit(1);
    }
  }
  std::mutex lock;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < writers; ++t) {
    workers.emplace_back([&, t]() {
      Database& database = *databases[shared ? 0 : static_cast<size_t>(t)];
      for (int i = 0; i < commitsPerWriter; ++i) {
        std::unique_lock<std::mutex> guard(lock, std::defer_lock);
        if (shared) guard.lock();
        if (!CommitOne(database)) {
          std::fprintf(stderr, "a commit failed\n");
          std::exit(1);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long acknowledged = 0;
  long durable = 0;
  for (auto& database : databases) {
    acknowledged += database->acknowledged;
    durable += database->durable;
  }
  databases.clear();
  fs::remove_all(root);
  return Rates{acknowledged / seconds, durable / seconds};
}

// Runs a program without a shell; its standard output, or false when it
// could not be run or did not end well.
bool Capture(const std::vector<std::string>& words, std::string& output) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    dup2(channel[1], 1);
    close(channel[0]);
    close(channel[1]);
    std::vector<char*> arguments;
    for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    _exit(127);
  }
  close(channel[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The floor program, built into `work`; empty (and said why) when missing.
std::string BuildFloor(const std::string& work) {
  const char* chosen = std::getenv("ZR_SHARED_BENCH");
  std::string bench = chosen != nullptr ? chosen : std::string(ZR_SOURCE_DIR) + "/../shared/bench";
  std::string source = bench + "/syncrate.c";
  std::string program = work + "/syncrate";
  std::string ignored;
  if (!fs::exists(source)) {
    std::printf("floor missing: no %s (set ZR_SHARED_BENCH to the shared benchmarks)\n", source.c_str());
    return std::string();
  }
  if (!Capture({"cc", "-O2", source, "-o", program, "-lpthread"}, ignored)) {
    std::printf("floor missing: %s does not build\n", source.c_str());
    return std::string();
  }
  return program;
}

// The fdatasync floor by writers (1 and 8), empty when it is missing; with
// `print` its lines are printed.
std::map<int, double> Floor(const std::string& program, const std::string& directory, const char* rounds,
                            bool print) {
  std::map<int, double> floor;
  std::string output;
  if (program.empty()) return floor;
  if (!Capture({program, directory, rounds}, output)) {
    std::printf("floor missing: %s failed\n", program.c_str());
    return floor;
  }
  fs::remove_all(directory);
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (print) std::printf("%s\n", line.c_str());
    int threads = 0;
    double rate = 0;
    if (std::sscanf(line.c_str(), "floor=fdatasync threads=%d rate=%lf", &threads, &rate) == 2) floor[threads] = rate;
  }
  return floor;
}

}  // namespace

int main(int argc, char** argv) {
  int commits = argc > 1 ? std::atoi(argv[1]) : 300;
  if (commits <= 0) commits = 300;
  std::string base = argc > 2 ? argv[2] : fs::temp_directory_path().string();
  std::string root = base + "/ftbench-" + std::to_string(::getpid());
  std::string work = root + "-tools";
  fs::create_directories(work);
  // The databases of the runs with a database for each writer open and
  // close files on threads of their own: the virtual file table takes the
  // section that the runtime's start gives it.
  std::unique_ptr<ZrCritSect> vioSection(ZrCritSect::MakeLight("vio cs"));
  vioSetCritSect(vioSection.get());
  std::string program = BuildFloor(work);
  Floor(program, root, "2000", true);
  std::printf("%-40s %14s %14s %-22s %10s %s\n", "configuration", "acknowledged/s", "durable/s",
              "acknowledged = durable", "floor/s", "durable/floor");
  std::vector<std::string> lines;
  for (uint32_t threshold : {0u, 16u}) {
    for (int writers : {1, 8}) {
      for (bool shared : {true, false}) {
        if (writers == 1 && !shared) continue;
        std::map<int, double> floor = Floor(program, root, "500", false);
        Rates rates = Run(root, threshold, writers, shared, commits);
        char name[64];
        std::snprintf(name, sizeof name, "threshold %u, %d writer%s%s", threshold, writers, writers > 1 ? "s" : "",
                      writers == 1 ? "" : shared ? ", one lock" : ", a database each");
        char durable[32];
        if (threshold == 0) std::snprintf(durable, sizeof durable, "yes");
        else std::snprintf(durable, sizeof durable, "no (up to %u pending)", threshold - 1);
        char ratio[32] = "-";
        double floorRate = floor.count(writers) != 0 ? floor[writers] : 0;
        if (floorRate > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", rates.durable / floorRate);
        std::printf("%-40s %14.0f %14.0f %-22s %10.0f %s\n", name, rates.acknowledged, rates.durable, durable,
                    floorRate, ratio);
        std::fflush(stdout);
        char line[256];
        std::snprintf(line, sizeof line,
                      "bench=ftbench workload=W2 threshold=%u writers=%d databases=%d acknowledged=%.0f durable=%.0f "
                      "floor=%.0f unit=commits/s ratio=%s",
                      threshold, writers, shared ? 1 : writers, rates.acknowledged, rates.durable, floorRate, ratio);
        lines.push_back(line);
      }
    }
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  fs::remove_all(work);
  vioSetCritSect(nullptr);
  return 0;
}
