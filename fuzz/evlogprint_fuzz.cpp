// The event log printer over any bytes: the input is the first file of an
// event log, which the printer reads forward from its start and backward
// from its end, printing one line per entity (texts, stamps,
// codes and the strings the entities carry). Entity types the kernel has
// no class for reach the printer's unknown-entity line. It may not crash,
// read beyond what it was given or loop without end; the lines go nowhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include <string>

#include "fuzzfiles.h"
#include "zrevlogprint.h"
#include "zrfilelog.h"
#include "zrtypemgr.h"

namespace {

// Types without a class of the kernel's that the printer hears of.
const uint32_t kForeignTypes[] = {0, 0x4242, 0xFFFFFFFFu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), freopen("/dev/null", "w", stdout) != nullptr);
  (void)installed;
  if (size > 0x100000) return 0;
  const std::string directory = Scratch() / "evlogprint/";
  mkdir(directory.c_str(), 0700);
  InputFile(data, size, "evlogprint/f0000000.zrd");

  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ) < 0) return 0;
  {
    ZrEventLogScan printer(&log);
    if (printer.PrepareScan() == 0) {
      for (uint32_t type : kForeignTypes) log.RegisterScanHandler(type, &printer);
      for (auto from : {ZrScanFromStart, ZrScanFromEnd}) log.Scan(from);
      for (uint32_t type : kForeignTypes) log.RegisterScanHandler(type, nullptr);
    }
  }
  log.Close();
  fflush(stdout);
  return 0;
}
