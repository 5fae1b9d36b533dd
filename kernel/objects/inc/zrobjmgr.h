// The object manager of an open local database: the only way into its
// object descriptors. It registers and unregisters transaction resources as
// clients of objects, releases locks and watches along the references of an
// object as their depth says, cleans a transaction's traces, and marks the
// descriptors of an aborted storage transaction. Its list is guarded by
// critical section 9; a descriptor busy in another thread is waited for
// outside that section (10 ms per attempt, at most 500 attempts), and the
// descriptor operations run with the descriptor occupied.
//
// Lock order: the base's reader or writer lock, the bucket registry's
// section 11, section 9, the on-demand section 10. Watch callbacks run
// under the reader lock and section 11: a callback that writes to the same
// base deadlocks.
#ifndef ZROBJMGR_H
#define ZROBJMGR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include <mutex>

#include "transact.h"
#include "zrobjdesc.h"
#include "zrplainlock.h"

class ZrBase;
class ZrClassNumberList;
class ZrLocalBucket;
class ZrTLS;
class ZrTransaction;
class ZrTransactionResource;

// An iteration position over the descriptor list.
class ZrObjDescListIterData {
 public:
  uint32_t position = 0;
};

class ZrObjMgr {
 public:
  // Attempts and waits of the occupation loops.
  static const int kAttempts = 500;
  static const int kWaitMs = 10;
  static const int kYieldMs = 2;
  static const int kCleanRounds = 100;

  explicit ZrObjMgr(ZrBase* base);
  ~ZrObjMgr();

  // Critical section 9 of the base's thread manager (a section of its own
  // without one).
  void BeginCriticalSection(const char* name);
  void EndCriticalSection(const char* name);

  // Under section 9; -2050 when none.
  int FindDescriptor(const ZrRef& ref, ZrObjectDesc*& desc, ZrObjDescListIterData* iterator = nullptr);
  // FindDescriptor that also starts fetching the slot of `upcoming`, an
  // object the caller looks up soon (a loop over many objects waits less
  // for memory).
  int FindDescriptor(const ZrRef& ref, ZrObjectDesc*& desc, const ZrRef& upcoming);
  // FindDescriptor of each of `refs` under one hold of section 9: has[i]
  // is 1 where refs[i] has a descriptor, else 0.
  void HasDescriptors(const ZrRef* refs, size_t count, uint8_t* has);
  // Under section 9; -2005 at the end.
  int GetFirstDescriptor(ZrObjDescListIterData& iterator, ZrObjectDesc*& desc);
  int GetNextDescriptor(ZrObjDescListIterData& iterator, ZrObjectDesc*& desc);
  int nts_GetDescriptorAt(uint32_t n, ZrObjectDesc*& desc);
  uint32_t GetDescriptorCount();

  // A hint before RegisterClient of the reference: its descriptor's slot is
  // fetched into the processor's cache meanwhile.
  void Prefetch(const ZrRef& ref) const { list_.Prefetch(ref); }
  // A hint some time before RegisterClient of the reference: the
  // descriptor, when there is one, is fetched into the processor's cache
  // meanwhile (its slot is read under section 9).
  void PrefetchDescriptor(const ZrRef& ref);

  // Registers the resource as a client of the object and applies the lock
  // and watch (the descriptor's LockWatch, run outside section 9). 2701 for
  // a new descriptor; -2090 without bucket; -2002 for an occupied result
  // other than -1; -2057 when another thread kept the descriptor through
  // every attempt. With an occupied result the occupation stays with the
  // caller (the result says 0 taken, 1 held before). A lock or watch spread
  // from another object names that object's descriptor as `module`: the
  // entry then stands for it until its release from there.
  int RegisterClient(ZrTransactionResource* resource, ZrTLS* thread, int* occupied, const ZrRef& ref,
                     ZrObjectDesc*& desc, ZrLockDesc*& lock, ZrWatchDesc*& watch, unsigned short access,
                     unsigned short hold, unsigned short countReference, unsigned short takeStamp,
                     ZrLocalBucket* bucket, ZrClientInfo*& client, ZrObjDesc* module = nullptr);
  // Gives back a hold or a reference; a descriptor no longer in use goes
  // unless the caller occupies it. -2050 without descriptor.
  int UnregisterClient(ZrTransactionResource* resource, ZrTLS* thread, int occupied, const ZrRef& ref,
                       unsigned short hold, unsigned short reference);

