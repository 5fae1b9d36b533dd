// The object operations of a database's bucket registry that persistent
// objects call: store, delete, lock and unlock, re-read under a lock,
// identifier assignment, release and transfer. The registry of the storage
// layer takes this door over; until it does, the door is empty and the
// object workers answer -2999 where they need it (tests install a registry
// of their own for a scope).
#ifndef ZROBJREG_H
#define ZROBJREG_H

#include <cstdint>

#include "zrobjid.h"
#include "zrwatch.h"

class ZrBase;
class ZrObject;
class ZrTransactionResource;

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
  virtual int ReleaseObject(ZrTransactionResource* resource, ZrObject* object) = 0;
};

// The registry of a base's objects; null while none has joined.
ZrObjectRegistry* ZrGetObjectRegistry(ZrBase* base);
// Installs the registry for every base (null removes it): the previous one.
ZrObjectRegistry* ZrSetObjectRegistry(ZrObjectRegistry* registry);

#endif
