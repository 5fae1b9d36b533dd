// Field lists of the replication and backup log entities (built once per
// class, shared by its objects) and the index description entity's body.
#include "zrreplent.h"

#include <cstdint>
#include <new>

#include "zrdbidxlist.h"
#include "zrerrcodes.h"
#include "zrlogdest.h"
#include "zrlogformat.h"
#include "zridxstr.h"
#include "zrmemfile.h"
#include "zrreplops.h"

// Describes how each log entity is stored and how it is replayed, and cuts a log back to what its
// database holds. GetDesc gives the log the fields in stored order, GetMemFile the body that
// follows them, and CreateOperation turns a restored entity into a kernel operation with copies of
// its own. The field lists are function statics shared by all objects of a class, so they describe
// the layout and hold no values. The functions at the end walk the log backwards from its newest
// entity, using the same entities to read transaction ids, and cut the tail.
ZrReplicationTransactionBase::~ZrReplicationTransactionBase() = default;
ZrReplicationOperationBase::~ZrReplicationOperationBase() = default;
ZrReplicationIndexMemberBase::~ZrReplicationIndexMemberBase() = default;
// Leaves the body alone. During a scan it is a buffer on the handler's stack, and otherwise it is
// the caller's.
ZrReplicationBufferBase::~ZrReplicationBufferBase() = default;
ZrReplicationStoreBuffer::~ZrReplicationStoreBuffer() = default;
ZrReplicationRepairUpdate::~ZrReplicationRepairUpdate() = default;
ZrReplicationDeleteBuffer::~ZrReplicationDeleteBuffer() = default;
ZrReplicationIndexMember::~ZrReplicationIndexMember() = default;
ZrReplicationUnIndexMember::~ZrReplicationUnIndexMember() = default;
ZrReplicationRepairDelete::~ZrReplicationRepairDelete() = default;
ZrReplicationSetFirstUserSurr::~ZrReplicationSetFirstUserSurr() = default;
ZrReplicationStoreInternalRecord::~ZrReplicationStoreInternalRecord() = default;
ZrReplicationSetModificationStamp::~ZrReplicationSetModificationStamp() = default;
ZrReplicationBackupFileHeader::~ZrReplicationBackupFileHeader() = default;
ZrReplicationBackupFileTrailer::~ZrReplicationBackupFileTrailer() = default;
ZrReplicationInitLoggable::~ZrReplicationInitLoggable() = default;
ZrReplicationDeInitLoggable::~ZrReplicationDeInitLoggable() = default;
ZrReplicationTransactionStarted::~ZrReplicationTransactionStarted() = default;
ZrReplicationTransactionStartCommitting::~ZrReplicationTransactionStartCommitting() = default;
ZrReplicationTransactionCommitted::~ZrReplicationTransactionCommitted() = default;
ZrReplicationTransactionAborted::~ZrReplicationTransactionAborted() = default;

// ---- Replay operations: each entity turns into the kernel's replication
// operation of the same call. Bodies and streams are copied, so that the
// operation outlives the entity and the buffers it was read into; a copy
// that cannot be made leaves the operation without it.

