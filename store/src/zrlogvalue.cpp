// Stored forms of loggable fields: 16- and 32-bit integers through the
// stored-image primitives (format 1 is least significant byte first) and
// the 7-byte date-time of the log format. Other basic types wait for the
// type manager of the type library.
#include "zrlogvalue.h"

#include "zrimage.h"
#include "zrlogformat.h"

namespace {

uint32_t StampStore(void* destination, const void* source, unsigned char, uint32_t count) {
  const ZrLogTimeStamp* stamps = static_cast<const ZrLogTimeStamp*>(source);
  unsigned char* image = static_cast<unsigned char*>(destination);
  for (uint32_t i = 0; i < count; ++i) ZrLogPutStamp(image + i * ZR_LOG_STAMP_SIZE, stamps[i]);
  return count * ZR_LOG_STAMP_SIZE;
}

uint32_t StampLoad(void* destination, const void* source, unsigned char, uint32_t count) {
  ZrLogTimeStamp* stamps = static_cast<ZrLogTimeStamp*>(destination);
  const unsigned char* image = static_cast<const unsigned char*>(source);
  for (uint32_t i = 0; i < count; ++i) ZrLogGetStamp(image + i * ZR_LOG_STAMP_SIZE, stamps[i]);
  return count * ZR_LOG_STAMP_SIZE;
}

struct Form {
  ZrLogValueRoutine store;
  ZrLogValueRoutine load;
  uint32_t length;
};

Form FormOf(uint32_t type) {
  switch (type) {
    case ZR_LOG_FIELD_SHORT:
    case ZR_LOG_FIELD_WORD:
      return {ShortStore, ShortStore, 2};
    case ZR_LOG_FIELD_LONG:
    case ZR_LOG_FIELD_DWORD:
    case ZR_LOG_FIELD_INT:
      return {LongStore, LongStore, 4};
    case ZR_LOG_FIELD_DATETIME:
      return {StampStore, StampLoad, ZR_LOG_STAMP_SIZE};
    default:
      return {nullptr, nullptr, 0};
  }
}

}  // namespace

ZrLogValueRoutine ZrLogStorePtrGet(ZrTypeMgr*, uint32_t type) { return FormOf(type).store; }

ZrLogValueRoutine ZrLogLoadPtrGet(ZrTypeMgr*, uint32_t type) { return FormOf(type).load; }

uint32_t ZrLogDiskLenGet(ZrTypeMgr*, uint32_t type, const void*) { return FormOf(type).length; }

int64_t ZrLogLoadBounded(ZrTypeMgr*, uint32_t type, void* destination,
                         const unsigned char* image, uint32_t available) {
  const Form form = FormOf(type);
  if (form.load == nullptr || form.length > available) return -1;
  return form.load(destination, image, kZrFormatNative, 1);
}
