// The physical-file layer: a logical block file (tbh_t) made of size-limited
// parts, each a physical file with its header area and then a run of equal
// blocks. Blocks are numbered from 1 over the whole file; reads and writes of
// whole runs are split at part borders; growth creates the next part.
#ifndef TBFILE_H
#define TBFILE_H

#include <atomic>
#include <cstdint>

#include "bks.h"
#include "ftrans.h"
#include "tbheader.h"

class ZrIOCallback;
namespace tb {
class BlockCache;
}

// Open-mode bit of TbCreate and TbOpen beside those of bksopen: without a
// share field, exclusive access (else others may read).
const int32_t TB_EXCLUSIVE = 0x100;

struct tbh_t;

// One physical file of a logical block file.
struct tbPart {
  tbh_t* owner;
  int handle;                      // virtual file handle
  uint32_t firstBlock;
  uint32_t lastBlock;              // TB_NO_LIMIT for an unlimited part
  char path[BKS_MAX_PATH];         // the name it was opened with
  char nextName[TB_MAX_NAMES];     // base name of the next part, empty for the last
};

// An open logical block file.
struct tbh_t {
  uint32_t blockSize;
  uint32_t headerExtra;
  uint32_t position;               // block after the last run; 0 after a failed write
  uint32_t totalBlocks;            // cached; recomputed when a range check fails
  uint32_t negHeaderBlocks;        // -H
  uint8_t blockShift;              // log2 of the block size
  uint8_t headerBlocksLess1;       // H - 1
  uint16_t lowMode;                // open mode & 0xF
  FileTransaction* transaction;    // the manager's record, null when none
  char name[BKS_MAX_PATH];         // name of part 0 as given to create or open
  uint32_t openCount;              // attaches through a manager
  int32_t mode;
  uint32_t flags;                  // header flags of part 0
  tbPart** parts;
  int partCount;
  int partCapacity;
  int closedParts;
  int32_t limitMB;                 // -1 for none
  int32_t blocksPerPart;           // -1 for none
  uint32_t version;
  TbStamp created;                 // from the header of the last part read (version 3)
  TbStamp modified;
  ZrIOCallback* ioCallback;        // of the block file above, null when none
  tb::BlockCache* cache;           // read cache, null when others may write the file
};

struct TbStatusInfo {
  uint32_t blockSize;
  uint32_t headerSize;             // always 512
  uint32_t totalBlocks;
  uint16_t lowMode;
  uint8_t blockShift;
  int32_t limitMB;
  int32_t blocksPerPart;
  int32_t partCount;
  uint32_t version;
  uint32_t flags;
  TbStamp created;                 // version 3 only
  TbStamp modified;
};

// ---- Block transfers (through the manager when one is attached).
int TbRead(tbh_t* tbh, uint32_t first, uint32_t count, void* buffer, ZrTransactionContext* context);
int TbWrite(tbh_t* tbh, uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext* context);
// The disk work behind them, for the file transaction manager.
int TbReadPhysical(tbh_t* tbh, uint32_t first, uint32_t count, void* buffer);
int TbWritePhysical(tbh_t* tbh, uint32_t first, uint32_t count, const void* buffer);
// Starts writing blocks first .. first + count - 1 of the parts to disk,
// not waiting for it (a hint for a sync to come).
void TbStartWriteback(tbh_t* tbh, uint32_t first, uint32_t count);
// `fill` false leaves the growth unfilled, for a caller that writes every
// new block before anything reads it.
int TbGrowPhysical(tbh_t* tbh, uint32_t& position, uint32_t count, bool fill = true);
// Blocks first .. first + count - 1, all in one page of the read cache, held
// there for a reader that looks at them in place: the address of block
// `first`, the page's frame to give back through TbUnpinBlocks. Null, and
// nothing held, where they are to be read as usual: no cache, an open
// transaction level, the page not wholly inside the file or no room for it.
// A page not cached yet comes in one read with the missing ones of the
// `ahead` pages after it, for a reader that takes them next. `marks`, when
// asked for, are the page's marks of records whose checksums were found
// right since its bytes last changed, a bit for each record's first block
// (null where pages hold over 64 blocks); to be used only while pinned.
// `heldOnly` pins a page only where the cache holds it already, and reads
// nothing from the file (nullptr otherwise).
const unsigned char* TbPinBlocks(tbh_t* tbh, uint32_t first, uint32_t count, uint32_t& frame, uint32_t ahead = 0,
                                 std::atomic<uint64_t>** marks = nullptr, bool heldOnly = false);
