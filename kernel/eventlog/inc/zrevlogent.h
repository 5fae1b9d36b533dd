// The entities of a database's event log: one loggable class per kind of
// incident (repaired and corrupted records, reorganisations, recovery and
// restore runs, replication errors, index actions, the start of the log),
// each with its field list, event group, error code and printed text, and
// the switch-medium stamp that the replication streams write. The entities
// of types 13 and 14 are the storage library's (zrstorageevents.h).
#ifndef ZREVLOGENT_H
#define ZREVLOGENT_H

#include <cstdint>

#include "zrdate.h"
#include "zrloggable.h"
#include "zrmemfile.h"
#include "zrobjid.h"
#include "zrstorageevents.h"
#include "zrstring.h"

// Event groups: the bits readers of the log filter with (16 is the resource
// failure's).
const uint32_t ZR_EVENT_GROUP_LOG_START = 1;
const uint32_t ZR_EVENT_GROUP_ADMINISTRATION = 2;
const uint32_t ZR_EVENT_GROUP_REPLICATION = 4;
const uint32_t ZR_EVENT_GROUP_CORRUPTED = 8;
const uint32_t ZR_EVENT_GROUP_INDEX = 32;

// The kind word the saved record bytes of a corrupted-record entity are
// written with.
const uint32_t ZR_CORRUPTED_RECORD_BODY = 0x40000002;
// The longest text an entity prints.
const int ZR_ENTITY_TEXT_LIMIT = 16383;

// Record type names of a block record: "rootblock" ... "object record",
// "unknown" for any other value.
const char* GetRecordTypeFromId(uint16_t recordType);
// The 28 reorganisation actions; "unknown" for any other value.
const char* GetActionText(uint16_t action);
// "%04d-%02d-%02dT%02d:%02d:%02d".
ZrString& PrintEntityTime(const ZrDateTime& time, ZrString& text);

// Type 4: which corrupted-record entry was repaired, and how. Not numbered.
class ZrRepairedRecordLoggable : public ZrBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 4;

  ZrRepairedRecordLoggable() = default;
  ZrRepairedRecordLoggable(uint32_t stamp, uint16_t action) : stamp(stamp), action(action) {}
  ~ZrRepairedRecordLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // stamp (6), action (5).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override { return nullptr; }
  virtual void CallDestructor(void* object);

  uint32_t stamp = 0;  // the entity number of the corrupted-record entry
  uint16_t action = 0;
};

// Type 5: a reorganisation action (GetActionText). Group 2.
class ZrReorgLoggable : public ZrStampedBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 5;

  ZrReorgLoggable() = default;
  explicit ZrReorgLoggable(uint16_t action) : action(action) {}
  ~ZrReorgLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // number (6), action (5).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  int GetErrorCode() const override { return 0; }
  uint32_t GetEventGroup() const override { return ZR_EVENT_GROUP_ADMINISTRATION; }
  // "Database administration: <action text>".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  virtual void CallDestructor(void* object);

  uint16_t action = 0;
};

// Type 7: a recovery run. Group 2.
class ZrRecoveryLoggable : public ZrStampedBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 7;

  // Both times zero.
  ZrRecoveryLoggable();
  // The run time is now.
  explicit ZrRecoveryLoggable(const ZrDateTime& recoveryPoint);
  ~ZrRecoveryLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // number (6), recovery point (19), time run (19).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  int GetErrorCode() const override { return 0; }
  uint32_t GetEventGroup() const override { return ZR_EVENT_GROUP_ADMINISTRATION; }
  // "Recovery performed at <ran> for <point>".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  virtual void CallDestructor(void* object);

  ZrDateTime recoveryPoint;
  ZrDateTime ran;
};

