// File handles of the basic file services: opening by name and mode with
// share modes, transfers at the current position and at 64-bit offsets
// (short transfers continued until complete), growth with reserved space and
// the optional 0x58 fill, truncation and syncing. Every transfer is
// positioned (pread/pwrite): a handle keeps its position itself, and a handle
// that no other opener may write through keeps its file's size, so that a
// transfer costs one system call and no lseek or fstat.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "bks.h"
#include "port/bksport.h"
#include "zrconfiglookup.h"
#include "zrport.h"

namespace {

const int kGrowthRefused = -2;      // the requested size is below the current one
const int kFillFailed = -1;         // fill memory missing or a fill write failed
const uint32_t kTransferFailed = 0xFFFFFFFFu;
const size_t kFillChunk = 1048576;
const size_t kFillChunkSmall = 4096;
const unsigned char kFillByte = 0x58;
const int kNewFilePermissions = 0666;

std::atomic<int32_t> growthFill{-1};

// Hints that the configuration adds to every open, read on the first open.
std::once_flag hintsRead;
bool configSequential = false;
bool configRandom = false;

void ReadHints() {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return;
  unsigned short sequential = 0;
  unsigned short random = 0;
  config->Get("useSequentialScan", sequential, nullptr);
  config->Get("useRandomAccess", random, nullptr);
  configSequential = sequential != 0;
  configRandom = random != 0;
}

// What a handle knows of its file: the position its transfers at the
// current position use, and, while no other opener may write the file, its
// size (-1 when not known, as after a failed change).
struct Known {
  int64_t position = 0;
  int64_t size = -1;
  bool sole = false;  // others may not write: the size stays what this handle made it
};

std::mutex knownLock;
std::vector<Known> known;  // by descriptor

Known& KnownOf(int h) {
  if (static_cast<size_t>(h) >= known.size()) known.resize(static_cast<size_t>(h) + 64);
  return known[static_cast<size_t>(h)];
}

void Forget(int h) {
  std::lock_guard<std::mutex> guard(knownLock);
  if (h >= 0 && static_cast<size_t>(h) < known.size()) known[static_cast<size_t>(h)] = Known{};
}

int64_t Position(int h) {
  std::lock_guard<std::mutex> guard(knownLock);
  return KnownOf(h).position;
}

void SetPosition(int h, int64_t position) {
  std::lock_guard<std::mutex> guard(knownLock);
  KnownOf(h).position = position;
}

// After a change of the file through `h`: [offset, end) written (or the
// size set to `end` with `exact`); a failed change leaves the size unknown.
// With `moves` a change that succeeded also leaves the position at `end`,
// in the same hold of the lock.
void Changed(int h, int64_t end, bool exact, bool failed, bool moves = false) {
  std::lock_guard<std::mutex> guard(knownLock);
  Known& state = KnownOf(h);
  if (moves && !failed) state.position = end;
  if (!state.sole || state.size < 0) return;
  if (failed) state.size = -1;
  else if (exact || end > state.size) state.size = end;
}

int64_t Offset(uint32_t low, const int32_t* high) {
  return static_cast<int64_t>((static_cast<uint64_t>(high != nullptr ? static_cast<uint32_t>(*high) : 0)
                               << 32) | low);
}

uint32_t SplitOffset(int64_t offset, int32_t* high) {
  if (high != nullptr) *high = static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32);
  return static_cast<uint32_t>(offset);
}

// Opens without creating; with `create` creates when missing. Sets
// `created` when this call made the file.
int OpenFile(const char* path, int flags, bool create, bool createNew, bool& created) {
  created = false;
  if (createNew) {
    created = true;
    return bksport::Open(path, flags | O_CREAT | O_EXCL, kNewFilePermissions);
  }
  for (;;) {
    int fd = bksport::Open(path, flags, 0);
    if (fd >= 0 || !create || bksport::LastError() != ENOENT) return fd;
    fd = bksport::Open(path, flags | O_CREAT | O_EXCL, kNewFilePermissions);
    if (fd >= 0 || bksport::LastError() != EEXIST) {
      created = fd >= 0;
      return fd;
    }
  }
}

