// Block files as a whole: creating (BlkGen) and opening (BlkOpen) with their
// parameter blocks, closing, status and extended status, the parameters for
// a copy, and the transaction callback that keeps the store header in step
// with the file transactions.
#include <cstring>
#include <new>

#include "blkcheck.h"
#include "blkinternal.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrimage.h"
#include "zrport.h"
#include "zrsyslog.h"

using namespace blk;

ZrIOCallback::~ZrIOCallback() = default;
int ZrIOCallback::Enter() { return 0; }
int ZrIOCallback::Leave() { return 0; }
int ZrIOCallback::Progress(int64_t) { return 0; }
int ZrIOCallback::Pause() { return 0; }
int ZrIOCallback::Report(int, const char*, const char*) { return 0; }
int32_t ZrIOCallback::Query() { return 0; }
int ZrIOCallback::TextMessage(const char*) { return 0; }
int ZrIOCallback::Event(const ZrLoggableEvent*) { return 0; }

BlkParam::~BlkParam() = default;
BlkRecordProperties::~BlkRecordProperties() = default;
BlkAppChecker::~BlkAppChecker() = default;

// ---- The callback that BlkSetCallback installs in front of the caller's.
// Started saves the handle's dynamic state (one save per transaction level),
// an abort restores it, and the commit rewrites a pending store header.
class BlkTransactionCallback : public TransactionCallback {
 public:
  explicit BlkTransactionCallback(blkh_t* blkh) : blkh_(blkh) {}
  ~BlkTransactionCallback() override {
    while (saved_ != nullptr) Pop();
    Discard(spare_);
    if (blkh_ != nullptr && blkh_->callback == this) blkh_->callback = nullptr;
  }

  int Started(ZrTransactionContext* context) override {
    int saved = blkh_ != nullptr ? Push() : 0;
    int result = TransactionCallback::Started(context);
    return saved < 0 ? saved : result;
  }

  int StartCommitting(ZrTransactionContext* context, int result) override {
    int answer = TransactionCallback::StartCommitting(context, result);
    if (blkh_ != nullptr && Rewrites() && (blkh_->mode & BLK_HANDLE_HEADER_PENDING)) {
      int written = WriteStoreHeader(blkh_, context);
      if (written < 0 && answer >= 0) answer = written;
    }
    return answer;
  }

  int Committed(ZrTransactionContext* context) override {
    if (saved_ != nullptr) Pop();
    if (blkh_ != nullptr && Rewrites()) blkh_->mode &= static_cast<uint16_t>(~BLK_HANDLE_HEADER_PENDING);
    return TransactionCallback::Committed(context);
  }

  int Aborted(ZrTransactionContext* context) override {
    int restored = 0;
    if (blkh_ != nullptr && Rewrites()) {
      ForgetNodes(blkh_);
      blkh_->clusterStart = blkh_->clusterRemaining = 0;
      restored = Restore(context);
    } else if (saved_ != nullptr) {
      Pop();
    }
    int result = TransactionCallback::Aborted(context);
    return restored < 0 ? restored : result;
  }

  void RemoveReferenceTo(void* object) override {
    if (object == blkh_ && blkh_ != nullptr) {
      if (!blkh_->callbackOwned && blkh_->callback == this) blkh_->callback = nullptr;
      blkh_ = nullptr;
    }
    TransactionCallback::RemoveReferenceTo(object);
  }

 private:
  // The handle's dynamic state at the start of a transaction level.
  struct Saved {
    Saved* below;
    unsigned char* header;
    uint32_t dataBlocks, highest, freeBlocks, freeAreas, lastRecoded, storeFlags;
    uint16_t pending;
    uint32_t area;  // the bytes `header` holds
  };

  bool Rewrites() const { return IsWritable(blkh_) && IsStandard(blkh_); }

