// The file door of zr95store on POSIX calls, with its fault injection: a
// pending failure per kind of call, and a record of what each write replaced
// (kept until the file's next sync) from which a power loss is played back.
#include "port/bksport.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <linux/fs.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bksport {
namespace {

thread_local int lastError = 0;

std::atomic<long> callCounts[static_cast<int>(Call::kCount)];

// Pending failures; `armed` lets the common path skip the lock.
std::atomic<bool> armed{false};
std::mutex faultLock;
struct Fault {
  int countdown = 0;
  int error = 0;
};
Fault faults[static_cast<int>(Call::kCount)];

// One recorded change: the file's state before it, enough to undo it.
struct Change {
  dev_t device;
  ino_t inode;
  std::string path;
  int64_t offset;                 // first byte written, or the new size
  int64_t length;                 // bytes written; 0 for a size change
  int64_t oldSize;                // file size before the change
  std::vector<unsigned char> old; // previous bytes from `offset` (within oldSize)
};
std::atomic<bool> recording{false};
std::mutex recordLock;
std::vector<Change> changes;

int Fail(int error) {
  lastError = error;
  errno = error;
  return -1;
}

// Counts the call and answers the error of an injected failure, else 0.
int Enter(Call kind) {
  callCounts[static_cast<int>(Call::kAny)].fetch_add(1, std::memory_order_relaxed);
  callCounts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
  if (!armed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(faultLock);
  int error = 0;
  for (Call slot : {Call::kAny, kind}) {
    Fault& fault = faults[static_cast<int>(slot)];
    if (fault.countdown > 0 && --fault.countdown == 0 && error == 0) error = fault.error;
  }
  return error;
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

// Keeps the bytes that [offset, offset + length) of `fd` is about to replace.
// A write through a write-through (O_DSYNC) descriptor is durable when it
// returns, so it is not recorded; its size changes are.
void RecordChange(int fd, int64_t offset, int64_t length, bool sizeChange) {
  if (!recording.load()) return;
  if (!sizeChange) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_DSYNC) == O_DSYNC) return;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  Change change{status.st_dev, status.st_ino, PathOf(fd), offset, sizeChange ? 0 : length,
                status.st_size, {}};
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

void ForgetChanges(int fd) {
  if (!recording.load()) return;
  struct stat status;
  if (fstat(fd, &status) != 0) return;
  std::lock_guard<std::mutex> guard(recordLock);
  std::vector<Change> kept;
  for (Change& change : changes) {
    if (change.device != status.st_dev || change.inode != status.st_ino)
      kept.push_back(std::move(change));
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

}  // namespace

int LastError() { return lastError; }
void SetLastError(int error) { lastError = error; }

int Open(const char* path, int flags, int permissions) {
  if (int error = Enter(Call::kOpen)) return Fail(error);
  int fd;
  do fd = open(path, flags, permissions);
  while (fd < 0 && errno == EINTR);
  return Result(fd);
}

int Close(int fd) {
  if (int error = Enter(Call::kClose)) return Fail(error);
  return Result(close(fd));
}

long Read(int fd, void* buffer, size_t count) {
  if (int error = Enter(Call::kRead)) return Fail(error);
  ssize_t got;
  do got = read(fd, buffer, count);
  while (got < 0 && errno == EINTR);
  return Result<long>(got);
}

long Write(int fd, const void* buffer, size_t count) {
  if (int error = Enter(Call::kWrite)) return Fail(error);
  if (recording.load()) RecordChange(fd, lseek(fd, 0, SEEK_CUR), static_cast<int64_t>(count), false);
  ssize_t put;
  do put = write(fd, buffer, count);
  while (put < 0 && errno == EINTR);
  return Result<long>(put);
}

long ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  if (int error = Enter(Call::kRead)) return Fail(error);
  ssize_t got;
  do got = pread(fd, buffer, count, offset);
  while (got < 0 && errno == EINTR);
  return Result<long>(got);
}

long WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  if (int error = Enter(Call::kWrite)) return Fail(error);
  if (recording.load()) RecordChange(fd, offset, static_cast<int64_t>(count), false);
  ssize_t put;
  do put = pwrite(fd, buffer, count, offset);
  while (put < 0 && errno == EINTR);
  return Result<long>(put);
}

int64_t Seek(int fd, int64_t offset, int whence) {
  if (int error = Enter(Call::kSeek)) return Fail(error);
  return Result<int64_t>(lseek(fd, offset, whence));
}

int Sync(int fd) {
  if (int error = Enter(Call::kSync)) return Fail(error);
  int result;
  do result = fsync(fd);
  while (result < 0 && errno == EINTR);
  if (result == 0) ForgetChanges(fd);
  return Result(result);
}

int Truncate(int fd, int64_t size) {
  if (int error = Enter(Call::kSize)) return Fail(error);
  if (recording.load()) RecordChange(fd, size, 0, true);
  int result;
  do result = ftruncate(fd, size);
  while (result < 0 && errno == EINTR);
  return Result(result);
}

int Reserve(int fd, int64_t offset, int64_t length) {
  if (int error = Enter(Call::kSize)) return Fail(error);
  if (recording.load()) RecordChange(fd, offset + length, 0, true);
  int error;
  do error = posix_fallocate(fd, offset, length);
  while (error == EINTR);
  return error == 0 ? 0 : Fail(error);
}

void Advise(int fd, int advice) { (void)posix_fadvise(fd, 0, 0, advice); }

int Lock(int fd, int command, struct flock* lock) {
  if (int error = Enter(Call::kLock)) return Fail(error);
  int result;
  do result = fcntl(fd, command, lock);
  while (result < 0 && errno == EINTR);
  return Result(result);
}

int FileStatus(int fd, struct stat* status) {
  if (int error = Enter(Call::kQuery)) return Fail(error);
  return Result(fstat(fd, status));
}

int PathStatus(const char* path, struct stat* status) {
  if (int error = Enter(Call::kQuery)) return Fail(error);
  return Result(stat(path, status));
}

int Access(const char* path, int mode) {
  if (int error = Enter(Call::kQuery)) return Fail(error);
  return Result(access(path, mode));
}

int RenameNoReplace(const char* from, const char* to) {
  if (int error = Enter(Call::kName)) return Fail(error);
  int result = static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
  if (result < 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace flag: test, then rename.
    struct stat status;
    if (lstat(to, &status) == 0) return Fail(EEXIST);
    result = rename(from, to);
  }
  if (result < 0) return Result(result);
  if (recording.load()) {
    std::lock_guard<std::mutex> guard(recordLock);
    for (Change& change : changes) {
      if (change.path == from) change.path = to;
    }
  }
  return 0;
}

int Remove(const char* path) {
  if (int error = Enter(Call::kName)) return Fail(error);
  return Result(unlink(path));
}

int MakeDirectory(const char* path, int permissions) {
  if (int error = Enter(Call::kDirectory)) return Fail(error);
  return Result(mkdir(path, static_cast<mode_t>(permissions)));
}

int RemoveDirectory(const char* path) {
  if (int error = Enter(Call::kDirectory)) return Fail(error);
  return Result(rmdir(path));
}

int ChangeDirectory(const char* path) {
  if (int error = Enter(Call::kDirectory)) return Fail(error);
  return Result(chdir(path));
}

char* CurrentDirectory(char* buffer, size_t size) {
  if (int error = Enter(Call::kDirectory)) {
    Fail(error);
    return nullptr;
  }
  char* result = getcwd(buffer, size);
  if (result == nullptr) lastError = errno;
  return result;
}

DIR* OpenDirectory(const char* path) {
  if (int error = Enter(Call::kDirectory)) {
    Fail(error);
    return nullptr;
  }
  DIR* directory = opendir(path);
  if (directory == nullptr) lastError = errno;
  return directory;
}

struct dirent* ReadDirectory(DIR* directory) {
  if (int error = Enter(Call::kDirectory)) {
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
  if (int error = Enter(Call::kQuery)) return Fail(error);
  return Result(statvfs(path, info));
}

int SyncDirectoryOf(const char* path) {
  if (int error = Enter(Call::kSync)) return Fail(error);
  std::string directory = path;
  size_t cut = directory.find_last_of('/');
  directory = cut == std::string::npos ? "." : cut == 0 ? "/" : directory.substr(0, cut);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result(fd);
  int result;
  do result = fsync(fd);
  while (result < 0 && errno == EINTR);
  if (result < 0) lastError = errno;
  close(fd);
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

void FailCall(Call kind, int nth, int error) {
  std::lock_guard<std::mutex> guard(faultLock);
  faults[static_cast<int>(kind)] = Fault{nth > 0 ? nth : 0, error};
  bool any = false;
  for (const Fault& fault : faults) any = any || fault.countdown > 0;
  armed.store(any, std::memory_order_release);
}

void ClearFaults() {
  std::lock_guard<std::mutex> guard(faultLock);
  for (Fault& fault : faults) fault = Fault{};
  armed.store(false, std::memory_order_release);
}

long CallCount(Call kind) { return callCounts[static_cast<int>(kind)].load(); }

void RecordWrites(bool on) {
  std::lock_guard<std::mutex> guard(recordLock);
  recording.store(on);
  if (!on) changes.clear();
}

int DropUnsyncedWrites() {
  std::lock_guard<std::mutex> guard(recordLock);
  int undone = 0;
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if (Undo(*change, change->offset)) ++undone;
  }
  changes.clear();
  return undone;
}

int TearLastWrite(size_t keep) {
  std::lock_guard<std::mutex> guard(recordLock);
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if (change->length == 0) continue;
    if (static_cast<int64_t>(keep) < change->length)
      Undo(*change, change->offset + static_cast<int64_t>(keep));
    changes.erase(std::next(change).base());
    return 0;
  }
  return -1;
}

}  // namespace bksport
