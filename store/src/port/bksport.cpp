// The file door of zr95store on POSIX calls, with its fault injection: a
// pending fault per kind of call (a failure, a short transfer, interruptions,
// a power loss), and a record of what each write replaced and which names
// were made or removed (kept until they are durable) from which a power loss
// is played back.
#include "port/bksport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <linux/fs.h>
#include <mutex>
#include <shared_mutex>
#include <spawn.h>
#include <sys/mman.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "zrport.h"

namespace bksport {
namespace {

thread_local int lastError = 0;

std::atomic<long> callCounts[static_cast<int>(Call::kCount)];

// Pending faults; `armed` lets the common path skip the lock.
std::atomic<bool> armed{false};
std::mutex faultLock;
struct Pending {
  int countdown = 0;
  Fault fault = Fault::kFail;
  long value = 0;
  std::string file;  // when set, only calls on a descriptor of the file of that name count
};
Pending faults[static_cast<int>(Call::kCount)];
bool powerLost = false;  // under faultLock
Call lastFaultMet = Call::kAny;  // under faultLock
std::atomic<long> interruptionsRetried{0};
// Syncs held in a kStall fault wait for the release count to change.
std::condition_variable stallReleased;
int stalledCalls = 0;   // under faultLock
long stallReleases = 0; // under faultLock

// The fault a call meets; `hit` false for none.
struct Action {
  bool hit = false;
  Fault fault = Fault::kFail;
  long value = 0;
};

// One recorded change: the file's state before it, enough to undo it.
enum class Kind { kData, kCreated, kRenamed, kRemoved };
struct Change {
  Kind kind;
  dev_t device;
  ino_t inode;
  std::string path;               // the file's absolute name (a rename: its new name)
  int64_t offset;                 // first byte written, or the new size
  int64_t length;                 // bytes written; 0 for a size change
  int64_t oldSize;                // file size before the change
  std::vector<unsigned char> old; // previous bytes from `offset` (within oldSize); a removal: the whole file
  std::string from;               // a rename: the old absolute name
  bool lost = false;              // a sync of the file failed after it: no sync saves it
  mode_t mode = 0;                // a removal: the file's permissions
};
std::atomic<bool> recording{false};
std::mutex recordLock;
std::vector<Change> changes;

// While writes are recorded, a call that changes a file or a name holds
// this shared from before it meets its fault until it has made and
// recorded its change (or, a sync, made the changes durable). LosePower
// takes it alone: the power fails between such calls of the process's
// threads, never inside one, so that no change is undone while a call
// still makes or syncs it.
std::shared_mutex changing;

class Changing {
 public:
  Changing() : hold_(changing, std::defer_lock) {
    if (recording.load()) hold_.lock();
  }

 private:
  std::shared_lock<std::shared_mutex> hold_;
};

// Descriptors below this number whose O_DIRECT a direct write left on.
const int kTrackedDescriptors = 4096;
std::atomic<bool> directOn[kTrackedDescriptors];

// A descriptor number opened or closed: no direct write left its flag on.
void ForgetDirect(int fd) {
  if (fd >= 0 && fd < kTrackedDescriptors) directOn[fd].store(false, std::memory_order_release);
}

// Turns off the O_DIRECT that a direct write left on `fd`, before a
// transfer that goes through the page cache (or a close, which hands the
// number on).
void EndDirect(int fd) {
  if (fd < 0 || fd >= kTrackedDescriptors || !directOn[fd].load(std::memory_order_acquire)) return;
  directOn[fd].store(false, std::memory_order_release);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_DIRECT) != 0) (void)fcntl(fd, F_SETFL, flags & ~O_DIRECT);
}

int Fail(int error) {
  lastError = error;
  errno = error;
  return -1;
}

std::string PathOf(int fd);

// True when the descriptor's file has the name `file` (its last component).
bool OfFile(int fd, const std::string& file) {
  if (fd < 0) return false;
  const std::string path = PathOf(fd);
  return path.size() > file.size() && path.compare(path.size() - file.size(), file.size(), file) == 0 &&
         path[path.size() - file.size() - 1] == '/';
}

