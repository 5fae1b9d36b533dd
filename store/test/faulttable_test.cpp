// Every storage operation that writes, under every fault the file door can
// make: one table of operations and one of faults. Each run copies a
// template, prepares in a forked child without faults, runs the operation
// with the nth call of the fault's kind meeting the fault, and then plays
// back a power loss (every write, name and removal not yet durable is
// undone; an operation may instead end as a killed process after a fault
// other than a power loss, its writes kept). The files must then hold the
// state before or after the operation, pass the check and the analysis
// without a conflict or a leak, and hold every commit acknowledged as
// durable. A write, size or sync fault the operation met makes it answer a
// negative code; one the file services absorb (a short write, an
// interruption) lets it succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "blk.h"
#include "blkcheck.h"
#include "blkmaint.h"
#include "childrun.h"
#include "ftstore.h"
#include "logtest.h"
#include "port/bksport.h"
#include "tbfile.h"
#include "tempdir.h"
#include "zrmemory.h"

namespace {

namespace fs = std::filesystem;

const uint32_t kChunk = 4096;  // bytes of a backup transfer chunk

struct FaultKind {
  const char* name;
  bksport::Call kind;
  bksport::Fault fault;
  long value;
  bool absorbed;  // the file services absorb it: the operation succeeds
  bool fails;     // met, it fails the operation (a failed read or query may have a way around)
};

const FaultKind kFaults[] = {
    {"EIO at any call", bksport::Call::kAny, bksport::Fault::kFail, EIO, false, false},
    {"ENOSPC at a write", bksport::Call::kWrite, bksport::Fault::kFail, ENOSPC, false, true},
    {"EDQUOT at a write", bksport::Call::kWrite, bksport::Fault::kFail, EDQUOT, false, true},
    {"ENOSPC at posix_fallocate", bksport::Call::kReserve, bksport::Fault::kFail, ENOSPC, false, true},
    {"a short write", bksport::Call::kWrite, bksport::Fault::kShort, 100, true, false},
    {"EINTR at any call", bksport::Call::kAny, bksport::Fault::kInterrupt, 2, true, false},
    {"a failed fsync", bksport::Call::kSync, bksport::Fault::kFail, EIO, false, true},
    {"a power loss tearing a write", bksport::Call::kWrite, bksport::Fault::kPowerLoss, 100, false, true},
    {"a power loss at a sync", bksport::Call::kSync, bksport::Fault::kPowerLoss, 0, false, true},
};

// What a run under a fault answered.
struct Outcome {
  int answer = 0;   // of the operation
  long used = 0;    // calls of the fault's kind it made
  int kind = 0;     // the kind of call that met the fault
  bool incomplete = false;  // set by a check: the files are marked as a transfer left unfinished
  bool inconsistent = false;  // the manager asks for recovery afterwards
};

struct Operation {
  const char* name;
  uint32_t threshold;  // of the template store's group commit
  int before;          // commits the store holds before
  int after;           // and after
  std::function<bool(RecordStore&, const std::string&)> prepare;  // no faults; true when done
  std::function<int(RecordStore&, const std::string&)> run;       // under the fault; its answer
  // Extra checks after the power loss (the store's own follow unless the
  // check marks the files incomplete); empty when sound.
  std::function<std::string(const std::string&, Outcome&)> check;
  bool durable = true;  // an answer >= 0 means the after state is durable
  // After a fault other than a power loss the process just ends: what it
  // wrote stays, as after a kill, and no power loss is played back.
  bool killed = false;
};

bool Opened(RecordStore& store, const std::string&) { return store.Open() >= 0; }

// A record's image in `file`: the record header, then `data`; its length.
uint32_t Fill(blkh_t* blkh, const std::string& data, MemFile& file) {
  std::string all = std::string(BlkRecHdSize(blkh), '\0') + data;
  file.SizeSet(static_cast<int32_t>(all.size()));
  file.Put(reinterpret_cast<const unsigned char*>(all.data()), 0, static_cast<int32_t>(all.size()));
  return static_cast<uint32_t>(all.size());
}

int NewRecord(blkh_t* blkh, const std::string& data, uint32_t& id) {
  MemFile file;
  uint32_t length = Fill(blkh, data, file);
  id = 0;
  return BlkMfNew(blkh, id, length, &file, 0, nullptr);
}

int UpdateRecord(blkh_t* blkh, uint32_t id, const std::string& data) {
  MemFile file;
  uint32_t length = Fill(blkh, data, file);
  return BlkMfUpd(blkh, id, length, &file, 0, nullptr, nullptr, nullptr);
}

int ReadRecord(blkh_t* blkh, uint32_t id, std::string& data) {
  MemFile file;
  uint32_t length = 0;
  data.clear();
  int result = BlkMfRead(blkh, id, length, &file, 0, nullptr, nullptr, nullptr);
  if (result < 0) return result;
  if (length < BlkRecHdSize(blkh)) return -1;
  std::vector<unsigned char> bytes(length);
  file.Get(bytes.data(), 0, static_cast<int32_t>(length));
  data.assign(reinterpret_cast<const char*>(bytes.data()) + BlkRecHdSize(blkh), length - BlkRecHdSize(blkh));
  return 0;
}

// The check and the analysis of an open store; empty when sound, else what
// is wrong.
std::string CheckHandle(blkh_t* blkh, const std::string& path) {
  uint32_t areas = 0;
  uint32_t blocks = 0;
  uint32_t problems = 0;
  int result = BlkCheck(blkh, areas, blocks, problems, nullptr, nullptr);
  if (result != 0 || problems != 0) return "check of " + path + ": " + std::to_string(problems) + " problems";
  BlkAnalyseObj analysis(0, 0, blkh->lock, nullptr);
  result = analysis.Analyse(blkh);
  if (result != 0 || analysis.GetCounters().conflicts != 0 || analysis.GetCounters().leaks != 0)
    return "analysis of " + path + ": " + std::to_string(result);
  return "";
}

// BlkOpen without a manager, then the check and the analysis.
std::string CheckPlain(const std::string& path) {
  blkh_t* blkh = nullptr;
  BlkOpenParam param;
  param.mode = BLK_READ;
  BlkOpenParam* block = &param;
  int result = BlkOpen(blkh, path.c_str(), block, nullptr);
  if (result < 0) return "open of " + path + ": " + std::to_string(result);
  std::string why = CheckHandle(blkh, path);
  BlkClose(blkh);
  return why;
}

// A block store without a manager: records added and the store synced.
int AddPlain(const std::string& path, int records) {
  blkh_t* blkh = nullptr;
  BlkOpenParam param;
  param.mode = BLK_READ | BLK_WRITE;
  BlkOpenParam* block = &param;
  int result = BlkOpen(blkh, path.c_str(), block, nullptr);
  if (result < 0) return result;
  for (int i = 0; result >= 0 && i < records; ++i) {
    uint32_t id = 0;
    result = NewRecord(blkh, RecordStore::Content(static_cast<uint32_t>(i + 1)), id);
  }
  if (result >= 0) result = BlkSync(blkh);
  int closed = BlkClose(blkh);
  return result < 0 ? result : closed;
}

// Appends the samples first .. first + count - 1 to the log (created when
// missing), one group each, then flushes and closes it.
int AppendToLog(const std::string& path, uint32_t first, uint32_t count) {
  ZrVioLogFile file(kBig, kTestKind, TestTypeMgr());
  int result = file.Open(path.c_str(), ZR_LOG_CREATE);
  if (result > 0) result = 0;  // created
  for (uint32_t dword = first; result >= 0 && dword < first + count; ++dword) {
    SampleLoggable sample(dword, 0, 0, 0);
    result = file.Dump(&sample);
  }
  if (result >= 0) result = file.Flush();
  int closed = file.Close();
  return result < 0 ? result : closed;
}

// A database of two block files under one manager, as the kernel keeps its
// data and dictionary files: the data file "objects.dat" and its companion
// "objects.idx", which the recovery file covers together. Each commit adds
// a record to each file and names it in that file's master record, so a
// commit that reached one file and not the other shows as masters that
// disagree.
class PairStore {
 public:
  explicit PairStore(const std::string& directory) : dir_(directory) {}
  ~PairStore() { Close(); }
  PairStore(const PairStore&) = delete;
  PairStore& operator=(const PairStore&) = delete;

