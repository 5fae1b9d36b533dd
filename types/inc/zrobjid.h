// The object identity values: ZrObjId (base word and 48-bit surrogate),
// ZrDBOId (an identifier qualified by a database number), ZrClassId (class
// number and version), ZrRef (identifier, database and class) and
// ZrLocalRef (a reference within one database). Their memory layouts are
// those of zridlayout.h, which libraries below this one read; the static
// members are the routines of the type table's entries 15, 16 and 17.
#ifndef ZROBJID_H
#define ZROBJID_H

#include <cstddef>
#include <cstdint>

#include "zridlayout.h"

class MemFile;
class ZrString;
class ZrIdxBounds;
class ZrTypeConvertData;
class ZrDBOId;

// Object identifier (type 15). Equality, order and hash use the surrogate
// high:low alone; the base word is only carried along. Null when low and
// high are both 0.
class ZrObjId : public ZrObjIdLayout {
 public:
  ZrObjId() : ZrObjIdLayout{0, 0, 0} {}
  ZrObjId(uint32_t baseWord, uint32_t lowPart, uint16_t highPart)
      : ZrObjIdLayout{baseWord, lowPart, highPart} {}
  ZrObjId(const ZrObjId&) = default;
  ZrObjId& operator=(const ZrObjId&) = default;

  // low 0xffffffff, high 0xffff, base 0.
  void SetHighestValue();
  // Steps the 48-bit surrogate; base stays.
  ZrObjId& operator++();
  ZrObjId& operator--();
  // Adds n, sign-extended, to low, carrying into or borrowing from high.
  ZrObjId& operator+=(short n);

  // 1 when the surrogates are equal, else 0.
  int operator==(const ZrObjId& other) const;
  // Three-way over high, then low: 1, -1 or 0.
  int operator!=(const ZrObjId& other) const;
  // The same against the identifier part of a ZrDBOId; assignment takes
  // its three identifier fields.
  int operator==(const ZrDBOId& other) const;
  int operator!=(const ZrDBOId& other) const;
  ZrObjId& operator=(const ZrDBOId& other);

  // Default format "(%H-%L#%B)"; letters B, L, H and the positional forms
  // "%hu" (high), "%lu" (low), "%lu" (base).
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  // ---- Type-table routines of type 15 (stored size 10, memory size 12).
  static void* Create(uint32_t count);
  static int Delete(void* values, uint32_t count);
  static uint32_t NullSizeGet(uint32_t count);
  static uint32_t SizeGet(const void* data, unsigned char where, unsigned char format,
                          uint32_t count);
  static uint32_t SizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
  static uint32_t Store(void* image, const void* values, unsigned char format, uint32_t count);
  static uint32_t Load(void* values, const void* image, unsigned char format, uint32_t count);
  static int32_t Compare(unsigned char format, uint32_t length1, const void* values1,
                         uint32_t length2, const void* values2, unsigned short operation,
                         uint32_t count, int& warning);
  static uint32_t Hash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                       int& warning);
  // high x 65535 + low against the range's images; the key image becomes
  // the scan bounds.
  static float EvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                            unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);
  static uint32_t Translate(void* destination, unsigned char destinationFormat,
                            uint32_t destinationLength, const void* source,
                            unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
  static void Construct(void* values, uint32_t count, int flag);
  static void Destruct(void* values, uint32_t count, int flag);
  static void Assign(void* destination, const void* source, uint32_t count, int fill);
  static void Copy(void* destination, const void* source, uint32_t count, int fill);
  static int IsNull(const void* value);
  // Clears all three words.
  static int SetNull(void* value);
  static ZrString& PrintToString(ZrString& out, const void* value, const char* format, uint32_t);
  static void* ScanFromString(void* value, const ZrString& text, const char* format, uint32_t);
  static ZrTypeConvertData* ConvertTo(const void* values, uint32_t count);
  static void* ConvertFrom(ZrTypeConvertData* data, uint32_t count);
};

// An object identifier with the number of its database (0: the identifier's
// own database) in the room that ZrObjId leaves after high: the same 12
// bytes, laid out field by field.
class ZrDBOId {
 public:
  ZrDBOId() : base(0), low(0), high(0), database(0) {}
  ZrDBOId(const ZrObjId& id, uint16_t databaseNumber)
      : base(id.base), low(id.low), high(id.high), database(databaseNumber) {}
  ZrDBOId(const ZrDBOId&) = default;
  ZrDBOId& operator=(const ZrDBOId&) = default;
  // The identifier fields; the database becomes 0.
  ZrDBOId& operator=(const ZrObjId& id);

