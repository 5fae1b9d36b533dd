// Copying and cloning of descriptions. A clone is a detached, unsaved
// snapshot made with the default constructor of its kind: it belongs to no
// database, is not linked and has no own handle. Names and plain values are
// copied, contained descriptions (members, inherit entries, index
// descriptions) are cloned so the clone owns them, and the meta type
// handles are shared. Resolved class ids, the own class id, creation time,
// description attributes and the hooks of a class are left to linking and
// storing of the clone.
#include <new>

#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"

namespace {

// A new description of kind T; null when memory is short.
template <typename T>
T* Fresh() {
  return new (std::nothrow) T;
}

// A new description of kind T with `source` copied into it; null when the
// copy fails.
template <typename T>
ZrMetaType* CloneByCopy(ZrMetaType* source) {
  T* clone = Fresh<T>();
  if (clone != nullptr && source->Copy(clone) == nullptr) {
    delete clone;
    return nullptr;
  }
  return clone;
}

// Appends a clone of each element of `from`, in position order, with
// `append`; false as soon as one cannot be cloned or appended (the clone
// that was not taken is deleted).
template <typename T, typename Append>
bool AppendClones(ZrDictSet& from, Append append) {
  for (uint32_t i = 0; i < from.GetNum(); ++i) {
    T* element = static_cast<T*>(from.ElementAt(static_cast<long>(i)));
    if (element == nullptr) continue;
    T* clone = element->Clone();
    if (clone == nullptr) return false;
    if (append(clone) != 0) {
      delete clone;
      return false;
    }
  }
  return true;
}

// Takes the elements of `set` after its first `keep` out again and
// forgets them, as the set does with the elements it clears.
void DropFrom(ZrDictSet& set, uint32_t keep) {
  while (set.GetNum() > keep) {
    ZrObject* element = set.ElementAt(static_cast<long>(set.GetNum() - 1));
    if (element == nullptr || set.Remove(element) != 0) return;
    element->Forget(nullptr, nullptr);
  }
}

// A new member of kind T with the base values of `source`.
template <typename T>
T* CloneMember(ZrMember* source) {
  T* clone = Fresh<T>();
  if (clone != nullptr) clone->ZrMember::Copy(source);
  return clone;
}

}  // namespace

// ---- Meta types

ZrMetaType* ZrMetaClass::Copy(ZrMetaType* target) {
  // A class copied into itself holds all it would copy already; appending
  // clones of its own sets while walking them would fill them up.
  if (target == this) return target;
  if (ZrMetaType::Copy(target) == nullptr) return nullptr;
  ZrMetaClass* cls = target->Cast2ZrMetaClass();
  if (cls == nullptr) return target;
  const uint32_t members = cls->members_.GetNum();
  const uint32_t inherits = cls->inherits_.GetNum();
  // A member or base that cannot be cloned (no memory) fails the copy, and
  // the clones appended so far go again: a class copied without one of
  // them would describe other objects.
  if (!AppendClones<ZrMember>(members_, [cls](ZrMember* m) { return cls->AppendMember(m); }) ||
      !AppendClones<ZrInherit>(inherits_, [cls](ZrInherit* i) { return cls->AppendInherit(i); })) {
    DropFrom(cls->members_, members);
    DropFrom(cls->inherits_, inherits);
    return nullptr;
  }
  cls->classType_ = classType_;
  cls->classAttr_ = classAttr_;
  return target;
}

ZrMetaType* ZrMetaNonPersClass::Clone() { return CloneByCopy<ZrMetaNonPersClass>(this); }

ZrMetaType* ZrMetaPersClass::Copy(ZrMetaType* target) {
  if (target == this) return target;
  ZrMetaClass* cls = target != nullptr ? target->Cast2ZrMetaClass() : nullptr;
  const uint32_t members = cls != nullptr ? cls->Members().GetNum() : 0;
  const uint32_t inherits = cls != nullptr ? cls->Inherits().GetNum() : 0;
  if (ZrMetaClass::Copy(target) == nullptr) return nullptr;
  ZrMetaPersClass* pers = target->Cast2ZrMetaPersClass();
  if (pers == nullptr) return target;
  // An index that cannot be cloned (no memory, an entry nested in itself)
  // fails the copy: a class copied without it would lose the index. The
  // members and bases copied before it go again with the indexes.
  const uint32_t indexes = pers->idxDescs_.GetNum();
  if (!AppendClones<ZrIndexDesc>(idxDescs_, [pers](ZrIndexDesc* d) { return pers->AppendIdxDesc(d); })) {
    DropFrom(pers->idxDescs_, indexes);
    DropFrom(pers->Members(), members);
    DropFrom(pers->Inherits(), inherits);
    return nullptr;
  }
  return target;
}

ZrMetaType* ZrMetaPersClass::Clone() { return CloneByCopy<ZrMetaPersClass>(this); }

