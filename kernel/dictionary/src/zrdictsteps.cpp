// The default door of the dictionary's life-cycle steps: the base's open
// and close, its default transaction with its own resource, the resources'
// levels and aborts, the storage-level transaction, recovery, conversion,
// the reconnect context, and storing and deleting objects go to the layers
// under the dictionary; the liveness test of a remote connection, which the
// communication layer does not offer yet, answers -2999.
#include "zrdictsteps.h"

#include <new>

#include "ftrans.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrclassdict.h"
#include "zrcomfac.h"
#include "zrreconnect.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtxorder.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrsessioncodes.h"

ZrDictSteps::~ZrDictSteps() = default;

// The base layer's own entry points: its open proper (creating or opening), and its
// close (called on the base part, so that a dictionary's own slots are not
// entered again).
int ZrDictSteps::BaseOpen(ZrBase* base, const ZrString& name, unsigned short openMode, unsigned short create,
                          ZrClassDict* dictionary, const ZrParameterSet* parameters) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return base->baseOpen(name, openMode, create, dictionary, parameters);
}
int ZrDictSteps::BaseClose(ZrBase* base) { return base != nullptr ? base->ZrBase::Close() : ERR_ZR_INVALID_PARAMETER; }
// A new plain database gets what a base's own creation gives it: the
// buckets and indexes of the dictionary's classes, and its base directory.
int ZrDictSteps::PrepareBase(ZrBase* base) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int checked = base->CheckIndexes(reinterpret_cast<const ZrParameterSet*>(1));
  if (checked < 0) return checked;
  const int loaded = base->GetBaseDirectory().LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
  return loaded < 0 ? loaded : 0;
}
namespace {

// The base's own resource in its default transaction, null without one.
ZrTransactionResource* OwnResource(ZrBase* base) {
  ZrTransaction* transaction = base != nullptr ? base->GetDefaultTransaction() : nullptr;
  return transaction != nullptr ? transaction->GetResource(base) : nullptr;
}

// A level operation's answer as the door's: a remaining level counts as
// success.
int AsStep(int result) { return result < 0 ? result : 0; }

}  // namespace

// A new default transaction with the base as its resource, as a plain
// base's open makes it. Under a reconnect context the base keeps the
// transaction it has and is registered in it again (the close before the
// reopen took its resource out).
int ZrDictSteps::InstallTransaction(ZrBase* base, ZrBaseReConnectContext* context) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (context != nullptr && base->GetDefaultTransaction() != nullptr) {
    ZrTransaction* kept = base->GetDefaultTransaction();
    return kept->GetResource(base) != nullptr ? 0 : kept->RegisterResource(base, nullptr, nullptr);
  }
  ZrTransaction* made = ZrTransactionsFirst::TakeNewDefault(base);
  if (made == nullptr) made = new (std::nothrow) ZrTransaction;
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  delete base->SetDefaultTransaction(made);
  return made->RegisterResource(base, nullptr, nullptr);
}
int ZrDictSteps::NumResources(ZrBase* base) { return base != nullptr ? base->GetNumTransactionResources() : 0; }
// Index -1 is the base's own resource.
int ZrDictSteps::ResourceLevel(ZrBase* base, int index) {
  ZrTransactionResource* resource = nullptr;
  if (index < 0)
    resource = OwnResource(base);
  else if (base != nullptr)
    base->GetTransactionResource(resource, index);
  return resource != nullptr ? resource->GetLevel() : 0;
}
int ZrDictSteps::AbortResource(ZrBase* base, int index) {
  ZrTransactionResource* resource = nullptr;
  if (base == nullptr || base->GetTransactionResource(resource, index) < 0 || resource == nullptr)
    return ERR_ZR_INVALID_PARAMETER;
  return resource->Abort();
}
int ZrDictSteps::BeginOwn(ZrBase* base) {
  ZrTransactionResource* resource = OwnResource(base);
  return resource != nullptr ? AsStep(resource->Begin()) : ERR_ZR_NO_RESOURCE;
}
int ZrDictSteps::CommitOwn(ZrBase* base) {
  ZrTransactionResource* resource = OwnResource(base);
  return resource != nullptr ? AsStep(resource->Commit()) : ERR_ZR_NO_RESOURCE;
}
int ZrDictSteps::AbortOwn(ZrBase* base) {
  ZrTransactionResource* resource = OwnResource(base);
  return resource != nullptr ? AsStep(resource->Abort()) : ERR_ZR_NO_RESOURCE;
}
// The storage-level transaction of a local base, owned by its own resource
// (the internal-record writes inside it run on that resource); a base
// without file transaction manager (remote) has none to run.
int ZrDictSteps::BeginInternal(ZrBase* base) {
  FileTransactionManager* manager = base != nullptr ? base->InternalTransaction() : nullptr;
  return manager != nullptr ? AsStep(manager->Begin(OwnResource(base), 0, 0)) : 0;
}
int ZrDictSteps::CommitInternal(ZrBase* base) {
  FileTransactionManager* manager = base != nullptr ? base->InternalTransaction() : nullptr;
  return manager != nullptr ? AsStep(manager->Commit(OwnResource(base), 0, 0)) : 0;
}
int ZrDictSteps::AbortInternal(ZrBase* base) {
  FileTransactionManager* manager = base != nullptr ? base->InternalTransaction() : nullptr;
  if (manager != nullptr) manager->Abort(OwnResource(base), 0, 0);
  return 0;
}
int ZrDictSteps::EnableRecovery(ZrBase* base) { return base != nullptr ? base->EnableRecovery() : ERR_ZR_INVALID_PARAMETER; }
int ZrDictSteps::Convert(ZrBase* base, const ZrString& name, ZrClassDict* dictionary, int flags,
                         const ZrParameterSet* parameters) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return base->Convert(name, dictionary, static_cast<unsigned short>(flags), parameters);
}
int ZrDictSteps::Store(ZrObject* object, ZrDepthMode depth) {
  return object != nullptr ? object->Store(depth, nullptr, nullptr) : ERR_ZR_INVALID_PARAMETER;
}
// The delete worker without the object's hooks: a class description's
// delete hook refuses every deletion as an object (-2998), which keeps
// applications from deleting descriptions but not the dictionary itself.
int ZrDictSteps::Delete(ZrObject* object, ZrDepthMode depth) {
  return object != nullptr ? object->_Delete(depth, nullptr, nullptr) : ERR_ZR_INVALID_PARAMETER;
}
namespace {

// The reconnect context the base's implementation record holds, or null.
ZrBaseReConnectContext* HeldContext(ZrBase* base) {
  ZrBaseImpl* impl = base != nullptr ? base->GetBaseImpl() : nullptr;
  return impl != nullptr ? impl->GetReconnectContext() : nullptr;
}

}  // namespace

