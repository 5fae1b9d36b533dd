// The virtual file table. Each entry keeps a file's name, open mode and
// saved position; while its real handle is open it sits in the open queue,
// ordered by (re)opening, from which the oldest is closed when the budget of
// real handles is used up. Free entries are reused through the free list.
//
// Entries live in chunks that never move, so an entry that one thread
// transfers through stays in place while another thread's open grows the
// table, and the open queue changes only under the table's section: the
// databases of one process open, read and close under different kernel
// locks at once.
#include "vio.h"

#include <atomic>
#include <cstring>

#include "bks.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrmemory.h"
#include "zrport.h"

namespace {

// State flags of an entry.
const uint16_t kAllocated = 0x1;
const uint16_t kRealOpen = 0x4;
const uint16_t kNoGrowthFill = 0x8;

const int kNone = -1;
const int kGrowthStep = 16;
// Entries per chunk (a power of two) and the chunks the table can have.
const int kChunkShift = 6;
const int kChunkSize = 1 << kChunkShift;
const int kMaxChunks = 2048;
const int32_t kAccessBits = BKS_READ | BKS_WRITE;
const uint32_t kFailed = 0xFFFFFFFFu;
// The largest piece of one cluster transfer handed to the file services.
const uint64_t kMaxPiece = 0x40000000u;

struct Entry {
  char* path;            // owned copy of the name; null while free
  uint16_t state;        // kAllocated, kRealOpen, kNoGrowthFill
  uint16_t clusterShift; // log2 of the cluster size
  int handle;            // real handle, -1 while closed
  int32_t mode;          // the mode of every reopen
  int32_t savedMode;     // kept by vioBackup
  int64_t savedPosition; // position when the real handle was last closed
  int previous;          // links of the open queue, or of the free list
  int next;
};

struct List {
  int head = kNone;
  int tail = kNone;
};

struct Table {
  Entry* chunks[kMaxChunks] = {};
  int capacity = 0;
  std::atomic<int> used{0};  // entries ever used; their chunks exist
  int freeCount = 0;
  List freeList;
  List openQueue;      // head: open longest
  std::atomic<int> openCount{0};  // read unguarded against the budget
  int32_t maxOpen = 32000;
  int32_t initialCapacity = 20;
  ZrCritSect* section = nullptr;
  std::atomic<int> needFlush{-1};  // -1 until read on the first read
};

Table table;

Entry& At(int index) { return table.chunks[index >> kChunkShift][index & (kChunkSize - 1)]; }

class TableGuard {
 public:
  TableGuard() : section_(table.section) {
    if (section_ != nullptr) section_->Begin();
  }
  ~TableGuard() {
    if (section_ != nullptr) section_->Exit();
  }

