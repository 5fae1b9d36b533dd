// The members of the identity values and the routines of their type-table
// entries (15 ZrObjId, 16 ZrClassId, 17 ZrRef): the arithmetic of the
// surrogate, the orders, the stored images, the image order and hash, and
// the print and scan of the identifier format language (zridtext.h).
#include "zrobjid.h"

#include <cstring>
#include <new>

#include "zrconvertwalk.h"
#include "zridtext.h"
#include "zrimage.h"
#include "zrmemory.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypearray.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"
#include "zrtypeeval.h"
#include "zrvaluewalk.h"

namespace {

// ---- Image fields, each in the byte order of the format; read and written
// in place, as LongStore and ShortStore move one value, since every index
// entry of an all-set and every request naming an object holds an
// identifier and a class identifier.
uint32_t LoadWord32(const unsigned char* at, unsigned char format) {
  uint32_t value;
  // The copy avoids an aligned read: an image field may start at an address that a direct uint32_t
  // access could not use.
  std::memcpy(&value, at, sizeof value);
  // A field stored least significant byte first is returned as read and the other kind is
  // reversed, which relies on a host that is itself least significant byte first. The bytes 00 00
  // 01 02 marked kZrFormatMsbFirst are read as 0x02010000 and returned as 0x00000102, or 258.
  return (format & kZrFormatIntOrderMask) == kZrFormatMsbFirst ? __builtin_bswap32(value) : value;
}

uint16_t LoadWord16(const unsigned char* at, unsigned char format) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return (format & kZrFormatIntOrderMask) == kZrFormatMsbFirst ? __builtin_bswap16(value) : value;
}

void StoreWord32(unsigned char* at, uint32_t value, unsigned char format) {
  if ((format & kZrFormatIntOrderMask) == kZrFormatMsbFirst) value = __builtin_bswap32(value);
  std::memcpy(at, &value, sizeof value);
}

void StoreWord16(unsigned char* at, uint16_t value, unsigned char format) {
  if ((format & kZrFormatIntOrderMask) == kZrFormatMsbFirst) value = __builtin_bswap16(value);
  std::memcpy(at, &value, sizeof value);
}

// The three fields go to their own offsets, so the struct's padding and member order do not reach
// the image. LoadObjId must stay the exact mirror of this.
void StoreObjId(unsigned char* image, const ZrObjIdLayout& id, unsigned char format) {
  StoreWord32(image + kZrObjIdImageBase, id.base, format);
  StoreWord32(image + kZrObjIdImageLow, id.low, format);
  StoreWord16(image + kZrObjIdImageHigh, id.high, format);
}

void LoadObjId(ZrObjIdLayout& id, const unsigned char* image, unsigned char format) {
  id.base = LoadWord32(image + kZrObjIdImageBase, format);
  id.low = LoadWord32(image + kZrObjIdImageLow, format);
  id.high = LoadWord16(image + kZrObjIdImageHigh, format);
}

// Hash fields read least significant byte first, whatever the format.
uint32_t LittleWord32(const unsigned char* at) { return LoadWord32(at, kZrFormatNative); }
uint16_t LittleWord16(const unsigned char* at) { return LoadWord16(at, kZrFormatNative); }

// The first difference of the image bytes from `from` down to `to`, as
// unsigned bytes (first minus second).
int ByteDifferenceDownwards(const unsigned char* a, const unsigned char* b, int from, int to) {
  // Both ends are included. Where the least significant byte is stored first, going down meets the
  // most significant byte first, so the byte order is the numeric order: 0x0100 against 0x00ff
  // differs at the higher byte, 1 - 0, and gives 1 before the lower bytes 0x00 and 0xff are looked
  // at. The signed index lets the loop end when `to` is 0.
  for (int i = from; i >= to; --i) {
    if (a[i] != b[i]) return int{a[i]} - int{b[i]};
  }
  return 0;
}

// The translate slot common to the three types.
template <typename T>
uint32_t TranslateValues(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  // The walk gets the type's own Store and Load, so a change to a type's image layout in those two
  // routines carries over to its translation.
  return ZrTranslateWalk<T>(destination, destinationFormat, destinationLength, source,
                            sourceFormat, sourceLength, count, T::Store, T::Load);
}

// The convert slots: the text in the type-table format, the null string
// for a null value; back, a missing or null string gives the null value.
template <typename T>
ZrTypeConvertData* ConvertValuesTo(const void* values, uint32_t count, const char* format) {
  const T* from = static_cast<const T*>(values);
  return ZrStringsOf(count, [&](uint32_t i, ZrString& text) {
    // Null is tested before printing because PrintToString turns a null value into the null print
    // string, which would be ordinary text here and not a null string.
    if (T::IsNull(from + i)) {
      text.SetNullValue();
    } else {
      T::PrintToString(text, from + i, format, 1);
    }
  });
}

