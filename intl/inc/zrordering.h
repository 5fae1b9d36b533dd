// Collation: every character maps to an ordering element whose 16-bit
// weight encodes base letter, accent and case; language rules hang on the
// elements as variants (a letter that a language sorts elsewhere),
// contractions (two letters that sort as one) and expansions (one letter
// that sorts as two). The ordering form of a string, and so every string
// index, is the sequence of weights that the string iterator makes of them.
//
// A letter weight (0x4000 to 0x7FFF) holds the base letter in bits 0 to 6,
// the accent in bits 7 to 11 and the case in bits 12 and 13 (0 upper, 1
// upper-lower, 2 lower-upper, 3 lower). Digits are 0x3F00 to 0x3FFF,
// symbols 0x0050 to 0x3EFF, blanks and controls below 0x0050; 0 ends a text.
#ifndef ZRORDERING_H
#define ZRORDERING_H

#include "zrintllist.h"

class ZrScript;
class ZrOrderingTable;

// Script code reported for a character without collation data.
#define ZrSCRIPT_NO_COLLATION 20

class ZrOrdering {
 public:
  // Keeps weight and script; copies the follow characters with their
  // parallel follow elements (has-contractions), the expansion weights
  // (has-expansion) and the languages with their parallel variants
  // (has-variants), each only when given.
  ZrOrdering(unsigned short weight, const ZrWCharList* followCharacters,
             const ZrOrderingList* followElements, const ZrWCharList* expansion,
             const ZrLanguageList* languages, const ZrOrderingList* variants,
             const ZrScript* script);
  // A page element of a paged ordering table: weight 0, no lists, no flags.
  explicit ZrOrdering(const ZrOrderingTable* pageTable);
  ZrOrdering(const ZrOrdering&) = delete;
  ZrOrdering& operator=(const ZrOrdering&) = delete;

  // Null in every built-in element: the code set's script applies.
  const ZrScript* GetScript() const { return script_; }
  const ZrOrderingTable* GetPageTable() const { return pageTable_; }
  unsigned short GetWeight() const { return weight_; }

  unsigned short HasContractions() const { return hasContractions_; }
  // The characters that contract with this one, and parallel to them the
  // elements that the contractions give.
  const ZrWCharList& GetFollowCharacters() const { return followCharacters_; }
  const ZrOrderingList& GetFollowElements() const { return followElements_; }

  unsigned short HasVariants() const { return hasVariants_; }
  // The languages that replace this element, and parallel to them the
  // elements they replace it with.
  const ZrLanguageList& GetLanguages() const { return languages_; }
  const ZrOrderingList& GetVariants() const { return variants_; }

  unsigned short HasExpansion() const { return hasExpansion_; }
  // Weights that follow this element's own weight.
  const ZrWCharList& GetExpansion() const { return expansion_; }

 private:
  const ZrScript* script_;
  const ZrOrderingTable* pageTable_;
  ZrOrderingList followElements_;
  ZrLanguageList languages_;
  ZrOrderingList variants_;
  unsigned short weight_;
  ZrWCharList expansion_;
  ZrWCharList followCharacters_;
  unsigned short hasContractions_;
  unsigned short hasVariants_;
  unsigned short hasExpansion_;
};

// A table from characters to elements: 256 element pointers copied at
// construction. Tables own nothing.
class ZrOrderingTable {
 public:
  ZrOrderingTable(const ZrOrderingTable&) = delete;
  ZrOrderingTable& operator=(const ZrOrderingTable&) = delete;

  // The element of `ch`, or null.
  virtual const ZrOrdering* Lookup(unsigned short ch) const = 0;

 protected:
  explicit ZrOrderingTable(const ZrOrdering* const elements[256]);
  ~ZrOrderingTable() = default;

  const ZrOrdering* elements_[256];
};

// The ordering table of an 8-bit code set: the entry at the low byte.
class ZrSimpleOrderingTable : public ZrOrderingTable {
 public:
  explicit ZrSimpleOrderingTable(const ZrOrdering* const elements[256])
      : ZrOrderingTable(elements) {}
  const ZrOrdering* Lookup(unsigned short ch) const override;
};

// The ordering table of Unicode: page elements by the high byte, whose page
// tables answer by the low byte; null where a page is missing.
class ZrDoubleOrderingTable : public ZrOrderingTable {
 public:
  explicit ZrDoubleOrderingTable(const ZrOrdering* const pageElements[256])
      : ZrOrderingTable(pageElements) {}
  const ZrOrdering* Lookup(unsigned short ch) const override;
};

#endif
