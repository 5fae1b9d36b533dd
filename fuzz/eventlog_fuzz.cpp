// Event-log entries read back from any bytes: the input is the first file of
// an event log, and every entity found is restored as the entity class of its
// type and printed; the same bytes are also loaded as the replication
// runtime record in both byte orders.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>

#include "fuzzfiles.h"
#include "zrevlogent.h"
#include "zrfilelog.h"
#include "zrimage.h"
#include "zrrepswitch.h"
#include "zrtypemgr.h"

namespace {

// Caps the headers read from one input, so the loop in ReadLog ends even if the log never reports
// its end.
const int kMostSteps = 100000;

// The caller owns the entity. A type without a case, such as 6 or 13, gives null, which ReadLog
// answers by skipping the entry.
std::unique_ptr<ZrBinaryLoggable> EntityOf(uint32_t type) {
  switch (type) {
    case 4: return std::make_unique<ZrRepairedRecordLoggable>();
    case 5: return std::make_unique<ZrReorgLoggable>();
    case 7: return std::make_unique<ZrRecoveryLoggable>();
    case 8: return std::make_unique<ZrRestoreLoggable>();
    case 9: return std::make_unique<ZrSystemInfoLoggable>();
    case 10: return std::make_unique<ZrReplicationErrorLoggableV0>();
    case 11: return std::make_unique<ZrAdministrationActionLoggableV0>();
    case 12: return std::make_unique<ZrReplicationErrorLoggable>();
    case 14: return std::make_unique<ZrAdministrationActionLoggable>();
    case 15: return std::make_unique<ZrReplicationErrorLoggableV2>();
    case 16: return std::make_unique<ZrIndexActionLoggable>();
    case 0x80000001: {
      auto entity = std::make_unique<ZrCorruptedRecordLoggable>();
      // Done here because ReadLog passes the entity straight to Restore.
      entity->ExpectBuffer();
      return entity;
    }
    case 0x80000006: {
      auto entity = std::make_unique<ZrCorruptedObjectRecordLoggable>();
      entity->ExpectBuffer();
      return entity;
    }
    case 0x6011: return std::make_unique<ZrReplicationSwitchMediumStamp>();
    default: return nullptr;
  }
}

void ReadLog(const std::string& directory) {
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ) < 0) return;
  for (int step = 0; step < kMostSteps; ++step) {
    zr_log_entity_header_t header;
    if (log.ReadEntityHeader(&header) != 0) break;
    std::unique_ptr<ZrBinaryLoggable> entity = EntityOf(header.entityType);
    // The null test comes first, so Restore is never handed a null entity. An unknown type and a
    // failed restore both go on to Skip, and only a failing Skip ends the walk.
    if (entity == nullptr || log.Restore(entity.get()) < 0) {
      if (log.Skip() < 0) break;
      continue;
    }
    // Entities not derived from the stamped class are restored but not printed.
    if (auto* stamped = dynamic_cast<ZrStampedBinaryLoggable*>(entity.get())) {
      ZrString text;
      stamped->PrintToZrString(nullptr, text);
    }
  }
  log.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  // The comma expression yields true after the call, so the static's initialisation installs the
  // manager once per process.
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  const std::string directory = Scratch() / "eventlog/";
  // The directory must exist before InputFile writes into it. From the second input on it is
  // already there, and mkdir's failure is ignored.
  mkdir(directory.c_str(), 0700);
  InputFile(data, size, "eventlog/f0000000.zrd");
  ReadLog(directory);

  MemFile record;
  if (record.SizeSet(static_cast<int32_t>(size)) != 0) return 0;
  if (size != 0) record.Put(data, 0, static_cast<int32_t>(size));
  for (unsigned char format : {kZrFormatNative, kZrFormatMsbFirst}) {
    // A fresh object per byte order keeps the first load's state out of the second.
    ZrRBRuntime runtime(nullptr);
    runtime.Load(record, static_cast<uint32_t>(size), format);
  }
  return 0;
}
