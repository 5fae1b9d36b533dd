// A backup file or replica log as any bytes, opened to be continued: the
// input is the last file of a log that a process left, which the walk back
// to a start of committing without its end, the cut back to what the
// database holds and the log dump's check of where the log stands read
// from their end, before the dump writes on behind them.
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "fuzzfiles.h"
#include "zrfilelog.h"
#include "zrincback.h"
#include "zrrepldesc.h"
#include "zrreplent.h"
#include "zrtypemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  const std::string directory = Scratch() / "backupappend/";
  mkdir(directory.c_str(), 0700);
  InputFile(data, size, "backupappend/f0000000.zrd");

  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_WRITE) < 0) return 0;
  uint32_t tid = 0;
  uint32_t sid = 0;
  ZrOpenCommittingTransaction(&log, tid, sid);
  ZrCutLogToDatabase(&log, tid != 0 ? tid - 1 : 1);
  {
    ZrLogDump dump(&log, nullptr);
    ZrReplicatorDesc descriptor(1);
    const ZrDateTime stamp = ZrDateTime::Null();
    if (dump.Init(nullptr, &descriptor, tid, sid, stamp, stamp, 0, 0) >= 0) {
      dump.Started(tid + 1, 1);
      dump.Committed(tid + 1, 2);
      dump.Deinit();
    }
  }
  log.Close();
  return 0;
}
