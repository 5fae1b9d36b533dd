// ZrEventLogScan: the event log printer of the offline tools. It is a scan
// handler of the kernel's event-log scan and prints one line per entity on
// standard output: a prefix with the entity's number (and its time stamp
// when it has one), then the entity's own text.
#ifndef ZREVLOGPRINT_H
#define ZREVLOGPRINT_H

#include "zrevlogscan.h"

class ZrEventLogScan : public ZrEventLogScanHandler {
 public:
  explicit ZrEventLogScan(ZrLogDestination* destination);
  ~ZrEventLogScan() override;

  // "unknown entity: %ld (%lx)\n" with the entity type.
  int HandleUnknownEntity(const zr_log_entity_header_t& header) override;
  int HandleIndexAction(ZrIndexActionLoggable& entity) override;
  int HandleResourceFailure(ZrResourceFailureLoggable& entity) override;
  int HandleAdministrationAction(ZrAdministrationActionLoggable& entity) override;
  int HandleReplicationError(ZrReplicationErrorLoggable& entity) override;
  int HandleLogStart(ZrSystemInfoLoggable& entity) override;
  int HandleRestore(ZrRestoreLoggable& entity) override;
  int HandleRecovery(ZrRecoveryLoggable& entity) override;
  int HandleReorganisation(ZrReorgLoggable& entity) override;
  int HandleCorruptedObjectRecord(ZrCorruptedObjectRecordLoggable& entity) override;
  int HandleCorruptedRecord(ZrCorruptedRecordLoggable& entity) override;
  int HandleRepairedRecord(ZrRepairedRecordLoggable& entity) override;

 private:
  // "%s %s\n" with the prefix and the entity's text.
  int Plain(ZrStampedBinaryLoggable& entity);
};

#endif
