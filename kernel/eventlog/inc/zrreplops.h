// The replication operations: one shell operation per call of the agent
// interface, carrying the call's arguments. A primary's replication agent
// sends its change stream to a replica's server as these operations, the
// backup log entities turn into them at a restore, and the replica side
// executes them on its replica, its replica manager or its database's
// inlet. A server executes one only for a peer authenticated with the
// administrator right and only for a replica database (-2040 otherwise);
// an init that carries an encryption description travels only over a
// secure channel.
#ifndef ZRREPLOPS_H
#define ZRREPLOPS_H

#include <cstdint>

#include "zrdate.h"
#include "zrobjid.h"
#include "zrshoper.h"
#include "zrstring.h"

class MemFile;
class ZrAdmin;
class ZrDBIdxDescList;
class ZrEncryptionDesc;
class ZrIndexDataStream;
class ZrInlet;
class ZrReplicationDeferredCommittedOperation;
class ZrReplicationInitOperation;
class ZrReplicatorInterface;
class ZrReplicatorSwitch;

// A replication request from a peer that may not send one, or for a
// database that is not a replica; an encrypted init over a plain channel.
const int ZR_REPL_PEER_REFUSED = -2040;
// The depth mode of an empty delete operation: a value no depth mode has.
const int32_t ZR_REPL_NO_DEPTH_MODE = 128000;

// Operation codes.
namespace zrreplop {
constexpr unsigned long kStarted = 0x4800001E;
constexpr unsigned long kStartCommitting = 0x4000001F;
constexpr unsigned long kAsyncStartCommitting = 0x4800001F;
constexpr unsigned long kCommitted = 0x40000020;
constexpr unsigned long kDeferredCommitted = 0xC400003F;
constexpr unsigned long kAsyncCommitted = 0x48000020;
constexpr unsigned long kAborted = 0x48000021;
constexpr unsigned long kStoreBuffer = 0x48000022;
constexpr unsigned long kDeleteBuffer = 0x48000023;
constexpr unsigned long kIndexMember = 0x48000024;
constexpr unsigned long kUnIndexMember = 0x48000025;
constexpr unsigned long kRepairUpdate = 0x48000026;
constexpr unsigned long kRepairDelete = 0x48000027;
constexpr unsigned long kSetFirstUserSurr = 0x48000028;
constexpr unsigned long kStoreInternalRecord = 0x48000029;
constexpr unsigned long kSetModifyStamp = 0x4800002A;
constexpr unsigned long kInit = 0x4002002B;
constexpr unsigned long kDeinit = 0x4400003C;
constexpr unsigned long kUpdateDBIdxDescList = 0x48000045;
// The earlier init versions 0 and 1: answered with -2509.
constexpr unsigned long kInitVersion0 = 0x4000002B;
constexpr unsigned long kInitVersion1 = 0x4001002B;
}  // namespace zrreplop

// The replica of a server (the replica manager module's): takes the
// operations of its stream.
class ZrReplica {
 public:
  ZrReplica() = default;
  ZrReplica(const ZrReplica&) = delete;
  ZrReplica& operator=(const ZrReplica&) = delete;
  virtual ~ZrReplica();
  virtual int AddOperation(ZrReplicationBaseOperation* operation) = 0;
};

// The replica manager of a server (zrreplmgr.h).
class ZrReplicaManager;

class ZrReplicationBaseOperation : public ZrShellOperation {
 public:
  ZrReplicationBaseOperation(uint32_t tid, uint32_t sid) : tid(tid), sid(sid) {}

  // Checks the peer and the database, then hands the operation to the
  // server's replica or, without one, to the database's inlet.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZrReplicationBaseOperation* cast2ReplicationOperation() override { return this; }

  // The call of the agent interface on an agent or an inlet: -2998 here.
  virtual int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent);
  virtual int ExecuteOnInlet(ZrInlet* inlet);
  virtual ZrReplicationDeferredCommittedOperation* cast2ZrReplicationDeferredCommittedOperation() { return nullptr; }
  virtual ZrReplicationInitOperation* cast2ZrReplicationInitOperation() { return nullptr; }

  // The result of this operation executed on an inlet: an asynchronous
  // operation leaves its error pending at the inlet and reports it once
  // when `report` is set; a synchronous one clears the pending error and
  // returns its own.
  int handleAsyncError(int error, ZrInlet* inlet, int report);

  // 0 when the peer of the request may replicate into the database and the
  // database is a replica, else -2040.
  int CheckPeer(ZrServerAdminShell* server, ZrDatabaseShell* database);

  uint32_t tid;
  uint32_t sid;

 protected:
  // The logical name of the database the operation is for, when no
  // database shell names it: none here.
  virtual ZrString TargetName() const { return ZrString(); }
};

