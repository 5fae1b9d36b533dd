// The conversion carrier ZrTypeConvertData and the convert routines of
// ZrString. A carrier owns an array made by its type's create routine and
// frees it through its manager with the same count.
#include "zrtypeconvert.h"

#include <new>

#include "zrmemory.h"
#include "zrstring.h"
#include "zrstringforms.h"
#include "zrtypemgr.h"

ZrTypeConvertData::~ZrTypeConvertData() {
  if (manager_ != nullptr && data_ != nullptr) manager_->Delete(type_, data_, count_);
  count_ = 0;
  type_ = 100;
}

ZrTypeConvertData* ZrTypeConvertData::Make(char type, uint32_t count, void* data,
                                           ZrTypeMgr* manager) {
  auto* carrier = new (std::nothrow) ZrTypeConvertData;
  if (carrier == nullptr) {
    ZrCallMemoryHandler(sizeof(ZrTypeConvertData));
    return nullptr;
  }
  carrier->manager_ = manager;
  carrier->data_ = data;
  carrier->count_ = count;
  carrier->type_ = type;
  return carrier;
}

ZrString* ZrTypeConvertData::GetString(uint32_t i) const {
  if (i >= count_ || type_ != kZrTypeString || data_ == nullptr) return nullptr;
  return static_cast<ZrString*>(data_) + i;
}

ZrTypeConvertData* StringConvertTo(const void* strings, uint32_t count) {
  auto* copies = static_cast<ZrString*>(StringCreate(count));
  if (copies == nullptr) return nullptr;
  StringAssign(copies, strings, count, 0);
  ZrTypeConvertData* data = ZrTypeConvertData::Make(kZrTypeString, count, copies, nullptr);
  if (data == nullptr) StringDelete(copies, count);
  return data;
}

void* StringConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  auto* strings = static_cast<ZrString*>(StringCreate(count));
  if (strings == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString* source = data != nullptr ? data->GetString(i) : nullptr;
    if (source == nullptr || source->IsNullValue()) {
      strings[i].SetNullValue();
    } else {
      strings[i] = *source;
    }
  }
  return strings;
}
