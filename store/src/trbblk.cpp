// The physical-file layer's files: creating part 0, opening a file with its
// chain of parts (whose next names, read from disk, are checked before they
// are opened), closing, deleting, renaming and copying all parts, the kind
// test, and the maintenance of the headers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "port/bksport.h"
#include "tbcache.h"
#include "tbinternal.h"
#include "vio.h"
#include "zrassert.h"
#include "zrconfiglookup.h"
#include "zrport.h"

namespace tb {
namespace {

const uint32_t kMegabyte = 1048576;
const int kFirstNumberAfterMax = 1000;
const int kPartArrayStep = 4;

// The extension of part number n, from the extension `ext` (with its dot)
// of a part's name; empty at 1000.
std::string Extension(const std::string& ext, int n) {
  // From ".dat" part 1 gets ".da1", part 12 ".d12" and part 123 ".123": each further digit pushes
  // out one more letter, so the extension stays at three characters.
  char out[16] = "";
  // Short extensions are padded with underscores: ".x" gives ".x_3" for part 3.
  char first = ext.size() > 1 ? ext[1] : '_';
  char second = ext.size() > 2 ? ext[2] : '_';
  if (n < 10) std::snprintf(out, sizeof out, ".%c%c%d", first, second, n);
  else if (n < 100) std::snprintf(out, sizeof out, ".%c%d", first, n);
  else if (n < kFirstNumberAfterMax) std::snprintf(out, sizeof out, ".%d", n);
  return out;
}

struct PartName {
  char dir[BKS_MAX_PATH];
  char name[BKS_MAX_PATH];
  std::string ext;  // ".___" for none
  int number;       // from the first digit of the extension on, 0 without
};

bool SplitPartName(const char* path, PartName& parts) {
  char ext[BKS_MAX_PATH];
  if (bkssplitpath(path, nullptr, parts.dir, parts.name, ext) != 0) return false;
  // A name without an extension counts as ".___", so its part 1 ends in ".__1".
  parts.ext = ext[0] != 0 ? ext : ".___";
  // ".dat" gives 0, ".da1" gives 1 and ".d12" gives 12. Callers look for the next part from this
  // number plus one.
  size_t digit = parts.ext.find_first_of("0123456789");
  parts.number = digit == std::string::npos ? 0 : std::atoi(parts.ext.c_str() + digit);
  return true;
}

}  // namespace

int32_t ShareOf(int32_t mode) {
  // A share given by the caller wins even when TB_EXCLUSIVE is set as well.
  if (mode & BKS_SHARE_MASK) return mode & BKS_SHARE_MASK;
  return (mode & TB_EXCLUSIVE) ? BKS_DENY_ALL : BKS_DENY_WRITE;
}

int ReadHeader(int handle, TbHeader& header) {
  // The block size is not known before the header is decoded, so a fixed area is read from the
  // start of the file.
  unsigned char area[TB_HEADER_AREA];
  uint32_t low = 0;
  int32_t high = 0;
  int result = vioXRead(handle, &low, &high, area, sizeof area);
  // A file too short to hold a header is reported as no block file, not as a read past the end.
  if (result == BKS_END_OF_FILE) return BKS_NOT_BLOCK_FILE;
  if (result != 0) return result;
  return TbDecodeHeader(area, header);
}

int WriteHeader(int handle, const TbHeader& header) {
  // The area grows with the block size, so the buffer comes from the heap. It is written whole
  // from offset 0, and nothing is written when the encoding fails.
  uint32_t size = TbHeaderArea(header.blockSize);
  unsigned char* area = static_cast<unsigned char*>(zrport::Allocate(size));
  if (area == nullptr) return BKS_NO_MEMORY;
  int result = TbEncodeHeader(header, area, size);
  if (result == 0) {
    uint32_t low = 0;
    int32_t high = 0;
    result = vioXWrite(handle, &low, &high, area, size);
  }
  zrport::Free(area);
  return result;
}

int NextPartPath(const char* path, char* out) {
  PartName parts;
  if (!SplitPartName(path, parts)) return BKS_NOT_FOUND;
  // The search starts after the path's own number, so numbers below it are not reused even when
  // their names are free.
  for (int n = parts.number + 1; n < kFirstNumberAfterMax; ++n) {
    if (bksmkpath(out, nullptr, parts.dir, parts.name, Extension(parts.ext, n).c_str()) != 0)
      return BKS_NOT_FOUND;
    // A nonzero answer is taken as a free name. The file is not created here, so the name is not
    // reserved for the caller.
    if (bksaccess(out, 0) != 0) return 0;
  }
  return BKS_LIMIT_TOO_SMALL;
}

bool IsNextPartName(const char* path, const char* name) {
  // A next name comes from a header on disk. Without separators and dot names it can only mean a
  // file in the directory of the part before it.
  if (std::strpbrk(name, "/\\") != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return false;
  PartName parts;
  if (!SplitPartName(path, parts)) return false;
  std::string base = parts.name;
  if (std::strncmp(name, base.c_str(), base.size()) != 0) return false;
  // Gaps are allowed because NextPartPath skips names in use: after "data.da1" both "data.da2" and
  // "data.da4" pass, while "data.da1" and "data.dat" do not.
  for (int n = parts.number + 1; n < kFirstNumberAfterMax; ++n) {
    if (Extension(parts.ext, n) == name + base.size()) return true;
  }
  return false;
}

tbh_t* NewHandle() {
  tbh_t* tbh = static_cast<tbh_t*>(zrport::Allocate(sizeof(tbh_t)));
  // The zeros are the valid empty state: no parts, none closed, no cache and no transaction.
  // FreeHandle can take such a handle at once.
  if (tbh != nullptr) std::memset(tbh, 0, sizeof *tbh);
  return tbh;
}

// On success the part keeps `handle` and CloseParts closes it later. On failure the handle still
// belongs to the caller, who must close it.
int AddPart(tbh_t* tbh, int handle, const char* path, const TbHeader& header) {
  if (tbh->partCount == tbh->partCapacity) {
    int capacity = tbh->partCapacity + kPartArrayStep;
    void* parts = zrport::Reallocate(tbh->parts, static_cast<size_t>(capacity) * sizeof(tbPart*));
    // The old array is replaced only after the reallocation succeeded, so a failure leaves the
    // parts already listed reachable.
    if (parts == nullptr) return BKS_NO_MEMORY;
    tbh->parts = static_cast<tbPart**>(parts);
    tbh->partCapacity = capacity;
  }
  tbPart* part = static_cast<tbPart*>(zrport::Allocate(sizeof(tbPart)));
  if (part == nullptr) return BKS_NO_MEMORY;
  std::memset(part, 0, sizeof *part);
  part->owner = tbh;
  part->handle = handle;
  part->firstBlock = header.firstBlock;
  part->lastBlock = header.lastBlock;
  std::snprintf(part->path, sizeof part->path, "%s", path);
  std::snprintf(part->nextName, sizeof part->nextName, "%s", header.nextName);
  tbh->parts[tbh->partCount++] = part;
  return 0;
}

// Needs a header with a valid block size, since the size is used as a divisor and for the shift.
// It must run before OpenChain, whose checks compare each part with the values set here.
void TakeHeaderValues(tbh_t* tbh, const TbHeader& header) {
  uint32_t headerBlocks = TbHeaderArea(header.blockSize) / header.blockSize;
  tbh->blockSize = header.blockSize;
  tbh->headerExtra = TbHeaderArea(header.blockSize) - header.blockSize;
  // The block size is a power of two, so its trailing zero bits are its logarithm: 1024 gives a
  // shift of 10.
  tbh->blockShift = static_cast<uint8_t>(__builtin_ctz(header.blockSize));
  tbh->headerBlocksLess1 = static_cast<uint8_t>(headerBlocks - 1);
  // Adding this value subtracts the header blocks in 32-bit wraparound arithmetic.
  tbh->negHeaderBlocks = 0u - headerBlocks;
  tbh->flags = header.flags;
  tbh->version = header.version;
  if (header.lastBlock == TB_NO_LIMIT) {
    tbh->limitMB = -1;
    tbh->blocksPerPart = -1;
  } else {
    tbh->blocksPerPart = static_cast<int32_t>(header.lastBlock - header.firstBlock + 1);
    // Undoes the calculation in TbCreate. With blocks of 1024 bytes and a last block of 1023, one
    // header block plus 1023 blocks make 1024, which divided by 1024 blocks per megabyte gives 1.
    tbh->limitMB = static_cast<int32_t>((headerBlocks + static_cast<uint32_t>(tbh->blocksPerPart)) /
                                        (kMegabyte / header.blockSize));
  }
}

// Opens one chained part named `name` after the last part and checks that it
// continues the file.
int OpenNextPart(tbh_t* tbh, const char* name, int32_t mode) {
  tbPart* last = tbh->parts[tbh->partCount - 1];
  // The name is checked before a path is built from it or a file is opened.
  if (!IsNextPartName(last->path, name)) return BKS_NOT_BLOCK_FILE;
  char path[BKS_MAX_PATH];
  if (bksCalculatePhysicalFileName(name, last->path, path) == nullptr) return BKS_NOT_FOUND;
  int handle = vioOpen(path, mode);
  if (handle < 0) return handle;
  TbHeader header;
  int result = ReadHeader(handle, header);
  if (result == 0) {
    // The part holds the blocks that follow the last part's, as many as every
    // part holds: the run split at part borders relies on both.
    if (last->lastBlock == TB_NO_LIMIT || header.firstBlock != last->lastBlock + 1 ||
        header.lastBlock - header.firstBlock + 1 != static_cast<uint32_t>(tbh->blocksPerPart))
      result = BKS_PART_NUMBERING;
    else if ((header.flags & ~TB_FLAGS_HIDDEN) != (tbh->flags & ~TB_FLAGS_HIDDEN)) result = BKS_PART_FLAGS;
    else if ((header.flags & TB_FLAG_CONTINUATION) == 0) result = BKS_NOT_BLOCK_FILE;
    else if (header.blockSize != tbh->blockSize) result = BKS_PART_BLOCK_SIZE;
  }
  if (result == 0) {
    // The part joins the list only after all checks passed; until then this function alone holds
    // its handle.
    vioSetClusterSize(handle, tbh->blockSize);
    result = AddPart(tbh, handle, path, header);
  }
  if (result != 0) {
    // Reached for a refused header and for a failed AddPart alike; in both cases no part owns the
    // handle.
    vioClose(handle);
    return result;
  }
  // Stamps of a later version 3 part replace those taken before, so after the whole chain is open
  // the last such part decides.
  if (header.version == 3) {
    tbh->created = header.created;
    tbh->modified = header.modified;
  }
  return 0;
}

// Needs at least one part in the list. It does nothing when the last part names no successor, so
// methods that work on all parts can call it each time. On an error the parts opened so far stay
// in the handle.
int OpenChain(tbh_t* tbh) {
  while (tbh->parts[tbh->partCount - 1]->nextName[0] != 0) {
    char name[TB_MAX_NAMES];
    std::snprintf(name, sizeof name, "%s", tbh->parts[tbh->partCount - 1]->nextName);
    int result = OpenNextPart(tbh, name, tbh->mode);
    if (result != 0) return result;
  }
  return 0;
}

int CloseParts(tbh_t* tbh) {
  int first = 0;
  // Parts are closed in list order, so closedParts is also the index of the first one still open.
  // MoveParts counts its own closes in the same way and can stop at any part.
  for (int i = tbh->closedParts; i < tbh->partCount; ++i) {
    int result = vioClose(tbh->parts[i]->handle);
    if (first == 0) first = result;
    // A part counts as closed even when its close failed, so a second call does not close the same
    // handle again.
    tbh->parts[i]->handle = -1;
    ++tbh->closedParts;
  }
  return first;
}

bool DebugSwitch(const char* key, unsigned short defaultValue, int& cache) {
  if (cache < 0) {
    // Without a configuration the default stands, and it is cached too: a configuration that
    // appears later does not change the switch.
    unsigned short on = defaultValue;
    const char* section[] = {"debug", nullptr};
    if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
      config->Get(key, on, section);
    cache = on != 0 ? 1 : 0;
  }
  return cache == 1;
}

void FreeHandle(tbh_t*& tbh) {
  if (tbh == nullptr) return;
  // The cache was made with new and must go through delete, while the handle, its parts and their
  // array come from zrport and go back there.
  delete tbh->cache;
  // Freeing a part that is still open would lose its file handle, so the counts must agree by now.
  if (tbh->partCount != tbh->closedParts)
    ZARN_assert("numberOfPhysicalFiles == numberOfClosedFiles", "src\\trbblk", 56);
  for (int i = 0; i < tbh->partCount; ++i) zrport::Free(tbh->parts[i]);
  zrport::Free(tbh->parts);
  zrport::Free(tbh);
  tbh = nullptr;
}

}  // namespace tb

using namespace tb;

namespace {

// The key "initializeFile", remembered from one open to the next.
int32_t initializeFile = 1;
// The key "readOnly" of section "debug", read once per process.
int readOnlyDebug = -1;

bool ReadOnlyDebug() { return DebugSwitch("readOnly", 0, readOnlyDebug); }

// Read when a file is created or opened. A change reaches files opened later; a cache that exists
// keeps the budget it was built with.
std::atomic<uint64_t> cacheBudget{64u * 1024 * 1024};

// A file that no other opener may write gets its read cache: whatever
// changes the file then passes through this handle.
void StartCache(tbh_t* tbh) {
  // Loaded once, so that the test for zero and the cache use the same value even if another thread
  // changes the budget in between.
  const uint64_t budget = cacheBudget.load();
  if (budget == 0 || ShareOf(tbh->mode) == BKS_DENY_NONE) return;
  // When memory is short the pointer stays null and the file works without a cache; the open does
  // not fail for it.
  tbh->cache = new (std::nothrow) BlockCache(tbh->blockSize, budget);
}

void ReadInitializeFile() {
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
    config->Get("initializeFile", initializeFile, nullptr);
  // Runs on every open, also when no configuration is found; the value remembered from before is
  // then set again.
  bksSetGrowthFill(initializeFile);
}

// Closes the parts of a failed create or open and frees the handle.
int Abandon(tbh_t*& tbh, int result) {
  // A close error is dropped here, since the caller should see the failure that led to this point.
  CloseParts(tbh);
  FreeHandle(tbh);
  return result;
}

int Attach(tbh_t*& tbh, FileTransactionManager* manager, int result) {
  if (manager == nullptr) return result;
  // A negative answer closes the file and clears the caller's pointer. A positive one is passed on
  // with the file open, so TbCreate and TbOpen can succeed with a code above 0.
  int attached = manager->Open(tbh, FTM_FILE_GRANULARITY);
  if (attached < 0) return Abandon(tbh, attached);
  ++tbh->openCount;
  return result == 0 && attached > 0 ? attached : result;
}

// Rewrites every part's header through `change`, which may refuse one with
// a code; refreshes the handle from the headers afterwards.
template <typename Change>
int RewriteHeaders(tbh_t* tbh, Change change, bool syncEach = false) {
  // Parts are rewritten one by one without a rollback: when part 2 fails, parts 0 and 1 already
  // carry their new headers.
  for (int i = 0; i < tbh->partCount; ++i) {
    tbPart* part = tbh->parts[i];
    TbHeader header;
    int result = ReadHeader(part->handle, header);
    if (result == 0) result = change(i, *part, header);
    if (result == 0) result = WriteHeader(part->handle, header);
    if (result == 0 && syncEach) result = vioSyncBuf(part->handle);
    if (result != 0) return result;
    // The part's record is refreshed only after its header was written, so a failed write leaves
    // the old values in memory.
    part->firstBlock = header.firstBlock;
    part->lastBlock = header.lastBlock;
    std::snprintf(part->nextName, sizeof part->nextName, "%s", header.nextName);
    // Part 0 speaks for the whole file: its flags, version and limit become those of the handle.
    if (i == 0) TakeHeaderValues(tbh, header);
    if (header.version == 3) {
      tbh->created = header.created;
      tbh->modified = header.modified;
    }
  }
  return 0;
}

void SetOwnName(const tbPart& part, TbHeader& header) {
  char base[BKS_MAX_PATH];
  if (bksCalculateBaseFileName(part.path, base) != nullptr)
    std::snprintf(header.name, sizeof header.name, "%s", base);
}

// The name a part's copy is made under before it takes its own.
const char kCopySuffix[] = ".copying";

// Moves (or copies) every part to the new name, part 0 to `newName` and the
// others to the names the naming rule derives from it. A copy is made under
// a temporary name, its header renamed and synced, and only then renamed to
// its name, so that a failure or a power loss never leaves a partial copy
// under it.
int MoveParts(tbh_t*& tbh, const char* newName, bool copy) {
  // All parts must be known before the first one moves. If the chain cannot be opened, the loop is
  // skipped, but the handle is still closed and freed below.
  int result = OpenChain(tbh);
  char target[BKS_MAX_PATH];
  std::snprintf(target, sizeof target, "%s", newName);
  for (int i = 0; result == 0 && i < tbh->partCount; ++i) {
    tbPart* part = tbh->parts[i];
    char nextTarget[BKS_MAX_PATH] = "";
    // The following part's name is chosen first because this part's header has to carry it. Moving
    // a file of two parts to "b.dat" puts part 1 at "b.da1", or at "b.da2" if that name is taken.
    if (i + 1 < tbh->partCount && (result = NextPartPath(target, nextTarget)) != 0) break;
    char placed[BKS_MAX_PATH];
    if (std::snprintf(placed, sizeof placed, "%s%s", target, copy ? kCopySuffix : "") >=
        static_cast<int>(sizeof placed)) {
      result = BKS_NOT_FOUND;  // too long, as every path the file services refuse
      break;
    }
    // The part is closed before its file is copied or renamed, and counted, so that CloseParts at
    // the end starts with the next one.
    vioClose(part->handle);
    part->handle = -1;
    ++tbh->closedParts;
    result = copy ? bkscopy(part->path, placed) : bksrename(part->path, placed);
    if (result != 0) {
      // A copy that failed halfway may have left a piece under the temporary name.
      if (copy) bksdelet(placed);
      break;
    }
    // Opened for reading and writing whatever access the handle had, since the header must be
    // rewritten.
    int handle = vioOpen(placed, BKS_READ | BKS_WRITE | ShareOf(tbh->mode));
    TbHeader header;
    result = handle < 0 ? handle : ReadHeader(handle, header);
    if (result == 0) {
      char base[BKS_MAX_PATH];
      bksCalculateBaseFileName(target, base);
      std::snprintf(header.name, sizeof header.name, "%s", base);
      // Only a part that has a successor gets a new next name; the last part's stays empty and
      // still ends the chain.
      if (header.nextName[0] != 0 && bksCalculateBaseFileName(nextTarget, base) != nullptr)
        std::snprintf(header.nextName, sizeof header.nextName, "%s", base);
      result = WriteHeader(handle, header);
    }
    // The new header is on disk before a copy takes its final name.
    if (result == 0) result = vioSyncBuf(handle);
    if (handle >= 0) vioClose(handle);
    if (result == 0 && copy) {
      // A copy replaces what held its name before.
      if (bksaccess(target, 0) == 0) result = bksdelet(target);
      if (result == 0) result = bksrename(placed, target);
    }
    if (result != 0) {
      // Undo this part's move; the parts before it stay at their new names.
      if (copy) bksdelet(placed);
      else bksrename(placed, part->path);
      break;
    }
    std::snprintf(target, sizeof target, "%s", nextTarget);
  }
  // After a break this closes the parts not yet reached. The handle is used up on success and on
  // failure alike.
  CloseParts(tbh);
  FreeHandle(tbh);
  return result;
}

}  // namespace

// Returns the previous budget, so a caller can put it back later. Zero turns the cache off for
// files opened from then on.
uint64_t TbSetBlockCacheBudget(uint64_t bytes) { return cacheBudget.exchange(bytes); }

int TbCreate(const char* name, int32_t mode, uint32_t blockSize, uint32_t flags, int32_t limitMB,
             uint32_t version, const TbStamp& created, FileTransactionManager* manager, tbh_t*& tbh) {
  // Cleared first, so that a refusal below leaves the caller with null and not an old pointer.
  tbh = nullptr;
  if (name == nullptr) return BKS_NOT_FOUND;
  if (limitMB < -1) return BKS_NOT_AT_END;
  if ((mode & (BKS_READ | BKS_WRITE)) == 0) return BKS_NO_ACCESS_MODE;
  if (!TbValidBlockSize(blockSize)) return BKS_NOT_BLOCK_FILE;
  uint32_t headerBlocks = TbHeaderArea(blockSize) / blockSize;
  uint32_t last = TB_NO_LIMIT;
  if (limitMB >= 0) {
    // Calculated in 64 bits so that a large limit cannot wrap. With 1 MB and blocks of 1024 bytes,
    // 1024 blocks less one for the header make block 1023 the last.
    uint64_t blocks = static_cast<uint64_t>(limitMB) * (kMegabyte / blockSize);
    // A part must hold at least one block after its header, so a limit of 0 is refused. The last
    // block must also stay below TB_NO_LIMIT, which would read as no limit.
    if (blocks <= headerBlocks || blocks - headerBlocks > TB_NO_LIMIT - 1) return BKS_LIMIT_TOO_SMALL;
    last = static_cast<uint32_t>(blocks - headerBlocks);
  }
  // TbOpen refuses a version 2 header that lacks the first-part flag, so both are set together.
  if (version >= 2) flags |= TB_FLAG_FIRST_PART | TB_FLAG_VERSION2;
  flags |= TB_FLAG_WRITTEN;

  TbHeader header;
  // The zeros also leave the next name empty, which marks part 0 as the end of the chain.
  std::memset(&header, 0, sizeof header);
  header.version = version;
  header.flags = flags;
  header.blockSize = blockSize;
  header.headerExtra = TbHeaderArea(blockSize) - blockSize;
  header.signature = (flags & TB_FLAG_SIGNATURE) ? TB_SIGNATURE : 0;
  header.firstBlock = 1;
  header.lastBlock = last;
  if (version >= 3) header.created = header.modified = created;
  char base[BKS_MAX_PATH];
  if (bksCalculateBaseFileName(name, base) == nullptr) return BKS_NOT_FOUND;
  // Names that do not fit are refused before the file exists.
  if (version >= 2 && std::strlen(base) + 2 > static_cast<size_t>(TB_MAX_NAMES)) return BKS_NAME_TOO_LONG;
  std::snprintf(header.name, sizeof header.name, "%s", base);

  tbh = NewHandle();
  if (tbh == nullptr) return BKS_NO_MEMORY;
  int handle = vioOpen(name, (mode & (BKS_READ | BKS_WRITE)) | ShareOf(mode) | BKS_CREATE_NEW);
  if (handle < 0) {
    FreeHandle(tbh);
    // For a new file, "not found" cannot mean the file itself, so it is answered as a missing
    // directory.
    return handle == BKS_LOCK_VIOLATION ? BKS_WRITE_PROTECTED : handle == BKS_NOT_FOUND ? BKS_NOT_DIRECTORY : handle;
  }
  vioSetClusterSize(handle, blockSize);
  int result = WriteHeader(handle, header);
  if (result == 0) result = vioFlush(handle);
  // From here on the part owns the file handle. It is the last step that can fail before the
  // cleanup below, so that cleanup always finds a handle without parts.
  if (result == 0) result = AddPart(tbh, handle, name, header);
  if (result != 0) {
    // A file that never got its header is no block file: it goes again.
    vioClose(handle);
    bksdelet(name);
    FreeHandle(tbh);
    return result;
  }
  std::snprintf(tbh->name, sizeof tbh->name, "%s", name);
  tbh->mode = mode;
  tbh->lowMode = static_cast<uint16_t>(mode & 0xF);
  TakeHeaderValues(tbh, header);
  tbh->created = header.created;
  tbh->modified = header.modified;
  StartCache(tbh);
  // Attaching comes last because the manager is given a handle with its parts, values and cache in
  // place, and a refusal closes all of it.
  return Attach(tbh, manager, 0);
}

int TbOpen(const char* name, int32_t mode, uint32_t& blockSize, uint32_t& flags,
           FileTransactionManager* manager, tbh_t*& tbh) {
  tbh = nullptr;
  if (name == nullptr) return BKS_NOT_FOUND;
  if ((mode & (BKS_READ | BKS_WRITE)) == 0) return BKS_NO_ACCESS_MODE;
  ReadInitializeFile();
  int32_t access = mode & (BKS_READ | BKS_WRITE);
  // The debug switch overrides the access asked for, even when the caller wants to write.
  if (ReadOnlyDebug()) access = BKS_READ;
  int32_t partMode = access | ShareOf(mode);

  tbh = NewHandle();
  if (tbh == nullptr) return BKS_NO_MEMORY;
  int handle = vioOpen(name, partMode);
  if (handle < 0) {
    FreeHandle(tbh);
    return handle;
  }
  TbHeader header;
  int result = ReadHeader(handle, header);
  // The file must be opened through its first part: a continuation part such as "data.da1" is
  // refused. The first-part flag is asked for only where the version 2 flag is set.
  if (result == 0 && ((header.flags & TB_FLAG_CONTINUATION) ||
                      ((header.flags & TB_FLAG_VERSION2) && !(header.flags & TB_FLAG_FIRST_PART))))
    result = BKS_NOT_BLOCK_FILE;
  // Part 0 holds the blocks from 1 on, to its last one or without limit; any
  // other numbering would split runs into pieces of no blocks.
  if (result == 0 && (header.firstBlock != 1 || header.lastBlock < header.firstBlock)) result = BKS_PART_NUMBERING;
  if (result == 0) {
    vioSetClusterSize(handle, header.blockSize);
    result = AddPart(tbh, handle, name, header);
  }
  if (result != 0) {
    vioClose(handle);
    FreeHandle(tbh);
    return result;
  }
  std::snprintf(tbh->name, sizeof tbh->name, "%s", name);
  // OpenChain opens the other parts with this mode, so they get the same access and share as part
  // 0, including the debug switch's effect.
  tbh->mode = partMode;
  tbh->lowMode = static_cast<uint16_t>(partMode & 0xF);
  TakeHeaderValues(tbh, header);
  tbh->created = header.created;
  tbh->modified = header.modified;
  // Both outputs are set before the chain is opened, so they are filled in even when a later part
  // makes the open fail.
  blockSize = header.blockSize;
  flags = header.flags & ~TB_FLAGS_HIDDEN;
  result = OpenChain(tbh);
  if (result != 0) return Abandon(tbh, result);
  StartCache(tbh);
  return Attach(tbh, manager, 0);
}

int TbClose(tbh_t*& tbh) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  // A manager that detached the file but failed to write what it held for
  // it: the file is closed all the same and the close answers the failure.
  int detached = 0;
  if (tbh->transaction != nullptr) {
    FileTransactionManager* manager = tbh->transaction->Manager();
    // Inside a running transaction the manager closes the file once the
    // transaction ends: its commit still writes the file.
    if (manager->DeferClose(tbh, detached)) {
      // The manager now holds the handle and will close it; the caller must not use it again.
      tbh = nullptr;
      return detached < 0 ? detached : 0;
    }
    detached = manager->Close(tbh);
    // Nothing has been closed at this point, and the caller keeps the handle.
    if (detached == -1) return detached;  // not attached there
  }
  int result = CloseParts(tbh);
  if (result != 0) return result;
  FreeHandle(tbh);
  return detached < 0 ? detached : 0;
}