class ZrReplicationTransactionOperation : public ZrReplicationBaseOperation {
 public:
  using ZrReplicationBaseOperation::ZrReplicationBaseOperation;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
};

// The transaction operations: the call is the class's, the fields tid and
// sid; `members` are declared besides (empty for most).
#define ZR_REPL_TRANSACTION_OPERATION_WITH(Class, Base, members)                    \
  class Class : public Base {                                                       \
   public:                                                                          \
    static const unsigned long kCode;                                               \
    Class(uint32_t tid = 0, uint32_t sid = 0) : Base(tid, sid) {}                   \
    ZrShellOperation* Clone(unsigned short deep) override;                          \
    unsigned long OpCode() override;                                                \
    const char* OpName() override;                                                  \
    int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;        \
    int ExecuteOnInlet(ZrInlet* inlet) override;                                    \
    members                                                                         \
  }
#define ZR_REPL_TRANSACTION_OPERATION(Class, Base) ZR_REPL_TRANSACTION_OPERATION_WITH(Class, Base, )

ZR_REPL_TRANSACTION_OPERATION(ZrReplicationStartedOperation, ZrReplicationTransactionOperation);
ZR_REPL_TRANSACTION_OPERATION(ZrReplicationStartCommittingOperation, ZrReplicationTransactionOperation);
// Awaits no reply, but leaves the primary before its commit reaches its
// disk: a replica that has it settles the transaction at the next init, had
// the primary gone before the commit event.
ZR_REPL_TRANSACTION_OPERATION_WITH(ZrReplicationAsyncStartCommittingOperation, ZrReplicationStartCommittingOperation,
                                   bool WaitsUntilSent() override { return true; });
ZR_REPL_TRANSACTION_OPERATION(ZrReplicationCommittedOperation, ZrReplicationTransactionOperation);
ZR_REPL_TRANSACTION_OPERATION(ZrReplicationAsyncCommittedOperation, ZrReplicationCommittedOperation);
ZR_REPL_TRANSACTION_OPERATION(ZrReplicationAbortedOperation, ZrReplicationTransactionOperation);

// Commits on its second execution; the first only marks it executed.
class ZrReplicationDeferredCommittedOperation : public ZrReplicationCommittedOperation {
 public:
  ZrReplicationDeferredCommittedOperation(uint32_t tid = 0, uint32_t sid = 0, uint16_t executed = 0)
      : ZrReplicationCommittedOperation(tid, sid), executed(executed) {}
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;
  ZrReplicationDeferredCommittedOperation* cast2ZrReplicationDeferredCommittedOperation() override { return this; }

  uint16_t executed;
};

// The changes of objects: their execution holds the database's writer
// lock ("replication").
class ZrReplicationBaseModificationOperation : public ZrReplicationBaseOperation {
 public:
  ZrReplicationBaseModificationOperation(uint32_t tid, uint32_t sid, const ZrRef& ref)
      : ZrReplicationBaseOperation(tid, sid), ref(ref) {}
  int PreCall(ZrDatabaseShell* shell) override;
  int PostCall(ZrDatabaseShell* shell) override;

  ZrRef ref;
};

// Bit 0x1 of an ownership flag: the operation frees what it points to.
const uint16_t ZR_REPL_OWNS = 0x1;

// An object image with its length.
class ZrReplicationImageOperation : public ZrReplicationBaseModificationOperation {
 public:
  ZrReplicationImageOperation(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length,
                              uint16_t owned = 0)
      : ZrReplicationBaseModificationOperation(tid, sid, ref), image(image), length(length), owned(owned) {}
  ZrReplicationImageOperation(const ZrReplicationImageOperation&) = delete;
  ZrReplicationImageOperation& operator=(const ZrReplicationImageOperation&) = delete;
  ~ZrReplicationImageOperation() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;

  MemFile* image;
  uint32_t length;
  uint16_t owned;
};

class ZrReplicationStoreBufferOperation : public ZrReplicationImageOperation {
 public:
  // An empty operation owning an empty image.
  ZrReplicationStoreBufferOperation();
  ZrReplicationStoreBufferOperation(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length)
      : ZrReplicationImageOperation(tid, sid, ref, image, length) {}
  // Deep: an owned copy of the image; shallow: the image shared.
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;
};

class ZrReplicationRepairUpdateOperation : public ZrReplicationImageOperation {
 public:
  ZrReplicationRepairUpdateOperation();
  ZrReplicationRepairUpdateOperation(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length)
      : ZrReplicationImageOperation(tid, sid, ref, image, length) {}
  // Deep: refused (null); shallow: the image shared.
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;
};

