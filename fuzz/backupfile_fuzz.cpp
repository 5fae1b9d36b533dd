// Backup files and replica logs as any bytes: the input is the first file
// of a backup log, which the text dump (verbose, reading bodies) and the
// restore handler with its stamp checks both walk, forward and backward,
// and which the replica log reader turns into operations that are executed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "fuzzfiles.h"
#include "zrfilelog.h"
#include "zrincback.h"
#include "zrreplops.h"
#include "zrtypemgr.h"

namespace {

// Takes every operation.
class NullTarget : public ZrReplicatorInterface {
 public:
  // This and the other callbacks return 0, so neither the restore nor the replay ends early
  // because of its target; what stops them is the input itself.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  const std::string directory = Scratch() / "backupfile/";
  // The result is ignored on purpose: mkdir fails when the directory is left from an earlier
  // input, and the file is then simply put into it.
  mkdir(directory.c_str(), 0700);
  InputFile(data, size, "backupfile/f0000000.zrd");

  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ) < 0) return 0;
  {
    // The block destroys the scan before the restore handler starts on the same log.
    ZrBackupScan scan(&log, 1);
    // The dump is thrown away, but its text is still produced, and with it the code that formats
    // the records runs.
    scan.OutFile("/dev/null");
    if (scan.PrepareScan() == 0) {
      log.Scan(ZrScanFromStart);
      log.Scan(ZrScanFromEnd);
    }
  }
  NullTarget target;
  ZrRestoreBackupHandler restore(&log, &target, 0, ZrDateTime::Null(), ZrDateTime::Null(), 1000, 0, nullptr);
  // The result is not looked at: a refused log is a valid outcome, and the log reader below gets
  // its turn either way.
  ZrRestoreBackupLog(&log, restore, 0);
  {
    ZrLogDumpRestorer restorer(&log, nullptr);
    // Ends at the first Next that does not return 0, or when no operation is there. The
    // operation's own result is ignored, so one that fails does not keep the later ones from
    // running.
    for (;;) {
      uint32_t remaining = 0;
      uint32_t position = 0;
      if (restorer.Next(remaining, position) != 0) break;
      ZrReplicationBaseOperation* operation = restorer.Current();
      if (operation == nullptr) break;
      operation->ExecuteOnReplicatorInterface(&target);
      // The operation came from the restorer and goes back to it before the next one is fetched.
      restorer.ReleaseOperation(operation);
    }
  }
  // The restorer works on the log, so its block ends before the log is closed.
  log.Close();
  return 0;
}