// Counts the call and answers the fault it meets; `fd` is the descriptor
// of a call on an open file, else -1.
Action Enter(Call kind, int fd = -1) {
  callCounts[static_cast<int>(Call::kAny)].fetch_add(1, std::memory_order_relaxed);
  callCounts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
  Action action;
  if (!armed.load(std::memory_order_acquire)) return action;
  std::lock_guard<std::mutex> guard(faultLock);
  if (powerLost) return Action{true, Fault::kFail, EIO};
  for (Call slot : {Call::kAny, kind}) {
    Pending& pending = faults[static_cast<int>(slot)];
    if (pending.countdown > 0 && !pending.file.empty() && !OfFile(fd, pending.file)) continue;
    if (pending.countdown > 0 && --pending.countdown == 0 && !action.hit)
      action = Action{true, pending.fault, pending.value};
  }
  if (action.hit) lastFaultMet = kind;
  if (action.hit && action.fault == Fault::kPowerLoss) powerLost = true;
  return action;
}

// The error a call that meets `action` fails with before doing anything, else 0.
int Refusal(const Action& action) {
  if (!action.hit) return 0;
  if (action.fault == Fault::kFail) return static_cast<int>(action.value);
  if (action.fault == Fault::kPowerLoss) return EIO;
  return 0;
}

// A sync held in a kStall fault waits; true when the power failed
// meanwhile: the sync then fails as every call after the loss does.
bool Stall(const Action& action) {
  if (!action.hit || action.fault != Fault::kStall) return false;
  std::unique_lock<std::mutex> guard(faultLock);
  const long releases = stallReleases;
  ++stalledCalls;
  stallReleased.wait_for(guard, std::chrono::milliseconds(action.value), [&] { return stallReleases != releases; });
  --stalledCalls;
  return powerLost;
}

int Interruptions(const Action& action) {
  return action.hit && action.fault == Fault::kInterrupt ? static_cast<int>(action.value) : 0;
}

// The bytes a transfer of `count` moves under `action`.
size_t Shortened(const Action& action, size_t count) {
  if (!action.hit || action.fault != Fault::kShort || count <= 1) return count;
  size_t most = action.value < 0 ? 0 : static_cast<size_t>(action.value);
  return most < count - 1 ? most : count - 1;
}