// The OS-level sharing of a share field: 0x20 lets others read, 0x40 read
// and write, any other value nothing.
bksport::Share ShareOf(int32_t shareField, bool read, bool write) {
  bool othersRead = shareField == BKS_DENY_WRITE || shareField == BKS_DENY_NONE;
  bool othersWrite = shareField == BKS_DENY_NONE;
  return bksport::Share{read, write, !othersRead, !othersWrite};
}

void ApplyHints(int fd, const char* path, int32_t mode) {
  std::call_once(hintsRead, ReadHints);
  bksport::Advise(fd, POSIX_FADV_RANDOM);
  if (configRandom) bksport::Advise(fd, POSIX_FADV_RANDOM);
  if (configSequential) bksport::Advise(fd, POSIX_FADV_SEQUENTIAL);
  if (mode & BKS_WRITE_THROUGH) RunTimeDebug("bksopen for file %s uses %s\n", path, "FILE_FLAG_WRITE_THROUGH");
  if (mode & BKS_SEQUENTIAL) {
    RunTimeDebug("bksopen for file %s uses %s\n", path, "FILE_FLAG_SEQUENTIAL_SCAN");
    bksport::Advise(fd, POSIX_FADV_SEQUENTIAL);
  }
  if (mode & BKS_RANDOM) {
    RunTimeDebug("bksopen for file %s uses %s\n", path, "FILE_FLAG_RANDOM_ACCESS");
    bksport::Advise(fd, POSIX_FADV_RANDOM);
  }
}

int OpenFailed(const char* path, int32_t mode, int& error) {
  uint32_t osError = 0;
  error = BsErr(&osError);
  RunTimeDebug("bksopen '%s' with mode %d failed (%d --> %d)", path, mode & ~BKS_SHARE_MASK,
               static_cast<int>(osError), error);
  return -1;
}

// Writes all `n` bytes at `offset`; false on a failure. With `moves` the
// handle's position goes behind the bytes written once all are; with
// `direct` the writes pass the page cache where they can.
bool WriteAll(int h, const unsigned char* bytes, size_t n, int64_t offset, bool moves = false, bool direct = false) {
  while (n > 0) {
    long put = direct ? bksport::WriteAtDirect(h, bytes, n, offset) : bksport::WriteAt(h, bytes, n, offset);
    if (put <= 0) {
      if (put == 0) bksport::SetLastError(ENOSPC);
      Changed(h, offset, false, true);
      return false;
    }
    bytes += put;
    n -= static_cast<size_t>(put);
    offset += put;
  }
  Changed(h, offset, false, false, moves);
  return true;
}

