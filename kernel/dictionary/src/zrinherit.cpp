// Inheritance descriptions: construction, static filling, linking of the
// base class through the dictionary, and the searches of a class hierarchy
// (derivation test, a class by name).
#include "zrinherit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"

// Links a class to its base classes through the dictionary and searches the resulting hierarchy
// upwards. An inherit entry starts out with a base name, a class id or both; Link has the
// dictionary resolve them and keeps the handle of the class found. The searches link entries on
// demand, assigning them to the dictionary of the derived class first because Link needs one. A
// search can therefore change the entries it passes, and it skips a base that cannot be resolved.
const char* const ZrRootClassName = "ZrObject";

const ZrClassIdentifier ZrInherit::ClassIdentifier(0, 21, nullptr);

namespace {

// Dictionary running-mode bit: linking, preparing or comparing runs.
const unsigned short kLinkingMode = 0x4000;

// The class description an inherit entry's handle leads to, null when
// there is none (yet).
ZrMetaClass* BaseClassOf(ZrInherit* inherit) {
  // Each step may be missing: no handle before linking, no description behind the handle, or a
  // description that is not a class.
  ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

// Assigns the entry to the class's dictionary when it has no database or
// identity yet, links it and answers the class its handle then leads to.
ZrMetaClass* LinkedBaseClassOf(ZrMetaClass* cls, ZrInherit* inherit) {
  ZrMetaClass* base = BaseClassOf(inherit);
  if (base != nullptr) return base;
  if (inherit->GetBase() == nullptr || (inherit->GetObjectId() == ZrObjId()) != 0)
    inherit->Assign(cls->GetBase(), nullptr);
  // The result is not needed: after a failure the handle still leads nowhere and the next line
  // answers null.
  inherit->Link(0);
  return BaseClassOf(inherit);
}

}  // namespace

ZrInherit::ZrInherit() = default;
ZrInherit::ZrInherit(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrInherit::~ZrInherit() = default;
const ZrClassIdentifier& ZrInherit::GetClassIdentifier() const { return ClassIdentifier; }

// Copies the kind and the base name alone. The clone has no class id, handle or dictionary, so it
// must be assigned before it can be linked, and is then resolved by name.
ZrInherit* ZrInherit::Clone() {
  auto* clone = new (std::nothrow) ZrInherit;
  if (clone == nullptr) return nullptr;
  clone->kind_ = kind_;
  clone->baseName_ = baseName_;
  return clone;
}

// With check 0 the entry is resolved and its handle set. With any other value nothing in the entry
// changes: the class the dictionary finds now is compared with the one held, and the check goes on
// into that class.
int ZrInherit::Link(short check) {
  ZrBase* base = GetBase();
  ZrClassDict* dict = base != nullptr ? base->cast2ZrClassDict() : nullptr;
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  // An entry without a base name has nothing to link and counts as success.
  if (baseName_.IsEmpty()) return 0;

  // Links can nest, so only the call that switched the mode on switches it off; otherwise an inner
  // link would end the mode for the outer one.
  bool wasLinking = (dict->GetRunningMode() & kLinkingMode) != 0;
  dict->SetRunningMode(kLinkingMode);
  ZrMetaType* found = nullptr;
  // An entry that names no class id (number 0) is resolved by its name.
  ZrClassId id = baseClassId_.number != 0 ? baseClassId_ : _ZrNoClassId;
  int result = dict->ResolveClassName(found, id, baseName_, 1);
  // Done before the result is looked at, so that a failed lookup restores the mode too.
  if (!wasLinking) dict->ResetRunningMode(kLinkingMode);
  if (result < 0) return result;
  if (found == nullptr) return ERR_ZR_NO_CLASS;

  if (check == 0) {
    // A class id that was already recorded is kept; only an entry resolved by name takes over the
    // id.
    if (baseClassId_.number == 0) baseClassId_ = id;
    baseHandle_ = found->GetOwnHandle();
    return 0;
  }
  ZrMetaType* held = baseHandle_ != nullptr ? baseHandle_->GetClassDesc() : nullptr;
  if (held == nullptr) return ERR_ZR_NO_CLASS;
  if (held != found) return ERR_ZR_ALREADY_LINKED;
  bool classKind = found->Cast2ZrMetaPersClass() != nullptr || found->Cast2ZrMetaNonPersClass() != nullptr;
  if (!classKind || held->Cast2ZrMetaClass() == nullptr) return ERR_ZR_WRONG_DESC_KIND;
  return found->Link(1);
}

// Name and class id stay, so a later Link can resolve the entry again.
void ZrInherit::Unlink() { baseHandle_ = nullptr; }

int ZrInherit::ReadStaticDesc(const ZrStaticInherit* entry) {
  kind_ = entry->kind;
  // Parts missing from the static entry leave the current values alone.
  if (entry->classIdentifier != nullptr) baseClassId_ = entry->classIdentifier->GetLocalClassId();
  if (entry->className != nullptr) baseName_ = ZrString(entry->className);
  return 0;
}

namespace {

// A base already searched on this walk; the inheritance of classes made
// by applications may lead back to a class on the walk (a class naming
// itself or a derived class as its base), and a base reached twice gives
// the same answer as the first time.
bool Searched(std::vector<ZrMetaClass*>& searched, ZrMetaClass* cls) {
  if (std::find(searched.begin(), searched.end(), cls) != searched.end()) return true;
  searched.push_back(cls);
  return false;
}

int IsDerivedFrom(ZrMetaClass* cls, ZrClassId& id, unsigned short sameVersion, std::vector<ZrMetaClass*>& searched) {
  uint32_t count = cls->GetNumInherit();
  for (uint32_t i = 0; i < count; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0 || inherit == nullptr) continue;
    ZrMetaClass* base = LinkedBaseClassOf(cls, inherit);
    if (base == nullptr) continue;
    ZrMetaTypeHandle* handle = base->GetOwnHandle();
    ZrClassId baseId = handle != nullptr ? handle->GetDescId() : ZrClassId(0xFFFF, 0xFFFF);
    if (baseId.number == id.number) {
      if (sameVersion == 0) return 1;
      return baseId.version == id.version ? 1 : 0;
    }
    if (Searched(searched, base)) continue;
    if (IsDerivedFrom(base, id, sameVersion, searched) == 1) return 1;
  }
  return 0;
}

ZrMetaClass* FindClassInHierarchy(ZrMetaClass* cls, const ZrString& name, std::vector<ZrMetaClass*>& searched) {
  if (cls == nullptr) return nullptr;
  if (std::strcmp(cls->GetName().StrGet(), name.StrGet()) == 0) return cls;
  if (Searched(searched, cls)) return nullptr;
  uint32_t count = cls->GetNumInherit();
  for (uint32_t i = 0; i < count; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0 || inherit == nullptr) continue;
    if (BaseClassOf(inherit) == nullptr) {
      if (inherit->GetBase() == nullptr || (inherit->GetObjectId() == ZrObjId()) != 0)
        inherit->Assign(cls->GetBase(), nullptr);
      inherit->Link(0);
    }
    ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
    if (handle == nullptr) continue;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 1);
    ZrMetaClass* found = FindClassInHierarchy(desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr, name, searched);
    if (found != nullptr) return found;
  }
  return nullptr;
}

}  // namespace

int ZrMetaClass::IsDerivedFrom(ZrClassId& id, unsigned short sameVersion) {
  std::vector<ZrMetaClass*> searched{this};
  return ::IsDerivedFrom(this, id, sameVersion, searched);
}

ZrMetaClass* FindClassInHierarchy(ZrMetaClass* cls, const ZrString& name) {
  std::vector<ZrMetaClass*> searched;
  return FindClassInHierarchy(cls, name, searched);
}