int TbDelete(tbh_t*& tbh) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  if (tbh->transaction != nullptr) {
    // The file goes: no commit held for it during a backup waits for it.
    FileTransactionManager* manager = tbh->transaction->Manager();
    manager->Close(tbh);
    manager->ForgetHeld(tbh);
  }
  // An error here does not stop the deletion: the parts that could be opened are still removed,
  // and this error is the one returned.
  int first = OpenChain(tbh);
  for (int i = 0; i < tbh->partCount; ++i) {
    tbPart* part = tbh->parts[i];
    if (part->handle >= 0) {
      vioClose(part->handle);
      part->handle = -1;
      // Keeps the count that FreeHandle checks against the number of parts.
      ++tbh->closedParts;
    }
    int result = bksdelet(part->path);
    if (first == 0) first = result;
  }
  FreeHandle(tbh);
  return first;
}

// With a new name given, the handle is gone afterwards whether the rename worked or not; the file
// has to be opened again under its new name.
int TbRename(tbh_t*& tbh, const char* newName) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  if (newName == nullptr) return BKS_NOT_FOUND;
  return MoveParts(tbh, newName, false);
}

int TbCopy(tbh_t*& tbh, const char* newName) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  if (newName == nullptr) return BKS_NOT_FOUND;
  return MoveParts(tbh, newName, true);
}