template <typename T>
void* ConvertValuesFrom(ZrTypeConvertData* data, uint32_t count, const char* format) {
  // The type's Create is handed over with the lambda so that the values come from the allocator
  // that the type's Delete expects. A text that does not scan also ends as a null value, through
  // the failure branch of ScanFromString.
  return ZrValuesFrom<T>(data, count, T::Create, [&](T& value, const ZrString* text) {
    if (text == nullptr) {
      T::SetNull(&value);
    } else {
      T::ScanFromString(&value, *text, format, 1);
    }
  });
}

// ---- The identifier format language of each type.
const ZrIdPart kObjIdOrder[] = {kZrIdHigh, kZrIdLow, kZrIdBase};
const ZrIdPart kClassIdOrder[] = {kZrIdNumber, kZrIdVersion};
// The version has no place in this order, although the letters of kRefLanguage include V.
// ZrRef::ScanFromString therefore asks versionRead before it takes a version.
const ZrIdPart kRefOrder[] = {kZrIdDatabase, kZrIdHigh, kZrIdLow, kZrIdBase, kZrIdNumber};

const ZrIdLanguage kObjIdLanguage = {"BHL", kObjIdOrder, 3, true};
const ZrIdLanguage kClassIdLanguage = {"CV", kClassIdOrder, 2, false};
const ZrIdLanguage kRefLanguage = {"BCDHLV", kRefOrder, 5, true};

const char kObjIdFormat[] = "(%H-%L#%B)";
const char kClassIdFormat[] = "(%Cv%V)";
// References have two defaults. The member functions and the convert slots use this one, which has
// a space after the comma and no version; PrintToString and ScanFromString fall back to
// kRefSlotFormat, which has no space and adds the version. Text written with one should be scanned
// with the same one.
const char kRefMemberFormat[] = "(%D:%H-%L#%B, %C)";
const char kRefSlotFormat[] = "(%D:%H-%L#%B,%Cv%V)";
const char kLocalRefFormat[] = "(%H-%L#%B,%C)";

// Just the three identifier parts are filled in here; the overload for ZrRef starts from this
// result and adds the database and the class.
ZrIdParts PartsOf(const ZrObjIdLayout& id) {
  ZrIdParts parts;
  parts.value[kZrIdBase] = id.base;
  parts.value[kZrIdLow] = id.low;
  parts.value[kZrIdHigh] = id.high;
  return parts;
}

ZrIdParts PartsOf(const ZrRef& ref) {
  ZrIdParts parts = PartsOf(ref.id);
  parts.value[kZrIdDatabase] = ref.database;
  parts.value[kZrIdNumber] = ref.classId.number;
  parts.value[kZrIdVersion] = ref.classId.version;
  return parts;
}

void TakeParts(ZrObjIdLayout& id, const ZrIdParts& parts) {
  id.base = parts.value[kZrIdBase];
  id.low = parts.value[kZrIdLow];
  id.high = static_cast<uint16_t>(parts.value[kZrIdHigh]);
}

// The base takes no part: an identifier with base 7 and with low and high both 0 is still null.
// The equality operators and the hash leave the base out as well.
bool IdIsNull(const ZrObjIdLayout& id) { return id.low == 0 && id.high == 0; }

// The index number of an identifier image: high x 65535 + low (the factor
// is 65535).
double ObjIdNumber(const void* image, unsigned char format) {
  const unsigned char* at = static_cast<const unsigned char*>(image);
  // The floating factor takes the sum out of 32-bit integer arithmetic, where a large high part
  // would overflow. High 2 and low 10 give 2 x 65535 + 10 = 131080.
  return LoadWord16(at + kZrObjIdImageHigh, format) * 65535.0 +
         LoadWord32(at + kZrObjIdImageLow, format);
}

// The size of the key space of references.
constexpr double kRefKeySpace = 1.8446744065119617e19;

// A plain block of count class identifiers (one for a count below 2), all
// (0, 0).
void* CreateClassIds(uint32_t count) {
  // The count is widened before the multiplication so that the byte size cannot wrap in 32 bits. A
  // count of 0 still yields a block of one element.
  const size_t bytes = (count < 2 ? 1 : size_t{count}) * sizeof(ZrClassId);
  void* block = zrport::Allocate(bytes);
  if (block == nullptr) {
    // The handler is told the size that could not be had; if it returns, the caller receives a
    // null pointer and must test for it.
    ZrCallMemoryHandler(bytes);
    return nullptr;
  }
  // The element count is raised in the same way as the byte size, so the single element made for a
  // count of 0 is initialised too.
  ZrClassId::Construct(block, count < 2 ? 1 : count, 0);
  return block;
}

}  // namespace

// ===================================================================
// ZrObjId

void ZrObjId::SetHighestValue() {
  // With low and high all ones, no identifier orders above this one. The base can be 0 because the
  // comparisons ignore it.
  low = 0xffffffffu;
  high = 0xffff;
  base = 0;
}

