// The operation queues: copies of operations in memory under critical
// section 19, and replica logs of the process's log manager written
// through the backup module's log dump. Also the naming of replica logs.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <new>
#include <string>

#include "zrbase.h"
#include "zrchecker.h"
#include "zrconfiglookup.h"
#include "zrfilelog.h"
#include "zrloadmod.h"
#include "zrrepldesc.h"
#include "zrreplica.h"
#include "zrreplent.h"
#include "zrreplops.h"
#include "zrroot.h"

namespace {

// Turns a null string pointer into "", so the callers below can build a std::string or walk the
// characters without testing for null.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// Null when the process has no root object, so the callers test the result before they use it.
ZrFileLogMgr* LogManager() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetFileLogMgr() : nullptr;
}

// "maxReplicaLogSize" of databases\<logical name>, else the top level;
// unlimited (-1) without it.
uint32_t MaxLogSize(const ZrString& logicalName) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  int32_t value = 0;
  if (config != nullptr) {
    const char* path[] = {"databases", Text(logicalName), nullptr};
    // The database's own entry is asked first, and the top level only when that lookup returns
    // nonzero. The value is read signed and cast, so a configured -1 becomes 0xFFFFFFFF, the same
    // as the fallback below.
    if (config->Get("maxReplicaLogSize", value, path) == 0 || config->Get("maxReplicaLogSize", value, nullptr) == 0)
      return static_cast<uint32_t>(value);
  }
  return 0xFFFFFFFFu;
}

// Folds three failures of the log manager into the one code that queue callers know. Other
// results, zero and positive ones included, pass unchanged.
int MapLogFailure(int result) {
  if (result == -2771 || result == -2773 || result == -2774) return ZR_OPQUEUE_LOG_FAILED;
  return result;
}

// stat follows symbolic links, so a link to a directory counts. A path that is missing or cannot
// be examined counts as no directory.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The physical path of a logical name, made absolute.
ZrString PhysicalOf(const ZrString& logicalName) {
  ZrString name;
  ZrString physical;
  _ZrBaseMapLogicalToPhysical(logicalName, name, physical, ZrCommServer, 0, ZrString("ZARN"));
  std::string path = Text(physical);
  // With the working directory /srv, "db/x" becomes "/srv/db/x". If getcwd fails, the path stays
  // relative.
  if (!path.empty() && path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
  }
  // An overlong path becomes an empty one, which ZrReplicaLogDirectory refuses, so the open fails
  // instead of working on a cut path.
  if (path.size() > 4096) return ZrString();
  return ZrString(path.c_str());
}

}  // namespace

// Server "a/b" with agent 7 gives "replication_a_b_7". Both kinds of slash are replaced because
// ZrReplicaLogDirectory refuses a name that contains one. The buffer has room for an underscore,
// the ten digits of the largest id and the terminator.
ZrString ZrReplicaLogName(const ZrString& server, uint32_t agentId) {
  std::string name = "replication_";
  for (const char* p = Text(server); *p != '\0'; ++p) name += (*p == '/' || *p == '\\') ? '_' : *p;
  char id[16];
  std::snprintf(id, sizeof id, "_%lu", static_cast<unsigned long>(agentId));
  name += id;
  return ZrString(name.c_str());
}

// Places the log inside the database path when that is a directory, else beside the database file.
// With "/data/db.dat" as a file, the log "r_1" goes to "/data/r_1"; with "/data/db" as a
// directory, it goes to "/data/db/r_1". The output argument is written only on success.
int ZrReplicaLogDirectory(const ZrString& physicalPath, const ZrString& logName, ZrString& directory) {
  const std::string name = Text(logName);
  // The name must be a single path component. A dot name or a separator would put the log, and a
  // later delete of it, somewhere other than directly under the base directory.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return ZR_OPQUEUE_LOG_FAILED;
  std::string base = Text(physicalPath);
  if (base.empty()) return ZR_OPQUEUE_LOG_FAILED;
  for (char& c : base)
    if (c == '\\') c = '/';
  // A path that does not exist is treated like a file and loses its last component. "x.dat" leaves
  // ".", and "/x.dat" leaves "/".
  if (!IsDirectory(base)) {
    const size_t slash = base.rfind('/');
    base = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : base.substr(0, slash));
  }
  // Drops one trailing slash so that the join below does not double it. The size test keeps the
  // root "/" whole.
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string path = (base == "/" ? base : base + "/") + name;
  if (path.size() >= PATH_MAX) return ZR_OPQUEUE_LOG_FAILED;
  directory = ZrString(path.c_str());
  return 0;
}