  std::string Path(int file) const { return dir_ + (file == 0 ? "/objects.dat" : "/objects.idx"); }
  FileTransactionManager* Manager() const { return manager_; }
  // The manager asks for recovery (asked at its last close when closed).
  bool Inconsistent() const {
    return manager_ != nullptr ? (manager_->GetRecoveryMode() & FileTransactionManager::INCONSISTENT) != 0
                               : inconsistent_;
  }

  // Both files, recovery on over both, empty masters; closed again.
  int Create() {
    fs::create_directories(dir_);
    int result = Name();
    for (int file = 0; result >= 0 && file < 2; ++file) {
      BlkCreateParam param;
      param.mode = BLK_READ | BLK_WRITE;
      param.blockSize = 64;
      BlkCreateParam* block = &param;
      result = BlkGen(blkh_[file], Path(file).c_str(), block, manager_);
      if (result >= 0) BlkSetCallback(blkh_[file], new TransactionCallback);
    }
    if (result >= 0) result = manager_->EnableRecovery(16, 0, "", 0, 1024, 0);
    if (result >= 0) result = manager_->Begin(Context(), 0, 1);
    for (int file = 0; result >= 0 && file < 2; ++file) result = NewRecord(blkh_[file], "ids:", master_[file]);
    if (result >= 0) result = manager_->Commit(Context(), 0, 1);
    if (result >= 0) WriteFile(dir_ + "/master.id", std::to_string(master_[0]) + " " + std::to_string(master_[1]));
    int closed = Close();
    return result < 0 ? result : closed;
  }