int TbTestHeader(const char* path, uint32_t& flags) {
  flags = 0;
  int error = 0;
  // Opened without denying anything to others and without building a handle, so the test needs
  // neither a chain nor a manager.
  int h = path != nullptr ? bksopen(path, BKS_READ | BKS_DENY_NONE, error) : -1;
  if (h < 0) return BKS_NOT_FOUND;
  // Zeroed because a short file fills only part of the area; the rest then decodes from defined
  // bytes.
  unsigned char area[TB_HEADER_AREA] = {};
  uint32_t got = bksXread(h, 0, nullptr, area, sizeof area);
  int result = got == 0xFFFFFFFFu ? BsErr(nullptr) : 0;
  bksclose(h);
  if (result != 0) return result;
  TbHeader header;
  if (TbDecodeHeader(area, header) == BKS_NOT_BLOCK_FILE) return BKS_NOT_BLOCK_FILE;
  // The signature counts only where both the version 2 and the signature flag are set. The header
  // sizes must also agree: blocks of 256 bytes need 256 extra bytes to fill the area of 512,
  // blocks of 1024 need none.
  bool kind = (header.flags & TB_FLAG_WRITTEN) && (header.flags & TB_FLAG_BLOCK_FILE) &&
              (!(header.flags & TB_FLAG_VERSION2) || !(header.flags & TB_FLAG_SIGNATURE) ||
               header.signature == TB_SIGNATURE) &&
              header.blockSize + header.headerExtra == TbHeaderArea(header.blockSize);
  if (!kind) return BKS_NOT_BLOCK_FILE;
  flags = header.flags;
  return 0;
}

