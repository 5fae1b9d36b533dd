// The descriptors of the basic types and the two tables. Each descriptor
// starts as initialized data holding its name, sizes and print format with
// the illegal routines in every slot; one initializer per type, run when the
// library is loaded, puts in the routines that exist: the stored-image
// primitives of the basics library for the fixed-width types, the routines
// of the value classes for the others.
#include "zrtypetable.h"

#include "zrblob.h"
#include "zrboolean.h"
#include "zrdate.h"
#include "zrdatetext.h"
#include "zrimage.h"
#include "zrint64.h"
#include "zristring.h"
#include "zrlegacyforms.h"
#include "zrnullforms.h"
#include "zrobjid.h"
#include "zrodmg.h"
#include "zrseal.h"
#include "zrstring.h"
#include "zrstringforms.h"
#include "zrtypearray.h"
#include "zrtypeconvert.h"
#include "zrtypecmp.h"
#include "zrtypeeval.h"
#include "zrtypememory.h"
#include "zrtypehash.h"
#include "zrtypeimage.h"
#include "zrtypetext.h"
#include "zrtypetrans.h"

namespace {

constexpr ZrTypeDescriptor Basic(const char* name, uint16_t memorySize, uint16_t fixed,
                                 const char* printFormat) {
  return ZrTypeDescriptor{name,
                          IllegalCreate,
                          IllegalDelete,
                          IllegalStore,
                          IllegalLoad,
                          IllegalNullSize,
                          IllegalSizeGet,
                          IllegalMemFileSize,
                          IllegalCompare,
                          IllegalEvalAndBound,
                          IllegalHash,
                          IllegalConvertTo,
                          IllegalConvertFrom,
                          IllegalConstruct,
                          IllegalConstruct,
                          IllegalAssign,
                          IllegalAssign,
                          IllegalTranslate,
                          IllegalIsNull,
                          nullptr,
                          printFormat,
                          IllegalPrint,
                          IllegalScan,
                          memorySize,
                          fixed,
                          IllegalDefault,
                          0};
}

// Goes into the fixed member of a descriptor. The variable types are the four string descriptors,
// the old one included, and the blob: their memory size is that of a handle and says nothing about
// the length of the content.
const uint16_t kFixed = 1;
const uint16_t kVariable = 0;

// Memory sizes are those of the Linux types: a string and a legacy string
// hold a pointer (16 bytes), a blob its body pointer (8).
constexpr uint16_t kStringMemory = sizeof(ZrString);
constexpr uint16_t kIStringMemory = sizeof(ZrIString);
constexpr uint16_t kCaseIStringMemory = sizeof(ZrCaseIString);
constexpr uint16_t kBlobMemory = sizeof(ZrBlob);
constexpr uint16_t kInt64Memory = sizeof(ZrInt64);
constexpr uint16_t kBooleanMemory = sizeof(ZrBoolean);
// The build stops here if a value class changes size, since the descriptors below take their
// memory sizes from these constants.
static_assert(kStringMemory == 16 && kIStringMemory == 16 && kCaseIStringMemory == 16,
              "string handles hold a pointer");
static_assert(kBlobMemory == 8 && kInt64Memory == 8 && kBooleanMemory == 1, "value sizes");

// The descriptors are deliberately not const: each starts with illegal routines, and the Complete
// functions below write the real ones into it. Both tables point at these same objects, so a slot
// filled once is seen through either table.
ZrTypeDescriptor charDescriptor = Basic("char", 1, kFixed, "%c");
ZrTypeDescriptor shortDescriptor = Basic("short", 2, kFixed, "%hd");
// A long here is a 4-byte value, handled as int32_t by CompleteNumberValues, and not the 8-byte
// long of 64-bit Linux. The same holds for ZrDWord with its "%lu" format, which is handled as
// uint32_t.
ZrTypeDescriptor longDescriptor = Basic("long", 4, kFixed, "%ld");
ZrTypeDescriptor doubleDescriptor = Basic("double", 8, kFixed, "%lf");
ZrTypeDescriptor floatDescriptor = Basic("float", 4, kFixed, "%f");
ZrTypeDescriptor wordDescriptor = Basic("ZrWord", 2, kFixed, "%hu");
ZrTypeDescriptor dwordDescriptor = Basic("ZrDWord", 4, kFixed, "%lu");
ZrTypeDescriptor intDescriptor = Basic("int", 4, kFixed, "%d");
ZrTypeDescriptor unsignedDescriptor = Basic("unsigned", 4, kFixed, "%u");
ZrTypeDescriptor enumDescriptor = Basic("enum", 4, kFixed, "%d");
ZrTypeDescriptor byteDescriptor = Basic("ZrByte", 1, kFixed, "%c");
ZrTypeDescriptor stringDescriptor = Basic("ZrString", kStringMemory, kVariable, "%s");
// The formats of the date and time types use the conversion letters of strftime, not those of
// printf, so the same letter can mean something else than in the number formats above.
ZrTypeDescriptor dateDescriptor = Basic("ZrDate", 4, kFixed, "%a %e.%b %Y");
ZrTypeDescriptor timeDescriptor = Basic("ZrTime", 3, kFixed, "%I:%M:%S %p");
ZrTypeDescriptor blockIdDescriptor = Basic("BlockId", 4, kFixed, "#%lu");
ZrTypeDescriptor objIdDescriptor = Basic("ZrObjId", 12, kFixed, "(%H-%L#%B)");
ZrTypeDescriptor classIdDescriptor = Basic("ZrClassId", 4, kFixed, "(%Cv%V)");
ZrTypeDescriptor refDescriptor = Basic("ZrRef", 20, kFixed, "(%D:%H-%L#%B, %C)");
ZrTypeDescriptor blobDescriptor = Basic("ZrBlob", kBlobMemory, kVariable, "[BLOB,len=%L]");
// The format is that of ZrDate and that of ZrTime joined by a space. The size is not their sum: 8
// bytes against 4 + 3.
ZrTypeDescriptor dateTimeDescriptor = Basic("ZrDateTime", 8, kFixed, "%a %e.%b %Y %I:%M:%S %p");
ZrTypeDescriptor iStringDescriptor = Basic("ZrIString", kIStringMemory, kVariable, "%s");
ZrTypeDescriptor caseIStringDescriptor = Basic("ZrCaseIString", kCaseIStringMemory, kVariable, "%s");
ZrTypeDescriptor odmgDateDescriptor = Basic("d_Date", 4, kFixed, "%a %b %e");
ZrTypeDescriptor odmgTimeDescriptor = Basic("d_Time", 6, kFixed, "%I:%M:%S %p");
// Here size and format are both the sum of the parts: 4 bytes of d_Date and 6 of d_Time make 10,
// and the two formats are joined by a space.
ZrTypeDescriptor odmgTimestampDescriptor = Basic("d_Timestamp", 10, kFixed, "%a %b %e %I:%M:%S %p");
// Four bytes, as for float, whose size, compare and hash routines CompleteODMG puts into this
// descriptor.
ZrTypeDescriptor odmgIntervalDescriptor =
    Basic("d_Interval", 4, kFixed, "%e days, %I hours, %M minutes, %S seconds");
ZrTypeDescriptor int64Descriptor = Basic("ZrInt64", kInt64Memory, kFixed, "%S");
ZrTypeDescriptor booleanDescriptor = Basic("ZrBoolean", kBooleanMemory, kFixed, "noop");
// A nullable value takes twice the memory of its plain type, from 1 to 2 bytes for a char up to 8
// to 16 for a double. The exception is ZrNull_ZrInt64, where 8 bytes become 12.
ZrTypeDescriptor nullCharDescriptor = Basic("ZrNull_char", 2, kFixed, "%c");
ZrTypeDescriptor nullUCharDescriptor = Basic("ZrNull_uchar", 2, kFixed, "%c");
ZrTypeDescriptor nullShortDescriptor = Basic("ZrNull_short", 4, kFixed, "%hd");
ZrTypeDescriptor nullUShortDescriptor = Basic("ZrNull_ushort", 4, kFixed, "%hu");
ZrTypeDescriptor nullIntDescriptor = Basic("ZrNull_int", 8, kFixed, "%d");
ZrTypeDescriptor nullUnsignedDescriptor = Basic("ZrNull_unsigned", 8, kFixed, "%u");
ZrTypeDescriptor nullLongDescriptor = Basic("ZrNull_long", 8, kFixed, "%ld");
ZrTypeDescriptor nullULongDescriptor = Basic("ZrNull_ulong", 8, kFixed, "%lu");
ZrTypeDescriptor nullFloatDescriptor = Basic("ZrNull_float", 8, kFixed, "%f");
ZrTypeDescriptor nullDoubleDescriptor = Basic("ZrNull_double", 16, kFixed, "%lf");
ZrTypeDescriptor nullInt64Descriptor = Basic("ZrNull_ZrInt64", 12, kFixed, "%S");
ZrTypeDescriptor sealDescriptor = Basic("ZrSeal", 6, kFixed, "noop");

// ---- The memory-file sizes of the fixed-width types: count x width.
template <uint32_t Width>
uint32_t FixedMemFileSize(MemFile*, unsigned char, uint32_t count) {
  // Neither the file nor the type byte is needed, as every element's image has the same width; a
  // count of 0 gives 0. The product is a 32-bit unsigned one, so count times Width has to stay
  // below 2^32.
  return count * Width;
}

// ---- One initializer per type.

void CompleteFixed(ZrTypeDescriptor& d, ZrTypeStoreFunc store, ZrTypeLoadFunc load,
                   ZrTypeNullSizeFunc nullSize, ZrTypeSizeGetFunc sizeGet,
                   ZrTypeMemFileSizeFunc memFileSize) {
  // Fills just the five slots that deal with the stored image. The other slots keep what Basic put
  // there until another Complete function sets them.
  d.store = store;
  d.load = load;
  d.nullSize = nullSize;
  d.sizeGet = sizeGet;
  d.memFileSize = memFileSize;
}

void CompleteFixedWidthTypes() {
  // One routine fills both the store and the load slot here, as for short, long, double and float
  // and the types that borrow their routines. A change to such a routine therefore affects both
  // directions at once.
  CompleteFixed(charDescriptor, CharStore, CharStore, CharNullSizeGet, CharSizeGet,
                FixedMemFileSize<kZrCharImageSize>);
  CompleteFixed(shortDescriptor, ShortStore, ShortStore, ShortNullSizeGet, ShortSizeGet,
                FixedMemFileSize<kZrShortImageSize>);
  CompleteFixed(longDescriptor, LongStore, LongStore, LongNullSizeGet, LongSizeGet,
                FixedMemFileSize<kZrLongImageSize>);
  CompleteFixed(doubleDescriptor, DoubleStore, DoubleStore, DoubleNullSizeGet, DoubleSizeGet,
                FixedMemFileSize<kZrDoubleImageSize>);
  CompleteFixed(floatDescriptor, FloatStore, FloatStore, FloatNullSizeGet, FloatSizeGet,
                FixedMemFileSize<kZrFloatImageSize>);
  // ZrWord shares the whole image side with short, because storing two bytes does not depend on
  // whether they are read as signed. ZrDWord borrows from long in the same way.
  CompleteFixed(wordDescriptor, ShortStore, ShortStore, ShortNullSizeGet, ShortSizeGet,
                FixedMemFileSize<kZrShortImageSize>);
  CompleteFixed(dwordDescriptor, LongStore, LongStore, LongNullSizeGet, LongSizeGet,
                FixedMemFileSize<kZrLongImageSize>);
  // Unlike long, int has separate routines for storing and loading, but its image is counted with
  // the long's image size.
  CompleteFixed(intDescriptor, IntStore, IntLoad, IntNullSizeGet, IntSizeGet,
                FixedMemFileSize<kZrLongImageSize>);
  // Only store and load are specific to unsigned; the null size and the size come from the int
  // routines.
  CompleteFixed(unsignedDescriptor, UnsignedStore, UnsignedLoad, IntNullSizeGet, IntSizeGet,
                FixedMemFileSize<kZrLongImageSize>);
  CompleteFixed(enumDescriptor, IntStore, IntLoad, IntNullSizeGet, IntSizeGet,
                FixedMemFileSize<kZrLongImageSize>);
  CompleteFixed(byteDescriptor, CharStore, CharStore, CharNullSizeGet, CharSizeGet,
                FixedMemFileSize<kZrCharImageSize>);
  // On the image side a BlockId is treated exactly like a ZrDWord.
  CompleteFixed(blockIdDescriptor, LongStore, LongStore, LongNullSizeGet, LongSizeGet,
                FixedMemFileSize<kZrLongImageSize>);
}

// All four are set together because they have to agree on how a value is read: a compare that
// takes a value as unsigned next to a signed eval-and-bound would give contradicting orders for
// the same bytes.
void CompleteOperations(ZrTypeDescriptor& d, ZrTypeCmpFunc compare, ZrTypeEvalFunc evalAndBound,
                        ZrTypeHashFunc hash, ZrTypeTranslateFunc translate) {
  d.compare = compare;
  d.evalAndBound = evalAndBound;
  d.hash = hash;
  d.translate = translate;
}

// Compare, eval-and-bound, hash and translate of the fixed-width numbers:
// the members that share a width read their values signed or unsigned.
void CompleteNumberOperations() {
  // The byte 0xFF is -1 when read as signed and 255 when read as unsigned, so it sorts below 1 in
  // one case and above it in the other. That is why char and ZrByte need different compare, bound
  // and hash routines, while they can share the translate routine.
  CompleteOperations(charDescriptor, CharCompare, CharEvalAndBound, CharHash, CharTranslate);
  CompleteOperations(byteDescriptor, ByteCompare, ByteEvalAndBound, ByteHash, CharTranslate);
  CompleteOperations(shortDescriptor, ShortCompare, ShortEvalAndBound, ShortHash, ShortTranslate);
  CompleteOperations(wordDescriptor, WordCompare, WordEvalAndBound, WordHash, ShortTranslate);
  CompleteOperations(longDescriptor, LongCompare, LongEvalAndBound, LongHash, LongTranslate);
  CompleteOperations(dwordDescriptor, DwordCompare, DwordEvalAndBound, DwordHash, LongTranslate);
  // Block ids order and hash as unsigned 32-bit numbers, with the very routines of ZrDWord.
  CompleteOperations(blockIdDescriptor, DwordCompare, DwordEvalAndBound, DwordHash,
                     LongTranslate);
  CompleteOperations(intDescriptor, IntCompare, IntEvalAndBound, IntHash, IntTranslate);
  // The translate routine is the one slot in which enum differs from int; its image, comparison,
  // memory, conversion and text routines are the same.
  CompleteOperations(enumDescriptor, IntCompare, IntEvalAndBound, IntHash, EnumTranslate);
  CompleteOperations(unsignedDescriptor, UnsignedCompare, UnsignedEvalAndBound, UnsignedHash,
                     UnsignedTranslate);
  CompleteOperations(floatDescriptor, FloatCompare, FloatEvalAndBound, FloatHash, FloatTranslate);
  CompleteOperations(doubleDescriptor, DoubleCompare, DoubleEvalAndBound, DoubleHash,
                     DoubleTranslate);
}

// The memory, null, conversion, text and default routines of a fixed-width
// number of C++ type T.
template <typename T, bool Zeroed>
void CompleteNumberValues(ZrTypeDescriptor& d, ZrTypeConvertToFunc convertTo,
                          ZrTypeConvertFromFunc convertFrom, ZrTypePrintFunc print,
                          ZrTypeScanFunc scan, ZrTypeDefaultFunc defaultValue) {
  using Memory = ZrFixedMemory<T, Zeroed>;
  d.create = Memory::Create;
  d.del = Memory::Delete;
  d.construct = Memory::Construct;
  d.destruct = Memory::Destruct;
  d.assign = Memory::Assign;
  d.copy = Memory::Assign;
  d.isNull = Memory::IsNull;
  d.convertTo = convertTo;
  d.convertFrom = convertFrom;
  d.print = print;
  d.scan = scan;
  d.defaultValue = defaultValue;
  d.zeroMade = 1;
}

// This overload without parameters calls the template above once per number type; the explicit
// template arguments select the template. T carries the signedness that the descriptor itself does
// not hold: int16_t for short but uint16_t for ZrWord, both with a memory size of 2.
void CompleteNumberValues() {
  // The two one-byte types are the ones that pass true for Zeroed; all wider numbers pass false.
  CompleteNumberValues<signed char, true>(charDescriptor, CharConvertTo, CharConvertFrom,
                                          CharPrint, CharScan, CharDefault);
  // ZrByte differs from char in T only: conversions, text routines and default are those of char.
  CompleteNumberValues<unsigned char, true>(byteDescriptor, CharConvertTo, CharConvertFrom,
                                            CharPrint, CharScan, CharDefault);
  CompleteNumberValues<int16_t, false>(shortDescriptor, ShortConvertTo, ShortConvertFrom,
                                       ShortPrint, ShortScan, ShortDefault);
  // ZrWord has its own conversions, print and default, but scans with the routine of short.
  // ZrDWord and unsigned likewise scan with the routines of long and int.
  CompleteNumberValues<uint16_t, false>(wordDescriptor, WordConvertTo, WordConvertFrom, WordPrint,
                                        ShortScan, WordDefault);
  CompleteNumberValues<int32_t, false>(longDescriptor, LongConvertTo, LongConvertFrom, LongPrint,
                                       LongScan, LongDefault);
  CompleteNumberValues<uint32_t, false>(dwordDescriptor, DwordConvertTo, DwordConvertFrom,
                                        DwordPrint, LongScan, DwordDefault);
  // BlockIdPrint is the one routine that sets a BlockId apart from a ZrDWord; with the
  // descriptor's name and print format it makes up the whole difference.
  CompleteNumberValues<uint32_t, false>(blockIdDescriptor, DwordConvertTo, DwordConvertFrom,
                                        BlockIdPrint, LongScan, DwordDefault);
  CompleteNumberValues<int32_t, false>(intDescriptor, IntConvertTo, IntConvertFrom, IntPrint,
                                       IntScan, IntDefault);
  CompleteNumberValues<int32_t, false>(enumDescriptor, IntConvertTo, IntConvertFrom, IntPrint,
                                       IntScan, IntDefault);
  CompleteNumberValues<uint32_t, false>(unsignedDescriptor, UnsignedConvertTo,
                                        UnsignedConvertFrom, UnsignedPrint, IntScan,
                                        UnsignedDefault);
  CompleteNumberValues<float, false>(floatDescriptor, FloatConvertTo, FloatConvertFrom,
                                     FloatPrint, FloatScan, FloatDefault);
  CompleteNumberValues<double, false>(doubleDescriptor, DoubleConvertTo, DoubleConvertFrom,
                                      DoublePrint, DoubleScan, DoubleDefault);
}

void CompleteText(ZrTypeDescriptor& d, ZrTypePrintFunc print, ZrTypeScanFunc scan,
                  ZrTypeDefaultFunc defaultValue) {
  // Sets the text side of a descriptor, used for types whose print, scan and default routines are
  // all known at the same point.
  d.print = print;
  d.scan = scan;
  d.defaultValue = defaultValue;
}

// Fills every routine slot of the current string and then derives the old string from it. The
// order matters: the copy near the end must come after the last assignment to d, or the old
// descriptor would inherit illegal routines.
void CompleteString() {
  ZrTypeDescriptor& d = stringDescriptor;
  d.create = StringCreate;
  d.del = StringDelete;
  d.store = StringStore;
  d.load = StringLoad;
  d.nullSize = StringNullSizeGet;
  d.sizeGet = StringSizeGet;
  d.memFileSize = StringSizeGetFromMemFile;
  d.convertTo = StringConvertTo;
  d.convertFrom = StringConvertFrom;
  d.construct = StringConstruct;
  d.destruct = StringDestruct;
  d.assign = StringAssign;
  d.copy = StringCopy;
  d.isNull = StringIsNull;
  d.setNull = StringSetNull;
  d.compare = StringCompare;
  d.evalAndBound = StringEvalAndBound;
  d.hash = StringHash;
  d.translate = StringTranslate;
  CompleteText(d, StringPrint, StringScan, StringDefault);
  // The old image: its own store and sizes, no null value, the rest shared.
  zrOldStringDescriptor = d;
  // The nine slots from here on replace what the copy brought in. Everything else stays shared,
  // among it StringLoad, so the one load routine serves both images. A slot added to the current
  // string is inherited by the old one unless it is overridden here too.
  zrOldStringDescriptor.store = StringStoreOld;
  zrOldStringDescriptor.sizeGet = StringSizeGetOld;
  zrOldStringDescriptor.memFileSize = StringSizeGetFromMemFileOld;
  // The copy carried StringIsNull and StringSetNull over, so both slots have to be put back
  // explicitly to mark the type as having no null value.
  zrOldStringDescriptor.isNull = IllegalIsNull;
  zrOldStringDescriptor.setNull = nullptr;
  zrOldStringDescriptor.compare = StringCompareOld;
  zrOldStringDescriptor.evalAndBound = StringEvalAndBoundOld;
  zrOldStringDescriptor.hash = StringHashOld;
  zrOldStringDescriptor.translate = StringTranslateOld;
}

// Both legacy types are filled side by side, i for ZrIString and c for ZrCaseIString. Neither gets
// a null routine, so isNull still holds IllegalIsNull afterwards.
void CompleteLegacyStrings() {
  ZrTypeDescriptor& i = iStringDescriptor;
  i.create = IStringCreate;
  i.del = IStringDelete;
  i.store = IStringStore;
  i.load = IStringLoad;
  i.nullSize = IStringNullSizeGet;
  i.sizeGet = IStringSizeGet;
  i.memFileSize = IStringSizeGetFromMemFile;
  i.construct = IStringConstruct;
  i.destruct = IStringDestruct;
  i.assign = IStringAssign;
  i.copy = IStringCopy;
  ZrTypeDescriptor& c = caseIStringDescriptor;
  c.create = CaseIStringCreate;
  c.del = CaseIStringDelete;
  c.store = CaseIStringStore;
  c.load = CaseIStringLoad;
  c.nullSize = CaseIStringNullSizeGet;
  c.sizeGet = CaseIStringSizeGet;
  c.memFileSize = CaseIStringSizeGetFromMemFile;
  c.construct = CaseIStringConstruct;
  c.destruct = CaseIStringDestruct;
  c.assign = CaseIStringAssign;
  c.copy = CaseIStringCopy;
  CompleteOperations(i, ZrIStringCompare, IStringEvalAndBound, IStringHash, IStringTranslate);
  i.convertTo = IStringConvertTo;
  i.convertFrom = IStringConvertFrom;
  CompleteText(i, IStringPrint, IStringScan, IStringDefault);
  c.convertTo = CaseIStringConvertTo;
  c.convertFrom = CaseIStringConvertFrom;
  CompleteText(c, CaseIStringPrint, CaseIStringScan, CaseIStringDefault);
  // The hash is the one routine the two legacy types share; compare, bound and translate are
  // separate for each.
  CompleteOperations(c, ZrCaseIStringCompare, CaseIStringEvalAndBound, IStringHash,
                     CaseIStringTranslate);
}

// The class values ZrDate and ZrTime: memory in the array form, the class's
// null value, conversions and defaults.
template <class T>
void CompleteClassValue(ZrTypeDescriptor& d, ZrTypeCreateFunc create, ZrTypeDeleteFunc del,
                        ZrTypeIsNullFunc isNull, ZrTypeSetNullFunc setNull,
                        ZrTypeConvertToFunc convertTo, ZrTypeConvertFromFunc convertFrom,
                        ZrTypeDefaultFunc defaultValue) {
  // T cannot be deduced from the arguments, so each call names it. It must be the class that d
  // describes: the four array routines are made from T, and a call pairing ZrTime with the date
  // descriptor would still compile. Print and scan are not set here.
  d.create = create;
  d.del = del;
  d.construct = ZrTypeArray<T>::Construct;
  d.destruct = ZrTypeArray<T>::Destruct;
  d.assign = ZrTypeArray<T>::Assign;
  d.copy = ZrTypeArray<T>::Copy;
  d.isNull = isNull;
  d.setNull = setNull;
  d.convertTo = convertTo;
  d.convertFrom = convertFrom;
  d.defaultValue = defaultValue;
}

void CompleteDateAndTime() {
  // Although both types have a fixed width, their memory-file size comes from routines of their
  // own and not from FixedMemFileSize.
  CompleteFixed(dateDescriptor, DateStore, DateLoad, DateNullSizeGet, DateSizeGet,
                DateSizeGetFromMemFile);
  CompleteFixed(timeDescriptor, TimeStore, TimeLoad, TimeNullSizeGet, TimeSizeGet,
                TimeSizeGetFromMemFile);
  CompleteOperations(dateDescriptor, DateCompare, DateEvalAndBound, DateHash, DateTranslate);
  CompleteOperations(timeDescriptor, TimeCompare, TimeEvalAndBound, TimeHash, TimeValueTranslate);
  // After this call the date still has illegal print and scan routines; CompleteDateTime supplies
  // them.
  CompleteClassValue<ZrDate>(dateDescriptor, DateCreate, DateDelete, DateIsNull, DateSetNull,
                             DateConvertTo, DateConvertFrom, DateDefault);
  CompleteClassValue<ZrTime>(timeDescriptor, TimeCreate, TimeDelete, TimeIsNull, TimeSetNull,
                             TimeConvertTo, TimeConvertFrom, TimeDefault);
}

// The blob fills every routine slot, null value included. Its memory routines are its own and not
// those of ZrTypeArray, which serve the class values held entirely inline, such as ZrInt64 and
// ZrBoolean.
void CompleteBlob() {
  ZrTypeDescriptor& d = blobDescriptor;
  d.create = BlobCreate;
  d.del = BlobDelete;
  d.store = BlobStore;
  d.load = BlobLoad;
  d.nullSize = BlobNullSizeGet;
  d.sizeGet = BlobSizeGet;
  d.memFileSize = BlobSizeGetFromMemFile;
  d.compare = BlobCompare;
  d.evalAndBound = BlobEvalAndBound;
  d.hash = BlobHash;
  d.construct = BlobConstruct;
  d.destruct = BlobDestruct;
  d.assign = BlobAssign;
  d.copy = BlobCopy;
  d.translate = BlobTranslate;
  d.isNull = BlobIsNull;
  d.setNull = BlobSetNull;
  d.convertTo = BlobConvertTo;
  d.convertFrom = BlobConvertFrom;
  CompleteText(d, BlobPrint, BlobScan, BlobDefault);
}

// Memory handling comes from the ZrTypeArray template, the rest from routines written for the
// type. There is no null value: isNull keeps its illegal routine, and a nullable 64-bit integer is
// the separate type ZrNull_ZrInt64.
void CompleteInt64() {
  ZrTypeDescriptor& d = int64Descriptor;
  d.create = Int64Create;
  d.del = Int64Delete;
  d.store = Int64Store;
  d.load = Int64Load;
  d.nullSize = Int64NullSizeGet;
  d.sizeGet = Int64SizeGet;
  d.memFileSize = Int64SizeGetFromMemFile;
  d.construct = ZrTypeArray<ZrInt64>::Construct;
  d.destruct = ZrTypeArray<ZrInt64>::Destruct;
  d.assign = ZrTypeArray<ZrInt64>::Assign;
  d.copy = ZrTypeArray<ZrInt64>::Copy;
  CompleteOperations(d, Int64Compare, Int64EvalAndBound, Int64Hash, Int64Translate);
  d.convertTo = Int64ConvertTo;
  d.convertFrom = Int64ConvertFrom;
  CompleteText(d, Int64Print, Int64Scan, Int64Default);
}

// An adapter: the slot needs a plain function taking an untyped pointer, while the test is a
// member function of ZrBoolean. The value must point at a live ZrBoolean, as the cast is
// unchecked.
int BooleanIsNull(const void* value) { return static_cast<const ZrBoolean*>(value)->IsNullValue(); }

// The counterpart for setting: it changes the caller's object in place and passes on the result of
// SetNullValue.
int BooleanSetNull(void* value) { return static_cast<ZrBoolean*>(value)->SetNullValue(); }

// ZrBoolean fills every slot as the string and the blob do, and unlike ZrInt64 it has a null value
// of its own.
void CompleteBoolean() {
  ZrTypeDescriptor& d = booleanDescriptor;
  d.create = BooleanCreate;
  d.del = BooleanDelete;
  d.store = BooleanStore;
  d.load = BooleanLoad;
  d.nullSize = BooleanNullSizeGet;
  d.sizeGet = BooleanSizeGet;
  d.memFileSize = BooleanSizeGetFromMemFile;
  d.construct = ZrTypeArray<ZrBoolean>::Construct;
  d.destruct = ZrTypeArray<ZrBoolean>::Destruct;
  d.assign = ZrTypeArray<ZrBoolean>::Assign;
  d.copy = ZrTypeArray<ZrBoolean>::Copy;
  d.isNull = BooleanIsNull;
  d.setNull = BooleanSetNull;
  CompleteOperations(d, BooleanCompare, BooleanEvalAndBound, BooleanHash, BooleanTranslate);
  d.convertTo = BooleanConvertTo;
  d.convertFrom = BooleanConvertFrom;
  CompleteText(d, BooleanPrint, BooleanScan, BooleanDefault);
}

// A default value routine over a type's own convert-from: count values
// made from empty strings, or the type's null values with the flag.
template <ZrConvertFromRoutine convertFrom>
void* DefaultThrough(uint32_t count, int flag) {
  return ZrDefaultValues(count, flag, convertFrom);
}

// The identity values: every slot is the class's; the default value is the
// conversion of empty strings.
template <typename T>
void CompleteIdentity(ZrTypeDescriptor& d) {
  d.create = T::Create;
  d.del = T::Delete;
  d.store = T::Store;
  d.load = T::Load;
  d.nullSize = T::NullSizeGet;
  d.sizeGet = T::SizeGet;
  d.memFileSize = T::SizeGetFromMemFile;
  d.compare = T::Compare;
  d.evalAndBound = T::EvalAndBound;
  d.hash = T::Hash;
  d.convertTo = T::ConvertTo;
  d.convertFrom = T::ConvertFrom;
  d.construct = T::Construct;
  d.destruct = T::Destruct;
  d.assign = T::Assign;
  d.copy = T::Copy;
  d.translate = T::Translate;
  d.isNull = T::IsNull;
  d.setNull = T::SetNull;
  d.print = T::PrintToString;
  d.scan = T::ScanFromString;
  d.defaultValue = DefaultThrough<T::ConvertFrom>;
}

void CompleteIdentities() {
  // The class and the descriptor are paired by hand here, so a new identity type needs a line of
  // its own besides its descriptor and table entry.
  CompleteIdentity<ZrObjId>(objIdDescriptor);
  CompleteIdentity<ZrClassId>(classIdDescriptor);
  CompleteIdentity<ZrRef>(refDescriptor);
}

// ZrDate and ZrTime print and scan through the date-time text engine;
// ZrDateTime has all its routines.
void CompleteDateTime() {
  dateDescriptor.print = DatePrintSlot;
  dateDescriptor.scan = DateScanSlot;
  timeDescriptor.print = TimePrintSlot;
  timeDescriptor.scan = TimeScanSlot;
  ZrTypeDescriptor& d = dateTimeDescriptor;
  d.create = DaTimeCreate;
  d.del = DaTimeDelete;
  d.store = DaTimeStore;
  d.load = DaTimeLoad;
  d.nullSize = DaTimeNullSizeGet;
  d.sizeGet = DaTimeSizeGet;
  d.memFileSize = DaTimeSizeGetFromMemFile;
  d.compare = DaTimeCompare;
  d.evalAndBound = DaTimeEvalAndBound;
  d.hash = DaTimeHash;
  d.convertTo = DaTimeConvertTo;
  d.convertFrom = DaTimeConvertFrom;
  d.construct = DaTimeConstruct;
  d.destruct = DaTimeDestruct;
  d.assign = DaTimeAssign;
  d.copy = DaTimeCopy;
  d.translate = DaTimeTranslate;
  d.isNull = DaTimeIsNull;
  d.setNull = DaTimeSetNull;
  d.print = DateTimePrintSlot;
  d.scan = DateTimeScanSlot;
  d.defaultValue = DefaultThrough<DaTimeConvertFrom>;
}

// The ODMG types have no null value; d_Interval keeps the float's sizes,
// compare, eval-and-bound, hash and translate.
#define ZR_COMPLETE_ODMG(d, prefix)                  \
  do {                                               \
    d.create = prefix##Create;                       \
    d.del = prefix##Delete;                          \
    d.store = prefix##Store;                         \
    d.load = prefix##Load;                           \
    d.nullSize = prefix##NullSizeGet;                \
    d.sizeGet = prefix##SizeGet;                     \
    d.memFileSize = prefix##SizeGetFromMemFile;      \
    d.compare = prefix##Compare;                     \
    d.evalAndBound = prefix##EvalAndBound;           \
    d.hash = prefix##Hash;                           \
    d.translate = prefix##Translate;                 \
  } while (0)

#define ZR_COMPLETE_ODMG_VALUES(d, prefix)           \
  do {                                               \
    d.convertTo = prefix##ConvertTo;                 \
    d.convertFrom = prefix##ConvertFrom;             \
    d.construct = prefix##Construct;                 \
    d.destruct = prefix##Destruct;                   \
    d.assign = prefix##Assign;                       \
    d.copy = prefix##Copy;                           \
    d.print = prefix##Print;                         \
    d.scan = prefix##Scan;                           \
    d.defaultValue = DefaultThrough<prefix##ConvertFrom>; \
  } while (0)

// Three of the four types take both macros. None of them gets null routines or a default, so
// isNull and defaultValue keep the illegal routines set by Basic.
void CompleteODMG() {
  ZR_COMPLETE_ODMG(odmgDateDescriptor, d_Date);
  ZR_COMPLETE_ODMG_VALUES(odmgDateDescriptor, d_Date);
  ZR_COMPLETE_ODMG(odmgTimeDescriptor, d_Time);
  ZR_COMPLETE_ODMG_VALUES(odmgTimeDescriptor, d_Time);
  ZR_COMPLETE_ODMG(odmgTimestampDescriptor, d_Timestamp);
  ZR_COMPLETE_ODMG_VALUES(odmgTimestampDescriptor, d_Timestamp);
  ZrTypeDescriptor& i = odmgIntervalDescriptor;
  i.create = d_IntervalCreate;
  i.del = d_IntervalDelete;
  // Store and load belong to d_Interval, while the sizes are borrowed from float. This holds as
  // long as its image is as wide as that of a float.
  CompleteFixed(i, d_IntervalStore, d_IntervalLoad, FloatNullSizeGet, FloatSizeGet,
                FixedMemFileSize<kZrFloatImageSize>);
  // Intervals therefore order and hash as plain float values.
  CompleteOperations(i, FloatCompare, FloatEvalAndBound, FloatHash, FloatTranslate);
  ZR_COMPLETE_ODMG_VALUES(i, d_Interval);
}

#undef ZR_COMPLETE_ODMG
#undef ZR_COMPLETE_ODMG_VALUES

// ZrSeal: the class's memory, image, compare and eval-and-bound routines.
void CompleteSeal() {
  // The hash, conversion, text and default slots are filled too. The null slots are not, so a
  // ZrSeal has no null value in the sense of the descriptor.
  ZrTypeDescriptor& d = sealDescriptor;
  d.create = SealCreate;
  d.del = SealDelete;
  d.store = SealStore;
  d.load = SealLoad;
  d.nullSize = SealNullSizeGet;
  d.sizeGet = SealSizeGet;
  d.memFileSize = SealSizeGetFromMemFile;
  d.compare = SealCompare;
  d.evalAndBound = SealEvalAndBound;
  d.construct = ZrTypeArray<ZrSeal>::Construct;
  d.destruct = ZrTypeArray<ZrSeal>::Destruct;
  d.assign = ZrTypeArray<ZrSeal>::Assign;
  d.copy = ZrTypeArray<ZrSeal>::Copy;
  d.hash = SealHash;
  d.translate = SealTranslate;
  d.convertTo = SealConvertTo;
  d.convertFrom = SealConvertFrom;
  CompleteText(d, SealPrint, SealScan, SealDefault);
}

void CompleteNullables() {
  // The eleven pointers stand in the same order as in kZrCurrentTable. The callee receives nothing
  // but this array, so a change in order or number has to be matched in ZrCompleteNullables.
  ZrTypeDescriptor* const family[] = {
      &nullCharDescriptor, &nullUCharDescriptor,    &nullShortDescriptor, &nullUShortDescriptor,
      &nullIntDescriptor,  &nullUnsignedDescriptor, &nullLongDescriptor,  &nullULongDescriptor,
      &nullFloatDescriptor, &nullDoubleDescriptor,  &nullInt64Descriptor};
  ZrCompleteNullables(family);
}

// Its constructor does all the filling, so creating the single object at the end of the file
// completes both tables. Until then the descriptors hold their names and sizes but illegal
// routines, which is what a load-time initializer of another source file may find if it runs
// earlier. No lock is taken, so the tables are meant to be used after loading.
struct Completion {
  Completion() {
    CompleteFixedWidthTypes();
    CompleteNumberOperations();
    CompleteNumberValues();
    CompleteNullables();
    CompleteString();
    CompleteLegacyStrings();
    CompleteDateAndTime();
    CompleteBlob();
    CompleteInt64();
    CompleteBoolean();
    CompleteIdentities();
    CompleteDateTime();
    CompleteODMG();
    CompleteSeal();
  }
};

}  // namespace