  // A level takes the state popped last when its header has the same size,
  // so that a run of transactions allocates no state per level.
  int Push() {
    const uint32_t area = HeaderArea(blkh_);
    Saved* saved = spare_;
    if (saved != nullptr && saved->area == area) {
      spare_ = nullptr;
    } else {
      saved = new (std::nothrow) Saved{};
      if (saved != nullptr) saved->header = static_cast<unsigned char*>(zrport::Allocate(area));
      if (saved == nullptr || saved->header == nullptr) {
        delete saved;
        return BKS_NO_MEMORY;
      }
      saved->area = area;
    }
    std::memcpy(saved->header, blkh_->header, area);
    saved->dataBlocks = blkh_->dataBlocks;
    saved->highest = blkh_->highest;
    saved->freeBlocks = blkh_->freeBlocks;
    saved->freeAreas = blkh_->freeAreas;
    saved->lastRecoded = blkh_->lastRecoded;
    saved->storeFlags = blkh_->storeFlags;
    saved->pending = blkh_->mode & BLK_HANDLE_HEADER_PENDING;
    saved->below = saved_;
    saved_ = saved;
    return 0;
  }

  void Pop() {
    Saved* saved = saved_;
    saved_ = saved->below;
    if (spare_ == nullptr) {
      spare_ = saved;
      return;
    }
    Discard(saved);
  }

  static void Discard(Saved* saved) {
    if (saved == nullptr) return;
    zrport::Free(saved->header);
    delete saved;
  }

  // Back to the state saved when the transaction began: its writes to the
  // file are gone, so the header image, counters and pending flag return
  // with them. Without a saved state the store header is read again.
  int Restore(ZrTransactionContext* context) {
    if (saved_ == nullptr) {
      int result = ReadStoreHeader(blkh_, context);
      if (result == 0) TakeDynamicFields(blkh_);
      blkh_->mode &= static_cast<uint16_t>(~BLK_HANDLE_HEADER_PENDING);
      return result;
    }
    std::memcpy(blkh_->header, saved_->header, HeaderArea(blkh_));
    blkh_->dataBlocks = saved_->dataBlocks;
    blkh_->highest = saved_->highest;
    blkh_->freeBlocks = saved_->freeBlocks;
    blkh_->freeAreas = saved_->freeAreas;
    blkh_->lastRecoded = saved_->lastRecoded;
    blkh_->storeFlags = saved_->storeFlags;
    blkh_->mode = static_cast<uint16_t>((blkh_->mode & ~BLK_HANDLE_HEADER_PENDING) | saved_->pending);
    Pop();
    return 0;
  }

  blkh_t* blkh_;
  Saved* saved_ = nullptr;
  Saved* spare_ = nullptr;  // the state popped last, kept for the next level
};