int ZrDictSteps::PrepareReconnect(ZrBase* base) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  base->SetLastBaseError(0);
  return 0;
}
// The context saves the administration object's stamps and highest
// surrogate, to be compared with the probe's, and the server.
int ZrDictSteps::MakeReconnectContext(ZrBase* base, const ZrString& server) {
  ZrBaseImpl* impl = base != nullptr ? base->GetBaseImpl() : nullptr;
  if (impl == nullptr) return ERR_ZR_INVALID_PARAMETER;
  auto* context = new (std::nothrow) ZrBaseReConnectContext(base);
  if (context == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  context->Prepare(nullptr, base->GetAdmin());
  context->server = server;
  impl->SetReconnectContext(context);
  return 0;
}
// The probe's dictionary on the target must be the same dictionary at the
// same version: its stamps against the saved ones.
int ZrDictSteps::CompleteReconnectContext(ZrBase* base, ZrClassDict* probe) {
  ZrBaseReConnectContext* context = HeldContext(base);
  if (context == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrAdmin* admin = probe != nullptr ? probe->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  ZrAdminStampData stamps;
  admin->GetAdminStampData(stamps);
  return ZrCompareReconnectStamps(context->savedStamps, context->savedSurrogate, stamps, admin->GetCurrentSurr(), true);
}
// The base stays in reconnect mode: a later Reconnect continues with the
// reopen on the kept server.
int ZrDictSteps::RetryReconnect(ZrBase* base, const ZrString& server) {
  ZrBaseReConnectContext* context = HeldContext(base);
  if (context == nullptr) return ERR_ZR_INVALID_PARAMETER;
  context->server = server;
  context->mode = ZrBaseReConnectContext::kReconnecting;
  return 0;
}
// Dropping the context ends reconnect mode; it leaves the base as it is.
void ZrDictSteps::EndReconnect(ZrBase* base, unsigned short drop) {
  ZrBaseReConnectContext* context = HeldContext(base);
  if (drop == 0 || context == nullptr) return;
  context->mode = ZrBaseReConnectContext::kIdle;
  base->GetBaseImpl()->SetReconnectContext(nullptr);
}
ZrString ZrDictSteps::ReconnectServer(ZrBase* base) {
  ZrBaseReConnectContext* context = HeldContext(base);
  return context != nullptr ? context->server : ZrString("");
}
int ZrDictSteps::ConnectionAlive(ZrBase* base) {
  ZrBaseConnection* connection = base != nullptr ? base->GetBaseConnection() : nullptr;
  return connection != nullptr ? connection->IsAlive(nullptr) : ERR_ZR_LINK_BROKEN;
}

namespace {
ZrDictSteps*& Installed() {
  static ZrDictSteps* steps = nullptr;
  return steps;
}
}  // namespace

ZrDictSteps& ZrGetDictSteps() {
  static ZrDictSteps standard;
  return Installed() != nullptr ? *Installed() : standard;
}

ZrDictSteps* ZrSetDictSteps(ZrDictSteps* steps) {
  ZrDictSteps* previous = Installed();
  Installed() = steps;
  return previous;
}
