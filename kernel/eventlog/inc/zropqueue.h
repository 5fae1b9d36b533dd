// The operation queues of replication and the targets a replication agent
// drives. A queue keeps replication operations in order: in memory (the
// agent's transaction buffer) or in a replica log on disk (a primary's
// buffer log, a replica's versioning log). The replication module
// implements them; the kernel reaches its persistent queue through
// CreatePersistentOperationQueueInKernelDll (zrloadmod.h), and any module
// may use the interfaces below without linking the replication module.
//
// Ownership: an operation given to Execute or Append stays the caller's
// (the queue keeps a copy or writes it out). An operation handed out by
// an iterator's Current goes back through ReleaseOperation. Queues and
// iterators are destroyed by Release and Close, inside the module that
// made them.
#ifndef ZROPQUEUE_H
#define ZROPQUEUE_H

#include <cstdint>

#include "zrstring.h"

class ZrBase;
class ZrEncryption;
class ZrReplicationBaseOperation;
class ZrRestoreInlet;

// The end of a queue or an index outside it.
const int ZR_OPQUEUE_END = -2005;
// A replica log that cannot be created or opened: "Creation of replica log
// failed."
const int ZR_OPQUEUE_LOG_FAILED = -7201;

// Walks a queue from its start.
class ZrOperationQueueIterator {
 public:
  ZrOperationQueueIterator() = default;
  ZrOperationQueueIterator(const ZrOperationQueueIterator&) = delete;
  ZrOperationQueueIterator& operator=(const ZrOperationQueueIterator&) = delete;
  virtual ~ZrOperationQueueIterator() {}

  // Fetches the next operation. `position` becomes the position after it
  // (an index for an in-memory queue, a byte offset for a log) and
  // `remaining` what is left behind it (non-zero after a fetch that
  // worked in memory, the bytes still to read for a log, so 0 after its
  // last operation; 0 at the end). 0, or -2005 at the end, or another
  // error. After the end a later call fetches what was added meanwhile.
  virtual int Next(uint32_t& remaining, uint32_t& position) = 0;
  // The fetched operation (fetching first when none is), or null at the
  // end. Each operation is handed out once.
  virtual ZrReplicationBaseOperation* Current() = 0;
  // Gives an operation of Current back.
  virtual void ReleaseOperation(ZrReplicationBaseOperation* operation) = 0;
  // Destroys the iterator.
  virtual void Close() = 0;
};

// A queue of replication operations.
class ZrOperationQueue {
 public:
  ZrOperationQueue() = default;
  ZrOperationQueue(const ZrOperationQueue&) = delete;
  ZrOperationQueue& operator=(const ZrOperationQueue&) = delete;
  virtual ~ZrOperationQueue() {}

  // Adds the operation at the end (a persistent queue writes it to its
  // log); the caller keeps the operation.
  virtual int Execute(ZrReplicationBaseOperation* operation) = 0;
  // An iterator from the start, null with the code in `result`; the
  // encryption reads an encrypted log.
  virtual ZrOperationQueueIterator* CreateIterator(int& result, ZrEncryption* encryption) = 0;
  // Removes every operation (a persistent queue closes and deletes its log).
  virtual int Clear() = 0;
  // Destroys the queue.
  virtual void Release() = 0;
  // Opens the queue for a database: `name` names the log of a persistent
  // queue ("replication_<server>_<id>", "versioning"); existingOnly refuses
  // to create a missing log (-7201).
  virtual int Open(ZrBase* base, const ZrString& name, int existingOnly) = 0;
  // Number of operations (in memory) or bytes (of a log).
  virtual int GetCount(uint32_t& count) = 0;
};

// A queue over a replica log "<database directory>/<name>" of the
// process's log manager. Its size limit is "maxReplicaLogSize" of the
// database's configuration section, else of the top level.
class ZrPersistentOperationQueue : public ZrOperationQueue {
 public:
  // Writes the operation into the log; the last tid and sid become its.
  virtual int Append(ZrReplicationBaseOperation* operation) = 0;
  int Execute(ZrReplicationBaseOperation* operation) override { return Append(operation); }
  // Deletes the named log of the database (not the open one).
  virtual int DeleteLog(ZrBase* base, const ZrString& name) = 0;
  // Closes and deletes the open log; 0 when none is open.
  virtual int CloseAndDelete() = 0;
  int Clear() override { return CloseAndDelete(); }
  // For a database given by its logical name (mapped to its physical path).
  virtual int Open(const ZrString& logicalName, const ZrString& name, int existingOnly) = 0;
  using ZrOperationQueue::Open;
  // 1 when the named log of the database exists, else 0 or an error.
  virtual int IsAvailable(ZrBase* base, const ZrString& name) = 0;
  virtual int IsAvailable(const ZrString& logicalName, const ZrString& name) = 0;
  // Size of the open log in bytes; -7201 when none is open.
  virtual int GetSize(uint32_t& size) = 0;
  int GetCount(uint32_t& count) override { return GetSize(count); }
  // Replays the log into the inlet.
  virtual int Restore(ZrRestoreInlet* inlet) = 0;
  // The log's directory and size; reserved becomes 0. -7201 without a log.
  virtual int GetInfo(ZrString& directory, uint32_t& size, int& reserved) = 0;
  // The tid and sid of the last operation appended.
  virtual int GetLastTidSid(uint32_t& tid, uint32_t& sid) = 0;
};

// The object on the replica server's side that executes replication
// operations (made from a replica base's connection).
class ZrRemoteReplicatorTarget {
 public:
  ZrRemoteReplicatorTarget() = default;
  ZrRemoteReplicatorTarget(const ZrRemoteReplicatorTarget&) = delete;
  ZrRemoteReplicatorTarget& operator=(const ZrRemoteReplicatorTarget&) = delete;
  virtual ~ZrRemoteReplicatorTarget() {}
  // The operation's result on the replica.
  virtual int Execute(ZrReplicationBaseOperation* operation) = 0;
};

// What the communication layer's replica creation drives of the agent's
// target, in slot order after the destructor.
class ZrReplicatorTargetInterface {
 public:
  // Target states.
  enum : int { kIdle = 1, kCreating = 2, kBuffering = 3, kOnline = 4, kHalted = 5, kDisabled = 6 };

  ZrReplicatorTargetInterface() = default;
  ZrReplicatorTargetInterface(const ZrReplicatorTargetInterface&) = delete;
  ZrReplicatorTargetInterface& operator=(const ZrReplicatorTargetInterface&) = delete;
  virtual ~ZrReplicatorTargetInterface() {}
  // Sets the state unless the target is disabled.
  virtual int SetState(int state) = 0;
  // Sends the init operation held since the creation began, stamped with
  // the last change recorded meanwhile.
  virtual int SendPendingInit() = 0;
  // Nonzero when the agent is being released and the creation should stop.
  virtual int IsStopRequested() = 0;
};

#endif
