// The value records of query results: the description of one sort key, one
// sort value of a result entry, a result entry, and the iterator wrapper
// that forwards to the result iterator it owns. Only their default states
// are fixed here; the meanings of the description's fields are the query
// engine's.
#ifndef ZRQVALUES_H
#define ZRQVALUES_H

#include <cstdint>

#include "zrobjid.h"

class ZrQSortValueDesc {
 public:
  ZrQSortValueDesc() = default;

  int32_t word1 = 0;
  int16_t half1 = 0;
  uint8_t flag = 0;
  int32_t word2 = 0;
  int16_t field1 = -1;  // unset
  int16_t field2 = -1;  // unset
  int16_t half2 = 0;
};

class ZrQSortValue {
 public:
  ZrQSortValue() = default;
  // Frees the bytes (from the C heap); all three fields 0.
  ~ZrQSortValue();
  ZrQSortValue(const ZrQSortValue&) = delete;
  ZrQSortValue& operator=(const ZrQSortValue&) = delete;

  void* value = nullptr;  // owned, from the C heap
  uint16_t length = 0;
  uint16_t flags = 0;
};

class ZrQListEntry {
 public:
  static constexpr uint16_t kInitialFlags = 1;

  // The sort values stay their owner's; the reference is copied member by
  // member. Both inline: a query makes and drops an entry for every row.
  ZrQListEntry(ZrQSortValue* values, const ZrRef& reference) : sortValues(values), flags(kInitialFlags) {
    ref.id = reference.id;
    ref.database = reference.database;
    ref.classId = reference.classId;
  }
  // Leaves the sort values to their owner.
  ~ZrQListEntry() {
    sortValues = nullptr;
    flags = kInitialFlags;
  }
  ZrQListEntry(const ZrQListEntry&) = delete;
  ZrQListEntry& operator=(const ZrQListEntry&) = delete;

  // Merges `other` into this entry: an invalid reference takes other's, a
  // valid one whose low identifier word is below 2 takes other's low word;
  // `count` sort values are assigned from other's when both entries have
  // sort values (a value held and extracted stays); bits 0 and 1 stay set
  // only where other has them and this entry had them too or had an
  // invalid reference. 0.
  int Assign(const ZrQListEntry& other, unsigned short count);

  ZrQSortValue* sortValues;  // not owned
  ZrRef ref;
  uint16_t flags;
};

// Assigns `count` sort values (their bytes copied) from one array to
// another; a value held and extracted stays.
void ZrQCopySortValues(ZrQSortValue* to, const ZrQSortValue* from, unsigned short count);

// The iterator over a query result container: first, next, previous, last,
// get and delete; moving past either end gives -2005.
class ZrQListResultIterator {
 public:
  virtual ~ZrQListResultIterator() = default;
  virtual int First() = 0;
  virtual int Next() = 0;
  virtual int Previous() = 0;
  virtual int Last() = 0;
  virtual int Get(ZrQListEntry*& entry) = 0;
  virtual int Delete() = 0;
};

// Owns the wrapped iterator and forwards each operation to it.
class ZrQIteratorWrapper : public ZrQListResultIterator {
 public:
  explicit ZrQIteratorWrapper(ZrQListResultIterator* wrapped) : wrapped_(wrapped) {}
  ~ZrQIteratorWrapper() override;
  ZrQIteratorWrapper(const ZrQIteratorWrapper&) = delete;
  ZrQIteratorWrapper& operator=(const ZrQIteratorWrapper&) = delete;

  int First() override;
  int Next() override;
  int Previous() override;
  int Last() override;
  int Get(ZrQListEntry*& entry) override;
  int Delete() override;

 private:
  ZrQListResultIterator* wrapped_;  // owned
};

#endif
