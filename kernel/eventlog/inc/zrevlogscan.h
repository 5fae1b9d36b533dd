// Reading a database's event log back: the scan handlers that rebuild the
// corrupted-record listener when the database opens its log, that collect
// unrepaired corruptions for the repair tools, and that serve a client's
// read of the log as information messages (the browser) or as a list of
// database events (the reader), with the event and list classes they fill.
#ifndef ZREVLOGSCAN_H
#define ZREVLOGSCAN_H

#include <cstdint>

#include "zrdate.h"
#include "zrevlogent.h"
#include "zrhash.h"
#include "zrlogdest.h"
#include "zrstring.h"
#include "zrvarray.h"

class ZrCorruptedRecordListener;

// An empty entity of an event-log entity type, for reading its fields (the
// saved record bytes of the corrupted-record kinds are a body entity of their
// own, which scans pass by); null for a type without a class. The caller
// owns it.
ZrBinaryLoggable* ZrNewEventLogEntity(uint32_t entityType);

// "[%d]" with the entity number when the entity has no time stamp, else
// "[%d]@%04d-%02d-%02dT%02d:%02d:%02d".
ZrString ZrFormatEventTime(const ZrStampedBinaryLoggable& entity);

// The entity types a browser or reader registers for, in this order.
extern const uint32_t kZrEventLogScanTypes[14];

// Restores repairs, reorganisations and corruptions (types 4, 0x80000001,
// 0x80000006, 5). Run backward from the end of the log (Scan mode 3), so
// that repairs are seen before the corruptions they repair.
class ZrCorruptedRecordScanHandler : public ZrLogDestinationScanHandler {
 public:
  // Unregisters the four types.
  ~ZrCorruptedRecordScanHandler() override;
  // 4: the repaired stamp is noted. 5: HandleStamp, then -2772 for "reorg
  // finished" and "reindex finished" (older corruptions were removed by that
  // run). Corruptions: HandleStamp when repaired, else HandleCorruptedRecord.
  int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) override;
  virtual int HandleStamp(uint32_t number) = 0;
  // `ref` is empty for 0x80000001.
  virtual int HandleCorruptedRecord(uint32_t blockId, uint32_t number, uint16_t recordType, const ZrRef& ref) = 0;
  // The first failure.
  virtual int Register();
  virtual int Unregister();

 protected:
  explicit ZrCorruptedRecordScanHandler(ZrLogDestination* destination);
  // Restores `entity` through the destination.
  int Restore(ZrBinaryLoggable& entity);
  bool IsRepaired(uint32_t number);

  ZrLogDestination* destination_;  // not owned

 private:
  ZrHashTable repaired_;  // stamps of repairs, 4-byte keys
};

// Fills a database's corrupted-record listener from its event log: the
// entry counter becomes the highest number in the log, and the known records
// the corruptions not repaired since the last finished reorganisation or
// reindex (none while `keepEmpty` is set: running-mode bits 0x12).
class ZrInitializeListenerHandler : public ZrCorruptedRecordScanHandler {
 public:
  ZrInitializeListenerHandler(ZrLogDestination* destination, ZrCorruptedRecordListener* listener,
                              uint16_t keepEmpty);
  // Unregisters the further types.
  ~ZrInitializeListenerHandler() override;
  // Types 7 to 16: restored, HandleStamp with the number; others as the base.
  int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) override;
  // The counter takes the number while it is 0.
  int HandleStamp(uint32_t number) override;
  int HandleCorruptedRecord(uint32_t blockId, uint32_t number, uint16_t recordType, const ZrRef& ref) override;
  // The base's types and 7, 8, 9, 15, 12, 10, 14, 11, 13, 16.
  int Register() override;
  int Unregister() override;

 private:
  ZrCorruptedRecordListener* listener_;
  uint16_t keepEmpty_;
};

// What a database does right after it opened its event log for writing:
// register, scan backward from the end, go to the end. `runningMode` is the
// database's; its bits 0x12 keep the known records empty.
int ZrInitializeListenerFromLog(ZrLogDestination* destination, ZrCorruptedRecordListener* listener,
                                uint32_t runningMode);

