// The base behaviour of the transaction resource interface and the hand-back
// of collect lists.
#include "zrtrares.h"

#include "zrerrcodes.h"
#include "zrlists.h"
#include "zrtls.h"

ZrTransactionResource::ZrTransactionResource(ZrBase* base) : base_(base) {}

ZrTransactionResource::~ZrTransactionResource() = default;

int ZrTransactionResource::RegisterStore(ZrObject*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrTransactionResource::RegisterDeleteRef(const ZrRef&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrTransactionResource::RegisterDelete(ZrObject*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrTransactionResource::DeleteODMGObject(ZrObject*, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrTransactionResource::CountOperation() { return ERR_ZR_NOT_IMPLEMENTED; }
ZrStoreDeleteQueue* ZrTransactionResource::GetStoreDeleteQueue() { return nullptr; }
ZrTransIndexServiceList* ZrTransactionResource::GetIndexServiceList() { return nullptr; }
int ZrTransactionResource::AddIndexService(ZrIndexService*) { return 0; }
int ZrTransactionResource::RemoveIndexService(ZrIndexService*) { return 0; }

ZrCollectList* ZrTransactionResource::GetCollectList(ZrTLS*, unsigned short) { return nullptr; }

void ZrTransactionResource::UngetCollectList(ZrCollectList* list) {
  if (list == nullptr) return;
  ZrTLS* thread = ZrTLS::GetThreadLocalStorage();
  if (thread != nullptr && thread->collectList == list) thread->collectList = nullptr;
  list->ClearTLS();
}

ZrBufInfo* ZrTransactionResource::RegisterBuffer(ZrObjId&, unsigned short& exists, uint32_t, unsigned short, short) {
  exists = 0;
  return nullptr;
}
void ZrTransactionResource::ReleaseBuffer(ZrBufInfo*) {}