// Runs a system call that answers -1 with errno, retrying it while it is
// interrupted; `interruptions` injected ones come first.
template <typename SystemCall>
auto Retried(int interruptions, SystemCall call) -> decltype(call()) {
  for (;;) {
    decltype(call()) result;
    if (interruptions > 0) {
      --interruptions;
      interruptionsRetried.fetch_add(1);
      errno = EINTR;
      result = -1;
    } else {
      result = call();
    }
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// The answer of a system call: -1 sets the last error.
template <typename T>
T Result(T value) {
  if (value < 0) lastError = errno;
  return value;
}

std::string PathOf(int fd) {
  char link[64];
  char target[PATH_MAX + 1];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, PATH_MAX);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

std::string DirectoryPart(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

// The absolute name of `path`, its directory resolved; empty when unknown.
std::string Absolute(const std::string& path) {
  size_t cut = path.find_last_of('/');
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  char resolved[PATH_MAX + 1];
  if (realpath(DirectoryPart(path).c_str(), resolved) == nullptr) return std::string();
  std::string directory = resolved;
  return (directory == "/" ? "" : directory) + "/" + base;
}

// Keeps the bytes that [offset, offset + length) of `fd` is about to replace.
// A write through a write-through (O_DSYNC) descriptor is durable when it
// returns, so it is not recorded; its size changes are.
void RecordChange(int fd, int64_t offset, int64_t length, bool sizeChange) {
  if (!recording.load()) return;
  EndDirect(fd);
  if (!sizeChange) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_DSYNC) == O_DSYNC) return;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  Change change{Kind::kData, status.st_dev, status.st_ino, PathOf(fd), offset, sizeChange ? 0 : length,
                status.st_size, {}, {}, false};
  int64_t end = sizeChange ? status.st_size : offset + length;
  if (end > status.st_size) end = status.st_size;
  if (end > offset) {
    change.old.resize(static_cast<size_t>(end - offset));
    ssize_t got = pread(fd, change.old.data(), change.old.size(), offset);
    change.old.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  std::lock_guard<std::mutex> guard(recordLock);
  changes.push_back(std::move(change));
}

// A name made (created, or renamed from `from`) that lasts once its directory is synced.
void RecordName(Kind kind, const std::string& path, const std::string& from) {
  if (!recording.load() || path.empty()) return;
  Change change{kind, 0, 0, path, 0, 0, 0, {}, from, false};
  std::lock_guard<std::mutex> guard(recordLock);
  if (kind == Kind::kRenamed) {
    // The file moves; one removed at its old name before stays there.
    for (Change& each : changes) {
      if (each.kind != Kind::kRemoved && each.path == from) each.path = path;
    }
  }
  changes.push_back(std::move(change));
}

// After a sync of `fd`: its writes are durable unless a failed sync lost
// them; with `failed` the sync failed and they are lost.
void SyncedChanges(int fd, bool failed) {
  if (!recording.load()) return;
  struct stat status;
  if (fstat(fd, &status) != 0) return;
  std::lock_guard<std::mutex> guard(recordLock);
  std::vector<Change> kept;
  for (Change& change : changes) {
    bool mine = change.kind == Kind::kData && change.device == status.st_dev && change.inode == status.st_ino;
    if (mine && failed) change.lost = true;
    if (!mine || change.lost) kept.push_back(std::move(change));
  }
  changes.swap(kept);
}

// After a sync of `directory`: the names made in it are durable.
void SyncedNames(const std::string& directory) {
  if (!recording.load()) return;
  char resolved[PATH_MAX + 1];
  if (realpath(directory.c_str(), resolved) == nullptr) return;
  std::string synced = resolved;
  std::lock_guard<std::mutex> guard(recordLock);
  // A removal made durable takes the writes of the removed file along: no
  // loss brings them back, and a file made later may get its inode.
  std::vector<bool> gone(changes.size(), false);
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& removal = changes[i];
    if (removal.kind != Kind::kRemoved || DirectoryPart(removal.path) != synced) continue;
    for (size_t older = 0; older < i; ++older) {
      const Change& each = changes[older];
      if (each.kind == Kind::kData && each.device == removal.device && each.inode == removal.inode) gone[older] = true;
    }
  }
  std::vector<Change> kept;
  for (size_t i = 0; i < changes.size(); ++i) {
    Change& change = changes[i];
    if (gone[i]) continue;
    if (change.kind == Kind::kData || DirectoryPart(change.path) != synced) kept.push_back(std::move(change));
  }
  changes.swap(kept);
}

// Puts back the bytes from `from` on and the size of `change`.
bool Undo(const Change& change, int64_t from) {
  int fd = open(change.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool same = fstat(fd, &status) == 0 && status.st_dev == change.device &&
              status.st_ino == change.inode;
  if (same) {
    int64_t size = change.oldSize;
    if (change.length > 0 && from > change.offset) {
      int64_t kept = change.offset + change.length;
      if (from < kept) kept = from;
      if (kept > size) size = kept;
    }
    int64_t skip = from - change.offset;
    if (skip < 0) skip = 0;
    if (static_cast<size_t>(skip) < change.old.size())
      (void)!pwrite(fd, change.old.data() + skip, change.old.size() - static_cast<size_t>(skip),
                    change.offset + skip);
    (void)!ftruncate(fd, size);
  }
  close(fd);
  return same;
}

// Before `path` is removed: its bytes, to bring it back when the removal is
// taken back.
bool RecordRemoval(const std::string& path) {
  if (!recording.load() || path.empty()) return false;
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  Change change{Kind::kRemoved, status.st_dev, status.st_ino, path, 0, 0, status.st_size, {}, {}, false,
                static_cast<mode_t>(status.st_mode & 07777)};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  change.old.resize(static_cast<size_t>(status.st_size));
  ssize_t got = pread(fd, change.old.data(), change.old.size(), 0);
  close(fd);
  change.old.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::lock_guard<std::mutex> guard(recordLock);
  changes.push_back(std::move(change));
  return true;
}

// Brings a removed file back as it was when removed; the older changes of
// the file then apply to the new one.
bool UndoRemoval(size_t index) {
  const Change& change = changes[index];
  int fd = open(change.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, change.mode);
  if (fd < 0) return false;
  bool whole = change.old.empty() ||
               pwrite(fd, change.old.data(), change.old.size(), 0) == static_cast<ssize_t>(change.old.size());
  struct stat status;
  if (fstat(fd, &status) == 0) {
    for (size_t older = 0; older < index; ++older) {
      Change& each = changes[older];
      if (each.kind != Kind::kData || each.device != change.device || each.inode != change.inode) continue;
      each.device = status.st_dev;
      each.inode = status.st_ino;
      each.path = change.path;
    }
  }
  close(fd);
  return whole;
}

// Takes back a name; older changes of a renamed file get its old name back.
bool UndoName(size_t index) {
  const Change& change = changes[index];
  if (change.kind == Kind::kCreated) return unlink(change.path.c_str()) == 0;
  if (change.kind == Kind::kRemoved) return UndoRemoval(index);
  if (syscall(SYS_renameat2, AT_FDCWD, change.path.c_str(), AT_FDCWD, change.from.c_str(), RENAME_NOREPLACE) != 0)
    return false;
  // A file removed at the name (one a rename replaced) keeps it.
  for (size_t older = 0; older < index; ++older) {
    if (changes[older].kind != Kind::kRemoved && changes[older].path == change.path) changes[older].path = change.from;
  }
  return true;
}

// A write torn by the power loss: only its first `keep` bytes reach the file.
void TornWrite(int fd, const void* buffer, size_t count, int64_t offset, long keep) {
  size_t part = keep < 0 ? 0 : static_cast<size_t>(keep) < count ? static_cast<size_t>(keep) : count;
  if (part == 0) return;
  EndDirect(fd);
  RecordChange(fd, offset, static_cast<int64_t>(part), false);
  (void)!pwrite(fd, buffer, part, offset);
}

}  // namespace

int LastError() { return lastError; }
void SetLastError(int error) { lastError = error; }

int Open(const char* path, int flags, int permissions) {
  Changing held;
  Action action = Enter(Call::kOpen);
  if (int error = Refusal(action)) return Fail(error);
  bool creates = recording.load() && (flags & O_CREAT) != 0 &&
                 ((flags & O_EXCL) != 0 || access(path, F_OK) != 0);
  int fd = Retried(Interruptions(action), [&] { return open(path, flags, permissions); });
  ForgetDirect(fd);
  if (fd >= 0 && creates) RecordName(Kind::kCreated, PathOf(fd), std::string());
  return Result(fd);
}

int Close(int fd) {
  // Never retried: the descriptor is gone even when close fails, so an
  // injected failure closes it too.
  ForgetDirect(fd);
  int result = close(fd);
  if (int error = Refusal(Enter(Call::kClose))) return Fail(error);
  return Result(result);
}

long Read(int fd, void* buffer, size_t count) {
  Action action = Enter(Call::kRead, fd);
  if (int error = Refusal(action)) return Fail(error);
  count = Shortened(action, count);
  EndDirect(fd);
  return Result<long>(Retried(Interruptions(action), [&] { return read(fd, buffer, count); }));
}

long Write(int fd, const void* buffer, size_t count) {
  Changing held;
  Action action = Enter(Call::kWrite, fd);
  if (action.hit && action.fault == Fault::kPowerLoss) {
    TornWrite(fd, buffer, count, lseek(fd, 0, SEEK_CUR), action.value);
    return Fail(EIO);
  }
  if (int error = Refusal(action)) return Fail(error);
  count = Shortened(action, count);
  if (recording.load()) RecordChange(fd, lseek(fd, 0, SEEK_CUR), static_cast<int64_t>(count), false);
  EndDirect(fd);
  return Result<long>(Retried(Interruptions(action), [&] { return write(fd, buffer, count); }));
}

long ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  Action action = Enter(Call::kRead, fd);
  if (int error = Refusal(action)) return Fail(error);
  count = Shortened(action, count);
  EndDirect(fd);
  return Result<long>(Retried(Interruptions(action), [&] { return pread(fd, buffer, count, offset); }));
}

