// What the fuzz targets over backup files and replica logs share: a target
// of replication operations that takes every one, and the readers of such
// a log that they all walk it with.
#ifndef LOGREADERS_H
#define LOGREADERS_H

#include <cstdint>

#include "zrfilelog.h"
#include "zrincback.h"
#include "zrreplops.h"

// Takes every operation.
class NullTarget : public ZrReplicatorInterface {
 public:
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t, uint32_t, const ZrDateTime&, const ZrDateTime&, uint32_t,
           uint32_t) override {
    return 0;
  }
  int Deinit() override { return 0; }
  int Reinit(ZrReplicatorDesc*) override { return 0; }
  int Started(uint32_t, uint32_t) override { return 0; }
  int StartCommitting(uint32_t, uint32_t) override { return 0; }
  int Committed(uint32_t, uint32_t) override { return 0; }
  int Aborted(uint32_t, uint32_t) override { return 0; }
  int StoreBuffer(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int DeleteBuffer(uint32_t, uint32_t, const ZrRef&, int) override { return 0; }
  int IndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*,
                  ZrIndexDataStream*) override {
    return 0;
  }
  int UnIndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*) override { return 0; }
  int RepairUpdate(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int RepairDelete(uint32_t, uint32_t, const ZrRef&) override { return 0; }
  int UpdateDBIdxDescList(uint32_t, uint32_t, ZrDBIdxDescList*, uint32_t) override { return 0; }
  int SetFirstUserSurr(uint32_t, uint32_t, const ZrObjId&) override { return 0; }
  int StoreInternalRecord(uint32_t, uint32_t, uint16_t, MemFile*, uint32_t) override { return 0; }
  int SetModifyStamp(uint32_t, uint32_t, const ZrDateTime&) override { return 0; }
};

// The log walked by the text dump (verbose, reading bodies) forward and
// backward, by the restore handler of a backup with its stamp checks, and
// by the replica log reader, whose operations are executed on `target`.
inline void ReadWithTheLogReaders(ZrFileLog& log, NullTarget& target) {
  {
    ZrBackupScan scan(&log, 1);
    scan.OutFile("/dev/null");
    if (scan.PrepareScan() == 0) {
      log.Scan(ZrScanFromStart);
      log.Scan(ZrScanFromEnd);
    }
  }
  {
    ZrRestoreBackupHandler restore(&log, &target, 0, ZrDateTime::Null(), ZrDateTime::Null(), 1000, 0, nullptr);
    ZrRestoreBackupLog(&log, restore, 0);
  }
  ZrLogDumpRestorer restorer(&log, nullptr);
  for (;;) {
    uint32_t remaining = 0;
    uint32_t position = 0;
    if (restorer.Next(remaining, position) != 0) break;
    ZrReplicationBaseOperation* operation = restorer.Current();
    if (operation == nullptr) break;
    operation->ExecuteOnReplicatorInterface(&target);
    restorer.ReleaseOperation(operation);
  }
}

#endif
