// ZrTypeMgr, through which every layer creates, stores, loads, sizes,
// compares, hashes, translates, converts, prints and scans the basic values
// of persistent objects by a one-byte type identifier; the type descriptors
// and the two tables of them (the current 41 entries, the old 28 of stored
// formats 0 to 3 and 11); and the conversion carrier ZrTypeConvertData.
#ifndef ZRTYPEMGR_H
#define ZRTYPEMGR_H

#include <cstdint>

class MemFile;
class ZrString;
class ZrIdxBounds;
class ZrEvalData;
class ZrTypeConvertData;
class ZrTypeMgr;

// ---- Type identifiers: one signed byte. 0 to 40 index the table; 100 and
// above stand for 40, illegal; 41 to 99 and negative identifiers name no type
// and reach the illegal descriptor too.
enum ZrTypeId : char {
  kZrTypeChar = 0,
  kZrTypeShort = 1,
  kZrTypeLong = 2,
  kZrTypeDouble = 3,
  kZrTypeFloat = 4,
  kZrTypeWord = 5,
  kZrTypeDWord = 6,
  kZrTypeInt = 7,
  kZrTypeUnsigned = 8,
  kZrTypeEnum = 9,
  kZrTypeByte = 10,
  kZrTypeString = 11,
  kZrTypeDate = 12,
  kZrTypeTime = 13,
  kZrTypeBlockId = 14,
  kZrTypeObjId = 15,
  kZrTypeClassId = 16,
  kZrTypeRef = 17,
  kZrTypeBlob = 18,
  kZrTypeDateTime = 19,
  kZrTypeIString = 20,
  kZrTypeCaseIString = 21,
  kZrTypeODMGDate = 22,
  kZrTypeODMGTime = 23,
  kZrTypeODMGTimestamp = 24,
  kZrTypeODMGInterval = 25,
  kZrTypeInt64 = 26,
  kZrTypeBoolean = 27,
  kZrTypeNullChar = 28,
  kZrTypeNullUChar = 29,
  kZrTypeNullShort = 30,
  kZrTypeNullUShort = 31,
  kZrTypeNullInt = 32,
  kZrTypeNullUnsigned = 33,
  kZrTypeNullLong = 34,
  kZrTypeNullULong = 35,
  kZrTypeNullFloat = 36,
  kZrTypeNullDouble = 37,
  kZrTypeNullInt64 = 38,
  kZrTypeSeal = 39,
  kZrTypeIllegal = 40,
};

constexpr int kZrCurrentTableEntries = 41;
constexpr int kZrOldTableEntries = 28;

// ---- The routines of a descriptor, in the order of its fields. Counts
// are of values; `where` and the formats are format bytes (zrimage.h).
using ZrTypeCreateFunc = void* (*)(uint32_t count);
using ZrTypeDeleteFunc = int (*)(void* values, uint32_t count);
using ZrTypeStoreFunc = uint32_t (*)(void* image, const void* values, unsigned char format,
                                     uint32_t count);
using ZrTypeLoadFunc = uint32_t (*)(void* values, const void* image, unsigned char format,
                                    uint32_t count);
using ZrTypeNullSizeFunc = uint32_t (*)(uint32_t count);
using ZrTypeSizeGetFunc = uint32_t (*)(const void* data, unsigned char where, unsigned char format,
                                       uint32_t count);
using ZrTypeMemFileSizeFunc = uint32_t (*)(MemFile* file, unsigned char format, uint32_t count);
// Lengths of 0 mean unbounded; code receives 0, or 2101 when the data end
// before count values.
using ZrTypeCmpFunc = int32_t (*)(unsigned char format, uint32_t length1, const void* values1,
                                  uint32_t length2, const void* values2, unsigned short operation,
                                  uint32_t count, int& code);
using ZrTypeEvalFunc = float (*)(ZrIdxBounds* bounds, unsigned short& flags, const void* value,
                                 unsigned char format, uint32_t count, ZrIdxBounds* output);
using ZrTypeHashFunc = uint32_t (*)(unsigned char format, uint32_t length, const void* values,
                                    uint32_t count, int& code);
using ZrTypeConvertToFunc = ZrTypeConvertData* (*)(const void* values, uint32_t count);
using ZrTypeConvertFromFunc = void* (*)(ZrTypeConvertData* data, uint32_t count);
using ZrTypeConstructFunc = void (*)(void* values, uint32_t count, int flag);
using ZrTypeDestructFunc = void (*)(void* values, uint32_t count, int flag);
// A non-zero flag assigns the one source value to all count destinations.
using ZrTypeAssignFunc = void (*)(void* destination, const void* source, uint32_t count, int flag);
using ZrTypeCopyFunc = void (*)(void* destination, const void* source, uint32_t count, int flag);
using ZrTypeTranslateFunc = uint32_t (*)(void* destination, unsigned char destinationFormat,
                                         uint32_t destinationLength, const void* source,
                                         unsigned char sourceFormat, uint32_t sourceLength,
                                         uint32_t count);
