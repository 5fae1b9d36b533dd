// The kind answers of dictionaries, generic access, and the lookups that
// the dictionary layer brings.
#include "zrclassdict.h"

#include "zrerrcodes.h"
#include "zrfactab.h"
#include "zrmetatypehandle.h"

ZrClassDict::ZrClassDict() = default;
ZrClassDict::~ZrClassDict() = default;
unsigned short ZrClassDict::IsDictionary() { return 1; }
ZrClassDict* ZrClassDict::cast2ZrClassDict() { return this; }

int ZrClassDict::GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId&) {
  handle = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrClassDict::Get(ZrMetaType** desc, const ZrString&) {
  if (desc != nullptr) *desc = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
const ZrClassId& ZrClassDict::GetUniqueOfHandle(const ZrMetaTypeHandle& handle) {
  return handle.GetOwnClassId();
}
int ZrClassDict::ResolveClassName(ZrMetaType*& desc, ZrClassId&, const ZrString&, unsigned short) {
  desc = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
ZrMasterDict* ZrClassDict::GetMasterDict() { return nullptr; }
int ZrClassDict::UnloadHandle(ZrMetaTypeHandle*) { return ERR_ZR_NOT_IMPLEMENTED; }
ZrFactoryTab* ZrClassDict::GetFactoryTab() { return factoryTab_; }
int ZrClassDict::GetMetaTypeSet(ZrAllSet*& set) {
  set = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

ZrFactoryTab* ZrClassDict::GenericMarker() {
  static ZrFactoryTab marker{};
  return &marker;
}
unsigned short ZrClassDict::IsGeneric() const {
  return factoryTab_ == nullptr || factoryTab_ == GenericMarker();
}
unsigned short ZrClassDict::AllowsGenericAccess() const { return IsGeneric() || (flags_ & 0x1) != 0; }

ZrMasterDict::ZrMasterDict() = default;
ZrMasterDict::~ZrMasterDict() = default;
unsigned short ZrMasterDict::IsMasterDict() { return 1; }
ZrMasterDict* ZrMasterDict::cast2ZrMasterDict() { return this; }
int ZrMasterDict::AppendDerivedClasses(ZrMetaClass*) { return ERR_ZR_NOT_IMPLEMENTED; }
