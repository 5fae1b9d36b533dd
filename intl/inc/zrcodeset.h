// Code sets: how the characters of a string are encoded. Every conversion
// between two code sets goes through 16-bit Unicode, one character at a time:
// the source's to-Unicode table, then the target's from-Unicode table. Code
// sets 1 to 224 are 8-bit, 225 to 255 16-bit; 253 is Unicode and 254 the
// ordering form (strings of collation weights).
#ifndef ZRCODESET_H
#define ZRCODESET_H

#define ZrCODESET_NONE 0
#define ZrCODESET_LAST_8BIT 224   // numbers above are 16-bit code sets
#define ZrCODESET_UNICODE 253
#define ZrCODESET_ORDERING 254

class ZrScript;
class ZrOrderingTable;
class ZrUnicodeProps;

// Maps one 16-bit character to another.
class ZrMappingTable {
 public:
  virtual unsigned short Map(unsigned short ch) const = 0;

 protected:
  ~ZrMappingTable() = default;
};

class ZrDoubleMappingTable;

// 256 entries indexed by the low byte of the character: the to-Unicode table
// of an 8-bit code set and the page type of ZrDoubleMappingTable.
class ZrSimpleMappingTable : public ZrMappingTable {
 public:
  // All entries 0x007F.
  ZrSimpleMappingTable();
  // Entry i becomes list[i], and `reverse` learns that list[i] maps back to
  // i; bytes run upward, so where several bytes give one Unicode value the
  // highest of them is what maps back.
  ZrSimpleMappingTable(const unsigned short list[256], ZrDoubleMappingTable* reverse);

  unsigned short Map(unsigned short ch) const override { return entries_[ch & 0xFF]; }
  void Set(unsigned char low, unsigned short value) { entries_[low] = value; }

 private:
  unsigned short entries_[256];
};

// One page of a ZrDoubleMappingTable: a simple table that starts as all
// 0x007F.
class ZrMapping : public ZrMappingTable {
 public:
  ZrMapping() = default;
  virtual ~ZrMapping() = default;
  unsigned short Map(unsigned short ch) const override { return table_.Map(ch); }
  void Set(unsigned char low, unsigned short value) { table_.Set(low, value); }

 private:
  ZrSimpleMappingTable table_;
};

// 256 pages indexed by the high byte, made only for the high bytes in use:
// the from-Unicode table of an 8-bit code set. Characters of a page that
// does not exist map to 0x007F. Owns its pages.
class ZrDoubleMappingTable : public ZrMappingTable {
 public:
  ZrDoubleMappingTable();
  virtual ~ZrDoubleMappingTable();
  ZrDoubleMappingTable(const ZrDoubleMappingTable&) = delete;
  ZrDoubleMappingTable& operator=(const ZrDoubleMappingTable&) = delete;

  unsigned short Map(unsigned short u) const override;
  // The page of the high byte, made (all 0x007F) when missing; null only
  // when memory for it could not be had.
  ZrMapping* Page(unsigned char high);

 private:
  ZrMapping* pages_[256];
};

// A code set. Built-in code sets live for the whole process and are never
// copied or freed; the tables belong to the library, not to the code set.
class ZrCodeSet {
 public:
  // Stores the fields and enters the code set under `code` in the language
  // context, replacing what was there. The name is not kept.
  ZrCodeSet(const char* name, unsigned char code, const ZrScript* script,
            ZrMappingTable* toUnicode, ZrMappingTable* fromUnicode, ZrOrderingTable* ordering);
  ZrCodeSet(const ZrCodeSet&) = delete;
  ZrCodeSet& operator=(const ZrCodeSet&) = delete;

  // The code of the code set's script; the language is not used here.
  virtual unsigned char GetScript(unsigned char language) const;
  // Maps `ch` of the code set numbered `fromCodeSet` into this code set: as
  // it is from the same number, 0 from the ordering form, otherwise through
  // Unicode (0x007F where this code set lacks the character). Source 0 is
  // taken as the native code set, an uninstalled number as code set 1.
  virtual unsigned short MapFrom(unsigned short ch, unsigned char fromCodeSet) const;

  // The case-mapping properties of `ch` of this code set for `language`
  // (its language variant where it has one), or null.
  ZrUnicodeProps* GetUnicodeProps(unsigned short ch, unsigned char language) const;

  unsigned char GetCode() const { return code_; }
  const ZrScript* GetScriptObject() const { return script_; }
  const ZrOrderingTable* GetOrderingTable() const { return ordering_; }
  const ZrMappingTable* GetToUnicode() const { return toUnicode_; }
  const ZrMappingTable* GetFromUnicode() const { return fromUnicode_; }

 private:
  const ZrScript* script_;
  ZrMappingTable* toUnicode_;
  ZrMappingTable* fromUnicode_;
  ZrOrderingTable* ordering_;
  unsigned char code_;
};

// Code set 0, the placeholder of a string without code set; string code
// takes it as the native code set. Maps nothing and has no script.
class ZrNoCodeSet : public ZrCodeSet {
 public:
  ZrNoCodeSet();
  unsigned char GetScript(unsigned char language) const override;
  unsigned short MapFrom(unsigned short ch, unsigned char fromCodeSet) const override;
};

// Code set 254, the ordering form. The language byte of a string in this
// form carries the script code, with bit 7 set when a key was cut short at a
// change of script.
class ZrOrderCodeSet : public ZrCodeSet {
 public:
  ZrOrderCodeSet();
  unsigned char GetScript(unsigned char language) const override;
  unsigned short MapFrom(unsigned short ch, unsigned char fromCodeSet) const override;
};

#endif
