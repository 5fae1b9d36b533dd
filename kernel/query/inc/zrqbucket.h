// What the condition tree and the plan ask of the bucket of a class: its
// object count, its indexes for a member and their estimates. The local
// bucket of the storage management answers these questions once its
// query support is there; until then this small interface is the whole
// contact, and tests answer it with buckets of their own.
#ifndef ZRQBUCKET_H
#define ZRQBUCKET_H

#include <cstdint>
#include <string>

#include "zrobjid.h"

class ZrIndexMP;
class ZrMember;
class ZrMetaPersClass;
class ZrString;

class ZrQueryBucket {
 public:
  virtual ~ZrQueryBucket() = default;
  // The number of objects in the class extent.
  virtual uint32_t CountObjects(int& error) = 0;
  // Whether the class has index descriptions at all.
  virtual unsigned short HasIndexes(ZrMetaPersClass* cls) = 0;
  // The index whose first member path is `member` and whose service is
  // `service` ("" for "MIM-Index-Service"): 0, or -2005 when there is none.
  virtual int FindIndexForMember(ZrMetaPersClass* cls, ZrIndexMP*& index, ZrMember* member,
                                 const ZrString& service) = 0;
  // The number of entries of an index; -2020 in error when it is unusable.
  virtual uint32_t GetIndexCount(ZrIndexMP* index, int& error) = 0;
  // The number of keys a comparison (operator bits in and out) lets
  // through, given the key buffer of the value (null without value);
  // -5132 and -2032 when the index cannot be used.
  virtual int SearchIndex(ZrIndexMP* index, char type, unsigned short& op, const void* value, uint16_t count,
                          float& estimate) = 0;
  // The key length of an index (its key buffers take at least this much)
  // and whether it compares keys through a code set's ordering.
  virtual uint32_t GetMaxKeyLength(ZrIndexMP* index) {
    (void)index;
    return 0;
  }
  virtual unsigned short UsesCodeSet(ZrIndexMP* index) {
    (void)index;
    return 0;
  }
  // The index paths of a class in the bucket's order: 0 with path i, or
  // -2005 after the last.
  virtual int GetIndexPath(ZrMetaPersClass* cls, long i, ZrIndexMP*& path) {
    (void)cls;
    (void)i;
    path = nullptr;
    return -2005;
  }
  // The index service an index belongs to ("" for "MIM-Index-Service").
  virtual std::string IndexService(ZrIndexMP* index) {
    (void)index;
    return "";
  }
  // The bucket of another class (a sub-query's); -2999 where unknown.
  virtual int GetBucket(const ZrClassId& classId, ZrQueryBucket*& bucket) {
    (void)classId;
    bucket = nullptr;
    return -2999;
  }
};

#endif
