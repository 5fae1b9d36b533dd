// The events a database raises for its incidents (corrupted and repaired
// records, reorganisations, recovery and restore runs, replication errors,
// index actions), each carrying the event-log entity that records it; the
// listeners that print them on the console or write them into the
// database's event log; and the configuration that decides who listens.
#ifndef ZRDBEVENTS_H
#define ZRDBEVENTS_H

#include <cstdint>

#include "zrevent.h"
#include "zrevlogent.h"
#include "zrhash.h"
#include "zrstring.h"

class MemFile;
class ZrBase;
class ZrConfigLookup;
class ZrTypeMgr;

// Event families of the database events.
const uint32_t ZR_FAMILY_CORRUPTED_BUFFER = 0x10000;
const uint32_t ZR_FAMILY_REPAIRED_RECORD = 0x10003;
const uint32_t ZR_FAMILY_REORG_ACTION = 0x10004;
const uint32_t ZR_FAMILY_CORRUPTED_OBJECT_RECORD = 0x10005;
const uint32_t ZR_FAMILY_CORRUPTED_INTERNAL_RECORD = 0x10006;
const uint32_t ZR_FAMILY_CORRUPTED_INDEX_RECORD = 0x10007;
const uint32_t ZR_FAMILY_RECOVERY_ACTION = 0x1000c;
const uint32_t ZR_FAMILY_RESTORE_ACTION = 0x1000d;
const uint32_t ZR_FAMILY_REPLICATION = 0x1000e;
const uint32_t ZR_FAMILY_TEXT_MESSAGE = 0x10011;
const uint32_t ZR_FAMILY_RESOURCE_FAILURE = 0x10012;
const uint32_t ZR_FAMILY_INDEX_ACTION = 0x10013;

// Severity bits.
const uint32_t ZR_SEVERITY_ERROR = 1;
const uint32_t ZR_SEVERITY_WARNING = 2;
const uint32_t ZR_SEVERITY_INFO = 4;
const uint32_t ZR_SEVERITY_DEBUG = 8;

// The longest message text of an event.
const int ZR_EVENT_TEXT_LIMIT = 511;
// The answer of the listener set-ups when nothing was registered.
const int ZR_NO_LISTENER_REGISTERED = 2770;

// Error for a negative code, information for 0, warning for a positive one.
uint32_t ZrSeverityOfCode(int code);
// Whether an event of severity `type` and `family` is worth building: the
// dispatcher (null: the process dispatcher) has a registration for it.
int ZrEventRequested(uint32_t type, uint32_t family, ZrEventMessageDispatcher* dispatcher = nullptr);

// The base of the database events: the entity they carry and a message
// built on first request (at most ZR_EVENT_TEXT_LIMIT characters) and kept.
class ZrDbLoggableEvent : public ZrLoggableEvent {
 public:
  ~ZrDbLoggableEvent() override;
  const char* GetMessageText() const override;
  // The entity to the destination's Dump.
  int Dump(ZrLogDestination* destination) const override;
  virtual ZrBinaryLoggable* GetLoggable() const = 0;

 protected:
  ZrDbLoggableEvent(int code, uint32_t type, uint32_t family) : ZrLoggableEvent(code, type, family) {}
  // The message; called once.
  virtual void BuildText(ZrString& text) const = 0;
};

class ZrCorruptedRecordEvent : public ZrDbLoggableEvent {
 public:
  ZrCorruptedRecordEvent(const ZrBase* database, int code, uint32_t blockId, uint16_t recordType, uint32_t family,
                         const MemFile* buffer);
  ~ZrCorruptedRecordEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }
  uint32_t GetBlockId() const { return loggable_.blockId; }
  uint16_t GetRecordType() const { return loggable_.recordType; }

 protected:
  // "Corrupted record [<database>] blk: %lu <record type>".
  void BuildText(ZrString& text) const override;

  ZrString database_;  // logical name; empty without a database
  bool hasDatabase_;
  mutable ZrCorruptedRecordLoggable loggable_;
};

// Family 0x10007.
class ZrCorruptedRecordEventI : public ZrCorruptedRecordEvent {
 public:
  ZrCorruptedRecordEventI(int code, uint32_t blockId, uint16_t recordType, const MemFile* buffer)
      : ZrCorruptedRecordEvent(nullptr, code, blockId, recordType, ZR_FAMILY_CORRUPTED_INDEX_RECORD, buffer) {}
};

