// Construction and static filling of inheritance descriptions.
#include "zrinherit.h"

#include "zrerrcodes.h"

const ZrClassIdentifier ZrInherit::ClassIdentifier(0, 21, nullptr);

ZrInherit::ZrInherit() = default;
ZrInherit::ZrInherit(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrInherit::~ZrInherit() = default;
const ZrClassIdentifier& ZrInherit::GetClassIdentifier() const { return ClassIdentifier; }

ZrInherit* ZrInherit::Clone() { return nullptr; }
int ZrInherit::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
void ZrInherit::Unlink() { baseHandle_ = nullptr; }
int ZrInherit::SameDescription(ZrInherit*, unsigned short&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrInherit::SameInheritance(ZrInherit*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrInherit::ReadStaticDesc(const ZrStaticInherit* entry) {
  kind_ = entry->kind;
  if (entry->classIdentifier != nullptr) baseClassId_ = entry->classIdentifier->GetLocalClassId();
  if (entry->className != nullptr) baseName_ = ZrString(entry->className);
  return 0;
}
