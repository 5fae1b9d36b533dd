// Case mapping: one process-wide table of Unicode properties, paged by the
// high byte, whose entries give a character's upper-case mapping (with
// characters to insert after it, as ß gives S and S), its lower-case mapping
// and language variants (German upper-cases ä as A and E). Case conversion
// of characters and strings reads these entries.
#ifndef ZRUNICODEPROPS_H
#define ZRUNICODEPROPS_H

#include "zrintllist.h"

class ZrUniPropTable;

class ZrUnicodeProps {
 public:
  // Makes the entry for the pair upper `upper` / lower `lower` and enters it
  // into `table`: in the slot of `lower` unless an earlier entry holds it,
  // and a lower-case entry in the slot of `upper` unless one is there. With
  // a language, a variant of upper case `first` (followed by `second` when
  // not 0) is kept for that language; without, a non-zero `second` follows
  // the upper-case mapping and nothing more is entered. Entries belong to
  // the table (make them with new).
  ZrUnicodeProps(ZrUniPropTable* table, unsigned short upper, unsigned short lower,
                 unsigned char language, unsigned short first, unsigned short second);
  ~ZrUnicodeProps();
  ZrUnicodeProps(const ZrUnicodeProps&) = delete;
  ZrUnicodeProps& operator=(const ZrUnicodeProps&) = delete;

  // The variant of the language with that code, the entry itself when it
  // has none.
  ZrUnicodeProps* ForLanguage(unsigned char language);

  // 0 means the character does not change.
  unsigned short GetUpper() const { return upper_; }
  unsigned short GetLower() const { return lower_; }
  // Characters that follow the upper-case mapping.
  const ZrWCharList& GetExpansion() const { return expansion_; }
  const ZrLanguageList& GetLanguages() const { return languages_; }
  const ZrUnicodePropsList& GetVariants() const { return variants_; }

 private:
  // A variant (the table keeps it through its entry) or a plain lower-case
  // entry (upper 0).
  ZrUnicodeProps(ZrUniPropTable* table, unsigned short upper, unsigned short lower,
                 unsigned short second, bool variant);
  explicit ZrUnicodeProps(unsigned short lower);

  // Steps of entering an entry; see the constructor.
  void Enter(ZrUniPropTable* table, unsigned short lower, unsigned char language,
             unsigned short first, unsigned short second, bool variant);
  void PairWithUpper(ZrUniPropTable* table, unsigned short upper, unsigned short lower);

  unsigned short upper_;
  ZrWCharList expansion_;
  unsigned short lower_;
  ZrLanguageList languages_;
  ZrUnicodePropsList variants_;
};

// 256 entries of one high byte; owns them.
class ZrUniPropPage {
 public:
  ZrUniPropPage();
  ~ZrUniPropPage();
  ZrUniPropPage(const ZrUniPropPage&) = delete;
  ZrUniPropPage& operator=(const ZrUniPropPage&) = delete;

  ZrUnicodeProps* Get(unsigned char low) const { return entries_[low]; }
  ZrUnicodeProps*& Slot(unsigned char low) { return entries_[low]; }

 private:
  ZrUnicodeProps* entries_[256];
};

// The properties table: pages by the high byte; owns its pages and the
// entries that no slot took. The first table made is the process table,
// and it is made with the built-in case mappings.
class ZrUniPropTable {
 public:
  ZrUniPropTable();
  ~ZrUniPropTable();
  ZrUniPropTable(const ZrUniPropTable&) = delete;
  ZrUniPropTable& operator=(const ZrUniPropTable&) = delete;

  // The entry of `u`, or null.
  ZrUnicodeProps* Find(unsigned short u) const;

  // The slot of `u`, its page made when missing; null when memory for the
  // page could not be had.
  ZrUnicodeProps** Slot(unsigned short u);
  // Takes an entry that no slot took, to free it with the table.
  void Keep(ZrUnicodeProps* entry);

  // The table that code-set lookups use; null before the library has made it.
  static const ZrUniPropTable* GetProcessTable();

 private:
  ZrUniPropPage* pages_[256];
  ZrUnicodePropsList kept_;
};

#endif
