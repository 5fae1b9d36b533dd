// The stored images of ZrString: the current image (L, code set, language,
// characters, 00 FF) with its sizes and the key-form upper bounds, the old
// image of the old table (one length, terminated 8-bit texts), the load that
// reads both, its bounded form for images from files and peers, and the
// string's memory and null routines.
#include <cstring>

#include "zrerrcodes.h"
#include "zrfixedvalue.h"
#include "zrimage.h"
#include "zrlngcxt.h"
#include "zrmemfile.h"
#include "zrstring.h"
#include "zrstringforms.h"
#include "zrtypearray.h"
#include "zrtypeimage.h"

namespace {

const unsigned char kOrderingCodeSet = 254;
const unsigned char kKeyKeepsCodeSet = 0x20;  // with 0x80: a code set other than 0, 254 counts as 0
const unsigned char kKeyNativeCodeSet = 0x40; // with 0x80: code set 0 counts as the native one
// One image carries at most this many character bytes, so that L fits in 16 bits.
const uint32_t kMostImageCharacters = 0xFFFF - kZrStringImageLengthOverhead;

bool IsKeyForm(unsigned char format) { return (format & kZrFormatKey) != 0; }

const ZrString& StringAt(const void* strings, uint32_t i) {
  return static_cast<const ZrString*>(strings)[i];
}

// The character bytes of a string's image: its buffer without the
// terminator, none without a buffer; a string at the buffer limit is cut to
// what one L can carry.
uint32_t ImageCharacters(const ZrString& s) {
  const uint32_t size = s.GetSize();
  if (size == 0) return 0;
  const uint32_t characters = s.Width() == 2 ? size - 2 : size - 1;
  return characters <= kMostImageCharacters ? characters : kMostImageCharacters - (s.Width() - 1);
}

// The key form sizes strings for the ordering form: the resolved code set,
// when neither 0 nor 254, scales the characters by 4 (8-bit) or 2 (16-bit).
uint32_t KeyFormSize(uint32_t size, unsigned char codeSet, unsigned char format) {
  if (!IsKeyForm(format)) return size;
  if (codeSet != kOrderingCodeSet) {
    if ((format & kKeyKeepsCodeSet) != 0) {
      if (codeSet != 0) codeSet = 0;
    } else if ((format & kKeyNativeCodeSet) != 0 && codeSet == 0) {
      codeSet = ZrLanguageContext::GetNativeCodeSet();
    }
  }
  if (codeSet == 0 || codeSet == kOrderingCodeSet) return size;
  return size * (ZrString::WidthOf(codeSet) == 2 ? 2 : 4);
}

// An image is old when the last byte its first length covers is 0x00.
bool IsOldImage(const unsigned char* image, uint16_t length) {
  return image[kZrOldStringImageTexts + length - 1] == 0x00;
}

void MakeEmpty(void* strings, uint32_t from, uint32_t count) {
  for (uint32_t i = from; i < count; ++i) static_cast<ZrString*>(strings)[i].Destroy();
}

// One current image of length L >= 1. Below 4 there are no characters: the
// string is empty, with the code set and language that L covers.
void LoadCurrent(ZrString& s, const unsigned char* image, uint16_t length, unsigned char format) {
  s.Destroy();
  const unsigned char codeSet = image[kZrStringImageCodeSet];
  s.SetCodeSet(codeSet);
  if (kZrStringImageLanguage < kZrOldStringImageTexts + length)
    s.SetLanguage(image[kZrStringImageLanguage]);
  if (length < kZrStringImageLengthOverhead) return;
  const uint32_t characters = (length - kZrStringImageLengthOverhead) / ZrString::WidthOf(codeSet);
  if (characters > 0)
    s.Edit(ZrString::kOverwrite, reinterpret_cast<const char*>(image + kZrStringImageText),
           codeSet, 0, 0, characters, 1, format);
}

// The old image's texts, each taken as a terminated 8-bit text; with `end`
// every text must end before it.
bool LoadOld(void* strings, const unsigned char* texts, const unsigned char* end, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const size_t room = end != nullptr ? static_cast<size_t>(end - texts) : SIZE_MAX;
    const void* terminator = end != nullptr ? std::memchr(texts, 0, room) : texts + std::strlen(reinterpret_cast<const char*>(texts));
    if (terminator == nullptr) {
      MakeEmpty(strings, i, i + 1);
      return false;
    }
    static_cast<ZrString*>(strings)[i] = reinterpret_cast<const char*>(texts);
    texts = static_cast<const unsigned char*>(terminator) + 1;
  }
  return true;
}

}  // namespace

