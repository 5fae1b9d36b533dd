// The question the bucket registry asks the callback hub when a stored
// object's class version differs from the description in use: the class
// handle of the stored object and the one the caller converts to, the mode
// of the read, the object's reference and the answer field that a callback
// may set.
#ifndef ZRVERSINFO_H
#define ZRVERSINFO_H

#include <cstdint>

#include "zrnote.h"
#include "zrobjid.h"

class ZrMetaTypeHandle;
class ZrObject;

class ZrVersionInfo : public ZrNote {
 public:
  ZrVersionInfo() = default;
  ZrVersionInfo(const ZrVersionInfo&) = default;
  ZrVersionInfo& operator=(const ZrVersionInfo&) = default;
  ~ZrVersionInfo() override;
  int GetID() const override { return ZR_NOTE_VERSION; }

  ZrMetaTypeHandle* storedClass = nullptr;  // the stored object's class; not owned
  ZrMetaTypeHandle* targetClass = nullptr;  // the class converted to; not owned
  int32_t mode = 0;
  ZrRef ref;
  int32_t answer = 0;
  uint32_t reserved[2] = {0, 0};
  // While the application converts an object itself
  // (ZrExceptionCallback::HandleObjectConversion): the object filled from
  // the stored image and the object it converts into; not owned.
  ZrObject* oldObject = nullptr;
  ZrObject* newObject = nullptr;
};

#endif