// ---- ZrTransientOperationQueue

ZrTransientOperationQueue::~ZrTransientOperationQueue() {
  // The queue owns the clones that Execute stored, so they end with it.
  for (ZrReplicationBaseOperation* operation : operations_) delete operation;
}

// Stores a clone, so the caller keeps its own operation and may free or reuse it after the call.
int ZrTransientOperationQueue::Execute(ZrReplicationBaseOperation* operation) {
  CSChecker guard("ZrTransientOperationQueue::Execute", kSection, threadMgr_);
  ZrShellOperation* clone = operation != nullptr ? operation->Clone(1) : nullptr;
  ZrReplicationBaseOperation* copy = clone != nullptr ? clone->cast2ReplicationOperation() : nullptr;
  if (copy == nullptr) {
    // Reached with a null clone, where delete does nothing, or with a clone that is no replication
    // operation and would otherwise leak.
    delete clone;
    return zrreplica::kNoTarget;
  }
  try {
    operations_.push_back(copy);
  } catch (const std::bad_alloc&) {
    // The vector did not take the pointer when push_back threw, so the copy is still this method's
    // to free.
    delete copy;
    return zrreplica::kNoMemory;
  }
  return 0;
}

// The iterator keeps a pointer to this queue and reads through Get, so the queue has to outlive
// it. The encryption is ignored, since the operations lie in memory as objects.
ZrOperationQueueIterator* ZrTransientOperationQueue::CreateIterator(int& result, ZrEncryption*) {
  ZrOperationQueueIterator* iterator = new (std::nothrow) ZrTransientOperationQueueIterator(this);
  result = iterator != nullptr ? 0 : zrreplica::kNoMemory;
  return iterator;
}

int ZrTransientOperationQueue::Clear() {
  CSChecker guard("ZrTransientOperationQueue::Clear", kSection, threadMgr_);
  // Operations handed out earlier by Get or by an iterator belong to the queue and are invalid
  // after this.
  for (ZrReplicationBaseOperation* operation : operations_) delete operation;
  operations_.clear();
  return 0;
}

int ZrTransientOperationQueue::Open(ZrBase* base, const ZrString&, int) {
  threadMgr_ = base != nullptr ? base->ThreadMgr() : nullptr;
  return 0;
}

int ZrTransientOperationQueue::Close() {
  threadMgr_ = nullptr;
  return 0;
}

int ZrTransientOperationQueue::GetCount(uint32_t& count) {
  count = static_cast<uint32_t>(operations_.size());
  return 0;
}

// Hands out the stored pointer, not a copy: the queue keeps ownership. Past the last entry the
// operation is null and the result is ZR_OPQUEUE_END.
int ZrTransientOperationQueue::Get(uint32_t index, ZrReplicationBaseOperation*& operation) {
  CSChecker guard("ZrTransientOperationQueue::Get", kSection, threadMgr_);
  operation = nullptr;
  if (index >= operations_.size()) return ZR_OPQUEUE_END;
  operation = operations_[index];
  return 0;
}

// Positions count from one: index 0 is reported as position 1. The remaining value is only a flag,
// 1 for a fetched operation and 0 at the end. The index stays put at the end, so a later call
// finds an operation appended meanwhile.
int ZrTransientOperationQueueIterator::Next(uint32_t& remaining, uint32_t& position) {
  const int result = queue_->Get(next_, current_);
  if (result != 0) {
    remaining = 0;
    return result;
  }
  ++next_;
  position = next_;
  remaining = 1;
  return 0;
}