  // Three-way over database, then high, then low.
  int operator!=(const ZrDBOId& other) const;
  int operator==(const ZrDBOId& other) const;
  // 1 when the database is not 0, else three-way over high, then low.
  int operator!=(const ZrObjId& other) const;
  int operator==(const ZrObjId& other) const;

  // As ZrObjId; the database is neither printed nor scanned, and scanning
  // sets it to 0.
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  uint32_t base;
  uint32_t low;
  uint16_t high;
  uint16_t database;
};

static_assert(offsetof(ZrDBOId, low) == offsetof(ZrObjIdLayout, low), "low as in ZrObjId");
static_assert(offsetof(ZrDBOId, high) == offsetof(ZrObjIdLayout, high), "high as in ZrObjId");
static_assert(offsetof(ZrDBOId, database) == 10, "database in the room after high");
static_assert(sizeof(ZrDBOId) == sizeof(ZrObjId), "ZrDBOId occupies a ZrObjId");

// Class identifier (type 16): (0xffff, 0xffff) is unset, the null value,
// and sorts before every other.
class ZrClassId : public ZrClassIdLayout {
 public:
  // (0, 0), a set identifier; the unset one is (0xffff, 0xffff).
  ZrClassId() : ZrClassIdLayout{0, 0} {}
  ZrClassId(uint16_t classNumber, uint16_t classVersion)
      : ZrClassIdLayout{classNumber, classVersion} {}
  ZrClassId(const ZrClassId&) = default;
  ZrClassId& operator=(const ZrClassId&) = default;

  // Both parts 0xffff.
  int IsUnset() const { return number == 0xffff && version == 0xffff; }
  // Three-way; an unset identifier is smaller than every set one.
  int operator!=(const ZrClassId& other) const;
  int operator>(const ZrClassId& other) const;

  // Default format "(%Cv%V)"; letters C, V and the positional forms "%hu"
  // (number), "%hu" (version).
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  // ---- Type-table routines of type 16 (stored size 4, memory size 4).
  // Made values are (0, 0); an array carries no count.
  static void* Create(uint32_t count);
  static int Delete(void* values, uint32_t count);
  static uint32_t NullSizeGet(uint32_t count);
  static uint32_t SizeGet(const void* data, unsigned char where, unsigned char format,
                          uint32_t count);
  static uint32_t SizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
  static uint32_t Store(void* image, const void* values, unsigned char format, uint32_t count);
  static uint32_t Load(void* values, const void* image, unsigned char format, uint32_t count);
  static int32_t Compare(unsigned char format, uint32_t length1, const void* values1,
                         uint32_t length2, const void* values2, unsigned short operation,
                         uint32_t count, int& warning);
  static uint32_t Hash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                       int& warning);
  // Always 1; nothing is recorded.
  static float EvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                            unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);
  static uint32_t Translate(void* destination, unsigned char destinationFormat,
                            uint32_t destinationLength, const void* source,
                            unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
  static void Construct(void* values, uint32_t count, int flag);
  static void Destruct(void* values, uint32_t count, int flag);
  static void Assign(void* destination, const void* source, uint32_t count, int fill);
  static void Copy(void* destination, const void* source, uint32_t count, int fill);
  static int IsNull(const void* value);
  static int SetNull(void* value);
  static ZrString& PrintToString(ZrString& out, const void* value, const char* format, uint32_t);
  static void* ScanFromString(void* value, const ZrString& text, const char* format, uint32_t);
  static ZrTypeConvertData* ConvertTo(const void* values, uint32_t count);
  static void* ConvertFrom(ZrTypeConvertData* data, uint32_t count);
};

class ZrLocalRef;

// Persistent reference (type 17): identifier, database number (0xffff: no
// database) and class identifier. Null when the identifier is null; equal
// when identifier and database are.
class ZrRef {
 public:
  // Every field 0: a null reference.
  ZrRef() : database(0) {}
  ZrRef(const ZrObjId& objectId, uint16_t databaseNumber, const ZrClassId& classIdentifier)
      : id(objectId), database(databaseNumber), classId(classIdentifier) {}
  ZrRef(const ZrRef&) = default;
  ZrRef& operator=(const ZrRef&) = default;
  ZrRef& operator=(const ZrClassId& other);   // the class only
  ZrRef& operator=(const ZrObjId& other);     // the identifier only
  ZrRef& operator=(const ZrDBOId& other);     // identifier and database
  ZrRef& operator=(unsigned short databaseNumber);
  ZrRef& operator=(const ZrLocalRef& other);  // identifier and class, database 0

