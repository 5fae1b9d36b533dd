// The class extent ZrAllSet as an interface: the object set's operations in
// their order followed by the extent's own, and the search criteria.
// The cursor, the bucket and the read-ahead join this class with the object
// layer; until then the extent answers -2999. The search by key is virtual
// here so that a dictionary can serve its descriptions from elsewhere.
#ifndef ZRALLSET_H
#define ZRALLSET_H

#include <cstdint>

#include "zrobjset.h"

class ZrBasicContainer;

// One key component of a search: the basic type id (0xff while unset), the
// values and their count.
struct ZrSrchSpec {
  char type = static_cast<char>(0xFF);
  void* value = nullptr;
  uint32_t count = 1;
};

class ZrAllSet : public ZrObjectSet {
 public:
  // No base.
  ZrAllSet();
  ZrAllSet(ZrBase* base, ZrTransaction* transaction);
  ~ZrAllSet() override;

  // ---- Virtual operations added after those of the object set.
  virtual int Query(ZrBasicQuery* query, ZrBasicContainer* result, const ZrLockSpec* lock,
                    const ZrWatchSpec* watch, const ZrParameterSet* parameters);
  using ZrObjectSet::Query;
  virtual int SetFilter(ZrBasicQuery* query, unsigned short flag, const ZrParameterSet* parameters);
  virtual int UnsetFilter();
  virtual int FindKey(char type, void* key, unsigned long length);
  // Searches the extent by `count` key components; when an entry is found
  // and the seek mode has any bit of 0x800f, the object is loaded into
  // `out`; -2026 when nothing is found.
  virtual int baseSearch(ZrObject** out, ZrSrchSpec* spec, unsigned short seekMode, short count,
                         const ZrLockSpec* lock, const ZrWatchSpec* watch);
};

#endif
