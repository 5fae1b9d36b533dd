// Object buffers for the codec tests: a buffer registered in a transaction
// resource of the storage tests (one buffer info per object, with the
// prefix the test asks for), either empty or holding a record image of a
// header and one word.
#ifndef BUFTEST_H
#define BUFTEST_H

#include <cstdint>
#include <memory>

#include "bufresource.h"
#include "zrbuf.h"
#include "zrtypemgr.h"

namespace codectest {

struct TestBuffer {
  explicit TestBuffer(uint16_t prefix = 0) : resource(nullptr, prefix) {}

  // Registered for the object, without an image.
  ZrPersClassBuffer& Empty(ZrObjId id) {
    unsigned short found = 0;
    unsigned short exists = 0;
    buffer.reset(new ZrPersClassBuffer(found, &resource, id, exists, 0, FLAT));
    return *buffer;
  }
  // Registered for the reference's object, holding its 12-byte header and
  // the word behind it.
  ZrPersClassBuffer& Filled(const ZrRef& ref, uint16_t word) {
    ZrObjId id = ref.id;
    Empty(id);
    ZrRecordHeader header(ref);
    buffer->WriteHeader(header);
    buffer->Put(&word, kZrTypeWord, 1);
    return *buffer;
  }
  ZrBufInfo* Info() const { return buffer != nullptr ? buffer->GetBufInfo() : nullptr; }

  BufResource resource;
  std::unique_ptr<ZrPersClassBuffer> buffer;  // released before the resource
};

}  // namespace codectest

#endif