  // The descriptor operations with the descriptor occupied (waiting the
  // configured time unless the thread occupies it already).
  int LockWatchOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, ZrLockDesc*& lock,
                        ZrWatchDesc*& watch, unsigned short access, unsigned short hold,
                        unsigned short countReference, unsigned short takeStamp, ZrObjDesc* module,
                        ZrClientInfo*& client);
  int LockWatchNoTestOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, ZrLockDesc*& lock,
                              ZrWatchDesc*& watch, ZrObjDesc* module);
  int ReleaseClientOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, unsigned short hold,
                            unsigned short reference);
  int UnlockOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, const ZrLockDesc& lock,
                     ZrObjDesc* module, int flag);
  int UnwatchOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, const ZrWatchDesc& watch,
                      ZrObjDesc* module, int flag);
  int DeleteClientOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource);

  // Removes the transaction's resource for this base from every
  // descriptor; -2057 when descriptors stayed busy through 100 rounds,
  // -2000 when the service stops meanwhile.
  int Clean(ZrTransaction* transaction);
  // Drops the locks that the resource's owner holds on every descriptor,
  // and client entries and descriptors left unused by that; the same
  // results as Clean.
  int ReleaseOwnerLocks(ZrTransactionResource* resource);
  // Under section 9; -2040 when a descriptor belongs to one of the classes.
  int TestClassesInUse(const ZrClassNumberList& classes);
  // Releases a lock and a watch of one object and what they spread to.
  int UnLockWatch(ZrTransactionResource* resource, const ZrRef& ref, const ZrLockSpec* lock,
                  const ZrWatchSpec* watch);
  int UnLockWatchTree(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock, ZrWatchDesc* watch,
                      ZrObjDesc* origin, int flag);
  int UnLockWatchTreeForThread(ZrTransactionResource* resource, ZrTLS* thread, const ZrRef& ref, ZrLockDesc* lock,
                               ZrWatchDesc* watch, ZrObjDesc* origin, int flag, unsigned short deep);

  // The storage transaction callback, chained in front of `next`.
  TransactionCallback* MakeTransactionCallback(TransactionCallback* next);
  uint16_t GetStorageTransaction() const { return storageTransaction_; }
  void StartStorageTransaction();
  void AbortStorageTransaction();

  ZrBase* GetBase() const { return base_; }

 private:
  ZrObjMgr(const ZrObjMgr&) = delete;
  ZrObjMgr& operator=(const ZrObjMgr&) = delete;

  // Removes and deletes a descriptor no longer in use (an internal error
  // when it is not listed).
  void DropIfUnused(ZrObjectDesc* desc);
  // Runs the action on every descriptor the resource is a client of (with
  // `only`, among the descriptors of those objects), each occupied without
  // waiting (busy ones again after a pause outside section 9, at most 100
  // rounds), and drops descriptors left unused.
  int ForEachDescOf(ZrTransactionResource* resource, const std::function<void(ZrObjectDesc*)>& action,
                    const std::vector<ZrRef>* only = nullptr);
  // A user lock released with `deep` adds the object to `released`, whose
  // persistent locks the caller removes after leaving the section.
  int Walk(ZrTransactionResource* resource, ZrTLS* thread, const ZrRef& ref, ZrLockDesc* lock,
           ZrWatchDesc* watch, ZrObjDesc* origin, int flag, unsigned short deep, std::vector<ZrRef>* released);

  ZrBase* base_;  // not owned
  ZrObjDescList list_;
  uint16_t storageTransaction_ = 1;
  ZrOwnedLock ownSection_;  // section 9 of a base without thread manager
};

// The storage transaction callback of the object manager.
class ObjMgrTransactionCallback : public TransactionCallback {
 public:
  explicit ObjMgrTransactionCallback(ZrObjMgr* manager) : manager_(manager) {}
  int Started(ZrTransactionContext* context) override;
  int Committed(ZrTransactionContext* context) override;
  int Aborted(ZrTransactionContext* context) override;
  // The manager going away: the callback no longer reaches it.
  void RemoveReferenceTo(void* object) override;

 private:
  ZrObjMgr* manager_;  // not owned
};

#endif
