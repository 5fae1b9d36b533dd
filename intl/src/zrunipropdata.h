// The built-in case mappings, in the order in which they enter the table.
#ifndef ZRUNIPROPDATA_H
#define ZRUNIPROPDATA_H

namespace zrintl {

struct ZrUniPropData {
  unsigned short upper;
  unsigned short lower;
  unsigned char language;  // 0, or the language of the variant
  unsigned short first;    // the variant's upper case
  unsigned short second;   // a character that follows the upper case
};

extern const ZrUniPropData kUniPropEntries[];
extern const int kUniPropEntryCount;

}  // namespace zrintl

#endif