 private:
  ZrCritSect* section_;
};

void Append(List& list, int index) {
  Entry& entry = At(index);
  entry.previous = list.tail;
  entry.next = kNone;
  if (list.tail != kNone) At(list.tail).next = index;
  else list.head = index;
  list.tail = index;
}

void Unlink(List& list, int index) {
  Entry& entry = At(index);
  if (entry.previous != kNone) At(entry.previous).next = entry.next;
  else list.head = entry.next;
  if (entry.next != kNone) At(entry.next).previous = entry.previous;
  else list.tail = entry.previous;
  entry.previous = entry.next = kNone;
}

Entry* Find(int h) {
  if (h < 0 || h >= table.used.load(std::memory_order_acquire)) return nullptr;
  Entry& entry = At(h);
  return (entry.state & kAllocated) != 0 ? &entry : nullptr;
}

int64_t Offset(uint32_t low, const int32_t* high) {
  uint64_t upper = high != nullptr ? static_cast<uint32_t>(*high) : 0;
  return static_cast<int64_t>((upper << 32) | low);
}

// Closes the real handle of an entry, saving its position; the close result.
int CloseReal(int index) {
  TableGuard guard;
  Entry& entry = At(index);
  if ((entry.state & kRealOpen) == 0) return 0;
  int h = entry.handle;
  entry.handle = -1;
  --table.openCount;
  int32_t high = 0;
  uint32_t low = bksXpos(h, 0, &high, 1);
  entry.savedPosition = Offset(low, &high);  // -1 when it could not be read
  int result = bksclose(h);
  Unlink(table.openQueue, index);
  entry.state &= static_cast<uint16_t>(~kRealOpen);
  return result;
}

// The replacement: closes the real handle opened longest ago; -1 when none.
int CloseOldest() {
  TableGuard guard;
  while (table.openQueue.head != kNone) {
    int index = table.openQueue.head;
    if ((At(index).state & kRealOpen) != 0) return CloseReal(index);
    Unlink(table.openQueue, index);
  }
  return -1;
}

// Opens `path`, making room in the budget first when it is used up, and
// once more after the system ran out of handles.
int OpenReal(const char* path, int32_t mode, int& error) {
  if (table.openCount >= table.maxOpen) {
    CloseOldest();
    return bksopen(path, mode, error);
  }
  int h = bksopen(path, mode, error);
  if (h < 0 && error == BKS_TOO_MANY_FILES && CloseOldest() == 0) h = bksopen(path, mode, error);
  return h;
}

void RestorePosition(int h, int64_t position) {
  if (position == 0 || position == -1) return;
  int32_t high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
  bksXpos(h, static_cast<uint32_t>(position), &high, 0);
}

// Gives a closed entry its real handle back, at its saved position.
int Reopen(int index) {
  TableGuard guard;
  // Another thread may have reopened it since the caller looked.
  if ((At(index).state & kRealOpen) != 0) return 0;
  for (;;) {
    Entry& entry = At(index);
    int error = BKS_TOO_MANY_FILES;
    if (table.openCount < table.maxOpen) {
      int h = bksopen(entry.path, entry.mode, error);
      if (h >= 0) {
        RestorePosition(h, entry.savedPosition);
        entry.handle = h;
        entry.state |= kRealOpen;
        ++table.openCount;
        Append(table.openQueue, index);
        return 0;
      }
      if (error != BKS_TOO_MANY_FILES) return error;
    }
    int closed = CloseOldest();
    if (closed != 0) return closed;
  }
}

// The entry of `h` with its real handle open, or null with `error` set.
Entry* Resolve(int h, int& error) {
  Entry* entry = Find(h);
  if (entry == nullptr) {
    error = -1;
    return nullptr;
  }
  if ((entry->state & kRealOpen) != 0) return entry;
  error = Reopen(h);
  return error == 0 ? &At(h) : nullptr;
}

bool NeedFlush() {
  if (table.needFlush.load(std::memory_order_relaxed) < 0) {
    unsigned short on = 0;
    if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
      config->Get("needFlush", on, nullptr);
    table.needFlush.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  }
  return table.needFlush.load(std::memory_order_relaxed) == 1;
}

// Share field 0x10 conflicts with reading or writing, 0x20 with writing,
// 0x30 with reading; other values with nothing.
bool ShareConflicts(int32_t share, int32_t access) {
  switch (share) {
    case BKS_DENY_ALL: return (access & kAccessBits) != 0;
    case BKS_DENY_WRITE: return (access & BKS_WRITE) != 0;
    case BKS_DENY_READ: return (access & BKS_READ) != 0;
    default: return false;
  }
}

bool SharingConflict(const char* path, int32_t mode) {
  for (int i = 0; i < table.used; ++i) {
    const Entry& entry = At(i);
    if ((entry.state & kAllocated) == 0 || std::strcmp(entry.path, path) != 0) continue;
    if (ShareConflicts(entry.mode & BKS_SHARE_MASK, mode & kAccessBits) ||
        ShareConflicts(mode & BKS_SHARE_MASK, entry.mode & kAccessBits))
      return true;
  }
  return false;
}

void ReleaseTable();

bool OutOfMemory(size_t size) {
  ZrCallMemoryHandler(static_cast<unsigned long>(size));
  return false;
}

// Gives chunk `chunk` its entries, zeroed; false when memory ran out.
bool MakeChunk(int chunk) {
  if (table.chunks[chunk] != nullptr) return true;
  const size_t size = static_cast<size_t>(kChunkSize) * sizeof(Entry);
  void* entries = zrport::Allocate(size);
  if (entries == nullptr) return OutOfMemory(size);
  std::memset(entries, 0, size);
  table.chunks[chunk] = static_cast<Entry*>(entries);
  return true;
}

// Makes room for one more entry: the first table of the initial dimension,
// or 16 entries more.
bool EnsureRoom() {
  const int used = table.used.load(std::memory_order_relaxed);
  if (used == table.capacity) {
    const int wanted = table.capacity == 0 ? (table.initialCapacity > 0 ? table.initialCapacity : 1)
                                           : table.capacity + kGrowthStep;
    const int capacity = wanted < kMaxChunks * kChunkSize ? wanted : kMaxChunks * kChunkSize;
    if (capacity <= used) return OutOfMemory(sizeof(Entry));
    for (int chunk = used >> kChunkShift; chunk <= (capacity - 1) >> kChunkShift; ++chunk)
      if (!MakeChunk(chunk)) return false;
    table.capacity = capacity;
  }
  return true;
}

// Allocates an entry for `path`; the index, or -1 when memory ran out.
int AllocateEntry(const char* path) {
  bool fromFreeList = table.freeList.head != kNone;
  if (!fromFreeList && !EnsureRoom()) return kNone;
  size_t size = std::strlen(path) + 1;
  char* copy = static_cast<char*>(zrport::Allocate(size));
  if (copy == nullptr) {
    OutOfMemory(size);
    if (table.used == 0) ReleaseTable();
    return kNone;
  }
  std::memcpy(copy, path, size);
  int index;
  if (fromFreeList) {
    index = table.freeList.head;
    Unlink(table.freeList, index);
    --table.freeCount;
  } else {
    index = table.used.load(std::memory_order_relaxed);
    // The chunk of the new entry exists before the entry can be found.
    table.used.store(index + 1, std::memory_order_release);
  }
  At(index).path = copy;
  return index;
}

void ReleaseTable() {
  table.used.store(0, std::memory_order_release);
  for (Entry*& chunk : table.chunks) {
    zrport::Free(chunk);
    chunk = nullptr;
  }
  table.capacity = table.freeCount = table.openCount = 0;
  table.freeList = List();
  table.openQueue = List();
}

// A transfer of whole clusters at byte `offset`, in pieces the file services
// take; the bytes transferred, or -1 when nothing could be reported.
template <typename Buffer, typename Transfer>
int64_t ClusterTransfer(int h, int64_t offset, Buffer buffer, uint64_t bytes, Transfer transfer) {
  uint64_t done = 0;
  while (done < bytes) {
    uint64_t piece = bytes - done < kMaxPiece ? bytes - done : kMaxPiece;
    int64_t at = offset + static_cast<int64_t>(done);
    int32_t high = static_cast<int32_t>(static_cast<uint64_t>(at) >> 32);
    uint32_t moved = transfer(h, static_cast<uint32_t>(at), &high, buffer + done, static_cast<uint32_t>(piece));
    if (moved == kFailed) return done > 0 ? static_cast<int64_t>(done) : -1;
    done += moved;
    if (moved < piece) break;
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int32_t vioSetMaxOpenFiles(int32_t count) {
  int32_t previous = table.maxOpen;
  table.maxOpen = count;
  return previous;
}

int32_t vioSetInitialFilesDimension(int32_t count) {
  int32_t previous = table.initialCapacity;
  table.initialCapacity = count;
  return previous;
}

ZrCritSect* vioSetCritSect(ZrCritSect* section) {
  ZrCritSect* previous = table.section;
  table.section = section;
  return previous;
}

int vioOpen(const char* path, int32_t mode) {
  if (path == nullptr) return BKS_NOT_FOUND;
  {
    TableGuard guard;
    if (SharingConflict(path, mode)) return BKS_ACCESS_DENIED;
  }
  int error = 0;
  int h = OpenReal(path, mode, error);
  if (h < 0) return error;

  int index;
  {
    TableGuard guard;
    index = AllocateEntry(path);
    if (index != kNone) {
      Entry& entry = At(index);
      int32_t stored = mode & ~BKS_CREATE_NEW;
      if ((stored & kAccessBits) == 0) stored |= kAccessBits;
      entry.state = kAllocated | kRealOpen;
      entry.clusterShift = 0;
      entry.handle = h;
      entry.mode = stored;
      entry.savedMode = 0;
      entry.savedPosition = 0;
      Append(table.openQueue, index);
      ++table.openCount;
    }
  }
  if (index == kNone) {
    bksclose(h);
    return BKS_NO_MEMORY;
  }
  return index;
}

int vioClose(int h) {
  if (Find(h) == nullptr) return 0;
  // Another thread's sharing check reads the entry's state under the
  // section.
  TableGuard guard;
  CloseReal(h);
  Entry& entry = At(h);
  zrport::Free(entry.path);
  entry.path = nullptr;
  entry.state = 0;
  Append(table.freeList, h);
  if (++table.freeCount == table.used) ReleaseTable();
  return 0;
}

int vioRead(int h, void* buffer, uint32_t n) {
  if (NeedFlush()) vioFlush(h);
  int error = 0;
  Entry* entry = Resolve(h, error);
  return entry != nullptr ? bksread(entry->handle, buffer, n) : error;
}

int vioWrite(int h, const void* buffer, uint32_t n) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  return entry != nullptr ? bkswrite(entry->handle, buffer, n) : error;
}

int vioXRead(int h, uint32_t* low, int32_t* high, void* buffer, uint32_t n) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return error;
  uint32_t got = bksXread(entry->handle, *low, high, buffer, n);
  if (got == kFailed) return BsErr(nullptr);
  if (got < n) return BKS_END_OF_FILE;
  int64_t next = Offset(*low, high) + n;
  *low = static_cast<uint32_t>(next);
  if (high != nullptr) *high = static_cast<int32_t>(static_cast<uint64_t>(next) >> 32);
  return 0;
}

namespace {

int XWriteBy(int h, uint32_t* low, int32_t* high, const void* buffer, uint32_t n,
             uint32_t (*write)(int, uint32_t, int32_t*, const void*, uint32_t)) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return error;
  if (write(entry->handle, *low, high, buffer, n) != n) return BsErr(nullptr);
  int64_t next = Offset(*low, high) + n;
  *low = static_cast<uint32_t>(next);
  if (high != nullptr) *high = static_cast<int32_t>(static_cast<uint64_t>(next) >> 32);
  return 0;
}

}  // namespace

