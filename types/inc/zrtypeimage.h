// The stored image of every basic type, byte by byte, and the store, load
// and size routines of the strings, legacy strings, dates and times. An
// image depends only on the type and on the format byte (zrimage.h): "in
// order" below means in the byte order that the format names. Changing a
// byte here makes every existing database unreadable.
#ifndef ZRTYPEIMAGE_H
#define ZRTYPEIMAGE_H

#include <cstdint>

class MemFile;

// ---- Fixed-width numbers: count images back to back, each in order.
constexpr uint32_t kZrCharImageSize = 1;    // char (0), ZrByte (10): the byte
constexpr uint32_t kZrShortImageSize = 2;   // short (1), ZrWord (5)
constexpr uint32_t kZrLongImageSize = 4;    // long (2), ZrDWord (6), int (7), unsigned (8),
                                            // enum (9), BlockId (14)
constexpr uint32_t kZrFloatImageSize = 4;   // float (4), d_Interval (25): IEEE single, reversed
                                            // when the format's low seven bits are 2
constexpr uint32_t kZrDoubleImageSize = 8;  // double (3): IEEE double, reversed likewise

// ---- ZrString (11): one self-contained image per string.
constexpr uint32_t kZrStringImageLength = 0;    // 2  L: bytes after these two, in order
constexpr uint32_t kZrStringImageCodeSet = 2;   // 1  code set: up to 224 8-bit, above 16-bit
constexpr uint32_t kZrStringImageLanguage = 3;  // 1  language
constexpr uint32_t kZrStringImageText = 4;      // c  the characters without terminator, 16-bit
                                                //    characters each in order
                                                // 1  0x00 (the characters read as a text)
                                                // 1  0xFF (tells the image from an old one)
constexpr uint32_t kZrStringImageOverhead = 6;  // L = c + 4, the image c + 6 bytes
constexpr uint32_t kZrStringImageLengthOverhead = 4;  // L - c
constexpr unsigned char kZrStringImageEnd = 0xFF;     // last byte of a current image
constexpr unsigned char kZrStringNullLanguage = 0xFE; // the null string: code set 0, language 254

// ---- Old ZrString image (11 of the old table), one for the whole array.
constexpr uint32_t kZrOldStringImageLength = 0;  // 2  bytes that follow, in order
constexpr uint32_t kZrOldStringImageTexts = 2;   // .. the texts, 8-bit characters each
                                                 //    followed by 0x00; no code set, no language
// A loader tells the forms apart by the last byte that the first length
// covers: 0x00 in an old image, 0xFF in a current one.

// ---- ZrIString (20), ZrCaseIString (21): one header for the whole array.
constexpr uint32_t kZrLegacyImageMarker = 0;  // 1  kZrLegacyMarkerPlain or kZrLegacyMarkerKey
constexpr uint32_t kZrLegacyImageTotal = 1;   // 2  T: text bytes that follow, in order
constexpr uint32_t kZrLegacyImageTexts = 3;   // T  the texts, each followed by 0x00
constexpr uint32_t kZrLegacyImageHeader = 3;
constexpr unsigned char kZrLegacyMarkerPlain = 0x40;
constexpr unsigned char kZrLegacyMarkerKey = 0x01;  // ZrIString: format 0x80; ZrCaseIString:
                                                    // any of the format bits 0xF0
constexpr unsigned char kZrLegacyMarkerCollation = 0x80;  // marker bit: the texts are in the
                                                          // legacy collation form (key images)

// ---- ZrDate (12), d_Date (22): 4 bytes per value.
constexpr uint32_t kZrDateImageYear = 0;   // 2  signed year, in order
constexpr uint32_t kZrDateImageMonth = 2;  // 1
constexpr uint32_t kZrDateImageDay = 3;    // 1
constexpr uint32_t kZrDateImageSize = 4;

// ---- ZrTime (13): 3 bytes per value, no byte order.
constexpr uint32_t kZrTimeImageHour = 0;    // 1
constexpr uint32_t kZrTimeImageMinute = 1;  // 1
constexpr uint32_t kZrTimeImageSecond = 2;  // 1
constexpr uint32_t kZrTimeImageSize = 3;

// ---- ZrDateTime (19): 7 bytes per value.
constexpr uint32_t kZrDateTimeImageYear = 0;    // 2  in order
constexpr uint32_t kZrDateTimeImageMonth = 2;   // 1
constexpr uint32_t kZrDateTimeImageDay = 3;     // 1
constexpr uint32_t kZrDateTimeImageHour = 4;    // 1
constexpr uint32_t kZrDateTimeImageMinute = 5;  // 1
constexpr uint32_t kZrDateTimeImageSecond = 6;  // 1
constexpr uint32_t kZrDateTimeImageSize = 7;

// ---- ZrObjId (15): 10 bytes per value.
constexpr uint32_t kZrObjIdImageBase = 0;  // 4  base word, in order
constexpr uint32_t kZrObjIdImageLow = 4;   // 4  low word of the surrogate, in order
constexpr uint32_t kZrObjIdImageHigh = 8;  // 2  high word of the surrogate, in order
constexpr uint32_t kZrObjIdImageSize = 10;

// ---- ZrClassId (16): 4 bytes per value.
constexpr uint32_t kZrClassIdImageNumber = 0;   // 2  class number, in order
constexpr uint32_t kZrClassIdImageVersion = 2;  // 2  version, in order
constexpr uint32_t kZrClassIdImageSize = 4;

// ---- ZrRef (17): 14 bytes per value; the class version is not stored.
constexpr uint32_t kZrRefImageObjId = 0;         // 10 the ZrObjId image
constexpr uint32_t kZrRefImageDatabase = 10;     // 2  database number, in order
constexpr uint32_t kZrRefImageClassNumber = 12;  // 2  class number, in order
constexpr uint32_t kZrRefImageSize = 14;

