// Lock and watch requests: how an application wants an object, a set
// or a class locked (a lock mode and a depth) or watched (an action mask, a
// depth, the watched object and the callback), the 32-bit words in which a
// set keeps every lock or watch it holds (one byte per depth), and the
// entry of the process-wide watch registry made from a watch request.
#ifndef ZRWATCH_H
#define ZRWATCH_H

#include <cstdint>

#include "zrcallbk.h"
#include "zrobjid.h"

class ZrLockDesc;
class ZrTransactionResource;
class ZrWatchDesc;

// How far a lock or watch spreads from the object it is set on.
enum ZrDepthMode : int32_t {
  FLAT = 0,         // the object alone
  SHALLOW = 1,      // and the objects embedded in it
  NO_ONDEMAND = 2,  // and every object it reaches, except through on-demand references
  DEEP = 3          // and every object reachable from it
};

// Lock modes: bits 10 to 15 the level (one bit), bits 4 to 9 the levels of
// other owners that may coexist, bits 0 to 3 the accesses other owners keep
// (0x1 delete, 0x2 write, 0x4 read, 0x8 consistency check). A higher word
// is a stronger lock.
enum ZrLockMode : uint16_t {
  NONE = 1015,             // 0x3f7: level 0, everything compatible and kept
  READvDELETE = 1142,      // 0x476
  READvWRITE = 2100,       // 0x834
  WRITEvWRITE = 4116,      // 0x1014
  TRANSACT_WRITE = 4124,   // 0x101c, taken by transactions when they write
  DELETEvWRITE = 8196,     // 0x2004
  TRANSACT_DELETE = 8204,  // 0x200c, taken by transactions when they delete
  DELETEvREAD = 0x4000,
  EXCLUSIVE = 0x8000
};

// log2 of the level (-1 below 1024), plus 4 when bit 0x8 is set.
int ZrLockModeRank(unsigned short mode);
// The inverse of the rank for 0 to 7; any other index gives NONE.
unsigned short ZrLockModeFromIndex(int index);
// Index of the highest set bit of a 16-bit value, -1 for 0.
int ZrBitIndex(unsigned short value);
// 0 -> 0x1, 1 -> 0x3, 2 -> 0x4, 3 -> 0x8, 4 -> 0x10, 5 -> 0x20; else 0.
unsigned short ZrWatchModeFromIndex(int index);

class ZrLockSpec {
 public:
  ZrLockSpec() = default;
  ZrLockSpec(const ZrLockSpec&) = default;
  ZrLockSpec& operator=(const ZrLockSpec&) = default;
  ZrLockSpec(unsigned short mode, ZrDepthMode depth) : depth_(depth), mode_(mode) {}
  // Depth, mode and user lock of the descriptor; null gives the default.
  explicit ZrLockSpec(const ZrLockDesc* desc);

  ZrLockSpec& operator=(unsigned short mode) {
    mode_ = mode;
    return *this;
  }
  ZrLockSpec& operator=(ZrDepthMode depth) {
    depth_ = depth;
    return *this;
  }

  // -2998 for NONE, -2048 when the word holds the lock already, else the
  // level bit is set in the depth's byte and 0 answered.
  int Encode(uint32_t& word) const;
  // The lowest non-zero byte gives the depth, its lowest of the bits 0x1 to
  // 0x20 the mode; any 32-bit value is taken.
  void Decode(uint32_t word);

  unsigned short GetMode() const { return mode_; }
  ZrDepthMode GetDepth() const { return depth_; }
  char IsUserLock() const { return userLock_; }

 private:
  friend class ZrUserLockSpec;
  ZrLockSpec(unsigned short mode, ZrDepthMode depth, char userLock)
      : depth_(depth), userLock_(userLock), mode_(mode) {}

  ZrDepthMode depth_ = FLAT;
  char userLock_ = 0;  // 1: the lock belongs to the user, not the transaction
  uint16_t reserved_ = 0;
  uint16_t mode_ = NONE;
};

// The locks that keep checked-out objects: user locks.
class ZrUserLockSpec {
 public:
  static ZrLockSpec Make(unsigned short mode, ZrDepthMode depth) { return ZrLockSpec(mode, depth, 1); }
};

// The fields are public: the callback registry and the codecs read them.
class ZrWatchSpec {
 public:
  ZrWatchSpec() = default;
  ZrWatchSpec(const ZrWatchSpec&) = default;
  ZrWatchSpec& operator=(const ZrWatchSpec&) = default;
  ZrWatchSpec(unsigned short mode, ZrDepthMode depth) : depthMode(depth), watchMode(mode) {}
  ZrWatchSpec(unsigned short mode, ZrDepthMode depth, const ZrMethodRef& callback)
      : methodRef(callback), depthMode(depth), watchMode(mode) {}
  // Depth, mode and watched reference of the descriptor, no callback; null
  // gives the default.
  explicit ZrWatchSpec(const ZrWatchDesc* desc);

  ZrWatchSpec& operator=(unsigned short mode) {
    watchMode = mode;
    return *this;
  }
  ZrWatchSpec& operator=(ZrDepthMode depth) {
    depthMode = depth;
    return *this;
  }
  ZrWatchSpec& operator=(const ZrMethodRef& callback) {
    methodRef = callback;
    return *this;
  }

  // 0 when equal; else the first difference of watched reference, mode
  // (unsigned), depth, and, when both have a callback object, the callback
  // keys.
  int operator!=(const ZrWatchSpec& other) const;
  // The same without the callback keys: the registry's order.
  int CompareSpec(const ZrWatchSpec& other) const;

  // -2049 when a bit is held already; mode 3 counts as 2 and is shifted
  // unmasked into the depth's byte.
  int Encode(uint32_t& word) const;
  // The lowest non-zero byte gives depth and mode (0x2 brings 0x1).
  void Decode(uint32_t word);

  ZrMethodRef methodRef;
  ZrDepthMode depthMode = FLAT;
  ZrRef watched;  // the object through which the watch was set, null for none
  uint16_t watchMode = 0;
};

// One entry of the watch registry: the request, the key reference the callback
// reports, and the resource (only for a valid watched reference).
class ZrCallbackEntry {
 public:
  ZrCallbackEntry() = default;
  ZrCallbackEntry(const ZrWatchSpec& watch, ZrTransactionResource* owner);

  void SetKind(unsigned short mode) { spec.watchMode = mode; }
  // The request order, then (when this entry has a resource) the resource
  // pointers, then the keys when both are valid origin identities.
  int Compare(const ZrCallbackEntry& other) const;
  static int CompareEntries(const void* key, const void* element);

  ZrWatchSpec spec;
  ZrRef identity;                           // the callback's key, null without one
  ZrTransactionResource* resource = nullptr;  // not owned
};

#endif