// Type 8: a restore run. Group 2.
class ZrRestoreLoggable : public ZrStampedBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 8;

  // `now` set: the run time is now; else zero.
  explicit ZrRestoreLoggable(bool now = false);
  ~ZrRestoreLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // number (6), time run (19).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  int GetErrorCode() const override { return 0; }
  uint32_t GetEventGroup() const override { return ZR_EVENT_GROUP_ADMINISTRATION; }
  // "Restore performed at <ran>".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  virtual void CallDestructor(void* object);

  ZrDateTime ran;
};

// Type 9: the start of writing into a log. Group 1.
class ZrSystemInfoLoggable : public ZrStampedBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 9;

  // Started now; empty texts.
  ZrSystemInfoLoggable();
  ~ZrSystemInfoLoggable() override;

  // The system information from the runtime's version text, the product
  // version as "%s (%s), %s %d" (product text, build date, build tool text,
  // build tool number).
  void Fill();

  uint32_t EntityType() const override { return kEntityType; }
  // number (6), started (19), system information (11), product version (11).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  int GetErrorCode() const override { return 0; }
  uint32_t GetEventGroup() const override { return ZR_EVENT_GROUP_LOG_START; }
  // "Event log started at <started>".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  virtual void CallDestructor(void* object);

  ZrDateTime started;
  ZrString systemInfo;
  ZrString productVersion;
};

// Type 12: a replication error. Group 4; the error is the entity's code.
class ZrReplicationErrorLoggable : public ZrStampedBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 12;

  ZrReplicationErrorLoggable() = default;
  ZrReplicationErrorLoggable(uint32_t tid, uint32_t sid, int32_t error, uint32_t qos)
      : tid(tid), sid(sid), error(error), qos(qos) {}
  ~ZrReplicationErrorLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // number (6), tid (6), sid (6), error (7), qos (6).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  int GetErrorCode() const override { return error; }
  uint32_t GetEventGroup() const override { return ZR_EVENT_GROUP_REPLICATION; }
  // "Replication Error! tid: %lu sid: %lu err: %d qos: %lx".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  virtual void CallDestructor(void* object);

  uint32_t tid = 0;
  uint32_t sid = 0;
  int32_t error = 0;
  uint32_t qos = 0;
};

// Type 10: the older replication error, read only; no number.
class ZrReplicationErrorLoggableV0 : public ZrReplicationErrorLoggable {
 public:
  static constexpr uint32_t kEntityType = 10;

  ZrReplicationErrorLoggableV0() = default;
  ~ZrReplicationErrorLoggableV0() override;

  uint32_t EntityType() const override { return kEntityType; }
  // tid (6), sid (6), error (7), qos (6).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  void CallDestructor(void* object) override;
};

// Type 15: a replication error or ignored error with what the agent knows
// of its replica. Group 4.
class ZrReplicationErrorLoggableV2 : public ZrReplicationErrorLoggable {
 public:
  static constexpr uint32_t kEntityType = 15;

  // Every number 0, the replica modification time zero.
  ZrReplicationErrorLoggableV2();
  ~ZrReplicationErrorLoggableV2() override;

  uint32_t EntityType() const override { return kEntityType; }
  // number, tid, sid, error, ignore reason, caller, qos, agent id, replica
  // id, replica server, replica database, replica tid, replica sid, replica
  // modification time, agent name.
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  // "Replication Information tid: ... caller: %s".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  void GetCaller(ZrString& text) override { text = caller; }
  void CallDestructor(void* object) override;

  uint32_t ignoreReason = 0;
  ZrString caller;
  uint32_t agentId = 0;
  uint32_t replicaId = 0;
  ZrString replicaServer;
  ZrString replicaDatabase;
  uint32_t replicaTid = 0;
  uint32_t replicaSid = 0;
  ZrDateTime replicaModification;
  ZrString agentName;
};

// Type 11: the older administration action, read only: number and text;
// error 0, group and text as type 14.
class ZrAdministrationActionLoggableV0 : public ZrAdministrationActionLoggable {
 public:
  static constexpr uint32_t kEntityType = 11;

  ZrAdministrationActionLoggableV0() = default;
  ~ZrAdministrationActionLoggableV0() override;