using ZrTypeIsNullFunc = int (*)(const void* value);
using ZrTypeSetNullFunc = int (*)(void* value);
using ZrTypePrintFunc = ZrString& (*)(ZrString& result, const void* value, const char* format,
                                      uint32_t count);
using ZrTypeScanFunc = void* (*)(void* value, const ZrString& text, const char* format,
                                 uint32_t count);
using ZrTypeDefaultFunc = void* (*)(uint32_t count, int flag);

// One basic type. The descriptors are process-wide data shared by every
// manager and both tables; only set null is ever absent.
struct ZrTypeDescriptor {
  const char* name;  // what NameGet gives and Name2ZrTypeId matches
  ZrTypeCreateFunc create;
  ZrTypeDeleteFunc del;
  ZrTypeStoreFunc store;
  ZrTypeLoadFunc load;
  ZrTypeNullSizeFunc nullSize;  // stored size of count values, without looking at them
  ZrTypeSizeGetFunc sizeGet;
  ZrTypeMemFileSizeFunc memFileSize;  // image at the memory file's position, not moving it
  ZrTypeCmpFunc compare;
  ZrTypeEvalFunc evalAndBound;
  ZrTypeHashFunc hash;
  ZrTypeConvertToFunc convertTo;
  ZrTypeConvertFromFunc convertFrom;
  ZrTypeConstructFunc construct;
  ZrTypeDestructFunc destruct;
  ZrTypeAssignFunc assign;
  ZrTypeCopyFunc copy;
  ZrTypeTranslateFunc translate;
  ZrTypeIsNullFunc isNull;
  ZrTypeSetNullFunc setNull;  // null for types without a null value
  const char* printFormat;    // the default of print and scan
  ZrTypePrintFunc print;
  ZrTypeScanFunc scan;
  uint16_t memorySize;  // bytes of one value in memory
  uint16_t fixed;       // 1 when every value has the same stored size
  ZrTypeDefaultFunc defaultValue;
  // 1 when construct only zero-fills and destruct does nothing: zero-filled
  // memory already holds constructed values and needs no destruction.
  uint16_t zeroMade = 0;
};

// The conversion carrier: count values of one type (11, ZrString, for every
// carrier the convert-to routines make) that its manager frees.
class ZrTypeConvertData {
 public:
  ZrTypeConvertData() = default;
  ~ZrTypeConvertData();
  ZrTypeConvertData(const ZrTypeConvertData&) = delete;
  ZrTypeConvertData& operator=(const ZrTypeConvertData&) = delete;

  // A new carrier that owns `data` (made by the create routine of `type`
  // with `count`); null when memory is short.
  static ZrTypeConvertData* Make(char type, uint32_t count, void* data, ZrTypeMgr* manager);

  // Value i as a string when i < count and the type is 11; else null.
  ZrString* GetString(uint32_t i) const;

  ZrTypeMgr* GetManager() const { return manager_; }
  void SetManager(ZrTypeMgr* manager) { manager_ = manager; }
  void* GetData() const { return data_; }
  uint32_t GetCount() const { return count_; }
  char GetType() const { return type_; }

 private:
  ZrTypeMgr* manager_ = nullptr;  // frees the data; null until the manager sets it
  void* data_ = nullptr;
  uint32_t count_ = 0;
  char type_ = 100;  // 100 when empty
};

// No base class, no virtual operations: the table in use and the stored
// format version it was chosen for.
class ZrTypeMgr {
 public:
  explicit ZrTypeMgr(uint32_t version);

  // Versions 0 to 3 and 11 choose the old table (11 recorded as 3), 4 to 10
  // the current one, 12 and above the current one recorded as 4.
  void SetFactory(uint32_t version);
  uint16_t GetVersion() const { return version_; }

  // ---- Identifiers and names.
  // 1 for 0 to 40 and for 100 and above, else 0.
  static int IsValidType(char id);
  // The name, copied into buffer when one is given (at least 16 bytes).
  char* NameGet(char id, char* buffer) const;
  // 0 with id on the entry that has exactly this name, 1 when none has.
  int Name2ZrTypeId(const char* name, char& id) const;

  // ---- Sizes and properties.
  uint16_t MemLenGet(char id, uint32_t count) const;
  uint16_t IsFixed(char id) const;
  uint16_t SupportsNullValue(char id) const;
  // values + index x memory size; null when count is not 0 and index is
  // count or more.
  void* GetArrayElement(char id, void* values, uint32_t index, uint32_t count) const;

  // ---- Memory.
  void* Create(char id, uint32_t count) const;
  // Always null.
  void* Delete(char id, void* values, uint32_t count) const;
  void* DefaultValue(char id, uint32_t count, int flag) const;
  ZrTypeConstructFunc ConstructorPtrGet(char id) const;
  ZrTypeDestructFunc DestructorPtrGet(char id) const;
  ZrTypeAssignFunc AssignmentPtrGet(char id) const;
  ZrTypeCopyFunc CopyPtrGet(char id) const;
  ZrTypeLoadFunc LoadPtrGet(char id) const;
  ZrTypeStoreFunc StorePtrGet(char id) const;
  ZrTypeIsNullFunc IsNullPtrGet(char id) const;
  ZrTypeSetNullFunc SetNullPtrGet(char id) const;
  ZrTypeCmpFunc CmpFuncPtrGet(char id) const;
  // No two-value compare routine is kept per type: always null.
  void* ComparePtrGet(char id) const;