namespace {

const char kTemporaryTemplate[] = "BFXXXXXX";

bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint8_t Log2(uint32_t value) {
  uint8_t shift = 0;
  while ((value >>= 1) != 0) ++shift;
  return shift;
}

// The sharing default: a writer gets others-may-read with shared access and
// exclusive without; a reader others-may-read-and-write, or others-may-read.
uint16_t WithSharing(uint16_t mode) {
  if (mode & BLK_SHARE_MASK) return mode;
  if (mode & BLK_WRITE) return mode | ((mode & BLK_SHARED_ACCESS) ? BLK_SHARE_READ : BLK_SHARE_EXCLUSIVE);
  return mode | ((mode & BLK_SHARED_ACCESS) ? BLK_SHARE_ALL : BLK_SHARE_READ);
}

blkh_t* NewHandle() {
  blkh_t* blkh = static_cast<blkh_t*>(zrport::Allocate(sizeof(blkh_t)));
  if (blkh == nullptr) return nullptr;
  std::memset(static_cast<void*>(blkh), 0, sizeof(blkh_t));
  blkh->lock = new (std::nothrow) ZrMTObj;
  if (blkh->lock == nullptr) {
    zrport::Free(blkh);
    return nullptr;
  }
  return blkh;
}

// The values that follow from the block size: S, the shift, the header image.
int SetBlockSize(blkh_t* blkh, uint32_t blockSize) {
  if (!PowerOfTwo(blockSize) || blockSize < 4 || blockSize > TB_MAX_BLOCK_SIZE) return BLK_BAD_BLOCK_SIZE;
  blkh->blockSize = blockSize;
  blkh->blockShift = Log2(blockSize);
  uint32_t area = blockSize > BLK_HEADER_AREA ? blockSize : BLK_HEADER_AREA;
  blkh->headerBlocks = static_cast<uint8_t>(area / blockSize);
  blkh->nodeBlocks = blkh->headerBlocks;
  blkh->header = static_cast<unsigned char*>(zrport::Allocate(area));
  if (blkh->header == nullptr) return BKS_NO_MEMORY;
  std::memset(blkh->header, 0, area);
  return 0;
}

// The values that follow from the storage format.
void SetFormat(blkh_t* blkh, uint8_t storageFormat) {
  blkh->storageFormat = storageFormat;
  blkh->recHdSize = static_cast<uint8_t>(BlkRecordHeaderSize(storageFormat));
  blkh->nodeLength = HeaderArea(blkh) - blkh->recHdSize;
}

void FreeHandle(blkh_t*& blkh) {
  if (blkh == nullptr) return;
  if (blkh->callback != nullptr) {
    // A callback kept by the handle itself (no transaction link) goes with it;
    // one held by the link only forgets the handle.
    if (blkh->callbackOwned) delete blkh->callback;
    else blkh->callback->RemoveReferenceTo(blkh);
  }
  zrport::Free(blkh->header);
  zrport::Free(blkh->nodeCache[0].bytes);
  zrport::Free(blkh->nodeCache[1].bytes);
  zrport::Free(blkh->recordBuffer);
  delete blkh->lock;
  zrport::Free(blkh);
  blkh = nullptr;
}

FileTransactionManager* FileManagerOf(TransactionManager* manager) {
  return manager != nullptr ? manager->cast2FileTransactionManager() : nullptr;
}

// Step 7 of BlkGen: the initial size and the whole store header.
int Initialise(blkh_t* blkh, uint32_t initialBlocks, bool fast) {
  if (fast) TbSetFullInit(blkh->tbh, 0);
  uint32_t position = 1;
  int result = _TbGrow(blkh->tbh, position, blkh->headerBlocks + initialBlocks);
  if (result == 0) {
    unsigned char order = BlkFormatOrder(blkh->storageFormat);
    std::memset(blkh->header, 0, HeaderArea(blkh));
    blkh->header[BLK_SH_FORMAT] = blkh->storageFormat;
    blkh->header[BLK_SH_INTERRUPTED] = 0;
    ShortStore(blkh->header + BLK_SH_GROWTH, &blkh->growthStep, order, 1);
    HeaderPut32(blkh, BLK_SH_VERSION, blkh->version);
    HeaderPut32(blkh, BLK_SH_FORMAT_NUMBER, BLK_FORMAT_NUMBER);
    HeaderPut32(blkh, BLK_SH_NODE_LENGTH, blkh->nodeLength);
    if (blkh->version >= 2) HeaderPut32(blkh, BLK_SH_FSP_KIND, blkh->fspKind);
    result = WriteStoreHeader(blkh, nullptr);
  }
  if (fast) TbSetFullInit(blkh->tbh, 1);
  return result;
}

// The key "disableBlkChecksums" of section "debug".
bool ChecksumsDisabled() {
  unsigned short disabled = 0;
  const char* section[] = {"debug", nullptr};
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
    config->Get("disableBlkChecksums", disabled, section);
  return disabled != 0;
}

// Step 4 and 5 of BlkOpen: the store header and the values taken from it.
// A failed read's own code goes to the parameters.
int TakeStoreHeader(blkh_t* blkh, BlkOpenParam& param) {
  const uint8_t checksums = param.checksums;
  int result = ReadStoreHeader(blkh, nullptr, &param.headerReadFailure);
  if (result != 0) return result;
  uint8_t format = blkh->header[BLK_SH_FORMAT];
  if (!BlkKnownFormat(format)) return BLK_HEADER_UNREADABLE;
  SetFormat(blkh, format);
  uint32_t number = HeaderGet32(blkh, BLK_SH_FORMAT_NUMBER);
  blkh->version = HeaderGet32(blkh, BLK_SH_VERSION);
  if (number < BLK_FORMAT_NUMBER || blkh->version == 0) return BKS_VERSION_TOO_OLD;
  if (number > BLK_FORMAT_NUMBER || blkh->version > BLK_STORE_VERSION) return BLK_TOO_NEW;
  if (blkh->header[BLK_SH_INTERRUPTED] != 0) {
    if (!(blkh->mode & BLK_HANDLE_TOLERANT)) return BLK_INTERRUPTED;
    blkh->mode |= BLK_HANDLE_INTERRUPTED;
  }
  uint16_t growth = 0;
  ShortStore(&growth, blkh->header + BLK_SH_GROWTH, BlkFormatOrder(format), 1);
  blkh->growthStep = growth;
  TakeDynamicFields(blkh);
  blkh->seqPos = 0;
  blkh->checksums = checksums != 0 && blkh->version > 4 && !ChecksumsDisabled();
  if (blkh->version == 1) {
    blkh->fixedLimit = static_cast<uint16_t>(BlkV1FixedLimit(blkh->blockSize));
    blkh->fspKind = BLK_FSP_V1;
  } else {
    blkh->fixedLimit = BLK_FIXED_LIMIT;
    blkh->fspKind = BLK_FSP_PLAIN;
    if (blkh->version >= 4) blkh->fspKind = HeaderGet32(blkh, BLK_SH_FSP_KIND);
    if (blkh->fspKind != BLK_FSP_PLAIN && blkh->fspKind != BLK_FSP_MERGING) return BLK_HEADER_UNREADABLE;
  }
  // Nodes of another length than the format gives would be read past their end.
  if (HeaderGet32(blkh, BLK_SH_NODE_LENGTH) != blkh->nodeLength) return BLK_HEADER_UNREADABLE;
  blkh->headerCached = (blkh->mode & (BLK_WRITE | BLK_HANDLE_TOLERANT)) != 0;
  return 0;
}

}  // namespace

