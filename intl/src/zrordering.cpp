// Collation elements and the ordering tables that find them. An element
// copies the lists it is given and owns the copies; the elements those lists
// point to belong to the library and are shared between tables.
#include "zrordering.h"

namespace {

// Copies `source` into `target` when given; 1 when it was given.
unsigned short CopyWhenGiven(ZrCList& target, const ZrCList* source) {
  if (source == nullptr) return 0;
  target.Copy(source);
  return 1;
}

}  // namespace

ZrOrdering::ZrOrdering(unsigned short weight, const ZrWCharList* followCharacters,
                       const ZrOrderingList* followElements, const ZrWCharList* expansion,
                       const ZrLanguageList* languages, const ZrOrderingList* variants,
                       const ZrScript* script)
    : script_(script),
      pageTable_(nullptr),
      weight_(weight),
      hasContractions_(0),
      hasVariants_(0),
      hasExpansion_(0) {
  if (followCharacters != nullptr) {
    hasContractions_ = CopyWhenGiven(followCharacters_, followCharacters);
    CopyWhenGiven(followElements_, followElements);
  }
  hasExpansion_ = CopyWhenGiven(expansion_, expansion);
  if (languages != nullptr) {
    hasVariants_ = CopyWhenGiven(languages_, languages);
    CopyWhenGiven(variants_, variants);
  }
}

ZrOrdering::ZrOrdering(const ZrOrderingTable* pageTable)
    : script_(nullptr),
      pageTable_(pageTable),
      weight_(0),
      hasContractions_(0),
      hasVariants_(0),
      hasExpansion_(0) {}

ZrOrderingTable::ZrOrderingTable(const ZrOrdering* const elements[256]) {
  for (int i = 0; i < 256; ++i) elements_[i] = elements[i];
}

const ZrOrdering* ZrSimpleOrderingTable::Lookup(unsigned short ch) const {
  return elements_[ch & 0xFF];
}

const ZrOrdering* ZrDoubleOrderingTable::Lookup(unsigned short ch) const {
  const ZrOrdering* page = elements_[ch >> 8];
  if (page == nullptr || page->GetPageTable() == nullptr) return nullptr;
  return page->GetPageTable()->Lookup(ch);
}
