// The log entities of a database's change stream (transaction boundaries,
// object buffers, index maintenance, repairs, internal records, stamps and
// the markers of backup files and replica logs): the entity set 0x6001 to
// 0x80006014 that backup files, replica logs and the log dump are made of.
// Each class names its fields in stored order; the binary log file writes
// and reads them. Types with the bit 0x80000000 carry a body of type
// 0x4000600D behind their fields.
#ifndef ZRREPLENT_H
#define ZRREPLENT_H

#include <cstdint>

#include "zrdate.h"
#include "zrevlogent.h"
#include "zrloggable.h"
#include "zrobjid.h"
#include "zrstring.h"

// Represents each entry of a change stream as an object that a binary log can write and read back.
// GetDesc gives the stored fields in order, GetMemFile gives the body of the types that have one,
// and CreateOperation turns an entity into the operation that replays it, or into null for the
// file header and trailer. Common fields come from base classes that add to one another: tid and
// sid, then the reference, then the index name or the object image. Default construction gives an
// empty entity for a reader to fill. Bodies and index streams are held as plain pointers, so their
// lifetime matters.
class MemFile;
class ZrDBIdxDescList;
class ZrIndexDataStream;

// The entity type codes.
const uint32_t ZR_ENT_STARTED = 0x6001;
// The codes are stored in the logs, so an existing number cannot be changed or reused without
// making older logs unreadable. Without their top bits they run from 0x6001 to 0x6014 with no gap.
const uint32_t ZR_ENT_START_COMMITTING = 0x6002;
const uint32_t ZR_ENT_COMMITTED = 0x6003;
const uint32_t ZR_ENT_ABORTED = 0x6004;
// The top bit is part of the code: a comparison has to use 0x80006005, and 0x6005 alone matches
// nothing.
const uint32_t ZR_ENT_STORE_BUFFER = 0x80006005;
const uint32_t ZR_ENT_DELETE_BUFFER = 0x6006;
const uint32_t ZR_ENT_INDEX_MEMBER = 0x6007;
const uint32_t ZR_ENT_UNINDEX_MEMBER = 0x6008;
const uint32_t ZR_ENT_REPAIR_UPDATE = 0x80006009;
const uint32_t ZR_ENT_REPAIR_DELETE = 0x600A;
const uint32_t ZR_ENT_SET_FIRST_USER_SURR = 0x600B;
const uint32_t ZR_ENT_STORE_INTERNAL_RECORD = 0x8000600C;
// The type of the body behind an entity, not of an entity class. It takes the number 0x600D in the
// sequence and is marked with 0x40000000 instead of 0x80000000.
const uint32_t ZR_ENT_BODY = 0x4000600D;
const uint32_t ZR_ENT_SET_MODIFICATION_STAMP = 0x600E;
const uint32_t ZR_ENT_BACKUP_FILE_HEADER = 0x600F;
const uint32_t ZR_ENT_BACKUP_FILE_TRAILER = 0x6010;
const uint32_t ZR_ENT_SWITCH_MEDIUM_STAMP = 0x6011;
const uint32_t ZR_ENT_REPLICATION_INIT = 0x6012;
const uint32_t ZR_ENT_REPLICATION_DEINIT = 0x6013;
const uint32_t ZR_ENT_UPDATE_DBIDXDESC_LIST = 0x80006014;

// Basic type ids of the fields.
const uint32_t ZR_ENT_FIELD_BYTE = 10;
const uint32_t ZR_ENT_FIELD_OBJID = 15;
const uint32_t ZR_ENT_FIELD_REF = 17;

// Flag of the index description entity: it made its body and frees it.
const uint32_t ZR_ENT_OWNS_BODY = 0x80000000;

// tid and sid.
class ZrReplicationTransactionBase : public ZrBinaryLoggable {
 public:
  // There is no default constructor here, so every subclass has to decide on both numbers; those
  // that can be read back pass zeros.
  ZrReplicationTransactionBase(uint32_t transaction, uint32_t sequence) : tid(transaction), sid(sequence) {}
  ~ZrReplicationTransactionBase() override;
  // tid, sid.
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;

  uint32_t tid;
  // Position within the stream. The log dump compares tid and sid of an existing log with those of
  // the database before it continues the log.
  uint32_t sid;
};

