// The conversion carrier ZrTypeConvertData and the convert routines of the
// basic types. A carrier owns an array made by its type's create routine and
// frees it through its manager with the same count.
#include "zrtypeconvert.h"

#include <new>

#include "zrblob.h"
#include "zrboolean.h"
#include "zrconvertwalk.h"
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

// Turns arrays of the basic types into carriers of strings and builds arrays back from such
// carriers. The ConvertTo routines fill a string array that the carrier then owns, and the
// ConvertFrom routines read it through a pointer that is null where a string is missing or null. A
// carrier frees its array on destruction only if a manager has been set, so SetManager has to come
// before the delete, and that manager has to outlive the carrier. ZrDefaultValues drives the same
// path with strings it makes itself.
ZrTypeConvertData::~ZrTypeConvertData() {
  if (manager_ != nullptr && data_ != nullptr) manager_->Delete(type_, data_, count_);
  count_ = 0;
  type_ = 100;
}

ZrTypeConvertData* ZrTypeConvertData::Make(char type, uint32_t count, void* data,
                                           ZrTypeMgr* manager) {
  // The carrier takes over the array only when this succeeds; after a null return the caller still
  // owns data and must free it, as StringConvertTo does.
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
  // Asking past the end is allowed and gives null, so a reader may ask for more strings than the
  // carrier holds and treat the rest as missing.
  if (i >= count_ || type_ != kZrTypeString || data_ == nullptr) return nullptr;
  return static_cast<ZrString*>(data_) + i;
}

ZrTypeConvertData* StringConvertTo(const void* strings, uint32_t count) {
  auto* copies = static_cast<ZrString*>(StringCreate(count));
  if (copies == nullptr) return nullptr;
  StringAssign(copies, strings, count, 0);
  // No manager is known here, so the carrier starts with none; until one is set, deleting it
  // leaves the copies allocated.
  ZrTypeConvertData* data = ZrTypeConvertData::Make(kZrTypeString, count, copies, nullptr);
  if (data == nullptr) StringDelete(copies, count);
  return data;
}

// Makes count new strings whatever the carrier holds: with a carrier of 2 strings and a count of
// 3, the third becomes a null string, and a null carrier gives 3 null strings. The carrier is left
// to its owner.
void* StringConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  auto* strings = static_cast<ZrString*>(StringCreate(count));
  if (strings == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString* source = data != nullptr ? data->GetString(i) : nullptr;
    // The null state is set explicitly, so a missing string and a null one come out the same.
    if (source == nullptr || source->IsNullValue()) {
      strings[i].SetNullValue();
    } else {
      strings[i] = *source;
    }
  }
  return strings;
}

// ---- The convert routines of the other types

void* ZrDefaultValues(uint32_t count, int null, ZrConvertFromRoutine convertFrom) {
  ZrTypeConvertData* data = ZrStringsOf(count, [null](uint32_t, ZrString& s) {
    if (null != 0) s.SetNullValue();
  });
  if (data == nullptr) return nullptr;
  // The local manager exists so that the carrier can free its strings; the delete below must run
  // before it goes out of scope.
  ZrTypeMgr manager(5);
  data->SetManager(&manager);
  // The values are a separate array that now belongs to the caller, so the carrier can go even
  // when the conversion returned null.
  void* values = convertFrom(data, count);
  delete data;
  return values;
}

namespace {

// Gives the number conversions a string to read in place of a null pointer, which is how a null
// string becomes the conversion of an empty one.
const ZrString& OrEmpty(const ZrString* s) { return s != nullptr ? *s : ZrString::EmptyString(); }

// The fixed-width numbers.
template <typename T, class Conversion>
ZrTypeConvertData* NumbersTo(const void* values, uint32_t count) {
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    T v;
    // Copying the bytes puts no alignment demand on values, and widening i first keeps the offset
    // from wrapping at 32 bits where size_t is wider.
    std::memcpy(&v, static_cast<const char*>(values) + size_t{i} * sizeof(T), sizeof v);
    Conversion::To(v, s);
  });
}