  // The data file with the companion named, then the companion: the data
  // file's answer (2252 after a replay).
  int Open() {
    Close();
    std::istringstream(ReadFile(dir_ + "/master.id")) >> master_[0] >> master_[1];
    int answer = Name();
    for (int file = 0; answer >= 0 && file < 2; ++file) {
      BlkOpenParam param;
      param.mode = BLK_READ | BLK_WRITE;
      BlkOpenParam* block = &param;
      int result = BlkOpen(blkh_[file], Path(file).c_str(), block, manager_);
      if (result < 0) blkh_[file] = nullptr;
      else BlkSetCallback(blkh_[file], new TransactionCallback);
      if (file == 0 || result < 0) answer = result;
    }
    return answer;
  }

  // The companion first: the recovery file belongs to the data file.
  int Close() {
    if (manager_ != nullptr) inconsistent_ = (manager_->GetRecoveryMode() & FileTransactionManager::INCONSISTENT) != 0;
    int result = 0;
    for (int file = 1; file >= 0; --file) {
      int closed = blkh_[file] != nullptr ? BlkClose(blkh_[file]) : 0;
      if (result >= 0 && closed < 0) result = closed;
      blkh_[file] = nullptr;
    }
    delete manager_;
    manager_ = nullptr;
    return result;
  }

  // One transaction: the record of `seq` in each file.
  int Add(uint32_t seq) {
    int result = manager_->Begin(Context(), 0, 0);
    for (int file = 0; result >= 0 && file < 2; ++file) {
      uint32_t id = 0;
      std::string master;
      result = NewRecord(blkh_[file], RecordStore::Content(seq + 100 * static_cast<uint32_t>(file)), id);
      if (result >= 0) result = ReadRecord(blkh_[file], master_[file], master);
      if (result >= 0) result = UpdateRecord(blkh_[file], master_[file], master + " " + std::to_string(id));
    }
    if (result < 0) {
      manager_->Abort(Context(), 0, 0);
      return result;
    }
    return manager_->Commit(Context(), 0, 0);
  }

  // A database's close: a consistency point, a last commit to both files
  // (what the closes of the index services write), the companion closed,
  // a commit to the data file alone (its root record), a second point,
  // then the data file closed: the first failure.
  int CloseAfterLastCommits(uint32_t seq) {
    int result = manager_->ConsistencyPoint();
    if (result >= 0) result = Add(seq);
    int closed = BlkClose(blkh_[1]);
    blkh_[1] = nullptr;
    if (result >= 0) result = closed;
    if (result >= 0) result = manager_->Begin(Context(), 0, 0);
    if (result >= 0) {
      uint32_t id = 0;
      result = NewRecord(blkh_[0], "root", id);
      if (result < 0) manager_->Abort(Context(), 0, 0);
      else result = manager_->Commit(Context(), 0, 0);
    }
    if (result >= 0) result = manager_->ConsistencyPoint();
    closed = Close();
    return result < 0 ? result : closed;
  }

  // The commits both files hold (-1 when they disagree, a record is
  // missing or damaged, or a file fails the check or the analysis).
  int Verify(std::string& why) {
    int counts[2] = {0, 0};
    for (int file = 0; file < 2; ++file) {
      std::string master;
      int result = ReadRecord(blkh_[file], master_[file], master);
      if (result < 0) {
        why = Path(file) + ": master unreadable: " + std::to_string(result);
        return -1;
      }
      std::istringstream ids(master.substr(4));
      for (uint32_t id = 0; ids >> id;) {
        std::string data;
        ++counts[file];
        uint32_t seq = static_cast<uint32_t>(counts[file]) + 100 * static_cast<uint32_t>(file);
        if (ReadRecord(blkh_[file], id, data) < 0 || data != RecordStore::Content(seq)) {
          why = Path(file) + ": record " + std::to_string(counts[file]) + " is not there";
          return -1;
        }
      }
      why = CheckHandle(blkh_[file], Path(file));
      if (!why.empty()) return -1;
    }
    if (counts[0] != counts[1]) {
      why = "the files hold " + std::to_string(counts[0]) + " and " + std::to_string(counts[1]) + " commits";
      return -1;
    }
    return counts[0];
  }

  // Leaves the files as a crash would.
  void Abandon() {
    blkh_[0] = blkh_[1] = nullptr;
    manager_ = nullptr;
  }

 private:
  static ZrTransactionContext* Context() {
    static char place;
    return reinterpret_cast<ZrTransactionContext*>(&place);
  }
  int Name() {
    manager_ = new FileTransactionManager;
    return manager_->RecoveryFileNameEx(dir_.c_str(), 1, 0, Path(1).c_str());
  }

