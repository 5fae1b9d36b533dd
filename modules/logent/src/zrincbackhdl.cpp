// Rebuilding the entities of a backup or replica log during a scan and
// handing each to its operation.
#include "zrincbackhdl.h"

#include <memory>

#include "zrevlogerrcodes.h"
#include "zridxstr.h"
#include "zrmemfile.h"

namespace {

// Turns the entities a log scan meets back into typed objects and gives each to a HandleLoggable
// overload that a subclass can override. PrepareScan has to come first: it registers the handler
// with the log for groups of entity types. HandleEntity then picks the entity class by type,
// restores the object from the log and passes it on; stored images go through Decrypt on the way.
// Entities and their buffers live on the stack of that call, so an override has to copy what it
// wants to keep. The destructor uses the log to withdraw the registrations, so the log has to
// outlive the handler.
const uint32_t kTransactionTypes[] = {ZR_ENT_STARTED, ZR_ENT_START_COMMITTING, ZR_ENT_COMMITTED, ZR_ENT_ABORTED};
const uint32_t kDataTypes[] = {ZR_ENT_STORE_BUFFER,     ZR_ENT_DELETE_BUFFER,        ZR_ENT_INDEX_MEMBER,
                               ZR_ENT_UNINDEX_MEMBER,   ZR_ENT_REPAIR_UPDATE,        ZR_ENT_REPAIR_DELETE,
                               ZR_ENT_SET_FIRST_USER_SURR, ZR_ENT_STORE_INTERNAL_RECORD,
                               ZR_ENT_UPDATE_DBIDXDESC_LIST};
// Registered in both modes, also when only transactions are wanted. The three tables hold 19
// types, one for each case of the switch in HandleEntity, so a new entity type needs an entry here
// and a case there. ZR_ENT_BODY is in no table, because a body is read together with its main
// entity.
const uint32_t kStampTypes[] = {ZR_ENT_SET_MODIFICATION_STAMP, ZR_ENT_BACKUP_FILE_HEADER,
                                ZR_ENT_BACKUP_FILE_TRAILER,    ZR_ENT_SWITCH_MEDIUM_STAMP,
                                ZR_ENT_REPLICATION_INIT,       ZR_ENT_REPLICATION_DEINIT};

// Restores a body entity: the body (read only when asked) goes through the
// handler's Decrypt, and the entity then refers to the result. A group
// whose process ended before its body reached the log is the log's end:
// nothing follows its main entity, and its transaction never committed (a
// transaction's operations come before its start of committing).
template <typename Entity>
int RestoreWithBody(ZrIncrementalBackupHandler& handler, ZrLogDestination* log, Entity& entity) {
  MemFile read(0, 8);
  MemFile second(0, 8);
  // The address has to be set before Restore, which asks the entity through GetMemFile where the
  // body goes.
  entity.body = handler.ReadsBodies() != 0 ? &read : nullptr;
  int result = log->Restore(&entity);
  if (result < 0) {
    zr_log_entity_header_t next{};
    // Tells a cut-off group from a real error: if no header follows at the place where the failed
    // restore left the reader, the scan is told that the log has ended; otherwise the restore's
    // own failure is returned.
    return log->ReadEntityHeader(&next) == ERR_ZR_DUMP_SEEK_END ? ERR_ZR_DUMP_SEEK_END : result;
  }
  // Decrypt takes the pointer by reference. An override can write into `second` or, as the base
  // version does, point it at the input, so from here on only `output` counts.
  MemFile* output = &second;
  result = handler.Decrypt(&read, output);
  if (result < 0) return result;
  entity.body = output;
  // The stored length belongs to the bytes as logged and is replaced by the size of the result: if
  // 64 logged bytes decrypt to 50, the handler sees length 50.
  entity.length = output != nullptr ? static_cast<uint32_t>(output->GetSize()) : 0;
  result = handler.HandleLoggable(entity);
  // The body points at a buffer of this function, and the entity belongs to the caller and lives
  // longer.
  entity.body = nullptr;
  return result;
}

template <typename Entity>
int RestorePlain(ZrIncrementalBackupHandler& handler, ZrLogDestination* log, Entity& entity) {
  const int result = log->Restore(&entity);
  if (result < 0) return result;
  // The overload is chosen by the static type, so Entity has to be the concrete class. A deinit
  // entity, which derives from the init entity, reaches its own overload only because of that.
  return handler.HandleLoggable(static_cast<const Entity&>(entity));
}

}  // namespace

