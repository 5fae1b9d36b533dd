// The text forms of the basic values: one print and one scan routine per
// type, with the type's default format from the type table. printf-style
// formats that callers give are checked: a format with exactly one
// conversion that fits the value (and "%%") is used, any other gives way to
// the type's default. ZrInt64 and ZrBlob read formats of their own. Every
// text is formatted within a size limit and cut, never overrun; a null value
// prints as the null print string (ZrTypeMgr::GetNullPrintString).
#ifndef ZRTYPETEXT_H
#define ZRTYPETEXT_H

#include <cstdint>

class ZrString;

#define ZR_PRINT_ROUTINE(name) \
  ZrString& name(ZrString& out, const void* value, const char* format, uint32_t count)
#define ZR_SCAN_ROUTINE(name) \
  void* name(void* value, const ZrString& text, const char* format, uint32_t count)

// ---- Numbers: formatted in 512 bytes. A 16-bit text is read in the default
// 8-bit code set; a scan that reads nothing leaves the value.
// char, ZrByte: each of count bytes with the format when printable, else
// "0x%02x"; the scan reads one byte per position, "0x%x" first.
ZR_PRINT_ROUTINE(CharPrint);
ZR_SCAN_ROUTINE(CharScan);
ZR_PRINT_ROUTINE(ShortPrint);     // short, "%hd"
ZR_PRINT_ROUTINE(WordPrint);      // ZrWord, "%hu"
ZR_SCAN_ROUTINE(ShortScan);       // short, ZrWord
ZR_PRINT_ROUTINE(IntPrint);       // int, enum, "%d"
ZR_PRINT_ROUTINE(UnsignedPrint);  // unsigned, "%u"
ZR_SCAN_ROUTINE(IntScan);         // int, enum, unsigned
// The 32-bit long goes to "%ld"-style formats widened: signed conversions
// take it signed, unsigned ones unsigned.
ZR_PRINT_ROUTINE(LongPrint);     // long, "%ld"
ZR_PRINT_ROUTINE(DwordPrint);    // ZrDWord, "%lu"
ZR_PRINT_ROUTINE(BlockIdPrint);  // BlockId, "#%lu"
ZR_SCAN_ROUTINE(LongScan);       // long, ZrDWord, BlockId, read through a long
ZR_PRINT_ROUTINE(FloatPrint);    // float, "%f", widened to double
ZR_SCAN_ROUTINE(FloatScan);
// double, "%lf"; a format of the "ldexp(" form gets the frexp mantissa and
// exponent, and the scan reads them back.
ZR_PRINT_ROUTINE(DoublePrint);
ZR_SCAN_ROUTINE(DoubleScan);

// ---- Strings, "%s". Unicode and other 16-bit strings are printed in
// 8-bit characters of out's code set (else the default, else the native
// one); the ordering form prints its order values under "%1M" to "%4M"
// (names, characters, "[MIX]" for a key cut at a change of script).
ZR_PRINT_ROUTINE(StringPrint);
// The null print string (over its length) sets the null value, any other
// text becomes the value.
ZR_SCAN_ROUTINE(StringScan);
ZR_PRINT_ROUTINE(IStringPrint);
ZR_SCAN_ROUTINE(IStringScan);
ZR_PRINT_ROUTINE(CaseIStringPrint);
ZR_SCAN_ROUTINE(CaseIStringScan);

// ---- Other values.
// ZrBlob, "[BLOB,len=%L]": "%L" the length, "%%" and "%" with any other
// character that character. The scan takes only the null print string.
ZR_PRINT_ROUTINE(BlobPrint);
ZR_SCAN_ROUTINE(BlobScan);
// ZrBoolean: "TRUE" for true, "FALSE" otherwise. The scan: the null print
// string gives null; "T", "t", "TRUE", "true" and "1" give true, any other
// text false.
ZR_PRINT_ROUTINE(BooleanPrint);
ZR_SCAN_ROUTINE(BooleanScan);
// ZrInt64, "%S": "%S", "%d" and "%i" decimal, "%x" and "%X" hexadecimal with
// "0x" or "0X", "%o" octal with "0", "-" before the prefix of a negative
// value. The scan walks the format against the text; any mismatch gives -1.
ZR_PRINT_ROUTINE(Int64Print);
ZR_SCAN_ROUTINE(Int64Scan);
// ZrSeal: its decimal value as a ZrInt64; the scan reads that back (an
// empty text gives 0).
ZR_PRINT_ROUTINE(SealPrint);
ZR_SCAN_ROUTINE(SealScan);

// The text of a 16-bit string in the default 8-bit code set (else the
// native one); an 8-bit string's own text.
ZrString ZrEightBitText(const ZrString& text);
// 1 when text begins with the null print string (compared over its length).
int ZrIsNullPrintText(const ZrString& text);

#endif
