// The file transaction manager as the physical-file layer sees it. A
// logical block file attached to a manager carries the manager's per-file
// record (tbh_t::transaction); its block reads, writes, growth and closing
// then go through that record, which calls back into the physical layer
// (TbReadPhysical, TbWritePhysical, TbGrowPhysical) for the disk work.
#ifndef FTRANS_H
#define FTRANS_H

#include <cstdint>

struct tbh_t;
class FileTransactionManager;
class TransactionCallback;
class ZrTransactionContext;

// The granularity with which the physical layer attaches its files.
const int FTM_FILE_GRANULARITY = 100;

// A manager's record of one attached file.
class FileTransaction {
 public:
  virtual ~FileTransaction() = default;
  // `count` whole blocks from block `first`; 0 or a negative code.
  virtual int Read(uint32_t first, uint32_t count, void* buffer, ZrTransactionContext* context) = 0;
  virtual int Write(uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext* context) = 0;
  // 0 when blocks first .. first + count - 1 exist, else the range error.
  virtual int CheckRange(uint32_t first, uint32_t count) = 0;
  // Appends `count` blocks at `position` (the block after the last).
  virtual int Grow(uint32_t& position, uint32_t count) = 0;
  // The block after the last run read or written at the file's top level.
  virtual uint32_t GetPosition() = 0;
  virtual void SetPosition(uint32_t position) = 0;
  // The new callback replaces the file's previous one, which is destroyed.
  virtual void SetCallback(TransactionCallback* callback) = 0;
  virtual FileTransactionManager* Manager() = 0;
};

class FileTransactionManager {
 public:
  virtual ~FileTransactionManager() = default;
  // Attaches a file created or opened with this manager and links its
  // record into tbh->transaction: 0, 2252 after a recovery, or an error.
  virtual int Open(tbh_t* tbh, int granularity) = 0;
  // Detaches the file (clearing tbh->transaction) after writing out what
  // the manager holds of it; -1 when it is not attached. The physical layer
  // closes the parts afterwards.
  virtual int Close(tbh_t* tbh) = 0;
};

#endif