// Family 0x10006.
class ZrCorruptedRecordEventInt : public ZrCorruptedRecordEvent {
 public:
  ZrCorruptedRecordEventInt(const ZrBase* database, int code, uint32_t blockId, uint16_t recordType,
                            const MemFile* buffer)
      : ZrCorruptedRecordEvent(database, code, blockId, recordType, ZR_FAMILY_CORRUPTED_INTERNAL_RECORD, buffer) {}
};

class ZrCorruptedObjectEvent : public ZrDbLoggableEvent {
 public:
  ZrCorruptedObjectEvent(const ZrBase* database, int code, uint32_t blockId, uint16_t recordType, const ZrRef& ref,
                         uint32_t family, const MemFile* buffer);
  ~ZrCorruptedObjectEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }
  uint32_t GetBlockId() const { return loggable_.blockId; }
  uint16_t GetRecordType() const { return loggable_.recordType; }

 protected:
  // "Corrupted object record|buffer [<database>] blk: %lu <reference>".
  void BuildText(ZrString& text) const override;

  ZrString database_;
  bool hasDatabase_;
  mutable ZrCorruptedObjectRecordLoggable loggable_;
};

// Family 0x10005, record type 0xFFFF.
class ZrCorruptedRecordEventO : public ZrCorruptedObjectEvent {
 public:
  ZrCorruptedRecordEventO(const ZrBase* database, int code, uint32_t blockId, const ZrRef& ref,
                          const MemFile* buffer)
      : ZrCorruptedObjectEvent(database, code, blockId, 0xFFFF, ref, ZR_FAMILY_CORRUPTED_OBJECT_RECORD, buffer) {}
};

// Family 0x10000, record type 0xFFFE; the block id is the base word of the
// reference's object id, the number of the object's record.
class ZrCorruptedBufferEvent : public ZrCorruptedObjectEvent {
 public:
  ZrCorruptedBufferEvent(const ZrBase* database, int code, const ZrRef& ref, const MemFile* buffer)
      : ZrCorruptedObjectEvent(database, code, ref.id.base, 0xFFFE, ref, ZR_FAMILY_CORRUPTED_BUFFER, buffer) {}
};

// Family 0x10003: information with entity 4.
class ZrRecordRepairedEvent : public ZrDbLoggableEvent {
 public:
  ZrRecordRepairedEvent(uint32_t blockId, uint16_t recordType, uint32_t stamp, uint16_t action);
  ~ZrRecordRepairedEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }
  uint32_t GetBlockId() const { return blockId_; }
  uint16_t GetRecordType() const { return recordType_; }

 protected:
  // "Record repaired blk: %lu type: %s, stamp %lx, action %x".
  void BuildText(ZrString& text) const override;

 private:
  uint32_t blockId_;
  uint16_t recordType_;
  mutable ZrRepairedRecordLoggable loggable_;
};

// Family 0x10004: information with entity 5; the action text.
class ZrReorgActionEvent : public ZrDbLoggableEvent {
 public:
  explicit ZrReorgActionEvent(uint16_t action);
  ~ZrReorgActionEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }

 protected:
  void BuildText(ZrString& text) const override;

 private:
  mutable ZrReorgLoggable loggable_;
};

// Family 0x1000c: information with entity 7.
class ZrRecoveryActionEvent : public ZrDbLoggableEvent {
 public:
  explicit ZrRecoveryActionEvent(const ZrDateTime& recoveryPoint);
  ~ZrRecoveryActionEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }

 protected:
  // "Recovery performed at <now> for <point>".
  void BuildText(ZrString& text) const override;

 private:
  mutable ZrRecoveryLoggable loggable_;
};

// Family 0x1000d: information with entity 8.
class ZrRestoreActionEvent : public ZrDbLoggableEvent {
 public:
  ZrRestoreActionEvent();
  ~ZrRestoreActionEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }

 protected:
  // "Restore performed at <now>".
  void BuildText(ZrString& text) const override;

 private:
  mutable ZrRestoreLoggable loggable_;
};

