// The conversion carrier ZrTypeConvertData and the convert routines of the
// basic types. A carrier owns an array made by its type's create routine and
// frees it through its manager with the same count.
#include "zrtypeconvert.h"

#include <new>

#include "zrblob.h"
#include "zrboolean.h"
#include "zrconvtext.h"
#include "zrint64.h"
#include "zristring.h"
#include "zrlegacyforms.h"
#include "zrlngcxt.h"
#include "zrmemory.h"
#include "zrstring.h"
#include "zrstringforms.h"
#include "zrtypememory.h"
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

// ---- Carrier helpers

ZrTypeConvertData* ZrMakeStringCarrier(uint32_t count) {
  void* strings = StringCreate(count);
  if (strings == nullptr) return nullptr;
  ZrTypeConvertData* data = ZrTypeConvertData::Make(kZrTypeString, count, strings, nullptr);
  if (data == nullptr) StringDelete(strings, count);
  return data;
}

const ZrString* ZrCarrierString(ZrTypeConvertData* data, uint32_t i) {
  const ZrString* s = data != nullptr ? data->GetString(i) : nullptr;
  return s != nullptr && !s->IsNullValue() ? s : nullptr;
}

void* ZrDefaultValues(uint32_t count, int null, ZrConvertFromRoutine convertFrom) {
  ZrTypeConvertData* data = ZrMakeStringCarrier(count);
  if (data == nullptr) return nullptr;
  ZrTypeMgr manager(5);
  data->SetManager(&manager);
  for (uint32_t i = 0; null != 0 && i < count; ++i) data->GetString(i)->SetNullValue();
  void* values = convertFrom(data, count);
  delete data;
  return values;
}

namespace {

// A carrier whose string i is set by text(i, string).
template <typename Text>
ZrTypeConvertData* ToStrings(uint32_t count, Text text) {
  ZrTypeConvertData* data = ZrMakeStringCarrier(count);
  for (uint32_t i = 0; data != nullptr && i < count; ++i) text(i, *data->GetString(i));
  return data;
}

// The fixed-width numbers.
template <typename T, class Conversion>
ZrTypeConvertData* NumbersTo(const void* values, uint32_t count) {
  return ToStrings(count, [values](uint32_t i, ZrString& s) {
    T v;
    std::memcpy(&v, static_cast<const char*>(values) + size_t{i} * sizeof(T), sizeof v);
    Conversion::To(v, s);
  });
}

template <typename T, class Conversion>
void* NumbersFrom(ZrTypeConvertData* data, uint32_t count) {
  auto* values = static_cast<T*>(ZrFixedCreate(count, sizeof(T), false));
  if (values == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString* s = ZrCarrierString(data, i);
    values[i] = Conversion::From(s != nullptr ? *s : ZrString::EmptyString());
  }
  return values;
}

// The legacy strings: a text of no code set appended to an empty string of
// the native code set; back their 8-bit characters, null as an empty value.
template <class Legacy>
ZrTypeConvertData* LegacyTo(const void* values, uint32_t count) {
  return ToStrings(count, [values](uint32_t i, ZrString& s) {
    const Legacy& v = static_cast<const Legacy*>(values)[i];
    s = ZrString(ZrLanguageContext::GetNativeCodeSet(), ZrString::GetDefaultLanguage());
    ZrString text(v.StrGet());
    text.SetCodeSetCode(0);
    s += text;
  });
}

template <class Legacy>
void* LegacyFrom(ZrTypeConvertData* data, uint32_t count, ZrTypeCreateFunc create) {
  auto* values = static_cast<Legacy*>(create(count));
  if (values == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString* s = ZrCarrierString(data, i);
    if (s != nullptr) values[i] = ZrEightBitText(*s).StrGet();
  }
  return values;
}

}  // namespace

#define ZR_NUMBER_CONVERT(prefix, T, Conversion)                                   \
  ZrTypeConvertData* prefix##ConvertTo(const void* values, uint32_t count) {       \
    return NumbersTo<T, Conversion>(values, count);                                \
  }                                                                                \
  void* prefix##ConvertFrom(ZrTypeConvertData* data, uint32_t count) {             \
    return NumbersFrom<T, Conversion>(data, count);                                \
  }

ZR_NUMBER_CONVERT(Char, signed char, ZrCharText<signed char>)
ZR_NUMBER_CONVERT(Short, int16_t, ZrShortText<int16_t>)
ZR_NUMBER_CONVERT(Word, uint16_t, ZrShortText<uint16_t>)
ZR_NUMBER_CONVERT(Int, int32_t, ZrIntText<int32_t>)
ZR_NUMBER_CONVERT(Unsigned, uint32_t, ZrIntText<uint32_t>)
ZR_NUMBER_CONVERT(Long, int32_t, ZrLongText<int32_t>)
ZR_NUMBER_CONVERT(Dword, uint32_t, ZrLongText<uint32_t>)
ZR_NUMBER_CONVERT(Float, float, ZrFloatText)
ZR_NUMBER_CONVERT(Double, double, ZrDoubleText)

ZrTypeConvertData* IStringConvertTo(const void* values, uint32_t count) {
  return LegacyTo<ZrIString>(values, count);
}

void* IStringConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return LegacyFrom<ZrIString>(data, count, IStringCreate);
}

ZrTypeConvertData* CaseIStringConvertTo(const void* values, uint32_t count) {
  return LegacyTo<ZrCaseIString>(values, count);
}

void* CaseIStringConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return LegacyFrom<ZrCaseIString>(data, count, CaseIStringCreate);
}

ZrTypeConvertData* BlobConvertTo(const void* values, uint32_t count) {
  return ToStrings(count, [values](uint32_t i, ZrString& s) {
    if (static_cast<const ZrBlob*>(values)[i].IsNullValue()) s.SetNullValue();
  });
}

void* BlobConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  auto* blobs = static_cast<ZrBlob*>(BlobCreate(count));
  for (uint32_t i = 0; blobs != nullptr && i < count; ++i)
    if (ZrCarrierString(data, i) == nullptr) blobs[i].SetNullValue();
  return blobs;
}

ZrTypeConvertData* Int64ConvertTo(const void* values, uint32_t count) {
  return ToStrings(count, [values](uint32_t i, ZrString& s) {
    ZrInt64Text::To(static_cast<const ZrInt64*>(values)[i], s);
  });
}

void* Int64ConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  auto* values = static_cast<ZrInt64*>(Int64Create(count));
  for (uint32_t i = 0; values != nullptr && i < count; ++i) {
    const ZrString* s = ZrCarrierString(data, i);
    if (s != nullptr) values[i] = ZrInt64Text::From(*s);
  }
  return values;
}

ZrTypeConvertData* BooleanConvertTo(const void* values, uint32_t count) {
  return ToStrings(count, [values](uint32_t i, ZrString& s) {
    const ZrBoolean& b = static_cast<const ZrBoolean*>(values)[i];
    if (b.IsNullValue())
      s.SetNullValue();
    else
      s = b.GetState() == ZrBoolean::kTrue ? "1" : "0";
  });
}

void* BooleanConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  auto* values = static_cast<ZrBoolean*>(BooleanCreate(count));
  for (uint32_t i = 0; values != nullptr && i < count; ++i) {
    const ZrString* s = ZrCarrierString(data, i);
    if (s == nullptr)
      values[i].SetNullValue();
    else
      values[i] = ZrBoolean(ZrEightBitText(*s).StrGet()[0] == '1' ? 1L : 0L);
  }
  return values;
}