// ---- The current image

uint32_t StringStore(void* image, const void* strings, unsigned char format, uint32_t count) {
  auto* to = static_cast<unsigned char*>(image);
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString& s = StringAt(strings, i);
    const uint32_t characters = ImageCharacters(s);
    ZrWriteShort(to + kZrStringImageLength, characters + kZrStringImageLengthOverhead, format);
    to[kZrStringImageCodeSet] = s.GetCodeSet();
    to[kZrStringImageLanguage] = s.GetLanguage();
    unsigned char* text = to + kZrStringImageText;
    if (s.Width() == 2 && (format & kZrFormatIntOrderMask) == kZrFormatMsbFirst) {
      ShortStore(text, s.StrGet(), format, characters / 2);
    } else if (characters > 0) {
      std::memcpy(text, s.StrGet(), characters);
    }
    text[characters] = 0x00;
    text[characters + 1] = kZrStringImageEnd;
    to += characters + kZrStringImageOverhead;
    total += characters + kZrStringImageOverhead;
  }
  return total & 0xFFFF;
}

uint32_t StringLoad(void* strings, const void* image, unsigned char format, uint32_t count) {
  const auto* from = static_cast<const unsigned char*>(image);
  const uint16_t first = ZrReadShort(from, format);
  if (first == 0) {
    MakeEmpty(strings, 0, count);
    return kZrOldStringImageTexts;
  }
  if (IsOldImage(from, first)) {
    LoadOld(strings, from + kZrOldStringImageTexts, nullptr, count);
    return (first + kZrOldStringImageTexts) & 0xFFFF;
  }
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t length = ZrReadShort(from, format);
    if (length == 0) {
      MakeEmpty(strings, i, count);
      total += kZrOldStringImageTexts;
      break;
    }
    LoadCurrent(static_cast<ZrString*>(strings)[i], from, length, format);
    from += length + 2;
    total += length + 2;
  }
  return total & 0xFFFF;
}

int32_t StringLoadBounded(void* strings, const void* image, uint32_t available,
                          unsigned char format, uint32_t count) {
  const auto* from = static_cast<const unsigned char*>(image);
  if (count == 0) return 0;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (available - offset < 2) {
      MakeEmpty(strings, i, i + 1);
      return ERR_ZR_VALUE_CORRUPTED;
    }
    const uint16_t length = ZrReadShort(from + offset, format);
    if (length == 0 || uint32_t{length} + 2 > available - offset) {
      MakeEmpty(strings, i, i + 1);
      return ERR_ZR_VALUE_CORRUPTED;
    }
    if (i == 0 && IsOldImage(from, length)) {
      const unsigned char* texts = from + kZrOldStringImageTexts;
      if (!LoadOld(strings, texts, texts + length, count)) return ERR_ZR_VALUE_CORRUPTED;
      return length + kZrOldStringImageTexts;
    }
    LoadCurrent(static_cast<ZrString*>(strings)[i], from + offset, length, format);
    offset += length + 2;
  }
  return static_cast<int32_t>(offset);
}

int32_t StringMeasureBounded(const void* image, uint32_t available, unsigned char format, uint32_t count) {
  const auto* from = static_cast<const unsigned char*>(image);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (available - offset < 2) return ERR_ZR_VALUE_CORRUPTED;
    const uint16_t length = ZrReadShort(from + offset, format);
    if (length == 0 || uint32_t{length} + 2 > available - offset) return ERR_ZR_VALUE_CORRUPTED;
    if (i == 0 && IsOldImage(from, length)) return ERR_ZR_NOT_IMPLEMENTED;
    offset += length + 2;
  }
  return static_cast<int32_t>(offset);
}

uint32_t StringNullSizeGet(uint32_t count) { return count * kZrStringImageOverhead; }

