// The lock and watch descriptors: a lock or watch request turned into an
// entry for one owner (the transaction), as the object descriptors keep them
// in their lock and watch lists with a count, and as the object manager
// spreads them along references. Each keeps the list of the descriptors of
// the objects its lock or watch was spread from (its dependents). The
// compatibility of two locks and of a lock with an access comes from the
// fields of the lock-mode words (zrwatch.h).
#ifndef ZRLOCKDESC_H
#define ZRLOCKDESC_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "zrdeplist.h"
#include "zrobjid.h"
#include "zrwatch.h"

class ZrObjDesc;
class ZrTransaction;

class ZrLockWatchDesc {
 public:
  // The address of the descriptor's depth; null for an entry without one.
  virtual const void* GetData() const = 0;
  virtual ~ZrLockWatchDesc();

  // Follow the descriptor to its outermost parent (a version to its object
  // descriptor) and insert it first in, or remove it from, the dependents;
  // RemoveDependent answers -2005 when it is not there.
  int InsertDependent(ZrObjDesc* dependent);
  int RemoveDependent(ZrObjDesc* dependent);
  int HasDependent(ZrObjDesc* dependent) const;
  int HasDependents() const { return dependents_.First() != nullptr; }

  ZrTransaction* owner = nullptr;  // not owned; null for none

 protected:
  explicit ZrLockWatchDesc(ZrTransaction* ownerTransaction = nullptr) : owner(ownerTransaction) {}
  // A copy takes the owner; the dependents stay with the original.
  ZrLockWatchDesc(const ZrLockWatchDesc& other) : owner(other.owner) {}
  ZrLockWatchDesc& operator=(const ZrLockWatchDesc& other) {
    owner = other.owner;
    return *this;
  }

 private:
  static ZrObjDesc* Outermost(ZrObjDesc* desc);
  ZrDependentList dependents_;
};

// A lock: mode (NONE when empty), user (-3 any user) and whether it is held
// for the user rather than the owner.
class ZrLockEntry : public ZrLockWatchDesc {
 public:
  ZrLockEntry() = default;
  ZrLockEntry(ZrTransaction* ownerTransaction, unsigned short lockMode, int16_t lockUser = -3,
              unsigned char isUserLock = 0)
      : ZrLockWatchDesc(ownerTransaction), mode(lockMode), user(lockUser), userLock(isUserLock) {}
  const void* GetData() const override { return nullptr; }

  // This held lock against a requested one: 0 no conflict (same owner, or
  // a user lock of the same user or of any user), -1 a conflict, 1 the
  // request's level is among the levels this lock lets others hold.
  int CompareOwner(const ZrLockEntry& requested) const;
  // Whether this held lock allows the access bits (0x1 delete, 0x2 write,
  // 0x4 read, 0x8 consistency check) of an owner and user: 1 yes, -1 no,
  // 0 undecided (the owner's own lock, too weak to decide).
  int IsCompatible(unsigned short access, const ZrTransaction* accessOwner, int16_t accessUser) const;
  // This lock belongs to the owner and user.
  bool IsOwn(const ZrTransaction* accessOwner, int16_t accessUser) const;
  // Same mode, owner, user and user-lock byte, or two user locks whose
  // users are equal or any user.
  bool SameHolder(const ZrLockEntry& other) const;
  // Same owner, mode and user-lock byte: one owner's equal class locks.
  bool SameLock(const ZrLockEntry& other) const {
    return owner == other.owner && mode == other.mode && userLock == other.userLock;
  }

  uint16_t mode = NONE;
  int16_t user = -3;
  unsigned char userLock = 0;
};

// A lock with its depth and the object descriptor it applies to.
class ZrLockDesc : public ZrLockEntry {
 public:
  ZrLockDesc() = default;
  ZrLockDesc(const ZrLockSpec& spec, ZrTransaction* ownerTransaction, int16_t lockUser)
      : ZrLockEntry(ownerTransaction, spec.GetMode(), lockUser, static_cast<unsigned char>(spec.IsUserLock())),
        depth(spec.GetDepth()) {}
  const void* GetData() const override { return &depth; }

  // Same holder and depth.
  bool IsIdentical(const ZrLockDesc& other) const { return depth == other.depth && SameHolder(other); }

  // The pointer first: the depth then leaves room at the end for the
  // count of a list entry (one for every object a transaction changes),
  // which is a word smaller.
  ZrObjDesc* target = nullptr;  // not owned
  ZrDepthMode depth = FLAT;
};

// A lock of an object descriptor's list and how often its owner holds it.
// The process statistics count every hold of every entry: making and
// deleting an entry and changing its count (Hold, Drop) keep them.
class ZrLockListEntry : public ZrLockDesc {
 public:
  explicit ZrLockListEntry(const ZrLockDesc& lock);
  ~ZrLockListEntry();
  // Entries come from a pool of their own: a transaction makes one for
  // each object it changes and drops them all at its end.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, size_t size) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;
  ZrLockListEntry(const ZrLockListEntry&) = delete;
  ZrLockListEntry& operator=(const ZrLockListEntry&) = delete;
  void Hold();
  void Drop();
  uint32_t count = 1;
};

// A watch: mode bits, depth, the watched reference of the request and the
// key reference handed to notes as their second object.
class ZrWatchDesc : public ZrLockWatchDesc {
 public:
  ZrWatchDesc() = default;
  ZrWatchDesc(const ZrWatchSpec& spec, ZrTransaction* ownerTransaction)
      : ZrLockWatchDesc(ownerTransaction), mode(spec.watchMode), depth(spec.depthMode), watched(spec.watched) {}
  const void* GetData() const override { return &depth; }

  // Same mode, depth, owner and watched reference.
  bool IsEqual(const ZrWatchDesc& other) const;

  uint16_t mode = 0;
  ZrDepthMode depth = FLAT;
  ZrObjDesc* target = nullptr;  // not owned; the object descriptor it applies to, or null
  ZrRef watched;
  ZrRef key;
};

// Counted in the process statistics as the locks are.
class ZrWatchListEntry : public ZrWatchDesc {
 public:
  explicit ZrWatchListEntry(const ZrWatchDesc& watch);
  ~ZrWatchListEntry();
  ZrWatchListEntry(const ZrWatchListEntry&) = delete;
  ZrWatchListEntry& operator=(const ZrWatchListEntry&) = delete;
  void Hold();
  void Drop();
  uint32_t count = 1;
  uint32_t notified = 0;  // bit 0x1 while a notification walk has delivered to it
};

#endif
