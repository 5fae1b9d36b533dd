// The block and record store: variable-length records kept in a logical block
// file, addressed for life by the block id where they start. This header holds
// the open handle blkh_t, the parameter and state blocks, the I/O callback, and
// the functions (Blk...) that create, open, query and close block files and
// create, update, read and delete their records.
#ifndef BLK_H
#define BLK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "blkformat.h"
#include "tbfile.h"
#include "transact.h"
#include "zrencrypt.h"

class MemFile;
class ZrLoggableEvent;
class ZrMTObj;
class ZrTransactionContext;
class BlkTransactionCallback;

// ---- Mode bits (u16) of create and open.
const uint16_t BLK_READ = 0x0001;
const uint16_t BLK_WRITE = 0x0002;
const uint16_t BLK_MODE_FORBIDDEN = 0x000C;        // append and create-new: not allowed
const uint16_t BLK_SHARE_MASK = 0x0070;
const uint16_t BLK_SHARE_EXCLUSIVE = 0x0010;       // others may neither read nor write
const uint16_t BLK_SHARE_READ = 0x0020;            // others may read
const uint16_t BLK_SHARE_ALL = 0x0040;             // others may read and write
const uint16_t BLK_TOLERATE_INTERRUPTION = 0x0100; // open a file whose interruption mark is set
const uint16_t BLK_STORE_KIND_MASK = 0x0E00;
const uint16_t BLK_STORE_STANDARD = 0x0200;        // set at every open and by default at creation
const uint16_t BLK_STORE_TEMPORARY = 0x0400;       // create under a temporary name
const uint16_t BLK_STORE_RAW = 0x0800;             // only storage format 4 without compression
const uint16_t BLK_SHARED_ACCESS = 0x4000;
// Bits the handle adds to the mode.
const uint16_t BLK_HANDLE_TOLERANT = 0x0080;        // from BLK_TOLERATE_INTERRUPTION
const uint16_t BLK_HANDLE_HEADER_PENDING = 0x1000;  // the store header must be rewritten
const uint16_t BLK_HANDLE_INTERRUPTED = 0x2000;     // the interruption mark was seen at open

// ---- Behaviour flags of the parameter blocks.
const uint32_t BLK_BEHAVIOUR_NO_MERGE = 0x1;       // free areas are not merged with their neighbours
const uint32_t BLK_BEHAVIOUR_PLAIN_VIA_FILE = 0x2; // plain-buffer creation goes through a MemFile

// The callback of one open file for progress, reports and events of the
// storage library. The library calls only Progress, Report and Event.
class ZrIOCallback {
 public:
  virtual ~ZrIOCallback();
  virtual int Enter();
  virtual int Leave();
  // A percentage; a nonzero answer cancels the running operation.
  virtual int Progress(int64_t percent);
  virtual int Pause();
  // A code, a text and the name of the reporting step; the answer steers the checker.
  virtual int Report(int code, const char* text, const char* step);
  virtual int32_t Query();
  virtual int TextMessage(const char* text);
  // A text-message, resource-failure or other error event of the library.
  virtual int Event(const ZrLoggableEvent* event);
};

// ---- Parameter and state blocks. A call given a null block allocates one
// with the defaults, returns it and answers BLK_DEFAULT_PARAM (331).
class BlkParam {
 public:
  BlkParam() = default;
  BlkParam(const BlkParam&) = default;
  BlkParam& operator=(const BlkParam&) = default;
  virtual ~BlkParam();
  virtual int GetID() const = 0;

  int32_t reserved = 0;
  ZrEncryption* encryption = nullptr;  // null for plain files; not owned
};

class BlkCreateParam : public BlkParam {
 public:
  int GetID() const override { return 1; }

