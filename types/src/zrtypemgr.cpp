// ZrTypeMgr: the choice of table by stored-format version and the dispatch
// of every operation to the routine of the identifier's descriptor, with the
// array print, the separator text form, the null print string and the
// fallback of SetNullValue; and the process-wide default manager.
#include "zrtypemgr.h"

#include <cstring>

#include "zrblob.h"
#include "zrerrcodes.h"
#include "zrformatcheck.h"
#include "zrlegacyforms.h"
#include "zrstring.h"
#include "zrstringforms.h"
#include "zrtypeimage.h"
#include "zrtypetable.h"

namespace {

// ___ZrTypemgrContext deletes whatever manager stands here on detach, so one installed by other
// code must come from new and must not be deleted elsewhere while it is still set.
ZrTypeMgr* defaultManager = nullptr;

// Codes tried as separators by ConvertToZrStringOld. Zero cannot be one, since it would end the
// separator's C string.
const unsigned char kFirstSeparator = 1;
const unsigned char kLastSeparator = 254;
const char kListSeparator[] = ",";

// How a caller's format is checked before it becomes a type's print format,
// by table entry; entries with their own format language take any text.
enum class FormatRule { kOwnLanguage, kPrintf };
// The kind has a meaning only under kPrintf; ExchangeFormat tests the rule first and does not look
// at the kind otherwise.
struct EntryFormat {
  FormatRule rule;
  ZrPrintKind kind;
};

EntryFormat FormatOf(int entry) {
  const EntryFormat own{FormatRule::kOwnLanguage, ZrPrintKind::kString};
  auto printf = [](ZrPrintKind kind) { return EntryFormat{FormatRule::kPrintf, kind}; };
  switch (entry) {
    case kZrTypeChar:
    case kZrTypeByte:
    case kZrTypeNullChar:
    case kZrTypeNullUChar:
      return printf(ZrPrintKind::kChar);
    case kZrTypeShort:
    case kZrTypeWord:
    case kZrTypeNullShort:
    case kZrTypeNullUShort:
      return printf(ZrPrintKind::kShort);
    case kZrTypeInt:
    case kZrTypeUnsigned:
    case kZrTypeEnum:
    case kZrTypeNullInt:
    case kZrTypeNullUnsigned:
      return printf(ZrPrintKind::kInt);
    case kZrTypeLong:
    case kZrTypeDWord:
    case kZrTypeBlockId:
    case kZrTypeNullLong:
    case kZrTypeNullULong:
      return printf(ZrPrintKind::kLong);
    // A float passed through a variadic call is promoted to double, so it is checked as one.
    case kZrTypeFloat:
    case kZrTypeNullFloat:
    case kZrTypeNullDouble:
      return printf(ZrPrintKind::kDouble);
    case kZrTypeDouble:
      return printf(ZrPrintKind::kDoubleOrLdexp);
    case kZrTypeString:
    case kZrTypeIString:
    case kZrTypeCaseIString:
      return printf(ZrPrintKind::kString);
    default:
      return own;
  }
}

// Character i of s: a byte of an 8-bit string, a unit of a 16-bit one.
unsigned int Unit(const ZrString& s, unsigned short i) {
  const char* text = s.StrGet();
  // The byte is widened unsigned: 0xE9 gives 233 even where char is signed, so it can match
  // separator codes above 127.
  return s.Width() == 2 ? reinterpret_cast<const unsigned short*>(text)[i]
                        : static_cast<unsigned char>(text[i]);
}

// The position of the first character c of s, -1 when none.
int Position(const ZrString& s, unsigned int c) {
  const unsigned short length = s.Len();
  for (unsigned short i = 0; i < length; ++i) {
    if (Unit(s, i) == c) return i;
  }
  return -1;
}

// Whether one of the carrier's strings holds c; a string that the carrier
// cannot deliver ends the look with no.
bool AnyHolds(const ZrTypeConvertData& data, uint32_t count, unsigned int c) {
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString* s = data.GetString(i);
    if (s == nullptr) return false;
    if (Position(*s, c) >= 0) return true;
  }
  return false;
}

// Built on first use, so it does not depend on the order in which static objects are initialized.
// The one text serves every manager of the process.
ZrString& NullPrintString() {
  static ZrString text("{NULL}");
  return text;
}

}  // namespace

