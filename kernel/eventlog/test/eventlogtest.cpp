// The readers of the file log tests.
#include "eventlogtest.h"

#include "zrstorageevents.h"

// Picks the entity class by type, because Restore needs an object with matching fields. If Restore
// fails, the text stays empty and the number 0, so a caller sees only the type.
SeenEntity RestoreSeen(uint32_t type, ZrLogDestination* destination) {
  SeenEntity seen{type, "", 0};
  if (type == kNumberedType) {
    NumberedLoggable entity;
    if (destination->Restore(&entity) >= 0) seen.number = entity.number;
  } else if (type == ZrFileNameLoggable::kEntityType) {
    ZrFileNameLoggable entity;
    if (destination->Restore(&entity) >= 0) seen.text = entity.path.StrGet();
  } else if (type == ZrAdministrationActionLoggable::kEntityType) {
    ZrAdministrationActionLoggable entity;
    if (destination->Restore(&entity) >= 0) {
      seen.text = entity.text.StrGet();
      seen.number = entity.errorCode;
    }
  } else {
    // An entity of another type is still passed over, or the next header read would start inside
    // it.
    destination->Skip();
  }
  return seen;
}

std::vector<SeenEntity> ReadLog(ZrLogDestination* log, int* end) {
  std::vector<SeenEntity> seen;
  zr_log_entity_header_t header;
  int result;
  while ((result = log->ReadEntityHeader(&header)) >= 0) seen.push_back(RestoreSeen(header.entityType, log));
  // The loop ends on a negative code, which tells the caller why the walk stopped.
  if (end != nullptr) *end = result;
  return seen;
}

std::vector<SeenEntity> ReadLogFile(const std::string& path) {
  ZrString directory(path.substr(0, path.rfind('/') + 1).c_str());
  // Skips one character after the slash and reads seven digits, so a name starting with x0000012
  // gives 12; stoul throws if no digits are there.
  const uint32_t number = static_cast<uint32_t>(std::stoul(path.substr(path.rfind('/') + 2, 7)));
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(directory, number, ZR_LOG_READ) < 0) return {};
  std::vector<SeenEntity> seen;
  zr_log_entity_header_t header;
  // Only this file: the walk stops where the next file would begin.
  while (log.ReadEntityHeader(&header) >= 0 && log.GetCurrentFileNumber() == number)
    seen.push_back(RestoreSeen(header.entityType, &log));
  return seen;
}