ZrIncrementalBackupHandler::ZrIncrementalBackupHandler(ZrLogDestination* log, uint16_t readBodies,
                                                       uint16_t transactionsOnly)
    : log_(log), readBodies_(readBodies), transactionsOnly_(transactionsOnly) {}

ZrIncrementalBackupHandler::~ZrIncrementalBackupHandler() {
  // Without PrepareScan nothing was registered, and withdrawing would clear handlers that somebody
  // else set for these types.
  if (!prepared_ || log_ == nullptr) return;
  for (uint32_t type : kTransactionTypes) log_->RegisterScanHandler(type, nullptr);
  if (transactionsOnly_ == 0)
    for (uint32_t type : kDataTypes) log_->RegisterScanHandler(type, nullptr);
  for (uint32_t type : kStampTypes) log_->RegisterScanHandler(type, nullptr);
  // The conditions mirror those in PrepareScan, so transactionsOnly_ and everyType_ must keep
  // their values between the two calls.
  if (everyType_) log_->RegisterScanHandler(ZR_SCAN_ANY_OTHER_TYPE, nullptr);
}

int ZrIncrementalBackupHandler::PrepareScan() {
  if (log_ == nullptr) return ZR_BACKUP_NO_LOG;
  // Set before the first registration, so that the destructor also withdraws a set that was
  // registered only in part.
  prepared_ = true;
  int first = 0;
  auto add = [&](uint32_t type) {
    const int result = log_->RegisterScanHandler(type, this);
    // A failure does not stop the remaining registrations, and the first one is what the caller
    // gets: with results 0, -5, 0, -7 the method returns -5.
    if (result < 0 && first == 0) first = result;
  };
  for (uint32_t type : kTransactionTypes) add(type);
  if (transactionsOnly_ == 0)
    for (uint32_t type : kDataTypes) add(type);
  for (uint32_t type : kStampTypes) add(type);
  if (everyType_) add(ZR_SCAN_ANY_OTHER_TYPE);
  return first;
}

// The base version passes the bytes on unchanged and without a copy, so input and output are then
// the same MemFile. An override that returns a negative value keeps the entity from its
// HandleLoggable.
int ZrIncrementalBackupHandler::Decrypt(MemFile* input, MemFile*& output) {
  output = input;
  return 0;
}