  // Three-way over the identifier, then the database; the class is not
  // compared.
  int operator!=(const ZrRef& other) const;
  int operator==(const ZrRef& other) const;

  // Identifier set, class number not 0, a database.
  int IsValid() const;
  int IsInvalid() const { return !IsValid(); }
  // Identifier set, and a class number unless there is no database.
  int IsValidOriginId() const;
  int IsInvalidOriginId() const { return !IsValidOriginId(); }

  // Default format "(%D:%H-%L#%B, %C)"; letters B, C, D, H, L, V and the
  // positional forms database (h), high (h), low (l), base (l), class
  // number (h).
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  // ---- Type-table routines of type 17 (stored size 14, memory size 20).
  static void* Create(uint32_t count);
  static int Delete(void* values, uint32_t count);
  static uint32_t NullSizeGet(uint32_t count);
  static uint32_t SizeGet(const void* data, unsigned char where, unsigned char format,
                          uint32_t count);
  static uint32_t SizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
  static uint32_t Store(void* image, const void* values, unsigned char format, uint32_t count);
  // The class version is not stored: a loaded reference has version 0.
  static uint32_t Load(void* values, const void* image, unsigned char format, uint32_t count);
  // Images order by database, then high, then low; values in memory by
  // identifier, then database.
  static int32_t Compare(unsigned char format, uint32_t length1, const void* values1,
                         uint32_t length2, const void* values2, unsigned short operation,
                         uint32_t count, int& warning);
  static uint32_t Hash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                       int& warning);
  // The share of the 64-bit key space below, above or at the key
  // (database x 65535 + high) x 4294967295 + low; the range is not used.
  static float EvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                            unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);
  static uint32_t Translate(void* destination, unsigned char destinationFormat,
                            uint32_t destinationLength, const void* source,
                            unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
  static void Construct(void* values, uint32_t count, int flag);
  static void Destruct(void* values, uint32_t count, int flag);
  static void Assign(void* destination, const void* source, uint32_t count, int fill);
  static void Copy(void* destination, const void* source, uint32_t count, int fill);
  static int IsNull(const void* value);
  // Clears the three words of the identifier.
  static int SetNull(void* value);
  // A null format prints "(%D:%H-%L#%B,%Cv%V)".
  static ZrString& PrintToString(ZrString& out, const void* value, const char* format, uint32_t);
  static void* ScanFromString(void* value, const ZrString& text, const char* format, uint32_t);
  static ZrTypeConvertData* ConvertTo(const void* values, uint32_t count);
  static void* ConvertFrom(ZrTypeConvertData* data, uint32_t count);

  ZrObjId id;
  uint16_t database;
  ZrClassId classId;
};

static_assert(offsetof(ZrRef, id) == offsetof(ZrRefLayout, id), "layout of zridlayout.h");
static_assert(offsetof(ZrRef, database) == offsetof(ZrRefLayout, database),
              "layout of zridlayout.h");
static_assert(offsetof(ZrRef, classId) == offsetof(ZrRefLayout, classId),
              "layout of zridlayout.h");
static_assert(sizeof(ZrRef) == sizeof(ZrRefLayout), "layout of zridlayout.h");

// A reference within one database: identifier and class.
class ZrLocalRef {
 public:
  ZrLocalRef() = default;
  ZrLocalRef(const ZrObjId& objectId, const ZrClassId& classIdentifier)
      : id(objectId), classId(classIdentifier) {}
  ZrLocalRef(const ZrLocalRef&) = default;
  ZrLocalRef& operator=(const ZrLocalRef&) = default;
  ZrLocalRef& operator=(const ZrRef& other);  // identifier and class; the database is dropped
  ZrLocalRef& operator=(const ZrClassId& other);
  ZrLocalRef& operator=(const ZrObjId& other);

  // On the identifier alone.
  int operator!=(const ZrLocalRef& other) const;
  int operator==(const ZrLocalRef& other) const;
  // The identifiers' three-way result; when they are equal, 0 for a
  // reference of database 0 and -1 for any other.
  int operator!=(const ZrRef& other) const;
  int operator==(const ZrRef& other) const;

  // Default format "(%H-%L#%B,%C)"; printed and scanned as a ZrRef of
  // database 0.
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  ZrObjId id;
  ZrClassId classId;
};

#endif
