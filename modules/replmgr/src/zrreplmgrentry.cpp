// The module entries of zr95replmgr: the version check, description and
// information entry, the load entry that keeps the module handle, the
// registration of the two administration operations with a server's shell
// and the factory of the operations for administration clients.
#include <new>

#include "zrdbshell.h"
#include "zrmoduleentry.h"
#include "zrport.h"
#include "zrreplmgrcodes.h"
#include "zrreplmgrops.h"

ZR_MODULE_ENTRIES("zr95replmgr", "Korvex Replication Manager", GETZRRPAGTINFO)
ZR_MODULE_LOAD_ENTRY(ZrReplMgrModuleHandle)

namespace {

// With a slot: a filled one frees its operation, an empty one receives a
// new operation; without one the operation runs on the server.
template <typename Operation>
int Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
             ZrJobAdapter& reply, ZrShellOperation** slot) {
  if (slot != nullptr) {
    if (*slot != nullptr) {
      delete *slot;
      *slot = nullptr;
    } else {
      *slot = new (std::nothrow) Operation();
    }
    return 0;
  }
  Operation operation;
  return operation.ExecuteOnServer(server, database, request, reply);
}

}  // namespace

extern "C" int RegisterOperations(unsigned long operationCode, ZrServerAdminShell* shell) {
  if (operationCode != zrreplmgrop::kListReplica || shell == nullptr) return ZR_RM_NOT_SERVED;
  const int listed = shell->RegisterOperation(zrreplmgrop::kListReplica, &Callback<ZrListReplicaOperation>);
  const int controlled = shell->RegisterOperation(zrreplmgrop::kControlReplica, &Callback<ZrControlReplicaOperation>);
  return listed != 0 ? listed : controlled;
}

extern "C" ZrShellOperation* CreateOperation(unsigned long operationCode) {
  switch (operationCode) {
    case zrreplmgrop::kListReplica: return new (std::nothrow) ZrListReplicaOperation();
    case zrreplmgrop::kControlReplica: return new (std::nothrow) ZrControlReplicaOperation();
    default: return nullptr;
  }
}