ZrMetaType* ZrMetaPersContainer::Clone() {
  ZrMetaPersContainer* clone = Fresh<ZrMetaPersContainer>();
  if (clone == nullptr) return nullptr;
  if (ZrMetaPersClass::Copy(clone) == nullptr) {
    delete clone;
    return nullptr;
  }
  clone->elementHandle_ = elementHandle_;
  clone->linkName_ = linkName_;
  clone->setType_ = setType_;
  return clone;
}

ZrMetaType* ZrMetaOnDemand::Clone() {
  ZrMetaOnDemand* clone = Fresh<ZrMetaOnDemand>();
  if (clone == nullptr) return nullptr;
  ZrMetaType::Copy(clone);
  clone->linkName_ = linkName_;
  clone->targetHandle_ = targetHandle_;
  return clone;
}

ZrMetaType* ZrMetaContainer::Copy(ZrMetaType* target) {
  if (ZrMetaType::Copy(target) == nullptr) return nullptr;
  ZrMetaContainer* container = target->Cast2ZrMetaContainer();
  if (container == nullptr) return target;
  container->linkName_ = linkName_;
  container->itemAccessMethod_ = itemAccessMethod_;
  return target;
}

ZrMetaType* ZrMetaSet::Copy(ZrMetaType* target) {
  if (ZrMetaContainer::Copy(target) == nullptr) return nullptr;
  ZrMetaSet* set = target->Cast2ZrMetaSet();
  if (set != nullptr) set->setType_ = setType_;
  return target;
}

namespace {

// The set clones that share their element handle: container copy, set
// type (through the set copy) and the handle.
template <typename T>
ZrMetaType* CloneSet(T* source, ZrMetaTypeHandle* element, void (*share)(T*, ZrMetaTypeHandle*)) {
  T* clone = Fresh<T>();
  if (clone == nullptr) return nullptr;
  source->ZrMetaSet::Copy(clone);
  share(clone, element);
  return clone;
}

}  // namespace

ZrMetaType* ZrMetaPersClassSet::Clone() {
  return CloneSet<ZrMetaPersClassSet>(this, elementHandle_,
                                      [](ZrMetaPersClassSet* c, ZrMetaTypeHandle* h) { c->elementHandle_ = h; });
}

ZrMetaType* ZrMetaNonPersClassSet::Clone() {
  return CloneSet<ZrMetaNonPersClassSet>(
      this, elementHandle_, [](ZrMetaNonPersClassSet* c, ZrMetaTypeHandle* h) { c->elementHandle_ = h; });
}

ZrMetaType* ZrMetaOnDemandSet::Clone() {
  return CloneSet<ZrMetaOnDemandSet>(this, elementHandle_,
                                     [](ZrMetaOnDemandSet* c, ZrMetaTypeHandle* h) { c->SetElementHandle(h); });
}

ZrMetaType* ZrMetaContainerSet::Clone() {
  return CloneSet<ZrMetaContainerSet>(this, elementHandle_,
                                      [](ZrMetaContainerSet* c, ZrMetaTypeHandle* h) { c->SetElementHandle(h); });
}

ZrMetaType* ZrMetaTypeSet::Clone() {
  ZrMetaTypeSet* clone = Fresh<ZrMetaTypeSet>();
  if (clone == nullptr) return nullptr;
  ZrMetaSet::Copy(clone);
  clone->typeId_ = typeId_;
  return clone;
}

ZrMetaType* ZrMetaBasicType::Clone() {
  ZrMetaBasicType* clone = Fresh<ZrMetaBasicType>();
  if (clone == nullptr) return nullptr;
  ZrMetaType::Copy(clone);
  clone->SetTypeId(GetTypeId());
  return clone;
}

// ---- Members

ZrMember* ZrContainerMember::Clone() {
  ZrContainerMember* clone = CloneMember<ZrContainerMember>(this);
  if (clone != nullptr) clone->SetResolvedType(GetResolvedType());
  return clone;
}

ZrMember* ZrOnDemandMember::Clone() {
  ZrOnDemandMember* clone = CloneMember<ZrOnDemandMember>(this);
  if (clone != nullptr) clone->SetResolvedType(GetResolvedType());
  return clone;
}

ZrMember* ZrPersClassMember::Clone() {
  ZrPersClassMember* clone = CloneMember<ZrPersClassMember>(this);
  if (clone != nullptr) clone->SetResolvedType(GetResolvedType());
  return clone;
}

ZrMember* ZrNonPersClassMember::Clone() {
  ZrNonPersClassMember* clone = CloneMember<ZrNonPersClassMember>(this);
  if (clone != nullptr) clone->SetResolvedType(GetResolvedType());
  return clone;
}

ZrMember* ZrTypeMember::Clone() {
  ZrTypeMember* clone = CloneMember<ZrTypeMember>(this);
  if (clone != nullptr) clone->typeId_ = typeId_;
  return clone;
}