int vioXWrite(int h, uint32_t* low, int32_t* high, const void* buffer, uint32_t n) {
  return XWriteBy(h, low, high, buffer, n, bksXwrite);
}

int vioXWriteDirect(int h, uint32_t* low, int32_t* high, const void* buffer, uint32_t n) {
  return XWriteBy(h, low, high, buffer, n, bksXwriteDirect);
}

uint32_t vioXLseek(int h, uint32_t low, int32_t* high, int origin) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  return entry != nullptr ? bksXpos(entry->handle, low, high, origin) : kFailed;
}

uint32_t vioXFilesize(int h, int32_t* high) {
  if (high != nullptr) *high = 0;
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return kFailed;
  uint32_t size = bksXlen(entry->handle, high);
  bksXpos(entry->handle, 0, nullptr, 2);
  return size;
}

int vioXChsize(int h, uint32_t low, int32_t* high) { return vioXChsizeFill(h, low, high, 1); }

int vioXChsizeFill(int h, uint32_t low, int32_t* high, int fill) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return error;
  return bksXchsize(entry->handle, low, high, fill != 0 && (entry->state & kNoGrowthFill) == 0 ? 1 : 0);
}

int32_t vioTell(int h) {
  Entry* entry = Find(h);
  if (entry == nullptr) return -1;
  if ((entry->state & kRealOpen) != 0) return static_cast<int32_t>(bksXpos(entry->handle, 0, nullptr, 1));
  return static_cast<int32_t>(static_cast<uint32_t>(entry->savedPosition));
}