int BlkGen(blkh_t*& blkh, const char* name, BlkCreateParam*& param, TransactionManager* manager) {
  blkh = nullptr;
  if (param == nullptr) {
    param = new (std::nothrow) BlkCreateParam;
    return param != nullptr ? BLK_DEFAULT_PARAM : BKS_NO_MEMORY;
  }
  // 1. Mode and store kind.
  uint16_t mode = param->mode;
  if ((mode & (BLK_READ | BLK_WRITE)) == 0 || (mode & BLK_MODE_FORBIDDEN)) return BKS_NO_ACCESS_MODE;
  if ((mode & BLK_STORE_KIND_MASK) == 0) mode |= BLK_STORE_STANDARD;
  if ((mode & BLK_STORE_RAW) && (param->storageFormat != BLK_FORMAT_RAW || param->compression != 0))
    return BLK_BAD_LENGTH;
  char temporary[BKS_MAX_PATH];
  if (mode & BLK_STORE_TEMPORARY) {
    const char* pattern = name != nullptr ? name : kTemporaryTemplate;
    size_t length = std::strlen(pattern);
    if (length < 8 || length >= sizeof temporary || std::strcmp(pattern + length - 6, "XXXXXX") != 0)
      return BKS_NOT_FOUND;
    std::memcpy(temporary, pattern, length + 1);
    if (bkstmpname(temporary) == nullptr) return BKS_NOT_FOUND;
    name = temporary;
  }
  if (name == nullptr) return BKS_NOT_FOUND;
  // 2. The handle. A block file is created with write access: its store
  // header is written at once.
  blkh = NewHandle();
  if (blkh == nullptr) return BKS_NO_MEMORY;
  blkh->encryption = param->encryption;
  blkh->behaviour = param->behaviour;
  mode = WithSharing(mode) | BLK_WRITE;
  if (mode & BLK_TOLERATE_INTERRUPTION) mode |= BLK_HANDLE_TOLERANT;
  blkh->mode = mode;
  // 3. Store version, free-space kind, checksums, store flags.
  uint32_t version = param->version;
  if (version == 0) version = 1;
  if (version == 2 || version > BLK_STORE_VERSION) version = BLK_STORE_VERSION;
  blkh->version = version;
  blkh->fspKind = version == 1 ? BLK_FSP_V1 : version <= 3 ? BLK_FSP_PLAIN : BLK_FSP_MERGING;
  blkh->checksums = param->checksums != 0 && version > 4;
  if (version == 7 && param->encryption != nullptr) blkh->storeFlags |= BLK_STORE_ENCRYPTED;
  blkh->compress = param->compression == 1 ? 1 : 0;
  // 4. Block size, record header and S.
  int result = BlkKnownFormat(param->storageFormat) ? SetBlockSize(blkh, param->blockSize) : BLK_BAD_LENGTH;
  if (result == 0) {
    SetFormat(blkh, param->storageFormat);
    if (blkh->blockSize < blkh->recHdSize) result = BLK_BAD_BLOCK_SIZE;
  }
  if (result != 0) {
    FreeHandle(blkh);
    return result;
  }
  blkh->fixedLimit = static_cast<uint16_t>(version == 1 ? BlkV1FixedLimit(blkh->blockSize) : BLK_FIXED_LIMIT);
  // 5. Initial size and growth step.
  uint64_t initialBytes = uint64_t{param->initialSize < 2 ? 2 : param->initialSize} * BLK_HEADER_AREA;
  initialBytes = initialBytes > blkh->blockSize ? initialBytes - blkh->blockSize : 0;
  if (initialBytes < blkh->blockSize) initialBytes = blkh->blockSize;
  uint64_t initialBlocks = initialBytes / blkh->blockSize;
  initialBlocks = initialBlocks > blkh->headerBlocks ? initialBlocks - blkh->headerBlocks : 0;
  if (initialBlocks > 0xFFFFFFFFu - 0x10000u) initialBlocks = 0xFFFFFFFFu - 0x10000u;
  blkh->dataBlocks = static_cast<uint32_t>(initialBlocks);
  uint32_t growth = param->growthStep < 2 ? 2 : param->growthStep > 0x8000 ? 0x8000 : param->growthStep;
  blkh->growthStep = static_cast<uint16_t>(growth);
  blkh->headerCached = 1;
  // 6. The logical file.
  int32_t tbMode = mode & (BLK_READ | BLK_WRITE | BLK_SHARE_MASK | BLK_SHARED_ACCESS);
  result = TbCreate(name, tbMode, blkh->blockSize, param->headerFlags | TB_FLAG_BLOCK_FILE, param->sizeLimitMB,
                    param->headerVersion, param->created, FileManagerOf(manager), blkh->tbh);
  if (result < 0) {
    blkh->tbh = nullptr;
    FreeHandle(blkh);
    return result;
  }
  blkh->manager = manager;
  // 7. Growth and the store header inside one automatic transaction.
  {
    ZrAutoTxn transaction(nullptr, manager);
    result = Initialise(blkh, blkh->dataBlocks, param->fastPreallocation != 0);
    result = transaction.Check(result);
  }
  // 8. A failure removes every part again.
  if (result < 0) {
    TbDelete(blkh->tbh);
    FreeHandle(blkh);
    return result;
  }
  return Finish(blkh, result);
}