  std::string dir_;
  FileTransactionManager* manager_ = nullptr;
  blkh_t* blkh_[2] = {nullptr, nullptr};
  uint32_t master_[2] = {0, 0};
  bool inconsistent_ = false;
};

// The pair store of a run's child, kept open from the preparation into the
// run and abandoned at the child's end.
PairStore* pairInChild = nullptr;

// The pair store after a run: reopened, it holds the commits before or
// after the operation, and all of them after an acknowledged one.
std::string CheckPair(const std::string& directory, const Outcome& outcome, int before, int after) {
  ChildResult child = RunChild([&](int out) {
    PairStore pair(directory + "/pair");
    int answer = pair.Open();
    std::string why;
    Say(out, answer);
    Say(out, answer >= 0 ? pair.Verify(why) : -1);
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    pair.Close();
    _exit(0);
  });
  if (child.words.size() != 2) return "the reopen of the pair crashed";
  if (child.words[0] < 0) return "the reopen of the pair answers " + std::to_string(child.words[0]);
  int held = child.words[1];
  if (held < 0) return "the pair is damaged";
  if (outcome.answer >= 0 && held != after) return "an acknowledged commit of the pair is lost";
  if (held != before && held != after) return "the pair holds " + std::to_string(held) + " commits";
  return "";
}

template <typename State, typename Run>
int Resumable(blkh_t* blkh, Run run) {
  State* state = nullptr;
  int result = run(blkh, state, nullptr);  // a null state block: the defaults, answer 331
  if (result == 331) result = run(blkh, state, nullptr);
  if (state != nullptr) delete state;
  return result;
}

// The backup transfer's image of the store after 4 commits: read from a
// copy of the template's files that took one commit more.
std::string ImageOfFourCommits(const std::string& directory) {
  std::string source = directory + "/source";
  fs::create_directories(source);
  for (const char* name : {"objects.dat", "master.id", "recovery"})
    fs::copy(directory + "/" + name, source + "/" + name, fs::copy_options::recursive);
  RecordStore store(source);
  std::string image;
  if (store.Open() < 0 || store.Add(4, 0) != 0) return image;
  std::vector<unsigned char> chunk(kChunk);
  uint32_t first = 1;
  for (int32_t got = 1; got > 0;) {
    got = store.Manager()->ReadFromTB(0, first, chunk.data(), kChunk);
    if (got < 0) return "";
    image.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(got));
  }
  return image;
}

// The receiving side of the backup transfer, as a replica takes it: recovery
// off and the files marked incomplete, each chunk written by WriteToTB in a
// transaction of its own (the first chunk last, as the sender holds it back),
// then the marker cleared and recovery on again.
int Restore(FileTransactionManager& manager, const std::string& image) {
  static char place;
  ZrTransactionContext* context = reinterpret_cast<ZrTransactionContext*>(&place);
  int result = manager.DisableRecovery(0);
  if (result >= 0) result = manager.ControlCompleteMarker(0);
  uint32_t blocks = kChunk / 64;
  size_t chunks = (image.size() + kChunk - 1) / kChunk;
  for (size_t i = 1; result >= 0 && i <= chunks; ++i) {
    size_t chunk = i % chunks;
    size_t bytes = std::min<size_t>(kChunk, image.size() - chunk * kChunk);
    result = manager.Begin(context, 0, 1);
    if (result < 0) break;
    result = manager.WriteToTB(0, static_cast<uint32_t>(1 + chunk * blocks), image.data() + chunk * kChunk,
                               static_cast<uint32_t>(bytes));
    if (result < 0) {
      manager.Abort(context, 0, 1);
      break;
    }
    result = manager.Commit(context, 0, 1);
  }
  if (result >= 0) result = manager.ControlCompleteMarker(1);
  if (result >= 0) result = manager.EnableRecovery(16, 0, "", 0, 1024, 0);
  return result < 0 ? result : 0;
}

// The preparation of a run over the pair store: opened in the child.
bool PairOpened(RecordStore&, const std::string& directory) {
  pairInChild = new PairStore(directory + "/pair");
  return pairInChild->Open() >= 0;
}

// The pair after a run that adds its fourth commit.
std::string PairTookOneCommitOrNone(const std::string& directory, const Outcome& outcome) {
  return CheckPair(directory, outcome, 3, 4);
}

