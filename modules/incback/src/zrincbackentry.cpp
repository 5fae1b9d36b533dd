// The module entries of zr95incback: the version check, description and
// information entry, the agent factory, and the log dump entries that the
// kernel's forwarders call by name.
#include <new>

#include "zrerrcodes.h"
#include "zrincback.h"
#include "zrinlet.h"
#include "zrrepldesc.h"
#include "zrrepswitch.h"
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95incback", "Korvex Incremental Backup Agent", GETZRRIBCKINFO)

extern "C" ZrBackupInterface* CreateAgent() { return new (std::nothrow) ZrIncrBackupAgent(); }

// Returns null when memory runs out. The log stays the caller's: the dump's destructor just drops
// its pointer, so the log must outlive the dump.
extern "C" ZrReplicatorInterface* CreateLogDumpInIncrBackupDll(ZrLogDestination* log, ZrEncryption* encryption) {
  return new (std::nothrow) ZrLogDump(log, encryption);
}

extern "C" int CreateLogDumpRestorerInIncrBackupDll(ZrLogDestination* log, ZrOperationQueueIterator*& out,
                                                    ZrEncryption* encryption) {
  // A log that cannot be positioned still yields a restorer: its constructor keeps the error code
  // and Next returns it.
  out = new (std::nothrow) ZrLogDumpRestorer(log, encryption);
  return 0;
}

extern "C" int RestoreLogDumpInIncrBackupDll(ZrLogDestination* log, ZrRestoreInlet* inlet,
                                             ZrRestoreDesc& description) {
  if (inlet == nullptr) return ERR_ZR_INVALID_PARAMETER;
  uint32_t tid = 0;
  uint32_t sid = 0;
  ZrDateTime modification;
  // The inlet's present stamps are what the backup is checked against, and its tid counts as 100
  // percent for the progress.
  int result = inlet->GetModifyStamp(tid, sid, modification);
  if (result < 0) return result;
  ZrReplicatorSwitch* replicatorSwitch = inlet->GetSwitch();
  const ZrDateTime creation = replicatorSwitch != nullptr ? replicatorSwitch->GetCreationTime() : ZrDateTime::Null();
  ZrInletRestoreHandler handler(log, inlet, ZrRestoreFlags(description), creation, modification, tid, sid,
                                replicatorSwitch != nullptr ? replicatorSwitch->GetEncryption() : nullptr);
  result = ZrRestoreBackupLog(log, handler, 0);
  // Each switch stamp read moves the restore one log on: number 7 with two stamps becomes 9. A
  // failed restore leaves the number alone.
  if (result >= 0) description.SetLogNumber(description.GetLogNumber() + handler.GetSwitchCount());
  return result;
}