namespace {

// A transfer that bypasses the page cache wants its memory, offset and
// length on this boundary.
const uintptr_t kDirectAlignment = 4096;

bool DirectAligned(const void* buffer, size_t count, int64_t offset) {
  return count != 0 && ((reinterpret_cast<uintptr_t>(buffer) | count | static_cast<uint64_t>(offset)) &
                        (kDirectAlignment - 1)) == 0;
}

// pwrite past the page cache, else as plain pwrite: where the file system
// refuses the flag or the transfer. The descriptor's O_DIRECT, once set,
// stays on for the next direct write (a writer that writes each entry past
// the cache saves the two fcntl calls of each), and the first other
// transfer on the descriptor turns it off (EndDirect).
long DirectWrite(int fd, const void* buffer, size_t count, int64_t offset) {
  const bool tracked = fd >= 0 && fd < kTrackedDescriptors;
  if (!tracked || !directOn[fd].load(std::memory_order_acquire)) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_DIRECT) != 0 || fcntl(fd, F_SETFL, flags | O_DIRECT) != 0)
      return pwrite(fd, buffer, count, offset);
    if (!tracked) {
      long put = pwrite(fd, buffer, count, offset);
      const int error = errno;
      (void)fcntl(fd, F_SETFL, flags);
      errno = error;
      if (put < 0 && error == EINVAL) put = pwrite(fd, buffer, count, offset);
      return put;
    }
    directOn[fd].store(true, std::memory_order_release);
  }
  long put = pwrite(fd, buffer, count, offset);
  if (put < 0 && errno == EINVAL) {
    EndDirect(fd);
    put = pwrite(fd, buffer, count, offset);
  }
  return put;
}