  // ---- Stored images.
  uint32_t Store(char id, void* image, const void* values, unsigned char format,
                 uint32_t count) const;
  // Trusts the image; data from files and peers goes through LoadBounded.
  uint32_t Load(char id, void* values, const void* image, unsigned char format,
                uint32_t count) const;
  // The bytes read from an image of `available` bytes, or -7103 when the
  // image needs more (or a blob length is below -1, or a string L is 0);
  // the value it stopped at is left empty (strings) or null (blobs).
  int32_t LoadBounded(char id, void* values, const void* image, uint32_t available,
                      unsigned char format, uint32_t count) const;
  // What LoadBounded answers for the image (the bytes it reads, or
  // -7103), without keeping a value: strings are measured in place, other
  // types are loaded into values made for the purpose.
  int32_t MeasureBounded(char id, const void* image, uint32_t available, unsigned char format,
                         uint32_t count) const;
  uint32_t DiskLenGet(char id, const void* data, unsigned char format, uint32_t count,
                      unsigned char where) const;
  uint32_t DiskLenGetFromMemFile(char id, MemFile* file, unsigned char format,
                                 uint32_t count) const;
  uint32_t Translate(char id, void* destination, unsigned char destinationFormat,
                     uint32_t destinationLength, const void* source, unsigned char sourceFormat,
                     uint32_t sourceLength, uint32_t count) const;
  // Always -2999.
  int DiskIsNullValue(char id, const void* image) const;

  // ---- Comparison, hashing, index bounds.
  int32_t Cmp(char id, const void* values1, const void* values2, unsigned short operation,
              uint32_t count, unsigned char format) const;
  int32_t Cmp(char id, uint32_t length1, const void* values1, uint32_t length2,
              const void* values2, unsigned short operation, uint32_t count, unsigned char format,
              int& code) const;
  uint32_t Hash(char id, uint32_t length, const void* values, uint32_t count,
                unsigned char format, int& code) const;
  float EvalAndBound(char id, ZrIdxBounds* bounds, unsigned short& flags, const void* value,
                     unsigned char format, uint32_t count, ZrIdxBounds* output,
                     ZrEvalData* data) const;

  // ---- Conversion and text.
  ZrTypeConvertData* ConvertTo(char id, const void* values, uint32_t count);
  void* ConvertFrom(char id, ZrTypeConvertData* data, uint32_t count);
  // Array elements are joined with "," (char and ZrByte print as one text).
  ZrString& PrintToZrString(char id, ZrString& result, const void* values, const char* format,
                            uint32_t count) const;
  void* ScanFromZrString(char id, void* value, const ZrString& text, const char* format,
                         uint32_t count) const;
  // The print format before the call. A non-null format becomes the type's
  // print format for every manager, when it fits the type: a printf-style
  // format with one conversion of the value's kind (the types with their
  // own format languages take any text).
  const char* ExchangeFormat(char id, const char* format);
  // The routine before the call; a non-null one replaces it for every
  // manager.
  ZrTypeCmpFunc ExchangeZrTypeCmpFunc(char id, ZrTypeCmpFunc routine);
  ZrTypePrintFunc ExchangePrintToZrStringFunc(char id, ZrTypePrintFunc routine);
  ZrTypeScanFunc ExchangeScanFromZrStringFunc(char id, ZrTypeScanFunc routine);
  // The text that the print routines write for a null value, "{NULL}" at
  // first.
  static const ZrString& GetNullPrintString();
  static void SetNullPrintString(const ZrString& text);

  // ---- Null values.
  int IsNullValue(char id, const void* value) const;
  // The set-null routine; without one (or on -2999) the type's empty value.
  int SetNullValue(char id, void* value);

  // The descriptor that an identifier reaches on this manager's table.
  const ZrTypeDescriptor* Descriptor(char id) const;
  // The table in use: what Descriptor answers stays the same while it does
  // (only SetFactory changes it).
  const ZrTypeDescriptor* const* Table() const { return table_; }

 protected:
  // The separator text form of value arrays: each element's text followed
  // by the first code 1 to 254 that no element holds (else ",").
  ZrString* ConvertToZrStringOld(const void* values, char id, uint32_t count);
  // The reverse: the separator is the text's last character; the text is
  // consumed.
  void* ConvertFromZrStringOld(ZrString* text, char id, uint32_t count);

 private:
  ZrTypeDescriptor* const* table_;
  uint16_t version_;
};

// The process-wide default manager; a non-null manager becomes the default
// and the previous one is returned (not freed). Never makes a manager.
ZrTypeMgr* DefaultTypeMgr(ZrTypeMgr* manager);

#endif