// Returns the operation that Next fetched, or fetches one itself when none is waiting. A loop may
// therefore call Next and then Current, or Current alone, without skipping an entry.
ZrReplicationBaseOperation* ZrTransientOperationQueueIterator::Current() {
  if (current_ == nullptr) {
    uint32_t remaining = 0;
    uint32_t position = 0;
    if (Next(remaining, position) != 0) return nullptr;
  }
  ZrReplicationBaseOperation* operation = current_;
  current_ = nullptr;
  return operation;
}

// ---- ZrReplicaLogQueue

ZrReplicaLogQueue::~ZrReplicaLogQueue() { GiveBack(); }

// The dump goes first because it was created on the log. Both pointers are cleared, so a second
// call, such as the destructor's after CloseAndDelete, does nothing.
void ZrReplicaLogQueue::GiveBack() {
  delete dump_;
  dump_ = nullptr;
  if (log_ != nullptr) {
    ZrFileLogMgr* manager = LogManager();
    if (manager != nullptr) manager->UngetFileLog(log_);
    log_ = nullptr;
  }
}

// The operation writes itself by calling the matching method on the dump. Only a result that is
// not negative moves the last tid and sid, so GetLastTidSid speaks of the last entry accepted.
int ZrReplicaLogQueue::Append(ZrReplicationBaseOperation* operation) {
  if (operation == nullptr || dump_ == nullptr) return zrreplica::kNotSupported;
  const int result = operation->ExecuteOnReplicatorInterface(dump_);
  if (result >= 0) {
    lastTid_ = operation->tid;
    lastSid_ = operation->sid;
  }
  return result;
}

ZrOperationQueueIterator* ZrReplicaLogQueue::CreateIterator(int& result, ZrEncryption* encryption) {
  ZrOperationQueueIterator* iterator = nullptr;
  if (log_ == nullptr) {
    result = ZR_OPQUEUE_LOG_FAILED;
    return nullptr;
  }
  auto* follower = new (std::nothrow) ZrReplicaLogIterator(log_, encryption, CreateLogDumpRestorerInKernelDll);
  if (follower == nullptr) {
    result = zrreplica::kNoMemory;
    return nullptr;
  }
  result = follower->Start();
  if (result != 0) {
    delete follower;
    return nullptr;
  }
  iterator = follower;
  return iterator;
}

// ---- ZrReplicaLogIterator

ZrReplicaLogIterator::~ZrReplicaLogIterator() {
  // The reader is ended through its own Close, not deleted here.
  if (inner_ != nullptr) inner_->Close();
}

// A log that cannot tell its size counts as empty. Next compares this value with the one stored by
// Reopen to see whether the log changed.
uint32_t ZrReplicaLogIterator::Size() {
  uint32_t size = 0;
  if (log_ == nullptr || log_->GetSize(size) < 0) return 0;
  return size;
}

// Starts a new reader from the beginning of the log and skips what was already handed out. After
// three fetched operations the new reader drops three, and the next fetch returns the fourth.
int ZrReplicaLogIterator::Reopen() {
  if (inner_ != nullptr) inner_->Close();
  inner_ = nullptr;
  pending_ = false;
  atEnd_ = false;
  follows_ = false;
  // Taken before the reader is created: an append that falls in between makes the sizes differ
  // later and causes another reopen, instead of being missed.
  coveredSize_ = Size();
  int result = restorer_(log_, inner_, encryption_);
  if (result != 0 || inner_ == nullptr) {
    if (inner_ != nullptr) inner_->Close();
    inner_ = nullptr;
    return result != 0 ? result : ZR_OPQUEUE_LOG_FAILED;
  }
  for (uint32_t skipped = 0; skipped < fetched_; ++skipped) {
    uint32_t remaining = 0;
    uint32_t position = 0;
    result = inner_->Next(remaining, position);
    ZrReplicationBaseOperation* operation = result == 0 ? inner_->Current() : nullptr;
    if (operation == nullptr) {
      // The log is shorter than what was read of it: nothing more to hand out.
      inner_->Close();
      inner_ = nullptr;
      return result != 0 ? result : ZR_OPQUEUE_END;
    }
    inner_->ReleaseOperation(operation);
  }
  return 0;
}