namespace {

// Returns a copy that the caller owns, or null both for a missing body and for a copy that failed.
// Callers do not tell the two apart.
MemFile* CopyBody(MemFile* body) {
  if (body == nullptr) return nullptr;
  auto* copy = new (std::nothrow) MemFile(*body);
  // The nothrow new covers only the MemFile object itself. A copy whose contents could not be
  // taken over shows by its size, and a partial image must not be replayed.
  if (copy != nullptr && copy->GetSize() != body->GetSize()) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

// Copy is called on the stream itself, so the copy keeps the stream's concrete class, which is not
// known here.
ZrIndexDataStream* CopyStream(ZrIndexDataStream* stream) { return stream != nullptr ? stream->Copy() : nullptr; }

}  // namespace

ZrShellOperation* ZrReplicationTransactionStarted::CreateOperation() {
  return new (std::nothrow) ZrReplicationStartedOperation(tid, sid);
}
ZrShellOperation* ZrReplicationTransactionStartCommitting::CreateOperation() {
  return new (std::nothrow) ZrReplicationStartCommittingOperation(tid, sid);
}
ZrShellOperation* ZrReplicationTransactionCommitted::CreateOperation() {
  return new (std::nothrow) ZrReplicationCommittedOperation(tid, sid);
}
ZrShellOperation* ZrReplicationTransactionAborted::CreateOperation() {
  return new (std::nothrow) ZrReplicationAbortedOperation(tid, sid);
}

// Serves store buffers and repair updates, which carry the same fields and differ only in the
// operation they become.
ZrShellOperation* ZrReplicationBufferBase::CreateOperation() {
  MemFile* copy = CopyBody(body);
  ZrReplicationImageOperation* operation = nullptr;
  // EntityType is virtual, so the concrete class decides: 0x80006009 gives a repair update,
  // anything else a store buffer.
  if (EntityType() == ZR_ENT_REPAIR_UPDATE)
    operation = new (std::nothrow) ZrReplicationRepairUpdateOperation(tid, sid, ref, copy, length);
  else
    operation = new (std::nothrow) ZrReplicationStoreBufferOperation(tid, sid, ref, copy, length);
  if (operation == nullptr) {
    // No operation took the copy over, so it has to be freed here; deleting null is harmless when
    // there was no body.
    delete copy;
    return nullptr;
  }
  // Hands the copy to the operation. This function keeps no pointer to it, so without the mark
  // nobody would free it.
  operation->owned = ZR_REPL_OWNS;
  return operation;
}

ZrShellOperation* ZrReplicationDeleteBuffer::CreateOperation() {
  return new (std::nothrow) ZrReplicationDeleteBufferOperation(tid, sid, ref, depthMode);
}

ZrShellOperation* ZrReplicationIndexMember::CreateOperation() {
  ZrIndexDataStream* keyCopy = CopyStream(keys);
  ZrIndexDataStream* dataCopy = CopyStream(data);
  auto* operation =
      new (std::nothrow) ZrReplicationIndexMemberOperation(tid, sid, ref, indexName, keyCopy, dataCopy);
  // Both copies were made before the operation, so both have to go when it cannot be allocated.
  // Either may be null.
  if (operation == nullptr) {
    delete keyCopy;
    delete dataCopy;
    return nullptr;
  }
  operation->owned = ZR_REPL_OWNS;
  return operation;
}

ZrShellOperation* ZrReplicationUnIndexMember::CreateOperation() {
  ZrIndexDataStream* dataCopy = CopyStream(data);
  auto* operation = new (std::nothrow) ZrReplicationUnIndexMemberOperation(tid, sid, ref, indexName, dataCopy);
  if (operation == nullptr) {
    delete dataCopy;
    return nullptr;
  }
  operation->owned = ZR_REPL_OWNS;
  return operation;
}

ZrShellOperation* ZrReplicationRepairDelete::CreateOperation() {
  return new (std::nothrow) ZrReplicationRepairDeleteOperation(tid, sid, ref);
}

ZrShellOperation* ZrReplicationSetFirstUserSurr::CreateOperation() {
  return new (std::nothrow) ZrReplicationSetFirstUserSurrOperation(tid, sid, firstUserSurr);
}

ZrShellOperation* ZrReplicationStoreInternalRecord::CreateOperation() {
  MemFile* copy = CopyBody(body);
  auto* operation =
      new (std::nothrow) ZrReplicationStoreInternalRecordOperation(tid, sid, recordType, copy, length, ZR_REPL_OWNS);
  // Here the ownership mark went in through the constructor, so only the failed allocation is left
  // to handle.
  if (operation == nullptr) delete copy;
  return operation;
}

ZrShellOperation* ZrReplicationSetModificationStamp::CreateOperation() {
  return new (std::nothrow) ZrReplicationSetModifyStampOperation(tid, sid, modification);
}

// Splits the mode byte back into the two switches of the operation: mode 3 gives recovery 1 and
// replication disabled 1, mode 2 gives 0 and 1.
ZrShellOperation* ZrReplicationInitLoggable::CreateOperation() {
  // A replica log carries no encryption description.
  return new (std::nothrow) ZrReplicationInitOperation(tid, sid, creation, modification, qos, databaseName,
                                                       (mode & kRecovery) != 0 ? 1 : 0, nullptr,
                                                       (mode & kReplicationDisabled) != 0 ? 1 : 0, flags);
}

// The deinit operation takes neither mode nor flags, though both are stored with the entity,
// because it shares the field list of the init entity.
ZrShellOperation* ZrReplicationDeInitLoggable::CreateOperation() {
  return new (std::nothrow) ZrReplicationDeinitOperation(tid, sid, creation, modification, qos, databaseName);
}

// The list argument stays null: a restored entity has the list only in its stored form, so the
// operation gets the copied body instead.
ZrShellOperation* ZrReplicationUpdateDBIdxDescList::CreateOperation() {
  MemFile* copy = CopyBody(body);
  auto* operation = new (std::nothrow)
      ZrReplicationUpdateDBIdxDescListOperation(tid, sid, nullptr, recordType, copy, length, flags);
  if (operation == nullptr) {
    delete copy;
    return nullptr;
  }
  operation->owned = ZR_REPL_OWNS;
  return operation;
}

// The four transaction boundary entities share this list; only their type codes tell them apart in
// the log.
void ZrReplicationTransactionBase::GetDesc(ZrBinaryLoggableDesc**& desc) {
  // Built by the first object that asks and reused for every later one, so an entry has to hold
  // for any object of the class and not just for the one whose members appear here. The order is
  // the stored order: changing it, or a type, makes existing logs unreadable.
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid)};
  // The null pointer ends the list, since no count is passed. A new field needs an entry in both
  // arrays.
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

