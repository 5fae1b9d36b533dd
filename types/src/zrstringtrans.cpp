// Translation of ZrString values: between memory and images, into the index
// key form (code set 254: the ordering values of the characters, closed by
// 00 FF when whole), from the old image into the current one, and the plain
// copy between images, which narrows Unicode characters to one byte each
// while the process keeps the old index order of Unicode strings (the key
// "oldIndexUnicodeOrder" absent or 0). StringTranslateOld serves the old
// table. Nothing is read beyond the source size or written beyond the
// destination size.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrassert.h"
#include "zrconfiglookup.h"
#include "zrfixedtrans.h"
#include "zrfixedvalue.h"
#include "zrimage.h"
#include "zrlngcxt.h"
#include "zrstring.h"
#include "zrstringforms.h"
#include "zrstringkey.h"
#include "zrstringview.h"
#include "zrstriter.h"
#include "zrtypeimage.h"
#include "zrtypetrans.h"

namespace {

const unsigned char kOrderingCodeSet = 254;
const unsigned char kUnicodeCodeSet = 253;
const unsigned char kKeyKeepsCodeSet = 0x20;
const unsigned char kKeyNativeCodeSet = 0x40;
const unsigned char kTruncationMark = 0x80;
const uint32_t kKeyHeader = kZrStringImageText;  // L, code set, language
// A key source with fewer bytes left than this holds no further key.
const uint32_t kShortestKey = 5;

// The Unicode narrowing flag: -1 undecided, else 1 (narrow) or 0. Decided
// once per process at the first translation of a Unicode string.
std::atomic<int> narrowing{-1};

bool InMemory(unsigned char format) { return (format & kZrFormatInMemory) != 0; }
bool KeyForm(unsigned char format) { return (format & kZrFormatKey) != 0; }

bool UnicodeNarrowing() {
  int decided = narrowing.load(std::memory_order_relaxed);
  if (decided < 0) {
    unsigned short value = 0;
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config != nullptr) config->Get("oldIndexUnicodeOrder", value, nullptr);
    decided = value == 0 ? 1 : 0;
    narrowing.store(decided, std::memory_order_relaxed);
  }
  return decided == 1;
}

const ZrString* Strings(const void* values) { return static_cast<const ZrString*>(values); }

bool IsNull(unsigned char codeSet, unsigned char language) {
  return language == 254 || (codeSet == kOrderingCodeSet && language == 0);
}

// What step 1 learns of the source: its first code set and language, and
// whether it is an old image (whole, the last byte of its L 0x00).
struct SourceHead {
  unsigned char codeSet = 0;
  unsigned char language = 0;
  uint16_t length = 0;
  bool old = false;
  bool whole = false;  // an image of its L + 2 bytes inside the source size
};

SourceHead ReadHead(const void* source, unsigned char format, uint32_t size, uint32_t count) {
  SourceHead head;
  if (InMemory(format)) {
    if (count > 0) {
      head.codeSet = Strings(source)[0].GetCodeSet();
      head.language = Strings(source)[0].GetLanguage();
    }
    return head;
  }
  if (size < 2) return head;
  const auto* image = static_cast<const unsigned char*>(source);
  head.length = ZrReadShort(image, format);
  head.whole = size >= uint32_t{head.length} + 2;
  if (head.whole && head.length != 0 && image[head.length + 1] == 0x00) {
    head.old = true;
    return head;
  }
  if (head.length >= 1 && size > kZrStringImageCodeSet) head.codeSet = image[kZrStringImageCodeSet];
  if (head.length >= 2 && size > kZrStringImageLanguage)
    head.language = image[kZrStringImageLanguage];
  return head;
}

// ---- Into memory

// One key of the source, `left` bytes of which are there: the string gets
// its code set, language and the characters that are inside. Returns the
// bytes taken.
uint32_t LoadKey(ZrString& s, const unsigned char* key, uint32_t left, unsigned char format,
                 unsigned char& codeSet, unsigned char& language) {
  const uint16_t length = ZrReadShort(key, format);
  const uint32_t taken = std::min<uint32_t>(uint32_t{length} + 2, left);
  if (length >= 1 && taken > kZrStringImageCodeSet) codeSet = key[kZrStringImageCodeSet];
  if (length >= 2 && taken > kZrStringImageLanguage) language = key[kZrStringImageLanguage];
  uint32_t characters = length >= kKeyHeader ? length - kKeyHeader : 0;
  characters = std::min(characters, taken > kKeyHeader ? taken - kKeyHeader : 0);
  characters -= characters % ZrString::WidthOf(codeSet);
  // A whole image of those characters, loaded by the string loader.
  std::vector<unsigned char> image(characters + kZrStringImageOverhead);
  ZrWriteShort(image.data(), characters + kZrStringImageLengthOverhead, format);
  image[kZrStringImageCodeSet] = codeSet;
  image[kZrStringImageLanguage] = language;
  if (characters > 0) std::memcpy(image.data() + kKeyHeader, key + kKeyHeader, characters);
  image[kKeyHeader + characters] = 0x00;
  image[kKeyHeader + characters + 1] = kZrStringImageEnd;
  StringLoad(&s, image.data(), format, 1);
  return taken;
}