// tid, sid and the reference operated on.
class ZrReplicationOperationBase : public ZrReplicationTransactionBase {
 public:
  // The reference is copied into the entity, so the caller's may go away afterwards.
  ZrReplicationOperationBase(uint32_t transaction, uint32_t sequence, const ZrRef& reference)
      : ZrReplicationTransactionBase(transaction, sequence), ref(reference) {}
  ~ZrReplicationOperationBase() override;
  // A subclass that adds no stored field, such as ZrReplicationRepairDelete, is written with
  // exactly this list.
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;

  ZrRef ref;
};

// tid, sid, reference and the index name.
class ZrReplicationIndexMemberBase : public ZrReplicationOperationBase {
 public:
  ZrReplicationIndexMemberBase(uint32_t transaction, uint32_t sequence, const ZrRef& reference,
                               const ZrString& index)
      : ZrReplicationOperationBase(transaction, sequence, reference), indexName(index) {}
  ~ZrReplicationIndexMemberBase() override;

  // This class does not override GetDesc, and the inherited list ends with the reference. A
  // subclass therefore has to name the index in a list of its own, or it would not be stored.
  ZrString indexName;
};

// Makes an entity that stores tid and sid and nothing else, so that the classes made with it
// differ in their type code and their operation. The destructor and CreateOperation are only
// declared here; each class made with the macro needs its own definitions of both. The
// constructor's defaults let a reader create an empty one.
#define ZR_TRANSACTION_ENTITY(Name, code)                                                    \
  class Name : public ZrReplicationTransactionBase {                                        \
   public:                                                                                  \
    static constexpr uint32_t kEntityType = code;                                           \
    Name(uint32_t transaction = 0, uint32_t sequence = 0)                                   \
        : ZrReplicationTransactionBase(transaction, sequence) {}                            \
    ~Name() override;                                                                       \
    uint32_t EntityType() const override { return kEntityType; }                            \
    /* The kernel's replication operation of the same call. */                             \
    ZrShellOperation* CreateOperation() override;                                           \
  };

// A transaction opens with Started and ends with Committed or Aborted. StartCommitting may come
// before Committed; the tests replay logs with it and without it.
ZR_TRANSACTION_ENTITY(ZrReplicationTransactionStarted, ZR_ENT_STARTED)
ZR_TRANSACTION_ENTITY(ZrReplicationTransactionStartCommitting, ZR_ENT_START_COMMITTING)
ZR_TRANSACTION_ENTITY(ZrReplicationTransactionCommitted, ZR_ENT_COMMITTED)
ZR_TRANSACTION_ENTITY(ZrReplicationTransactionAborted, ZR_ENT_ABORTED)
#undef ZR_TRANSACTION_ENTITY

// An object image (store buffer, repair update): tid, sid, ref, length and
// the body. The entity does not own the body.
class ZrReplicationBufferBase : public ZrReplicationOperationBase {
 public:
  // The length is taken as given and not read from the image, so the caller has to pass the number
  // of bytes that belong to it. The image must stay alive as long as the entity is used.
  ZrReplicationBufferBase(uint32_t transaction, uint32_t sequence, const ZrRef& reference, MemFile* image,
                          uint32_t bytes)
      : ZrReplicationOperationBase(transaction, sequence, reference), body(image), length(bytes) {}
  ~ZrReplicationBufferBase() override;
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  // Hands the body and its type back through the two references. The body is not one of the fields
  // of GetDesc, since it is stored behind them.
  void GetMemFile(MemFile*& image, uint32_t& bodyType) override;
  // One implementation serves both subclasses. They share all their fields, so only EntityType can
  // tell a store from a repair.
  ZrShellOperation* CreateOperation() override;

  MemFile* body;
  uint32_t length;
};

class ZrReplicationStoreBuffer : public ZrReplicationBufferBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_STORE_BUFFER;
  ZrReplicationStoreBuffer() : ZrReplicationBufferBase(0, 0, ZrRef(), nullptr, 0) {}
  ZrReplicationStoreBuffer(uint32_t transaction, uint32_t sequence, const ZrRef& reference, MemFile* image,
                           uint32_t bytes)
      : ZrReplicationBufferBase(transaction, sequence, reference, image, bytes) {}
  ~ZrReplicationStoreBuffer() override;
  uint32_t EntityType() const override { return kEntityType; }
};