// The repair delete entity uses this list as it is. Entities with more fields override the method
// and repeat these three first, since a list is not put together from that of its base class.
void ZrReplicationOperationBase::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_ENT_FIELD_REF, &ref)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], nullptr};
  desc = list;
}

// Lists the length but not the body, which GetMemFile hands out separately.
void ZrReplicationBufferBase::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_ENT_FIELD_REF, &ref), Field(ZR_LOG_FIELD_DWORD, &length)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], nullptr};
  desc = list;
}

// The type is set even when the body is null, as it is in a scan that does not read bodies.
void ZrReplicationBufferBase::GetMemFile(MemFile*& image, uint32_t& bodyType) {
  image = body;
  bodyType = ZR_ENT_BODY;
}

void ZrReplicationDeleteBuffer::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_ENT_FIELD_REF, &ref), Field(ZR_LOG_FIELD_INT, &depthMode)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], nullptr};
  desc = list;
}

void ZrReplicationIndexMember::GetDesc(ZrBinaryLoggableDesc**& desc) {
  // For the streams the list names the pointer members, not the stream objects. Restoring
  // therefore works on streams that the entity was given beforehand, as HandleEntity does with one
  // for keys and one for data.
  static ZrBinaryLoggableDesc fields[] = {
      Field(ZR_LOG_FIELD_DWORD, &tid),       Field(ZR_LOG_FIELD_DWORD, &sid),
      Field(ZR_ENT_FIELD_REF, &ref),         Field(ZR_LOG_FIELD_STRING, &indexName),
      Field(ZR_LOG_STREAM_TYPE, &keys),      Field(ZR_LOG_STREAM_TYPE, &data)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3],
                                         &fields[4], &fields[5], nullptr};
  desc = list;
}

void ZrReplicationUnIndexMember::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_ENT_FIELD_REF, &ref), Field(ZR_LOG_FIELD_STRING, &indexName),
                                          Field(ZR_LOG_STREAM_TYPE, &data)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], nullptr};
  desc = list;
}

void ZrReplicationSetFirstUserSurr::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_ENT_FIELD_OBJID, &firstUserSurr)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], nullptr};
  desc = list;
}

// The record kind is stored as a 16-bit word, matching uint16_t. The types in a list have to fit
// the members, because the log reads and writes through these addresses.
void ZrReplicationStoreInternalRecord::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_LOG_FIELD_WORD, &recordType), Field(ZR_LOG_FIELD_DWORD, &length)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], nullptr};
  desc = list;
}

void ZrReplicationStoreInternalRecord::GetMemFile(MemFile*& image, uint32_t& bodyType) {
  image = body;
  bodyType = ZR_ENT_BODY;
}

// An entity made for restoring starts with the null time, so an unset stamp cannot be taken for a
// real one.
ZrReplicationSetModificationStamp::ZrReplicationSetModificationStamp()
    : ZrReplicationTransactionBase(0, 0), modification(ZrDateTime::Null()) {}

void ZrReplicationSetModificationStamp::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_LOG_FIELD_DATETIME, &modification)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], nullptr};
  desc = list;
}

ZrReplicationBackupFileHeader::ZrReplicationBackupFileHeader()
    : creation(ZrDateTime::Null()), modification(ZrDateTime::Null()), switchMedium(ZrDateTime::Null()) {}

void ZrReplicationBackupFileHeader::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DATETIME, &creation),
                                          Field(ZR_LOG_FIELD_DATETIME, &modification),
                                          Field(ZR_LOG_FIELD_DATETIME, &switchMedium)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], nullptr};
  desc = list;
}

ZrReplicationBackupFileTrailer::ZrReplicationBackupFileTrailer()
    : creation(ZrDateTime::Null()), modification(ZrDateTime::Null()) {}

void ZrReplicationBackupFileTrailer::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DATETIME, &creation),
                                          Field(ZR_LOG_FIELD_DATETIME, &modification)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

