// DataStoreWalker walks a block file record start by record start (and,
// on request, its free-space management first); ConsistencyWalker checks
// the file with a bit map of the clusters accounted for, reporting
// clusters claimed twice, free-space nodes whose headers disagree with the
// management, records that are not objects, damaged variable tables, tails
// outside the file and leaks. ConsistencyChecker reports on standard
// output. None of them changes the file.
#ifndef ZRDSWALKER_H
#define ZRDSWALKER_H

#include <cstdarg>
#include <cstdint>

#include "blk.h"
#include "blkcheck.h"
#include "blkformat.h"

class MemFile;
class _ZrBitString;
class ZrRef;

class DataStoreWalker : public FreeStoreWalker {
 public:
  DataStoreWalker(blkh_t* file, ZrTransactionContext* context);
  ~DataStoreWalker() override;

  virtual int HandleBlock(unsigned long cluster, const rechead& header, unsigned long& next);
  virtual int ScanBlocksBegin(unsigned long from, unsigned long to);
  virtual int ScanBlocksEnd(int result);
  virtual int ScanFSMBegin();
  virtual int ScanFSMEnd(int result);
  // Reads the header and dispatches it; a read error other than -324 goes
  // to HandleReadError.
  virtual int ScanBlock(unsigned long& cluster);
  // The record header at the cluster; -324 when no record starts there.
  virtual int ReadBlock(unsigned long cluster, rechead& header);
  // From max(from, first data cluster) to the highest cluster (or `to`
  // when non-zero and not above it); with withFsm the free-space
  // management first.
  virtual int Scan(unsigned short withFsm, unsigned long from, unsigned long to);

 protected:
  uint32_t Highest() const { return file_->highest; }
  uint32_t InternalSize() const { return file_->nodeBlocks != 0 ? file_->nodeBlocks : 1; }
  // Record ids count from 1: the store header lies before them.
  uint32_t FirstData() const { return 1; }
  uint32_t Shift() const { return file_->blockShift; }
  uint32_t HeaderSize() const { return file_->recHdSize; }
  // Clusters that `bytes` take from a cluster boundary (at least 1).
  uint32_t Clusters(uint64_t bytes) const;

  blkh_t* file_;
  unsigned long end_ = 0;  // the last cluster of the running scan
};

class ConsistencyWalker : public DataStoreWalker {
 public:
  ConsistencyWalker(blkh_t* file, unsigned char readFlags, ZrTransactionContext* context);
  ~ConsistencyWalker() override;

  // Formatted output of one report.
  virtual void Report(const char* format, va_list values) = 0;
  virtual int TestAndSetBlocks(unsigned long first, unsigned long count, unsigned long& offset);
  virtual int TestAndResetBlocks(unsigned long first, unsigned long count, unsigned long& offset);
  virtual int FindBlock(unsigned long start, int value, unsigned long& position);
  virtual int TestBlock(unsigned long cluster, int& value);
  virtual int InternalError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual int HandleDoubleUsedSpace(unsigned long cluster, unsigned long at, unsigned long size, int isObject);
  virtual int HandleDoubleFreeNode(unsigned long node, unsigned long size, unsigned long at);
  virtual int HandleDoubleInternalNode(unsigned long node, unsigned long at);
  virtual int HandleFreeNodeSizeRangeMismatch(unsigned long node, unsigned long size, unsigned long container);
  virtual int HandleFreeNodeSizeMismatch(unsigned long node, unsigned long fsm, unsigned long header,
                                         unsigned long container, int tail);
  virtual int HandleFreeNodeContainerMismatch(unsigned long node, unsigned long fsm, unsigned long header, int tail);
  virtual int HandleInvalidVartab(unsigned long cluster, const rechead& header, MemFile& image, int quiet);
  virtual int HandleInvalidTail(unsigned long cluster, unsigned long tail);
  virtual int HandleUnreferencedFSMBlock(unsigned long cluster, int internal);
  virtual int HandleMissingTag(unsigned long cluster, unsigned long referencedBy, unsigned int found,
                               unsigned int expected);
  virtual int HandleLeak(unsigned long first, unsigned long count);
  virtual int HandleLeaks(int ignored);
  virtual int HandleProgress(unsigned long cluster);
  virtual int HandleObject(unsigned long cluster, const rechead& header, MemFile& image);
  // 1: not an object (the record ends there).
  virtual int HandleRef(unsigned long cluster, const rechead& header, const ZrRef& ref);
  virtual int HandleMemfile(unsigned long cluster, const rechead& header, MemFile& image);
  virtual int HandleDataBlock(unsigned long cluster, const rechead& header, unsigned long& next);
  virtual int HandleInternalBlock(unsigned long cluster, const rechead& header, unsigned long& next);
  virtual int HandleErasedBlock(unsigned long cluster, const rechead& header, unsigned long& next);
  virtual int HandleErasedTail(unsigned long cluster, const rechead& header, unsigned long& next);
  virtual int HandleSegmentedBlock(unsigned long cluster, const rechead& header, unsigned long& next);
  virtual int HandleUnknownBlock(unsigned long cluster, const rechead& header, unsigned long& next);
  virtual int HandleWrongFileType(unsigned long cluster, const rechead& header, unsigned long& next);

  // The free-store walker's node and entry hooks.
  int HandleInternalNode(uint32_t node, int kind, uint32_t next, uint32_t previous, uint32_t count, uint32_t lower,
                         uint32_t upper) override;
  int HandleFreeNode(uint32_t id, uint32_t size, int fixed, uint32_t node, int outOfRange) override;
  int HandleBlock(unsigned long cluster, const rechead& header, unsigned long& next) override;
  int ScanBlocksBegin(unsigned long from, unsigned long to) override;
  int ScanBlocksEnd(int result) override;
  int ScanFSMBegin() override;
  int ScanFSMEnd(int result) override;
  int ScanBlock(unsigned long& cluster) override;

 protected:
  int Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The header checks of a free area's first or last cluster.
  int CheckFreeHeader(unsigned long cluster, unsigned long referencedBy, unsigned long size, unsigned long container,
                      unsigned int expected, int tail);

  unsigned char readFlags_;
  _ZrBitString* map_;
};

// A checker that reports on standard output.
class ConsistencyChecker : public ConsistencyWalker {
 public:
  ConsistencyChecker(blkh_t* file, unsigned char readFlags, ZrTransactionContext* context);
  void Report(const char* format, va_list values) override;
  // A record or node that cannot be read is reported, and the walk goes on.
  int HandleReadError(uint32_t cluster, int error, uint32_t& next) override;
  // The whole check: the scan with the free-space management, then leaks.
  int Check();
};

#endif
