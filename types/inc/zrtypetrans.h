// The translate routines of the basic types: count values moved from one
// form into another, between values in memory (format bit 0x08) and stored
// images in either byte order, and into the index key form (bit 0x80). Each
// returns the bytes written into the destination (count x the memory width
// for values in memory). Images are cut to the destination size, never
// written beyond it.
#ifndef ZRTYPETRANS_H
#define ZRTYPETRANS_H

#include <cstdint>

#define ZR_TRANSLATE_ROUTINE(name)                                                            \
  uint32_t name(void* destination, unsigned char destinationFormat, uint32_t destinationSize, \
                const void* source, unsigned char sourceFormat, uint32_t sourceSize,          \
                uint32_t count)

// The fixed-width numbers: memory to memory copies, an image into memory
// loads, memory into an image stores in the destination's byte order, and
// image to image copies min(sizes) bytes unchanged, zero-filling a larger
// destination.
ZR_TRANSLATE_ROUTINE(CharTranslate);       // char, ZrByte
ZR_TRANSLATE_ROUTINE(ShortTranslate);      // short, ZrWord
ZR_TRANSLATE_ROUTINE(IntTranslate);        // int
ZR_TRANSLATE_ROUTINE(EnumTranslate);       // enum, as int
ZR_TRANSLATE_ROUTINE(UnsignedTranslate);   // unsigned
ZR_TRANSLATE_ROUTINE(LongTranslate);       // long, ZrDWord, BlockId
ZR_TRANSLATE_ROUTINE(FloatTranslate);      // float, d_Interval
ZR_TRANSLATE_ROUTINE(DoubleTranslate);     // double
ZR_TRANSLATE_ROUTINE(Int64Translate);      // ZrInt64
ZR_TRANSLATE_ROUTINE(BooleanTranslate);    // ZrBoolean
ZR_TRANSLATE_ROUTINE(DateTranslate);       // ZrDate
ZR_TRANSLATE_ROUTINE(TimeValueTranslate);  // ZrTime
ZR_TRANSLATE_ROUTINE(SealTranslate);       // ZrSeal

// ZrString. Into memory: strings are assigned or loaded; several keys, or a
// cut one, load one by one while the source bytes last. Into the key form
// (destination bit 0x80, the resolved code set neither 0 nor 254): each
// string as L, code set 254, its language byte (the script of its orders,
// with 0x80 when a change of script ended it), the ordering values in the
// destination's byte order and, when whole, 00 FF. An old image becomes a
// current one; any other image is copied, Unicode characters narrowed to
// one byte each unless "oldIndexUnicodeOrder" is set (read once).
// Different image formats without the key form assert "format combination
// not supported" and give 0.
ZR_TRANSLATE_ROUTINE(StringTranslate);
// The old table: images written and read in the old form; a current image
// copied into an image loses its code set, language and closing 0xFF.
ZR_TRANSLATE_ROUTINE(StringTranslateOld);

// ZrIString, ZrCaseIString: into the key form the texts go in the legacy
// collation form, cut to the destination and closed with 0x00, under the
// source's marker with 0xC0; other images are loaded, stored or copied.
ZR_TRANSLATE_ROUTINE(IStringTranslate);
ZR_TRANSLATE_ROUTINE(CaseIStringTranslate);

#endif
