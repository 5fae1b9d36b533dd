// Backup files and replica logs as any bytes: the input is the first file
// of a backup log, which the text dump (verbose, reading bodies) and the
// restore handler with its stamp checks both walk, forward and backward,
// and which the replica log reader turns into operations that are executed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "fuzzfiles.h"
#include "logreaders.h"
#include "zrtypemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  const std::string directory = Scratch() / "backupfile/";
  mkdir(directory.c_str(), 0700);
  InputFile(data, size, "backupfile/f0000000.zrd");

  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ) < 0) return 0;
  NullTarget target;
  ReadWithTheLogReaders(log, target);
  log.Close();
  return 0;
}
