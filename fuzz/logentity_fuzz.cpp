// The payloads of backup and replica log entities as any bytes. The framing
// of a log file (entity headers, check sums, attached bodies) is the log's
// own and is written here by the log itself, so that every input reaches
// the decoding of the fields: the input is a list of entities, each a type
// chosen from the entity set (or one outside it), its payload bytes and,
// for the types that carry one, the bytes of its body. The log is then read
// as the text dump reads it (verbose, with bodies), as the restore handler
// of a backup reads it, backwards as the log dump's check reads it, and by
// the replica log reader, whose operations are executed; each entity is
// also restored on its own as its class and its replay operation made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzzfiles.h"
#include "logentity.h"
#include "logreaders.h"
#include "zridxstr.h"
#include "zrmemfile.h"
#include "zrrepldesc.h"
#include "zrreplent.h"
#include "zrtypemgr.h"

namespace {

const size_t kMostEntities = 64;

// An entity of any type whose payload is the given bytes, one byte field
// each, and whose body is the given one.
class RawEntity : public ZrBinaryLoggable {
 public:
  RawEntity(uint32_t type, const uint8_t* payload, size_t size, MemFile* body)
      : type_(type), body_(body) {
    std::memcpy(bytes_, payload, size);
    for (size_t i = 0; i < size; ++i) {
      fields_[i] = Field(ZR_ENT_FIELD_BYTE, &bytes_[i]);
      list_[i] = &fields_[i];
    }
    list_[size] = nullptr;
  }
  uint32_t EntityType() const override { return type_; }
  ZrShellOperation* CreateOperation() override { return nullptr; }
  void GetDesc(ZrBinaryLoggableDesc**& desc) override { desc = list_; }
  void GetMemFile(MemFile*& body, uint32_t& bodyType) override {
    body = body_;
    bodyType = ZR_ENT_BODY;
  }