ZrObjId& ZrObjId::operator++() {
  // Low and high act as one 48-bit counter. When low wraps to 0 the carry goes into high: high 3,
  // low 0xffffffff becomes high 4, low 0. The highest value wraps round to the null identifier.
  if (++low == 0) ++high;
  return *this;
}

ZrObjId& ZrObjId::operator--() {
  // The old value of low is tested, since a borrow is due exactly when low was 0 before the step:
  // high 4, low 0 becomes high 3, low 0xffffffff.
  if (low-- == 0) --high;
  return *this;
}

ZrObjId& ZrObjId::operator+=(short n) {
  const uint32_t before = low;
  // The short is sign-extended first, so a negative n is added as its 32-bit complement: -1
  // becomes 0xffffffff, and adding that modulo 2^32 subtracts 1.
  low += static_cast<uint32_t>(static_cast<int32_t>(n));
  // A wrap shows as a sum on the wrong side of the old value. Low 0xfffffffe plus 3 gives 1, which
  // is smaller, so high goes up; low 2 plus -3 gives 0xffffffff, which is larger, so high goes
  // down. The sign of n decides which test applies, and an n of 0 changes nothing.
  if (n > 0 && low < before) ++high;
  if (n < 0 && low > before) --high;
  return *this;
}

int ZrObjId::operator==(const ZrObjId& other) const {
  return low == other.low && high == other.high;
}

int ZrObjId::operator!=(const ZrObjId& other) const {
  // The result is an order and not just a truth value: 1 when this identifier is greater, -1 when
  // it is smaller, 0 when they are equal. High decides before low, and other operators here pass
  // the sign on, so it must be kept.
  if (high != other.high) return high > other.high ? 1 : -1;
  if (low != other.low) return low > other.low ? 1 : -1;
  return 0;
}

int ZrObjId::operator==(const ZrDBOId& other) const {
  // The other side's database number is not looked at, while ZrDBOId::operator==(const ZrObjId&)
  // requires it to be 0. The result can therefore depend on which operand stands on the left.
  return low == other.low && high == other.high;
}

int ZrObjId::operator!=(const ZrDBOId& other) const {
  return *this != ZrObjId(other.base, other.low, other.high);
}

ZrObjId& ZrObjId::operator=(const ZrDBOId& other) {
  // The database number has no field here and is dropped; a caller that needs it must copy it
  // separately, as ZrRef does.
  base = other.base;
  low = other.low;
  high = other.high;
  return *this;
}

ZrString& ZrObjId::PrintToZrString(ZrString& out, const char* format) const {
  return PrintToString(out, this, format != nullptr ? format : kObjIdFormat, 1);
}

void ZrObjId::ScanFromZrString(const ZrString& text, const char* format) {
  ScanFromString(this, text, format != nullptr ? format : kObjIdFormat, 1);
}

void* ZrObjId::Create(uint32_t count) { return ZrTypeArray<ZrObjId>::Create(count); }

int ZrObjId::Delete(void* values, uint32_t count) {
  ZrTypeArray<ZrObjId>::Delete(values, count);
  return 0;
}

// The image has a fixed size, so null values take as much room as others and the size routines
// need only the count.
uint32_t ZrObjId::NullSizeGet(uint32_t count) { return count * kZrObjIdImageSize; }

uint32_t ZrObjId::SizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrObjIdImageSize;
}

uint32_t ZrObjId::SizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrObjIdImageSize;
}

uint32_t ZrObjId::Store(void* image, const void* values, unsigned char format, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const ZrObjId* from = static_cast<const ZrObjId*>(values);
  // Images are packed without gaps, each starting at a multiple of the image size. The return
  // value is the number of bytes written, and Load reports the same number for the same count.
  for (uint32_t i = 0; i < count; ++i) StoreObjId(to + i * kZrObjIdImageSize, from[i], format);
  return count * kZrObjIdImageSize;
}

uint32_t ZrObjId::Load(void* values, const void* image, unsigned char format, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  ZrObjId* to = static_cast<ZrObjId*>(values);
  for (uint32_t i = 0; i < count; ++i) LoadObjId(to[i], from + i * kZrObjIdImageSize, format);
  return count * kZrObjIdImageSize;
}

// Images: high and low, offsets 9 down to 4; base is not compared.
int32_t ZrObjId::Compare(unsigned char format, uint32_t length1, const void* values1,
                         uint32_t length2, const void* values2, unsigned short, uint32_t count,
                         int& warning) {
  return ZrCompareWalk<ZrObjId>(
      format, length1, values1, length2, values2, count, warning, kZrObjIdImageSize,
      [](const unsigned char* x, const unsigned char* y) {
        return ByteDifferenceDownwards(x, y, kZrObjIdImageSize - 1, kZrObjIdImageLow);
      });
}