// After a switch of recovery, on or off: the store reopens and switching
// recovery on succeeds (a recovery file that the data file does not name,
// left by a power loss, is no reason to refuse), also twice after a switch
// off; empty when so.
std::string RecoveryGoesOnAgain(const std::string& directory, const Outcome&) {
  ChildResult child = RunChild([&](int out) {
    RecordStore store(directory);
    int answer = store.Open();
    FileTransactionManager* manager = store.Manager();
    Say(out, answer);
    bool on = answer >= 0 && manager->GetRecoveryFile() != nullptr;
    Say(out, answer < 0 || on ? 0 : manager->EnableRecovery(16, 0, "", 0, 1024, 0));
    store.Close();
    _exit(0);
  });
  if (child.words.size() != 2) return "the reopen before switching recovery on crashed";
  if (child.words[0] < 0) return "";  // the store's own checks say why
  if (child.words[1] != 0) return "switching recovery on again answers " + std::to_string(child.words[1]);
  return "";
}

// The image of a restore's run, made by its preparation in the child.
std::string imageInChild;

// Every operation that writes, with what it must leave.
std::vector<Operation> Operations() {
  std::vector<Operation> all;
  all.push_back({"a commit", 0, 3, 4, Opened, [](RecordStore& store, const std::string&) { return store.Add(4, 0); },
                 nullptr});
  all.push_back({"a commit that grows the recovery file", 0, 3, 123, Opened,
                 [](RecordStore& store, const std::string&) { return store.AddMany(4, 120); }, nullptr});
  all.push_back({"a consistency point", 0, 5, 5,
                 [](RecordStore& store, const std::string&) {
                   return store.Open() >= 0 && store.Add(4, 0) == 0 && store.Add(5, 0) == 0;
                 },
                 [](RecordStore& store, const std::string&) { return store.Manager()->ConsistencyPoint(); },
                 nullptr});
  all.push_back({"switching recovery off", 0, 3, 3, Opened,
                 [](RecordStore& store, const std::string&) { return store.Manager()->DisableRecovery(0); },
                 RecoveryGoesOnAgain});
  all.push_back({"switching recovery on", 0, 3, 3,
                 [](RecordStore& store, const std::string&) {
                   return store.Open() >= 0 && store.Manager()->DisableRecovery(0) == 0;
                 },
                 [](RecordStore& store, const std::string&) {
                   return store.Manager()->EnableRecovery(16, 0, "", 0, 1024, 0);
                 },
                 RecoveryGoesOnAgain});
  // What a switch stopped by a power loss left: a recovery file with
  // nothing behind its header, which the data file does not name.
  all.push_back({"switching recovery on over a recovery file left behind", 0, 3, 3,
                 [](RecordStore& store, const std::string& directory) {
                   const std::string left = directory + "/recovery/data0000.rcy";
                   if (store.Open() < 0) return false;
                   const std::string bytes = ReadFile(left);
                   if (store.Manager()->DisableRecovery(0) != 0 || bytes.size() < 132) return false;
                   WriteFile(left, bytes);
                   return true;
                 },
                 [](RecordStore& store, const std::string&) {
                   return store.Manager()->EnableRecovery(16, 0, "", 0, 1024, 0);
                 },
                 RecoveryGoesOnAgain});
  all.push_back({"changing the recovery configuration", 0, 3, 3, Opened,
                 [](RecordStore& store, const std::string&) {
                   return store.Manager()->ConfigureRecovery(64, 0, "", 2, 1024, 0);
                 },
                 nullptr});
  all.push_back({"close under group commit", 3, 3, 4,
                 [](RecordStore& store, const std::string&) { return store.Open() >= 0 && store.Add(4, 0) == 0; },
                 [](RecordStore& store, const std::string&) { return store.Close(); }, nullptr});
  all.push_back({"a physical group commit", 3, 3, 6,
                 [](RecordStore& store, const std::string&) {
                   return store.Open() >= 0 && store.Add(4, 0) == 0 && store.Add(5, 0) == 0;
                 },
                 [](RecordStore& store, const std::string&) { return store.Add(6, 0); }, nullptr});
  all.push_back({"an external backup with the backup transfer", 0, 3, 4, Opened,
                 [](RecordStore& store, const std::string& directory) {
                   FileTransactionManager& manager = *store.Manager();
                   int result = manager.ExternalBackup(1);
                   std::vector<unsigned char> chunk(4096);
                   std::string image;
                   uint32_t first = 1;
                   for (int32_t got = 1; result >= 0 && got > 0;) {
                     got = manager.ReadFromTB(0, first, chunk.data(), static_cast<uint32_t>(chunk.size()));
                     if (got < 0) result = got;
                     else image.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(got));
                   }
                   if (result >= 0) result = store.Add(4, 0);
                   int ended = manager.ExternalBackup(0);
                   if (result >= 0) result = ended;
                   if (result >= 0) WriteFile(directory + "/backup.img", image);
                   return result;
                 },
                 nullptr});
  // The restore: the files hold the state before or the image, or they
  // carry the marker of a transfer left unfinished (and it was not
  // acknowledged). A failed chunk ends the process with the chunks before
  // it written, so that a half-restored file shows.
  all.push_back({"a restore through the backup transfer", 0, 3, 4,
                 [](RecordStore& store, const std::string& directory) {
                   imageInChild = ImageOfFourCommits(directory);
                   return !imageInChild.empty() && store.Open() >= 0;
                 },
                 [](RecordStore& store, const std::string&) { return Restore(*store.Manager(), imageInChild); },
                 [](const std::string& directory, Outcome& outcome) -> std::string {
                   uint32_t flags = 0;
                   if (TbTestHeader((directory + "/objects.dat").c_str(), flags) < 0) return "the header is gone";
                   outcome.incomplete = (flags & TB_FLAG_COMPLETE) != 0;
                   return "";
                 },
                 true, true});
  all.push_back({"a merge of free areas", 0, 3, 3,
                 [](RecordStore& store, const std::string&) { return store.Open() >= 0 && store.Scatter(12) == 0; },
                 [](RecordStore& store, const std::string&) {
                   return Resumable<BlkMergeState>(store.Handle(), BlkMerge);
                 },
                 nullptr});
  all.push_back({"a compaction of the free-space lists", 0, 3, 3,
                 [](RecordStore& store, const std::string&) { return store.Open() >= 0 && store.Scatter(12) == 0; },
                 [](RecordStore& store, const std::string&) {
                   return Resumable<BlkCompressState>(store.Handle(), BlkCompress);
                 },
                 nullptr});
  all.push_back({"a conversion", 0, 3, 3, Opened,
                 [](RecordStore& store, const std::string&) {
                   return Resumable<BlkConvertState>(store.Handle(), BlkConvert);
                 },
                 nullptr});
  all.push_back({"a logical truncation", 0, 3, 3,
                 [](RecordStore& store, const std::string&) { return store.Open() >= 0 && store.Scatter(12) == 0; },
                 [](RecordStore& store, const std::string&) { return BlkTruncateLogical(store.Handle(), nullptr); },
                 nullptr});
  all.push_back({"a physical truncation", 0, 3, 3,
                 [](RecordStore& store, const std::string&) {
                   return store.Open() >= 0 && BlkTruncateLogical(store.Handle(), nullptr) >= 0;
                 },
                 [](RecordStore& store, const std::string&) { return BlkTruncatePhysical(store.Handle(), nullptr); },
                 nullptr});
  // Two files under one manager: a commit reaches both or neither.
  all.push_back({"a commit to two files of one manager", 0, 3, 3,
                 PairOpened,
                 [](RecordStore&, const std::string&) { return pairInChild->Add(4); },
                 PairTookOneCommitOrNone});
  // The close of a database: what the companion took after the first
  // consistency point stays when the second empties the recovery file.
  all.push_back({"the close of two files after their last commits", 0, 3, 3,
                 PairOpened,
                 [](RecordStore&, const std::string&) { return pairInChild->CloseAfterLastCommits(4); },
                 PairTookOneCommitOrNone});
  // Whole files, closed: the copy is absent or whole, the renamed file under
  // exactly one of its names.
  all.push_back({"a copy", 0, 3, 3, [](RecordStore&, const std::string&) { return true; },
                 [](RecordStore& store, const std::string& directory) {
                   return BlkCopy(store.Path().c_str(), (directory + "/copy.dat").c_str());
                 },
                 [](const std::string& directory, const Outcome& outcome) -> std::string {
                   std::string copy = directory + "/copy.dat";
                   if (!fs::exists(copy)) return outcome.answer >= 0 ? "the copy vanished" : "";
                   if (outcome.answer < 0) return "a failed copy left " + copy;
                   return CheckPlain(copy);
                 }});
  all.push_back({"a rename", 0, 3, 3, [](RecordStore&, const std::string&) { return true; },
                 [](RecordStore& store, const std::string& directory) {
                   return BlkRename(store.Path().c_str(), (directory + "/renamed.dat").c_str());
                 },
                 [](const std::string& directory, const Outcome& outcome) -> std::string {
                   std::string from = directory + "/objects.dat";
                   std::string to = directory + "/renamed.dat";
                   bool old = fs::exists(from);
                   bool renamed = fs::exists(to);
                   if (old == renamed) return old ? "under both names" : "under neither name";
                   if (outcome.answer >= 0 && !renamed) return "the rename was taken back";
                   if (renamed) fs::rename(to, from);  // the store's own checks follow
                   return "";
                 }});
  // The block store without a manager: records added and synced; a
  // failure leaves the file as at its last sync.
  all.push_back({"the block store without a manager", 0, 3, 3,
                 [](RecordStore&, const std::string& directory) { return AddPlain(directory + "/plain.dat", 3) >= 0; },
                 [](RecordStore&, const std::string& directory) { return AddPlain(directory + "/plain.dat", 5); },
                 [](const std::string& directory, const Outcome&) { return CheckPlain(directory + "/plain.dat"); }});
  // The binary log: one group appended to three and flushed; the log then
  // holds a prefix of its groups that ends at the third or the fourth.
  all.push_back({"a group appended to the binary log", 0, 3, 3,
                 [](RecordStore&, const std::string& directory) { return AppendToLog(directory + "/log", 1, 3) >= 0; },
                 [](RecordStore&, const std::string& directory) { return AppendToLog(directory + "/log", 4, 1); },
                 [](const std::string& directory, const Outcome& outcome) -> std::string {
                   Walk walk = ReadForwards(directory + "/log");
                   if (walk.end != BKS_END_OF_FILE) return "the log walk ends with " + std::to_string(walk.end);
                   std::vector<uint32_t> before{1, 2, 3};
                   std::vector<uint32_t> after{1, 2, 3, 4};
                   if (walk.dwords != before && walk.dwords != after)
                     return "the log holds " + std::to_string(walk.dwords.size()) + " groups";
                   if (outcome.answer >= 0 && walk.dwords != after) return "a flushed group is lost";
                   return "";
                 }});
  return all;
}

