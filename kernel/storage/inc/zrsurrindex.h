// The three lookups over the surrogates of the stored objects that the
// repair of the surrogate counters needs; the class extents of the
// database serve them at open.
#ifndef ZRSURRINDEX_H
#define ZRSURRINDEX_H

#include <cstdint>

#include "zrobjid.h"

class ZrSurrogateIndex {
 public:
  virtual ~ZrSurrogateIndex();
  // The number of stored objects.
  virtual int Count(uint32_t& objects) = 0;
  // Each answers 0 and the surrogate, or -2026 when there is none.
  virtual int Highest(ZrObjId& id) = 0;
  virtual int FirstAtOrAbove(const ZrObjId& from, ZrObjId& id) = 0;
  // The nearest stored surrogate at or below, and above, `at`.
  virtual int NearestBelow(const ZrObjId& at, ZrObjId& id) = 0;
  virtual int NearestAbove(const ZrObjId& at, ZrObjId& id) = 0;
};

#endif
