// Linking of descriptions: each kind resolves the classes it refers to
// through its dictionary and records what it cannot find with the
// dictionary's link-error manager.
#include "zrdictcodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

int ZrMetaType::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaClass::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaPersContainer::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaOnDemand::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaClassSet::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaTypeSet::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaOnDemandSet::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaContainerSet::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaBasicType::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }

ZrMetaType* ZrMetaType::GetOlderVersionDesc() {
  ZrMetaTypeHandle* older = ownHandle_ != nullptr ? ownHandle_->GetNext() : nullptr;
  return older != nullptr ? older->GetClassDesc() : nullptr;
}