  uint32_t version = BLK_STORE_VERSION;  // 0 becomes 1; 2 and above 7 become 7
  uint32_t blockSize = 64;
  uint32_t initialSize = 10;             // in 512-byte units
  uint32_t growthStep = 10;              // in 512-byte units, 2 .. 0x8000
  uint8_t storageFormat = BLK_FORMAT_LITTLE;
  uint8_t compression = 0;
  uint16_t mode = BLK_READ;
  uint32_t behaviour = 0;
  uint32_t headerFlags = 0;              // the creator's physical header flags
  int32_t sizeLimitMB = -1;
  uint32_t fspKind = BLK_FSP_MERGING;    // the version decides the kind
  uint8_t checksums = 1;
  uint32_t headerVersion = 3;            // of the physical header
  uint32_t reserved2 = 0;
  TbStamp created{};                     // empty: none
  uint32_t fastPreallocation = 0;        // nonzero: growth at creation is not filled
};

class BlkOpenParam : public BlkParam {
 public:
  int GetID() const override { return 2; }

  uint8_t compression = 0;
  uint32_t behaviour = 0;
  uint32_t headerFlags = 0;   // out: the physical header flags
  uint8_t storageFormat = 0;  // out
  uint8_t checksums = 1;
  uint16_t mode = BLK_READ;
  // Out: when the open answers BLK_HEADER_UNREADABLE because the read of
  // the store header failed, that read's own code (a failure of the device,
  // say, which tells nothing of the header's bytes); else 0.
  int32_t headerReadFailure = 0;
};

class BlkStateParam : public BlkParam {
 public:
  int GetID() const override { return 0x10; }

  uint32_t version = 0;
  uint16_t mode = 0;
  uint8_t storageFormat = 0;
  uint8_t compression = 0;
  uint16_t blockSize = 0;
  uint32_t fileSize = 0;       // ((S + data blocks) x block size) + 512, low 32 bits
  uint32_t fileSizeHigh = 0;   // and its high part
  uint32_t highest = 0;
  uint16_t growthStep = 0;
  uint8_t recHdSize = 0;
  uint32_t freeBlocks = 0;
  uint32_t dataBlocks = 0;
  uint32_t fspKind = 0;
  uint8_t checksums = 0;
  uint32_t lastRecoded = 0;
  uint32_t storeFlags = 0;
  uint32_t headerVersion = 0;
  TbStamp created{};
  TbStamp modified{};
};

class BlkStateExtParam : public BlkParam {
 public:
  int GetID() const override { return 0x11; }

  uint32_t options = 0;               // bit 0: look every free area up in its list
  uint32_t nodes = 0;
  uint32_t nodeBlocks = 0;
  uint32_t userRecords = 0;
  uint32_t distributedRecords = 0;
  uint32_t distributedWithRoom = 0;   // head directly followed by free areas with room for the whole record
  uint32_t userBlocks = 0;
  uint32_t freeAreas = 0;
  uint32_t adjacentFreeAreas = 0;     // free areas directly following another free area
  uint32_t freeBlocks = 0;
  uint32_t unlistedFreeAreas = 0;     // free areas missing from their lists
};

// A record header as BlkRecordInfo reports it.
class BlkRecordProperties {
 public:
  virtual ~BlkRecordProperties();
  uint32_t id = 0;
  uint32_t tail = 0;
  uint32_t length = 0;
  uint8_t check = 0;
  uint8_t kind = 0;
};

// A validator of a record's leading data bytes, passed to reads, updates and
// deletes; a negative answer of Check stops the operation with that code.
class BlkAppChecker {
 public:
  virtual ~BlkAppChecker();
  virtual uint32_t WantedLength() = 0;
  virtual int Check(const unsigned char* data, uint32_t length) = 0;
};

// One free-space node as _fspload hands it out.
struct BlkFspNodeInfo {
  uint32_t count;
  uint32_t next;
};
// A version-1 root item.
struct BlkFspRootItem {
  uint32_t count;
  uint32_t head;
};
// A variable-list entry.
struct BlkFspPair {
  uint32_t size;
  uint32_t id;
};

