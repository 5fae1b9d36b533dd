// The Java image walker: the reading walk of the buffer walker, with every
// value copied into the caller's output area. Each write checks the room
// left first, so that an image larger than the capacity ends the walk
// with -7102 and leaves the bytes beyond the capacity untouched.
#include "zrjavabufwalk.h"

#include <cstring>

#include "zrbase.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrdicset.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

const int kBasicEntryCorrupted = -7102;  // a basic type entry in an object buffer is corrupted
const unsigned char kImageFormat = 1;    // least significant byte first
const unsigned char kUnicodeCodeSet = 253;
const unsigned char kLatinCodeSet = 1;

// Types copied through a value in memory whatever their count.
bool ThroughValue(char type, unsigned long count) {
  const unsigned char id = static_cast<unsigned char>(type);
  return id == kZrTypeBlob || id == kZrTypeIString || id == kZrTypeCaseIString || id >= 40 || count >= 2;
}

}  // namespace

ZrJavaBufferWalker::ZrJavaBufferWalker(ZrBase* base, unsigned char* out, unsigned long capacity)
    : ZrBufferWalker(base != nullptr ? ZrDictTypeMgr(base) : nullptr), base_(base), out_(out), capacity_(capacity) {}

ZrJavaBufferWalker::~ZrJavaBufferWalker() = default;

int ZrJavaBufferWalker::Append(const void* bytes, uint32_t n) {
  if (out_ == nullptr || n > capacity_ - length_) return kBasicEntryCorrupted;
  if (n != 0) std::memcpy(out_ + length_, bytes, n);
  length_ += n;
  return 0;
}

int ZrJavaBufferWalker::StoreValues(char type, const void* values, uint32_t count) {
  if (types_ == nullptr || out_ == nullptr) return kBasicEntryCorrupted;
  const uint32_t size = types_->DiskLenGet(type, values, kImageFormat, count, kZrFormatInMemory);
  if (size == 0 || size > capacity_ - length_) return kBasicEntryCorrupted;
  if (types_->Store(type, out_ + length_, values, kImageFormat, count) != size) return kBasicEntryCorrupted;
  length_ += size;
  return 0;
}

int ZrJavaBufferWalker::HandleString(ZrBuffer* buffer) {
  ZrString text;
  if (buffer->Get(&text, kZrTypeString, 1) == 0) return kBasicEntryCorrupted;
  unsigned char codeSet = kUnicodeCodeSet;
  if (text.GetCodeSet() != kUnicodeCodeSet) {
    if (text.GetCodeSet() != kLatinCodeSet && text.MapToCodeSet(kLatinCodeSet) != 0) return kBasicEntryCorrupted;
    codeSet = kLatinCodeSet;
  }
  // The byte length with the terminator: two bytes a character in Unicode.
  const uint32_t width = codeSet == kUnicodeCodeSet ? 2 : 1;
  const uint32_t bytes = (uint32_t{text.Len()} + 1) * width;
  if (bytes > 0xFFFF) return kBasicEntryCorrupted;
  const uint16_t length = static_cast<uint16_t>(bytes);
  if (uint64_t{1} + 2 + bytes > capacity_ - length_) return kBasicEntryCorrupted;
  int result = Append(&codeSet, 1);
  if (result == 0) result = StoreValues(kZrTypeWord, &length, 1);
  if (result != 0) return result;
  // The text, then zeros up to the length where the buffer is shorter.
  const uint32_t held = text.GetSize() < bytes ? text.GetSize() : bytes;
  if (held != 0) std::memcpy(out_ + length_, text.StrGet(), held);
  std::memset(out_ + length_ + held, 0, bytes - held);
  length_ += bytes;
  return 0;
}

int ZrJavaBufferWalker::HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (types_ == nullptr) return kBasicEntryCorrupted;
  if (type == kZrTypeString && count < 2) return HandleString(buffer);
  if (ThroughValue(type, count)) {
    const uint32_t n = static_cast<uint32_t>(count);
    void* values = types_->Create(type, n);
    if (values == nullptr) return kBasicEntryCorrupted;
    int result = buffer->Get(values, type, static_cast<int>(n)) != 0 ? StoreValues(type, values, n) : kBasicEntryCorrupted;
    types_->Delete(type, values, n);
    return result;
  }
  void* image = nullptr;
  const uint32_t size = buffer->GetPtr(type, 1, image);
  if (size == 0 || image == nullptr) return kBasicEntryCorrupted;
  return Append(image, size);
}

int ZrJavaBufferWalker::HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass*, unsigned long count) {
  return HandleBaseType(buffer, kZrTypeRef, count);
}

int ZrJavaBufferWalker::HandleSetNum(ZrBuffer* buffer, uint32_t& count) {
  int result = ZrBufferWalker::HandleSetNum(buffer, count);
  if (result != 0) return result;
  return StoreValues(kZrTypeDWord, &count, 1);
}

int ZrJavaBufferWalker::operator()(ZrPersClassBuffer* buffer) {
  if (buffer == nullptr || base_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrRecordHeader header;
  if (buffer->ReadHeader(header) != ZrRecordHeader::kSize) return ERR_ZR_INVALID_PARAMETER;
  ZrClassDict* dict = base_->GetDictionary();
  if (dict == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaTypeHandle* handle = nullptr;
  int result = dict->GetHandle(handle, ZrClassId(header.classNumber, header.classVersion));
  if (result < 0) return result;
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (ZrMetaPersContainer* container = desc->Cast2ZrMetaPersContainer()) return HandlePersContainer(buffer, container, 1);
  return HandleEmbeddedObject(buffer, cls, 1);
}
