// Object state reports: who holds an object. The strongest lock, every lock
// and watch with its owner, the clients that use the object, its state,
// properties and sub-objects, filled by the administration object from the
// object's descriptor. Reports are values owned by the caller; the lists
// own their entries and the object info owns its lists.
#ifndef ZROBJSTATE_H
#define ZROBJSTATE_H

#include <cstdint>
#include <vector>

#include "zrbuf.h"
#include "zrclientid.h"
#include "zrondemand.h"
#include "zrstring.h"
#include "zrwatch.h"

class ZrLockEntry;
class ZrLockListEntry;
class ZrObjectDesc;
class ZrWatchListEntry;

// The report types; a list's is its element's plus 0x80.
const int ZR_OBJSTATE_MAXLOCK = 1;
const int ZR_OBJSTATE_LOCKENTRY = 2;
const int ZR_OBJSTATE_WATCHENTRY = 4;
const int ZR_OBJSTATE_OBJECTINFO = 64;
const int ZR_OBJSTATE_LIST = 0x80;
const int ZR_OBJSTATE_LOCKLIST = ZR_OBJSTATE_LIST + ZR_OBJSTATE_LOCKENTRY;
const int ZR_OBJSTATE_WATCHLIST = ZR_OBJSTATE_LIST + ZR_OBJSTATE_WATCHENTRY;

class ZrObjectState {
 public:
  virtual ~ZrObjectState();
  virtual int GetType() const = 0;
  // Fills the report from an object descriptor (the caller holds the
  // object manager's section); the second word is not read. Nothing here.
  virtual void Fill(const ZrObjectDesc* desc, uint32_t unused);

 protected:
  ZrObjectState() = default;
  ZrObjectState(const ZrObjectState&) = default;
  ZrObjectState& operator=(const ZrObjectState&) = default;
};

// The strongest lock of the object.
class ZrObjStateMaxLock : public ZrObjectState {
 public:
  ZrObjStateMaxLock() = default;
  ZrObjStateMaxLock(const ZrObjStateMaxLock&) = default;
  ZrObjStateMaxLock& operator=(const ZrObjStateMaxLock&) = default;
  ZrObjStateMaxLock(const ZrClientId& client, const ZrString& clientName, unsigned short mode, char userLock,
                    short user, const ZrString& userName);
  int GetType() const override { return ZR_OBJSTATE_MAXLOCK; }
  void Fill(const ZrObjectDesc* desc, uint32_t unused) override;

  ZrClientId clientId;
  ZrString clientName;
  unsigned short lockMode = 0;
  char userLock = 0;  // 1: held for the user
  short userId = -3;  // -3: any user
  ZrString userName;

 protected:
  // The owner, mode and user of a lock of the descriptor; `ownerless` is
  // the client name without owner.
  void FillLock(const ZrObjectDesc* desc, const ZrLockEntry& lock, const ZrString& ownerless);
};

// One lock of the object with its depth and holder count.
class ZrObjStateLockEntry : public ZrObjStateMaxLock {
 public:
  ZrObjStateLockEntry() = default;
  ZrObjStateLockEntry(const ZrObjStateLockEntry&) = default;
  ZrObjStateLockEntry& operator=(const ZrObjStateLockEntry&) = default;
  ZrObjStateLockEntry(const ZrClientId& client, const ZrString& clientName, unsigned short mode, char userLock,
                      short user, const ZrString& userName, ZrDepthMode depth, uint32_t count);
  int GetType() const override { return ZR_OBJSTATE_LOCKENTRY; }
  // The descriptor's first lock; FillEntry for a given one.
  void Fill(const ZrObjectDesc* desc, uint32_t unused) override;
  void FillEntry(const ZrObjectDesc* desc, const ZrLockListEntry& lock);

  ZrDepthMode depth = FLAT;
  uint32_t count = 0;
};