// The two free-space nodes read last.
struct BlkNodeCacheEntry {
  uint32_t id;            // 0: empty
  unsigned char* bytes;   // the whole node, max(512, block size) bytes
};

// An open block file.
struct blkh_t {
  tbh_t* tbh;
  uint16_t mode;              // BLK_* mode bits and BLK_HANDLE_* bits
  uint8_t storageFormat;
  uint32_t blockSize;
  uint32_t nodeLength;        // data length of a free-space node
  uint32_t dataBlocks;
  uint32_t highest;           // highest block id in use
  uint32_t freeBlocks;
  uint32_t freeAreas;
  uint16_t growthStep;        // in 512-byte units
  uint8_t headerCached;
  unsigned char* header;      // the store header, max(512, block size) bytes
  BlkNodeCacheEntry nodeCache[2];
  unsigned char* recordBuffer;
  uint32_t recordBufferSize;
  uint16_t fixedLimit;        // 63, or in version 1 derived from the header size
  int16_t lastError;
  uint8_t blockShift;
  uint8_t headerBlocks;       // S
  uint8_t recHdSize;
  uint8_t nodeBlocks;         // blocks per node
  uint32_t version;
  uint32_t behaviour;
  uint32_t fspKind;
  uint8_t checksums;
  uint8_t compress;
  uint32_t lastRecoded;
  uint32_t storeFlags;
  ZrEncryption* encryption;
  uint32_t seqPos;
  uint32_t clusterStart;
  uint32_t clusterRemaining;
  TransactionManager* manager;        // the manager the file was created or opened with
  BlkTransactionCallback* callback;   // the installed wrapper, null when none
  uint8_t callbackOwned;              // the handle keeps it (no transaction link)
  uint8_t linkCount;                  // of the record store objects sharing the file
  ZrMTObj* lock;                      // their lock object, made and destroyed with the handle

  // ---- The free-space management as its walkers read it.
  // Entry `index` of the root table (versions 2 to 7).
  int _fspGetRootItemN(int index, uint32_t& value) const;
  // Version-1 root item `index`; `last` tells whether it is the one of all larger sizes.
  int _fspgetrootitem(int index, BlkFspRootItem& item, int& last) const;
  // Reads node `id` (through the cache) into `node` (max(512, block size)
  // bytes) with its count and next; `variable` selects the capacity checked.
  int _fspload(ZrTransactionContext* context, uint32_t id, unsigned char* node, BlkFspNodeInfo& info,
               int variable = 0);
  int _fspget(const unsigned char* node, const BlkFspNodeInfo& info, uint32_t index, uint32_t& id) const;
  int _fspVget(const unsigned char* node, const BlkFspNodeInfo& info, uint32_t index, BlkFspPair& pair) const;
};

// ---- Creating, opening and closing.
int BlkGen(blkh_t*& blkh, const char* name, BlkCreateParam*& param, TransactionManager* manager);
// 0, or the positive answer of the manager's attach (2252 after a recovery).
int BlkOpen(blkh_t*& blkh, const char* name, BlkOpenParam*& param, TransactionManager* manager);
// Rewrites a pending store header, closes the file and frees the handle;
// the store header's result.
int BlkClose(blkh_t*& blkh);
int BlkFlush(blkh_t* blkh);
int BlkSync(blkh_t* blkh);
int BlkShrinkMemory(blkh_t* blkh, int level);
int BlkIsZARNFile(const char* path, uint32_t& flags);
TbStamp BlkGetModificationStamp(blkh_t* blkh);

// Destroys any parameter block (the handle may be null).
int BlkDestroyParam(blkh_t* blkh, BlkParam* param);
template <typename Param>
int BlkFreeParam(blkh_t* blkh, Param*& param) {
  BlkDestroyParam(blkh, param);
  param = nullptr;
  return 0;
}

