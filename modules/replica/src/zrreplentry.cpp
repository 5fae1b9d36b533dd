// The module entries of zr95replica: the version check, description and
// information entry, the agent factory and the persistent queue factory
// that the kernel's forwarder calls by name.
#include <new>

#include "zrmoduleentry.h"
#include "zrreplica.h"

ZR_MODULE_ENTRIES("zr95replica", "Korvex Replication Agent", GETZRRIBCKINFO)

extern "C" ZrReplicatorInterface* CreateAgent() { return new (std::nothrow) ZrReplicatorAgent(); }

extern "C" int CreatePersistentOperationQueue(ZrPersistentOperationQueue*& out, ZrEncryption* encryption) {
  out = new (std::nothrow) ZrReplicaLogQueue(encryption);
  return 0;
}
