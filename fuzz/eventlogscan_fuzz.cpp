// The scans of a database's event log over any bytes: the input is the first
// file of an event log, which the listener's rebuild, the list reads (from
// the start, the current session, a start number from the end, a start
// date), the information browser and the repair's reads of unrepaired
// corruptions and their saved bytes all walk; and the same bytes as the log
// a database opens for writing, whose damaged end the open cuts, which the
// listener's rebuild walks back and an entry is written behind.
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzzfiles.h"
#include "zrdbevents.h"
#include "zrevlogcorrupt.h"
#include "zrevlogscan.h"
#include "zrmemfile.h"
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
  // The repair's reads: the unrepaired corruptions, and the saved bytes of
  // each record found and of one that is not there.
  std::vector<ZrLoggedCorruption> corruptions;
  ZrListLoggedCorruptions(&log, corruptions);
  for (size_t i = 0; i < corruptions.size() && i < 4; ++i) {
    MemFile copy(0, 64);
    bool found = false;
    ZrReadLoggedCopy(&log, corruptions[i].blockId, copy, found);
  }
  MemFile none2(0, 64);
  bool missing = false;
  ZrReadLoggedCopy(&log, 0xFFFFFFF0u, none2, missing);
  Quiet quiet;
  ZrBrowseEventLog(&log, &quiet, StartDate(), none, 0, 0);
  ZrBrowseEventLog(&log, &quiet, none, none, 0, 0);
  log.Close();

  // The database's own open: <dir>/eventlog/<base>/, at its last file.
  const std::string base = Scratch() / "eventlogw";
  for (const std::string& made : {base, base + "/eventlog", base + "/eventlog/base.pdb"}) mkdir(made.c_str(), 0700);
  InputFile(data, size, "eventlogw/eventlog/base.pdb/f0000000.zrd");
  ZrFileLog writer(ZrFileLog::kDefaultMaxSize);
  if (writer.Open(ZrString("eventlog"), ZrString((base + "/base.pdb").c_str()), 0, ZrFileLog::kLastFile,
                  ZR_LOG_CREATE) < 0)
    return 0;
  ZrCorruptedRecordListener own(&name);
  ZrInitializeListenerFromLog(&writer, &own, 0);
  ZrReorgLoggable finished(2);
  finished.SetEntityNumber(own.GetCounter() + 1);
  writer.Dump(&finished);
  ZrDatabaseEventList all;
  uint32_t highest = 0;
  ZrReadEventLogList(&writer, 1, none, none, 0xFFFFFFFF, 0, highest, all);
  writer.Close();
  return 0;
}