long WriteAtBy(int fd, const void* buffer, size_t count, int64_t offset, bool direct) {
  Changing held;
  Action action = Enter(Call::kWrite, fd);
  if (action.hit && action.fault == Fault::kPowerLoss) {
    TornWrite(fd, buffer, count, offset, action.value);
    return Fail(EIO);
  }
  if (int error = Refusal(action)) return Fail(error);
  count = Shortened(action, count);
  if (recording.load()) RecordChange(fd, offset, static_cast<int64_t>(count), false);
  direct = direct && DirectAligned(buffer, count, offset);
  if (!direct) EndDirect(fd);
  return Result<long>(Retried(Interruptions(action), [&] {
    return direct ? DirectWrite(fd, buffer, count, offset) : pwrite(fd, buffer, count, offset);
  }));
}

}  // namespace

long WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  return WriteAtBy(fd, buffer, count, offset, false);
}

long WriteAtDirect(int fd, const void* buffer, size_t count, int64_t offset) {
  return WriteAtBy(fd, buffer, count, offset, true);
}

int64_t Seek(int fd, int64_t offset, int whence) {
  if (int error = Refusal(Enter(Call::kSeek))) return Fail(error);
  return Result<int64_t>(lseek(fd, offset, whence));
}

namespace {

// A sync of `fd` by `call` (fsync or fdatasync), one kSync call of the door.
int SyncBy(int fd, int (*call)(int)) {
  Changing held;
  Action action = Enter(Call::kSync, fd);
  if (int error = Refusal(action)) {
    SyncedChanges(fd, true);
    return Fail(error);
  }
  if (Stall(action)) {
    SyncedChanges(fd, true);
    return Fail(EIO);
  }
  int result = Retried(Interruptions(action), [&] { return call(fd); });
  SyncedChanges(fd, result != 0);
  return Result(result);
}

}  // namespace

int Sync(int fd) { return SyncBy(fd, fsync); }

int DataSync(int fd) { return SyncBy(fd, fdatasync); }

int Truncate(int fd, int64_t size) {
  Changing held;
  Action action = Enter(Call::kSize, fd);
  if (int error = Refusal(action)) return Fail(error);
  if (recording.load()) RecordChange(fd, size, 0, true);
  return Result(Retried(Interruptions(action), [&] { return ftruncate(fd, size); }));
}

