// Check-out of a local bucket's objects: one object locked for the current
// transaction under a lock of the user any user (-3), or of the user to be
// authorised (-4) when the resource needs authorisation, and the release of
// the locks of every object a footprint list names.
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrfootprint.h"
#include "zrlockdesc.h"
#include "zrobjmgr.h"
#include "zrstring.h"
#include "zrtrares.h"

namespace {

const int kInvalid = -2002;
const int kNoResource = -4004;
const int kNotModifiable = -2040;
const int kLockConflict = -2041;
const int16_t kAnyUser = -3;
const int16_t kUserToAuthorise = -4;

// The lock entry of the specification for the resource's transaction.
ZrLockDesc CheckOutLock(ZrTransactionResource* resource, const ZrLockSpec* lockSpec) {
  const int16_t user = resource->NeedsAuthorization() != 0 ? kUserToAuthorise : kAnyUser;
  return ZrLockDesc(lockSpec != nullptr ? *lockSpec : ZrLockSpec(), resource->GetTransaction(), user);
}

}  // namespace

int ZrLocalBucket::CheckOutObject(ZrRef& ref, const ZrLockSpec* lockSpec, const ZrString& workspaceName) {
  (void)workspaceName;  // the administration's lock does not record a workspace
  ZrBase* base = registeredBase_;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(Admin());
  ZrObjMgr* objects = admin != nullptr ? admin->GetObjMgr() : nullptr;
  if (base == nullptr || objects == nullptr || lockSpec == nullptr) return kInvalid;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr) return kNoResource;
  if (ref.IsInvalid()) return kInvalid;
  ZrLockDesc lock = CheckOutLock(resource, lockSpec);
  // The resource becomes a client of the object with the lock.
  ZrObjectDesc* desc = nullptr;
  ZrLockDesc* useLock = lockSpec->GetMode() != NONE ? &lock : nullptr;
  ZrWatchDesc* watch = nullptr;
  ZrClientInfo* client = nullptr;
  int result = objects->RegisterClient(resource, nullptr, nullptr, ref, desc, useLock, watch, 4, 0, 0, 1, this, client);
  if (result == kNotModifiable) result = kLockConflict;
  return result > 0 ? 0 : result;
}

int ZrLocalBucket::UnCheck(ZrFootPrintList* list, const ZrLockSpec* lockSpec, const ZrCheckOutRecord* record) {
  (void)record;
  ZrBase* base = registeredBase_;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(Admin());
  ZrObjMgr* objects = admin != nullptr ? admin->GetObjMgr() : nullptr;
  if (base == nullptr || objects == nullptr || list == nullptr || lockSpec == nullptr) return kInvalid;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr) return kNoResource;
  ZrLockDesc lock = CheckOutLock(resource, lockSpec);
  for (unsigned long position = 0; position < list->GetCount(); ++position) {
    ZrFootPrint print;
    const int got = list->Get(position, print);
    if (got < 0) return got;
    ZrRef ref = print.source;
    // An object the object manager does not know is read first.
    ZrObjectDesc* known = nullptr;
    if (objects->FindDescriptor(ref, known) < 0) {
      ZrPersClassBuffer buffer(resource, FLAT);
      ZrPersClassBuffer* read = &buffer;
      ZrBucket* bucket = nullptr;
      const int loaded = admin->GetBuf(resource, read, ref, nullptr, nullptr, 4, 0, nullptr, 0, nullptr, nullptr,
                                       nullptr, nullptr, 0x400u, bucket, nullptr);
      if (loaded < 0) return loaded;
    }
    const int released =
        objects->UnLockWatchTreeForThread(resource, nullptr, ref, &lock, nullptr, nullptr, 1, 0);
    if (released < 0) return released;
  }
  return 0;
}