// Hands every entity kind to a handler of its own.
class ZrEventLogScanHandler : public ZrLogDestinationScanHandler {
 public:
  // Unregisters the types of PrepareScan.
  ~ZrEventLogScanHandler() override;
  // Registers for kZrEventLogScanTypes; the first failure.
  int PrepareScan();
  // Restores an entity of the header's type and calls its kind's handler;
  // a type without a class goes to HandleUnknownEntity.
  int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) override;
  virtual int HandleUnknownEntity(const zr_log_entity_header_t& header);  // 0
  virtual int HandleIndexAction(ZrIndexActionLoggable& entity) = 0;                       // 16
  virtual int HandleResourceFailure(ZrResourceFailureLoggable& entity) = 0;                // 13
  virtual int HandleAdministrationAction(ZrAdministrationActionLoggable& entity) = 0;      // 11, 14
  virtual int HandleReplicationError(ZrReplicationErrorLoggable& entity) = 0;              // 10, 12, 15
  virtual int HandleLogStart(ZrSystemInfoLoggable& entity) = 0;                            // 9
  virtual int HandleRestore(ZrRestoreLoggable& entity) = 0;                                // 8
  virtual int HandleRecovery(ZrRecoveryLoggable& entity) = 0;                              // 7
  virtual int HandleReorganisation(ZrReorgLoggable& entity) = 0;                           // 5
  virtual int HandleCorruptedObjectRecord(ZrCorruptedObjectRecordLoggable& entity) = 0;    // 0x80000006
  virtual int HandleCorruptedRecord(ZrCorruptedRecordLoggable& entity) = 0;                // 0x80000001
  virtual int HandleRepairedRecord(ZrRepairedRecordLoggable& entity) = 0;                  // 4

 protected:
  explicit ZrEventLogScanHandler(ZrLogDestination* destination) : destination_(destination) {}

  ZrLogDestination* destination_;  // not owned
};

// The receiver of the browser's texts: the database administration's
// information callback (each text with value 0).
class ZrEventLogInformation {
 public:
  virtual ~ZrEventLogInformation();
  virtual int Information(const ZrString& text, int32_t value) = 0;
};

// Handlers that collect every stamped kind the same way, besides the log
// start and the repair.
class ZrEventLogKindHandler : public ZrEventLogScanHandler {
 public:
  int HandleIndexAction(ZrIndexActionLoggable& entity) override { return HandleStamped(entity); }
  int HandleResourceFailure(ZrResourceFailureLoggable& entity) override { return HandleStamped(entity); }
  int HandleAdministrationAction(ZrAdministrationActionLoggable& entity) override { return HandleStamped(entity); }
  int HandleReplicationError(ZrReplicationErrorLoggable& entity) override { return HandleStamped(entity); }
  int HandleRestore(ZrRestoreLoggable& entity) override { return HandleStamped(entity); }
  int HandleRecovery(ZrRecoveryLoggable& entity) override { return HandleStamped(entity); }
  int HandleReorganisation(ZrReorgLoggable& entity) override { return HandleStamped(entity); }
  int HandleCorruptedObjectRecord(ZrCorruptedObjectRecordLoggable& entity) override { return HandleStamped(entity); }
  int HandleCorruptedRecord(ZrCorruptedRecordLoggable& entity) override { return HandleStamped(entity); }

 protected:
  using ZrEventLogScanHandler::ZrEventLogScanHandler;
  virtual int HandleStamped(ZrStampedBinaryLoggable& entity) = 0;
};

// The event-log read as information messages: from the first log session
// started at or after the start date (every session without one), each
// entity as "<ZrFormatEventTime> <text>", a log start as three texts.
class ZrEventLogBrowser : public ZrEventLogKindHandler {
 public:
  ZrEventLogBrowser(ZrLogDestination* destination, ZrEventLogInformation* admin, const ZrDateTime& startDate,
                    const ZrDateTime& endDate, uint32_t groupMask, uint32_t further);
  // "%s Event log started at %s", "Korvex version: %s", "System info: %s".
  int HandleLogStart(ZrSystemInfoLoggable& entity) override;
  // "repaired; stamp: %d".
  int HandleRepairedRecord(ZrRepairedRecordLoggable& entity) override;
  bool IsSkipping() const { return skip_; }

 protected:
  int HandleStamped(ZrStampedBinaryLoggable& entity) override;

 private:
  int Tell(const ZrString& text);