// Takes null as a value to store, unlike DefaultTypeMgr, and does not delete the manager it
// replaces.
void SetDefaultTypeMgr(ZrTypeMgr* manager) { defaultManager = manager; }

// A null argument only asks for the current manager. To clear it, SetDefaultTypeMgr(nullptr) is
// needed, as the detach path does.
ZrTypeMgr* DefaultTypeMgr(ZrTypeMgr* manager) {
  ZrTypeMgr* previous = defaultManager;
  if (manager != nullptr) defaultManager = manager;
  return previous;
}

// ---- Construction and selection

ZrTypeMgr::ZrTypeMgr(uint32_t version) : table_(kZrCurrentTable), version_(0) {
  // Replaces both initial values, so version_ keeps the version that SetFactory settles on and not
  // always the one passed in.
  SetFactory(version);
}

// Versions 0 to 3 use the old table and 4 to 10 the current one, each keeping its number. 11
// stands for version 3 on the old table, and 12 and above count as version 4 on the current one.
// The test for 11 must precede the fallback.
void ZrTypeMgr::SetFactory(uint32_t version) {
  if (version <= 3) {
    table_ = kZrOldTable;
    version_ = static_cast<uint16_t>(version);
  } else if (version == 11) {
    table_ = kZrOldTable;
    version_ = 3;
  } else if (version <= 10) {
    table_ = kZrCurrentTable;
    version_ = static_cast<uint16_t>(version);
  } else {
    table_ = kZrCurrentTable;
    version_ = 4;
  }
}

// Identifiers from files and peers may name no entry: 41 to 99 and negative
// ones on either table, 28 to 40 on the old one, 100 and above (entry 40 of
// the current table) all reach the illegal descriptor.
const ZrTypeDescriptor* ZrTypeMgr::Descriptor(char id) const {
  const int entries = table_ == kZrOldTable ? kZrOldTableEntries : kZrCurrentTableEntries;
  // The other methods use the result without a null test, so an identifier out of range must still
  // get a descriptor.
  if (id >= 0 && id < entries) return table_[static_cast<int>(id)];
  return &zrIllegalDescriptor;
}

// ---- Identifiers and names

int ZrTypeMgr::IsValidType(char id) { return (id >= 0 && id <= kZrTypeIllegal) || id >= 100; }

// Without a buffer the caller gets the table's own string and must not write to it. With one, the
// buffer must hold the name and its closing zero, as no size is passed.
char* ZrTypeMgr::NameGet(char id, char* buffer) const {
  const char* name = Descriptor(id)->name;
  if (buffer == nullptr) return const_cast<char*>(name);
  std::strcpy(buffer, name);
  return buffer;
}

// Returns 0 when found and 1 when not. The walk relies on the null entry that closes the table;
// after a miss id holds the index of that entry, which names no type, so the return code has to be
// tested first.
int ZrTypeMgr::Name2ZrTypeId(const char* name, char& id) const {
  id = 0;
  if (name == nullptr) return 1;
  for (; table_[static_cast<int>(id)] != nullptr; ++id) {
    if (std::strcmp(table_[static_cast<int>(id)]->name, name) == 0) return 0;
  }
  return 1;
}

// ---- Sizes and properties

uint16_t ZrTypeMgr::MemLenGet(char id, uint32_t count) const {
  // The product is reduced to 16 bits, so the result is the true size only up to 65535 bytes.
  return static_cast<uint16_t>(count * Descriptor(id)->memorySize);
}

uint16_t ZrTypeMgr::IsFixed(char id) const { return Descriptor(id)->fixed; }

// Asks only whether a routine is present. The routine may still answer ERR_ZR_NOT_IMPLEMENTED,
// which SetNullValue handles.
uint16_t ZrTypeMgr::SupportsNullValue(char id) const { return Descriptor(id)->setNull != nullptr; }

void* ZrTypeMgr::GetArrayElement(char id, void* values, uint32_t index, uint32_t count) const {
  // A count of 0 means the array length is unknown and turns the check off. With count 3, index 2
  // is the last one accepted and index 3 gives null.
  if (count != 0 && index >= count) return nullptr;
  return static_cast<char*>(values) + size_t{index} * Descriptor(id)->memorySize;
}

