// The object operations of a database's bucket registry that persistent
// objects call: store, delete, lock and unlock, re-read under a lock,
// identifier assignment, release, the transfer of objects between bases
// and the check-out bookkeeping of a workspace's parent. The registry of
// the storage layer takes this door over; until it does, the door is empty
// and the object workers answer -2999 where they need it (tests install a
// registry of their own for a scope). The transfer operations answer -2999
// unless a registry implements them.
#ifndef ZROBJREG_H
#define ZROBJREG_H

#include <cstddef>
#include <cstdint>

#include "zrobjid.h"
#include "zrwatch.h"

class ZrBase;
class ZrBucket;
class ZrFootPrintList;
class ZrVArray;
class ZrObject;
class ZrPtr2SurrTuple;
class ZrTransactionResource;
class ZrUniqueRefs;

// Option words of a transfer.
const uint32_t ZR_TRANSFER_MOVE = 0;
const uint32_t ZR_TRANSFER_COPY = 0x188;       // with bit 0x1 for the copy modes -1 and -2
const uint32_t ZR_TRANSFER_COPY_FLAG = 0x2;    // added unless the copy mode is -3
const uint32_t ZR_TRANSFER_CHECK_OUT = 0x1B;

class ZrObjectRegistry {
 public:
  virtual ~ZrObjectRegistry() = default;
  // Writes the object (and what the depth reaches) at once.
  virtual int StoreObjects(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth,
                           const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short onObject) = 0;
  virtual int DeleteObjectOf(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth,
                             const ZrLockSpec* lock, const ZrWatchSpec* watch) = 0;
  // Re-reads a loaded object under the lock and registers the watch.
  virtual int LockWatchObject(ZrTransactionResource* resource, const ZrRef& reference, const ZrLockSpec* lock,
                              const ZrWatchSpec* watch) = 0;
  virtual int LockRef(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                      ZrTransactionResource* resource, unsigned short onObject) = 0;
  virtual int UnlockObject(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                           ZrTransactionResource* resource, unsigned short onObject) = 0;
  // Enters the object into the resource's object space; the identifier is
  // the given one, else a fresh surrogate. 0 with the entry's identifier.
  virtual int AssignObjectId(ZrTransactionResource* resource, ZrObject* object, ZrObjId& id) = 0;
  // The object's entry in the resource's object space, null when there is
  // none (or the registry keeps no space).
  virtual ZrPtr2SurrTuple* EntryOf(ZrTransactionResource* resource, ZrObject* object, const ZrObjId& id);
  virtual int ReleaseObject(ZrTransactionResource* resource, ZrObject* object) = 0;
  // Takes the object's entry out of the object space when the object goes:
  // -2012 when the space holds no entry of that object under the id.
  virtual int ForgetEntry(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object);
  // ReleaseObject (when `release`) and then ForgetEntry, the release's
  // error first, else the removal's answer; a registry may do both in one
  // pass over its state.
  virtual int ReleaseAndForget(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object, bool release);
  // Reads every object of the set that is loaded and active again into its
  // memory (after an abort); nothing here.
  virtual int ReloadObjects(ZrTransactionResource* resource, const ZrUniqueRefs& references);

  // ---- Transfers, run by the registry of the target base.
  // Copies or moves the object (and what the depth reaches) into `target`
  // with new surrogates, marking every object it visits. The foot prints of
  // the transfer go to `prints`, made by the registry when it is null and
  // given back through DropFootPrints.
  virtual int TransferObjects(ZrBase* target, ZrObject* object, ZrDepthMode depth, ZrFootPrintList*& prints,
                              uint32_t options);
  // The source administration is told that a transfer out of `source`
  // ended.
  virtual int EndTransfer(ZrBase* source);
  // Removes the source copies of moved objects that the foot prints list.
  virtual int MoveObject(ZrBase* source, ZrFootPrintList* prints);
  virtual void DropFootPrints(ZrFootPrintList*& prints);
  // 1 when the object is checked out of its base (a workspace's parent),
  // 0 when not, or an error.
  virtual int IsObjectCheckedOut(ZrBase* base, ZrObject* object);

  // ---- By reference, for on-demand references, object sets and class
  // extents: the bucket registry's load, in-memory lookup, delete, set
  // locks and watches and its buckets. A registry without them answers
  // -2999 (FindInMemory: 0, nothing found).
  // Loads the object of `ref` with one more link; -2204 with the target
  // in `ref` for a moved object.
  virtual int GetByRef(ZrObject** out, ZrRef& ref, ZrBase* base, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                       ZrTransactionResource* resource);
  // GetByRef of each of refs[0, n) in order, out[i], results[i] and
  // refs[i] as it leaves them; ends after a moved object (-2204) or an
  // object that holds no link, for the caller to see to first, and answers
  // how many it loaded (at least one of n > 0). A registry may take its
  // locks once for all of them.
  virtual size_t GetByRefs(ZrObject** out, ZrRef* refs, size_t n, ZrBase* base, const ZrLockSpec* lock,
                           const ZrWatchSpec* watch, ZrTransactionResource* resource, int* results);
  // A hint before GetByRef of each of `n` references of `base`: nothing is
  // loaded or changed (a registry without it does nothing).
  virtual void PrefetchRefs(ZrBase* base, const ZrRef* refs, size_t n);
  // 1 and the object (no link taken) when the object space holds it.
  virtual int FindInMemory(ZrTransactionResource* resource, const ZrObjId& id, ZrObject*& out);
  // Deletes the object of `ref`; with `flag` set the deletion leaves a
  // deleted-property marker for the reference in the database.
  virtual int DeleteByRef(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                          const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short flag);
  // Every reference of a list of on-demand records (kind 2) or object
  // pointers (kind 1) in one request.
  virtual int LockSet(ZrVArray* elements, int kind, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                      ZrTransactionResource* resource);
  virtual int UnlockSet(ZrVArray* elements, int kind, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                        ZrTransactionResource* resource);
  virtual int RegisterWatchOf(const ZrWatchSpec& watch, ZrTransactionResource* resource);
  virtual int UnregisterWatchOf(const ZrWatchSpec& watch, ZrTransactionResource* resource);
  // The bucket of a class in the base, opened on demand.
  virtual int GetClassBucket(ZrBase* base, const ZrClassId& id, ZrBucket*& bucket, unsigned short create);
};

// The registry of a base's objects; null while none has joined.
ZrObjectRegistry* ZrGetObjectRegistry(ZrBase* base);
// Installs the registry for every base (null removes it): the previous one.
ZrObjectRegistry* ZrSetObjectRegistry(ZrObjectRegistry* registry);

#endif
