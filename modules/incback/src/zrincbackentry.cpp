// The module entries of zr95incback: the version check, description and
// information entry, the agent factory, and the log dump entries that the
// kernel's forwarders call by name.
#include <new>

#include "zrerrcodes.h"
#include "zrincback.h"
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95incback", "Korvex Incremental Backup Agent", GETZRRIBCKINFO)

extern "C" ZrBackupInterface* CreateAgent() { return new (std::nothrow) ZrIncrBackupAgent(); }

extern "C" ZrReplicatorInterface* CreateLogDumpInIncrBackupDll(ZrLogDestination* log, ZrEncryption* encryption) {
  return new (std::nothrow) ZrLogDump(log, encryption);
}

extern "C" int CreateLogDumpRestorerInIncrBackupDll(ZrLogDestination*, ZrOperationQueueIterator*& out,
                                                    ZrEncryption*) {
  out = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

extern "C" int RestoreLogDumpInIncrBackupDll(ZrLogDestination*, ZrRestoreInlet*, ZrRestoreDesc&) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
