// The operation queues the replica manager keeps its versioning log in: a
// persistent operation queue over a replica log of the replica database,
// made by the replication module and reached only through the kernel's
// CreatePersistentOperationQueueInKernelDll, and its iterator. Only the
// operations the versioning uses are declared, in the queue's slot order.
#ifndef ZRPERSQUEUE_H
#define ZRPERSQUEUE_H

#include "zrstring.h"

class ZrBase;
class ZrEncryption;
class ZrReplicationBaseOperation;

// The log manager's answers for a log that does not exist.
const int ZR_LOG_NOT_FOUND = -2771;
const int ZR_LOG_NO_DIRECTORY = -2774;
// A queue without an open log.
const int ZR_QUEUE_NOT_OPEN = -7201;

class ZrOperationQueueIterator {
 public:
  ZrOperationQueueIterator() = default;
  ZrOperationQueueIterator(const ZrOperationQueueIterator&) = delete;
  ZrOperationQueueIterator& operator=(const ZrOperationQueueIterator&) = delete;
  // Fetches the next entry: the fetch's answer; `remaining` is 0 at the end
  // and non-zero after a fetch that worked; `position` where the iterator
  // stands.
  virtual int Next(unsigned long& remaining, unsigned long& position) = 0;
  // The fetched operation, handed over to the caller.
  virtual ZrReplicationBaseOperation* Current() = 0;
  virtual int ReleaseOperation() = 0;
  // Destroys the iterator.
  virtual int Close() = 0;
  virtual ~ZrOperationQueueIterator() {}
};

class ZrOperationQueue {
 public:
  ZrOperationQueue() = default;
  ZrOperationQueue(const ZrOperationQueue&) = delete;
  ZrOperationQueue& operator=(const ZrOperationQueue&) = delete;
  virtual ~ZrOperationQueue() {}
  // Writes the operation into the queue (the caller keeps it).
  virtual int Append(ZrReplicationBaseOperation* operation) = 0;
  virtual ZrOperationQueueIterator* CreateIterator(int& result, ZrEncryption* encryption) = 0;
};

class ZrPersistentOperationQueue : public ZrOperationQueue {
 public:
  virtual int DeleteLog(ZrBase* base, const ZrString& name) = 0;
  // Closes and deletes the open log; 0 when none is open.
  virtual int CloseAndDelete() = 0;
  // Destroys the queue.
  virtual int Release() = 0;
  virtual int Open(ZrBase* base, const ZrString& logName, int existingOnly) = 0;
  virtual int IsAvailable(ZrBase* base, const ZrString& logName) = 0;
  // The same for a database given by its logical name.
  virtual int Open(const ZrString& logicalName, const ZrString& logName, int existingOnly) = 0;
  virtual int IsAvailable(const ZrString& logicalName, const ZrString& logName) = 0;
  virtual int GetSize(unsigned long& size) = 0;
  virtual int GetInfo(ZrString& name, unsigned long& size, int& reserved) = 0;
  virtual int GetLastTidSid(unsigned long& tid, unsigned long& sid) = 0;
};

#endif
