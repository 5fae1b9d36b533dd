// The binding's front: collecting on the one collect list of a base's
// current transaction resource, critical sections of the thread manager,
// and deletes through the resource.
#include "zrodmgbind.h"

#include <atomic>

#include "zrbase.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrlists.h"
#include "zrobjreg.h"
#include "zrtrares.h"

namespace {

// Null when the base has no current transaction resource; the callers take that as nothing to
// collect, not as an error.
ZrCollectList* ResourceCollectList(const ZrBase* base) {
  ZrTransactionResource* resource = const_cast<ZrBase*>(base)->CurrentTransactionResource();
  return resource != nullptr ? resource->GetCollectList(nullptr, 1) : nullptr;
}

// Atomic, so SetCollectListLookup can swap the function while other threads collect. It is never
// null, which is why the calls through it do not test it.
std::atomic<ZrODMGBindingInterface::CollectListLookup> lookup{ResourceCollectList};

void StartCollect(const ZrBase* base) {
  if (base == nullptr) return;
  // Start and end each look the list up anew, so a pair reaches the same list only while the
  // base's current resource and the lookup stay unchanged.
  if (ZrCollectList* list = lookup.load()(base)) list->StartCollect();
}

// A null base is an error here though StartCollect passes over it silently; a base without a list
// answers 0.
int EndCollect(const ZrBase* base) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrCollectList* list = lookup.load()(base);
  return list != nullptr ? list->EndCollect(1) : 0;
}

}  // namespace

// The All, Lock and Watch forms share one list and differ in name only, so a start of one form is
// ended by the end of another.
void ZrODMGBindingInterface::StartCollectAll(const ZrBase* base) { StartCollect(base); }
void ZrODMGBindingInterface::StartCollectLock(const ZrBase* base) { StartCollect(base); }
void ZrODMGBindingInterface::StartCollectWatch(const ZrBase* base) { StartCollect(base); }
int ZrODMGBindingInterface::EndCollectAll(const ZrBase* base) { return EndCollect(base); }
int ZrODMGBindingInterface::EndCollectLock(const ZrBase* base) { return EndCollect(base); }
int ZrODMGBindingInterface::EndCollectWatch(const ZrBase* base) { return EndCollect(base); }

ZrCritSect* ZrODMGBindingInterface::CreateCritSect(const char* name) { return ZrCritSect::Make(name); }

void ZrODMGBindingInterface::DeleteCritSect(ZrCritSect* section) { delete section; }

void ZrODMGBindingInterface::BeginCritSect(ZrCritSect* section) {
  if (section != nullptr) section->Begin();
}

void ZrODMGBindingInterface::ExitCritSect(ZrCritSect* section) {
  if (section != nullptr) section->Exit();
}

int ZrODMGBindingInterface::DeleteRef(ZrRef& reference, ZrDepthMode depth, ZrBase* base, const ZrLockSpec* lock,
                                      const ZrWatchSpec* watch, int flag) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  return registry->DeleteByRef(base->CurrentTransactionResource(), reference, base, depth, lock, watch,
                               static_cast<unsigned short>(flag));
}

int ZrODMGBindingInterface::DeleteODMGObject(ZrTransactionResource* resource, ZrObject* object,
                                             unsigned short flag) {
  if (resource == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return resource->DeleteODMGObject(object, flag);
}

// Returns the lookup that was in force, so a caller can put it back later; null brings back
// ResourceCollectList.
ZrODMGBindingInterface::CollectListLookup ZrODMGBindingInterface::SetCollectListLookup(CollectListLookup next) {
  return lookup.exchange(next != nullptr ? next : ResourceCollectList);
}