int TbSetFileSizeLimit(tbh_t* tbh, int32_t limitMB) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  int result = OpenChain(tbh);
  if (result != 0) return result;
  // Every part of a chain must hold the same number of blocks, so the limit can change only while
  // there is a single part.
  if (tbh->partCount != 1) return BKS_SINGLE_PART;
  if (tbh->version < 2) return BKS_VERSION_TOO_OLD;
  if (tbh->parts[0]->nextName[0] != 0) return BKS_SINGLE_PART;
  if (limitMB < -1) return BKS_NOT_AT_END;
  // Counted anew from the file size, so the limit is not tested against an outdated total.
  uint32_t used = RecomputeTotal(tbh);
  uint64_t blocks = TB_NO_LIMIT;
  if (limitMB >= 0) {
    uint64_t clusters = static_cast<uint64_t>(limitMB) * (kMegabyte / tbh->blockSize);
    // The test before the subtraction keeps the unsigned value from wrapping. With 1 MB and blocks
    // of 256 bytes, 4096 less 2 header blocks leaves 4094. A limit equal to the blocks in use is
    // accepted.
    blocks = clusters > HeaderBlocks(tbh) ? clusters - HeaderBlocks(tbh) : 0;
    if (blocks < used || blocks == 0) return BKS_LIMIT_TOO_SMALL;
  }
  return RewriteHeaders(tbh, [&](int, tbPart& part, TbHeader& header) {
    header.flags |= TB_FLAG_VERSION2 | (header.firstBlock == 1 ? TB_FLAG_FIRST_PART : TB_FLAG_CONTINUATION);
    header.version = 3;
    SetOwnName(part, header);
    header.lastBlock = blocks == TB_NO_LIMIT ? TB_NO_LIMIT : header.firstBlock + static_cast<uint32_t>(blocks) - 1;
    return 0;
  });
}