// Same fields and same body as a store buffer. The type of its own keeps a repair apart from a
// normal store, so that the replay calls RepairUpdate and not StoreBuffer.
class ZrReplicationRepairUpdate : public ZrReplicationBufferBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_REPAIR_UPDATE;
  ZrReplicationRepairUpdate() : ZrReplicationBufferBase(0, 0, ZrRef(), nullptr, 0) {}
  ZrReplicationRepairUpdate(uint32_t transaction, uint32_t sequence, const ZrRef& reference, MemFile* image,
                            uint32_t bytes)
      : ZrReplicationBufferBase(transaction, sequence, reference, image, bytes) {}
  ~ZrReplicationRepairUpdate() override;
  uint32_t EntityType() const override { return kEntityType; }
};

class ZrReplicationDeleteBuffer : public ZrReplicationOperationBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_DELETE_BUFFER;
  // All arguments have defaults, so this is also the default constructor with which a reader gets
  // an empty entity.
  ZrReplicationDeleteBuffer(uint32_t transaction = 0, uint32_t sequence = 0, const ZrRef& reference = ZrRef(),
                            int depth = 0)
      : ZrReplicationOperationBase(transaction, sequence, reference), depthMode(depth) {}
  ~ZrReplicationDeleteBuffer() override;
  uint32_t EntityType() const override { return kEntityType; }
  // tid, sid, ref, depth mode (7).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override;

  // Handed through unchanged by the replay: a delete written with 1 reaches the target as 1.
  int32_t depthMode;
};

// The streams are the caller's.
class ZrReplicationIndexMember : public ZrReplicationIndexMemberBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_INDEX_MEMBER;
  ZrReplicationIndexMember(uint32_t transaction = 0, uint32_t sequence = 0, const ZrRef& reference = ZrRef(),
                           const ZrString& index = ZrString(), ZrIndexDataStream* keyStream = nullptr,
                           ZrIndexDataStream* dataStream = nullptr)
      : ZrReplicationIndexMemberBase(transaction, sequence, reference, index), keys(keyStream), data(dataStream) {}
  ~ZrReplicationIndexMember() override;
  uint32_t EntityType() const override { return kEntityType; }
  // tid, sid, ref, index name, keys (280), data (280).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override;

  // Both streams are plain pointers and null by default. They must outlive the entity, and a
  // reader has to supply streams before keys and data can be filled.
  ZrIndexDataStream* keys;
  ZrIndexDataStream* data;
};

// In contrast to ZrReplicationIndexMember there is no key stream: the reference, the index name
// and the data are what an unindex operation gets. The two lists are therefore not interchangeable
// when a log is read.
class ZrReplicationUnIndexMember : public ZrReplicationIndexMemberBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_UNINDEX_MEMBER;
  ZrReplicationUnIndexMember(uint32_t transaction = 0, uint32_t sequence = 0, const ZrRef& reference = ZrRef(),
                             const ZrString& index = ZrString(), ZrIndexDataStream* dataStream = nullptr)
      : ZrReplicationIndexMemberBase(transaction, sequence, reference, index), data(dataStream) {}
  ~ZrReplicationUnIndexMember() override;
  uint32_t EntityType() const override { return kEntityType; }
  // tid, sid, ref, index name, data (280).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override;

  ZrIndexDataStream* data;
};

// Adds no field and no GetDesc, so tid, sid and reference are stored. Unlike the delete buffer it
// has no depth mode.
class ZrReplicationRepairDelete : public ZrReplicationOperationBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_REPAIR_DELETE;
  ZrReplicationRepairDelete(uint32_t transaction = 0, uint32_t sequence = 0, const ZrRef& reference = ZrRef())
      : ZrReplicationOperationBase(transaction, sequence, reference) {}
  ~ZrReplicationRepairDelete() override;
  uint32_t EntityType() const override { return kEntityType; }
  ZrShellOperation* CreateOperation() override;
};

class ZrReplicationSetFirstUserSurr : public ZrReplicationTransactionBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_SET_FIRST_USER_SURR;
  ZrReplicationSetFirstUserSurr(uint32_t transaction = 0, uint32_t sequence = 0, const ZrObjId& id = ZrObjId())
      : ZrReplicationTransactionBase(transaction, sequence), firstUserSurr(id) {}
  ~ZrReplicationSetFirstUserSurr() override;
  uint32_t EntityType() const override { return kEntityType; }
  // tid, sid, object id (15).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override;

  // Held by value, so the entity does not depend on the caller's id.
  ZrObjId firstUserSurr;
};