const char* vioGetFilename(int h) {
  Entry* entry = Find(h);
  return entry != nullptr ? entry->path : nullptr;
}

int vioFlush(int h) {
  if (Find(h) == nullptr) return -1;
  int closed = CloseReal(h);
  if (closed != 0) return closed;
  int error = 0;
  return Resolve(h, error) != nullptr ? 0 : error;
}

int vioSyncBuf(int h) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  return entry != nullptr ? bksSyncBufOfFile(entry->handle, entry->path, 0) : error;
}

int vioSyncData(int h) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  return entry != nullptr ? bksSyncDataOfFile(entry->handle) : error;
}

int vioRelease(int count) {
  for (int i = 0; i < count && table.openQueue.head != kNone; ++i) CloseOldest();
  return 0;
}

int vioBackup(int h, int on, int32_t mode) {
  // The mode and state change under the section, which another thread's
  // sharing check holds while it reads them.
  TableGuard guard;
  Entry* entry = Find(h);
  if (entry == nullptr) return -1;
  int32_t previous = entry->mode;
  if (on != 0) {
    entry->savedMode = entry->mode;
    entry->mode = mode & ~BKS_CREATE_NEW;
  } else {
    entry->mode = entry->savedMode;
  }
  CloseReal(h);
  int error = Reopen(h);
  if (error != 0) At(h).mode = previous;
  return error;
}

