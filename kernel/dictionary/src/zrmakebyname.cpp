// Making objects, references, sets and extents of a class named by its
// name. The set makers create a missing set description (and the missing
// on-demand description of its elements) in the base's dictionary on the
// fly: made by a set factory, linked, prepared and added to the
// dictionary.
#include <memory>

#include "zrallset.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrlookupname.h"
#include "zrmetafactory.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrset.h"
#include "zrsessioncodes.h"

namespace {

// Set types 1 and 3 stay, every other one is a list set.
int SetTypeOf(int setType) { return setType == 1 || setType == 3 ? setType : 2; }

// An instance of `desc` for the base; null when it makes none.
void* Instance(ZrMetaType* desc, ZrBase* base) {
  if (desc == nullptr) return nullptr;
  ZrPtr2SurrTuple* tuple = ZrNoSurrTuple;
  return desc->Make(base, nullptr, tuple, nullptr);
}

// Links, prepares and adds a new description; deletes it on failure.
ZrMetaType* Install(ZrClassDict* dict, ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  int result = desc->Link(0);
  if (result >= 0) result = desc->Prepare();
  unsigned short flags = 0;
  if (result >= 0) result = dict->AddDesc(desc, flags, 1, nullptr);
  if (result < 0) {
    delete desc;
    return nullptr;
  }
  return desc;
}

// The set description made by a factory with no class id.
ZrMetaType* MakeSetDesc(ZrClassDict* dict, int setType, ZrAccessMethod method, int32_t kind,
                        const ZrString& className, const ZrString& setName) {
  ZrMetaSetFactory factory(ZrInvalidClassId(), static_cast<ZrSetType>(setType), method, kind, className, setName);
  return Install(dict, factory.Make(dict));
}

}  // namespace

ZrObject* ZrObject::Make(ZrBase* base, const ZrString& className) {
  ZrMetaPersClass* cls = GetMetaPersClass(base, className);
  void* made = Instance(cls, base);
  return made != nullptr ? static_cast<ZrObject*>(cls->GetZrObjectAddress(made)) : nullptr;
}

ZrOnDemand* ZrOnDemand::Make(ZrBase* base, const ZrString& className) {
  return static_cast<ZrOnDemand*>(Instance(GetMetaOnDemand(base, className), base));
}

ZrAllSet* ZrAllSet::Make(ZrBase* base, const ZrString& className) {
  ZrMetaPersClass* cls = GetMetaPersClass(base, className);
  return cls != nullptr ? cls->MakeExtent(base) : nullptr;
}

ZrSet* ZrSet::Make(ZrBase* base, const ZrString& elementName, int setType) {
  if (ZrSetSuffix(setType) == nullptr) return nullptr;
  ZrMetaType* desc = ::GetMetaType(base, ZrNonPersClassSetName(elementName, setType));
  if (desc == nullptr) return nullptr;
  if (desc->Cast2ZrMetaTypeSet() != nullptr) return static_cast<ZrSet*>(Instance(desc, base));
  if (desc->Cast2ZrMetaNonPersClassSet() != nullptr) return static_cast<ZrSet*>(Instance(desc, base));
  return nullptr;
}

ZrMetaType* ZrSet::GetMetaType() {
  ZrMetaType* desc = ::GetMetaType(GetBase(), GetClassIdentifier());
  return desc != nullptr && desc->Cast2ZrMetaSet() != nullptr ? desc : nullptr;
}

ZrObjectSet* ZrObjectSet::Make(ZrBase* base, const ZrString& className, int setType) {
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) return nullptr;
  const int type = SetTypeOf(setType);
  ZrMetaType* desc = GetMetaPersClassSet(base, className, type);
  if (desc == nullptr)
    desc = MakeSetDesc(dict, type, ZrACCESS_POINTER, 4, className, ZrPersClassSetName(className, type));
  return static_cast<ZrObjectSet*>(Instance(desc, base));
}

ZrOnDemandSet* ZrOnDemandSet::Make(ZrBase* base, const ZrString& className, int setType) {
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) return nullptr;
  const int type = SetTypeOf(setType);
  ZrMetaType* desc = GetMetaOnDemandSet(base, className, type);
  if (desc == nullptr) {
    ZrMetaType* onDemand = nullptr;
    if (dict->Get(&onDemand, ZrOnDemandName(className)) == ERR_ZR_NO_CLASS) {
      auto* made = new ZrMetaOnDemand;
      made->SetName(ZrOnDemandName(className));
      made->SetLinkName(className);
      if (made->Assign(dict, nullptr) < 0) {
        delete made;
        return nullptr;
      }
      if (Install(dict, made) == nullptr) return nullptr;
    }
    desc = MakeSetDesc(dict, type, ZrACCESS_ONDEMAND, 1, className, ZrOnDemandSetName(className, type));
  }
  return static_cast<ZrOnDemandSet*>(Instance(desc, base));
}