int BlkOpen(blkh_t*& blkh, const char* name, BlkOpenParam*& param, TransactionManager* manager) {
  blkh = nullptr;
  if (param == nullptr) {
    param = new (std::nothrow) BlkOpenParam;
    return param != nullptr ? BLK_DEFAULT_PARAM : BKS_NO_MEMORY;
  }
  param->headerReadFailure = 0;
  // 1. Mode.
  uint16_t mode = param->mode;
  if ((mode & (BLK_READ | BLK_WRITE)) == 0 || (mode & BLK_MODE_FORBIDDEN) || (mode & BLK_STORE_RAW))
    return BKS_NO_ACCESS_MODE;
  blkh = NewHandle();
  if (blkh == nullptr) return BKS_NO_MEMORY;
  mode = WithSharing(mode);
  // 2. The logical file.
  uint32_t blockSize = 0, flags = 0;
  int attached = TbOpen(name, mode & 0x41FF, blockSize, flags, FileManagerOf(manager), blkh->tbh);
  if (attached < 0) {
    blkh->tbh = nullptr;
    FreeHandle(blkh);
    return attached == BKS_LOCK_VIOLATION ? BKS_DRIVE_LOCKED : attached;
  }
  blkh->manager = manager;
  // 3. Store kind and tolerance; the geometry of the block size.
  mode = static_cast<uint16_t>((mode & ~BLK_STORE_KIND_MASK) | BLK_STORE_STANDARD);
  if (mode & BLK_TOLERATE_INTERRUPTION) mode |= BLK_HANDLE_TOLERANT;
  blkh->mode = mode;
  blkh->encryption = param->encryption;
  blkh->behaviour = param->behaviour;
  blkh->compress = param->compression == 1 ? 1 : 0;
  // 4, 5. The store header, read only from a file of the block store.
  int result = SetBlockSize(blkh, blockSize);
  if (result == 0) result = (flags & TB_FLAG_BLOCK_FILE) ? TakeStoreHeader(blkh, *param) : BKS_NOT_BLOCK_FILE;
  // 6. The block size holds the record header of the file's format.
  if (result == 0 && blkh->blockSize < blkh->recHdSize) result = BLK_BAD_BLOCK_SIZE;
  // 7. The size repair.
  if (result == 0) result = BlkReorg(blkh, nullptr, nullptr);
  if (result < 0) {
    TbClose(blkh->tbh);
    FreeHandle(blkh);
    return result;
  }
  param->headerFlags = flags;
  param->storageFormat = blkh->storageFormat;
  return Finish(blkh, attached > 0 ? attached : 0);
}