int ZrIncrementalBackupHandler::HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* log) {
  // The stamped bit can be set on any type in the header and has to go before the switch, or a
  // stamped entity would match no case.
  const uint32_t type = header.entityType & ~(ZR_LOG_STAMPED);
  switch (type) {
    case ZR_ENT_STARTED: {
      ZrReplicationTransactionStarted entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_START_COMMITTING: {
      ZrReplicationTransactionStartCommitting entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_COMMITTED: {
      ZrReplicationTransactionCommitted entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_ABORTED: {
      ZrReplicationTransactionAborted entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_STORE_BUFFER: {
      ZrReplicationStoreBuffer entity;
      return RestoreWithBody(*this, log, entity);
    }
    case ZR_ENT_REPAIR_UPDATE: {
      ZrReplicationRepairUpdate entity;
      return RestoreWithBody(*this, log, entity);
    }
    case ZR_ENT_STORE_INTERNAL_RECORD: {
      ZrReplicationStoreInternalRecord entity;
      return RestoreWithBody(*this, log, entity);
    }
    case ZR_ENT_DELETE_BUFFER: {
      ZrReplicationDeleteBuffer entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_INDEX_MEMBER: {
      // The entity only refers to its streams, so restoring needs existing ones to fill. They are
      // declared before the entity and live until the handler has returned.
      ZrMultipleIndexDataStream keys(1);
      ZrMultipleIndexDataStream data(1);
      ZrReplicationIndexMember entity(0, 0, ZrRef(), ZrString(), &keys, &data);
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_UNINDEX_MEMBER: {
      ZrMultipleIndexDataStream data(1);
      ZrReplicationUnIndexMember entity(0, 0, ZrRef(), ZrString(), &data);
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_REPAIR_DELETE: {
      ZrReplicationRepairDelete entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_SET_FIRST_USER_SURR: {
      ZrReplicationSetFirstUserSurr entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_UPDATE_DBIDXDESC_LIST: {
      MemFile body(0, 8);
      // This body does not pass through Decrypt. The handler gets it as it was logged, together
      // with the stored length.
      ZrReplicationUpdateDBIdxDescList entity(readBodies_ != 0 ? &body : nullptr);
      const int result = RestorePlain(*this, log, entity);
      // Drops the reference to the local buffer. The entity's destructor would not free it in any
      // case, since it deletes only a body made from a list.
      entity.body = nullptr;
      return result;
    }
    case ZR_ENT_SET_MODIFICATION_STAMP: {
      ZrReplicationSetModificationStamp entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_BACKUP_FILE_HEADER: {
      ZrReplicationBackupFileHeader entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_BACKUP_FILE_TRAILER: {
      ZrReplicationBackupFileTrailer entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_SWITCH_MEDIUM_STAMP: {
      ZrReplicationSwitchMediumStamp entity;
      entity.time = ZrDateTime::Null();
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_REPLICATION_INIT: {
      ZrReplicationInitLoggable entity;
      return RestorePlain(*this, log, entity);
    }
    case ZR_ENT_REPLICATION_DEINIT: {
      ZrReplicationDeInitLoggable entity;
      return RestorePlain(*this, log, entity);
    }
    default: {
      // An entity taken must be passed, as a restore would: the scan moves
      // on from behind it.
      const int result = HandleUnknownEntity(header);
      // An entity that was not taken is left where it is, with the reader still in front of it,
      // and the result tells the scan so.
      if (result < 0 || result == ZR_SCAN_NOT_TAKEN) return result;
      const int skipped = log->Skip();
      // A failed skip outweighs the handler's result, because the reader is then not behind the
      // entity.
      return skipped < 0 ? skipped : result;
    }
  }
}

// Expects the type without the stamped bit, as HandleEntity computes it; with the bit still set
// the answer is the default text. The strings are literals and must not be freed.
const char* ZrIncrementalBackupHandler::GetNameForEntity(uint32_t entityType) {
  switch (entityType) {
    case ZR_ENT_STARTED: return "started";
    case ZR_ENT_START_COMMITTING: return "start committing";
    case ZR_ENT_COMMITTED: return "committed";
    case ZR_ENT_ABORTED: return "aborted";
    case ZR_ENT_STORE_BUFFER: return "store buffer";
    case ZR_ENT_DELETE_BUFFER: return "delete buffer";
    case ZR_ENT_INDEX_MEMBER: return "index member";
    case ZR_ENT_UNINDEX_MEMBER: return "unindex member";
    case ZR_ENT_REPAIR_UPDATE: return "repair update";
    case ZR_ENT_REPAIR_DELETE: return "repair delete";
    case ZR_ENT_SET_FIRST_USER_SURR: return "set first user surr";
    case ZR_ENT_STORE_INTERNAL_RECORD: return "store internal record";
    case ZR_ENT_SET_MODIFICATION_STAMP: return "set modification stamp";
    case ZR_ENT_BACKUP_FILE_HEADER: return "backup file header";
    case ZR_ENT_BACKUP_FILE_TRAILER: return "backup file trailer";
    case ZR_ENT_SWITCH_MEDIUM_STAMP: return "switch medium stamp";
    case ZR_ENT_REPLICATION_INIT: return "replication init";
    case ZR_ENT_REPLICATION_DEINIT: return "replication deinit";
    case ZR_ENT_UPDATE_DBIDXDESC_LIST: return "adjust dbidxdesc list";
    default: return "unknown ...";
  }
}

// Every operation goes on with the scan unless a subclass says otherwise.
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationDeInitLoggable&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationInitLoggable&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationSwitchMediumStamp&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationBackupFileTrailer&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationBackupFileHeader&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationSetModificationStamp&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationUpdateDBIdxDescList&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationStoreInternalRecord&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationSetFirstUserSurr&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationRepairDelete&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationRepairUpdate&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationUnIndexMember&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationIndexMember&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationDeleteBuffer&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationStoreBuffer&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationTransactionAborted&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationTransactionCommitted&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationTransactionStartCommitting&) { return 0; }
int ZrIncrementalBackupHandler::HandleLoggable(const ZrReplicationTransactionStarted&) { return 0; }
