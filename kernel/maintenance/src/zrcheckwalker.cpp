// The check walker over stored object images (zrcheckwalker.h).
#include "zrcheckwalker.h"

#include <new>

#include "zrbase.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrmetatype.h"
#include "zrmgrcodes.h"
#include "zrobjid.h"
#include "zrsessioncodes.h"
#include "zrtypemgr.h"

ZrCheckWalker::ZrCheckWalker(ZrBase* base, ZrClassDict* dictionary) : base_(base), dictionary_(dictionary) {}

ZrCheckWalker::~ZrCheckWalker() = default;

int ZrCheckWalker::HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (count == 0) return 0;
  ZrTypeMgr* types = types_ != nullptr ? types_ : buffer->GetTypeMgr();
  if (types == nullptr) return ERR_ZR_BUFFER_VALUE_CORRUPTED;
  void* value = types->Create(type, 1);
  if (value == nullptr) return ERR_ZR_BUFFER_VALUE_CORRUPTED;
  int result = 0;
  for (unsigned long i = 0; i < count && result == 0; ++i)
    if (buffer->Get(value, type, 1) == 0) result = ERR_ZR_BUFFER_VALUE_CORRUPTED;
  types->Delete(type, value, 1);
  return result;
}

int ZrCheckWalker::HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  for (unsigned long i = 0; i < count; ++i) {
    ZrRef ref;
    if (buffer->Get(&ref, kZrTypeRef, 1) == 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
    // A null reference names no class.
    if (ref.classId.number == 0) continue;
    const int exists = PersistentClassExists(ref.classId.number);
    if (exists < 0) {
      const int answer = ClassIdCorruptedCallback(exists, cls, ref, i);
      if (answer < 0) return answer;
    }
  }
  return 0;
}

int ZrCheckWalker::VartabCorruptedCallback(int code, ZrMetaClass*, unsigned long) { return code; }

int ZrCheckWalker::SubObjectCorruptedCallback(int code, ZrMetaClass*, unsigned long) { return code; }

int ZrCheckWalker::ClassIdCorruptedCallback(int code, ZrMetaPersClass*, const ZrRef&, unsigned long) {
  return code == ERR_ZR_NO_CLASS ? ERR_ZR_BUFFER_REF_CORRUPTED : code;
}

int ZrCheckWalker::PersistentClassExists(unsigned long number) const {
  ZrClassDict* dictionary = dictionary_ != nullptr ? dictionary_ : base_ != nullptr ? base_->GetDictionary() : nullptr;
  if (dictionary == nullptr) return ERR_ZR_NO_CLASS;
  ZrMetaType* desc = nullptr;
  if (dictionary->GetDesc(desc, number) != 0 || desc == nullptr || desc->Cast2ZrMetaPersClass() == nullptr)
    return ERR_ZR_NO_CLASS;
  return 0;
}

int ZrAdoptStoredRecord(ZrPersClassBuffer& buffer, const MemFile& record, uint32_t prefix, const ZrObjId& id) {
  auto* info = new (std::nothrow) ZrBufInfo();
  auto* data = new (std::nothrow) MemFile();
  if (info == nullptr || data == nullptr) {
    delete info;
    delete data;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  *data = record;
  info->data = data;
  info->prefixLength = static_cast<uint16_t>(prefix);
  info->SetDataLength(static_cast<uint32_t>(record.GetSize()));
  info->objectId = id;
  info->IncrementLinkCount();
  buffer.Adopt(info);
  return 0;
}
