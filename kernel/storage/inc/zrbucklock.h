// The lock and watch state a bucket keeps for its class as a whole: class
// locks with their counts and the strongest of them, class watches, the
// per-owner summary of object locks with the strongest object lock, and the
// class-access list of the clients that used the class. Also the names of
// lock modes, depth modes and object actions, and the loader of a client's
// class rights.
#ifndef ZRBUCKLOCK_H
#define ZRBUCKLOCK_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "zrobjdoor.h"

class ZrClient;
class ZrLocalBucket;
class ZrString;
class ZrTransactionResource;

// Access bits of TestAccess.
const unsigned short ZR_ACCESS_DELETE = 0x1;
const unsigned short ZR_ACCESS_STORE = 0x2;
const unsigned short ZR_ACCESS_LOAD = 0x4;

// Object action flags of traces and watch notifications.
const unsigned long ZR_ACTION_STORE = 0x1;
const unsigned long ZR_ACTION_UPDATE = 0x3;  // 0x1 and 0x2 together
const unsigned long ZR_ACTION_DELETE = 0x4;
const unsigned long ZR_ACTION_INSERT = 0x8;
const unsigned long ZR_ACTION_LOCK = 0x10;
const unsigned long ZR_ACTION_UNLOCK = 0x20;

// Codes of the class lock and access tests.
const int ERR_ZR_LOCK_NOT_POSSIBLE = -2040;   // an access or lock conflicts with held object locks
const int ERR_ZR_ALLSET_LOCKED = -2042;       // the class or an object of it is locked by another owner
const int ERR_ZR_NOT_LOCKED = -2045;          // unlock of a lock never taken
const int ERR_ZR_NOT_WATCHED = -2046;         // removing a watch never set
const int ERR_ZR_PERMISSION_DENIED = -2310;   // "Permission denied."
const int WRN_ZR_UNSTORED_OR_DELETED = 2017;   // unstored or deleted objects, ignored
const int WRN_ZR_INACCESSIBLE_OBJECTS = 2310;  // the queried set holds inaccessible objects
const int WRN_ZR_LOCKED_OBJECTS = 2041;        // the queried set holds locked objects

// "NONE", "READvDELETE", ..., "EXCLUSIVE"; "???" for any other word.
const char* ZrLockModeName(unsigned short mode);
// "FLAT", "SHALLOW", "NO_ONDEMAND", "DEEP"; "???" for any other depth.
const char* ZrDepthModeName(int depth);
// "STORE" (or "UPDATE"), "DELETE", "INSERT", "LOCK", "UNLOCK" joined by "|".
void ZrObjectActionNames(unsigned long flags, ZrString& text);

// One class lock and how often its owner asked for it.
struct ZrClassLockElement {
  ZrLockEntry lock;
  int32_t count = 1;
};

struct ZrClassWatchElement {
  ZrWatchDesc watch;
  int32_t count = 1;
};

// How many object locks of each mode index one owner holds on objects of
// the class; the mode is that of the highest index with a non-zero counter.
class ZrClientObjectLock : public ZrLockEntry {
 public:
  ZrClientObjectLock() = default;
  explicit ZrClientObjectLock(const ZrLockEntry& owner);
  void RecomputeMode();
  bool AnyCounted() const;

  uint32_t counters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The rights of one client for the class: the access bits its class right
// grants, the property flags it brings and its attribute rights.
struct ZrClassAccessEntry {
  const ZrClient* client = nullptr;  // not owned
  unsigned short right = 0x7;
  unsigned short propertyFlags = 0;
  void* attributeRights = nullptr;   // the ZrClientClassRight with attribute items, or null
};

// Loads a client's rights for a class into an entry: 0 when the client has
// rights for it, a negative code (nothing entered) otherwise. The default
// loader takes the item the client's login collected (the class's own, a
// base class's, or for user classes the one of class id {0, 0}).
class ZrClassRightsLoader {
 public:
  virtual ~ZrClassRightsLoader() = default;
  virtual int Load(ZrTransactionResource* resource, ZrLocalBucket* bucket, ZrClassAccessEntry& entry);
};
// Installs a loader (null: the one granting every right); the previous.
ZrClassRightsLoader* ZrSetClassRightsLoader(ZrClassRightsLoader* loader);

// The tables of one bucket; critical section 5 guards them.
class ZrBucketLockTables {
 public:
  std::vector<ZrClassLockElement> classLocks;
  ZrLockEntry strongestClassLock;
  // The number of class locks as of their last change, read without the
  // section: an access test of a class nobody locked, whose rights are not
  // checked, does not take it.
  std::atomic<uint32_t> classLockCount{0};
  void NoteClassLocks() { classLockCount.store(static_cast<uint32_t>(classLocks.size()), std::memory_order_release); }
  std::vector<ZrClassWatchElement> classWatches;
  // The number of class watches as of their last change, read without the
  // section: a store of a class nobody watches does not take it.
  std::atomic<uint32_t> classWatchCount{0};
  void NoteClassWatches() { classWatchCount.store(static_cast<uint32_t>(classWatches.size()), std::memory_order_release); }
  std::vector<ZrClientObjectLock> objectLocks;
  ZrLockEntry strongestObjectLock;
  std::vector<ZrClassAccessEntry> access;
  uint32_t attributeEntries = 0;  // entries that carry attribute rights
  // Their number as of its last change, read without the section: a load
  // from a class whose access entries carry no attribute rights does not
  // look for its client's entry.
  std::atomic<uint32_t> attributeEntryCount{0};
  void NoteAttributeEntries() { attributeEntryCount.store(attributeEntries, std::memory_order_release); }
};

#endif