// ---- Transactions and callbacks.
// Registers `callback` (owned from now on) with the file's transaction
// manager, wrapped so that the store header follows the transactions.
int BlkSetCallback(blkh_t* blkh, TransactionCallback* callback);
TransactionCallback* BlkGetCallback(blkh_t* blkh);
int BlkTransactionLevel(blkh_t* blkh);
ZrIOCallback* BlkSetIOCallback(blkh_t* blkh, ZrIOCallback* callback);

// ---- Status.
int BlkStatus(blkh_t* blkh, BlkStateParam*& state, ZrTransactionContext* context);
int BlkStatusExtended(blkh_t* blkh, BlkStateExtParam*& state, ZrTransactionContext* context);
int BlkComputeParamFromStatus(const BlkStateParam* state, BlkCreateParam*& param, int ignored);

// ---- Accessors.
uint32_t BlkRecHdSize(const blkh_t* blkh);
uint32_t BlkGetVersion(const blkh_t* blkh);
uint16_t BlkGetMode(const blkh_t* blkh);
uint8_t BlkStorFmt(const blkh_t* blkh);
uint8_t BlkGetCompress(const blkh_t* blkh);
// Values other than 0 and 1 are ignored; the previous value is returned.
uint8_t BlkSetCompress(blkh_t* blkh, uint8_t compress);
uint32_t BlkGetSeqPos(const blkh_t* blkh);
void BlkSetSeqPos(blkh_t* blkh, uint32_t position);
int BlkErr(const blkh_t* blkh);
// Byte 12 of a header carrying BLK_KIND_CHECKSUM, else 0.
uint8_t BlkGetRecordCheckSum(const rechead& head);

// ---- Headers and the core read.
// Reads the header of the record at `id`: -325 for id 0, -324 when the
// stored id differs.
int _blkrhdrd(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, rechead& head);
// Re-reads the dynamic store-header fields unless the header is cached or a
// rewrite is pending.
int BlkHdAkt(blkh_t* blkh, ZrTransactionContext* context);
// Reads the data of the record at `id` into `buffer` (`size` bytes); `kind`
// 0 takes any internal or user record. 0; BLK_BUFFER_SHORT when the buffer is
// too small (`length` tells how much is needed); 4 for a compressed record,
// whose raw bytes are then in the handle's record buffer (`length` of them).
int BlkReadRecordData(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint8_t kind, unsigned char* buffer,
                      uint32_t size, uint32_t& length, rechead& head);

// ---- Storage clusters.
int BlkBeginStorageCluster(blkh_t* blkh, uint32_t blocks, ZrTransactionContext* context);
int BlkEndStorageCluster(blkh_t* blkh, ZrTransactionContext* context);

// ---- Records. Lengths include the room for the record header at the start
// of the buffer or MemFile. The forms without the leading underscore encrypt
// and decrypt with the file's encryption object.
uint32_t BlkCRecSize(const blkh_t* blkh, uint32_t dataLength);
int _BlkMfNew(blkh_t* blkh, uint32_t& id, uint32_t length, MemFile* file, uint8_t kind, ZrTransactionContext* context);
int BlkMfNew(blkh_t* blkh, uint32_t& id, uint32_t length, MemFile* file, uint8_t kind, ZrTransactionContext* context);
int _BlkMfUpd(blkh_t* blkh, uint32_t id, uint32_t length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
              const rechead* head, ZrTransactionContext* context);
int BlkMfUpd(blkh_t* blkh, uint32_t id, uint32_t length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
             const rechead* head, ZrTransactionContext* context);
int _BlkMfRead(blkh_t* blkh, uint32_t id, uint32_t& length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
               const rechead* head, ZrTransactionContext* context);
int BlkMfRead(blkh_t* blkh, uint32_t id, uint32_t& length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
              const rechead* head, ZrTransactionContext* context);