// Keys one after the other while the source bytes last; the strings they
// do not reach become empty with the last code set and language read.
uint32_t LoadKeys(ZrString* strings, const unsigned char* source, uint32_t size,
                  unsigned char format, uint32_t count) {
  uint32_t used = 0;
  uint32_t loaded = 0;
  unsigned char codeSet = 0;
  unsigned char language = 0;
  while (loaded < count && size - used >= kShortestKey) {
    used += LoadKey(strings[loaded], source + used, size - used, format, codeSet, language);
    ++loaded;
  }
  for (uint32_t i = loaded; i < count; ++i) {
    strings[i].Destroy();
    strings[i].SetCodeSet(codeSet);
    strings[i].SetLanguage(language);
  }
  return used + (count - loaded) * kZrStringImageOverhead;
}

uint32_t LoadImage(void* strings, const void* source, uint32_t size, unsigned char format,
                   uint32_t count) {
  if (size == 0) return StringLoad(strings, source, format, count);
  const int32_t read = StringLoadBounded(strings, source, size, format, count);
  return read < 0 ? 0 : static_cast<uint32_t>(read);
}

// ---- Into images

// The image of strings in memory, cut to the destination size.
uint32_t StoreImage(unsigned char* destination, uint32_t size, const void* strings,
                    unsigned char format, uint32_t count) {
  const unsigned char plain = format & ~kZrFormatKey;
  const uint32_t needed = StringSizeGet(strings, kZrFormatInMemory, plain, count);
  return ZrStoreWithin(destination, size, needed,
                       [&](unsigned char* image) { StringStore(image, strings, format, count); });
}

// The bytes of count current images at `source`, within its size.
uint32_t ImageBytes(const unsigned char* source, uint32_t size, unsigned char format,
                    uint32_t count) {
  uint64_t at = 0;
  for (uint32_t i = 0; i < count && at + 2 <= size; ++i)
    at += ZrReadShort(source + at, format) + 2u;
  return static_cast<uint32_t>(std::min<uint64_t>(at, size));
}

uint32_t WriteKeys(unsigned char* destination, uint32_t size, unsigned char format,
                   const void* source, unsigned char sourceFormat, uint32_t sourceSize,
                   uint32_t count) {
  uint32_t written = 0;
  ZrStringOperand operand(source, InMemory(sourceFormat) ? 0 : sourceSize,
                          InMemory(sourceFormat) ? kZrFormatInMemory : sourceFormat, false);
  const unsigned char order = InMemory(sourceFormat) ? kZrFormatInMemory : operand.ByteOrder();
  for (uint32_t i = 0; i < count && size - written > kKeyHeader; ++i, operand.Next()) {
    ZrStringView view;
    if (!operand.Read(view)) break;
    ZrScratchText text(view.text, view.bytes);
    if (text.Text() == nullptr) break;
    const unsigned char codeSet = ZrResolveKeyCodeSet(view.codeSet, format);
    written += ZrWriteStringKey(destination + written, size - written, text.Text(), codeSet,
                                view.language, order, view.bytes < view.fullBytes, format, nullptr);
  }
  return written & 0xFFFF;
}

// Step 7: an old image becomes one current image of the resolved code set,
// language 0.
uint32_t UpgradeOld(unsigned char* destination, uint32_t size, const unsigned char* source,
                    uint16_t oldLength, unsigned char codeSet, unsigned char format) {
  const uint32_t image = uint32_t{oldLength} + 2;  // the old image within the source
  std::vector<unsigned char> current(image + 3);
  ZrWriteShort(current.data(), uint32_t{oldLength} + 3, format);
  current[kZrStringImageCodeSet] = codeSet;
  current[kZrStringImageLanguage] = 0;
  std::memcpy(current.data() + kKeyHeader, source + kZrOldStringImageTexts, oldLength);
  current[image + 2] = kZrStringImageEnd;
  std::memset(destination, 0, size);
  const uint32_t n = std::min<uint32_t>(size, image + 3);
  std::memcpy(destination, current.data(), n);
  return n;
}