// Reads up to `n` bytes at `offset`, stopping at the end; -1 on a failure.
long ReadAll(int h, unsigned char* bytes, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    long got = bksport::ReadAt(h, bytes + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

// The 0x58 fill of [from, to), in chunks of 1 MB, or 4 KB without memory;
// a growth smaller than a chunk takes a buffer of its own size only.
int Fill(int h, int64_t from, int64_t to) {
  const uint64_t growth = static_cast<uint64_t>(to - from);
  size_t chunk = growth < kFillChunk ? static_cast<size_t>(growth) : kFillChunk;
  void* buffer = zrport::Allocate(chunk);
  if (buffer == nullptr) {
    chunk = growth < kFillChunkSmall ? static_cast<size_t>(growth) : kFillChunkSmall;
    buffer = zrport::Allocate(chunk);
  }
  if (buffer == nullptr) return kFillFailed;
  std::memset(buffer, kFillByte, chunk);
  int result = 0;
  for (int64_t offset = from; offset < to && result == 0;) {
    size_t piece = static_cast<size_t>(to - offset) < chunk ? static_cast<size_t>(to - offset) : chunk;
    if (!WriteAll(h, static_cast<unsigned char*>(buffer), piece, offset)) result = kFillFailed;
    offset += static_cast<int64_t>(piece);
  }
  zrport::Free(buffer);
  return result;
}

int64_t FileSize(int h) {
  {
    std::lock_guard<std::mutex> guard(knownLock);
    const Known& state = KnownOf(h);
    if (state.sole && state.size >= 0) return state.size;
  }
  struct stat status;
  if (bksport::FileStatus(h, &status) != 0) return -1;
  std::lock_guard<std::mutex> guard(knownLock);
  Known& state = KnownOf(h);
  if (state.sole) state.size = status.st_size;
  return status.st_size;
}

}  // namespace

int32_t bksSetGrowthFill(int32_t value) { return growthFill.exchange(value); }
int32_t bksGetGrowthFill() { return growthFill.load(); }

int bksopen(const char* path, int32_t mode, int& error) {
  error = 0;
  if (path == nullptr) {
    error = BKS_NOT_FOUND;
    return -1;
  }
  const bool append = (mode & BKS_APPEND) != 0;
  const bool read = !append && (mode & BKS_READ) != 0;
  const bool write = append || (mode & BKS_WRITE) != 0;
  if (!read && !write) {
    error = BKS_NO_ACCESS_MODE;
    return -1;
  }
  // Writers open read-write as well, since the share locks are read locks.
  int flags = O_CLOEXEC | O_NOCTTY | (write ? O_RDWR : O_RDONLY);
  if (mode & BKS_WRITE_THROUGH) flags |= O_DSYNC;
  const bool createNew = (mode & BKS_CREATE_NEW) != 0;
  bool created = false;
  int h = OpenFile(path, flags, append, createNew, created);
  if (h < 0 && write && bksport::LastError() == EACCES)
    h = OpenFile(path, (flags & ~O_RDWR) | O_WRONLY, append, createNew, created);
  if (h < 0) return OpenFailed(path, mode, error);

  struct stat status;
  bool statused = bksport::FileStatus(h, &status) == 0;
  if (statused && S_ISDIR(status.st_mode)) {
    bksport::Close(h);
    bksport::SetLastError(EISDIR);
    return OpenFailed(path, mode, error);
  }
  bksport::Share share = ShareOf(mode & BKS_SHARE_MASK, read, write);
  if (bksport::TakeShare(h, share) != 0 || (created && bksport::SyncDirectoryOf(path) != 0)) {
    int lastError = bksport::LastError();
    bksport::Close(h);
    bksport::SetLastError(lastError);
    return OpenFailed(path, mode, error);
  }
  {
    std::lock_guard<std::mutex> guard(knownLock);
    Known& state = KnownOf(h);
    state = Known{};
    state.sole = share.denyWrite && statused;
    if (state.sole) state.size = status.st_size;
  }
  if (append) {
    int64_t size = FileSize(h);
    if (size < 0) {
      int lastError = bksport::LastError();
      bksclose(h);
      bksport::SetLastError(lastError);
      return OpenFailed(path, mode, error);
    }
    SetPosition(h, size);
  }
  ApplyHints(h, path, mode);
  return h;
}

int bksclose(int h) {
  Forget(h);
  return bksport::Close(h) == 0 ? 0 : BsErr(nullptr);
}

int bksXclose(int h, const char*) { return bksclose(h); }

int bksread(int h, void* buffer, uint32_t n) {
  int64_t offset = Position(h);
  long got = ReadAll(h, static_cast<unsigned char*>(buffer), n, offset);
  if (got < 0) return -1;
  SetPosition(h, offset + got);
  return static_cast<int>(got);
}

int bkswrite(int h, const void* buffer, uint32_t n) {
  int64_t offset = Position(h);
  if (!WriteAll(h, static_cast<const unsigned char*>(buffer), n, offset, true)) return -1;
  return static_cast<int>(n);
}

uint32_t bksXread(int h, uint32_t low, int32_t* high, void* buffer, uint32_t n) {
  int64_t offset = Offset(low, high);
  long got = ReadAll(h, static_cast<unsigned char*>(buffer), n, offset);
  if (got < 0) return kTransferFailed;
  SetPosition(h, offset + got);
  return static_cast<uint32_t>(got);
}

uint32_t bksXwrite(int h, uint32_t low, int32_t* high, const void* buffer, uint32_t n) {
  int64_t offset = Offset(low, high);
  if (!WriteAll(h, static_cast<const unsigned char*>(buffer), n, offset, true)) return kTransferFailed;
  return n;
}

uint32_t bksXwriteDirect(int h, uint32_t low, int32_t* high, const void* buffer, uint32_t n) {
  int64_t offset = Offset(low, high);
  if (!WriteAll(h, static_cast<const unsigned char*>(buffer), n, offset, true, true)) return kTransferFailed;
  return n;
}

uint32_t bksXpos(int h, uint32_t low, int32_t* high, int origin) {
  int64_t distance = Offset(low, high);
  int64_t from = 0;
  if (origin == 1) {
    from = Position(h);
  } else if (origin != 0) {
    from = FileSize(h);
    if (from < 0) return SplitOffset(-1, high);
  }
  if (from + distance < 0) {
    bksport::SetLastError(EINVAL);
    return SplitOffset(-1, high);
  }
  SetPosition(h, from + distance);
  return SplitOffset(from + distance, high);
}

uint32_t bksXlen(int h, int32_t* high) {
  int64_t size = FileSize(h);
  return SplitOffset(size < 0 ? -1 : size, high);
}

int bksXchsize(int h, uint32_t low, int32_t* high, int fill) {
  int64_t size = Offset(low, high);
  int64_t old = FileSize(h);
  if (old < 0) return BsErr(nullptr);
  if (size < old) return kGrowthRefused;
  if (size > old) {
    // Reserving the whole growth shows a full disk now, not at a later write.
    if (bksport::Reserve(h, old, size - old) != 0) {
      Changed(h, 0, false, true);
      return BsErr(nullptr);
    }
    Changed(h, size, true, false);
    if (fill != 0 && growthFill.load() > 0) {
      int filled = Fill(h, old, size);
      if (filled != 0) return filled;
    }
  }
  SetPosition(h, size);
  return 0;
}

int bksTruncate(int h, uint32_t low, int32_t high) {
  int64_t size = Offset(low, &high);
  int64_t old = FileSize(h);
  if (old < 0) return BsErr(nullptr);
  if (old < size) return BKS_TRUNCATE_GROWS;
  if (bksport::Truncate(h, size) != 0) {
    Changed(h, 0, false, true);
    return BsErr(nullptr);
  }
  Changed(h, size, true, false);
  SetPosition(h, size);
  return 0;
}

int bksSyncBufOfFile(int& h, const char*, int) { return bksport::Sync(h) == 0 ? 0 : BsErr(nullptr); }

int bksSyncDataOfFile(int h) { return bksport::DataSync(h) == 0 ? 0 : BsErr(nullptr); }

void bksStartWriteback(int h, int64_t offset, int64_t length) { bksport::StartWriteback(h, offset, length); }

int bksNeedsFlush() { return 1; }
int bksBeginSystemTransaction() { return 0; }
int bksCommitSystemTransaction() { return 0; }
int bksAbortSystemTransaction() { return 0; }

int bksModificationTime(int fd, int32_t& time) {
  struct stat status;
  if (bksport::FileStatus(fd, &status) != 0) return BsErr(nullptr);
  time = static_cast<int32_t>(status.st_mtime);
  return 0;
}

int bksFileHandle(FILE* stream) { return fileno(stream); }