uint32_t ZrObjId::Hash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                       int& warning) {
  // The two lambdas compute the same number from a value in memory and from its image, and must be
  // changed together. Low 5 and high 3 give 5 ^ 3 = 6 either way. The base is left out because
  // identifiers that differ only there are equal and must hash alike.
  return ZrHashWalk<ZrObjId>(
      format, length, values, count, warning, kZrObjIdImageSize,
      [](const ZrObjId& id) { return id.low ^ id.high; },
      [](const unsigned char* at) {
        return LittleWord32(at + kZrObjIdImageLow) ^ LittleWord16(at + kZrObjIdImageHigh);
      });
}

float ZrObjId::EvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                            unsigned char format, uint32_t count, ZrIdxBounds* scanBounds) {
  return ZrEvalByNumber(range, flags, value, format, count, scanBounds, kZrObjIdImageSize,
                        ObjIdNumber);
}

uint32_t ZrObjId::Translate(void* destination, unsigned char destinationFormat,
                            uint32_t destinationLength, const void* source,
                            unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  return TranslateValues<ZrObjId>(destination, destinationFormat, destinationLength, source,
                                  sourceFormat, sourceLength, count);
}

void ZrObjId::Construct(void* values, uint32_t count, int) {
  // The storage is taken as raw memory and each value is built in place, so whatever it held
  // before is overwritten without being destroyed.
  for (uint32_t i = 0; i < count; ++i) new (static_cast<ZrObjId*>(values) + i) ZrObjId();
}

void ZrObjId::Destruct(void*, uint32_t, int) {}

void ZrObjId::Assign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrObjId>::Assign(destination, source, count, fill);
}

void ZrObjId::Copy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrObjId>::Copy(destination, source, count, fill);
}

int ZrObjId::IsNull(const void* value) {
  return IdIsNull(*static_cast<const ZrObjId*>(value));
}

int ZrObjId::SetNull(void* value) {
  *static_cast<ZrObjId*>(value) = ZrObjId();
  return 0;
}

ZrString& ZrObjId::PrintToString(ZrString& out, const void* value, const char* format, uint32_t) {
  const ZrObjId& id = *static_cast<const ZrObjId*>(value);
  // Null is handled before the format is considered, so a null identifier prints as the null print
  // string even when the caller gives a format of its own.
  if (IdIsNull(id)) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  return ZrIdPrint(out, kObjIdLanguage, PartsOf(id), format != nullptr ? format : kObjIdFormat);
}

void* ZrObjId::ScanFromString(void* value, const ZrString& text, const char* format, uint32_t) {
  if (value == nullptr) return nullptr;
  ZrObjId& id = *static_cast<ZrObjId*>(value);
  ZrIdParts parts;
  // The parts are taken over only after a successful scan, so a text that fails halfway leaves no
  // mixture of old and new fields; the value becomes null instead. The return value is the same in
  // both cases, so a caller detects failure by testing for null.
  if (ZrIdScan(text, kObjIdLanguage, format != nullptr ? format : kObjIdFormat, parts)) {
    TakeParts(id, parts);
  } else {
    id = ZrObjId();
  }
  return value;
}

ZrTypeConvertData* ZrObjId::ConvertTo(const void* values, uint32_t count) {
  // The same format must be used here and in ConvertFrom, or converted text would not scan back.
  return ConvertValuesTo<ZrObjId>(values, count, kObjIdFormat);
}

void* ZrObjId::ConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ConvertValuesFrom<ZrObjId>(data, count, kObjIdFormat);
}

// ===================================================================
// ZrDBOId

ZrDBOId& ZrDBOId::operator=(const ZrObjId& id) {
  base = id.base;
  low = id.low;
  high = id.high;
  // A plain identifier carries no database, and 0 stands for that. The comparisons with ZrObjId
  // rely on it: right after this assignment the two sides are equal.
  database = 0;
  return *this;
}

int ZrDBOId::operator!=(const ZrDBOId& other) const {
  // The database is the leading key: an identifier in database 2 is greater than each one in
  // database 1, whatever the surrogates are. Only within one database do high and low decide.
  if (database != other.database) return database > other.database ? 1 : -1;
  return ZrObjId(base, low, high) != ZrObjId(other.base, other.low, other.high);
}

int ZrDBOId::operator==(const ZrDBOId& other) const {
  return low == other.low && high == other.high && database == other.database;
}

int ZrDBOId::operator!=(const ZrObjId& other) const {
  // With a database other than 0 the value counts as greater than a plain identifier, without a
  // look at the surrogate.
  if (database != 0) return 1;
  return ZrObjId(base, low, high) != other;
}

int ZrDBOId::operator==(const ZrObjId& other) const {
  return low == other.low && high == other.high && database == 0;
}

ZrString& ZrDBOId::PrintToZrString(ZrString& out, const char* format) const {
  // The printed text holds only the identifier; the database number does not appear in it and
  // cannot be recovered by scanning.
  return ZrObjId(base, low, high).PrintToZrString(out, format);
}