int vioSetFullInit(int h, int on) {
  int error = 0;
  Resolve(h, error);
  TableGuard guard;
  if (Entry* entry = Find(h)) {
    if (on != 0) entry->state &= static_cast<uint16_t>(~kNoGrowthFill);
    else entry->state |= kNoGrowthFill;
  }
  return error;
}

int vioSetClusterSize(int h, uint32_t size) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return 0;
  if (size == 0) return entry->clusterShift;
  entry->clusterShift = static_cast<uint16_t>(__builtin_ctz(size));
  return 1 << entry->clusterShift;
}

uint32_t vioCRead(int h, uint32_t cluster, void* buffer, uint32_t count) {
  if (NeedFlush()) vioFlush(h);
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return static_cast<uint32_t>(error);
  int shift = entry->clusterShift;
  int64_t done = ClusterTransfer(entry->handle, static_cast<int64_t>(cluster) << shift,
                                 static_cast<unsigned char*>(buffer), static_cast<uint64_t>(count) << shift,
                                 bksXread);
  return done < 0 ? 0 : static_cast<uint32_t>(done >> shift);
}

uint32_t vioCWrite(int h, uint32_t cluster, const void* buffer, uint32_t count) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return static_cast<uint32_t>(error);
  int shift = entry->clusterShift;
  int64_t done = ClusterTransfer(entry->handle, static_cast<int64_t>(cluster) << shift,
                                 static_cast<const unsigned char*>(buffer),
                                 static_cast<uint64_t>(count) << shift, bksXwrite);
  return done < 0 ? 0 : static_cast<uint32_t>(done >> shift);
}

void vioCStartWriteback(int h, uint32_t cluster, uint32_t count) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return;
  const int shift = entry->clusterShift;
  bksStartWriteback(entry->handle, static_cast<int64_t>(cluster) << shift, static_cast<int64_t>(count) << shift);
}

uint32_t vioCPos(int h, uint32_t cluster) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return 0;
  int64_t offset = static_cast<int64_t>(cluster) << entry->clusterShift;
  int32_t high = static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32);
  uint32_t low = bksXpos(entry->handle, static_cast<uint32_t>(offset), &high, 0);
  return Offset(low, &high) < 0 ? 0 : cluster;
}

int vioCChSize(int h, uint32_t clusters, int fill) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return error;
  int64_t size = static_cast<int64_t>(clusters) << entry->clusterShift;
  int32_t high = static_cast<int32_t>(static_cast<uint64_t>(size) >> 32);
  return vioXChsizeFill(h, static_cast<uint32_t>(size), &high, fill);
}

int vioCTruncate(int h, uint32_t clusters) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return error;
  int64_t size = static_cast<int64_t>(clusters) << entry->clusterShift;
  return bksTruncate(entry->handle, static_cast<uint32_t>(size),
                     static_cast<int32_t>(static_cast<uint64_t>(size) >> 32));
}

uint32_t vioCFilesize(int h) {
  int error = 0;
  Entry* entry = Resolve(h, error);
  if (entry == nullptr) return 0;
  int32_t high = 0;
  int64_t size = Offset(bksXlen(entry->handle, &high), &high);
  bksXpos(entry->handle, 0, nullptr, 2);
  return size < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(size) >> entry->clusterShift);
}
