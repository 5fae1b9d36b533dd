// The object space of a database: object identifiers to the one object in
// memory for every loaded persistent object, for the transaction resources
// that share it (each resource has one of its own unless it was given
// another's). A lookup removes an entry whose
// object is gone or no longer linked, so that a stale object is never
// handed out; a second object for an identifier is refused.
#ifndef ZROBJSPACE_H
#define ZROBJSPACE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zrobjid.h"
#include "zrplainlock.h"

class ZrClassDict;
class ZrMetaTypeHandle;
class _ZrReferenceCollection;
class ZrObject;

// Entry flags.
const uint16_t ZR_SPACE_NOT_LOADED = 0x2;          // the object's data is not loaded yet
const uint16_t ZR_SPACE_RECORD_DELETED = 0x4;      // a delete of the object's record was carried out or queued
const uint16_t ZR_SPACE_TRANSACTIONAL_COPY = 0x80;  // a transactional copy

// What a lookup hands out: the part of an entry from the object id on.
class ZrPtr2SurrTuple {
 public:
  ZrObjId id;
  ZrObject* object = nullptr;            // not owned
  ZrMetaTypeHandle* handle = nullptr;    // not owned; cleared when the dictionary closes
  uint16_t flags = 0;
  int16_t mark = -1;
  uint32_t word = 0;
};

class ZrObjectSpace {
 public:
  ZrObjectSpace();
  // Removes every entry.
  ~ZrObjectSpace();

  // The entry of an id: found -1 and the tuple, else found 0. An entry
  // whose object is gone or has no link is removed; with `strict` the
  // object is remembered, and a result of 1 (it had no link) is stale too.
  void nts_GetInfo(const ZrObjId& id, ZrPtr2SurrTuple*& tuple, int& found, unsigned short strict);
  // The same without removing, remembering or the strict test.
  void nts_IsInList(const ZrObjId& id, ZrPtr2SurrTuple*& tuple, int& found);
  // A hint before lookups of `n` ids, under Lock: the processor fetches
  // their chains' heads, the first entry of each chain and that entry's
  // object, each step for every id before the next, so that the reads of
  // the lookups overlap instead of waiting one after the other. Changes
  // nothing.
  void nts_Prefetch(const ZrObjId* ids, size_t n);
  // The live object, or null.
  ZrObject* GetObject(const ZrObjId& id, unsigned short strict);
  // The entry's flag word, 0 without entry.
  uint16_t GetEntryFlags(const ZrObjId& id);
  // Enters the object; `out` receives the id inside the entry. A second
  // object for the id is an internal error in a transaction that is not a
  // repair transaction; without transaction or in a repair transaction
  // `out` is null.
  int Add(const ZrObjId& id, ZrObject* object, ZrObjId*& out);
  int nts_Add(const ZrObjId& id, ZrObject* object, ZrObjId*& out);
  // -2012 when there is no entry or it holds another object (null matches
  // any).
  int Remove(const ZrObjId& id, ZrObject* object);
  int nts_Remove(const ZrObjId& id, ZrObject* object);
  // nts_Remove, except that an entry whose object is linked and whose
  // flags hold any of `keep` stays: 1 then.
  int nts_RemoveUnless(const ZrObjId& id, ZrObject* object, uint16_t keep);
  // The entry that the last add made while it is in the table, else null;
  // under Lock. A caller that clears it before an object is made finds the
  // entry the object's own registration made without a lookup.
  ZrPtr2SurrTuple* nts_LastAdded() const { return lastAdded_ != nullptr ? &lastAdded_->tuple : nullptr; }
  void nts_ClearLastAdded() { lastAdded_ = nullptr; }
  uint32_t GetNum();
  // The n-th object in table order, or null.
  ZrObject* GetNth(uint32_t n);
  // Every object of the space, in table order.
  std::vector<ZrObject*> Objects();
  // Adds every object of the space to the collection, in table order; the
  // first failure of an object is answered after all were tried.
  int AddAllTo(_ZrReferenceCollection& collection);
  // Clears the class handle of every entry.
  void ClearDictMarks(ZrClassDict* dictionary);
  // The count of sharing resources; Release deletes the space at 0.
  int AddRef();
  int Release();

  void Lock() { section_.lock(); }
  void Unlock() { section_.unlock(); }
  // The entries held, under Lock: none means no identifier is in the list.
  uint32_t nts_GetNum() const { return count_; }

 private:
  ZrObjectSpace(const ZrObjectSpace&) = delete;
  ZrObjectSpace& operator=(const ZrObjectSpace&) = delete;

  struct Entry {
    Entry* next = nullptr;
    uint32_t hash = 0;  // the whole hash; the table takes its top bits
    ZrPtr2SurrTuple tuple;
  };
  // The table starts at 1024 chains (a power of two) and doubles whenever it
  // holds more than two entries a chain, so that a lookup stays short however
  // many objects a session loads. Entries keep their place in memory.
  static const uint32_t kInitialTableSize = 1024;
  // Released entries kept for the next ones: enough for a batch of loads
  // that are all held, then all released (a few thousand objects a call),
  // so that such batches take no entry from the heap after the first
  // (about 230 KB at most).
  static const uint32_t kSpareEntries = 4096;

  static uint32_t HashOf(const ZrObjId& id) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(id.high)) << 32) ^ id.low;
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  }
  // A chain is chosen by the hash's top bits: those of a multiplicative
  // hash are spread evenly even for identifiers that follow each other,
  // where its low bits fill a few chains only.
  Entry*& ChainOf(uint32_t hash) { return table_[hash >> shift_]; }
  Entry* FindEntry(const ZrObjId& id, Entry**& link);
  void RemoveEntry(Entry** link);
  // Doubles the table when it holds more entries than chains; without
  // memory it stays as it is.
  void Grow();

  // The space's lock, recursive: a load holds it while the object it makes
  // enters the space, and a destroyed object leaves the space under it.
  ZrOwnedLock section_;
  std::vector<Entry*> table_;
  unsigned shift_ = 22;  // 32 less the bits of the table's size
  std::vector<Entry*> spares_;  // released entries kept for reuse
  uint32_t count_ = 0;
  Entry* lastAdded_ = nullptr;  // cleared when it leaves the table
  uint16_t references_ = 0;
};

#endif