void ZrDBOId::ScanFromZrString(const ZrString& text, const char* format) {
  // The scan works on a plain identifier, and assigning it also sets the database to 0. A text
  // that does not scan therefore leaves a null identifier in database 0, not the previous value.
  ZrObjId id;
  id.ScanFromZrString(text, format);
  *this = id;
}

// ===================================================================
// ZrClassId

int ZrClassId::operator!=(const ZrClassId& other) const {
  const int unset = IsUnset();
  const int otherUnset = other.IsUnset();
  // Unset values sort below all others, although their 0xffff fields would put them on top. If
  // only this one is unset the result is 0 - 1 = -1, if only the other is, 1 - 0 = 1, and two
  // unset values are equal. This must agree with the order of images in Compare.
  if (unset || otherUnset) return otherUnset - unset;
  if (number != other.number) return number > other.number ? 1 : -1;
  if (version != other.version) return version > other.version ? 1 : -1;
  return 0;
}

// This works because operator!= returns a signed order; with a plain truth value each unequal pair
// would count as greater.
int ZrClassId::operator>(const ZrClassId& other) const { return (*this != other) > 0; }

ZrString& ZrClassId::PrintToZrString(ZrString& out, const char* format) const {
  return PrintToString(out, this, format, 1);
}

void ZrClassId::ScanFromZrString(const ZrString& text, const char* format) {
  ScanFromString(this, text, format, 1);
}

void* ZrClassId::Create(uint32_t count) { return CreateClassIds(count); }

int ZrClassId::Delete(void* values, uint32_t) {
  // This is the counterpart of the zrport::Allocate call in CreateClassIds. The elements need no
  // destruction, so the count is not used.
  zrport::Free(values);
  return 0;
}

uint32_t ZrClassId::NullSizeGet(uint32_t count) { return count * kZrClassIdImageSize; }

uint32_t ZrClassId::SizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrClassIdImageSize;
}

uint32_t ZrClassId::SizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrClassIdImageSize;
}

uint32_t ZrClassId::Store(void* image, const void* values, unsigned char format, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const ZrClassId* from = static_cast<const ZrClassId*>(values);
  for (uint32_t i = 0; i < count; ++i, to += kZrClassIdImageSize) {
    // Number and version are stored as separate 16-bit fields, each in the byte order of the
    // format. Storing them as one 32-bit word would swap their places when the order is reversed.
    StoreWord16(to + kZrClassIdImageNumber, from[i].number, format);
    StoreWord16(to + kZrClassIdImageVersion, from[i].version, format);
  }
  return count * kZrClassIdImageSize;
}

uint32_t ZrClassId::Load(void* values, const void* image, unsigned char format, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  ZrClassId* to = static_cast<ZrClassId*>(values);
  for (uint32_t i = 0; i < count; ++i, from += kZrClassIdImageSize) {
    to[i].number = LoadWord16(from + kZrClassIdImageNumber, format);
    to[i].version = LoadWord16(from + kZrClassIdImageVersion, format);
  }
  return count * kZrClassIdImageSize;
}

// Images: the number's bytes 1, 0, then the version's 3, 2; when they
// differ an unset value (four 0xff bytes) is the smaller.
int32_t ZrClassId::Compare(unsigned char format, uint32_t length1, const void* values1,
                           uint32_t length2, const void* values2, unsigned short, uint32_t count,
                           int& warning) {
  auto unset = [](const unsigned char* x) {
    return x[0] == 0xff && x[1] == 0xff && x[2] == 0xff && x[3] == 0xff;
  };
  return ZrCompareWalk<ZrClassId>(
      format, length1, values1, length2, values2, count, warning, kZrClassIdImageSize,
      [&](const unsigned char* x, const unsigned char* y) {
        int difference = ByteDifferenceDownwards(x, y, 1, 0);
        if (difference == 0) difference = ByteDifferenceDownwards(x, y, 3, 2);
        // Equality is settled before the unset tests, so two unset images give 0 and not -1.
        if (difference == 0) return 0;
        // This overrides the byte result: an unset image against number 5 differs by 255 - 0 at
        // the top byte, which would make it the greater one. The order then matches operator!=.
        if (unset(x)) return -1;
        if (unset(y)) return 1;
        return difference;
      });
}

uint32_t ZrClassId::Hash(unsigned char format, uint32_t length, const void* values,
                         uint32_t count, int& warning) {
  return ZrHashWalk<ZrClassId>(
      format, length, values, count, warning, kZrClassIdImageSize,
      [](const ZrClassId& id) { return uint32_t{id.number} ^ id.version; },
      [](const unsigned char* at) {
        return uint32_t{LittleWord16(at + kZrClassIdImageNumber)} ^
               LittleWord16(at + kZrClassIdImageVersion);
      });
}

float ZrClassId::EvalAndBound(ZrIdxBounds*, unsigned short&, const void*, unsigned char, uint32_t,
                              ZrIdxBounds*) {
  // The estimate is the constant 1, and neither the bounds nor the flags are touched, so a caller
  // learns nothing here about the range of the key.
  return 1.0f;
}

