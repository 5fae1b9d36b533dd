// Builds the built-in collation elements from their data when the library
// loads: each language variant and contraction before the element that
// copies the lists naming it, and the lists of languages, which mark those
// languages tailored. Holds the elements until the library unloads.
#ifndef ZRORDERINGBUILD_H
#define ZRORDERINGBUILD_H

#include <vector>

#include "zrordering.h"
#include "zrorderingdata.h"

namespace zrintl {

class ZrBuiltInOrdering {
 public:
  // `languages` are the built-in languages by code (1 to 14).
  explicit ZrBuiltInOrdering(ZrLanguage* const languages[15]);
  ~ZrBuiltInOrdering();
  ZrBuiltInOrdering(const ZrBuiltInOrdering&) = delete;
  ZrBuiltInOrdering& operator=(const ZrBuiltInOrdering&) = delete;

  // The elements of one Unicode page (null where a character has none).
  const ZrOrdering* const* Page(unsigned char high) const;
  // The elements of the bytes of an 8-bit code set, by its to-Unicode list;
  // valid until the next call.
  const ZrOrdering* const* ForCodeSet(const unsigned short list[256]);

 private:
  const ZrOrdering* ElementOf(unsigned short ch) const;
  // Keeps a new element; null when it could not be made.
  const ZrOrdering* Keep(ZrOrdering* element);
  const ZrOrdering* MakeVariant(const ZrOrderingVariantData& data);
  const ZrOrdering* MakeElement(const ZrOrderingData& data, const ZrOrderingVariantData* variants,
                                int variantCount, ZrLanguage* const languages[15]);

  std::vector<ZrOrdering*> made_;  // in order of construction
  const ZrOrdering* pages_[5][256];
  const ZrOrdering* forCodeSet_[256];
};

}  // namespace zrintl

#endif
