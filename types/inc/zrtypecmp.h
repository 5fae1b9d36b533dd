// The compare routines of the basic types, one per type, all under one
// contract: they compare count values (in memory, format nibble 8) or their
// stored images (nibble 2 most significant byte first, any other least
// significant first) element by element and report in `status` whether the
// data sufficed: 0; 2101 ("An object cannot be compared.") when an operand
// ended before count values, with the result so far; -2999 for a cut string
// image too long to compare. len1 and len2 are the bytes available, 0 for
// count whole values. The numeric routines return -1, 0 or 1 and ignore
// cmpOp.
#ifndef ZRTYPECMP_H
#define ZRTYPECMP_H

#include <cstdint>

#define ZR_COMPARE_ROUTINE(name)                                                      \
  int32_t name(unsigned char format, uint32_t len1, const void* data1, uint32_t len2, \
               const void* data2, unsigned short cmpOp, uint32_t count, int& status)

ZR_COMPARE_ROUTINE(CharCompare);      // char: signed 8-bit
ZR_COMPARE_ROUTINE(ByteCompare);      // ZrByte: unsigned 8-bit
ZR_COMPARE_ROUTINE(ShortCompare);     // short: signed 16-bit
ZR_COMPARE_ROUTINE(WordCompare);      // ZrWord: unsigned 16-bit
ZR_COMPARE_ROUTINE(IntCompare);       // int, enum: signed 32-bit
ZR_COMPARE_ROUTINE(UnsignedCompare);  // unsigned: unsigned 32-bit
ZR_COMPARE_ROUTINE(LongCompare);      // long: signed 32-bit
ZR_COMPARE_ROUTINE(DwordCompare);     // ZrDWord, BlockId: unsigned 32-bit
// float, d_Interval; double: -1 unless operand 1 >= operand 2, so that a
// NaN on either side orders first.
ZR_COMPARE_ROUTINE(FloatCompare);
ZR_COMPARE_ROUTINE(DoubleCompare);
ZR_COMPARE_ROUTINE(Int64Compare);  // ZrInt64: signed 64-bit
// ZrBoolean: two nulls are equal; null before false before true.
ZR_COMPARE_ROUTINE(BooleanCompare);
// ZrDate: in memory the date order (-1, 0, 1); images by year, month and
// day, the second operand's year 0xFFFF and month and day 0xFF matching any
// unless cmpOp has 0x10. ZrTime: hour, minute, second, signed.
ZR_COMPARE_ROUTINE(DateCompare);
ZR_COMPARE_ROUTINE(TimeCompare);

// ZrString: the string comparison (ZrStrCmp) with cmpOp, of strings in
// memory, of current images and of old images (code set and language 0); a
// cut image is compared over the characters inside, and 2101 reports that
// this did not decide. With cmpOp 0x80 a cut comparison gives the string
// comparison's partial result. StringCompareOld (old table) takes every cut
// image without the key form for old.
ZR_COMPARE_ROUTINE(StringCompare);
ZR_COMPARE_ROUTINE(StringCompareOld);

// ZrIString, ZrCaseIString: the legacy collation of each class; the second
// operand is a pattern unless cmpOp has 0x10 or 0x100 (a match gives 0, a
// mismatch the order before the first wildcard, or 1); a cut operand is
// compared over what is there and gives 2101.
ZR_COMPARE_ROUTINE(ZrIStringCompare);
ZR_COMPARE_ROUTINE(ZrCaseIStringCompare);

#endif
