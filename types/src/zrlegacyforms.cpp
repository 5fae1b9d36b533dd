// The stored images of ZrIString and ZrCaseIString, written once for both
// classes: the marker of the key form differs (0x80 alone for ZrIString,
// any of 0xF0 for ZrCaseIString), the rest is the same layout.
#include "zrlegacyforms.h"

#include <cstring>

#include "zrerrcodes.h"
#include "zrfixedvalue.h"
#include "zrimage.h"
#include "zristring.h"
#include "zrmemfile.h"
#include "zrtypearray.h"
#include "zrtypeimage.h"

namespace {

// Store masks the format with one of these two to pick the marker. A format of 0x40 gives 0x40 &
// 0xF0 = 0x40 and so the key marker for ZrCaseIString, while the same format gives the plain
// marker for ZrIString.
const unsigned char kKeyFormatBitsIString = kZrFormatKey;
const unsigned char kKeyFormatBitsCaseIString = 0xF0;
// SizeGet compares against the whole mask, because there each of the two bits alone leads to a
// different answer.
const unsigned char kMemoryKeyFormat = kZrFormatInMemory | kZrFormatKey;

uint16_t ReadTotal(const unsigned char* image, unsigned char format) {
  return ZrReadShort(image + kZrLegacyImageTotal, format);
}

template <class Legacy>
struct LegacyForms {
  // Writes the marker, then the texts one after another, and T last because it is only known once
  // the texts are summed. For "ab" and an empty text T is 3 + 1 = 4 and the result is 4 plus the 3
  // header bytes, 7. The texts are copied as the values hold them, with no change into collation
  // form. There is no size argument, so the caller sizes the image first.
  static uint32_t Store(void* image, const void* values, unsigned char format, uint32_t count,
                        unsigned char keyBits) {
    auto* to = static_cast<unsigned char*>(image);
    const auto* from = static_cast<const Legacy*>(values);
    to[kZrLegacyImageMarker] = (format & keyBits) != 0 ? kZrLegacyMarkerKey : kZrLegacyMarkerPlain;
    unsigned char* text = to + kZrLegacyImageTexts;
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t length = from[i].Len();
      // An empty value may have no text pointer, so the copy is skipped for it; its terminator
      // below is still written, and the text keeps its place in the sequence.
      if (length > 0) std::memcpy(text, from[i].StrGet(), length);
      text[length] = 0x00;
      text += length + 1;
      total += length + 1;
    }
    const uint16_t written = static_cast<uint16_t>(total);
    // T is stored under the caller's format, and ReadTotal must be given the same format to get it
    // back.
    ShortStore(to + kZrLegacyImageTotal, &written, format, 1);
    return total + kZrLegacyImageHeader;
  }

  // Takes the terminated text at `text` into the value; the marker tells
  // whether the text is in collation form.
  static void Take(Legacy& value, const unsigned char* text, unsigned char marker) {
    value = reinterpret_cast<const char*>(text);
    // Set after the assignment so that the flags describe the text just taken; without the
    // collation bit they are set to 0 rather than left as they were.
    value.SetFormFlags((marker & kZrLegacyMarkerCollation) != 0 ? ZR_ISTRING_COLLATION_FORM : 0);
  }

  // Finds each text by its terminator alone and does not read T, so the image must hold count
  // terminated texts. The result is the number of bytes passed over, header included. LoadBounded
  // is the form for images whose length is known.
  static uint32_t Load(void* values, const void* image, uint32_t count) {
    const auto* from = static_cast<const unsigned char*>(image);
    auto* to = static_cast<Legacy*>(values);
    const unsigned char* text = from + kZrLegacyImageTexts;
    for (uint32_t i = 0; i < count; ++i) {
      Take(to[i], text, from[kZrLegacyImageMarker]);
      text += std::strlen(reinterpret_cast<const char*>(text)) + 1;
    }
    return static_cast<uint32_t>(text - from);
  }

  // Returns the bytes read, or a negative-style error code kept apart from sizes by the signed
  // result. On an error the values before the failing one keep their loaded texts, the failing one
  // becomes empty and later ones are not touched.
  static int32_t LoadBounded(void* values, const void* image, uint32_t available,
                             unsigned char format, uint32_t count) {
    const auto* from = static_cast<const unsigned char*>(image);
    auto* to = static_cast<Legacy*>(values);
    if (count == 0) return 0;
    // The header test must come first: it keeps T from being read out of a shorter buffer and the
    // subtraction from wrapping below zero. With 10 bytes available, T may be at most 7.
    if (available < kZrLegacyImageHeader ||
        ReadTotal(from, format) > available - kZrLegacyImageHeader) {
      to[0] = "";
      return ERR_ZR_VALUE_CORRUPTED;
    }
    const unsigned char* text = from + kZrLegacyImageTexts;
    const unsigned char* end = text + ReadTotal(from, format);
    for (uint32_t i = 0; i < count; ++i) {
      // The search stops at the end given by T. When T is 3 for "ab" and count is 2, the second
      // search covers 0 bytes, finds nothing and ends in the error.
      const void* terminator = std::memchr(text, 0, static_cast<size_t>(end - text));
      if (terminator == nullptr) {
        to[i] = "";
        return ERR_ZR_VALUE_CORRUPTED;
      }
      Take(to[i], text, from[kZrLegacyImageMarker]);
      text = static_cast<const unsigned char*>(terminator) + 1;
    }
    return static_cast<int32_t>(text - from);
  }

