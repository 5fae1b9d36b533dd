// The to-Unicode lists of the built-in 8-bit code sets (256 values each).
#ifndef ZRCODESETDATA_H
#define ZRCODESETDATA_H

namespace zrintl {

// Each list is indexed by a character's byte value and gives its Unicode value. Building a
// MappedCodeSet copies the list and fills the reverse table from it in ascending order, so where
// two bytes share one Unicode value, mapping back yields the higher byte. The lists for ISO8859_2,
// ISO8859_15 and CP_1252 also go into building their ordering tables.
extern const unsigned short kIso8859_1[256];
extern const unsigned short kIso8859_2[256];
extern const unsigned short kIso8859_3[256];
extern const unsigned short kIso8859_4[256];
extern const unsigned short kIso8859_5[256];
extern const unsigned short kIso8859_6[256];
extern const unsigned short kIso8859_7[256];
extern const unsigned short kIso8859_8[256];
extern const unsigned short kIso8859_9[256];
extern const unsigned short kIso8859_10[256];
extern const unsigned short kIso8859_11[256];
extern const unsigned short kIso8859_13[256];
extern const unsigned short kIso8859_14[256];
extern const unsigned short kIso8859_15[256];
extern const unsigned short kIso8859_16[256];
extern const unsigned short kCp1250[256];
extern const unsigned short kCp1251[256];
extern const unsigned short kCp1252[256];
extern const unsigned short kCp1253[256];
extern const unsigned short kNext[256];
extern const unsigned short kOs2[256];
extern const unsigned short kMac[256];
extern const unsigned short kOs2German[256];

}  // namespace zrintl

#endif