 private:
  uint32_t type_;
  MemFile* body_;
  unsigned char bytes_[256];
  ZrBinaryLoggableDesc fields_[256];
  ZrBinaryLoggableDesc* list_[257];
};

// The entity class of a type, ready to be restored; null outside the set.
std::unique_ptr<ZrBinaryLoggable> EmptyEntity(uint32_t type, MemFile* body, ZrIndexDataStream* first,
                                              ZrIndexDataStream* second) {
  switch (type) {
    case ZR_ENT_STARTED: return std::make_unique<ZrReplicationTransactionStarted>();
    case ZR_ENT_START_COMMITTING: return std::make_unique<ZrReplicationTransactionStartCommitting>();
    case ZR_ENT_COMMITTED: return std::make_unique<ZrReplicationTransactionCommitted>();
    case ZR_ENT_ABORTED: return std::make_unique<ZrReplicationTransactionAborted>();
    case ZR_ENT_STORE_BUFFER: return std::make_unique<ZrReplicationStoreBuffer>(0, 0, ZrRef(), body, 0);
    case ZR_ENT_REPAIR_UPDATE: return std::make_unique<ZrReplicationRepairUpdate>(0, 0, ZrRef(), body, 0);
    case ZR_ENT_DELETE_BUFFER: return std::make_unique<ZrReplicationDeleteBuffer>();
    case ZR_ENT_INDEX_MEMBER:
      return std::make_unique<ZrReplicationIndexMember>(0, 0, ZrRef(), ZrString(), first, second);
    case ZR_ENT_UNINDEX_MEMBER: return std::make_unique<ZrReplicationUnIndexMember>(0, 0, ZrRef(), ZrString(), first);
    case ZR_ENT_REPAIR_DELETE: return std::make_unique<ZrReplicationRepairDelete>();
    case ZR_ENT_SET_FIRST_USER_SURR: return std::make_unique<ZrReplicationSetFirstUserSurr>();
    case ZR_ENT_STORE_INTERNAL_RECORD: return std::make_unique<ZrReplicationStoreInternalRecord>(0, 0, 0, body, 0);
    case ZR_ENT_SET_MODIFICATION_STAMP: return std::make_unique<ZrReplicationSetModificationStamp>();
    case ZR_ENT_BACKUP_FILE_HEADER: return std::make_unique<ZrReplicationBackupFileHeader>();
    case ZR_ENT_BACKUP_FILE_TRAILER: return std::make_unique<ZrReplicationBackupFileTrailer>();
    case ZR_ENT_SWITCH_MEDIUM_STAMP: {
      auto entity = std::make_unique<ZrReplicationSwitchMediumStamp>();
      entity->time = ZrDateTime::Null();
      return entity;
    }
    case ZR_ENT_REPLICATION_INIT: return std::make_unique<ZrReplicationInitLoggable>();
    case ZR_ENT_REPLICATION_DEINIT: return std::make_unique<ZrReplicationDeInitLoggable>();
    case ZR_ENT_UPDATE_DBIDXDESC_LIST: return std::make_unique<ZrReplicationUpdateDBIdxDescList>(body);
    default: return nullptr;
  }
}

void Execute(ZrShellOperation* made, NullTarget& target) {
  if (made == nullptr) return;
  if (ZrReplicationBaseOperation* operation = made->cast2ReplicationOperation())
    operation->ExecuteOnReplicatorInterface(&target);
  delete made;
}

// Each entity from the start restored as its class, its operation made and
// executed; the unknown ones passed over.
void RestoreEach(ZrFileLog& log, NullTarget& target) {
  if (log.StartPos() < 0) return;
  for (size_t step = 0; step < 2 * kMostEntities; ++step) {
    zr_log_entity_header_t header{};
    if (log.ReadEntityHeader(&header) < 0) return;
    const uint32_t type = header.entityType & ~ZR_LOG_STAMPED;
    MemFile body(0, 8);
    ZrMultipleIndexDataStream first(1);
    ZrMultipleIndexDataStream second(1);
    std::unique_ptr<ZrBinaryLoggable> entity = EmptyEntity(type, &body, &first, &second);
    const int read = entity != nullptr ? log.Restore(entity.get()) : log.Skip();
    if (read < 0) return;
    if (entity != nullptr) Execute(entity->CreateOperation(), target);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x10000) return 0;
  const std::string directory = Scratch() / "logentity/";
  unlink((directory + "f0000000.zrd").c_str());
  mkdir(directory.c_str(), 0700);

  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE) < 0) return 0;
  size_t at = 0;
  for (size_t count = 0; count < kMostEntities && at + 2 <= size; ++count) {
    const uint32_t type = kLogEntityTypes[data[at] % kLogEntityTypeCount];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const uint8_t* payload = data + at;
    at += length;
    std::unique_ptr<MemFile> body;
    if (LogEntityHasBody(type) && at < size) {
      size_t bodyLength = data[at++];
      if (bodyLength > size - at) bodyLength = size - at;
      body = std::make_unique<MemFile>(0, 8);
      body->SizeSet(static_cast<int32_t>(bodyLength));
      if (bodyLength != 0) body->Put(data + at, 0, static_cast<int32_t>(bodyLength));
      at += bodyLength;
    }
    RawEntity entity(type, payload, length, body.get());
    if (log.Dump(&entity) < 0) break;
  }
  log.Flush();

  NullTarget target;
  ReadWithTheLogReaders(log, target);
  RestoreEach(log, target);
  // The log dump's check of where the log stands walks it from its end.
  {
    ZrLogDump dump(&log, nullptr);
    ZrReplicatorDesc descriptor(1);
    const ZrDateTime stamp = ZrDateTime::Null();
    if (dump.Init(nullptr, &descriptor, 1, 1, stamp, stamp, 0, 0) >= 0) dump.Deinit();
  }
  log.Close();
  return 0;
}