// No Complete function touches this descriptor, so its routines stay illegal for good. With a
// memory size of 0 it stands for no real type. It has external linkage, unlike the basic
// descriptors above, and can be named from other source files.
ZrTypeDescriptor zrIllegalDescriptor = Basic("illegal", 0, kFixed, "illegal");
// It has the same name, size and format as the current string, so the name does not tell the two
// apart. The initializer is a constant, so the descriptor already exists in full when
// CompleteString copies over it.
ZrTypeDescriptor zrOldStringDescriptor = Basic("ZrString", kStringMemory, kVariable, "%s");

// The position in the list is the index of a type: char is 0, ZrString 11, ZrBoolean 27, ZrSeal 39
// and the illegal type 40, followed by a nullptr that ends the table. Inserting an entry shifts
// every later index. The pointers are const but the descriptors behind them are not, which is what
// lets Completion fill them.
ZrTypeDescriptor* const kZrCurrentTable[kZrCurrentTableEntries + 1] = {
    &charDescriptor,         &shortDescriptor,         &longDescriptor,
    &doubleDescriptor,       &floatDescriptor,         &wordDescriptor,
    &dwordDescriptor,        &intDescriptor,           &unsignedDescriptor,
    &enumDescriptor,         &byteDescriptor,          &stringDescriptor,
    &dateDescriptor,         &timeDescriptor,          &blockIdDescriptor,
    &objIdDescriptor,        &classIdDescriptor,       &refDescriptor,
    &blobDescriptor,         &dateTimeDescriptor,      &iStringDescriptor,
    &caseIStringDescriptor,  &odmgDateDescriptor,      &odmgTimeDescriptor,
    &odmgTimestampDescriptor, &odmgIntervalDescriptor, &int64Descriptor,
    &booleanDescriptor,      &nullCharDescriptor,      &nullUCharDescriptor,
    &nullShortDescriptor,    &nullUShortDescriptor,    &nullIntDescriptor,
    &nullUnsignedDescriptor, &nullLongDescriptor,      &nullULongDescriptor,
    &nullFloatDescriptor,    &nullDoubleDescriptor,    &nullInt64Descriptor,
    &sealDescriptor,         &zrIllegalDescriptor,     nullptr};

// Entries 0 to 27 follow the order of the current table, so an index up to ZrBoolean means the
// same type in both. The one difference among them is entry 11, the old string descriptor. The
// nullable types, ZrSeal and the illegal type are absent, and nullptr follows directly after
// ZrBoolean.
ZrTypeDescriptor* const kZrOldTable[kZrOldTableEntries + 1] = {
    &charDescriptor,        &shortDescriptor,      &longDescriptor,        &doubleDescriptor,
    &floatDescriptor,       &wordDescriptor,       &dwordDescriptor,       &intDescriptor,
    &unsignedDescriptor,    &enumDescriptor,       &byteDescriptor,        &zrOldStringDescriptor,
    &dateDescriptor,        &timeDescriptor,       &blockIdDescriptor,     &objIdDescriptor,
    &classIdDescriptor,     &refDescriptor,        &blobDescriptor,        &dateTimeDescriptor,
    &iStringDescriptor,     &caseIStringDescriptor, &odmgDateDescriptor,   &odmgTimeDescriptor,
    &odmgTimestampDescriptor, &odmgIntervalDescriptor, &int64Descriptor,   &booleanDescriptor,
    nullptr};

namespace {

// Defined after the descriptors, so it runs after their initialization.
Completion completion;

}  // namespace
