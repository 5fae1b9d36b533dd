// The small containers that the object layer, the storage management and
// the client/server library share: the hash set of references ZrUniqueRefs,
// the reference list ZrRefList, the identifier map ZrOIDMap, the per-thread
// collect list ZrCollectList and the list of object identifiers.
// References and identifiers are taken in their in-memory layout, from
// which the value classes derive.
#ifndef ZRLISTS_H
#define ZRLISTS_H

#include <atomic>
#include <cstdint>

#include "zrhash.h"
#include "zrobjid.h"
#include "zrlinkedlist.h"
#include "zrmemfile.h"
#include "zrvarray.h"

class ZrString;
class ZrTLS;
class ZrTransactionResource;
class ZrTypeMgr;

// ---- ZrUniqueRefs

// One member of a ZrUniqueRefs: the chain link of its bucket and the key
// words. The link lies where the table's own entries have theirs.
struct _ZrUREntry {
  _ZrUREntry* next;
  uint32_t low;     // low word of the identifier's surrogate
  uint32_t packed;  // database number << 16 | high part of the surrogate
};

// A set of references keyed by the surrogate and the database number; the
// identifier's base word and the class identifier are no part of the key.
class ZrUniqueRefs : public ZrHashTable {
 public:
  static constexpr int kEntriesPerBlock = 128;

  ZrUniqueRefs();
  // Copies hold every reference of the other set.
  ZrUniqueRefs(const ZrUniqueRefs& other);
  ZrUniqueRefs& operator=(const ZrUniqueRefs& other);
  ~ZrUniqueRefs() override;

  // 0 when added; -2005 when the reference is there already (the set does
  // not change); -2030 when no entry can be had.
  int Add(const ZrRef& reference);
  // Adds every reference of the other set; the results are not kept.
  void Add(const ZrUniqueRefs& other);
  // 0 when removed; -2005 when the reference is not there.
  int Remove(const ZrRef& reference);
  // Removes every reference of the other set.
  void Remove(const ZrUniqueRefs& other);
  // Keeps only the references that the other set holds too.
  void Retain(const ZrUniqueRefs& other);
  // Makes this set the intersection of a and b.
  void Intersect(const ZrUniqueRefs& a, const ZrUniqueRefs& b);
  // 1 when the set holds the reference.
  int Contains(const ZrRef& reference) const;

  uint32_t GetNum() const { return ZrHashTable::GetNum(); }
  // Empties the buckets and frees every entry block; 0.
  int Clear();

  _ZrUREntry* FirstUREntry(ZrHashIterator& iterator);
  _ZrUREntry* NextUREntry(ZrHashIterator& iterator);
  _ZrUREntry* FirstUREntry(ZrHashIterator& iterator) const;
  _ZrUREntry* NextUREntry(ZrHashIterator& iterator) const;
  // Writes the entry's surrogate and database number into the reference
  // and leaves its other parts as they were: 0, or -2002 for a null entry.
  static int GetRef(const _ZrUREntry* entry, ZrRef& reference);

 protected:
  ZrHashEntry* CreateHashEntry(const char* key, void* value) override;
  ZrHashEntry* CreateHashEntryX(const char* key, void* value, uint32_t hash) override;
  void DestroyHashEntry(ZrHashEntry* entry) override;
  void ChangeHashEntry(ZrHashEntry* entry, void* value) override;
  int CloneHashEntry(const ZrHashEntry& entry, ZrHashEntry*& copy) override;
  int CreateHashTable(ZrHashTable*& table) override;

 public:
  // A set has no values: replacing keeps the member as it is.
  int ChangeValue(const char* key, void* value, int insertIfAbsent, int replaceIfPresent,
                  const ZrMTObj* lock) override;
  // The entries hold no value and no key storage of the table's kind.
  void* GetValue(const ZrHashEntry& entry) const override;
  const char* GetKey(const ZrHashEntry& entry) const override;
  int Clone(ZrHashTable*& copy, const ZrMTObj* lock) override;

 private:
  struct Block;

  void CopyFrom(const ZrUniqueRefs& other);
  void FreeBlocks();

  _ZrUREntry* freeEntries_ = nullptr;  // the free chain
  Block* blocks_ = nullptr;            // the chain of entry blocks, newest first
};

// ---- ZrRefList

// A list of references, each with a 32-bit value (a depth mode, for one).
class ZrRefList : public ZrLList {
 public:
  struct Element {
    ZrRef reference;
    uint32_t value;
  };

  ZrRefList();

  // Appends an element; the list's insert result.
  int CopyIn(const ZrRef& reference, uint32_t value);
  // A local reference goes in as a reference of database 0.
  int CopyIn(const ZrLocalRef& reference, uint32_t value);
  // Element i; the list's error when i is out of range, the outputs then
  // unchanged.
  int CopyOut(int i, ZrRef& reference, uint32_t& value);
  int CopyOut(int i, ZrLocalRef& reference, uint32_t& value);
};

// ---- ZrOIDMap

// Maps object identifiers to objects. The map keeps no key: the key of a
// stored object is asked of the object (KeyOf). Freed entries are kept for
// reuse, up to ten.
class ZrOIDMap : public ZrHashTable {
 public:
  static constexpr int kSpareEntries = 10;

  ZrOIDMap();
  ZrOIDMap(const ZrOIDMap&) = delete;
  ZrOIDMap& operator=(const ZrOIDMap&) = delete;
  ~ZrOIDMap() override;

