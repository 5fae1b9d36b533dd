// The scans of a database's event log over any bytes: the input is the first
// file of an event log, which the listener's rebuild, the list reads (from
// the start, the current session, a start number from the end, a start
// date) and the information browser all walk.
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "fuzzfiles.h"
#include "zrdbevents.h"
#include "zrevlogscan.h"
#include "zrfilelog.h"
#include "zrtypemgr.h"

namespace {

class Quiet : public ZrEventLogInformation {
 public:
  int Information(const ZrString&, int32_t) override { return 0; }
};

ZrDateTime StartDate() {
  ZrDateTime date;
  date.date.year = 2026;
  date.date.month = 3;
  date.date.day = 1;
  return date;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  const std::string directory = Scratch() / "eventlogscan/";
  mkdir(directory.c_str(), 0700);
  InputFile(data, size, "eventlogscan/f0000000.zrd");

  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ) < 0) return 0;
  ZrString name("fuzz");
  ZrCorruptedRecordListener listener(&name);
  ZrInitializeListenerFromLog(&log, &listener, 0);
  ZrDateTime none;
  none.SetNullValue();
  for (uint32_t start : {1u, 0xFFFFFFFFu, 5u}) {
    ZrDatabaseEventList list;
    uint32_t highest = 0;
    ZrReadEventLogList(&log, start, none, none, 0xFFFFFFFF, 0, highest, list);
  }
  for (uint32_t start : {1u, 0u}) {
    ZrDatabaseEventList list;
    uint32_t highest = 0;
    ZrReadEventLogList(&log, start, StartDate(), none, 0xFFFFFFFF, 0, highest, list);
  }
  Quiet quiet;
  ZrBrowseEventLog(&log, &quiet, StartDate(), none, 0, 0);
  ZrBrowseEventLog(&log, &quiet, none, none, 0, 0);
  log.Close();
  return 0;
}