uint32_t ZrClassId::Translate(void* destination, unsigned char destinationFormat,
                              uint32_t destinationLength, const void* source,
                              unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  return TranslateValues<ZrClassId>(destination, destinationFormat, destinationLength, source,
                                    sourceFormat, sourceLength, count);
}

void ZrClassId::Construct(void* values, uint32_t count, int) {
  for (uint32_t i = 0; i < count; ++i) new (static_cast<ZrClassId*>(values) + i) ZrClassId();
}

void ZrClassId::Destruct(void*, uint32_t, int) {}

void ZrClassId::Assign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrClassId>::Assign(destination, source, count, fill);
}

void ZrClassId::Copy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrClassId>::Copy(destination, source, count, fill);
}

int ZrClassId::IsNull(const void* value) { return static_cast<const ZrClassId*>(value)->IsUnset(); }

// Null is (0xffff, 0xffff) for this type, not the (0, 0) that Create and Construct produce. A
// freshly made class identifier therefore has to be set to null explicitly.
int ZrClassId::SetNull(void* value) {
  *static_cast<ZrClassId*>(value) = ZrClassId(0xffff, 0xffff);
  return 0;
}

ZrString& ZrClassId::PrintToString(ZrString& out, const void* value, const char* format,
                                   uint32_t) {
  const ZrClassId& id = *static_cast<const ZrClassId*>(value);
  if (id.IsUnset()) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  ZrIdParts parts;
  parts.value[kZrIdNumber] = id.number;
  parts.value[kZrIdVersion] = id.version;
  return ZrIdPrint(out, kClassIdLanguage, parts, format != nullptr ? format : kClassIdFormat);
}

void* ZrClassId::ScanFromString(void* value, const ZrString& text, const char* format, uint32_t) {
  if (value == nullptr) return nullptr;
  ZrClassId& id = *static_cast<ZrClassId*>(value);
  ZrIdParts parts;
  if (ZrIdScan(text, kClassIdLanguage, format != nullptr ? format : kClassIdFormat, parts)) {
    id.number = static_cast<uint16_t>(parts.value[kZrIdNumber]);
    id.version = static_cast<uint16_t>(parts.value[kZrIdVersion]);
  } else {
    // A failed scan gives the unset value; the default-constructed (0, 0) would not do, since it
    // does not count as null.
    SetNull(&id);
  }
  return value;
}

ZrTypeConvertData* ZrClassId::ConvertTo(const void* values, uint32_t count) {
  return ConvertValuesTo<ZrClassId>(values, count, kClassIdFormat);
}

void* ZrClassId::ConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ConvertValuesFrom<ZrClassId>(data, count, kClassIdFormat);
}

// ===================================================================
// ZrRef

ZrRef& ZrRef::operator=(const ZrClassId& other) {
  // The assignments from a part replace just that part and keep the rest, so a reference can be
  // built up from an identifier, a class and a database number in turn.
  classId = other;
  return *this;
}

ZrRef& ZrRef::operator=(const ZrObjId& other) {
  id = other;
  return *this;
}

ZrRef& ZrRef::operator=(const ZrDBOId& other) {
  // This assignment takes base, low and high but drops the database, which is why the next line
  // copies it separately. The class identifier stays as it was.
  id = other;
  database = other.database;
  return *this;
}

ZrRef& ZrRef::operator=(unsigned short databaseNumber) {
  database = databaseNumber;
  return *this;
}

ZrRef& ZrRef::operator=(const ZrLocalRef& other) {
  id = other.id;
  classId = other.classId;
  // A local reference has no database of its own, and 0 marks that here. ZrLocalRef compares equal
  // to a reference only when this field is 0.
  database = 0;
  return *this;
}

int ZrRef::operator!=(const ZrRef& other) const {
  // The identifier decides first and the database only breaks ties, while Compare puts the
  // database first. Identifier 1 in database 2 is thus below identifier 5 in database 1 here, but
  // above it in the image order. The class takes no part in either.
  const int byId = id != other.id;
  if (byId != 0) return byId;
  if (database != other.database) return database > other.database ? 1 : -1;
  return 0;
}

int ZrRef::operator==(const ZrRef& other) const {
  return id == other.id && database == other.database;
}

int ZrRef::IsValid() const {
  // All three conditions are needed: an identifier that is not null, a class number other than 0
  // and a database number other than 0xffff.
  return !IdIsNull(id) && classId.number != 0 && database != 0xffff;
}

int ZrRef::IsValidOriginId() const {
  if (IdIsNull(id)) return 0;
  // A class number of 0 is accepted only together with database 0xffff. Identifier 9 with class 0
  // passes in database 0xffff and fails in database 1, whereas IsValid refuses both.
  return !(database != 0xffff && classId.number == 0);
}

ZrString& ZrRef::PrintToZrString(ZrString& out, const char* format) const {
  // The default has to be chosen here, because a null format passed on would make PrintToString
  // use kRefSlotFormat and add the version to the text.
  return PrintToString(out, this, format != nullptr ? format : kRefMemberFormat, 1);
}