void TbUnpinBlocks(tbh_t* tbh, const uint32_t* frames, size_t count);
// As TbPinBlocks with `heldOnly` and TbUnpinBlocks at once: the blocks shown
// in place to `look` (with the page's marks, null where pages hold over 64
// blocks) while the cache keeps them as they are, without a pin. look's
// answer (1 or 0), positioned as the pin leaves the file; -1, with look not
// called and the position kept, where TbPinBlocks would answer null.
// Without `heldOnly` a page not cached yet is read in first, as a read of
// the blocks takes it in, with the missing ones of the `ahead` pages after
// it as TbPinBlocks reads them.
using TbLook = bool (*)(const unsigned char* bytes, std::atomic<uint64_t>* marks, void* arg);
int TbLookHeldBlocks(tbh_t* tbh, uint32_t first, uint32_t count, TbLook look, void* arg, bool heldOnly = true,
                     uint32_t ahead = 0);
// 0 when the range exists; -325 for block 0, -398 when it starts just past
// the end, -326 when it reaches beyond it.
int TbCheckRange(tbh_t* tbh, uint32_t first, uint32_t count);

// The byte budget of the read cache of each block file opened or created
// from now on (64 MB at the start; 0: none); the previous budget.
uint64_t TbSetBlockCacheBudget(uint64_t bytes);

// ---- Creating, opening and closing.
int TbCreate(const char* name, int32_t mode, uint32_t blockSize, uint32_t flags, int32_t limitMB,
             uint32_t version, const TbStamp& created, FileTransactionManager* manager, tbh_t*& tbh);
int TbOpen(const char* name, int32_t mode, uint32_t& blockSize, uint32_t& flags,
           FileTransactionManager* manager, tbh_t*& tbh);
int TbClose(tbh_t*& tbh);
int TbDelete(tbh_t*& tbh);
int TbRename(tbh_t*& tbh, const char* newName);
int TbCopy(tbh_t*& tbh, const char* newName);
// 0 with the header's flags for a block file of this system, else -317
// with flags 0 (-302 when the file cannot be opened).
int TbTestHeader(const char* path, uint32_t& flags);

// ---- Header maintenance.
int TbSetFileSizeLimit(tbh_t* tbh, int32_t limitMB);
int TbEnableRecovery(tbh_t* tbh, int disable);
int TbConvertHeader(tbh_t* tbh, const TbStamp& stamp);
int TbSetModificationStamp(tbh_t* tbh, const TbStamp& stamp);
int TbTruncate(tbh_t* tbh, uint32_t blocks);
int TbControlCompleteMarker(tbh_t* tbh, int clear);
TbStamp TbGetModificationStamp(tbh_t* tbh);

// ---- Growth and positioning.
int _TbGrow(tbh_t* tbh, uint32_t& position, uint32_t count);
// 1 when positioned at the block, 0 when the positioning failed, or the
// range error.
int __tbpos(tbh_t* tbh, uint32_t block, uint32_t count);

// ---- Every part in order.
int TbFlush(tbh_t* tbh);
int TbBackup(tbh_t* tbh, int on, int32_t mode);
int TbSyncBuffers(tbh_t* tbh);
// The parts' data and what reads it back (their sizes), not their times:
// for a sync that only orders what was written before it.
int TbSyncData(tbh_t* tbh);
int TbSetFullInit(tbh_t* tbh, int on);
int TbStatus(tbh_t* tbh, TbStatusInfo& status);

#endif
