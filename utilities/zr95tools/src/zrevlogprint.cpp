// The event log printer: the prefix "[number]" or "[number]@time", and the
// line of each kind of entity with the values it adds to the entity's text.
#include "zrevlogprint.h"

#include <cstdio>
#include <string>

#include "zrevlogent.h"
#include "zrstorageevents.h"

namespace {

// The stamp part is added only when the entity has a stamp: number 12 at 07:08:09 on 5 March 2020
// gives "[12]@2020-03-05T07:08:09", and without a stamp "[12]". snprintf cuts anything longer to
// the buffer.
std::string Prefix(ZrStampedBinaryLoggable& entity) {
  char text[64];
  const ZrLogTimeStamp& stamp = entity.GetTimeStamp();
  if (stamp.IsNull()) {
    snprintf(text, sizeof text, "[%d]", static_cast<int>(entity.GetEntityNumber()));
  } else {
    snprintf(text, sizeof text, "[%d]@%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(entity.GetEntityNumber()),
             stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second);
  }
  return text;
}

// The entity formats itself into a local ZrString. A null character pointer becomes "" because a
// std::string must not be built from null.
std::string TextOf(ZrStampedBinaryLoggable& entity) {
  ZrString text;
  entity.PrintToZrString(nullptr, text);
  return text.StrGet() != nullptr ? text.StrGet() : "";
}

// Same null rule as TextOf, for the %s of printf. The pointer belongs to text, so it can be used
// only while text lives unchanged.
const char* Chars(const ZrString& text) { return text.StrGet() != nullptr ? text.StrGet() : ""; }

}  // namespace

ZrEventLogScan::ZrEventLogScan(ZrLogDestination* destination) : ZrEventLogScanHandler(destination) {}

ZrEventLogScan::~ZrEventLogScan() = default;

// Shared by the handlers whose line adds no values. The strings from Prefix and TextOf are
// temporaries that live until printf has returned, so their c_str() pointers must not be kept.
int ZrEventLogScan::Plain(ZrStampedBinaryLoggable& entity) {
  printf("%s %s\n", Prefix(entity).c_str(), TextOf(entity).c_str());
  return 0;
}

// Only the header is at hand here, so the line has no prefix, just the type in decimal and
// hexadecimal: 26 prints as "26 (1a)".
int ZrEventLogScan::HandleUnknownEntity(const zr_log_entity_header_t& header) {
  printf("unknown entity: %ld (%lx)\n", static_cast<long>(header.entityType),
         static_cast<unsigned long>(header.entityType));
  return 0;
}

int ZrEventLogScan::HandleIndexAction(ZrIndexActionLoggable& entity) { return Plain(entity); }
int ZrEventLogScan::HandleAdministrationAction(ZrAdministrationActionLoggable& entity) { return Plain(entity); }
int ZrEventLogScan::HandleRestore(ZrRestoreLoggable& entity) { return Plain(entity); }
int ZrEventLogScan::HandleRecovery(ZrRecoveryLoggable& entity) { return Plain(entity); }
int ZrEventLogScan::HandleReorganisation(ZrReorgLoggable& entity) { return Plain(entity); }

// The flags are padded to eight hexadecimal digits, so 0x21 prints as {0x00000021}; zero flags
// drop the braces part altogether.
int ZrEventLogScan::HandleResourceFailure(ZrResourceFailureLoggable& entity) {
  // The system code is the failing file's header flags; the two numbers
  // the operation and the step.
  if (entity.fileFlags != 0)
    printf("%s %s {0x%.8lx} (%d;%d)\n", Prefix(entity).c_str(), TextOf(entity).c_str(),
           static_cast<unsigned long>(entity.fileFlags), entity.operation, entity.step);
  else
    printf("%s %s (%d;%d)\n", Prefix(entity).c_str(), TextOf(entity).c_str(), entity.operation, entity.step);
  return 0;
}

int ZrEventLogScan::HandleReplicationError(ZrReplicationErrorLoggable& entity) {
  printf("%s %s %d\n", Prefix(entity).c_str(), TextOf(entity).c_str(), static_cast<int>(entity.error));
  return 0;
}

// One entity gives three output lines here, and only the first carries the prefix.
int ZrEventLogScan::HandleLogStart(ZrSystemInfoLoggable& entity) {
  Plain(entity);
  printf("Korvex version: %s\n", Chars(entity.productVersion));
  printf("System info: %s\n", Chars(entity.systemInfo));
  return 0;
}

int ZrEventLogScan::HandleCorruptedObjectRecord(ZrCorruptedObjectRecordLoggable& entity) {
  printf("%s %s (%d)\n", Prefix(entity).c_str(), TextOf(entity).c_str(), entity.GetErrorCode());
  return 0;
}

int ZrEventLogScan::HandleCorruptedRecord(ZrCorruptedRecordLoggable& entity) {
  printf("%s %s (%d)\n", Prefix(entity).c_str(), TextOf(entity).c_str(), entity.GetErrorCode());
  return 0;
}

int ZrEventLogScan::HandleRepairedRecord(ZrRepairedRecordLoggable& entity) {
  printf("repaired; stamp: %d\n", static_cast<int>(entity.stamp));
  return 0;
}
