// The typed lists of the code-set library, all contiguous arrays: 16-bit
// characters or weights (2-byte elements), and pointers to languages,
// collation elements and case-mapping entries (pointer-sized elements). The
// builders take a list of values ended by 0 or null, as the built-in data
// are written.
#ifndef ZRINTLLIST_H
#define ZRINTLLIST_H

#include <cstdint>

#include "zrvarray.h"

class ZrLanguage;
class ZrOrdering;
class ZrUnicodeProps;

// 16-bit characters or collation weights.
class ZrWCharList : public ZrCList {
 public:
  ZrWCharList() : ZrCList(sizeof(unsigned short), 0, nullptr) {}
  // The values up to the first 0.
  explicit ZrWCharList(const unsigned short* values);

  // The value at `index`, 0 past the end.
  unsigned short At(uint32_t index) const;
  int Append(unsigned short value);
};

// Languages; the builder marks every language it receives tailored.
class ZrLanguageList : public ZrCList {
 public:
  ZrLanguageList() : ZrCList(sizeof(ZrLanguage*), 0, nullptr) {}
  // The languages up to the first null, each marked tailored.
  explicit ZrLanguageList(ZrLanguage* const* languages);

  const ZrLanguage* At(uint32_t index) const;  // null past the end
  int Append(const ZrLanguage* language);
};

// Collation elements, which the list does not own.
class ZrOrderingList : public ZrCList {
 public:
  ZrOrderingList() : ZrCList(sizeof(ZrOrdering*), 0, nullptr) {}
  // The elements up to the first null.
  explicit ZrOrderingList(const ZrOrdering* const* elements);

  const ZrOrdering* At(uint32_t index) const;  // null past the end
  int Append(const ZrOrdering* element);
};

// Case-mapping entries; whoever fills the list says who owns them.
class ZrUnicodePropsList : public ZrCList {
 public:
  ZrUnicodePropsList() : ZrCList(sizeof(ZrUnicodeProps*), 0, nullptr) {}
  // The entries up to the first null.
  explicit ZrUnicodePropsList(ZrUnicodeProps* const* entries);

  ZrUnicodeProps* At(uint32_t index) const;  // null past the end
  int Append(ZrUnicodeProps* entry);
};

#endif
