// ZrClassNameAliasAllSet: the class extent of ZrClassNameAlias sorted by
// one of the two alias indexes, with a cache of answered lookups keyed by
// (first string, second string): a found value or a remembered miss. The
// cache has a lock of its own (the set's critical section); look up,
// remove and clear take it, insert expects the caller to hold it (the
// dictionary's lookup inserts while it searches under that lock).
#ifndef ZRALIASSET_H
#define ZRALIASSET_H

#include <cstdint>
#include <unordered_map>

#include "zrallset.h"
#include "zrstring.h"

class ZrClassNameAlias;

// One cached answer: the two key strings, the value (none for a miss) and
// the hash of the key, HashZrString7(second) ^ HashZrString7(first).
struct ZrAliasHashEntry {
  ZrString first;
  ZrString second;
  ZrString* value = nullptr;  // owned; null for a cached miss
  uint32_t hash = 0;
};

class ZrClassNameAliasAllSet : public ZrAllSet {
 public:
  ZrClassNameAliasAllSet();
  ZrClassNameAliasAllSet(ZrBase* base, ZrTransaction* transaction);
  ~ZrClassNameAliasAllSet() override;

  // The class identifier of ZrClassNameAlias.
  const ZrClassIdentifier& GetDescIdentifier() const override;

  // Enter and leave the cache's own lock (recursive).
  void BeginCriticalSection() override;
  void EndCriticalSection() override;

  static uint32_t HashKey(const ZrString& first, const ZrString& second);

  // The cached answer: 0 with `value` a copy of the cached value, made
  // under the lock (a removal may free the cached one right after), or with
  // `miss` set and `value` unchanged for a cached miss; -2026 without cache
  // or entry.
  int LookUp(const ZrString& first, const ZrString& second, ZrString& value, bool& miss);
  // Adds an entry (value null: a miss); -2028 when the keys are cached
  // already or no entry can be made. The caller holds the set's lock.
  int Insert(const ZrString& first, const ZrString& second, const ZrString* value);
  // Removes the entry when present; 0.
  int Remove(const ZrString& first, const ZrString& second);
  // Empties and destroys the cache.
  int ClearCache();
  uint32_t CachedEntries() const { return count_; }

  // ---- Storing and deleting alias objects for the dictionary.
  // Assigns the alias to the set's base and stores it (depth 3).
  virtual int StoreAlias(ZrClassNameAlias* alias);
  // Deletes the alias object (depth 1).
  virtual int DeleteAlias(ZrObject* alias);
  // Releases an alias object read from the set.
  virtual void ReleaseAlias(ZrObject* alias);

 private:
  ZrAliasHashEntry* Find(const ZrString& first, const ZrString& second, uint32_t hash) const;

  // The cache: entries chained per hash; null until the first insertion.
  std::unordered_multimap<uint32_t, ZrAliasHashEntry*>* cache_ = nullptr;
  uint32_t count_ = 0;
  ZrMTObj cacheLock_;
};

#endif