// An internal record has a kind instead of an object reference. It therefore derives from the
// transaction base and brings its own body and length, although it is stored with a body just like
// the object images.
class ZrReplicationStoreInternalRecord : public ZrReplicationTransactionBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_STORE_INTERNAL_RECORD;
  ZrReplicationStoreInternalRecord(uint32_t transaction = 0, uint32_t sequence = 0, uint16_t kind = 0,
                                   MemFile* image = nullptr, uint32_t bytes = 0)
      : ZrReplicationTransactionBase(transaction, sequence), recordType(kind), body(image), length(bytes) {}
  ~ZrReplicationStoreInternalRecord() override;
  uint32_t EntityType() const override { return kEntityType; }
  // tid, sid, record kind (5), length (6).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  void GetMemFile(MemFile*& image, uint32_t& bodyType) override;
  ZrShellOperation* CreateOperation() override;

  // Stored as a 16-bit number and passed on by the replay; a record written with kind 6 arrives as
  // kind 6.
  uint16_t recordType;
  MemFile* body;
  uint32_t length;
};

// Moves the modification time of the database within the stream. It carries tid and sid like any
// other change, so it keeps its place between the operations around it.
class ZrReplicationSetModificationStamp : public ZrReplicationTransactionBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_SET_MODIFICATION_STAMP;
  ZrReplicationSetModificationStamp();
  ZrReplicationSetModificationStamp(uint32_t transaction, uint32_t sequence, const ZrDateTime& time)
      : ZrReplicationTransactionBase(transaction, sequence), modification(time) {}
  ~ZrReplicationSetModificationStamp() override;
  uint32_t EntityType() const override { return kEntityType; }
  // tid, sid, time (19).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override;

  ZrDateTime modification;
};

// Belongs to no transaction and so has no tid or sid. On restore its creation time is compared
// with that of the database, and another one is refused with -2617.
class ZrReplicationBackupFileHeader : public ZrBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_BACKUP_FILE_HEADER;
  // All three times null.
  ZrReplicationBackupFileHeader();
  ZrReplicationBackupFileHeader(const ZrDateTime& created, const ZrDateTime& modified, const ZrDateTime& switched)
      : creation(created), modification(modified), switchMedium(switched) {}
  ~ZrReplicationBackupFileHeader() override;
  uint32_t EntityType() const override { return kEntityType; }
  // creation, modification, switch medium (19 each).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  // Null means that the replay has nothing to execute: the restorer's iterator hands out no
  // operation for a header.
  ZrShellOperation* CreateOperation() override { return nullptr; }

  ZrDateTime creation;
  ZrDateTime modification;
  // Compared with the time of the medium stamp in front of this header. An earlier time breaks the
  // chain and gives -2654, unless the restore was told to accept it. Null in a file that follows
  // no switch.
  ZrDateTime switchMedium;
};

// Closes a backup file. A log whose newest entity is a trailer is taken for a backup, and the log
// dump refuses to continue it with -2616.
class ZrReplicationBackupFileTrailer : public ZrBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_BACKUP_FILE_TRAILER;
  ZrReplicationBackupFileTrailer();
  ZrReplicationBackupFileTrailer(const ZrDateTime& created, const ZrDateTime& modified)
      : creation(created), modification(modified) {}
  ~ZrReplicationBackupFileTrailer() override;
  uint32_t EntityType() const override { return kEntityType; }
  // creation, modification (19 each).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override { return nullptr; }

  ZrDateTime creation;
  ZrDateTime modification;
};