class ZrReplicationDeleteBufferOperation : public ZrReplicationBaseModificationOperation {
 public:
  ZrReplicationDeleteBufferOperation(uint32_t tid = 0, uint32_t sid = 0, const ZrRef& ref = ZrRef(),
                                     int32_t depthMode = ZR_REPL_NO_DEPTH_MODE)
      : ZrReplicationBaseModificationOperation(tid, sid, ref), depthMode(depthMode) {}
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  int32_t depthMode;  // a ZrDepthMode
};

class ZrReplicationRepairDeleteOperation : public ZrReplicationBaseModificationOperation {
 public:
  ZrReplicationRepairDeleteOperation(uint32_t tid = 0, uint32_t sid = 0, const ZrRef& ref = ZrRef())
      : ZrReplicationBaseModificationOperation(tid, sid, ref) {}
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;
};

class ZrReplicationIndexMemberBaseOperation : public ZrReplicationBaseModificationOperation {
 public:
  ZrReplicationIndexMemberBaseOperation(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& member,
                                        uint16_t owned)
      : ZrReplicationBaseModificationOperation(tid, sid, ref), member(member), owned(owned) {}
  ZrReplicationIndexMemberBaseOperation(const ZrReplicationIndexMemberBaseOperation&) = delete;
  ZrReplicationIndexMemberBaseOperation& operator=(const ZrReplicationIndexMemberBaseOperation&) = delete;
  // A read on the server replaces owned streams by the ones it creates.
  int StreamR(ZrJobAdapter& job, int onServer) override;

  ZrString member;
  uint16_t owned;

 protected:
  virtual void FreeStreams() = 0;
};

class ZrReplicationIndexMemberOperation : public ZrReplicationIndexMemberBaseOperation {
 public:
  // An empty operation owning two empty multiple streams.
  ZrReplicationIndexMemberOperation();
  ZrReplicationIndexMemberOperation(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& member,
                                    ZrIndexDataStream* keys, ZrIndexDataStream* data)
      : ZrReplicationIndexMemberBaseOperation(tid, sid, ref, member, 0), keys(keys), data(data) {}
  ~ZrReplicationIndexMemberOperation() override;
  // Deep: owned copies of the streams; shallow: the streams shared.
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  ZrIndexDataStream* keys;
  ZrIndexDataStream* data;

 protected:
  void FreeStreams() override;
};

class ZrReplicationUnIndexMemberOperation : public ZrReplicationIndexMemberBaseOperation {
 public:
  ZrReplicationUnIndexMemberOperation();
  ZrReplicationUnIndexMemberOperation(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& member,
                                      ZrIndexDataStream* data)
      : ZrReplicationIndexMemberBaseOperation(tid, sid, ref, member, 0), data(data) {}
  ~ZrReplicationUnIndexMemberOperation() override;
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  ZrIndexDataStream* data;

 protected:
  void FreeStreams() override;
};

class ZrReplicationInternalRecordBaseOperation : public ZrReplicationBaseOperation {
 public:
  using ZrReplicationBaseOperation::ZrReplicationBaseOperation;
};

class ZrReplicationSetFirstUserSurrOperation : public ZrReplicationInternalRecordBaseOperation {
 public:
  ZrReplicationSetFirstUserSurrOperation(uint32_t tid = 0, uint32_t sid = 0, const ZrObjId& objId = ZrObjId())
      : ZrReplicationInternalRecordBaseOperation(tid, sid), objId(objId) {}
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  ZrObjId objId;
};

class ZrReplicationSetModifyStampOperation : public ZrReplicationInternalRecordBaseOperation {
 public:
  ZrReplicationSetModifyStampOperation(uint32_t tid = 0, uint32_t sid = 0, const ZrDateTime& modStamp = ZrDateTime::Null())
      : ZrReplicationInternalRecordBaseOperation(tid, sid), modStamp(modStamp) {}
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  ZrDateTime modStamp;
};

// An internal record image; the operation always owns a copy of it.
class ZrReplicationStoreInternalRecordOperation : public ZrReplicationInternalRecordBaseOperation {
 public:
  ZrReplicationStoreInternalRecordOperation();
  ZrReplicationStoreInternalRecordOperation(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                            uint32_t length, uint16_t owned = 0)
      : ZrReplicationInternalRecordBaseOperation(tid, sid),
        recordType(recordType),
        image(image),
        length(length),
        owned(owned) {}
  ZrReplicationStoreInternalRecordOperation(const ZrReplicationStoreInternalRecordOperation&) = delete;
  ZrReplicationStoreInternalRecordOperation& operator=(const ZrReplicationStoreInternalRecordOperation&) = delete;
  ~ZrReplicationStoreInternalRecordOperation() override;
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  uint16_t recordType;
  MemFile* image;
  uint32_t length;
  uint16_t owned;
};

