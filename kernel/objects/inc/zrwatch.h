// A watch request: the method reference to call, the depth mode, the
// watched object and the watch mode bits. Registrations of the callback
// manager keep copies of it.
#ifndef ZRWATCH_H
#define ZRWATCH_H

#include <cstdint>

#include "zrcallbk.h"
#include "zrobjid.h"

class ZrWatchSpec {
 public:
  ZrWatchSpec() = default;
  ZrWatchSpec(const ZrMethodRef& method, int32_t depth, const ZrRef& object, uint16_t mode)
      : methodRef(method), depthMode(depth), watched(object), watchMode(mode) {}

  ZrMethodRef methodRef;
  int32_t depthMode = 0;
  ZrRef watched;
  uint16_t watchMode = 0;
};

#endif