// Step 8, narrowing: each Unicode image with one byte per character (0x7F
// for characters above 0xFF), code set and language bytes the resolved code
// set; closed by 00 FF when nothing was cut.
uint32_t NarrowImages(unsigned char* destination, uint32_t size, const unsigned char* source,
                      uint32_t sourceSize, unsigned char sourceFormat, unsigned char codeSet,
                      unsigned char format, uint32_t count) {
  std::memset(destination, 0, size);
  uint32_t written = 0;
  uint32_t read = 0;
  for (uint32_t i = 0; i < count && sourceSize - read >= 2 && size - written >= 2; ++i) {
    const unsigned char* from = source + read;
    const uint16_t length = ZrReadShort(from, sourceFormat);
    const uint32_t characters = length >= kKeyHeader ? (length - kKeyHeader) / 2 : 0;
    const uint32_t inside =
        sourceSize - read > kKeyHeader ? (sourceSize - read - kKeyHeader) / 2 : 0;
    unsigned char* to = destination + written;
    ZrWriteShort(to, characters + kKeyHeader, format);
    uint32_t at = 2;
    for (; at < kKeyHeader && at < size - written; ++at) to[at] = codeSet;
    uint32_t c = 0;
    for (; c < characters && c < inside && at < size - written; ++c, ++at) {
      const uint16_t unit = ZrReadShort(from + kKeyHeader + 2 * c, sourceFormat);
      to[at] = unit > 0xFF ? 0x7F : static_cast<unsigned char>(unit);
    }
    const bool whole = c == characters && size - written - at >= 2;
    if (whole) {
      to[at++] = 0x00;
      to[at++] = kZrStringImageEnd;
    }
    written += at;
    read += uint32_t{length} + 2;
    if (!whole || read > sourceSize) break;
  }
  return written;
}

// The images of a copy whose L covers part of a 16-bit unit lose that byte
// (and their L one), as the load drops it; null when every image holds whole
// units and is copied as it stands.
const unsigned char* WholeUnits(const unsigned char* image, uint32_t& size, unsigned char format,
                                uint32_t count, std::vector<unsigned char>& cut) {
  bool changed = false;
  uint64_t at = 0;
  for (uint32_t i = 0; i < count && at + 2 <= size; ++i) {
    const uint16_t length = ZrReadShort(image + at, format);
    const uint64_t end = std::min<uint64_t>(at + length + 2u, size);
    const unsigned char codeSet = at + kZrStringImageCodeSet < size ? image[at + kZrStringImageCodeSet] : 0;
    const bool odd = length >= kKeyHeader && ZrString::WidthOf(codeSet) == 2 && (length - kKeyHeader) % 2 != 0;
    if (odd && !changed) {
      cut.assign(image, image + at);
      changed = true;
    }
    if (changed) {
      const uint64_t from = cut.size();
      cut.insert(cut.end(), image + at, image + end);
      if (odd) {
        ZrWriteShort(cut.data() + from, length - 1u, format);
        const uint64_t dropped = from + length - 1u;  // the last character byte
        if (dropped < cut.size()) cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(dropped));
      }
    }
    at += length + 2u;
  }
  if (!changed) return image;
  if (at < size) cut.insert(cut.end(), image + at, image + size);
  size = static_cast<uint32_t>(cut.size());
  return cut.data();
}

// Step 8: the source image copied, cut or zero-filled; the code-set byte
// becomes the resolved code set.
uint32_t CopyImage(unsigned char* destination, uint32_t size, const unsigned char* image,
                   uint32_t needed, unsigned char codeSet) {
  const uint32_t n = std::min(needed, size);
  if (needed < size) std::memset(destination + needed, 0, size - needed);
  std::memmove(destination, image, n);
  if (n > kZrStringImageCodeSet) destination[kZrStringImageCodeSet] = codeSet;
  return n;
}

}  // namespace

unsigned char ZrResolveKeyCodeSet(unsigned char codeSet, unsigned char format) {
  if (!KeyForm(format) || codeSet == kOrderingCodeSet) return codeSet;
  if ((format & kKeyKeepsCodeSet) != 0) return codeSet != 0 ? 0 : codeSet;
  if ((format & kKeyNativeCodeSet) != 0 && codeSet == 0)
    return ZrLanguageContext::GetNativeCodeSet();
  return codeSet;
}

uint32_t ZrWriteStringKey(unsigned char* key, uint32_t room, const char* text,
                          unsigned char codeSet, unsigned char language, unsigned char sourceOrder,
                          bool cut, unsigned char format, bool* whole) {
  unsigned char keyLanguage = IsNull(codeSet, language) ? 0 : language;
  bool marked = false;
  bool closed = false;
  uint32_t at = kKeyHeader;
  ZrStringIterator it(text, codeSet, language, sourceOrder);
  while (room - at >= 2) {
    const unsigned short order = it.GetNextOrder(1);
    if (order == 0) {
      closed = !cut;
      break;
    }
    // The language byte of a key carries the script of its orders; a
    // change of script after the first order ends the key.
    const unsigned char script = it.GetScript();
    if (script != keyLanguage) {
      if (at != kKeyHeader) {
        marked = true;
        break;
      }
      keyLanguage = script;
    }
    ZrWriteShort(key + at, order, format);
    at += 2;
  }
  if (closed) {
    key[at] = 0x00;
    key[at + 1] = kZrStringImageEnd;
    at += 2;
  }
  ZrWriteShort(key, at - 2, format);
  key[kZrStringImageCodeSet] = kOrderingCodeSet;
  key[kZrStringImageLanguage] = keyLanguage | (marked ? kTruncationMark : 0);
  if (whole != nullptr) *whole = closed;
  return at;
}