// The template of an operation: a store of 3 commits (and a plain store).
void MakeTemplate(const std::string& directory, uint32_t threshold) {
  fs::remove_all(directory);
  fs::create_directories(directory);
  ChildResult child = RunChild([&](int out) {
    RecordStore store(directory);
    int result = store.Create(threshold, 1024);
    if (result >= 0) result = store.Open();
    for (uint32_t seq = 1; result >= 0 && seq <= 3; ++seq) result = store.Add(seq, 0);
    if (result >= 0) result = store.Close();
    blkh_t* blkh = nullptr;
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.blockSize = 64;
    BlkCreateParam* block = &param;
    std::string plain = directory + "/plain.dat";
    if (result >= 0) result = BlkGen(blkh, plain.c_str(), block, nullptr);
    if (result >= 0) result = BlkClose(blkh);
    PairStore pair(directory + "/pair");
    if (result >= 0) result = pair.Create();
    if (result >= 0) result = pair.Open();
    for (uint32_t seq = 1; result >= 0 && seq <= 3; ++seq) result = pair.Add(seq);
    if (result >= 0) result = pair.Close();
    Say(out, result);
    _exit(0);
  });
  ASSERT_EQ(child.words, std::vector<int>{0});
}

// One run in a child: the operation with the nth call of the fault's kind
// meeting the fault (nth 0: none), then a power loss.
Outcome RunOnce(const std::string& directory, const Operation& operation, const FaultKind& fault, int nth) {
  ChildResult child = RunChild([&](int out) {
    mmZrSetHandler([](unsigned long) { return 0; });
    RecordStore store(directory);
    bksport::RecordWrites(true);
    if (!operation.prepare(store, directory)) _exit(2);
    long before = bksport::CallCount(fault.kind);
    if (nth > 0) bksport::InjectFault(fault.kind, nth, fault.fault, fault.value);
    int answer = operation.run(store, directory);
    long used = bksport::CallCount(fault.kind) - before;
    int kind = static_cast<int>(bksport::LastFaultMet());
    bksport::ClearFaults();
    Say(out, answer);
    Say(out, static_cast<int>(used));
    Say(out, kind);
    FileTransactionManager* manager = store.Manager();
    bool inconsistent = manager != nullptr && (manager->GetRecoveryMode() & FileTransactionManager::INCONSISTENT);
    if (pairInChild != nullptr) inconsistent = pairInChild->Inconsistent();
    Say(out, inconsistent ? 1 : 0);
    if (!operation.killed || fault.fault == bksport::Fault::kPowerLoss) bksport::DropUnsyncedWrites();
    store.Abandon();
    _exit(0);
  });
  Outcome outcome;
  if (child.words.size() == 4) {
    outcome.answer = child.words[0];
    outcome.used = child.words[1];
    outcome.kind = child.words[2];
    outcome.inconsistent = child.words[3] != 0;
  } else {
    outcome.used = -1;
  }
  return outcome;
}