template <typename T, class Conversion>
void* NumbersFrom(ZrTypeConvertData* data, uint32_t count) {
  // The array is made without zero-filling, so the lambda has to assign v for a null string too;
  // OrEmpty sees to that.
  return ZrValuesFrom<T>(data, count, ZrFixedMemory<T, false>::Create,
                         [](T& v, const ZrString* s) { v = Conversion::From(OrEmpty(s)); });
}

// The legacy strings: a text of no code set appended to an empty string of
// the native code set; back their 8-bit characters, null as an empty value.
template <class Legacy>
ZrTypeConvertData* LegacyTo(const void* values, uint32_t count) {
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    const Legacy& v = static_cast<const Legacy*>(values)[i];
    // The string is built in the native code set first, since the append below adds to whatever
    // code set s already has.
    s = ZrString(ZrLanguageContext::GetNativeCodeSet(), ZrString::GetDefaultLanguage());
    ZrString text(v.StrGet());
    text.SetCodeSetCode(0);
    s += text;
  });
}

// The caller passes the create routine of its own type, because Legacy alone does not say which
// one makes the array. A null string assigns nothing, so that element stays as create left it.
template <class Legacy>
void* LegacyFrom(ZrTypeConvertData* data, uint32_t count, ZrTypeCreateFunc create) {
  return ZrValuesFrom<Legacy>(data, count, create, [](Legacy& v, const ZrString* s) {
    if (s != nullptr) v = ZrEightBitText(*s).StrGet();
  });
}

}  // namespace

// T sets the element size that the walk steps by, so it must match the stored array exactly;
// Conversion sets just the text form.
#define ZR_NUMBER_CONVERT(prefix, T, Conversion)                                   \
  ZrTypeConvertData* prefix##ConvertTo(const void* values, uint32_t count) {       \
    return NumbersTo<T, Conversion>(values, count);                                \
  }                                                                                \
  void* prefix##ConvertFrom(ZrTypeConvertData* data, uint32_t count) {             \
    return NumbersFrom<T, Conversion>(data, count);                                \
  }

// Long and Dword are read as 32-bit elements even where the platform's long is wider. They differ
// from Int and Unsigned in the conversion class, not in the element size.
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
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    // Nothing but the null state travels; a blob that is not null leaves its string as the walk
    // made it.
    if (static_cast<const ZrBlob*>(values)[i].IsNullValue()) s.SetNullValue();
  });
}

void* BlobConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<ZrBlob>(data, count, BlobCreate, [](ZrBlob& b, const ZrString* s) {
    // The text of a string that is present is ignored, and the blob keeps the state that
    // BlobCreate gave it.
    if (s == nullptr) b.SetNullValue();
  });
}

ZrTypeConvertData* Int64ConvertTo(const void* values, uint32_t count) {
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    ZrInt64Text::To(static_cast<const ZrInt64*>(values)[i], s);
  });
}

void* Int64ConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<ZrInt64>(data, count, Int64Create, [](ZrInt64& v, const ZrString* s) {
    // A null string leaves the element as Int64Create made it, unlike the plain numbers, which
    // convert an empty string instead.
    if (s != nullptr) v = ZrInt64Text::From(*s);
  });
}

ZrTypeConvertData* BooleanConvertTo(const void* values, uint32_t count) {
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    const ZrBoolean& b = static_cast<const ZrBoolean*>(values)[i];
    // Null has to be split off first, because the test below turns any state other than kTrue into
    // "0".
    if (b.IsNullValue())
      s.SetNullValue();
    else
      s = b.GetState() == ZrBoolean::kTrue ? "1" : "0";
  });
}

// Reads one character of the 8-bit text: "1" and "10" give true, while "0" and "true" give false.
// A null string gives the null value, not false.
void* BooleanConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<ZrBoolean>(data, count, BooleanCreate, [](ZrBoolean& b, const ZrString* s) {
    if (s == nullptr)
      b.SetNullValue();
    else
      b = ZrBoolean(ZrEightBitText(*s).StrGet()[0] == '1' ? 1L : 0L);
  });
}
