// Construction and identifiers of the index member paths.
#include "zrindexmp.h"

#include <new>

#include "zrerrcodes.h"

const ZrClassIdentifier ZrIndexMP::ClassIdentifier(0, 35, nullptr);
const ZrClassIdentifier ZrIndexTypeMP::ClassIdentifier(0, 36, nullptr);
const ZrClassIdentifier ZrIndexFulltextMP::ClassIdentifier(0, 42, nullptr);
const ZrClassIdentifier ZrIndexClassMP::ClassIdentifier(0, 45, nullptr);
const ZrClassIdentifier ZrIndexCompoundMP::ClassIdentifier(0, 46, nullptr);
const ZrClassIdentifier ZrIndexRefMP::ClassIdentifier(0, 47, nullptr);

ZrIndexMP::ZrIndexMP(ZrMetaClass* desc, ZrIndexMP* parent, unsigned long accessPath)
    : class_(desc), parent_(parent), accessPath_(accessPath) {}
ZrIndexMP::~ZrIndexMP() = default;
const ZrClassIdentifier& ZrIndexMP::GetClassIdentifier() const { return ClassIdentifier; }
ZrMember* ZrIndexMP::GetMember() { return member_; }
void* ZrIndexMP::GetIndexForResource(ZrTransactionResource*) { return nullptr; }

const ZrClassIdentifier& ZrIndexTypeMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexRefMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexClassMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexFulltextMP::GetClassIdentifier() const { return ClassIdentifier; }
int ZrIndexMP::AddSubPath(ZrIndexMP*) { return ERR_ZR_NOT_IMPLEMENTED; }

ZrIndexCompoundMP::ZrIndexCompoundMP(ZrMetaClass* desc, ZrIndexMP* parent) : ZrIndexMP(desc, parent, 0) {}
ZrIndexCompoundMP::~ZrIndexCompoundMP() = default;  // the component set deletes its paths
const ZrClassIdentifier& ZrIndexCompoundMP::GetClassIdentifier() const { return ClassIdentifier; }
int ZrIndexCompoundMP::AddSubPath(ZrIndexMP* path) { return components_.Append(path); }

ZrIndexClassMP::~ZrIndexClassMP() { delete subPath_; }
int ZrIndexClassMP::AddSubPath(ZrIndexMP* path) {
  if (subPath_ != nullptr) return ERR_ZR_NOT_ALLOWED;
  subPath_ = path;
  return 0;
}

ZrIndexMP* ZrIndexMP::CopyInto(ZrIndexMP* copy) const {
  if (copy == nullptr) return nullptr;
  copy->entry_ = entry_;
  copy->logicalNumber_ = logicalNumber_;
  copy->member_ = member_;
  copy->flags_ = flags_;
  copy->orderFlags_ = orderFlags_;
  copy->keyLength_ = keyLength_;
  copy->maintenance_ = maintenance_;
  copy->extractor_ = extractor_;
  copy->parameters_ = parameters_;
  return copy;
}

ZrIndexMP* ZrIndexTypeMP::Clone(ZrIndexMP* parent) {
  return CopyInto(new (std::nothrow) ZrIndexTypeMP(class_, parent, accessPath_));
}

ZrIndexMP* ZrIndexRefMP::Clone(ZrIndexMP* parent) {
  return CopyInto(new (std::nothrow) ZrIndexRefMP(class_, parent, accessPath_));
}

ZrIndexMP* ZrIndexFulltextMP::Clone(ZrIndexMP* parent) {
  return CopyInto(new (std::nothrow) ZrIndexFulltextMP(class_, parent, accessPath_));
}

ZrIndexMP* ZrIndexClassMP::Clone(ZrIndexMP* parent) {
  auto* copy = static_cast<ZrIndexClassMP*>(CopyInto(new (std::nothrow) ZrIndexClassMP(class_, parent, accessPath_)));
  if (copy == nullptr || subPath_ == nullptr) return copy;
  copy->subPath_ = subPath_->Clone(copy);
  if (copy->subPath_ == nullptr) {
    delete copy;
    return nullptr;
  }
  return copy;
}

ZrIndexMP* ZrIndexCompoundMP::Clone(ZrIndexMP* parent) {
  auto* copy = static_cast<ZrIndexCompoundMP*>(CopyInto(new (std::nothrow) ZrIndexCompoundMP(class_, parent)));
  if (copy == nullptr) return nullptr;
  ZrIndexMP* component = nullptr;
  for (long i = 0; GetComponent(component, i, ZrSTART) == 0 && component != nullptr; ++i) {
    ZrIndexMP* part = component->Clone(copy);
    if (part == nullptr || copy->components_.Append(part) != 0) {
      delete part;
      delete copy;
      return nullptr;
    }
  }
  return copy;
}