uint32_t StringSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count) {
  uint32_t size = 0;
  if ((where & kZrFormatInMemory) != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      const ZrString& s = StringAt(data, i);
      const uint32_t e = ImageCharacters(s) + 2;
      size += KeyFormSize(e, s.GetCodeSet(), format) + 4;
    }
    return size;
  }
  const auto* image = static_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t length = ZrReadShort(image, format);
    if (length == 0) return size + 2;
    if (i == 0 && !IsKeyForm(format) && IsOldImage(image, length)) return length + 2u;
    size += KeyFormSize(length, image[kZrStringImageCodeSet], format) + 2;
    image += length + 2;
  }
  return size;
}

uint32_t StringSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count) {
  const int32_t position = file->GetPosition();
  const uint32_t available = static_cast<uint32_t>(file->GetSize() - position);
  uint32_t wanted = 2;
  const unsigned char* image = file->GetPtr(position, &wanted);
  if (image == nullptr || available < 2) return 0;
  const uint32_t outstanding = 0xFFFF;
  uint32_t size = 0;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A string whose bytes are not all there yet counts as the upper bound.
    if (offset > available || available - offset < 2) return outstanding * (count - i);
    const uint16_t length = ZrReadShort(image + offset, format);
    if (length == 0) return size + 2;
    const uint32_t left = available - offset;
    if (!IsKeyForm(format) && i + 1 < count) {
      if (uint32_t{length} + 2 > left) return outstanding * (count - i);
      if (i == 0 && IsOldImage(image, length)) return length + 2u;
    }
    unsigned char codeSet = 0;
    if (IsKeyForm(format)) {
      if (left <= kZrStringImageCodeSet) return outstanding * (count - i);
      codeSet = image[offset + kZrStringImageCodeSet];
    }
    size += KeyFormSize(length, codeSet, format) + 2;
    offset += length + 2;
  }
  return size;
}

// ---- The old image

uint32_t StringStoreOld(void* image, const void* strings, unsigned char format, uint32_t count) {
  auto* to = static_cast<unsigned char*>(image);
  uint32_t total = 0;
  unsigned char* text = to + kZrOldStringImageTexts;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString& s = StringAt(strings, i);
    ZrString narrow;
    const ZrString* source = &s;
    if (s.Width() == 2) {
      narrow.CopyMapped(s, ZrLanguageContext::GetNativeCodeSet(), -1);
      source = &narrow;
    }
    const uint32_t length = source->Len();
    if (length > 0) std::memcpy(text, source->StrGet(), length);
    text[length] = 0x00;
    text += length + 1;
    total += length + 1;
  }
  ZrWriteShort(to + kZrOldStringImageLength, total, format);
  return total + kZrOldStringImageTexts;
}

uint32_t StringSizeGetOld(const void* data, unsigned char where, unsigned char format,
                          uint32_t count) {
  if ((where & kZrFormatInMemory) == 0)
    return ZrReadShort(static_cast<const unsigned char*>(data), format) + kZrOldStringImageTexts;
  uint32_t size = kZrOldStringImageTexts;
  for (uint32_t i = 0; i < count; ++i) size += StringAt(data, i).Len() + 1u;
  return size;
}

uint32_t StringSizeGetFromMemFileOld(MemFile* file, unsigned char format, uint32_t) {
  uint32_t wanted = 2;
  const unsigned char* image = file->GetPtr(file->GetPosition(), &wanted);
  if (image == nullptr) return 0;
  return ZrReadShort(image, format) + kZrOldStringImageTexts;
}

// ---- Memory and null routines

void* StringCreate(uint32_t count) { return ZrTypeArray<ZrString>::Create(count); }

int StringDelete(void* values, uint32_t count) { return ZrTypeArray<ZrString>::Delete(values, count); }

void StringConstruct(void* values, uint32_t count, int) {
  // Empty strings of the default code set and language, read once for all.
  const unsigned char codeSet = ZrLanguageContext::GetDefaultCodeSet();
  const unsigned char language = ZrLanguageContext::GetDefaultLanguage();
  for (uint32_t i = 0; i < count; ++i) new (static_cast<ZrString*>(values) + i) ZrString(codeSet, language);
}

void StringDestruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrString>::Destruct(values, count, flag);
}

void StringAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrString>::Assign(destination, source, count, fill);
}

void StringCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrString>::Copy(destination, source, count, fill);
}

int StringIsNull(const void* value) { return static_cast<const ZrString*>(value)->IsNullValue(); }

int StringSetNull(void* value) { return static_cast<ZrString*>(value)->SetNullValue(); }