// The init entity of a replica log, and (type 0x6013) its deinit entity.
class ZrReplicationInitLoggable : public ZrBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_REPLICATION_INIT;
  // The two mode values are separate bits, so both can be set: recovery with replication disabled
  // gives 0x1 + 0x2 = 3.
  static constexpr unsigned char kRecovery = 0x1;
  static constexpr unsigned char kReplicationDisabled = 0x2;

  ZrReplicationInitLoggable();
  // Mode bits: 1 with recovery, plus 2 with replication disabled.
  ZrReplicationInitLoggable(const ZrDateTime& created, const ZrDateTime& modified, uint32_t transaction,
                            uint32_t sequence, uint32_t qosFlags, const ZrString& database, int recovery = 0,
                            uint32_t flagWord = 0, int replicationDisabled = 0);
  ~ZrReplicationInitLoggable() override;
  uint32_t EntityType() const override { return kEntityType; }
  // creation, modification, tid, sid, qos, database, mode (10), flags.
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override;

  ZrDateTime creation;
  ZrDateTime modification;
  // Together with sid the position at which the log begins, as given to the Init of the log dump.
  uint32_t tid = 0;
  uint32_t sid = 0;
  uint32_t qos = 0;
  ZrString databaseName;
  // Holds the two bits above and is stored as one byte. The flags word below is a field of its own
  // and does not contain them.
  unsigned char mode = 0;
  uint32_t flags = 0;
};

// Inherits the fields and the field list of the init entity, so both are stored alike and the type
// code alone tells them apart. Code that tests for an init by its class would also accept a
// deinit; it has to compare EntityType.
class ZrReplicationDeInitLoggable : public ZrReplicationInitLoggable {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_REPLICATION_DEINIT;
  ZrReplicationDeInitLoggable() = default;
  // Recovery, flag word and disabled replication are not asked for, so they keep the defaults of
  // the init constructor: mode and flags are 0.
  ZrReplicationDeInitLoggable(const ZrDateTime& created, const ZrDateTime& modified, uint32_t transaction,
                              uint32_t sequence, uint32_t qosFlags, const ZrString& database)
      : ZrReplicationInitLoggable(created, modified, transaction, sequence, qosFlags, database) {}
  ~ZrReplicationDeInitLoggable() override;
  uint32_t EntityType() const override { return kEntityType; }
  ZrShellOperation* CreateOperation() override;
};

class ZrReplicationUpdateDBIdxDescList : public ZrReplicationTransactionBase {
 public:
  static constexpr uint32_t kEntityType = ZR_ENT_UPDATE_DBIDXDESC_LIST;
  // Stores the list into a body of its own; a list that cannot be stored
  // leaves the entity without body, with length 0 and without
  // ZR_ENT_OWNS_BODY.
  ZrReplicationUpdateDBIdxDescList(uint32_t transaction, uint32_t sequence, ZrDBIdxDescList& list,
                                   uint32_t flagWord);
  // For restoring: the body goes into `image` (null: it is skipped).
  explicit ZrReplicationUpdateDBIdxDescList(MemFile* image = nullptr);
  // Has to free a body that was made from a list, but must leave one alone that was passed in for
  // restoring.
  ~ZrReplicationUpdateDBIdxDescList() override;
  uint32_t EntityType() const override { return kEntityType; }
  // tid, sid, record kind (5), length (6), flags (6).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  void GetMemFile(MemFile*& image, uint32_t& bodyType) override;
  ZrShellOperation* CreateOperation() override;

  uint16_t recordType = 0;
  // Stays 0 if the list could not be stored, so length and body have to be checked before the
  // entity is written.
  uint32_t length = 0;
  // Holds the caller's flag word, together with ZR_ENT_OWNS_BODY when the body was made here.
  uint32_t flags = 0;
  MemFile* body = nullptr;

 private:
  // Kept apart from flags on purpose of reading: flags is a stored field and is overwritten with
  // the writer's value when an entity is read back, while this member is in no field list and
  // keeps telling the truth about this object.
  bool ownsBody_ = false;  // the body was made from a list here
};

class ZrLogDestination;

// A log of a database's changes (a backup file or a replica log) that a
// process left with more than its database holds is cut back to it: a
// newest store whose process ended between its main entity and its body
// goes, then the committed transactions of the last file whose tids are
// past the data file's `tid` (0: the database tells nothing), with
// whatever follows them. A commit that waits for its group's sync is told
// to the agents before the group reaches the data file, and a process that
// ended meanwhile leaves such transactions in the log alone. 0, or the
// failure of reading the newest entity (a log without one) or of a cut.
int ZrCutLogToDatabase(ZrLogDestination* log, uint32_t tid);
// 1 with the tid and sid of the log's newest entity when it is a start of
// committing (a process that ended between the data file's commit and the
// agents' hearing of it leaves the log so); 0 otherwise. The reader is left
// anywhere.
int ZrOpenCommittingTransaction(ZrLogDestination* log, uint32_t& tid, uint32_t& sid);

#endif