int TbEnableRecovery(tbh_t* tbh, int disable) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  int result = OpenChain(tbh);
  if (result != 0) return result;
  if (tbh->version < 3) return BKS_VERSION_TOO_OLD;
  return RewriteHeaders(tbh, [&](int i, tbPart&, TbHeader& header) {
    // The flag is kept in part 0's header; the other headers are written back as they were read.
    if (i == 0) {
      if (disable == 0) header.flags |= TB_FLAG_RECOVERY;
      else header.flags &= ~TB_FLAG_RECOVERY;
    }
    return 0;
  });
}

int TbConvertHeader(tbh_t* tbh, const TbStamp& stamp) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  int result = OpenChain(tbh);
  if (result != 0) return result;
  if (tbh->version == 3) return BKS_ALREADY_CONVERTED;
  // The given stamp is used only for a file that has neither stamp; otherwise the existing ones go
  // into the converted headers.
  if (tbh->created.IsEmpty() && tbh->modified.IsEmpty()) tbh->created = tbh->modified = stamp;
  // Copied because RewriteHeaders sets the handle's stamps after each part, while all parts
  // converted here should get the same values.
  TbStamp created = tbh->created;
  TbStamp modified = tbh->modified;
  return RewriteHeaders(tbh, [&](int, tbPart& part, TbHeader& header) {
    if (!(header.flags & TB_FLAG_VERSION2)) {
      if ((header.flags & 0xFF) == 0x59) header.flags |= TB_FLAG_SINGLE_FILE;
      header.flags |= TB_FLAG_VERSION2 | (header.firstBlock == 1 ? TB_FLAG_FIRST_PART : TB_FLAG_CONTINUATION);
    }
    // Must come before the version is raised below; a part already at version 3 keeps its own
    // stamps.
    if (header.version < 3) {
      header.created = created;
      header.modified = modified;
    }
    header.version = 3;
    SetOwnName(part, header);
    return 0;
  });
}