// ---- ZrBlob (18): one total for the whole array.
constexpr uint32_t kZrBlobImageTotal = 0;   // 4  T: bytes that follow, in order
constexpr uint32_t kZrBlobImageFirst = 4;   // then per blob:
constexpr uint32_t kZrBlobEntryLength = 0;  //    4  length n, in order; -1 (0xFFFFFFFF) null
constexpr uint32_t kZrBlobEntryBytes = 4;   //    n  the bytes (none for a null blob)
constexpr uint32_t kZrBlobImageHeader = 4;  // the image is 4 + T bytes
constexpr uint32_t kZrBlobEntryHeader = 4;
constexpr int32_t kZrBlobNullLength = -1;

// ---- d_Time (23): the six bytes of the value in memory order, one by one.
constexpr uint32_t kZrODMGTimeImageSize = 6;
// ---- d_Timestamp (24): the d_Date image, then the d_Time image.
constexpr uint32_t kZrODMGTimestampImageDate = 0;  // 4
constexpr uint32_t kZrODMGTimestampImageTime = 4;  // 6
constexpr uint32_t kZrODMGTimestampImageSize = 10;

// ---- ZrInt64 (26): 8 bytes per value; a most-significant-first image
// still keeps the low word first.
constexpr uint32_t kZrInt64ImageLow = 0;   // 4  bits 0 to 31, in order
constexpr uint32_t kZrInt64ImageHigh = 4;  // 4  bits 32 to 63, in order
constexpr uint32_t kZrInt64ImageSize = 8;

// ---- ZrBoolean (27): 1 byte per value.
constexpr uint32_t kZrBooleanImageSize = 1;  // 0 false, 1 true, 0xFF null

// ---- ZrNull_char .. ZrNull_ZrInt64 (28 to 38): 1 + base bytes per value.
constexpr uint32_t kZrNullableImageFlag = 0;   // 1  1 for a null value, else 0
constexpr uint32_t kZrNullableImageValue = 1;  // .. the base type's image, null or not
// Values in memory (format bit 0x08) put the flag after the value.

// ---- ZrSeal (39): 6 bytes per value, most significant byte first in
// every format.
constexpr uint32_t kZrSealImageHigh = 0;    // 2  bits 32 to 47
constexpr uint32_t kZrSealImageMiddle = 2;  // 2  bits 16 to 31
constexpr uint32_t kZrSealImageLow = 4;     // 2  bits 0 to 15
constexpr uint32_t kZrSealImageSize = 6;

// ---- illegal (40 and every unlisted identifier): nothing is written or
// read.

// ---- Routines of the type table; the argument orders are those of its
// slots (zrtypemgr.h). Store and load trust their arguments: the
// destination has room for what the size routine reports, and an image holds
// count complete values (ZrTypeMgr::LoadBounded checks images from outside).
// Sizes are 16-bit quantities for the strings.

// ZrString, current image.
uint32_t StringStore(void* image, const void* strings, unsigned char format, uint32_t count);
// Reads current and old images; a current image whose L is below 4 loads
// as an empty string, an L of 0 ends the load (the strings left empty, 2
// bytes counted).
uint32_t StringLoad(void* strings, const void* image, unsigned char format, uint32_t count);
uint32_t StringNullSizeGet(uint32_t count);
uint32_t StringSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t StringSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);

// ZrString, old image (the old table).
uint32_t StringStoreOld(void* image, const void* strings, unsigned char format, uint32_t count);
uint32_t StringSizeGetOld(const void* data, unsigned char where, unsigned char format,
                          uint32_t count);
uint32_t StringSizeGetFromMemFileOld(MemFile* file, unsigned char format, uint32_t count);

// ZrIString and ZrCaseIString: sizes with format bit 0x80 are those of the
// legacy collation form; a format with both 0x08 and 0x80 sizes 0.
// ZrIString writes the key-form marker for format bit 0x80.
uint32_t IStringStore(void* image, const void* values, unsigned char format, uint32_t count);
// A marker with bit 0x80 says the texts are in collation form already.
uint32_t IStringLoad(void* values, const void* image, unsigned char format, uint32_t count);
// 3 + count.
uint32_t IStringNullSizeGet(uint32_t count);
// 0 for a format with both 0x08 and 0x80; with 0x80 the collation-form size.
uint32_t IStringSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
// 3 + the total at the file's position; 0 when fewer than three bytes are there.
uint32_t IStringSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
// ZrCaseIString writes the key-form marker for any of the format bits 0xF0.
uint32_t CaseIStringStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t CaseIStringLoad(void* values, const void* image, unsigned char format, uint32_t count);
uint32_t CaseIStringNullSizeGet(uint32_t count);
uint32_t CaseIStringSizeGet(const void* data, unsigned char where, unsigned char format,
                            uint32_t count);
uint32_t CaseIStringSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);

// ZrDate and ZrTime (field layouts in zrdatefields.h).
uint32_t DateStore(void* image, const void* dates, unsigned char format, uint32_t count);
uint32_t DateLoad(void* dates, const void* image, unsigned char format, uint32_t count);
uint32_t DateNullSizeGet(uint32_t count);
uint32_t DateSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t DateSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
uint32_t TimeStore(void* image, const void* times, unsigned char format, uint32_t count);
uint32_t TimeLoad(void* times, const void* image, unsigned char format, uint32_t count);
uint32_t TimeNullSizeGet(uint32_t count);
uint32_t TimeSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t TimeSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);

#endif