// Reads on past an earlier end of the log. A reader that delivers again after an end is noted as
// following the log by itself. For one that does not, a changed size at the end leads to a reopen
// and a second try.
int ZrReplicaLogIterator::Next(uint32_t& remaining, uint32_t& position) {
  remaining = 0;
  if (inner_ == nullptr) return ZR_OPQUEUE_END;
  // The size before the fetch: an append after it is found by the next one.
  const uint32_t size = Size();
  int result = inner_->Next(remaining, position);
  if (result == 0 && atEnd_) follows_ = true;
  if (result == ZR_OPQUEUE_END && !follows_ && size != coveredSize_) {
    result = Reopen();
    if (result == 0) result = inner_->Next(remaining, position);
  }
  atEnd_ = result == ZR_OPQUEUE_END;
  pending_ = result == 0;
  if (result == 0) ++fetched_;
  return result;
}

ZrReplicationBaseOperation* ZrReplicaLogIterator::Current() {
  if (!pending_) {
    uint32_t remaining = 0;
    uint32_t position = 0;
    if (Next(remaining, position) != 0) return nullptr;
  }
  // Marks the operation as consumed, so the next call of Current fetches a new one.
  pending_ = false;
  return inner_ != nullptr ? inner_->Current() : nullptr;
}

void ZrReplicaLogIterator::ReleaseOperation(ZrReplicationBaseOperation* operation) {
  if (inner_ != nullptr) inner_->ReleaseOperation(operation);
}

int ZrReplicaLogQueue::OpenAt(const ZrString& physicalPath, const ZrString& logicalName, const ZrString& name,
                              int existingOnly) {
  ZrFileLogMgr* manager = LogManager();
  if (manager == nullptr) return zrreplica::kNotSupported;
  if (log_ != nullptr) return zrreplica::kNotSupported;
  ZrString directory;
  int result = ZrReplicaLogDirectory(physicalPath, name, directory);
  if (result != 0) return result;
  directory_ = directory;
  // An existing-only open of a missing log leaves nothing behind.
  if (existingOnly != 0 && !IsDirectory(Text(directory))) return ZR_OPQUEUE_LOG_FAILED;
  ZrLogDestination* log = nullptr;
  result = manager->GetFileLog(directory, physicalPath, 0, existingOnly != 0 ? ZR_LOG_WRITE : ZR_LOG_CREATE, log, 1,
                               MaxLogSize(logicalName));
  // A success without a log is treated as -2771, which the mapping turns into
  // ZR_OPQUEUE_LOG_FAILED.
  if (result < 0 || log == nullptr) return MapLogFailure(result < 0 ? result : -2771);
  log_ = log;
  result = CreateLogDumpInKernelDll(dump_, log_, encryption_);
  if (result == 0 && dump_ == nullptr) result = zrreplica::kNoMemory;
  if (result != 0) {
    // Returns the log to the manager and clears the pointer, so Open can be tried again on the
    // same object.
    GiveBack();
    return result;
  }
  return 0;
}

int ZrReplicaLogQueue::Open(ZrBase* base, const ZrString& name, int existingOnly) {
  if (base == nullptr) return zrreplica::kNotSupported;
  return OpenAt(base->GetPhysicalName(), base->GetLogicalName(), name, existingOnly);
}

int ZrReplicaLogQueue::Open(const ZrString& logicalName, const ZrString& name, int existingOnly) {
  return OpenAt(PhysicalOf(logicalName), logicalName, name, existingOnly);
}

