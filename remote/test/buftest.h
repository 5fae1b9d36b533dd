// Object buffers for the codec tests: a buffer registered in a transaction
// resource of the storage tests (one buffer info per object, with the
// prefix the test asks for), either empty or holding a record image of a
// header and one word; and a session whose current transaction holds such
// a resource, for the buffer collections.
#ifndef BUFTEST_H
#define BUFTEST_H

#include <cstdint>
#include <memory>

#include "bufresource.h"
#include "trfixture.h"
#include "zrbuf.h"
#include "zrtransaction.h"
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

// A buffer of the resource holding the reference's header and the word.
inline std::unique_ptr<ZrPersClassBuffer> FilledBuffer(ZrTransactionResource* resource, const ZrRef& ref,
                                                       uint16_t word) {
  ZrObjId id = ref.id;
  unsigned short found = 0;
  unsigned short exists = 0;
  std::unique_ptr<ZrPersClassBuffer> buffer(new ZrPersClassBuffer(found, resource, id, exists, 0, FLAT));
  ZrRecordHeader header(ref);
  buffer->WriteHeader(header);
  buffer->Put(&word, kZrTypeWord, 1);
  return buffer;
}

// A session for the buffer collections: an open base whose current
// transaction holds a buffer resource, installed in a process root for the
// fixture's scope. Buffers filled here belong to that resource.
struct TestSession {
  explicit TestSession(uint16_t prefix = 0) {
    resource = new BufResource(&base, prefix);
    EXPECT_EQ(0, transaction.AttachResource(resource));
    root->SetCurrentTransaction(&transaction);
  }
  // A buffer of the resource holding the reference's header and the word,
  // its buffer info keeping the tag.
  std::unique_ptr<ZrPersClassBuffer> Filled(const ZrRef& ref, uint16_t word, uint16_t tag) {
    std::unique_ptr<ZrPersClassBuffer> buffer = FilledBuffer(resource, ref, word);
    buffer->GetBufInfo()->collectionWord = tag;
    return buffer;
  }

  TestRoot root{ZrSingleTransaction};
  OpenBase base;
  ZrTransaction transaction;
  BufResource* resource;  // owned by the transaction
};

}  // namespace codectest

#endif
