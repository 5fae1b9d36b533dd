// The one door (the lock and watch entries that buckets and the object
// manager share are in zrlockdesc.h) through which the update queue and the bucket tables reach
// the object manager and its object descriptors: levels and level changes
// of a descriptor, its lock and watch entries and flags, watch
// notification, releasing a client, the test of classes in use, taking a
// lock or watch off an object and setting one on a referenced object. The
// object manager installs its door; without one a descriptor stands at
// level 0 with no locks or watches and nothing is in use.
#ifndef ZROBJDOOR_H
#define ZROBJDOOR_H

#include <cstdint>

#include "zrlockdesc.h"
#include "zrobjid.h"
#include "zrwatch.h"

class ZrBase;
class ZrClassNumberList;
class ZrErrorDetails;
class ZrLocalBucket;
class ZrPersClassBuffer;
class ZrObjDesc;
class ZrTransaction;
class ZrTransactionResource;

class ZrObjectManagerDoor {
 public:
  virtual ~ZrObjectManagerDoor() = default;

  // ---- Object descriptors.
  // The transaction level at which the descriptor stands.
  virtual int Level(ZrObjDesc* desc) = 0;
  // The descriptor that holds the object for the resource now; null when
  // none does.
  virtual ZrObjDesc* CurrentHolder(ZrObjDesc* desc, ZrTransactionResource* resource) = 0;
  // Moves the descriptor to a level (mode 0 checks, 2 executes, 4 undoes)
  // and answers the descriptor to use from then on; `result` the outcome.
  virtual ZrObjDesc* ChangeLevel(ZrObjDesc* desc, ZrTransactionResource* resource, int level, int mode,
                                 int& result, ZrErrorDetails* details) = 0;
  // Flag byte: 0x1 keeps a sub-object queue, 0x8, 0x10 sub-objects changed.
  virtual uint16_t Flags(ZrObjDesc* desc) = 0;
  virtual void SetFlags(ZrObjDesc* desc, uint16_t flags) = 0;
  // The n-th lock or watch entry; null past the end.
  virtual ZrLockDesc* GetLockAt(ZrObjDesc* desc, uint32_t n) = 0;
  virtual ZrWatchDesc* GetWatchAt(ZrObjDesc* desc, uint32_t n) = 0;
  // Reports an object action to the watches of the object; the image of a
  // stored object goes with the notes that report it as updated.
  virtual int NotifyWatchers(ZrObjDesc* desc, unsigned long action, ZrTransaction* ownerFilter,
                             ZrTransaction* excluded, int depth, unsigned short lockMode,
                             ZrPersClassBuffer* image = nullptr) = 0;

  // ---- The object manager.
  // Removes the resource's client entry from the object's descriptor.
  virtual int UnregisterClient(ZrTransactionResource* resource, const ZrRef& ref) = 0;
  // -2040 when an object of one of the classes is in use in the database
  // (class numbers are the database's own).
  virtual int TestClassesInUse(ZrBase* base, const ZrClassNumberList& classes) = 0;
  // Takes a lock entry or a watch entry off an object.
  virtual int UnLockWatchTree(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock,
                              ZrWatchDesc* watch, ZrObjDesc* origin, int flag) = 0;
  // Loads a referenced object and locks it with the lock entry or sets the
  // watch entry on it (the administration's resolve); -2017 when the
  // object no longer exists.
  virtual int ResolveObject(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock,
                            ZrWatchDesc* watch, ZrObjDesc* origin, ZrLocalBucket* bucket) = 0;
};

// The installed door (a door that knows no objects when none is
// installed); installing answers the previous one (null for none).
ZrObjectManagerDoor& ZrObjectManager();
ZrObjectManagerDoor* ZrSetObjectManagerDoor(ZrObjectManagerDoor* door);

#endif