  // `where` tells where the data lies now, `format` which image is wanted. Values in memory are
  // measured by the class; an image is measured from T unless its texts would have to change form.
  static uint32_t SizeGet(const void* data, unsigned char where, unsigned char format,
                          uint32_t count) {
    if ((format & kMemoryKeyFormat) == kMemoryKeyFormat) return 0;
    if ((where & kZrFormatInMemory) != 0)
      return kZrLegacyImageHeader +
             Legacy::CollationFormSize(static_cast<const Legacy*>(data), count, format);
    const auto* image = static_cast<const unsigned char*>(data);
    // T is enough when no key is wanted or when the texts are already in collation form, since
    // their lengths then stay as they are.
    if ((format & kZrFormatKey) == 0 || (image[kZrLegacyImageMarker] & kZrLegacyMarkerCollation) != 0)
      return kZrLegacyImageHeader + ReadTotal(image, format);
    // Plain texts sized for their collation form.
    uint32_t size = kZrLegacyImageHeader;
    const char* text = reinterpret_cast<const char*>(image + kZrLegacyImageTexts);
    for (uint32_t i = 0; i < count; ++i) {
      // The added 1 is the terminator, which CollationLength leaves out.
      size += Legacy::CollationLength(text) + 1;
      text += std::strlen(text) + 1;
    }
    return size;
  }

  static uint32_t SizeGetFromMemFile(MemFile* file, unsigned char format) {
    // Only the header is asked for, as T alone gives the size. A null pointer from the file gives
    // size 0.
    uint32_t wanted = kZrLegacyImageHeader;
    const unsigned char* image = file->GetPtr(file->GetPosition(), &wanted);
    if (image == nullptr) return 0;
    return kZrLegacyImageHeader + ReadTotal(image, format);
  }
};

using IStringForms = LegacyForms<ZrIString>;
using CaseIStringForms = LegacyForms<ZrCaseIString>;

}  // namespace

// ---- ZrIString

uint32_t IStringStore(void* image, const void* values, unsigned char format, uint32_t count) {
  return IStringForms::Store(image, values, format, count, kKeyFormatBitsIString);
}

// The format is left unnamed because the load does not read T, the one field that depends on it.
uint32_t IStringLoad(void* values, const void* image, unsigned char, uint32_t count) {
  return IStringForms::Load(values, image, count);
}

int32_t IStringLoadBounded(void* values, const void* image, uint32_t available,
                           unsigned char format, uint32_t count) {
  return IStringForms::LoadBounded(values, image, available, format, count);
}

// Each empty text still takes its terminator, so 3 of them need 3 + 3 = 6 bytes.
uint32_t IStringNullSizeGet(uint32_t count) { return kZrLegacyImageHeader + count; }

uint32_t IStringSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count) {
  return IStringForms::SizeGet(data, where, format, count);
}

uint32_t IStringSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t) {
  return IStringForms::SizeGetFromMemFile(file, format);
}

// The memory routines from here on go through ZrTypeArray with the concrete class, because the
// untyped pointers alone do not give the element size.
void* IStringCreate(uint32_t count) { return ZrTypeArray<ZrIString>::Create(count); }

int IStringDelete(void* values, uint32_t count) { return ZrTypeArray<ZrIString>::Delete(values, count); }

void IStringConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrIString>::Construct(values, count, flag);
}

void IStringDestruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrIString>::Destruct(values, count, flag);
}

void IStringAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrIString>::Assign(destination, source, count, fill);
}

void IStringCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrIString>::Copy(destination, source, count, fill);
}

// ---- ZrCaseIString

uint32_t CaseIStringStore(void* image, const void* values, unsigned char format, uint32_t count) {
  return CaseIStringForms::Store(image, values, format, count, kKeyFormatBitsCaseIString);
}

uint32_t CaseIStringLoad(void* values, const void* image, unsigned char, uint32_t count) {
  return CaseIStringForms::Load(values, image, count);
}

int32_t CaseIStringLoadBounded(void* values, const void* image, uint32_t available,
                               unsigned char format, uint32_t count) {
  return CaseIStringForms::LoadBounded(values, image, available, format, count);
}

// Agrees with what Store returns for count empty values, one terminator each after the header.
uint32_t CaseIStringNullSizeGet(uint32_t count) { return kZrLegacyImageHeader + count; }

uint32_t CaseIStringSizeGet(const void* data, unsigned char where, unsigned char format,
                            uint32_t count) {
  return CaseIStringForms::SizeGet(data, where, format, count);
}

uint32_t CaseIStringSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t) {
  return CaseIStringForms::SizeGetFromMemFile(file, format);
}

// An array made here must go back through CaseIStringDelete, which uses the same element class.
void* CaseIStringCreate(uint32_t count) { return ZrTypeArray<ZrCaseIString>::Create(count); }

int CaseIStringDelete(void* values, uint32_t count) {
  return ZrTypeArray<ZrCaseIString>::Delete(values, count);
}

void CaseIStringConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrCaseIString>::Construct(values, count, flag);
}

void CaseIStringDestruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrCaseIString>::Destruct(values, count, flag);
}

void CaseIStringAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrCaseIString>::Assign(destination, source, count, fill);
}

void CaseIStringCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrCaseIString>::Copy(destination, source, count, fill);
}