ZR_TRANSLATE_ROUTINE(StringTranslate) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  const SourceHead head = ReadHead(source, sourceFormat, sourceSize, count);
  if (head.codeSet == kUnicodeCodeSet) UnicodeNarrowing();

  if (InMemory(destinationFormat)) {
    auto* strings = static_cast<ZrString*>(destination);
    if (InMemory(sourceFormat)) {
      for (uint32_t i = 0; i < count; ++i) strings[i] = Strings(source)[i];
      return count * sizeof(ZrString);
    }
    if (!KeyForm(sourceFormat) || (count <= 1 && head.whole))
      return LoadImage(destination, source, sourceSize, sourceFormat, count);
    return LoadKeys(strings, from, sourceSize, sourceFormat, count);
  }
  if (!KeyForm(destinationFormat)) {
    if (InMemory(sourceFormat))
      return StoreImage(to, destinationSize, source, destinationFormat, count);
    if (destinationFormat != sourceFormat) {
      ZARN_assert("format combination not supported", "src\\zrtypes", __LINE__);
      return 0;
    }
  }
  const unsigned char codeSet = ZrResolveKeyCodeSet(head.codeSet, destinationFormat);
  if (KeyForm(destinationFormat) && codeSet != 0 && codeSet != kOrderingCodeSet)
    return WriteKeys(to, destinationSize, destinationFormat, source, sourceFormat, sourceSize,
                     count);
  if (head.old)
    return UpgradeOld(to, destinationSize, from, head.length, codeSet, destinationFormat);

  // The plain copy of an image; a source in memory is stored first.
  std::vector<unsigned char> stored;
  const unsigned char* image = from;
  uint32_t imageSize = 0;
  unsigned char imageFormat = sourceFormat;
  if (InMemory(sourceFormat)) {
    imageFormat = destinationFormat & ~kZrFormatKey;
    stored.resize(StringSizeGet(source, kZrFormatInMemory, imageFormat, count));
    StringStore(stored.data(), source, imageFormat, count);
    imageSize = static_cast<uint32_t>(stored.size());
    image = stored.data();
  } else {
    imageSize = ImageBytes(from, sourceSize, sourceFormat, count);
    image = WholeUnits(from, imageSize, sourceFormat, count, stored);
  }
  if (head.codeSet == kUnicodeCodeSet && UnicodeNarrowing())
    return NarrowImages(to, destinationSize, image, imageSize, imageFormat, codeSet,
                        destinationFormat, count);
  return CopyImage(to, destinationSize, image, imageSize, codeSet);
}

ZR_TRANSLATE_ROUTINE(StringTranslateOld) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (InMemory(destinationFormat)) {
    if (InMemory(sourceFormat)) {
      auto* strings = static_cast<ZrString*>(destination);
      for (uint32_t i = 0; i < count; ++i) strings[i] = Strings(source)[i];
      return count * sizeof(ZrString);
    }
    return LoadImage(destination, source, sourceSize, sourceFormat, count);
  }
  if (InMemory(sourceFormat)) {
    // The old image: one length, the texts each with its 0x00.
    const uint32_t needed = StringSizeGetOld(source, kZrFormatInMemory, destinationFormat, count);
    return ZrStoreWithin(to, destinationSize, needed, [&](unsigned char* image) {
      StringStoreOld(image, source, destinationFormat, count);
    });
  }
  if (sourceSize < 2 || destinationSize < 2) return 0;
  // Image to image: a current image loses its code set, language and 0xFF.
  uint16_t length = ZrReadShort(from, sourceFormat);
  const bool current = sourceSize >= uint32_t{length} + 2 &&
                       length >= kZrStringImageLengthOverhead &&
                       from[length + 1] == kZrStringImageEnd;
  const unsigned char* texts = from + kZrOldStringImageTexts;
  uint32_t remaining = std::min<uint32_t>(length, sourceSize - 2);
  if (current) {
    length = static_cast<uint16_t>(length - 3);
    texts = from + kKeyHeader;
    remaining = length;
  }
  std::memset(to, 0, destinationSize);
  ZrWriteShort(to, length, destinationFormat);
  const uint32_t n = std::min(destinationSize - 2, remaining);
  std::memcpy(to + 2, texts, n);
  return n + 2;
}