int BlkClose(blkh_t*& blkh) {
  if (blkh == nullptr) return BKS_NOT_FOUND;
  int result = 0;
  if ((blkh->mode & BLK_HANDLE_HEADER_PENDING) && IsWritable(blkh)) result = WriteStoreHeader(blkh, nullptr);
  if (blkh->callback != nullptr) blkh->callback->RemoveReferenceTo(blkh);
  int closed = TbClose(blkh->tbh);
  FreeHandle(blkh);
  return result < 0 ? result : closed;
}

int BlkFlush(blkh_t* blkh) { return Finish(blkh, TbFlush(blkh->tbh)); }
int BlkSync(blkh_t*) { return 0; }

int BlkShrinkMemory(blkh_t* blkh, int) {
  zrport::Free(blkh->recordBuffer);
  blkh->recordBuffer = nullptr;
  blkh->recordBufferSize = 0;
  for (BlkNodeCacheEntry& entry : blkh->nodeCache) {
    zrport::Free(entry.bytes);
    entry.bytes = nullptr;
    entry.id = 0;
  }
  return 0;
}

int BlkIsZARNFile(const char* path, uint32_t& flags) { return TbTestHeader(path, flags); }
TbStamp BlkGetModificationStamp(blkh_t* blkh) { return TbGetModificationStamp(blkh->tbh); }

int BlkDestroyParam(blkh_t*, BlkParam* param) {
  delete param;
  return 0;
}