void ZrRef::ScanFromZrString(const ZrString& text, const char* format) {
  ScanFromString(this, text, format != nullptr ? format : kRefMemberFormat, 1);
}

void* ZrRef::Create(uint32_t count) { return ZrTypeArray<ZrRef>::Create(count); }

int ZrRef::Delete(void* values, uint32_t count) {
  ZrTypeArray<ZrRef>::Delete(values, count);
  return 0;
}

uint32_t ZrRef::NullSizeGet(uint32_t count) { return count * kZrRefImageSize; }

uint32_t ZrRef::SizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrRefImageSize;
}

uint32_t ZrRef::SizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrRefImageSize;
}

uint32_t ZrRef::Store(void* image, const void* values, unsigned char format, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const ZrRef* from = static_cast<const ZrRef*>(values);
  for (uint32_t i = 0; i < count; ++i, to += kZrRefImageSize) {
    // The image holds identifier, database and class number, but not the class version, so storing
    // a reference loses the version.
    StoreObjId(to + kZrRefImageObjId, from[i].id, format);
    StoreWord16(to + kZrRefImageDatabase, from[i].database, format);
    StoreWord16(to + kZrRefImageClassNumber, from[i].classId.number, format);
  }
  return count * kZrRefImageSize;
}

uint32_t ZrRef::Load(void* values, const void* image, unsigned char format, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  ZrRef* to = static_cast<ZrRef*>(values);
  for (uint32_t i = 0; i < count; ++i, from += kZrRefImageSize) {
    LoadObjId(to[i].id, from + kZrRefImageObjId, format);
    to[i].database = LoadWord16(from + kZrRefImageDatabase, format);
    to[i].classId.number = LoadWord16(from + kZrRefImageClassNumber, format);
    // The image has no version, so it is set to 0; otherwise a reused value would keep the version
    // of its earlier contents. A reference stored with class 7, version 3 comes back as class 7,
    // version 0.
    to[i].classId.version = 0;
  }
  return count * kZrRefImageSize;
}

// Images: database, high and low, offsets 11 down to 4.
int32_t ZrRef::Compare(unsigned char format, uint32_t length1, const void* values1,
                       uint32_t length2, const void* values2, unsigned short, uint32_t count,
                       int& warning) {
  return ZrCompareWalk<ZrRef>(
      format, length1, values1, length2, values2, count, warning, kZrRefImageSize,
      [](const unsigned char* x, const unsigned char* y) {
        // One downward run covers all three keys because the database lies directly above high,
        // and high above low. The offset of low is used without adding kZrRefImageObjId, so the
        // identifier must stay at the start of the image; Hash and EvalAndBound depend on that
        // too.
        return ByteDifferenceDownwards(x, y, kZrRefImageDatabase + 1, kZrObjIdImageLow);
      });
}

uint32_t ZrRef::Hash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                     int& warning) {
  return ZrHashWalk<ZrRef>(
      format, length, values, count, warning, kZrRefImageSize,
      [](const ZrRef& ref) { return ref.id.low ^ ref.id.high ^ ref.database; },
      [](const unsigned char* at) {
        return LittleWord32(at + kZrObjIdImageLow) ^ LittleWord16(at + kZrObjIdImageHigh) ^
               LittleWord16(at + kZrRefImageDatabase);
      });
}

float ZrRef::EvalAndBound(ZrIdxBounds*, unsigned short& flags, const void* value,
                          unsigned char format, uint32_t count, ZrIdxBounds* scanBounds) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  const unsigned char* at = static_cast<const unsigned char*>(value);
  // The parts are weighted as Compare ranks them, database first, then high, then low. Database 0,
  // high 1 and low 10 give 1 x 4294967295 + 10 = 4294967305. Doubles are needed for the range, and
  // large keys are rounded.
  const double key = (LoadWord16(at + kZrRefImageDatabase, format) * 65535.0 +
                      LoadWord16(at + kZrObjIdImageHigh, format)) *
                         4294967295.0 +
                     LoadWord32(at + kZrObjIdImageLow, format);
  // The estimate counts keys, and the operator bits add up: less brings the keys below this one,
  // greater those above it, equal the key itself. For key 9, less with equal gives 9 + 1 = 10
  // keys.
  double estimate = 0;
  if (op & ZR_EVAL_LESS) estimate = key;
  // The 1 takes out the key itself, so that greater together with equal does not count it twice.
  if (op & ZR_EVAL_GREATER) estimate += kRefKeySpace - (key + 1);
  if (op & ZR_EVAL_EQUAL) estimate += 1;
  // The bounds are given as the key's image and its full length in bytes, together with the
  // operator bits alone, without the other flags.
  RecordScanBounds(scanBounds, value, op, count * kZrRefImageSize);
  // Dividing by the size of the key space turns the count into a fraction. With none of the three
  // operator bits set the result is 0.
  return static_cast<float>(estimate / kRefKeySpace);
}

