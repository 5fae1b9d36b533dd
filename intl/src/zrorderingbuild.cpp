// The built-in collation elements, made from the data tables in an order
// that keeps every list built before the element that copies it.
#include "zrorderingbuild.h"

#include <cstddef>
#include <new>

#include "zrlngcxt.h"
#include "zrorderingdata.h"

namespace zrintl {

namespace {

// The Unicode pages that have collation data, and their place in pages_.
const unsigned char kPages[5] = {0x00, 0x01, 0x02, 0x20, 0x21};

int PageIndex(unsigned char high) {
  for (int i = 0; i < 5; ++i)
    if (kPages[i] == high) return i;
  return -1;
}

const int kMostVariants = 8;  // the data have at most six per character

}  // namespace

ZrBuiltInOrdering::ZrBuiltInOrdering(ZrLanguage* const languages[15]) {
  for (auto& page : pages_)
    for (const ZrOrdering*& element : page) element = nullptr;
  made_.reserve(static_cast<size_t>(kOrderingElementCount + 3 * kOrderingVariantCount));

  int variant = 0;
  for (int i = 0; i < kOrderingElementCount; ++i) {
    const ZrOrderingData& data = kOrderingElements[i];
    // The character's variants lie together in the sorted variant data.
    int first = variant;
    while (variant < kOrderingVariantCount && kOrderingVariants[variant].character == data.character)
      ++variant;
    const ZrOrdering* element =
        MakeElement(data, &kOrderingVariants[first], variant - first, languages);
    int page = PageIndex(static_cast<unsigned char>(data.character >> 8));
    if (page >= 0) pages_[page][data.character & 0xFF] = element;
  }
}

ZrBuiltInOrdering::~ZrBuiltInOrdering() {
  for (size_t i = made_.size(); i > 0; --i) delete made_[i - 1];
}

const ZrOrdering* ZrBuiltInOrdering::Keep(ZrOrdering* element) {
  if (element != nullptr) made_.push_back(element);
  return element;
}

// A language's variant: its own weight, expansion, or the characters that
// contract with it and the two-letter elements they give.
const ZrOrdering* ZrBuiltInOrdering::MakeVariant(const ZrOrderingVariantData& data) {
  const ZrOrdering* results[3] = {};
  unsigned short follow[3] = {};
  for (int i = 0; i < 2 && data.follow[i] != 0; ++i) {
    follow[i] = data.follow[i];
    results[i] = Keep(new (std::nothrow) ZrOrdering(data.followWeight[i], nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr));
  }
  ZrWCharList followCharacters(follow);
  ZrOrderingList followElements(results);
  const unsigned short expansionWeights[2] = {data.expansion, 0};
  ZrWCharList expansion(expansionWeights);
  return Keep(new (std::nothrow) ZrOrdering(
      data.weight, follow[0] != 0 ? &followCharacters : nullptr,
      follow[0] != 0 ? &followElements : nullptr, data.expansion != 0 ? &expansion : nullptr,
      nullptr, nullptr, nullptr));
}

const ZrOrdering* ZrBuiltInOrdering::MakeElement(const ZrOrderingData& data,
                                                 const ZrOrderingVariantData* variants,
                                                 int variantCount,
                                                 ZrLanguage* const languages[15]) {
  ZrLanguage* variantLanguages[kMostVariants + 1] = {};
  const ZrOrdering* variantElements[kMostVariants + 1] = {};
  int count = 0;
  for (int i = 0; i < variantCount && count < kMostVariants; ++i) {
    const ZrOrdering* element = MakeVariant(variants[i]);
    if (element == nullptr) continue;
    variantLanguages[count] = languages[variants[i].language];
    variantElements[count] = element;
    ++count;
  }
  // The language list marks its languages tailored.
  ZrLanguageList languageList(count > 0 ? variantLanguages : nullptr);
  ZrOrderingList variantList(variantElements);
  const unsigned short expansionWeights[2] = {data.expansion, 0};
  ZrWCharList expansion(expansionWeights);
  return Keep(new (std::nothrow) ZrOrdering(
      data.weight, nullptr, nullptr, data.expansion != 0 ? &expansion : nullptr,
      count > 0 ? &languageList : nullptr, count > 0 ? &variantList : nullptr, nullptr));
}

const ZrOrdering* const* ZrBuiltInOrdering::Page(unsigned char high) const {
  int page = PageIndex(high);
  return page >= 0 ? pages_[page] : nullptr;
}

const ZrOrdering* ZrBuiltInOrdering::ElementOf(unsigned short ch) const {
  int page = PageIndex(static_cast<unsigned char>(ch >> 8));
  return page >= 0 ? pages_[page][ch & 0xFF] : nullptr;
}

const ZrOrdering* const* ZrBuiltInOrdering::ForCodeSet(const unsigned short list[256]) {
  for (int i = 0; i < 256; ++i) forCodeSet_[i] = ElementOf(list[i]);
  return forCodeSet_;
}

}  // namespace zrintl
