// Small routines that several type routines share: the wildcard match of
// the legacy strings ZrIString and ZrCaseIString and the search for a
// pattern's first wildcard; the text readers behind the scans of the numeric
// and nullable types; and the step from one array element to the next.
#ifndef ZRTYPESCAN_H
#define ZRTYPESCAN_H

#include <cstdint>

// ---- Patterns: terminated 8-bit texts; a flags byte has 0x80 when its text
// already holds the legacy collation form. "*" any run, "?" one character,
// a backslash the next character literally ("\n", "\r", "\t" the controls).
// 1 when text matches pattern, else 0; plain byte comparison.
int IStringPatternMatch(const char* pattern, const char* text, unsigned char patternFlags,
                        unsigned char textFlags);
// The same by the legacy collation of ZrCaseIString.
int CaseIStringPatternMatch(const char* pattern, const char* text, unsigned char patternFlags,
                            unsigned char textFlags);
// The index of the first "*", "?" or backslash; -1 when none or text is null.
int FirstWildcardPosition(const char* text, unsigned char flags);

// ---- Scans: one value read from text with sscanf; each returns 0. A format
// that does not fit the destination gives way to the width's default ("%c",
// "%hd", "%ld", "%f", "%lf"); the destination keeps its value when nothing is
// read. Signed and unsigned members share the routine of their width.
// 8-bit: "0x%x" first, whose one number gives the low 8 bits; else the format.
int ZrScan8(const char* text, const char* format, void* destination);
int ZrScan16(const char* text, const char* format, void* destination);
// "%ld"-style formats read into a long and store it when it fits 32 bits.
int ZrScan32(const char* text, const char* format, void* destination);
int ZrScanFloat(const char* text, const char* format, void* destination);
// A format of the "ldexp(" form reads a mantissa and an exponent.
int ZrScanDouble(const char* text, const char* format, void* destination);

// ---- Element step: 2101 with position unchanged when position + step
// reaches or passes end; else position moves on by step and 0.
int NextElement(const char*& position, const char* end, uint32_t step);

#endif
