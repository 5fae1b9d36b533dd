// The named extractor and its factory.
#include "zrkeyext.h"

#include <cstring>
#include <new>

ZrIndexKeyExtractor::ZrIndexKeyExtractor(const ZrString& name) : name_(name) {}

ZrIndexKeyExtractor::~ZrIndexKeyExtractor() = default;

const ZrString& ZrIndexKeyExtractor::GetName() const { return name_; }

ZrIndexKeyExtractor* ZrIndexKeyExtractor::Create(const ZrString& name) {
  const char* text = name.StrGet() != nullptr ? name.StrGet() : "";
  if (std::strcmp(text, "generic") != 0) return nullptr;
  return new (std::nothrow) ZrIndexKeyExtractor(name);
}
