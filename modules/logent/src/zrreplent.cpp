// Field lists of the replication and backup log entities (built once per
// class, shared by its objects) and the index description entity's body.
#include "zrreplent.h"

#include <new>

#include "zrdbidxlist.h"
#include "zrlogformat.h"
#include "zrmemfile.h"

ZrReplicationTransactionBase::~ZrReplicationTransactionBase() = default;
ZrReplicationOperationBase::~ZrReplicationOperationBase() = default;
ZrReplicationIndexMemberBase::~ZrReplicationIndexMemberBase() = default;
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

// The replay operations are the kernel's replication operations, which
// this build does not have yet: every entity answers none.
ZrShellOperation* ZrReplicationTransactionStarted::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationTransactionStartCommitting::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationTransactionCommitted::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationTransactionAborted::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationBufferBase::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationDeleteBuffer::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationIndexMember::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationUnIndexMember::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationRepairDelete::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationSetFirstUserSurr::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationStoreInternalRecord::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationSetModificationStamp::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationInitLoggable::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationDeInitLoggable::CreateOperation() { return nullptr; }
ZrShellOperation* ZrReplicationUpdateDBIdxDescList::CreateOperation() { return nullptr; }

void ZrReplicationTransactionBase::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

void ZrReplicationOperationBase::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_ENT_FIELD_REF, &ref)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], nullptr};
  desc = list;
}

void ZrReplicationBufferBase::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_ENT_FIELD_REF, &ref), Field(ZR_LOG_FIELD_DWORD, &length)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], nullptr};
  desc = list;
}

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

ZrReplicationUpdateDBIdxDescList::ZrReplicationUpdateDBIdxDescList(uint32_t transaction, uint32_t sequence,
                                                                   ZrDBIdxDescList& list, uint32_t flagWord)
    : ZrReplicationTransactionBase(transaction, sequence), flags(flagWord) {
  auto* image = new (std::nothrow) MemFile(0, 8);
  if (image == nullptr) return;
  if (list.StoreToMemFile(nullptr, image, 1) != 0) {
    delete image;
    return;
  }
  body = image;
  ownsBody_ = true;
  flags |= ZR_ENT_OWNS_BODY;
  length = static_cast<uint32_t>(image->GetSize());
}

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