// ---- Memory

void* ZrTypeMgr::Create(char id, uint32_t count) const { return Descriptor(id)->create(count); }

// The count must be the one given to Create: class arrays of two or more keep a header ahead of
// the objects, and the count decides whether the block is freed from there. The null result lets a
// caller clear its pointer in the same statement.
void* ZrTypeMgr::Delete(char id, void* values, uint32_t count) const {
  Descriptor(id)->del(values, count);
  return nullptr;
}

void* ZrTypeMgr::DefaultValue(char id, uint32_t count, int flag) const {
  return Descriptor(id)->defaultValue(count, flag);
}

ZrTypeConstructFunc ZrTypeMgr::ConstructorPtrGet(char id) const { return Descriptor(id)->construct; }
ZrTypeDestructFunc ZrTypeMgr::DestructorPtrGet(char id) const { return Descriptor(id)->destruct; }
ZrTypeAssignFunc ZrTypeMgr::AssignmentPtrGet(char id) const { return Descriptor(id)->assign; }
ZrTypeCopyFunc ZrTypeMgr::CopyPtrGet(char id) const { return Descriptor(id)->copy; }
ZrTypeLoadFunc ZrTypeMgr::LoadPtrGet(char id) const { return Descriptor(id)->load; }
ZrTypeStoreFunc ZrTypeMgr::StorePtrGet(char id) const { return Descriptor(id)->store; }
ZrTypeIsNullFunc ZrTypeMgr::IsNullPtrGet(char id) const { return Descriptor(id)->isNull; }
ZrTypeSetNullFunc ZrTypeMgr::SetNullPtrGet(char id) const { return Descriptor(id)->setNull; }
// A pointer fetched here keeps calling the old routine after ExchangeZrTypeCmpFunc, while Cmp
// looks the routine up at each call.
ZrTypeCmpFunc ZrTypeMgr::CmpFuncPtrGet(char id) const { return Descriptor(id)->compare; }
// Gives null for every identifier; CmpFuncPtrGet is the one that delivers a routine.
void* ZrTypeMgr::ComparePtrGet(char) const { return nullptr; }

// ---- Stored images

uint32_t ZrTypeMgr::Store(char id, void* image, const void* values, unsigned char format,
                          uint32_t count) const {
  // No capacity is passed on, so the caller must provide enough room at image beforehand.
  return Descriptor(id)->store(image, values, format, count);
}

uint32_t ZrTypeMgr::Load(char id, void* values, const void* image, unsigned char format,
                         uint32_t count) const {
  // No length is passed on; LoadBounded is the form for an image whose extent has to be checked.
  return Descriptor(id)->load(values, image, format, count);
}

// Returns the loader's byte count, 0 for an identifier without an entry, or an error code when the
// image does not fit the available bytes.
int32_t ZrTypeMgr::LoadBounded(char id, void* values, const void* image, uint32_t available,
                               unsigned char format, uint32_t count) const {
  const ZrTypeDescriptor* d = Descriptor(id);
  if (d == &zrIllegalDescriptor) return 0;
  // A fixed-width type (none of the variable loaders below) is checked
  // against its size and loaded at once: the member table's dwords of
  // every stored object come this way.
  if (d->fixed) {
    // The size is tested before anything is read: if count values need 12 bytes and 10 are
    // available, nothing is loaded.
    if (d->nullSize(count) > available) return ERR_ZR_VALUE_CORRUPTED;
    return static_cast<int32_t>(d->load(values, image, format, count));
  }
  // The choice goes by the load routine and not by the identifier, so entries that share a loader
  // also share its bounded form.
  if (d->load == StringLoad) return StringLoadBounded(values, image, available, format, count);
  if (d->load == BlobLoad) return BlobLoadBounded(values, image, available, format, count);
  if (d->load == IStringLoad) return IStringLoadBounded(values, image, available, format, count);
  if (d->load == CaseIStringLoad)
    return CaseIStringLoadBounded(values, image, available, format, count);
  // A variable-width type without a bounded loader is refused, because its plain loader would run
  // without a limit.
  return ERR_ZR_VALUE_CORRUPTED;
}