// Family 0x1000e: an agent's error (error for a negative one, else
// information) with entity 15.
class ZrReplicationEvent : public ZrDbLoggableEvent {
 public:
  ZrReplicationEvent(const ZrString& caller, const ZrString& agentName, uint32_t agentId, uint32_t tid, uint32_t sid,
                     int error, uint32_t ignoreReason, const ZrString& replicaServer, const ZrString& replicaDatabase,
                     uint32_t qos, uint32_t replicaId, const ZrString& operationText, uint32_t operationValue,
                     uint32_t replicaTid, uint32_t replicaSid, const ZrDateTime& replicaModification);
  ~ZrReplicationEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }
  const ZrString& GetOperationText() const { return operationText_; }
  uint32_t GetOperationValue() const { return operationValue_; }
  const ZrReplicationErrorLoggableV2& GetEntity() const { return loggable_; }

 protected:
  // Ignored: "%s of %s %lu ignored. (qos=0x%lx,tid=%lu,sid=%lu,server=%s)",
  // then " Agent %s disabled." for a disabling reason, and a line end; else
  // "%s of %s %lu. (tid=%lu,sid=%lu,server=%s)" and a line end.
  void BuildText(ZrString& text) const override;

 private:
  ZrString operationText_;
  uint32_t operationValue_;
  mutable ZrReplicationErrorLoggableV2 loggable_;
};

// Family 0x10013: warning for a non-zero code, else information, with
// entity 16; the action text.
class ZrIndexActionEvent : public ZrDbLoggableEvent {
 public:
  ZrIndexActionEvent(const ZrString& text, int code);
  ~ZrIndexActionEvent() override;
  ZrBinaryLoggable* GetLoggable() const override { return &loggable_; }

 protected:
  void BuildText(ZrString& text) const override;

 private:
  mutable ZrIndexActionLoggable loggable_;
};

// A listener with a name, registered from the configuration section
// eventListener\<name>.
class ZrConfigurableListener : public ZrEventListener {
 public:
  explicit ZrConfigurableListener(const char* name);
  ~ZrConfigurableListener() override;

  // Registers from "categories" and "events" (null dispatcher: the
  // process's). 2770 when nothing was registered, else the last
  // registration's result or the first configuration error.
  int EvalConfigAndRegister(ZrConfigLookup* config, ZrEventMessageDispatcher* dispatcher);
  const char* GetName() const { return name_; }

 private:
  ZrConfigurableListener(const ZrConfigurableListener&) = delete;
  ZrConfigurableListener& operator=(const ZrConfigurableListener&) = delete;

  char* name_;  // own copy
};

// "console": "Error: " or "Warning: ", the code and " " for a non-zero
// code, then the message and a line end on the process console.
class ZrConfigurableConsoleListener : public ZrConfigurableListener {
 public:
  ZrConfigurableConsoleListener() : ZrConfigurableListener("console") {}
  int Notify(const ZrEvent* event) override;
};

// The categories of "all", "error", "warning", "info", "debug" in a list
// split at ","; unknown names add nothing.
uint32_t ZrCategoryMask(const char* list);

// The known corruptions of a database: 6-byte keys of the block id (4 bytes)
// and the record type (2 bytes) in their stored forms.
class ZrKnownCorruptedRecords : public ZrHashTable {
 public:
  static constexpr unsigned short kKeySize = 6;
  ZrKnownCorruptedRecords();
  // -2005 when the record is known already.
  int Add(uint32_t blockId, uint16_t recordType);
  // -2005 when the record is not known.
  int Remove(uint32_t blockId, uint16_t recordType);
  static void MakeKey(uint32_t blockId, uint16_t recordType, char key[kKeySize]);
};

// Writes the events of one database into its event log.
class ZrCorruptedRecordListener : public ZrEventListener {
 public:
  // The name is not owned.
  explicit ZrCorruptedRecordListener(const ZrString* databaseName);
  ~ZrCorruptedRecordListener() override;

  int Notify(const ZrEvent* event) override;

  // Not owned; set once the log is open.
  void SetDestination(ZrLogDestination* destination) { destination_ = destination; }
  ZrLogDestination* GetDestination() const { return destination_; }
  const ZrString* GetDatabaseName() const { return databaseName_; }
  uint32_t GetCounter() const { return counter_; }
  void SetCounter(uint32_t counter) { counter_ = counter; }
  ZrKnownCorruptedRecords& GetKnownRecords() { return known_; }

 private:
  int Write(ZrBinaryLoggable* loggable);

  ZrLogDestination* destination_ = nullptr;
  const ZrString* databaseName_;
  ZrKnownCorruptedRecords known_;
  uint32_t counter_ = 0;  // the number of the last entry written
};

// Registers the event-log listener of a database (Algorithms of the
// event-log listener set-up): 2770 when no family is to be dumped.
int ZrConfigureListener(ZrCorruptedRecordListener* listener, ZrConfigLookup* config,
                        ZrEventMessageDispatcher* dispatcher, unsigned short defaultDump);

// The print formats of the date and time types; the name has no effect. 0.
int ZrSetFormatStrings(ZrTypeMgr* typeMgr, const char* name);

#endif