uint32_t ZrRef::Translate(void* destination, unsigned char destinationFormat,
                          uint32_t destinationLength, const void* source,
                          unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  return TranslateValues<ZrRef>(destination, destinationFormat, destinationLength, source,
                                sourceFormat, sourceLength, count);
}

void ZrRef::Construct(void* values, uint32_t count, int) {
  for (uint32_t i = 0; i < count; ++i) new (static_cast<ZrRef*>(values) + i) ZrRef();
}

void ZrRef::Destruct(void*, uint32_t, int) {}

void ZrRef::Assign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrRef>::Assign(destination, source, count, fill);
}

void ZrRef::Copy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrRef>::Copy(destination, source, count, fill);
}

int ZrRef::IsNull(const void* value) { return IdIsNull(static_cast<const ZrRef*>(value)->id); }

int ZrRef::SetNull(void* value) {
  // Only the identifier is cleared, since it alone decides whether a reference is null. Database
  // and class keep their values, just as they do after a failed scan.
  static_cast<ZrRef*>(value)->id = ZrObjId();
  return 0;
}

ZrString& ZrRef::PrintToString(ZrString& out, const void* value, const char* format, uint32_t) {
  const ZrRef& ref = *static_cast<const ZrRef*>(value);
  if (IdIsNull(ref.id)) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  return ZrIdPrint(out, kRefLanguage, PartsOf(ref), format != nullptr ? format : kRefSlotFormat);
}

void* ZrRef::ScanFromString(void* value, const ZrString& text, const char* format, uint32_t) {
  if (value == nullptr) return nullptr;
  ZrRef& ref = *static_cast<ZrRef*>(value);
  ZrIdParts parts;
  // On failure the reference becomes null through its identifier, and the remaining fields are
  // left as they were.
  if (!ZrIdScan(text, kRefLanguage, format != nullptr ? format : kRefSlotFormat, parts)) {
    ref.id = ZrObjId();
    return value;
  }
  TakeParts(ref.id, parts);
  ref.database = static_cast<uint16_t>(parts.value[kZrIdDatabase]);
  ref.classId.number = static_cast<uint16_t>(parts.value[kZrIdNumber]);
  // The version is replaced only if the text supplied one. With a format that lacks %V, such as
  // kRefMemberFormat, the reference keeps the version it had before the scan.
  if (parts.versionRead) ref.classId.version = static_cast<uint16_t>(parts.value[kZrIdVersion]);
  return value;
}

ZrTypeConvertData* ZrRef::ConvertTo(const void* values, uint32_t count) {
  // The converted text uses the member format and so omits the class version; ConvertFrom reads
  // the same format.
  return ConvertValuesTo<ZrRef>(values, count, kRefMemberFormat);
}

void* ZrRef::ConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ConvertValuesFrom<ZrRef>(data, count, kRefMemberFormat);
}

// ===================================================================
// ZrLocalRef

ZrLocalRef& ZrLocalRef::operator=(const ZrRef& other) {
  // The database number is dropped, so a reference into another database becomes a local one with
  // the same identifier.
  id = other.id;
  classId = other.classId;
  return *this;
}

ZrLocalRef& ZrLocalRef::operator=(const ZrClassId& other) {
  classId = other;
  return *this;
}

ZrLocalRef& ZrLocalRef::operator=(const ZrObjId& other) {
  id = other;
  return *this;
}

// Only the identifiers are compared, and the sign is passed on, so this too is an order. Two local
// references with different classes can be equal.
int ZrLocalRef::operator!=(const ZrLocalRef& other) const { return id != other.id; }

int ZrLocalRef::operator==(const ZrLocalRef& other) const { return id == other.id; }

int ZrLocalRef::operator!=(const ZrRef& other) const {
  const int byId = id != other.id;
  if (byId != 0) return byId;
  // With equal identifiers, a reference whose database is not 0 counts as the greater one.
  return other.database == 0 ? 0 : -1;
}

int ZrLocalRef::operator==(const ZrRef& other) const {
  return id == other.id && other.database == 0;
}

ZrString& ZrLocalRef::PrintToZrString(ZrString& out, const char* format) const {
  // The printing is left to ZrRef, with 0 filled in as the database. A null identifier therefore
  // prints as the null print string here too.
  const ZrRef ref(id, 0, classId);
  return ref.PrintToZrString(out, format != nullptr ? format : kLocalRefFormat);
}

void ZrLocalRef::ScanFromZrString(const ZrString& text, const char* format) {
  // The scan goes into a fresh reference, so the assignment replaces both identifier and class
  // even when the text does not scan; the identifier is null in that case.
  ZrRef ref;
  // The local format must be put in before the call, because ZrRef would replace a null format
  // with one that expects a database number.
  ref.ScanFromZrString(text, format != nullptr ? format : kLocalRefFormat);
  *this = ref;
}
