// The named extractor, its base slots and its factory.
#include "zrkeyext.h"

#include <cstring>
#include <new>

#include "zrerrcodes.h"
#include "zrgenkeyext.h"
#include "zridxstr.h"

ZrIndexKeyExtractor::ZrIndexKeyExtractor(const ZrString& name) : name_(name) {}

ZrIndexKeyExtractor::~ZrIndexKeyExtractor() = default;

const ZrString& ZrIndexKeyExtractor::GetName() const { return name_; }

// Whatever `stream` pointed to before is overwritten without being freed; when the allocation
// fails it is left null beside the error code.
int ZrIndexKeyExtractor::CreateKeyStream(ZrIndexDataStream*& stream) {
  stream = new (std::nothrow) ZrMultipleIndexDataStream(1);
  return stream != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

// Both base fills leave the stream and the parameters untouched, in step with the zeros that the
// two CanFill queries return.
int ZrIndexKeyExtractor::FillKeyStream(ZrPersClassBuffer*, ZrMetaTypeHandle*, ZrMemberPath*, ZrIndexDataStream&,
                                       ZrParameterSet&, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrIndexKeyExtractor::FillKeyStream(ZrObject*, ZrMetaTypeHandle*, ZrMemberPath*, ZrIndexDataStream&,
                                       ZrParameterSet&, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrIndexKeyExtractor::CanFillFromBuffer() const { return 0; }

int ZrIndexKeyExtractor::CanFillFromObject() const { return 0; }

// A null result means either an unknown name or a failed allocation; the caller cannot tell which.
ZrIndexKeyExtractor* ZrIndexKeyExtractor::Create(const ZrString& name) {
  // strcmp must not get a null pointer, so a name without text is compared as "" and yields null.
  const char* text = name.StrGet() != nullptr ? name.StrGet() : "";
  // The match is exact and case-sensitive: "Generic" gives null.
  if (std::strcmp(text, "generic") != 0) return nullptr;
  return new (std::nothrow) GenericIndexKeyExtractor;
}