  // Inserts when absent: 0; -2005 when the key is there; -2030 without memory.
  int Insert(const ZrObjId& id, void* value);
  // Sets the value and returns the previous one (null when the key was new).
  void* Exchange(const ZrObjId& id, void* value);
  // The value, null when absent.
  void* Get(const ZrObjId& id);
  // Replaces the value and returns the previous one; null when absent.
  void* Take(const ZrObjId& id, void* value);
  // Removes the key and returns its value; null when absent.
  void* Take(const ZrObjId& id);
  // Removes every entry, handing each value to Release: 0, or -1 when a
  // value cannot be removed (its key is not found), which stops the walk.
  int Empty();

  // The identifier of a stored object.
  virtual const ZrObjId& KeyOf(void* value) const = 0;
  // Called for every value that Empty removes; the map does nothing.
  virtual void Release(void* value);

  const char* GetKey(const ZrHashEntry& entry) const override;

 protected:
  ZrHashEntry* CreateHashEntry(const char* key, void* value) override;
  ZrHashEntry* CreateHashEntryX(const char* key, void* value, uint32_t hash) override;
  void DestroyHashEntry(ZrHashEntry* entry) override;
  int CloneHashEntry(const ZrHashEntry& entry, ZrHashEntry*& copy) override;
  int CreateHashTable(ZrHashTable*& table) override;

 private:
  ZrHashEntry* spare_ = nullptr;  // freed entries kept for reuse
  int spareCount_ = 0;
};

// ---- ZrCollectList

// One collected release: what a thread gave up of an object while it
// collected for a transaction resource.
struct CLEnt {
  ZrRef reference;        // the object
  uint8_t kind;           // 1 forget, 2 lock, 3 unlock, 4 watch, 5 unwatch
  uint8_t depth;          // the depth mode
  uint16_t mode;          // the lock or watch mode
  uint8_t lockFlag;
  ZrRef watch;            // the watch's origin
};

// The releases that one thread collects for one transaction resource, for
// the administration object to process at the outermost end of collecting.
class ZrCollectList : public ZrLList {
 public:
  ZrCollectList(ZrTransactionResource* resource, unsigned short flag);
  ZrCollectList(const ZrCollectList&) = delete;
  ZrCollectList& operator=(const ZrCollectList&) = delete;

  // One more nesting level: 1 when collecting was already under way, else 0.
  int StartCollect();
  // One level less. At the outermost end the administration object of the
  // resource's base processes the list (Sync), the nesting returns to 0 and,
  // with release set, the list goes back to the resource; Sync's result.
  // Inner levels answer 0.
  int EndCollect(uint16_t release);
  // Claims the list for a thread: 0 when it was free (or the thread's own
  // already), -1 when another thread holds it; a null record claims nothing.
  int TryToOccupy(ZrTLS* thread);
  void ClearTLS();
  // Gives the list back to its resource.
  void Forget();

  int GetEntry(long i, CLEnt& entry);
  int InsertEntry(long i, CLEnt& entry);
  int AppendEntry(CLEnt& entry);

  ZrTransactionResource* GetResource() const { return resource_; }
  ZrTLS* GetOccupant() const { return occupant_.load(); }
  unsigned short GetFlag() const { return flag_; }
  int16_t GetNesting() const { return nesting_; }

 private:
  ZrTransactionResource* resource_;
  std::atomic<ZrTLS*> occupant_{nullptr};
  unsigned short flag_;
  int16_t nesting_ = 0;
};

// ---- SmartMemQueue

// A byte queue (without compaction) of values in the type manager's stored
// form, format 1: shorts (2 bytes), longs (4 bytes) and counted strings, one
// after the other with no tag or length between them, so that reader and
// writer must agree on the sequence of types.
class SmartMemQueue : public MemQueue {
 public:
  // Without a manager the process default manager serves.
  explicit SmartMemQueue(ZrTypeMgr* manager);

  // 0, or the queue's error (-2999 without any type manager).
  int Put(short value);
  int Put(int32_t value);
  int Put(const ZrString& value);
  // The value at the read position, which moves past it: 0, -12001 when
  // nothing is left, -12003 when the value is cut short (the output then
  // unchanged).
  int Get(short& value);
  int Get(int32_t& value);
  int Get(ZrString& value);

 private:
  ZrTypeMgr* Manager() const;
  int PutStored(char type, const void* value);
  int GetFixed(char type, void* value, uint32_t length);

  ZrTypeMgr* manager_;
};

// ---- The list of object identifiers

// Copies of object identifiers; the newest in front.
class ZrObjIdList {
 public:
  class Item : public ZrSimpleLinkedListItem {
   public:
    explicit Item(const ZrObjId& copied) : id(copied) {}
    ZrObjId id;
  };

  ZrObjIdList() = default;
  ZrObjIdList(const ZrObjIdList&) = delete;
  ZrObjIdList& operator=(const ZrObjIdList&) = delete;
  ~ZrObjIdList();

  // Puts a copy in front: 0, or -2030 without memory.
  int Add(const ZrObjId& id);
  // Removes and frees every item.
  void Clear();
  const Item* First() const { return static_cast<const Item*>(items_.First()); }
  static const Item* Next(const Item* item) { return static_cast<const Item*>(item->Next()); }

 private:
  ZrSimpleLinkedList items_;
};

#endif