// Answers 1 or 0, and an error only when there is no log manager. A name or path that cannot form
// a log directory counts as no log.
int ZrReplicaLogQueue::Available(const ZrString& physicalPath, const ZrString& name) {
  ZrFileLogMgr* manager = LogManager();
  if (manager == nullptr) return zrreplica::kNotSupported;
  ZrString directory;
  if (ZrReplicaLogDirectory(physicalPath, name, directory) != 0) return 0;
  if (!IsDirectory(Text(directory))) return 0;
  // A log that opens with a note is there as well: a damaged end cut off
  // (the writing process was killed in the middle of an entity) leaves
  // every whole entity before it to be read.
  return manager->IsLogAvailable(directory, physicalPath, ZR_LOG_READ) > 0 ? 1 : 0;
}

int ZrReplicaLogQueue::IsAvailable(ZrBase* base, const ZrString& name) {
  if (base == nullptr) return zrreplica::kNotSupported;
  return Available(base->GetPhysicalName(), name);
}

int ZrReplicaLogQueue::IsAvailable(const ZrString& logicalName, const ZrString& name) {
  return Available(PhysicalOf(logicalName), name);
}

int ZrReplicaLogQueue::DeleteLog(ZrBase* base, const ZrString& name) {
  if (base == nullptr) return zrreplica::kNotSupported;
  ZrFileLogMgr* manager = LogManager();
  if (manager == nullptr) return zrreplica::kNotSupported;
  ZrString directory;
  int result = ZrReplicaLogDirectory(base->GetPhysicalName(), name, directory);
  if (result != 0) return result;
  // A log that is not there counts as deleted.
  if (!IsDirectory(Text(directory))) return 0;
  // The manager opens the log on its own, closes it and deletes its files;
  // a log that is still open anywhere is refused and kept whole.
  return MapLogFailure(manager->DeleteFileLog(directory, base->GetPhysicalName(), ZrFileLogMgr::kDirectoryKind));
}

int ZrReplicaLogQueue::CloseAndDelete() {
  if (log_ == nullptr) return 0;
  delete dump_;
  dump_ = nullptr;
  int result = log_->Close();
  // The files are deleted only when the close succeeded. The log goes back to the manager either
  // way, and a further call then finds no log and returns 0.
  if (result >= 0) result = log_->Delete();
  GiveBack();
  return result;
}

int ZrReplicaLogQueue::GetSize(uint32_t& size) {
  if (log_ == nullptr) return ZR_OPQUEUE_LOG_FAILED;
  return log_->GetSize(size);
}

int ZrReplicaLogQueue::Restore(ZrRestoreInlet* inlet) {
  if (log_ == nullptr) return ZR_OPQUEUE_LOG_FAILED;
  ZrRestoreDesc description(0);
  return RestoreLogDumpInKernelDll(log_, inlet, description);
}

int ZrReplicaLogQueue::GetInfo(ZrString& directory, uint32_t& size, int& reserved) {
  reserved = 0;
  if (log_ == nullptr) return ZR_OPQUEUE_LOG_FAILED;
  directory = directory_;
  return log_->GetSize(size);
}

int ZrReplicaLogQueue::CutToDatabase(uint32_t tid) {
  if (log_ == nullptr) return ZR_OPQUEUE_LOG_FAILED;
  const int result = ZrCutLogToDatabase(log_, tid);
  // A transaction left at its start of committing ends as the database
  // ended it: the runtime record, written inside the committing
  // transaction, is at its tid when the data file committed it. Without its
  // end the replica would hold it open and refuse the next start (-2654).
  uint32_t openTid = 0, openSid = 0;
  if (result < 0 || tid == 0 || dump_ == nullptr || ZrOpenCommittingTransaction(log_, openTid, openSid) != 1)
    return result;
  // With the transaction 12 open at sid 3, a database at tid 12 gets Committed(12, 4), and a
  // database at tid 11 gets Aborted(12, 4).
  const int ended = openTid == tid ? dump_->Committed(openTid, openSid + 1) : dump_->Aborted(openTid, openSid + 1);
  if (ended < 0) return ended;
  lastTid_ = openTid;
  lastSid_ = openSid + 1;
  return 0;
}

int ZrReplicaLogQueue::GetLastTidSid(uint32_t& tid, uint32_t& sid) {
  tid = lastTid_;
  sid = lastSid_;
  return 0;
}