int32_t ZrTypeMgr::MeasureBounded(char id, const void* image, uint32_t available, unsigned char format,
                                  uint32_t count) const {
  const ZrTypeDescriptor* d = Descriptor(id);
  if (d == &zrIllegalDescriptor) return 0;
  if (d->load == StringLoad) {
    // Strings are measured in place, without building objects. ERR_ZR_NOT_IMPLEMENTED means this
    // image needs the general way below.
    const int32_t measured = StringMeasureBounded(image, available, format, count);
    if (measured != ERR_ZR_NOT_IMPLEMENTED) return measured;
  }
  if (d->fixed) {
    if (d->nullSize(count) > available) return ERR_ZR_VALUE_CORRUPTED;
    return static_cast<int32_t>(d->sizeGet(image, 0, format, count));
  }
  // The general way loads into temporary values only to learn the bytes consumed. An error from
  // LoadBounded is passed on after the values are freed, and a failed creation also reports
  // ERR_ZR_VALUE_CORRUPTED.
  void* values = Create(id, count);
  if (values == nullptr) return ERR_ZR_VALUE_CORRUPTED;
  const int32_t read = LoadBounded(id, values, image, available, format, count);
  Delete(id, values, count);
  return read;
}

uint32_t ZrTypeMgr::DiskLenGet(char id, const void* data, unsigned char format, uint32_t count,
                               unsigned char where) const {
  return Descriptor(id)->sizeGet(data, where, format, count);
}

uint32_t ZrTypeMgr::DiskLenGetFromMemFile(char id, MemFile* file, unsigned char format,
                                          uint32_t count) const {
  return Descriptor(id)->memFileSize(file, format, count);
}

uint32_t ZrTypeMgr::Translate(char id, void* destination, unsigned char destinationFormat,
                              uint32_t destinationLength, const void* source,
                              unsigned char sourceFormat, uint32_t sourceLength,
                              uint32_t count) const {
  return Descriptor(id)->translate(destination, destinationFormat, destinationLength, source,
                                   sourceFormat, sourceLength, count);
}