ZrReplicationInitLoggable::ZrReplicationInitLoggable()
    : creation(ZrDateTime::Null()), modification(ZrDateTime::Null()) {}

// Any nonzero argument counts as set: recovery 5 with replicationDisabled 1 gives 1 | 2 = 3, and
// both zero give 0. The deinit entity leaves the last three arguments at their defaults, so its
// mode and flags are 0.
ZrReplicationInitLoggable::ZrReplicationInitLoggable(const ZrDateTime& created, const ZrDateTime& modified,
                                                     uint32_t transaction, uint32_t sequence, uint32_t qosFlags,
                                                     const ZrString& database, int recovery, uint32_t flagWord,
                                                     int replicationDisabled)
    : creation(created),
      modification(modified),
      tid(transaction),
      sid(sequence),
      qos(qosFlags),
      databaseName(database),
      mode(static_cast<unsigned char>((recovery != 0 ? kRecovery : 0) |
                                      (replicationDisabled != 0 ? kReplicationDisabled : 0))),
      flags(flagWord) {}

// Also used by the deinit entity, which adds no members, so the same eight entries fit both
// classes.
void ZrReplicationInitLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {
      Field(ZR_LOG_FIELD_DATETIME, &creation), Field(ZR_LOG_FIELD_DATETIME, &modification),
      Field(ZR_LOG_FIELD_DWORD, &tid),         Field(ZR_LOG_FIELD_DWORD, &sid),
      Field(ZR_LOG_FIELD_DWORD, &qos),         Field(ZR_LOG_FIELD_STRING, &databaseName),
      Field(ZR_ENT_FIELD_BYTE, &mode),         Field(ZR_LOG_FIELD_DWORD, &flags)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3],
                                         &fields[4], &fields[5], &fields[6], &fields[7], nullptr};
  desc = list;
}

// Stores the list at once, so the entity does not need it afterwards. The record kind is not set
// here and stays 0.
ZrReplicationUpdateDBIdxDescList::ZrReplicationUpdateDBIdxDescList(uint32_t transaction, uint32_t sequence,
                                                                   ZrDBIdxDescList& list, uint32_t flagWord)
    : ZrReplicationTransactionBase(transaction, sequence), flags(flagWord) {
  auto* image = new (std::nothrow) MemFile(0, 8);
  if (image == nullptr) return;
  // Anything but 0 is a failure. The early returns come before body, flag and length are set, so a
  // partly written image never reaches the log.
  if (list.StoreToMemFile(nullptr, image, 1) != 0) {
    delete image;
    return;
  }
  body = image;
  ownsBody_ = true;
  // The flag word is a stored field, so this bit travels into the log. That is why ownsBody_
  // exists beside it: only the member tells whether this very object made the body.
  flags |= ZR_ENT_OWNS_BODY;
  length = static_cast<uint32_t>(image->GetSize());
}

// The image stays the caller's, since ownsBody_ keeps its default of false.
ZrReplicationUpdateDBIdxDescList::ZrReplicationUpdateDBIdxDescList(MemFile* image)
    : ZrReplicationTransactionBase(0, 0), body(image) {}

ZrReplicationUpdateDBIdxDescList::~ZrReplicationUpdateDBIdxDescList() {
  // Only a body this entity made itself: a restored flag word carries the
  // bit too, but the body it was read into is the reader's.
  if (ownsBody_) delete body;
}

void ZrReplicationUpdateDBIdxDescList::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_LOG_FIELD_WORD, &recordType), Field(ZR_LOG_FIELD_DWORD, &length),
                                          Field(ZR_LOG_FIELD_DWORD, &flags)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], nullptr};
  desc = list;
}

void ZrReplicationUpdateDBIdxDescList::GetMemFile(MemFile*& image, uint32_t& bodyType) {
  image = body;
  bodyType = ZR_ENT_BODY;
}

// ---- Cutting a log back to its database

