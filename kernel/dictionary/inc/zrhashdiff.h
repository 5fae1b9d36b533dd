// The hash difference list that index maintenance uses to compare the
// elements of a container member before and after a change: a table of 16
// buckets keyed by element value, each entry counting +1 for an element
// only the new sequence has and -1 for one only the old sequence has; its
// iterator, through which the generic differ searches, inserts and removes;
// and ZrVContainerHashDiffer, the differ that uses them. Keys of a known
// width (index keys) hash and compare as their bytes; other elements go
// through the type manager by type id, count and code set.
#ifndef ZRHASHDIFF_H
#define ZRHASHDIFF_H

#include <cstdint>

#include "zrcontainer.h"

class ZrTypeMgr;

class ZrHashDiffList : public ZrVContainer {
 public:
  static const uint32_t kBuckets = 16;

  struct Entry {
    Entry* next;
    const void* element;  // not owned
    int32_t difference;   // +1 added, -1 removed
    uint32_t hash;
  };

  ZrHashDiffList(ZrTypeMgr* types, char typeId, unsigned long count, unsigned long codeSet);
  ~ZrHashDiffList() override;

  // Elements of `width` bytes hash and compare as bytes (0: by type).
  void SetKeyWidth(uint32_t width) { width_ = width; }
  uint32_t GetKeyWidth() const { return width_; }

  // The entry whose element equals `key`, null when none.
  Entry* Find(const void* key, uint32_t hash) const;
  // A new entry for `key` with `difference`; null without memory.
  Entry* Add(const void* key, uint32_t hash, int32_t difference);
  void Remove(Entry* entry);
  uint32_t HashOf(const void* key) const;
  // The first entry from bucket `from` on, null when none.
  Entry* FirstFrom(uint32_t from) const;
  uint32_t BucketOf(const Entry* entry) const { return entry->hash & (kBuckets - 1); }

 private:
  bool Equal(const void* left, const void* right) const;

  Entry* buckets_[kBuckets] = {};
  ZrTypeMgr* types_;  // not owned
  char typeId_;
  uint32_t valueCount_ = 1;
  uint32_t codeSet_ = 0;
  uint32_t width_ = 0;
};

class ZrHashDiffListIterator : public ZrDiffListIteratorInterface {
 public:
  explicit ZrHashDiffListIterator(ZrVContainer* container);
  ~ZrHashDiffListIterator() override;

  // -521 without a first entry, -522 without a next one.
  int First() override;
  int Next() override;
  // Stands on the entry of the other iterator's current key; -510 (status
  // -523) when there is none.
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override;
  // An entry for the source's key: +1 with bit 0 of the parameter's flag
  // word, else -1; the iterator stands on it.
  int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override;
  // Removes the current entry; the iterator stands on none (-523).
  int DeleteElement(uint16_t flags, ZrVParameter* parameter) override;
  const void* GetEntry(int& status, ZrVParameter* parameter) const override;
  const void* GetElement(int& status, ZrVParameter* parameter) const override;
  const void* GetKey(int& status, ZrVParameter* parameter) const override;
  int32_t* GetCounter() override;

 private:
  ZrHashDiffList* List() const { return static_cast<ZrHashDiffList*>(container_); }
  const void* SourceKey(const ZrVIterator* source, int& status) const;

  ZrHashDiffList::Entry* current_ = nullptr;
};

class ZrVContainerHashDiffer : public ZrVContainerDiffer {
 public:
  ZrVContainerHashDiffer(ZrTypeMgr* types, char typeId, unsigned long count, unsigned long codeSet);
  ZrHashDiffList& List() { return list_; }

 private:
  ZrHashDiffList list_;
  ZrHashDiffListIterator iterator_;
};

#endif
