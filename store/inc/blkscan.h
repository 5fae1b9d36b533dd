// Visiting the records of a block file in block-id order without knowing
// their ids: the positional scan (BlkFirst, BlkLast, BlkNext, BlkPrev,
// BlkStep) that reads the record reached into a buffer, and the iterator
// BlkRecordIterator that steps from record header to record header.
#ifndef BLKSCAN_H
#define BLKSCAN_H

#include <cstdint>

#include "blk.h"

// ---- The positional scan. The position is the handle's scan position
// (BlkGetSeqPos): 0 before the first record, highest id + 1 after the last.
// `kind` filters on entry: 0 any record, 0x02 internal records, 0x04 user
// records with optional class bits 0x10/0x20; bits 0x40 and 0x08 are ignored
// and any other value gives -331. On return it holds the kind byte of the
// record reached without 0x40. `length` is the data length (of a compressed
// record the expanded one); results: 0, 301 when the record is shorter than
// the buffer, 302 when the buffer is too small (nothing read), -325 when
// moving back from the first record, -326 at the end, or an error.
// Moves |steps| records forward (positive) or back (negative); `steps`
// receives the records passed, `position` the block id reached (at the end
// the first all-zero header met since the last record, when there was one),
// `lastBlock` the record's last block.
int BlkStep(blkh_t* blkh, int32_t& steps, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind,
            uint32_t& position, uint32_t& lastBlock, ZrTransactionContext* context);
// Position 0, one step forward.
int BlkFirst(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
             ZrTransactionContext* context);
// Position highest + 1, one step back.
int BlkLast(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
            ZrTransactionContext* context);
int BlkNext(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
            ZrTransactionContext* context);
int BlkPrev(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
            ZrTransactionContext* context);

// ---- The iterator over record headers. It tests every block id after the
// current record's and stops at headers whose kind shares a bit of 0x8F with
// the mask and whose class agrees with the mask's class bits (none: any; a
// header without class also when the mask has 0x10). Headers whose class the
// file's physical header flags do not admit are passed over (without class:
// flags without 0x40; class 0x10 or 0x20: flags with the same bit; bit 0x80
// only on a free area), as are blocks outside the used region.
class BlkRecordIterator : public BlkRecordProperties {
 public:
  BlkRecordIterator(ZrTransactionContext* context, blkh_t* blkh, uint8_t mask);
  BlkRecordIterator(const BlkRecordIterator&) = default;
  BlkRecordIterator& operator=(const BlkRecordIterator&) = default;
  ~BlkRecordIterator() override;
  // 0 at the next matching header, -326 beyond the highest id in use, or a
  // read error (the next call goes on behind the block that failed).
  virtual int Next();
  // A copy at the same position, owned by the caller; null without memory.
  virtual BlkRecordIterator* Clone();

  // Header size + data length; 0 before the first record.
  uint32_t GetRecordLength() const;
  // Blocks of header and data (of a free area its blocks).
  uint32_t GetNumCluster() const;
  // For a distributed record header size + data length - block size, else 0.
  uint32_t GetTailLength() const;
  // For a distributed record its continuation blocks, else 0.
  uint32_t GetTailNumCluster() const;
  // The block id tested last (after a read error: the one that failed; at
  // the end: the highest id in use + 1).
  uint32_t GetPosition() const { return position_; }
  // Records without a record class are wanted in a file with a signature
  // too: a store that writes its records without class bits walks its own.
  void WantUnclassed() { unclassed_ = true; }

 protected:
  blkh_t* blkh_;
  ZrTransactionContext* context_;
  uint8_t mask_;
  uint32_t physicalFlags_ = 0;  // of the file, from TbStatus
  uint32_t position_ = 0;       // the block id tested last
  bool unclassed_ = false;      // class-0 records wanted in a signature file

 private:
  bool Wanted(const rechead& head) const;
};

#endif
