// The built-in collation data: the element of every character that has one,
// ascending by character, and the language rules, by character and then
// language.
#ifndef ZRORDERINGDATA_H
#define ZRORDERINGDATA_H

namespace zrintl {

// Codes of the tailored languages.
const unsigned char kGerman = 2;
const unsigned char kSpanish = 5;
const unsigned char kDanish = 6;
const unsigned char kFinnish = 9;
const unsigned char kIcelandic = 10;
const unsigned char kNorwegian = 12;
const unsigned char kSwedish = 14;

struct ZrOrderingData {
  unsigned short character;
  unsigned short weight;
  unsigned short expansion;  // a weight that follows, 0 for none
};

// The element that replaces a character's element in one language.
struct ZrOrderingVariantData {
  unsigned short character;
  unsigned char language;
  unsigned short weight;
  unsigned short expansion;        // a weight that follows, 0 for none
  unsigned short follow[2];        // characters that contract with this one (0: none)
  unsigned short followWeight[2];  // the weights of those contractions
};

extern const ZrOrderingData kOrderingElements[];
extern const int kOrderingElementCount;
extern const ZrOrderingVariantData kOrderingVariants[];
extern const int kOrderingVariantCount;

}  // namespace zrintl

#endif