int BlkSetCallback(blkh_t* blkh, TransactionCallback* callback) {
  BlkTransactionCallback* wrapper = new (std::nothrow) BlkTransactionCallback(blkh);
  if (wrapper == nullptr) return Finish(blkh, BKS_NO_MEMORY);
  wrapper->SetNext(callback);
  if (blkh->tbh->transaction != nullptr) {
    // The link destroys the wrapper it held before.
    blkh->tbh->transaction->SetCallback(wrapper);
    blkh->callbackOwned = 0;
  } else {
    if (blkh->callback != nullptr && blkh->callbackOwned) delete blkh->callback;
    blkh->callbackOwned = 1;
  }
  blkh->callback = wrapper;
  return Finish(blkh, 0);
}

namespace blk {

TransactionCallback* ChainCallback(blkh_t* blkh, TransactionCallback* next) {
  return blkh->callback != nullptr ? blkh->callback->SetNext(next) : nullptr;
}

}  // namespace blk

TransactionCallback* BlkGetCallback(blkh_t* blkh) {
  return blkh->callback != nullptr ? blkh->callback->GetNext() : nullptr;
}

int BlkTransactionLevel(blkh_t* blkh) {
  return blkh->manager != nullptr ? blkh->manager->GetTransactionLevel() : 0;
}

ZrIOCallback* BlkSetIOCallback(blkh_t* blkh, ZrIOCallback* callback) {
  ZrIOCallback* previous = blkh->tbh->ioCallback;
  blkh->tbh->ioCallback = callback;
  return previous;
}

int BlkStatus(blkh_t* blkh, BlkStateParam*& state, ZrTransactionContext* context) {
  if (state == nullptr) {
    state = new (std::nothrow) BlkStateParam;
    return Finish(blkh, state != nullptr ? BLK_DEFAULT_PARAM : BKS_NO_MEMORY);
  }
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  TbStatusInfo physical;
  if ((result = TbStatus(blkh->tbh, physical)) != 0) return Finish(blkh, result);
  state->version = blkh->version;
  state->mode = blkh->mode;
  state->storageFormat = blkh->storageFormat;
  state->compression = blkh->compress;
  state->blockSize = static_cast<uint16_t>(blkh->blockSize);
  uint64_t size = (uint64_t{blkh->headerBlocks} + blkh->dataBlocks) * blkh->blockSize + BLK_HEADER_AREA;
  state->fileSize = static_cast<uint32_t>(size);
  state->fileSizeHigh = static_cast<uint32_t>(size >> 32);
  state->highest = blkh->highest;
  state->growthStep = blkh->growthStep;
  state->recHdSize = blkh->recHdSize;
  state->freeBlocks = blkh->freeBlocks;
  state->dataBlocks = blkh->dataBlocks;
  state->fspKind = blkh->fspKind;
  state->checksums = blkh->checksums;
  state->lastRecoded = blkh->lastRecoded;
  state->storeFlags = blkh->storeFlags;
  state->headerVersion = physical.version;
  state->created = physical.created;
  state->modified = physical.modified;
  return Finish(blkh, 0);
}

namespace {

// The free areas that start at `id`, one after another: their blocks.
int FreeRunAt(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint64_t& blocks, unsigned char* block) {
  blocks = 0;
  while (id <= blkh->highest) {
    rechead head;
    int result = ReadHead(blkh, context, id, head, block);
    if (result == BLK_CORRUPT) return 0;
    if (result != 0) return result;
    if (head.kind != BLK_KIND_FREE || head.length < blkh->blockSize) return 0;
    uint32_t count = head.length / blkh->blockSize;
    blocks += count;
    if (uint64_t{id} + count > 0xFFFFFFFFu) return 0;
    id += count;
  }
  return 0;
}

}  // namespace

