// The damaged records an event log still holds; see zrevlogcorrupt.h.
#include "zrevlogcorrupt.h"

#include <map>
#include <memory>

#include "zrerrcodes.h"
#include "zrevlogscan.h"
#include "zrmemfile.h"

namespace {

const int kEndOfScan = -2772;  // a handler's answer that ends a scan normally

// Collects every record's newest corruption, or stops at the newest one of
// the wanted record with its saved bytes.
class CorruptionCollector : public ZrCorruptedRecordScanHandler {
 public:
  CorruptionCollector(ZrLogDestination* destination, std::vector<ZrLoggedCorruption>* list, uint32_t wanted,
                      MemFile* copy)
      : ZrCorruptedRecordScanHandler(destination), list_(list), wanted_(wanted), copy_(copy) {}

  int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) override {
    if (header.entityType != ZrCorruptedRecordLoggable::kEntityType &&
        header.entityType != ZrCorruptedObjectRecordLoggable::kEntityType)
      return ZrCorruptedRecordScanHandler::HandleEntity(header, destination);
    std::unique_ptr<ZrBinaryLoggable> entity(ZrNewEventLogEntity(header.entityType));
    if (entity == nullptr) return 0;
    auto& corrupted = static_cast<ZrCorruptedRecordLoggable&>(*entity);
    if (copy_ != nullptr) corrupted.ExpectBuffer();
    const int restored = Restore(*entity);
    if (restored < 0) return restored;
    const uint32_t number = corrupted.GetEntityNumber();
    if (IsRepaired(number)) return 0;
    if (copy_ != nullptr) {
      if (corrupted.blockId != wanted_) return 0;
      found_ = corrupted.buffer != nullptr && corrupted.buffer->GetSize() > 0;
      if (found_) *copy_ = *corrupted.buffer;
      return kEndOfScan;
    }
    if (!seen_.insert(std::make_pair(corrupted.blockId, number)).second) return 0;
    ZrLoggedCorruption entry;
    entry.blockId = corrupted.blockId;
    entry.recordType = corrupted.recordType;
    entry.stamp = number;
    entry.error = corrupted.error;
    if (corrupted.buffer != nullptr) entry.savedBytes = static_cast<uint32_t>(corrupted.buffer->GetSize());
    if (auto* object = dynamic_cast<ZrCorruptedObjectRecordLoggable*>(entity.get())) entry.ref = object->ref;
    list_->push_back(entry);
    return 0;
  }
  int HandleStamp(uint32_t) override { return 0; }
  int HandleCorruptedRecord(uint32_t, uint32_t, uint16_t, const ZrRef&) override { return 0; }
  bool Found() const { return found_; }

 private:
  std::vector<ZrLoggedCorruption>* list_;
  uint32_t wanted_;
  MemFile* copy_;
  bool found_ = false;
  std::map<uint32_t, uint32_t> seen_;
};

// From the end of the log; the log is left at its end for the entries
// still to come.
int Run(ZrLogDestination* log, CorruptionCollector& collector) {
  // What was written is read back only from the files.
  log->Flush();
  int result = collector.Register();
  if (result >= 0) result = log->Scan(ZrScanFromEnd);
  collector.Unregister();
  log->EndPos();
  return result == kEndOfScan ? 0 : result;
}

}  // namespace

int ZrListLoggedCorruptions(ZrLogDestination* log, std::vector<ZrLoggedCorruption>& found) {
  found.clear();
  if (log == nullptr) return ERR_ZR_INVALID_PARAMETER;
  CorruptionCollector collector(log, &found, 0, nullptr);
  return Run(log, collector);
}

int ZrReadLoggedCopy(ZrLogDestination* log, uint32_t blockId, MemFile& copy, bool& found) {
  found = false;
  if (log == nullptr) return ERR_ZR_INVALID_PARAMETER;
  CorruptionCollector collector(log, nullptr, blockId, &copy);
  const int result = Run(log, collector);
  found = collector.Found();
  return result;
}