// One watch of the object.
class ZrObjStateWatchEntry : public ZrObjectState {
 public:
  ZrObjStateWatchEntry() = default;
  ZrObjStateWatchEntry(const ZrObjStateWatchEntry&) = default;
  ZrObjStateWatchEntry& operator=(const ZrObjStateWatchEntry&) = default;
  int GetType() const override { return ZR_OBJSTATE_WATCHENTRY; }
  // The descriptor's first watch; FillEntry for a given one.
  void Fill(const ZrObjectDesc* desc, uint32_t unused) override;
  void FillEntry(const ZrObjectDesc* desc, const ZrWatchListEntry& watch);

  ZrClientId clientId;
  ZrString clientName;
  unsigned short watchMode = 0;
  ZrDepthMode depth = FLAT;
  ZrRef watched;
  ZrOnDemand key;
  uint32_t count = 0;
};

// Every lock of the object, in the descriptor's order.
class ZrObjStateLockList : public ZrObjectState {
 public:
  ZrObjStateLockList() = default;
  // Copies the entries (each list owns its own).
  ZrObjStateLockList(const ZrObjStateLockList& other);
  ZrObjStateLockList& operator=(const ZrObjStateLockList& other);
  ~ZrObjStateLockList() override;
  int GetType() const override { return ZR_OBJSTATE_LOCKLIST; }
  void Fill(const ZrObjectDesc* desc, uint32_t unused) override;

  // Null for a bad index.
  ZrObjStateLockEntry* GetLockEntry(short index) const;
  // Takes the entry over; -2005 when the list refuses it.
  int Append(ZrObjStateLockEntry* entry);
  // Deletes the entries from the last to the first.
  void Clear();
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  std::vector<ZrObjStateLockEntry*> entries_;
};

// Every watch of the object, in the descriptor's order.
class ZrObjStateWatchList : public ZrObjectState {
 public:
  ZrObjStateWatchList() = default;
  ZrObjStateWatchList(const ZrObjStateWatchList& other);
  ZrObjStateWatchList& operator=(const ZrObjStateWatchList& other);
  ~ZrObjStateWatchList() override;
  int GetType() const override { return ZR_OBJSTATE_WATCHLIST; }
  void Fill(const ZrObjectDesc* desc, uint32_t unused) override;

  ZrObjStateWatchEntry* GetWatchEntry(short index) const;
  int Append(ZrObjStateWatchEntry* entry);
  void Clear();
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  std::vector<ZrObjStateWatchEntry*> entries_;
};

// Everything the descriptor knows of the object.
class ZrObjStateObjectInfo : public ZrObjectState {
 public:
  ZrObjStateObjectInfo() = default;
  ~ZrObjStateObjectInfo() override;
  int GetType() const override { return ZR_OBJSTATE_OBJECTINFO; }
  void Fill(const ZrObjectDesc* desc, uint32_t unused) override;

  // The index-th client's name and id; -2005 for a bad index.
  int GetClientName(ZrString& name, ZrClientId& id, short index) const;
  // Fills `state` through the index-th sub-object's GetObjectInfo; -2005
  // for a bad index.
  int GetSubObjectInfo(ZrObjectState& state, long index);
  uint32_t GetClientCount() const { return static_cast<uint32_t>(clientIds.size()); }
  uint32_t GetSubObjectCount() const { return static_cast<uint32_t>(subObjects.size()); }

  ZrOnDemand object;
  std::vector<ZrClientId> clientIds;
  std::vector<ZrString> clientNames;  // in the order of the ids
  std::vector<ZrOnDemand> subObjects;
  ZrObjStateLockList lockList;
  ZrObjStateWatchList watchList;
  short objectState = 0;
  ZrProperties properties;

 private:
  // Not copied: the lists would end up shared.
  ZrObjStateObjectInfo(const ZrObjStateObjectInfo&) = delete;
  ZrObjStateObjectInfo& operator=(const ZrObjStateObjectInfo&) = delete;
};

#endif