// A hint before a read of record `id`: the processor fetches its first
// blocks from the file's read cache, when it holds them, while the caller
// does other work. Reads and changes nothing, and needs no lock of the file.
void BlkPrefetchRecord(blkh_t* blkh, uint32_t id);
// The same hint for the first `bytes` bytes of the record (header and
// data) as far as they lie in its first block's page: a reader that will
// look at all of a record of known size asks for all of it.
void BlkPrefetchRecord(blkh_t* blkh, uint32_t id, uint32_t bytes);

// Several user records read at once for a caller that looks at their data
// where it lies: each page of the file's blocks that the records start in
// is taken once, and a compact record inside it is left there; one crossing
// its page's end is read on its own into the batch. Entry i answers ids[i]:
// 0 with its data and data length; anything else leaves the record to a
// single read, which reports it as it always does (4 a compressed record,
// BLK_DISTRIBUTED a distributed one, or the error met). Where the file's
// read cache holds a page and no transaction level is open, the records
// are checked and left in the cache's page itself, which stays pinned (its
// bytes unchanged, a store to it meanwhile takes it out of the cache) until
// Release or the next read into the batch; Release must come before the
// file closes. Otherwise the page is copied into the batch. The data stays
// valid until the next read into the batch (in place: until Release).
class BlkRecordBatch {
 public:
  struct Entry {
    const unsigned char* data = nullptr;
    uint32_t length = 0;
    int result = 0;
  };
  BlkRecordBatch() = default;
  BlkRecordBatch(const BlkRecordBatch&) = delete;
  BlkRecordBatch& operator=(const BlkRecordBatch&) = delete;
  ~BlkRecordBatch() { Release(); }
  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
  const Entry& At(uint32_t i) const { return entries_[i]; }
  // Gives the pinned pages back. The entries keep[0..kept) keep their
  // data, copied into the batch where it lay in a page; the data of the
  // other records read in place is no longer valid from then on.
  void Release(const uint32_t* keep = nullptr, size_t kept = 0);
  // Pages held in place now.
  size_t Pinned() const { return pins_.size(); }

 private:
  friend struct BlkRecordReader;
  static constexpr size_t kInPlace = SIZE_MAX;
  // `more` bytes behind the used ones, left as they are (the reads fill
  // them); their offset, or SIZE_MAX without memory.
  size_t Append(size_t more);
  std::vector<Entry> entries_;
  std::vector<size_t> offsets_;  // of each entry's data in bytes_, kInPlace in a pinned page
  std::unique_ptr<unsigned char[]> bytes_;
  size_t used_ = 0;
  size_t room_ = 0;
  tbh_t* file_ = nullptr;         // whose cache holds the pins
  std::vector<uint32_t> pins_;    // the frames of the pinned pages
};
// The records `ids[0..count)` of the class `kind` asks for into `batch`:
// 0, or 1 without entries where the file is encrypted (its records are
// deciphered by the single read).
int BlkReadRecords(blkh_t* blkh, const uint32_t* ids, uint32_t count, uint8_t kind, BlkRecordBatch& batch,
                   ZrTransactionContext* context);
// A record of a batch read found whole: record i of the ids asked for,
// with its data and data length.
struct BlkVisitedRecord {
  const unsigned char* data;
  uint32_t i;
  uint32_t length;
};
// Looks at each record of a batch read as it is read.
class BlkRecordVisitor {
 public:
  virtual ~BlkRecordVisitor() = default;
  // Record i of the ids asked for: result 0 with its data and data length,
  // valid during the call only; else what BlkReadRecords's entry i holds.
  virtual void Record(uint32_t i, const unsigned char* data, uint32_t length, int result) = 0;
  // Records found whole, a run of them in order, as Record takes them with
  // result 0 (their data valid during the call only); by default each one
  // goes to Record.
  virtual void Records(const BlkVisitedRecord* records, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) Record(records[k].i, records[k].data, records[k].length, 0);
  }
};
// The records `ids[0..count)` read as BlkReadRecords reads them, each given
// to `visitor` in order instead of being listed: `batch` holds only the
// pinned pages and copied bytes (until Release or its next read). Records
// found whole in pinned pages are handed over a run at a time (Records),
// the others one by one (Record), all in the order of `ids`. 0, or 1
// without visits where the file is encrypted.
int BlkVisitRecords(blkh_t* blkh, const uint32_t* ids, uint32_t count, uint8_t kind, BlkRecordBatch& batch,
                    BlkRecordVisitor& visitor, ZrTransactionContext* context);