// The store after the power loss: empty when sound, else what is wrong.
std::string CheckStore(const std::string& directory, const Operation& operation, const FaultKind& fault, bool met,
                       Outcome outcome) {
  if (operation.check) {
    std::string why = operation.check(directory, outcome);
    if (!why.empty()) return why;
  }
  if (outcome.incomplete) return outcome.answer >= 0 ? "an acknowledged restore left its files incomplete" : "";
  // A write of the database files that fails behind a synchronised entry
  // lets the commit stand for the replay: the manager asks for recovery,
  // and the after state must then be durable.
  const bool stands = outcome.inconsistent && outcome.kind == static_cast<int>(bksport::Call::kWrite);
  if (met && fault.fails && outcome.answer >= 0 && !stands)
    return "the fault was met and the answer is " + std::to_string(outcome.answer);
  if (fault.absorbed && outcome.answer < 0) return "an absorbed fault failed it with " + std::to_string(outcome.answer);
  ChildResult child = RunChild([&](int out) {
    RecordStore store(directory);
    int answer = store.Open();
    std::string why;
    Say(out, answer);
    Say(out, answer >= 0 ? store.Verify(why) : -1);
    store.Close();
    _exit(0);
  });
  if (child.words.size() != 2) return "the reopen crashed";
  if (child.words[0] < 0) return "the reopen answers " + std::to_string(child.words[0]);
  int held = child.words[1];
  if (held < 0) return "the store is damaged";
  if (outcome.answer >= 0 && operation.durable && held != operation.after)
    return "an acknowledged operation is not durable: " + std::to_string(held) + " commits";
  if (held != operation.before && held != operation.after && operation.threshold == 0)
    return "neither before nor after: " + std::to_string(held) + " commits";
  if (held < operation.before || held > operation.after) return std::to_string(held) + " commits";
  return "";
}