int BlkStatusExtended(blkh_t* blkh, BlkStateExtParam*& state, ZrTransactionContext* context) {
  if (state == nullptr) {
    state = new (std::nothrow) BlkStateExtParam;
    return Finish(blkh, state != nullptr ? BLK_DEFAULT_PARAM : BKS_NO_MEMORY);
  }
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  uint32_t options = state->options;
  *state = BlkStateExtParam{};
  state->options = options;
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return Finish(blkh, BKS_NO_MEMORY);
  const bool freeFigures = blkh->version >= 3;
  Progress progress(blkh, blkh->highest);
  uint64_t lastFreeEnd = 0;
  for (uint64_t id = 1; id <= blkh->highest;) {
    if ((result = progress.Step(static_cast<uint32_t>(id))) != 0) return Finish(blkh, result);
    rechead head;
    result = ReadHead(blkh, context, static_cast<uint32_t>(id), head, block.Bytes());
    if (result == BLK_CORRUPT) {
      ++id;
      continue;
    }
    if (result != 0) return Finish(blkh, result);
    uint8_t kind = head.kind & static_cast<uint8_t>(~BLK_KIND_CHECKSUM);
    if (kind == BLK_KIND_FREE && head.length >= blkh->blockSize) {
      uint32_t count = head.length / blkh->blockSize;
      if (freeFigures) {
        ++state->freeAreas;
        state->freeBlocks += count;
        if (lastFreeEnd != 0 && lastFreeEnd == id - 1) ++state->adjacentFreeAreas;
        if (options & 1) {
          bool listed = false;
          if ((result = IsListed(blkh, context, head.id, count, head.tail, listed)) != 0) return Finish(blkh, result);
          if (!listed) ++state->unlistedFreeAreas;
        }
      }
      id += count;
      lastFreeEnd = id - 1;
    } else if (kind == BLK_KIND_INTERNAL) {
      ++state->nodes;
      state->nodeBlocks += blkh->nodeBlocks;
      id += blkh->nodeBlocks;
    } else if (IsUser(head.kind) && CheckRun(blkh, head) == 0) {
      uint64_t further = FurtherBlocks(blkh, head.length, DataOffset(blkh, head));
      ++state->userRecords;
      state->userBlocks += static_cast<uint32_t>(further + 1);
      if (head.tail != 0 && head.tail != head.id + 1 && further > 0) {
        ++state->distributedRecords;
        uint64_t room = 0;
        if ((result = FreeRunAt(blkh, context, head.id + 1, room, block.Bytes())) != 0) return Finish(blkh, result);
        if (room >= further) ++state->distributedWithRoom;
        ++id;
      } else {
        id += further + 1;
      }
    } else {
      ++id;
    }
  }
  if (!freeFigures) {
    // Old files mark no free areas reliably: the checker counts the lists.
    uint32_t problems = 0;
    result = BlkCheck(blkh, state->freeAreas, state->freeBlocks, problems, blkh->tbh->ioCallback, context);
    if (result != 0) return Finish(blkh, result);
  }
  progress.End();
  return Finish(blkh, 0);
}

int BlkComputeParamFromStatus(const BlkStateParam* state, BlkCreateParam*& param, int) {
  if (state == nullptr) return BKS_INVALID_ACCESS;
  int result = 0;
  if (param == nullptr) {
    param = new (std::nothrow) BlkCreateParam;
    if (param == nullptr) return BKS_NO_MEMORY;
    result = BLK_DEFAULT_PARAM;
  }
  param->blockSize = state->blockSize;
  param->growthStep = state->growthStep;
  uint64_t used = state->highest;
  if (state->version > 2) used = used > state->freeBlocks ? used - state->freeBlocks : 0;
  uint64_t units = used * state->blockSize / BLK_HEADER_AREA;
  uint64_t initial = (units + 1) / 16;
  initial += initial & 1;
  if (initial < 512) initial = 512;
  if (initial > 0x400000) initial = 0x400000;
  param->initialSize = static_cast<uint32_t>(initial);
  return result;
}