// Gives the same code for every value, so callers must compare with it and not read the result as
// yes or no.
int ZrTypeMgr::DiskIsNullValue(char, const void*) const { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- Comparison, hashing, index bounds

int32_t ZrTypeMgr::Cmp(char id, const void* values1, const void* values2, unsigned short operation,
                       uint32_t count, unsigned char format) const {
  // Lengths of 0 mean unbounded operands, so both must really hold count values. The status is
  // dropped; a caller that needs it uses the overload with code.
  int code = 0;
  return Descriptor(id)->compare(format, 0, values1, 0, values2, operation, count, code);
}

int32_t ZrTypeMgr::Cmp(char id, uint32_t length1, const void* values1, uint32_t length2,
                       const void* values2, unsigned short operation, uint32_t count,
                       unsigned char format, int& code) const {
  // A result of 0 means equal only if code reports nothing: ZrByte operands of lengths 2 and 5
  // with count 5 and the same first two bytes return 0 with kZrNotComparable.
  return Descriptor(id)->compare(format, length1, values1, length2, values2, operation, count, code);
}

uint32_t ZrTypeMgr::Hash(char id, uint32_t length, const void* values, uint32_t count,
                         unsigned char format, int& code) const {
  return Descriptor(id)->hash(format, length, values, count, code);
}

float ZrTypeMgr::EvalAndBound(char id, ZrIdxBounds* bounds, unsigned short& flags,
                              const void* value, unsigned char format, uint32_t count,
                              ZrIdxBounds* output, ZrEvalData*) const {
  return Descriptor(id)->evalAndBound(bounds, flags, value, format, count, output);
}

// ---- Conversion

ZrTypeConvertData* ZrTypeMgr::ConvertTo(char id, const void* values, uint32_t count) {
  ZrTypeConvertData* data = Descriptor(id)->convertTo(values, count);
  // The carrier is tied to this manager before it is handed out; the caller deletes it.
  if (data != nullptr) data->SetManager(this);
  return data;
}

void* ZrTypeMgr::ConvertFrom(char id, ZrTypeConvertData* data, uint32_t count) {
  // Rebinds the carrier to this manager even if another one made it. A null carrier still reaches
  // the routine, and the carrier stays the caller's to delete.
  if (data != nullptr) data->SetManager(this);
  return Descriptor(id)->convertFrom(data, count);
}

ZrString* ZrTypeMgr::ConvertToZrStringOld(const void* values, char id, uint32_t count) {
  ZrTypeConvertData* data = ConvertTo(id, values, count);
  if (data == nullptr) return nullptr;

  // Looks for the lowest code that occurs in none of the strings, so that splitting is
  // unambiguous. "a" and "b" become a, 1, b, 1; if a string contains code 1, code 2 is tried next.
  unsigned int separator = kFirstSeparator;
  while (separator <= kLastSeparator && AnyHolds(*data, count, separator)) ++separator;
  // When all codes from 1 to 254 occur in the strings, the comma is used.
  const char separatorText[2] = {
      separator <= kLastSeparator ? static_cast<char>(separator) : kListSeparator[0], '\0'};

  auto* result = static_cast<ZrString*>(Create(kZrTypeString, 1));
  if (result != nullptr) {
    const ZrString separatorString(separatorText);
    // The separator also follows the last string, because ConvertFromZrStringOld takes the final
    // character as the separator. A null string adds only its separator and so leaves an empty
    // piece.
    for (uint32_t i = 0; i < count; ++i) {
      if (const ZrString* s = data->GetString(i)) *result += *s;
      *result += separatorString;
    }
  }
  delete data;
  return result;
}

// Consumes the caller's text: each piece found is cut off its front together with its separator.
void* ZrTypeMgr::ConvertFromZrStringOld(ZrString* text, char id, uint32_t count) {
  if (text == nullptr) return nullptr;
  const unsigned short length = text->Len();
  unsigned int separator = static_cast<unsigned char>(kListSeparator[0]);
  // The last character names the separator. An empty text keeps the comma and yields one empty
  // piece.
  if (length > 0) separator = Unit(*text, static_cast<unsigned short>(length - 1));
  // One more than the number of separators: a, 1, b, 1 gives three strings, of which the third
  // stays empty because the search below finds no further separator.
  uint32_t pieces = 1;
  for (unsigned short i = 0; i < length; ++i) {
    if (Unit(*text, i) == separator) ++pieces;
  }

  auto* strings = static_cast<ZrString*>(Create(kZrTypeString, pieces));
  if (strings == nullptr) return nullptr;
  for (uint32_t j = 0; j < pieces; ++j) {
    const int at = Position(*text, separator);
    if (at < 0) break;
    strings[j] = text->Copy(0, static_cast<short>(at));
    text->Cut(0, static_cast<short>(at + 1));
  }
  ZrTypeConvertData* data = ZrTypeConvertData::Make(kZrTypeString, pieces, strings, this);
  if (data == nullptr) {
    // Only a failed Make leaves the strings to this method; otherwise they go with the carrier
    // when it is deleted.
    Delete(kZrTypeString, strings, pieces);
    return nullptr;
  }
  // The conversion reads the carrier's strings, so it has to come before the delete.
  void* values = ConvertFrom(id, data, count);
  delete data;
  return values;
}

// ---- Text

ZrString& ZrTypeMgr::PrintToZrString(char id, ZrString& result, const void* values,
                                     const char* format, uint32_t count) const {
  const ZrTypeDescriptor* d = Descriptor(id);
  if (d->print == nullptr) return result;
  if (format == nullptr) format = d->printFormat;
  // Char arrays go to the routine whole and print as one text. The test compares routines, so
  // other entries with the print routine of char are treated alike, also after an exchange.
  if (count <= 1 || d->print == Descriptor(kZrTypeChar)->print)
    return d->print(result, values, format, count);
  const ZrString comma(kListSeparator);
  for (uint32_t i = 0; i < count; ++i) {
    // A fresh string for each element keeps the text of earlier elements out of the next one.
    // Three values give two commas.
    ZrString element;
    const void* value = GetArrayElement(id, const_cast<void*>(values), i, count);
    result += d->print(element, value, format, 1);
    if (i + 1 < count) result += comma;
  }
  return result;
}

void* ZrTypeMgr::ScanFromZrString(char id, void* value, const ZrString& text, const char* format,
                                  uint32_t count) const {
  const ZrTypeDescriptor* d = Descriptor(id);
  // A type without a scan routine leaves the value as it was, and the result does not show it.
  // Unlike printing, an array is not split here; the routine gets the full count.
  if (d->scan == nullptr) return value;
  if (format == nullptr) format = d->printFormat;
  return d->scan(value, text, format, count);
}

// The illegal descriptor is never changed: an identifier without an entry
// exchanges nothing.
const char* ZrTypeMgr::ExchangeFormat(char id, const char* format) {
  // The descriptor belongs to the table and not to this manager, so a change shows in every
  // manager that uses the same table. The same holds for the three exchanges of routines below.
  ZrTypeDescriptor* d = const_cast<ZrTypeDescriptor*>(Descriptor(id));
  const char* previous = d->printFormat;
  if (format == nullptr || d == &zrIllegalDescriptor) return previous;
  const EntryFormat rule = FormatOf(static_cast<int>(id));
  // A refused format returns the same pointer as a successful exchange; asking again with null
  // shows which format is in force.
  if (rule.rule == FormatRule::kPrintf && !ZrPrintFormatFits(format, rule.kind)) return previous;
  // The pointer is kept and the text is not copied, so it must live as long as the format stays in
  // place.
  d->printFormat = format;
  return previous;
}

ZrTypeCmpFunc ZrTypeMgr::ExchangeZrTypeCmpFunc(char id, ZrTypeCmpFunc routine) {
  ZrTypeDescriptor* d = const_cast<ZrTypeDescriptor*>(Descriptor(id));
  const ZrTypeCmpFunc previous = d->compare;
  // Null only asks for the current routine.
  if (routine != nullptr && d != &zrIllegalDescriptor) d->compare = routine;
  return previous;
}

ZrTypePrintFunc ZrTypeMgr::ExchangePrintToZrStringFunc(char id, ZrTypePrintFunc routine) {
  ZrTypeDescriptor* d = const_cast<ZrTypeDescriptor*>(Descriptor(id));
  const ZrTypePrintFunc previous = d->print;
  // As null means a query, an entry that had no print routine cannot be set back to none through
  // this method.
  if (routine != nullptr && d != &zrIllegalDescriptor) d->print = routine;
  return previous;
}

ZrTypeScanFunc ZrTypeMgr::ExchangeScanFromZrStringFunc(char id, ZrTypeScanFunc routine) {
  ZrTypeDescriptor* d = const_cast<ZrTypeDescriptor*>(Descriptor(id));
  const ZrTypeScanFunc previous = d->scan;
  if (routine != nullptr && d != &zrIllegalDescriptor) d->scan = routine;
  return previous;
}

// Returns a reference to the shared text, so a later SetNullPrintString shows through it.
const ZrString& ZrTypeMgr::GetNullPrintString() { return NullPrintString(); }

void ZrTypeMgr::SetNullPrintString(const ZrString& text) { NullPrintString() = text; }

// ---- Null values

int ZrTypeMgr::IsNullValue(char id, const void* value) const { return Descriptor(id)->isNull(value); }

int ZrTypeMgr::SetNullValue(char id, void* value) {
  const ZrTypeDescriptor* d = Descriptor(id);
  if (d->setNull != nullptr) {
    const int result = d->setNull(value);
    // Any other answer of the routine is final; this one continues as if the type had no routine.
    if (result != ERR_ZR_NOT_IMPLEMENTED) return result;
  }
  // The type's empty value: what an empty string converts into.
  void* empty = Create(kZrTypeString, 1);
  if (empty == nullptr) return 0;
  // From here the carrier owns the empty string, so only the failure branch deletes it directly.
  ZrTypeConvertData* data = ZrTypeConvertData::Make(kZrTypeString, 1, empty, this);
  if (data == nullptr) {
    Delete(kZrTypeString, empty, 1);
    return 0;
  }
  void* made = ConvertFrom(id, data, 1);
  delete data;
  if (made != nullptr) {
    // Assigns over the existing value, which must therefore already be constructed. The temporary
    // made by the conversion is then freed with the same count of 1.
    d->assign(value, made, 1, 1);
    Delete(id, made, 1);
  }
  // The fallback returns 0 even when memory ran short and the value was left unchanged.
  return 0;
}