class FaultTable : public ::testing::TestWithParam<size_t> {
 protected:
  void TearDown() override { bksport::ClearFaults(); }
  TempDir dir_;
};

TEST_P(FaultTable, EveryFaultAtEveryCallLeavesTheStateBeforeOrAfter) {
  const Operation operation = Operations()[GetParam()];
  std::string base = dir_ / "template";
  MakeTemplate(base, operation.threshold);
  for (const FaultKind& fault : kFaults) {
    // A run without a fault counts the calls of the fault's kind; the
    // sweep then tries about 40 of them evenly, the first ones all.
    std::string directory = dir_ / "run";
    fs::remove_all(directory);
    fs::copy(base, directory, fs::copy_options::recursive);
    Outcome clean = RunOnce(directory, operation, fault, 0);
    ASSERT_GE(clean.used, 0) << operation.name << ", " << fault.name;
    ASSERT_GE(clean.answer, 0) << operation.name << " without a fault";
    long stride = clean.used > 40 ? clean.used / 40 : 1;
    for (long nth = 1; nth <= clean.used + 1; nth += nth < 8 ? 1 : stride) {
      fs::remove_all(directory);
      fs::copy(base, directory, fs::copy_options::recursive);
      Outcome outcome = RunOnce(directory, operation, fault, static_cast<int>(nth));
      ASSERT_GE(outcome.used, 0) << operation.name << ", " << fault.name << " at call " << nth << ": the child died";
      bool met = nth <= outcome.used;
      std::string why = CheckStore(directory, operation, fault, met, outcome);
      EXPECT_EQ(why, "") << operation.name << ", " << fault.name << " at call " << nth << " of " << clean.used
                         << " (answer " << outcome.answer << ", the call met was of kind " << outcome.kind << ")";
      if (!why.empty()) break;  // one report per operation and fault
    }
  }
}

// The database pages written since the last good sync count as lost once a
// sync fails: the manager turns inconsistent, keeps the recovery file even
// when a later sync succeeds, and the reopen replays from it.
TEST(FaultTableSync, AFailedSyncLeavesTheManagerInconsistentAndTheReopenReplays) {
  TempDir dir;
  std::string directory = dir / "store";
  MakeTemplate(directory, 0);
  ChildResult child = RunChild([&](int out) {
    RecordStore store(directory);
    bksport::RecordWrites(true);
    if (store.Open() < 0 || store.Add(4, 0) != 0 || store.Add(5, 0) != 0) _exit(2);
    bksport::FailCall(bksport::Call::kSync, 1, EIO);
    Say(out, store.Manager()->ConsistencyPoint());
    Say(out, store.Manager()->GetRecoveryMode() & FileTransactionManager::INCONSISTENT);
    Say(out, store.Manager()->ConsistencyPoint());  // its syncs succeed
    Say(out, store.Manager()->GetRecoveryFile()->IsBodyEmpty() ? 1 : 0);
    bksport::DropUnsyncedWrites();
    store.Abandon();
    _exit(0);
  });
  ASSERT_EQ(child.words.size(), 4u);
  EXPECT_EQ(child.words[0], ZrSecMapErrorCodes(BKS_DEVICE_FAILURE));
  EXPECT_NE(child.words[1], 0);
  EXPECT_EQ(child.words[3], 0);  // the recovery file keeps the commits
  RecordStore store(directory);
  EXPECT_EQ(store.Open(), WARN_FT_RECOVERED);
  std::string why;
  EXPECT_EQ(store.Verify(why), 5) << why;
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  bool upper = true;
  for (const char* at = Operations()[info.param].name; *at != 0; ++at) {
    if (*at == ' ' || *at == '-') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*at))) : *at;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultTable, ::testing::Range<size_t>(0, Operations().size()), CaseName);

}  // namespace
