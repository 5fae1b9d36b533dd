// The module's own door: the kernel's forwarder to the replication
// module's persistent queues, the kernel's encryption factory, the
// administration object's inlet and event dispatch, the kernel's loader of
// versioning modules, a local session for the update (and, for a database
// of an older release, the conversion) of a replica database, and the
// process root's current transaction.
#include "zrreplport.h"

#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrencdesc.h"
#include "zrevent.h"
#include "zrloadmod.h"
#include "zrparset.h"
#include "zrreplmgrcodes.h"
#include "zrroot.h"

namespace {

ZrReplicaPort defaultPort;
ZrReplicaPort* current = &defaultPort;

}  // namespace

ZrReplicaPort::~ZrReplicaPort() = default;

int ZrReplicaPort::CreateQueue(ZrPersistentOperationQueue*& queue, ZrEncryption* encryption) {
  queue = nullptr;
  return CreatePersistentOperationQueueInKernelDll(queue, encryption);
}

int ZrReplicaPort::CreateEncryption(const ZrEncryptionDesc& description, ZrEncryption*& encryption) {
  int err = 0;
  encryption = ZrEncryptionFactory::CreateEncryption(description.GetModule(), description.GetType(),
                                                     description.GetParameterSet(), err);
  if (encryption == nullptr) return err < 0 ? err : ZR_RM_NO_INLET;
  ZrEncryptionKey key(description.GetKey());
  const int result = encryption->SetKey(&key);
  if (result < 0) {
    encryption->Release(nullptr);
    encryption = nullptr;
    return result;
  }
  return 0;
}

int ZrReplicaPort::GetInlet(ZrBase* base, ZrInlet*& inlet) {
  inlet = nullptr;
  ZrLocalAdmin* admin = base != nullptr ? dynamic_cast<ZrLocalAdmin*>(base->GetAdmin()) : nullptr;
  if (admin == nullptr) return ZR_RM_NO_INLET;
  const int result = admin->GetReplicationInlet(inlet, 1);
  return result < 0 ? result : inlet != nullptr ? 0 : ZR_RM_NO_INLET;
}

int ZrReplicaPort::WriteEvent(ZrBase* base, const ZrEvent& event) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  return admin != nullptr ? admin->Dispatch(&event) : 0;
}

ZrOnlineVersioningInterface* ZrReplicaPort::LoadVersioning(const ZrString& moduleName, int& result,
                                                           ZrLoadableModule*& module) {
  return GetOnlineVersioningInterface(moduleName, result, module, 1);
}

void ZrReplicaPort::UnloadVersioning(ZrLoadableModule*& module) {
  if (module != nullptr) UngetModule(module);
  module = nullptr;
}

int ZrReplicaPort::UpdateDatabase(const ZrString& name, ZrEncryptionDesc* encryption, int preliminary,
                                  unsigned short convert) {
  ZrBase base;
  if (encryption != nullptr)
    base.AddEncryptionDesc(encryption->GetModule(), encryption->GetType(), encryption->GetKey().GetBuffer(),
                           encryption->GetKey().GetLength(), nullptr);
  if (base.GetState() != 0) return convert == 0 ? preliminary : convert == 1 ? ZR_RM_OLD_RELEASE : 0;
  int result = base.Connect(ZrString("LOCAL"));
  if (result < 0) return result;
  result = base.Update(name, 0, nullptr);
  // A database of an older release is converted first, keeping the
  // transaction and surrogate stamps the primary's operations go on from.
  if (result == ZR_RM_OLD_RELEASE) {
    ZrParameterSet parameters;
    parameters.Set(ZrString("PreventTidSidModChange"), ZrString("1"));
    result = base.Convert(name, nullptr, 0, &parameters);
    if (result >= 0) result = base.Update(name, 0, nullptr);
  }
  base.Disconnect();
  return result;
}

ZrTransaction* ZrReplicaPort::SetCurrentTransaction(ZrTransaction* transaction) {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->SetCurrentTransaction(transaction) : nullptr;
}

ZrReplicaPort& ReplicaPort() { return *current; }

ZrReplicaPort* SetReplicaPort(ZrReplicaPort* port) {
  ZrReplicaPort* previous = current;
  current = port != nullptr ? port : &defaultPort;
  return previous;
}
