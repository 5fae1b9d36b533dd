// Clones of index descriptions, definitions and entries: detached copies
// with the names, key flags and (recursively cloned) inner entries; the
// declaring class id and the fixed part length are set again when the
// clone is linked and prepared.
#include <new>

#include "zridxdesc.h"

namespace {

// Makes a default-constructed entry, not tied to a base, and lets Copy fill the fields common to
// all entry kinds. The Clone methods add what their own class holds. Null when memory runs out.
template <typename T>
T* CloneEntry(ZrIdxEntry* source) {
  T* clone = new (std::nothrow) T;
  if (clone != nullptr) source->Copy(clone);
  return clone;
}

}  // namespace

ZrIdxEntry* ZrIdxMemberEntry::Clone() {
  ZrIdxMemberEntry* clone = CloneEntry<ZrIdxMemberEntry>(this);
  if (clone != nullptr) clone->memberName_ = memberName_;
  return clone;
}

// A clone whose inner entry, component or parameter could not be cloned or
// taken (no memory, or an entry nested in itself) is no clone: null.
ZrIdxEntry* ZrIdxClassEntry::Clone() {
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return nullptr;
  ZrIdxClassEntry* clone = CloneEntry<ZrIdxClassEntry>(this);
  if (clone == nullptr) return nullptr;
  clone->memberName_ = memberName_;
  if (subEntry_ != nullptr && (clone->subEntry_ = subEntry_->Clone()) == nullptr) {
    delete clone;
    return nullptr;
  }
  return clone;
}

ZrIdxEntry* ZrIdxCompoundEntry::Clone() {
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return nullptr;
  ZrIdxCompoundEntry* clone = CloneEntry<ZrIdxCompoundEntry>(this);
  if (clone == nullptr) return nullptr;
  for (uint32_t i = 0; i < components_.GetNum(); ++i) {
    ZrIdxEntry* component = nullptr;
    if (components_.Get(&component, static_cast<long>(i), ZrSTART) != 0 || component == nullptr) continue;
    ZrIdxEntry* copy = component->Clone();
    if (copy == nullptr || clone->Append(copy) != 0) {
      delete copy;
      delete clone;
      return nullptr;
    }
  }
  return clone;
}

ZrIdxEntry* ZrIdxFulltextEntry::Clone() {
  ZrIdxFulltextEntry* clone = CloneEntry<ZrIdxFulltextEntry>(this);
  if (clone == nullptr) return nullptr;
  clone->memberName_ = memberName_;
  for (uint32_t i = 0; i < parameters_.GetNum(); ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    if (parameters_.Element(i, name, value) == 0 && clone->parameters_.Append(*name, *value, 1) != 0) {
      delete clone;
      return nullptr;
    }
  }
  return clone;
}

ZrIdxDesc* ZrIdxDesc::Clone() {
  ZrIdxDesc* clone = new (std::nothrow) ZrIdxDesc;
  if (clone == nullptr) return nullptr;
  clone->linkName_ = linkName_;
  clone->indexName_ = indexName_;
  clone->serviceName_ = serviceName_;
  // A definition whose first entry cannot be cloned is no clone either:
  // without its entry it would prepare as an index with no key.
  ZrIdxEntry* first = nullptr;
  if (GetIdxEntry(first) == 0 && first != nullptr) {
    ZrIdxEntry* copy = first->Clone();
    if (copy == nullptr || clone->AppendIdxEntry(copy) != 0) {
      delete copy;
      delete clone;
      return nullptr;
    }
  }
  return clone;
}

ZrIndexDesc* ZrIndexDesc::Clone() {
  ZrIndexDesc* clone = new (std::nothrow) ZrIndexDesc;
  if (clone == nullptr) return nullptr;
  clone->indexName_ = indexName_;
  if (desc_ != nullptr && (clone->desc_ = desc_->Clone()) == nullptr) {
    delete clone;
    return nullptr;
  }
  return clone;
}