class ZrReplicationUpdateDBIdxDescListOperation : public ZrReplicationStoreInternalRecordOperation {
 public:
  ZrReplicationUpdateDBIdxDescListOperation();
  // The list stored into a new owned image (no image when that fails).
  ZrReplicationUpdateDBIdxDescListOperation(uint32_t tid, uint32_t sid, ZrAdmin* admin, ZrDBIdxDescList* list,
                                            uint32_t options);
  ZrReplicationUpdateDBIdxDescListOperation(uint32_t tid, uint32_t sid, ZrAdmin* admin, uint16_t recordType,
                                            MemFile* image, uint32_t length, uint32_t options)
      : ZrReplicationStoreInternalRecordOperation(tid, sid, recordType, image, length),
        options(options),
        admin_(admin) {}
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  uint32_t options;

 private:
  int Call(ZrReplicatorInterface* target);
  ZrAdmin* admin_;
};

class ZrReplicationInitOperation : public ZrReplicationInternalRecordBaseOperation {
 public:
  // An empty operation owning an empty encryption description.
  ZrReplicationInitOperation();
  ZrReplicationInitOperation(uint32_t tid, uint32_t sid, const ZrDateTime& created, const ZrDateTime& modified,
                             uint32_t qos, const ZrString& databaseName, int32_t enableRecovery,
                             ZrEncryptionDesc* encryption, int32_t mode, uint32_t flags);
  ZrReplicationInitOperation(const ZrReplicationInitOperation&) = delete;
  ZrReplicationInitOperation& operator=(const ZrReplicationInitOperation&) = delete;
  ~ZrReplicationInitOperation() override;
  // Every field, with an owned copy of the encryption description.
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // A request with an encryption description is written and read only
  // over a secure channel (-2040 otherwise, the received description
  // dropped).
  int StreamR(ZrJobAdapter& job, int onServer) override;
  int StreamW(ZrJobAdapter& job, int onServer) override;
  // The server's replica manager opens the replica.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;
  ZrReplicationInitOperation* cast2ZrReplicationInitOperation() override { return this; }

  // Whether the encryption field holds a description.
  int HasEncryption() const;

  ZrDateTime created;
  ZrDateTime modified;
  uint32_t qos;
  ZrString databaseName;
  int32_t enableRecovery;
  int32_t mode;
  uint32_t flags;
  ZrEncryptionDesc* encryption;
  uint16_t encryptionOwned = 0;
  ZrString schemaName;
  ZrDateTime schemaCreated = ZrDateTime::Null();
  ZrDateTime schemaModified = ZrDateTime::Null();
  uint16_t schemaRevision = 0;
  uint32_t major = 0, minor = 0, ifc = 0, build = 0;
  uint32_t agentId = 0;
  uint32_t backupMajor = 0, backupMinor = 0, backupIfc = 0, backupBuild = 0;
  uint32_t replicaState = 0, replicaId = 0, replicaTid = 0, replicaSid = 0;
  ZrDateTime replicaModified = ZrDateTime::Null();
  ZrReplicatorSwitch* owner = nullptr;  // the sending database's switch, not marshalled

 protected:
  ZrString TargetName() const override { return databaseName; }

 private:
  int DropEncryption();
};

class ZrReplicationDeinitOperation : public ZrReplicationInternalRecordBaseOperation {
 public:
  ZrReplicationDeinitOperation(uint32_t tid = 0, uint32_t sid = 0, const ZrDateTime& createStamp = ZrDateTime::Null(),
                               const ZrDateTime& modStamp = ZrDateTime::Null(), uint32_t qos = 0,
                               const ZrString& databaseName = ZrString())
      : ZrReplicationInternalRecordBaseOperation(tid, sid),
        createStamp(createStamp),
        modStamp(modStamp),
        qos(qos),
        databaseName(databaseName) {}
  ZrShellOperation* Clone(unsigned short deep) override;
  unsigned long OpCode() override;
  const char* OpName() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // The server's replica manager closes the server's replica.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) override;
  int ExecuteOnInlet(ZrInlet* inlet) override;

  ZrDateTime createStamp;
  ZrDateTime modStamp;
  uint32_t qos;
  ZrString databaseName;

 protected:
  ZrString TargetName() const override { return databaseName; }
};

#endif