namespace {

// Entity types with the high bit carry a body entity behind them (stores of
// buffers and internal records, repair updates, index description lists).
const uint32_t kCarriesBody = 0x80000000;

// The start of the oldest of the log's newest transactions whose tids are
// past `tid`, when one of them committed (0: none); from the end of the
// last file back, transaction by transaction. The reader is left anywhere.
uint32_t NewerThan(ZrLogDestination* log, uint32_t tid) {
  // Moves back to each older start found, so at the end it holds the oldest one. With tid 40 and a
  // log of start 41, commit 41, start 42, it is first the position of start 42 and then that of
  // start 41.
  uint32_t first = 0;
  bool committed = false;
  if (tid == 0 || log->EndPos() < 0) return 0;
  // Positions have to fall while the walk stays in one file. The largest value lets the first
  // entity pass, and a position that does not fall shows that the reader has gone over into the
  // file before.
  uint32_t last = UINT32_MAX;
  while (log->PreviousEntity() >= 0) {
    zr_log_entity_header_t header{};
    if (log->ReadEntityHeader(&header) < 0) break;
    // Not into the file before.
    if (header.position >= last) break;
    last = header.position;
    const uint32_t type = header.entityType & ~ZR_LOG_STAMPED;
    // These entities frame a file or a replica log. Transactions beyond them are not looked at.
    if (type == ZR_ENT_BACKUP_FILE_HEADER || type == ZR_ENT_BACKUP_FILE_TRAILER || type == ZR_ENT_REPLICATION_INIT ||
        type == ZR_ENT_REPLICATION_DEINIT || type == ZR_ENT_SWITCH_MEDIUM_STAMP)
      break;
    // Only starts and commits matter here. Operations, bodies and aborts in between are passed
    // over without being restored.
    if (type != ZR_ENT_STARTED && type != ZR_ENT_COMMITTED) continue;
    uint32_t found = 0;
    if (type == ZR_ENT_STARTED) {
      ZrReplicationTransactionStarted entity(0, 0);
      if (log->Restore(&entity) < 0) break;
      found = entity.tid;
    } else {
      ZrReplicationTransactionCommitted entity(0, 0);
      if (log->Restore(&entity) < 0) break;
      found = entity.tid;
    }
    // The database already holds this transaction, and those before it are older, so the walk
    // ends. With tid 40, commit 40 stops it while commit 41 does not.
    if (found <= tid) break;
    if (type == ZR_ENT_COMMITTED) committed = true;
    else first = header.position;
    // Restore moved the reader behind the entity: back onto it.
    if (log->PreviousEntity() < 0) break;
  }
  // Transactions that were started but not committed are no reason for a cut by themselves. Once a
  // newer commit exists, they go along with it if they lie behind the returned start.
  return committed ? first : 0;
}

}  // namespace

int ZrOpenCommittingTransaction(ZrLogDestination* log, uint32_t& tid, uint32_t& sid) {
  // Cleared first, so that both are 0 whenever the function returns 0, also after a failed read.
  tid = sid = 0;
  if (log == nullptr || log->EndPos() < 0 || log->PreviousEntity() < 0) return 0;
  zr_log_entity_header_t header{};
  // Only the newest entity counts. If a committed or aborted entity follows the start of
  // committing, that transaction is settled and the answer is 0.
  if (log->ReadEntityHeader(&header) < 0 || (header.entityType & ~ZR_LOG_STAMPED) != ZR_ENT_START_COMMITTING) return 0;
  ZrReplicationTransactionStartCommitting entity(0, 0);
  if (log->Restore(&entity) < 0) return 0;
  tid = entity.tid;
  sid = entity.sid;
  return 1;
}

int ZrCutLogToDatabase(ZrLogDestination* log, uint32_t tid) {
  if (log == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int result = log->EndPos();
  // Each step runs only if the one before it succeeded, so a log without entities returns its
  // failure here, before anything is cut.
  if (result >= 0) result = log->PreviousEntity();
  zr_log_entity_header_t header{};
  if (result >= 0) result = log->ReadEntityHeader(&header);
  if (result < 0) return result;
  // The store's transaction never committed (a transaction's operations
  // come before its start of committing): the entity before it decides.
  uint32_t size = 0;
  // A body would lie behind its main entity, so a main entity that ends exactly at the file's end
  // has none. At position 500 with length 60 in a file of 560 bytes, the file is cut back to 500.
  // The sum is made in 64 bits because position plus length could wrap in 32 and match a size by
  // chance.
  if ((header.entityType & kCarriesBody) != 0 && log->GetSize(size) == 0 &&
      uint64_t{header.position} + header.length == size) {
    result = log->CutTail(header.position);
    if (result < 0) return result;
  }
  // What stays behind a failed cut would be replayed as the database's.
  const uint32_t ahead = NewerThan(log, tid);
  // Covers a `tid` of 0 as well as a log that holds no newer commit. An unfinished store may still
  // have been cut before.
  if (ahead == 0) return 0;
  // The walk back may have left the reader in the file before the last.
  result = log->EndPos();
  // The position counts within the last file, so the reader has to be back there before the cut.
  // Everything from the oldest newer start onwards goes, including whatever unfinished
  // transactions follow it.
  return result < 0 ? result : log->CutTail(ahead);
}
