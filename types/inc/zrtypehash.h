// The hash routines of the basic types: a 32-bit hash of count values, in
// memory (format 8) or as a stored image in either byte order, alike for the
// same values in every form. Each exclusive-ors the keys of the elements
// and multiplies by 1103515245 modulo 2^32. length is the bytes available
// (0: count whole values); `code` becomes 2101 when the next element would
// not lie inside them, and the hash of the elements read is returned.
#ifndef ZRTYPEHASH_H
#define ZRTYPEHASH_H

#include <cstdint>

#define ZR_HASH_ROUTINE(name)                                                              \
  uint32_t name(unsigned char format, uint32_t length, const void* values, uint32_t count, \
                int& code)

ZR_HASH_ROUTINE(CharHash);      // char: the byte sign-extended
ZR_HASH_ROUTINE(ByteHash);      // ZrByte: the byte zero-extended
ZR_HASH_ROUTINE(ShortHash);     // short: sign-extended
ZR_HASH_ROUTINE(WordHash);      // ZrWord: zero-extended
ZR_HASH_ROUTINE(IntHash);       // int, enum: the 32-bit value
ZR_HASH_ROUTINE(UnsignedHash);  // unsigned
ZR_HASH_ROUTINE(LongHash);      // long
ZR_HASH_ROUTINE(DwordHash);     // ZrDWord, BlockId
ZR_HASH_ROUTINE(FloatHash);     // float, d_Interval: the float's 32 bits
ZR_HASH_ROUTINE(DoubleHash);    // double: low 32 bits xor high 32 bits
ZR_HASH_ROUTINE(Int64Hash);     // ZrInt64: low word xor high word
ZR_HASH_ROUTINE(BooleanHash);   // ZrBoolean: the byte
ZR_HASH_ROUTINE(DateHash);      // ZrDate: year x 65536 + month x 256 + day
ZR_HASH_ROUTINE(TimeHash);      // ZrTime: hour x 65536 + minute x 256 + second
ZR_HASH_ROUTINE(SealHash);      // ZrSeal: its three words exclusive-ored

// ZrString: HashString of each string (its characters or their ordering
// values); a cut image over the characters inside, -2999 and 0 when it
// leaves more than 253 of them; an old image's texts with code set and
// language 0. StringHashOld (old table) takes a cut image for old.
ZR_HASH_ROUTINE(StringHash);
ZR_HASH_ROUTINE(StringHashOld);

// ZrIString, ZrCaseIString: always 0.
ZR_HASH_ROUTINE(IStringHash);

#endif
