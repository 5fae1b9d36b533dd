// The typed stream of basic values and the object-manager and object-space
// hooks.
#include "zrstreambuf.h"

#include <atomic>
#include <cstring>

#include "zrblob.h"
#include "zrbuf.h"
#include "zrerrcodes.h"
#include "zrmetatype.h"
#include "zrmgrcodes.h"

namespace {

// Moves single strings, booleans and blobs between callers and a typed buffer, and holds the
// replaceable functions through which objects are loaded, found in memory and have their ids
// mapped. A stream call first compares the type id of the stream's descriptor with the one it
// handles, and only then passes the value to buffer_. Each hook lives in a function-local static
// with a default, so the calls that go through it work before anything is installed.
const char kString = 11;
const char kBlob = 18;
const char kBoolean = 27;

// Set by every object manager that starts, read by loads on other threads.
std::atomic<ZrObjectGetFunc>& TheRegistryGet() {
  static std::atomic<ZrObjectGetFunc> get{nullptr};
  return get;
}

// Without a loader of its own the process loads through the bucket
// registry once one exists.
int NoObjectManager(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource, int flags) {
  // The pointer is read once into a local, so the one tested is the one called even if another
  // thread stores a new one in between.
  if (ZrObjectGetFunc registry = TheRegistryGet().load()) return registry(out, ref, base, resource, flags);
  if (out != nullptr) *out = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

ZrObjectGetFunc& TheObjectGet() {
  static ZrObjectGetFunc get = NoObjectManager;
  return get;
}

ZrObject* NothingInMemory(const ZrRef&, ZrBase*) { return nullptr; }
// Leaves the mapped id as the caller set it.
int NoMappedId(ZrTransactionResource*, const ZrObjId&, ZrObjId&) { return 0; }

ZrObjectInMemoryFunc& TheInMemory() {
  static ZrObjectInMemoryFunc find = NothingInMemory;
  return find;
}

ZrObjectIdMapFunc& TheIdMap() {
  static ZrObjectIdMapFunc map = NoMappedId;
  return map;
}

}  // namespace

// Without a descriptor the id is 0, which matches none of the three constants, so typed puts and
// gets return ERR_ZR_WRONG_CLASS.
char ZrStreamBuffer::TypeId() const { return desc_ != nullptr ? desc_->GetTypeId() : 0; }

int ZrStreamBuffer::Put(const ZrString& value) {
  if (TypeId() != kString) return ERR_ZR_WRONG_CLASS;
  buffer_->Put(&value, kString, 1);
  return 0;
}
int ZrStreamBuffer::FlushedPut(const ZrString& value) { return Put(value); }

int ZrStreamBuffer::Put(ZrBoolean value) {
  if (TypeId() != kBoolean) return ERR_ZR_WRONG_CLASS;
  buffer_->Put(&value, kBoolean, 1);
  return 0;
}
int ZrStreamBuffer::FlushedPut(ZrBoolean value) { return Put(value); }

// Blobs are written through this call; the Put overload for bytes only returns
// ERR_ZR_NOT_IMPLEMENTED.
int ZrStreamBuffer::FlushedPut(const unsigned char* bytes, unsigned long length) {
  if (TypeId() != kBlob) return ERR_ZR_WRONG_CLASS;
  ZrBlob blob(bytes, static_cast<int32_t>(length));
  buffer_->Put(&blob, kBlob, 1);
  return 0;
}

int ZrStreamBuffer::Put(const unsigned char*, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrStreamBuffer::Put(const unsigned short*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrStreamBuffer::FlushedPut(const unsigned short*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrStreamBuffer::Get(ZrString& value) {
  if (TypeId() != kString) return ERR_ZR_WRONG_CLASS;
  // A value the image does not hold reads as 0 bytes.
  return buffer_->Get(&value, kString, 1) == 0 ? ERR_ZR_OBJECT_BUFFER_CORRUPTED : 0;
}

int ZrStreamBuffer::Get(ZrBoolean& value) {
  if (TypeId() != kBoolean) return ERR_ZR_WRONG_CLASS;
  return buffer_->Get(&value, kBoolean, 1) == 0 ? ERR_ZR_OBJECT_BUFFER_CORRUPTED : 0;
}

int ZrStreamBuffer::Get(unsigned char* bytes, unsigned long& length) {
  if (TypeId() != kBlob) return ERR_ZR_WRONG_CLASS;
  const unsigned long capacity = length;
  ZrBlob blob;
  if (buffer_->Get(&blob, kBlob, 1) == 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  const int32_t stored = blob.Length();
  length = stored > 0 ? static_cast<unsigned long>(stored) : 0;
  if (length > capacity) return ERR_ZR_INVALID_PARAMETER;
  if (length != 0 && bytes != nullptr) std::memcpy(bytes, blob.Seek(0, stored), length);
  return 0;
}

// For a stream of another type this returns 0 and leaves length untouched. For a blob it loads the
// value at the current position into a temporary, without calling Get on the buffer; length stays
// 0 if there is no buffer info or the load returns 0.
int ZrStreamBuffer::GetLen(unsigned long& length) {
  if (TypeId() != kBlob) return 0;
  ZrPersClassBuffer* pc = buffer_->GetPCBuf();
  ZrBufInfo* info = pc != nullptr ? pc->GetBufInfo() : nullptr;
  length = 0;
  if (info != nullptr) {
    ZrBlob blob;
    if (info->LoadValue(pc->GetPosition(), &blob, kBlob, pc->GetTypeMgr(), 1) != 0 && blob.Length() > 0)
      length = static_cast<unsigned long>(blob.Length());
  }
  return 0;
}

void ZrSetRegistryObjectGet(ZrObjectGetFunc get) { TheRegistryGet().store(get); }

// Null brings back the default, so the stored pointer is never null and ZrGetObject can call it
// untested. Passing the returned pointer back in restores the earlier hook.
ZrObjectGetFunc ZrSetObjectGet(ZrObjectGetFunc get) {
  ZrObjectGetFunc previous = TheObjectGet();
  TheObjectGet() = get != nullptr ? get : NoObjectManager;
  return previous;
}

int ZrGetObject(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource, int flags) {
  return TheObjectGet()(out, ref, base, resource, flags);
}

ZrObjectInMemoryFunc ZrSetObjectInMemory(ZrObjectInMemoryFunc find) {
  ZrObjectInMemoryFunc previous = TheInMemory();
  TheInMemory() = find != nullptr ? find : NothingInMemory;
  return previous;
}

ZrObject* ZrFindObjectIfInMemory(const ZrRef& ref, ZrBase* base) { return TheInMemory()(ref, base); }

ZrObjectIdMapFunc ZrSetObjectIdMap(ZrObjectIdMapFunc map) {
  ZrObjectIdMapFunc previous = TheIdMap();
  TheIdMap() = map != nullptr ? map : NoMappedId;
  return previous;
}

int ZrMapObjectId(ZrTransactionResource* resource, const ZrObjId& id, ZrObjId& mapped) {
  return TheIdMap()(resource, id, mapped);
}