int Reserve(int fd, int64_t offset, int64_t length) {
  Changing held;
  Action action = Enter(Call::kReserve, fd);
  if (int error = Refusal(action)) return Fail(error);
  if (recording.load()) RecordChange(fd, offset + length, 0, true);
  int result = Retried(Interruptions(action), [&] {
    int error = posix_fallocate(fd, offset, length);  // answers the error, not -1
    errno = error;
    return error == 0 ? 0 : -1;
  });
  return Result(result);
}

void Advise(int fd, int advice) { (void)posix_fadvise(fd, 0, 0, advice); }

void StartWriteback(int fd, int64_t offset, int64_t length) {
  (void)sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

void AdviseHugePages(void* address, size_t bytes) { (void)madvise(address, bytes, MADV_HUGEPAGE); }

void PopulatePages(void* address, size_t bytes) { zrport::PopulatePages(address, bytes); }

int Lock(int fd, int command, struct flock* lock) {
  if (int error = Refusal(Enter(Call::kLock))) return Fail(error);
  int result;
  do result = fcntl(fd, command, lock);
  while (result < 0 && errno == EINTR);
  return Result(result);
}

int FileStatus(int fd, struct stat* status) {
  if (int error = Refusal(Enter(Call::kQuery))) return Fail(error);
  return Result(fstat(fd, status));
}

int PathStatus(const char* path, struct stat* status) {
  if (int error = Refusal(Enter(Call::kQuery))) return Fail(error);
  return Result(stat(path, status));
}

int Access(const char* path, int mode) {
  if (int error = Refusal(Enter(Call::kQuery))) return Fail(error);
  return Result(access(path, mode));
}

int Rename(const char* from, const char* to) {
  Changing held;
  if (int error = Refusal(Enter(Call::kName))) return Fail(error);
  std::string fromName = recording.load() ? Absolute(from) : std::string();
  // The file replaced is recorded as removed, to come back with the rename.
  bool replaced = recording.load() && RecordRemoval(Absolute(to));
  int result = rename(from, to);
  if (result < 0) {
    int error = errno;
    if (replaced) {
      std::lock_guard<std::mutex> guard(recordLock);
      if (!changes.empty() && changes.back().kind == Kind::kRemoved) changes.pop_back();
    }
    errno = error;
    return Result(result);
  }
  if (recording.load()) RecordName(Kind::kRenamed, Absolute(to), fromName);
  return 0;
}

int RenameNoReplace(const char* from, const char* to) {
  Changing held;
  if (int error = Refusal(Enter(Call::kName))) return Fail(error);
  std::string fromName = recording.load() ? Absolute(from) : std::string();
  int result = static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
  if (result < 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace flag: test, then rename.
    struct stat status;
    if (lstat(to, &status) == 0) return Fail(EEXIST);
    result = rename(from, to);
  }
  if (result < 0) return Result(result);
  if (recording.load()) RecordName(Kind::kRenamed, Absolute(to), fromName);
  return 0;
}

int Remove(const char* path) {
  Changing held;
  if (int error = Refusal(Enter(Call::kName))) return Fail(error);
  bool recorded = recording.load() && RecordRemoval(Absolute(path));
  int result = unlink(path);
  if (result < 0 && recorded) {
    // Nothing was removed: the removal is not recorded.
    int error = errno;
    std::lock_guard<std::mutex> guard(recordLock);
    if (!changes.empty() && changes.back().kind == Kind::kRemoved) changes.pop_back();
    errno = error;
  }
  return Result(result);
}

int MakeDirectory(const char* path, int permissions) {
  if (int error = Refusal(Enter(Call::kDirectory))) return Fail(error);
  return Result(mkdir(path, static_cast<mode_t>(permissions)));
}

int RemoveDirectory(const char* path) {
  if (int error = Refusal(Enter(Call::kDirectory))) return Fail(error);
  return Result(rmdir(path));
}

int ChangeDirectory(const char* path) {
  if (int error = Refusal(Enter(Call::kDirectory))) return Fail(error);
  return Result(chdir(path));
}

char* CurrentDirectory(char* buffer, size_t size) {
  if (int error = Refusal(Enter(Call::kDirectory))) {
    Fail(error);
    return nullptr;
  }
  char* result = getcwd(buffer, size);
  if (result == nullptr) lastError = errno;
  return result;
}

DIR* OpenDirectory(const char* path) {
  if (int error = Refusal(Enter(Call::kDirectory))) {
    Fail(error);
    return nullptr;
  }
  DIR* directory = opendir(path);
  if (directory == nullptr) lastError = errno;
  return directory;
}

struct dirent* ReadDirectory(DIR* directory) {
  if (int error = Refusal(Enter(Call::kDirectory))) {
    Fail(error);
    return nullptr;
  }
  errno = 0;
  struct dirent* entry = readdir(directory);
  if (entry == nullptr && errno != 0) lastError = errno;
  return entry;
}

int CloseDirectory(DIR* directory) {
  Enter(Call::kDirectory);  // closing always goes through
  return Result(closedir(directory));
}

int DiskSpace(const char* path, struct statvfs* info) {
  if (int error = Refusal(Enter(Call::kQuery))) return Fail(error);
  return Result(statvfs(path, info));
}

int SyncDirectoryOf(const char* path) {
  Changing held;
  if (int error = Refusal(Enter(Call::kSync))) return Fail(error);
  std::string directory = path;
  size_t cut = directory.find_last_of('/');
  directory = cut == std::string::npos ? "." : cut == 0 ? "/" : directory.substr(0, cut);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result(fd);
  int result = Retried(0, [&] { return fsync(fd); });
  if (result < 0) lastError = errno;
  close(fd);
  if (result == 0) SyncedNames(directory);
  return result;
}

int RunCommand(const char* commandLine, int& status) {
  status = 0;
  std::vector<std::string> words;
  std::string word;
  for (const char* at = commandLine; at != nullptr && *at != 0; ++at) {
    if (*at == ' ' || *at == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *at;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (words.empty()) return Fail(ENOENT);
  std::vector<char*> arguments;
  for (std::string& each : words) arguments.push_back(&each[0]);
  arguments.push_back(nullptr);
  pid_t child = 0;
  int error = posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ);
  if (error != 0) return Fail(error);
  int result = 0;
  while (waitpid(child, &result, 0) < 0) {
    if (errno != EINTR) return Fail(errno);
  }
  status = WIFEXITED(result) ? WEXITSTATUS(result) : WIFSIGNALED(result) ? 128 + WTERMSIG(result) : result;
  return 0;
}

void InjectFault(Call kind, int nth, Fault fault, long value) {
  std::lock_guard<std::mutex> guard(faultLock);
  faults[static_cast<int>(kind)] = Pending{nth > 0 ? nth : 0, fault, value, std::string()};
  bool any = powerLost;
  for (const Pending& pending : faults) any = any || pending.countdown > 0;
  armed.store(any, std::memory_order_release);
}

void FailCall(Call kind, int nth, int error) { InjectFault(kind, nth, Fault::kFail, error); }

bool CountingCalls() {
  return armed.load(std::memory_order_acquire) || recording.load(std::memory_order_acquire);
}

void InjectFaultOnFile(Call kind, int nth, Fault fault, long value, const char* name) {
  std::lock_guard<std::mutex> guard(faultLock);
  faults[static_cast<int>(kind)] = Pending{nth > 0 ? nth : 0, fault, value, name != nullptr ? name : ""};
  armed.store(true, std::memory_order_release);
}

void ClearFaults() {
  std::lock_guard<std::mutex> guard(faultLock);
  for (Pending& pending : faults) pending = Pending{};
  powerLost = false;
  armed.store(false, std::memory_order_release);
  ++stallReleases;
  stallReleased.notify_all();
}

int Stalled() {
  std::lock_guard<std::mutex> guard(faultLock);
  return stalledCalls;
}

void ReleaseStalled() {
  std::lock_guard<std::mutex> guard(faultLock);
  ++stallReleases;
  stallReleased.notify_all();
}

long CallCount(Call kind) { return callCounts[static_cast<int>(kind)].load(); }

long InterruptionsRetried() { return interruptionsRetried.load(); }

bool PowerLost() {
  std::lock_guard<std::mutex> guard(faultLock);
  return powerLost;
}

Call LastFaultMet() {
  std::lock_guard<std::mutex> guard(faultLock);
  return lastFaultMet;
}

void RecordWrites(bool on) {
  std::lock_guard<std::mutex> guard(recordLock);
  recording.store(on);
  if (!on) changes.clear();
}

namespace {

// Under recordLock.
int UndoEveryChange() {
  int undone = 0;
  for (size_t index = changes.size(); index-- > 0;) {
    const Change& change = changes[index];
    if (change.kind == Kind::kData ? Undo(change, change.offset) : UndoName(index)) ++undone;
  }
  changes.clear();
  return undone;
}

}  // namespace

int DropUnsyncedWrites() {
  std::lock_guard<std::mutex> guard(recordLock);
  return UndoEveryChange();
}

namespace {

// Every call from now on meets the loss, a stalled sync as well; the lock
// returned is taken once the calls under way have ended, and while it is
// held none begins.
std::unique_lock<std::shared_mutex> CutPower() {
  {
    std::lock_guard<std::mutex> guard(faultLock);
    powerLost = true;
    armed.store(true, std::memory_order_release);
    ++stallReleases;
    stallReleased.notify_all();
  }
  return std::unique_lock<std::shared_mutex>(changing);
}

}  // namespace

int LosePower() {
  std::unique_lock<std::shared_mutex> still = CutPower();
  return DropUnsyncedWrites();
}

int LosePowerKeeping(size_t page, const std::function<bool(const std::string& path, size_t index)>& keep) {
  std::unique_lock<std::shared_mutex> still = CutPower();
  return DropUnsyncedWritesKeeping(page, keep);
}

int DropUnsyncedWritesKeeping(size_t page, const std::function<bool(const std::string& path, size_t index)>& keep) {
  std::lock_guard<std::mutex> guard(recordLock);
  struct Page {
    const Change* change;
    int64_t offset;
    std::vector<unsigned char> bytes;
  };
  // Every touched page once, with its newest bytes when it is kept.
  std::vector<Page> kept;
  std::vector<std::pair<const Change*, int64_t>> seen;
  size_t index = 0;
  for (const Change& change : changes) {
    if (change.kind != Kind::kData || change.length == 0) continue;
    const int64_t step = static_cast<int64_t>(page);
    for (int64_t at = change.offset / step * step; at < change.offset + change.length; at += step) {
      bool known = false;
      for (const auto& other : seen)
        known = known || (other.first->device == change.device && other.first->inode == change.inode &&
                          other.second == at);
      if (known) continue;
      seen.emplace_back(&change, at);
      if (!keep(change.path, index++)) continue;
      Page taken{&change, at, std::vector<unsigned char>(page)};
      int fd = open(change.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat status;
      ssize_t got = fstat(fd, &status) == 0 && status.st_dev == change.device && status.st_ino == change.inode
                        ? pread(fd, taken.bytes.data(), page, at)
                        : -1;
      close(fd);
      if (got <= 0) continue;
      taken.bytes.resize(static_cast<size_t>(got));
      kept.push_back(std::move(taken));
    }
  }
  // The snapshot's changes outlive the undo: copied before it clears them.
  std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> names;
  for (const Page& taken : kept)
    names.emplace_back(taken.change->path, std::make_pair(taken.change->device, taken.change->inode));
  UndoEveryChange();
  int written = 0;
  for (size_t k = 0; k < kept.size(); ++k) {
    int fd = open(names[k].first.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_dev == names[k].second.first && status.st_ino == names[k].second.second &&
        pwrite(fd, kept[k].bytes.data(), kept[k].bytes.size(), kept[k].offset) ==
            static_cast<ssize_t>(kept[k].bytes.size()))
      ++written;
    close(fd);
  }
  return written;
}

int TearLastWrite(size_t keep) {
  std::lock_guard<std::mutex> guard(recordLock);
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if (change->kind != Kind::kData || change->length == 0) continue;
    if (static_cast<int64_t>(keep) < change->length)
      Undo(*change, change->offset + static_cast<int64_t>(keep));
    changes.erase(std::next(change).base());
    return 0;
  }
  return -1;
}

}  // namespace bksport
