// Lookup of descriptions by name in the dictionary of a base.
#include "zrlookupname.h"

#include <string>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrnoclass.h"

namespace {

// Turns class names into descriptions from a base's dictionary. The set and on-demand lookups
// first build a decorated name from the class name, then go through GetMetaType like the plain
// ones, and a Cast2 call narrows the result to the wanted kind. A null base, a missing dictionary,
// an unknown name and a description of another kind all end in null, so callers cannot tell these
// cases apart. GetClassId does report a missing description by its own value, and GetMemberPos
// works on a description already found.
ZrClassDict* DictOf(ZrBase* base) { return base != nullptr ? base->GetDictionary() : nullptr; }

ZrString Joined(const ZrString& name, const char* middle, const char* suffix) {
  std::string text = name.StrGet();
  text += middle;
  text += suffix;
  return ZrString(text.c_str());
}

// The set name, empty for an unknown set type.
ZrString SetName(const ZrString& className, const char* middle, int setType) {
  // Tested before joining, because appending a null suffix to a std::string is undefined.
  const char* suffix = ZrSetSuffix(setType);
  return suffix != nullptr ? Joined(className, middle, suffix) : ZrString("");
}

}  // namespace

// Null marks an unknown set type, and the set lookups below use it as their validity test.
const char* ZrSetSuffix(int setType) {
  switch (setType) {
    case 1: return "CSet";
    case 2: return "LSet";
    case 3: return "HSet";
    default: return nullptr;
  }
}

ZrString ZrOnDemandName(const ZrString& className) { return Joined(className, "OnDemand", ""); }
// Class "Person" with set type 2 gives "PersonIndirectLSet"; type 4 gives an empty name.
ZrString ZrPersClassSetName(const ZrString& className, int setType) {
  return SetName(className, "Indirect", setType);
}
ZrString ZrOnDemandSetName(const ZrString& className, int setType) {
  return SetName(className, "OnDemand", setType);
}
ZrString ZrNonPersClassSetName(const ZrString& className, int setType) { return SetName(className, "", setType); }

// An empty name, which the set name builders return for an unknown set type, never reaches the
// dictionary. Get reports success as 0; after any other result desc is ignored.
ZrMetaType* GetMetaType(ZrBase* base, const ZrString& name) {
  ZrClassDict* dict = DictOf(base);
  if (dict == nullptr || name.IsEmpty()) return nullptr;
  ZrMetaType* desc = nullptr;
  if (dict->Get(&desc, name) != 0) return nullptr;
  return desc;
}

ZrMetaType* GetMetaType(ZrBase* base, const ZrClassIdentifier& id) {
  ZrClassDict* dict = DictOf(base);
  if (dict == nullptr) return nullptr;
  ZrMetaType* desc = nullptr;
  if (dict->GetDesc(desc, id.GetLocalClassId()) != 0) return nullptr;
  return desc;
}

ZrMetaClass* GetMetaClass(ZrBase* base, const ZrString& name) {
  ZrMetaType* desc = GetMetaType(base, name);
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

ZrMetaPersClass* GetMetaPersClass(ZrBase* base, const ZrString& name) {
  ZrMetaType* desc = GetMetaType(base, name);
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

ZrMetaNonPersClass* GetMetaNonPersClass(ZrBase* base, const ZrString& name) {
  ZrMetaType* desc = GetMetaType(base, name);
  return desc != nullptr ? desc->Cast2ZrMetaNonPersClass() : nullptr;
}

// Takes the plain class name: "Person" is looked up as "PersonOnDemand".
ZrMetaOnDemand* GetMetaOnDemand(ZrBase* base, const ZrString& className) {
  ZrMetaType* desc = GetMetaType(base, ZrOnDemandName(className));
  return desc != nullptr ? desc->Cast2ZrMetaOnDemand() : nullptr;
}

ZrMetaPersClassSet* GetMetaPersClassSet(ZrBase* base, const ZrString& className, int setType) {
  if (ZrSetSuffix(setType) == nullptr) return nullptr;
  ZrMetaType* desc = GetMetaType(base, ZrPersClassSetName(className, setType));
  return desc != nullptr ? desc->Cast2ZrMetaPersClassSet() : nullptr;
}

ZrMetaNonPersClassSet* GetMetaNonPersClassSet(ZrBase* base, const ZrString& className, int setType) {
  if (ZrSetSuffix(setType) == nullptr) return nullptr;
  ZrMetaType* desc = GetMetaType(base, ZrNonPersClassSetName(className, setType));
  return desc != nullptr ? desc->Cast2ZrMetaNonPersClassSet() : nullptr;
}

ZrMetaOnDemandSet* GetMetaOnDemandSet(ZrBase* base, const ZrString& className, int setType) {
  if (ZrSetSuffix(setType) == nullptr) return nullptr;
  ZrMetaType* desc = GetMetaType(base, ZrOnDemandSetName(className, setType));
  return desc != nullptr ? desc->Cast2ZrMetaOnDemandSet() : nullptr;
}

// An unknown name gives _ZrNoClassId, while a description that exists without its own handle gives
// ZrInvalidClassId().
ZrClassId GetClassId(ZrBase* base, const ZrString& name) {
  ZrMetaType* desc = GetMetaType(base, name);
  if (desc == nullptr) return _ZrNoClassId;
  if (desc->GetOwnHandle() == nullptr) return ZrInvalidClassId();
  return desc->GetClassId();
}

// Returns the index of the first member with this name, or -1 for a null class or no match.
// Unreadable members are skipped but still counted: if member 0 fails and member 1 matches, the
// result is 1.
int GetMemberPos(ZrMetaClass* cls, const ZrString& memberName) {
  if (cls == nullptr) return -1;
  for (uint32_t i = 0; i < cls->GetNumMember(); ++i) {
    ZrMember* member = nullptr;
    if (cls->GetMember(member, static_cast<long>(i), ZrSTART) != 0 || member == nullptr) continue;
    if (member->GetName() == memberName) return static_cast<int>(i);
  }
  return -1;
}

unsigned short ZrMetaClass::InternalClassDesc() { return ZrClassDict::IsInternalClassId(classId_) ? 1 : 0; }
unsigned short ZrMetaClass::ToolClassDesc() { return ZrClassDict::IsToolClassId(classId_) ? 1 : 0; }
