// Maintenance of block files: merging neighbouring free areas, compacting
// the free-space lists, converting old free-space formats to the current
// one, logical and physical truncation, and copying, renaming and erasing
// whole block files. The size repair that every BlkOpen runs (BlkReorg) is
// declared with the handle in blk.h.
#ifndef BLKMAINT_H
#define BLKMAINT_H

#include <cstdint>

#include "blk.h"

// ---- State blocks of the resumable runs. A call with a null block
// allocates one with the defaults and answers 331.

class BlkConvertState : public BlkParam {
 public:
  int GetID() const override { return 0x101; }

  uint32_t commitKB = 1024;     // commit interval
};

class BlkMergeState : public BlkParam {
 public:
  int GetID() const override { return 0x102; }

  uint32_t next = 0;            // next block id to look at
  uint32_t mergedAreas = 0;     // running total of areas merged
  uint32_t groups = 0;          // running total of merge groups
  uint32_t budget = 0xFFFFFFFFu;  // blocks to cover in this call (all: no limit)
  uint32_t commitKB = 1024;     // commit interval
};

const uint32_t BLK_COMPRESS_FROM_END = 0xFFFF;  // position: from the end of the chain
const uint32_t BLK_COMPRESS_FIXED = 0x1;        // phase bit: the fixed-size lists
const uint32_t BLK_COMPRESS_VARIABLE = 0x2;     // phase bit: the variable-size lists

class BlkCompressState : public BlkParam {
 public:
  int GetID() const override { return 0x103; }

  uint32_t position = BLK_COMPRESS_FROM_END;  // node index inside the current list
  uint32_t phases = BLK_COMPRESS_FIXED | BLK_COMPRESS_VARIABLE;
  uint32_t current = 0;         // the fixed size, or the variable class
  uint32_t subList = 0;         // the sub-list of the variable class
  uint32_t step = 32;           // nodes handled per step, 1 .. 1024
  uint32_t budget = 0xFFFFFFF;  // nodes this call may handle; at least twice the step
  uint32_t commitKB = 1024;     // commit interval
};

// ---- The runs. Progress goes to the file's I/O callback; a nonzero answer
// or a stopped service ends a run with -2000. Runs change the file inside
// file transactions of its manager, committing at the commit interval.

// Merges every listed free area with the listed free areas directly behind
// it, from the state's position (not before block id S + 1) over at most
// the budget's blocks. Store version 3 or later (else -333); a start at or
// beyond the highest id in use gives -326.
int BlkMerge(blkh_t* blkh, BlkMergeState*& state, ZrTransactionContext* context);
// Packs the nodes of each list, fixed sizes first, then the sub-lists of the
// variable classes, within the state's budget; the state tells where the
// next call goes on. Store version 3 or later (else -333).
int BlkCompress(blkh_t* blkh, BlkCompressState*& state, ZrTransactionContext* context);
// Converts a file of store version 1 to 6 to version 7 (a version-7 file is
// left as it is). Version 1 gets the root table, versions below 4 tagged
// free areas and free-space kind 104.
int BlkConvert(blkh_t* blkh, BlkConvertState*& state, ZrTransactionContext* context);

// Sets the file's data blocks to the highest block id in use and writes the
// store header at once.
int BlkTruncateLogical(blkh_t* blkh, ZrTransactionContext* context);
// Cuts the physical file behind its data blocks (single-part files only).
int BlkTruncatePhysical(blkh_t* blkh, ZrTransactionContext* context);

// Whole block files, opened without a transaction manager; a file that is
// no block file gives -317, a rename onto an existing file -301, and a file
// another opener holds the sharing-violation code.
int BlkCopy(const char* from, const char* to);
int BlkRename(const char* from, const char* to);
int BlkErase(const char* name);
// The number of physical files (parts) of the block file at `name`, opened
// whole without a transaction manager, or of an open file; negative on
// failure.
int BlkPartCount(const char* name);
int BlkPartCount(blkh_t* blkh);

int BlkSetFileSizeLimit(blkh_t* blkh, int32_t limitMB);
// 0 enables recovery for the file, nonzero disables it.
int BlkEnableRecovery(blkh_t* blkh, int disable);

#endif