int TbSetModificationStamp(tbh_t* tbh, const TbStamp& stamp) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  int result = OpenChain(tbh);
  // A header older than version 3 is left alone and the call answers 0, so success does not prove
  // that a stamp was stored.
  if (result != 0 || tbh->version < 3) return result;
  tbh->modified = stamp;
  return RewriteHeaders(tbh, [&](int, tbPart&, TbHeader& header) {
    header.modified = stamp;
    return 0;
  });
}

// A `clear` of 0 sets the marker and any other value removes it. Each header is synced before the
// next is written. Files older than version 3 answer 0 unchanged.
int TbControlCompleteMarker(tbh_t* tbh, int clear) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  int result = OpenChain(tbh);
  if (result != 0 || tbh->version < 3) return result;
  return RewriteHeaders(
      tbh,
      [&](int, tbPart&, TbHeader& header) {
        if (clear == 0) header.flags |= TB_FLAG_COMPLETE;
        else header.flags &= ~TB_FLAG_COMPLETE;
        return 0;
      },
      true);
}

int TbTruncate(tbh_t* tbh, uint32_t blocks) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  int result = OpenChain(tbh);
  if (result != 0) return result;
  if (tbh->partCount != 1) return BKS_SINGLE_PART;
  int handle = tbh->parts[0]->handle;
  // Emptied before the file shrinks, so that no page of the removed blocks can be served from
  // memory.
  if (tbh->cache != nullptr) tbh->cache->Clear();
  // `blocks` does not include the header: keeping 10 blocks behind 2 header blocks cuts the file
  // at 12.
  result = vioCTruncate(handle, blocks + HeaderBlocks(tbh));
  if (result == 0) result = vioFlush(handle);
  // Forgets the known size even when the truncation failed, so that the next range check cannot
  // rely on the old total.
  tbh->totalBlocks = 0;
  return result;
}

// Answers from the handle without reading the file; a null handle gives a default stamp.
TbStamp TbGetModificationStamp(tbh_t* tbh) { return tbh != nullptr ? tbh->modified : TbStamp{}; }
