// The lock and watch entries that buckets and the object manager share, and
// the one door through which the update queue and the bucket tables reach
// the object manager and its object descriptors: levels and level changes
// of a descriptor, its lock and watch entries and flags, watch
// notification, releasing a client, the test of classes in use, taking a
// lock or watch off an object and setting one on a referenced object. The
// object manager installs its door; without one a descriptor stands at
// level 0 with no locks or watches and nothing is in use.
#ifndef ZROBJDOOR_H
#define ZROBJDOOR_H

#include <cstdint>

#include "zrobjid.h"
#include "zrwatch.h"

class ZrClassNumberList;
class ZrErrorDetails;
class ZrLocalBucket;
class ZrObjDesc;
class ZrTransaction;
class ZrTransactionResource;

// A lock: its owner, mode word, user (-3 none) and whether it is held for
// the user rather than the owner.
class ZrLockEntry {
 public:
  ZrLockEntry() = default;
  ZrLockEntry(ZrTransaction* owner, unsigned short mode, int16_t user = -3, unsigned char userLock = 0)
      : owner(owner), mode(mode), user(user), userLock(userLock) {}

  // A held entry (this) against a requested one: 0 no conflict (same owner,
  // or a user lock of the same user or of any user), -1 a conflict, 1 the
  // request's kind is among the kinds this entry lets others hold.
  int Conflict(const ZrLockEntry& requested) const;
  // Whether this held entry lets the owner and user make the accesses
  // (0x1 delete, 0x2 store, 0x4 load): 1 yes, -1 no, 0 undecided (the
  // caller's own entry, whose mode is too weak to decide).
  int Access(unsigned short accessBits, const ZrTransaction* accessOwner, int16_t accessUser) const;
  // Same owner, mode and user-lock byte.
  bool SameLock(const ZrLockEntry& other) const {
    return owner == other.owner && mode == other.mode && userLock == other.userLock;
  }
  bool IsOwn(const ZrTransaction* accessOwner, int16_t accessUser) const;

  ZrTransaction* owner = nullptr;  // not owned
  uint16_t mode = NONE;
  int16_t user = -3;
  unsigned char userLock = 0;
};

// A lock of an object descriptor: the entry with its depth and the object
// descriptor it applies to.
class ZrLockDesc : public ZrLockEntry {
 public:
  ZrLockDesc() = default;
  ZrLockDesc(const ZrLockSpec& spec, ZrTransaction* owner, int16_t user)
      : ZrLockEntry(owner, spec.GetMode(), user, static_cast<unsigned char>(spec.IsUserLock())),
        depth(spec.GetDepth()) {}

  ZrDepthMode depth = FLAT;
  ZrObjDesc* target = nullptr;  // not owned
};

// A watch: mode bits, depth, owner, target, watched reference and the key
// reference handed to notes.
class ZrWatchDesc {
 public:
  ZrWatchDesc() = default;
  ZrWatchDesc(const ZrWatchSpec& spec, ZrTransaction* owner)
      : mode(spec.watchMode), depth(spec.depthMode), owner(owner), watched(spec.watched) {}

  // Mode, depth, owner, target and watched reference.
  bool operator==(const ZrWatchDesc& other) const;

  uint16_t mode = 0;
  ZrDepthMode depth = FLAT;
  ZrTransaction* owner = nullptr;  // not owned
  ZrObjDesc* target = nullptr;     // not owned
  ZrRef watched;
  ZrRef key;
};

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
  // Reports an object action to the watches of the object.
  virtual int NotifyWatchers(ZrObjDesc* desc, unsigned long action, ZrTransaction* ownerFilter,
                             ZrTransaction* excluded, int depth, unsigned short lockMode) = 0;

  // ---- The object manager.
  // Removes the resource's client entry from the object's descriptor.
  virtual int UnregisterClient(ZrTransactionResource* resource, const ZrRef& ref) = 0;
  // -2040 when an object of one of the classes is in use.
  virtual int TestClassesInUse(const ZrClassNumberList& classes) = 0;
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