  uint32_t EntityType() const override { return kEntityType; }
  // number (6), text (11).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  void CallDestructor(void* object) override;
};

// Type 16: an index action, with the body of type 14. Group 32.
class ZrIndexActionLoggable : public ZrAdministrationActionLoggable {
 public:
  static constexpr uint32_t kEntityType = 16;

  ZrIndexActionLoggable() = default;
  ZrIndexActionLoggable(const ZrString& text, int32_t errorCode) : ZrAdministrationActionLoggable(text, errorCode) {}
  ~ZrIndexActionLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  uint32_t GetEventGroup() const override { return ZR_EVENT_GROUP_INDEX; }
  // "Index event: <text> --> <code>", without the arrow for code 0.
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  void CallDestructor(void* object) override;
};

// Type 0x80000001: a corrupted record of the data or index file, with the
// saved record bytes behind it. Group 8; the error is the entity's code.
class ZrCorruptedRecordLoggable : public ZrStampedBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 0x80000001;

  // For reading the fields; the saved bytes, when written, follow as a
  // body entity of their own (ZR_CORRUPTED_RECORD_BODY), which a reader
  // skips or reads with ExpectBuffer.
  ZrCorruptedRecordLoggable();
  // Found now; the bytes of `buffer` are copied (none when null).
  ZrCorruptedRecordLoggable(int32_t error, uint32_t blockId, uint16_t recordType, const MemFile* buffer);
  ZrCorruptedRecordLoggable(const ZrCorruptedRecordLoggable&) = delete;
  ZrCorruptedRecordLoggable& operator=(const ZrCorruptedRecordLoggable&) = delete;
  ~ZrCorruptedRecordLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // number (6), error (7), block id (6), record type (5), time found (19).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  // The buffer (null when none was given) with ZR_CORRUPTED_RECORD_BODY.
  void GetMemFile(MemFile*& body, uint32_t& bodyType) override;
  // For a reader that knows the saved bytes follow: Restore then reads them
  // into an owned, empty buffer.
  void ExpectBuffer();
  int GetErrorCode() const override { return error; }
  uint32_t GetEventGroup() const override { return ZR_EVENT_GROUP_CORRUPTED; }
  // "corrupted record; blk: %d type: %s stamp: %d time: %s".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  virtual void CallDestructor(void* object);

  int32_t error = 0;
  uint32_t blockId = 0;
  uint16_t recordType = 0;
  ZrDateTime found;
  MemFile* buffer = nullptr;  // owned, or null
};

// Type 0x80000006: a corrupted object record or buffer; the reference is
// stored before the saved bytes.
class ZrCorruptedObjectRecordLoggable : public ZrCorruptedRecordLoggable {
 public:
  static constexpr uint32_t kEntityType = 0x80000006;

  ZrCorruptedObjectRecordLoggable() = default;
  ZrCorruptedObjectRecordLoggable(int32_t error, uint32_t blockId, uint16_t recordType, const ZrRef& ref,
                                  const MemFile* buffer)
      : ZrCorruptedRecordLoggable(error, blockId, recordType, buffer), ref(ref) {}
  ~ZrCorruptedObjectRecordLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // The fields of type 0x80000001, then the reference (17).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  // "corrupted object record|buffer; blk: %d stamp %d ref: %s time: %s".
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  void CallDestructor(void* object) override;

  ZrRef ref;
};

// Type 0x6011: the time a replication stream moved to its next medium.
class ZrReplicationSwitchMediumStamp : public ZrBinaryLoggable {
 public:
  static constexpr uint32_t kEntityType = 0x6011;

  // Now.
  ZrReplicationSwitchMediumStamp() = default;
  ~ZrReplicationSwitchMediumStamp() override;

  uint32_t EntityType() const override { return kEntityType; }
  // time (19).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override { return nullptr; }
  virtual void CallDestructor(void* object);

  ZrDateTime time;
};

#endif
