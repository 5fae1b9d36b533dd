// The scan handler of every reader of backup files and replica logs: it
// registers for the entity set with a log destination, rebuilds each
// entity the scan meets (reading bodies when asked, letting a subclass
// decrypt them) and hands it to the per-class operation. The backup
// agent's checks, the restore handler, the log dump's handlers and the
// text dump of a backup are its subclasses.
#ifndef ZRINCBACKHDL_H
#define ZRINCBACKHDL_H

#include <cstdint>

#include "zrlogdest.h"
#include "zrreplent.h"

class MemFile;

// Scan answers of the handler operations.
const int ZR_SCAN_END = -2772;
const int ZR_BACKUP_UNKNOWN_ENTITY = -42;
const int ZR_BACKUP_NO_LOG = -2998;

class ZrIncrementalBackupHandler : public ZrLogDestinationScanHandler {
 public:
  // With transactions-only the data entities (object, index, repair,
  // internal record and index description entities) are not registered.
  ZrIncrementalBackupHandler(ZrLogDestination* log, uint16_t readBodies, uint16_t transactionsOnly);
  // Takes the registrations back.
  ~ZrIncrementalBackupHandler() override;

  int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) override;
  virtual int HandleUnknownEntity(const zr_log_entity_header_t& header) = 0;
  // A body as read to the body to hand on; here the input itself.
  virtual int Decrypt(MemFile* input, MemFile*& output);

  virtual int HandleLoggable(const ZrReplicationDeInitLoggable& entity);
  virtual int HandleLoggable(const ZrReplicationInitLoggable& entity);
  virtual int HandleLoggable(const ZrReplicationSwitchMediumStamp& entity);
  virtual int HandleLoggable(const ZrReplicationBackupFileTrailer& entity);
  virtual int HandleLoggable(const ZrReplicationBackupFileHeader& entity);
  virtual int HandleLoggable(const ZrReplicationSetModificationStamp& entity);
  virtual int HandleLoggable(const ZrReplicationUpdateDBIdxDescList& entity);
  virtual int HandleLoggable(const ZrReplicationStoreInternalRecord& entity);
  virtual int HandleLoggable(const ZrReplicationSetFirstUserSurr& entity);
  virtual int HandleLoggable(const ZrReplicationRepairDelete& entity);
  virtual int HandleLoggable(const ZrReplicationRepairUpdate& entity);
  virtual int HandleLoggable(const ZrReplicationUnIndexMember& entity);
  virtual int HandleLoggable(const ZrReplicationIndexMember& entity);
  virtual int HandleLoggable(const ZrReplicationDeleteBuffer& entity);
  virtual int HandleLoggable(const ZrReplicationStoreBuffer& entity);
  virtual int HandleLoggable(const ZrReplicationTransactionAborted& entity);
  virtual int HandleLoggable(const ZrReplicationTransactionCommitted& entity);
  virtual int HandleLoggable(const ZrReplicationTransactionStartCommitting& entity);
  virtual int HandleLoggable(const ZrReplicationTransactionStarted& entity);

  // Registers the handler for its entity types, and for every other type
  // when it takes them all; every registration is tried, the first error
  // is returned.
  int PrepareScan();
  // The scan name of an entity type ("unknown ..." outside the set).
  static const char* GetNameForEntity(uint32_t entityType);

  ZrLogDestination* GetLog() const { return log_; }
  uint16_t ReadsBodies() const { return readBodies_; }

 protected:
  // A handler of a reader that must meet every entity of the log, so that
  // one it cannot rebuild goes to HandleUnknownEntity instead of being
  // passed over.
  void TakeEveryType() { everyType_ = true; }

  ZrLogDestination* log_;
  uint16_t readBodies_;
  uint16_t transactionsOnly_;
  bool prepared_ = false;
  bool everyType_ = false;
};

#endif