// An earlier hint before BlkPrefetchRecord of `id`: what the cache looks the
// record's page up by is fetched meanwhile. Also without the file's lock.
void BlkPrefetchRecordEntry(blkh_t* blkh, uint32_t id);
// Plain buffers of BlkCRecSize bytes, compact records only.
int _BlkCNew(blkh_t* blkh, uint32_t& id, uint32_t length, unsigned char* buffer, uint8_t kind,
             ZrTransactionContext* context);
int BlkCNew(blkh_t* blkh, uint32_t& id, uint32_t length, unsigned char* buffer, uint8_t kind,
            ZrTransactionContext* context);
int _BlkCUpd(blkh_t* blkh, uint32_t id, uint32_t length, unsigned char* buffer, uint8_t kind,
             ZrTransactionContext* context);
int BlkCUpd(blkh_t* blkh, uint32_t id, uint32_t length, unsigned char* buffer, uint8_t kind,
            ZrTransactionContext* context);
// `length` receives the record length (header and data); 301 when it is
// shorter than the buffer, 302 when longer. A reader going through the
// file in its order names the pages after the record's that it reads
// next (`pagesAhead`): where the record's page comes from the file, the
// missing ones of them come with it in one transfer.
int _BlkCRead(blkh_t* blkh, uint32_t id, uint32_t bufferSize, unsigned char* buffer, uint32_t& length, uint8_t kind,
              ZrTransactionContext* context, uint32_t pagesAhead = 0);
int BlkCRead(blkh_t* blkh, uint32_t id, uint32_t bufferSize, unsigned char* buffer, uint32_t& length, uint8_t kind,
             ZrTransactionContext* context, uint32_t pagesAhead = 0);
int _BlkDelet(blkh_t* blkh, uint32_t id, BlkAppChecker* checker, const rechead* head, ZrTransactionContext* context);
int BlkDelet(blkh_t* blkh, uint32_t id, BlkAppChecker* checker, const rechead* head, ZrTransactionContext* context);
int _BlkCDelet(blkh_t* blkh, uint32_t id, uint32_t length, unsigned char* buffer, ZrTransactionContext* context);
int BlkCDelet(blkh_t* blkh, uint32_t id, uint32_t length, unsigned char* buffer, ZrTransactionContext* context);
// Marks a user record free in place, entering its blocks into no list.
int BlkTagDelet(blkh_t* blkh, ZrTransactionContext* context, uint32_t id);
int BlkRecordInfo(blkh_t* blkh, uint32_t id, BlkRecordProperties& properties, ZrTransactionContext* context);
// Makes the next read of the record fail with -336 (checksums on only).
int BlkInvalidateCrc(blkh_t* blkh, uint32_t id, ZrTransactionContext* context);

// ---- The size repair run by every BlkOpen. After an interrupted run, or
// when the physical size differs from the store header's (unless the
// manager's recovery mode has 0x01), data blocks and highest id become the
// physical size and BlkCheck rebuilds the free-space counters. A physical
// file shorter than recorded gives -338 unless the recovery mode has 0x20,
// or 0x10 with a read-only handle, and not 0x80: the handle then loses
// write access. 0, 1 when the sizes were corrected, or a negative code.
int BlkReorg(blkh_t* blkh, ZrIOCallback* callback, ZrTransactionContext* context);

#endif