  ZrEventLogInformation* admin_;
  ZrDateTime startDate_;
  ZrDateTime endDate_;
  uint32_t groupMask_;
  uint32_t further_;
  bool skip_;
};

// One entry of an event-log read.
class ZrDatabaseEvent {
 public:
  // With an entity: its group, type, error code, caller, time stamp and
  // text (PrintToZrString with `format`); without one the text is `format`
  // and the time stamp null.
  ZrDatabaseEvent(const char* format, ZrStampedBinaryLoggable* entity);
  uint32_t GetEventGroup() const { return group_; }
  uint32_t GetEventId() const { return id_; }
  int GetErrorCode() const { return error_; }
  const ZrString& GetErrorText() const { return text_; }
  const ZrString& GetCaller() const { return caller_; }
  const ZrDateTime& GetTimestamp() const { return timestamp_; }

 private:
  uint32_t group_ = 0;
  uint32_t id_ = 0;
  int error_ = 0;
  ZrString text_;
  ZrString caller_;
  ZrDateTime timestamp_;
};

// A list of owned database events (pointer elements, growing by 10).
class ZrDatabaseEventList : public ZrLList {
 public:
  ZrDatabaseEventList();
  ~ZrDatabaseEventList() override;
  ZrDatabaseEventList(const ZrDatabaseEventList&) = delete;
  ZrDatabaseEventList& operator=(const ZrDatabaseEventList&) = delete;

  // At the end; the list owns the event.
  int Append(ZrDatabaseEvent* event);
  // -502 outside the list.
  int Get(uint32_t index, ZrDatabaseEvent*& event);
  // Deletes every event, then empties the list.
  int Clear() override;
  // Reverses the order from position `from` to the end (0: the whole list).
  void Reverse(uint32_t from);
};

// The event-log read as a list. Start number 1 reads all; 0xFFFFFFFF the
// current session only; any other ends at the first non-zero number below
// it. With a start date only the entries of log sessions started at or after
// it are collected.
class ZrEventLogReader : public ZrEventLogKindHandler {
 public:
  ZrEventLogReader(ZrLogDestination* destination, ZrEventLogInformation* admin, uint32_t startNumber,
                   const ZrDateTime& startDate, const ZrDateTime& endDate, uint32_t groupMask, uint32_t further,
                   uint32_t* highest, ZrDatabaseEventList* list);
  int HandleLogStart(ZrSystemInfoLoggable& entity) override;
  // With mask bit 2: "repaired; stamp: %d" as an event without entity.
  int HandleRepairedRecord(ZrRepairedRecordLoggable& entity) override;
  // The direction of the scan, for the start date: forward unless told.
  void SetBackward(bool backward) { backward_ = backward; }

 protected:
  int HandleStamped(ZrStampedBinaryLoggable& entity) override;

 private:
  int Collect(ZrDatabaseEvent* event);

  ZrEventLogInformation* admin_;
  uint32_t startNumber_;
  ZrDateTime startDate_;
  ZrDateTime endDate_;
  uint32_t groupMask_;
  uint32_t further_;
  uint32_t* highest_;           // owned by the caller
  ZrDatabaseEventList* list_;   // owned by the caller
  bool skip_;
  bool dated_;                  // a start date was given
  bool backward_ = false;
  uint32_t sessionStart_ = 0;   // backward: list count when the current session's entries began
};

// Formats of the database's event-log read.
const int ZR_EVENTLOG_READ_MESSAGES = 1;
const int ZR_EVENTLOG_READ_LIST = 2;

// The event-log read of a database with format 2: start number 0xFFFFFFFF on
// a clean log reads nothing; start number 1 scans from the start, any other
// from the end and turns the new entries into ascending order.
int ZrReadEventLogList(ZrLogDestination* destination, uint32_t startNumber, const ZrDateTime& startDate,
                       const ZrDateTime& endDate, uint32_t groupMask, uint32_t further, uint32_t& highest,
                       ZrDatabaseEventList& list);
// ... with format 1: the browser from the start of the log.
int ZrBrowseEventLog(ZrLogDestination* destination, ZrEventLogInformation* admin, const ZrDateTime& startDate,
                     const ZrDateTime& endDate, uint32_t groupMask, uint32_t further);

#endif
