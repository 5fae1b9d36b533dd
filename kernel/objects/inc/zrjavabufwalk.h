// The Java image walker: it walks a stored object buffer and copies every
// value into the flat byte image that the Java binding reads (strings as a
// code-set byte, a 16-bit length with terminator and their bytes; counts as
// 32-bit words; other values in their stored form). The image never grows
// past the capacity given to the constructor: a value that would not fit
// stops the walk with -7102 and nothing is written beyond the capacity.
#ifndef ZRJAVABUFWALK_H
#define ZRJAVABUFWALK_H

#include <cstdint>

#include "zrwalker.h"

class ZrBase;

class ZrJavaBufferWalker : public ZrBufferWalker {
 public:
  // `out` (capacity bytes) is not owned; the base's type manager is used.
  ZrJavaBufferWalker(ZrBase* base, unsigned char* out, unsigned long capacity);
  ~ZrJavaBufferWalker() override;

  using ZrBufferWalker::operator();
  int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) override;
  int HandleSetNum(ZrBuffer* buffer, uint32_t& count) override;
  // ---- Added after the base's slots: the record's class from the base's
  // dictionary, walked into the image.
  virtual int operator()(ZrPersClassBuffer* buffer);

  // The bytes written so far.
  unsigned long GetLength() const { return length_; }

 private:
  // Copies n bytes into the image; -7102 when they do not fit.
  int Append(const void* bytes, uint32_t n);
  // Stores `count` values of a type in their stored form; -7102 when the
  // image has no room.
  int StoreValues(char type, const void* values, uint32_t count);
  int HandleString(ZrBuffer* buffer);

  ZrBase* base_;
  unsigned char* out_;
  unsigned long capacity_;
  unsigned long length_ = 0;
};

#endif
