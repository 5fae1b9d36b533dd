// The scan handlers of the event log: the corrupted-record handlers (the
// listener's rebuild when a database opens its log), the per-kind handler
// base with the browser and the reader of a client's event-log read, and
// the database events and event lists the reader fills.
#include "zrevlogscan.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zrdbevents.h"
#include "zrerrcodes.h"
#include "zrevlogerrcodes.h"
#include "zrimage.h"

namespace {

// The types of the corrupted-record handlers, and the further ones of the
// listener's rebuild.
const uint32_t kCorruptionTypes[] = {ZrRepairedRecordLoggable::kEntityType, ZrCorruptedRecordLoggable::kEntityType,
                                     ZrCorruptedObjectRecordLoggable::kEntityType, ZrReorgLoggable::kEntityType};
// Types of which the listener's rebuild uses nothing but the entry number. HandleEntity
// dereferences what ZrNewEventLogEntity makes for them without a null test, so a type added here
// needs a class there too, derived from ZrStampedBinaryLoggable.
const uint32_t kStampedTypes[] = {7, 8, 9, 15, 12, 10, 14, 11, 13, 16};

// As a start number it asks for the entries back to the latest log start, where the reader's
// HandleLogStart ends the backward scan.
const uint32_t kCurrentSession = 0xFFFFFFFF;
const uint32_t kRepairGroup = 2;  // the reader's repair events come with this mask bit
// These two reorg actions end the scan of the corrupted-record handlers, so corruption logged
// before a finished run is not looked at.
const uint16_t kReorgFinished = 2;
const uint16_t kReindexFinished = 5;

// The attribute stands on a separate declaration because GCC does not accept it at this place of a
// definition; with it the compiler checks the arguments against the format. Text beyond
// ZR_ENTITY_TEXT_LIMIT characters is cut by vsnprintf, which also ends the buffer with a null.
ZrString Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
ZrString Printed(const char* format, ...) {
  char buffer[ZR_ENTITY_TEXT_LIMIT + 1];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return ZrString(buffer);
}

// Gives "" for a string without characters, since a null pointer for %s is undefined. The pointer
// belongs to the text, so with a temporary string it has to be used up within the same full
// expression.
const char* Chars(const ZrString& text) {
  const char* characters = text.StrGet();
  return characters != nullptr ? characters : "";
}

// Goes on after a failed registration and returns the first failure: with answers 0, -5, 0, -7 all
// four types are tried and the result is -5. A null handler clears the types, whichever handler
// held them.
template <size_t N>
int RegisterAll(ZrLogDestination* destination, const uint32_t (&types)[N], ZrLogDestinationScanHandler* handler) {
  int result = 0;
  for (uint32_t type : types) {
    const int registered = destination->RegisterScanHandler(type, handler);
    if (registered < 0 && result >= 0) result = registered;
  }
  return result;
}

// A log start time as a date-time, for comparing with a start date.
ZrDateTime StartOf(const ZrSystemInfoLoggable& entity) { return entity.started; }

}  // namespace

// The repair, the two corruption types and the reorg, then the same ten types as kStampedTypes.
// PrepareScan registers exactly these, so a type left out here is not sent to the handler, even
// with a case in HandleEntity.
const uint32_t kZrEventLogScanTypes[14] = {4, 0x80000001, 0x80000006, 5, 7, 8, 9, 15, 12, 10, 14, 11, 13, 16};

// The caller owns the new entity, whose fields get their logged values from a later Restore. Null
// means that the type has no class here.
ZrBinaryLoggable* ZrNewEventLogEntity(uint32_t entityType) {
  switch (entityType) {
    case ZrRepairedRecordLoggable::kEntityType: return new ZrRepairedRecordLoggable();
    case ZrReorgLoggable::kEntityType: return new ZrReorgLoggable();
    case ZrRecoveryLoggable::kEntityType: return new ZrRecoveryLoggable();
    case ZrRestoreLoggable::kEntityType: return new ZrRestoreLoggable();
    case ZrSystemInfoLoggable::kEntityType: return new ZrSystemInfoLoggable();
    case ZrReplicationErrorLoggableV0::kEntityType: return new ZrReplicationErrorLoggableV0();
    case ZrAdministrationActionLoggableV0::kEntityType: return new ZrAdministrationActionLoggableV0();
    case ZrReplicationErrorLoggable::kEntityType: return new ZrReplicationErrorLoggable();
    case ZrResourceFailureLoggable::kEntityType: return new ZrResourceFailureLoggable();
    case ZrAdministrationActionLoggable::kEntityType: return new ZrAdministrationActionLoggable();
    case ZrReplicationErrorLoggableV2::kEntityType: return new ZrReplicationErrorLoggableV2();
    case ZrIndexActionLoggable::kEntityType: return new ZrIndexActionLoggable();
    case ZrCorruptedRecordLoggable::kEntityType: return new ZrCorruptedRecordLoggable();
    case ZrCorruptedObjectRecordLoggable::kEntityType: return new ZrCorruptedObjectRecordLoggable();
    case ZrReplicationSwitchMediumStamp::kEntityType: return new ZrReplicationSwitchMediumStamp();
    default: return nullptr;
  }
}

// Entity 12 stamped 5 March 2024, 07:08:09 gives "[12]@2024-03-05T07:08:09"; without a time stamp
// it gives "[12]".
ZrString ZrFormatEventTime(const ZrStampedBinaryLoggable& entity) {
  const int number = static_cast<int>(entity.GetEntityNumber());
  const ZrLogTimeStamp& stamp = entity.GetTimeStamp();
  if (stamp.IsNull()) return Printed("[%d]", number);
  return Printed("[%d]@%04d-%02d-%02dT%02d:%02d:%02d", number, stamp.year, stamp.month, stamp.day, stamp.hour,
                 stamp.minute, stamp.second);
}

// ---- Corrupted-record handlers

ZrCorruptedRecordScanHandler::ZrCorruptedRecordScanHandler(ZrLogDestination* destination)
    : destination_(destination), repaired_(4) {}

// The log keeps bare handler pointers, so they are cleared before the object goes; a later scan
// would otherwise call a destroyed handler. The log therefore has to outlive the handler.
ZrCorruptedRecordScanHandler::~ZrCorruptedRecordScanHandler() { RegisterAll(destination_, kCorruptionTypes, nullptr); }

int ZrCorruptedRecordScanHandler::Register() { return RegisterAll(destination_, kCorruptionTypes, this); }

int ZrCorruptedRecordScanHandler::Unregister() { return RegisterAll(destination_, kCorruptionTypes, nullptr); }

int ZrCorruptedRecordScanHandler::Restore(ZrBinaryLoggable& entity) { return destination_->Restore(&entity); }

// Looks for a repair by the number of the corrupted entry. The key has to be built byte for byte
// as in HandleEntity, or the lookup misses.
bool ZrCorruptedRecordScanHandler::IsRepaired(uint32_t number) {
  char key[4];
  LongStore(key, &number, kZrFormatNative, 1);
  return repaired_.LookUp(key) != nullptr;
}

// Relies on a scan from the end: a repair is logged after the corruption it refers to, so it is
// met first. If entry 41 reports a corrupted record and a later repair has stamp 41, the repair
// puts 41 into repaired_; entry 41 then still counts by its number but is not reported as
// corrupted.
int ZrCorruptedRecordScanHandler::HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination*) {
  switch (header.entityType) {
    case ZrRepairedRecordLoggable::kEntityType: {
      ZrRepairedRecordLoggable repair;
      const int restored = Restore(repair);
      if (restored < 0) return restored;
      char key[4];
      LongStore(key, &repair.stamp, kZrFormatNative, 1);
      // IsRepaired asks just whether the key is there, so the stored pointer is a mere mark.
      // ERR_ZR_NOT_ALLOWED is taken as success so that it does not end the scan.
      const int added = repaired_.ChangeValue(key, this, 1, 0, nullptr);
      return added == ERR_ZR_NOT_ALLOWED ? 0 : added;
    }
    case ZrReorgLoggable::kEntityType: {
      ZrReorgLoggable reorg;
      const int restored = Restore(reorg);
      if (restored < 0) return restored;
      // The number is passed on before the end is decided, so even the reorg entry that stops the
      // scan can set the listener's counter.
      const int stamped = HandleStamp(reorg.GetEntityNumber());
      if (stamped < 0) return stamped;
      // ERR_ZR_DUMP_SEEK_END stops the scan without making it fail, because ZrFileLog::Scan turns
      // it into 0.
      return reorg.action == kReorgFinished || reorg.action == kReindexFinished ? ERR_ZR_DUMP_SEEK_END : 0;
    }
    case ZrCorruptedRecordLoggable::kEntityType:
    case ZrCorruptedObjectRecordLoggable::kEntityType: {
      std::unique_ptr<ZrBinaryLoggable> entity(ZrNewEventLogEntity(header.entityType));
      const int restored = Restore(*entity);
      if (restored < 0) return restored;
      // The cast holds for both types only while ZrCorruptedObjectRecordLoggable derives from
      // ZrCorruptedRecordLoggable. The dynamic_cast below tells them apart; a plain corrupted
      // record goes on with a default ref.
      auto& corrupted = static_cast<ZrCorruptedRecordLoggable&>(*entity);
      const uint32_t number = corrupted.GetEntityNumber();
      if (IsRepaired(number)) return HandleStamp(number);
      ZrRef ref;
      if (auto* object = dynamic_cast<ZrCorruptedObjectRecordLoggable*>(entity.get())) ref = object->ref;
      return HandleCorruptedRecord(corrupted.blockId, number, corrupted.recordType, ref);
    }
    default:
      return 0;
  }
}

ZrInitializeListenerHandler::ZrInitializeListenerHandler(ZrLogDestination* destination,
                                                         ZrCorruptedRecordListener* listener, uint16_t keepEmpty)
    : ZrCorruptedRecordScanHandler(destination), listener_(listener), keepEmpty_(keepEmpty) {}

// Clears the stamped types; the base destructor, which runs next, clears the corruption types.
ZrInitializeListenerHandler::~ZrInitializeListenerHandler() { RegisterAll(destination_, kStampedTypes, nullptr); }

// Both sets are registered even if the first one fails, and the failure of the first set has
// precedence in the result.
int ZrInitializeListenerHandler::Register() {
  const int result = ZrCorruptedRecordScanHandler::Register();
  const int further = RegisterAll(destination_, kStampedTypes, this);
  return result < 0 ? result : further;
}

int ZrInitializeListenerHandler::Unregister() {
  const int result = ZrCorruptedRecordScanHandler::Unregister();
  const int further = RegisterAll(destination_, kStampedTypes, nullptr);
  return result < 0 ? result : further;
}

// Stamped types give just their number. Other types go to the base class, which calls back into
// HandleStamp and HandleCorruptedRecord of this class.
int ZrInitializeListenerHandler::HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) {
  for (uint32_t type : kStampedTypes) {
    if (type != header.entityType) continue;
    std::unique_ptr<ZrBinaryLoggable> entity(ZrNewEventLogEntity(type));
    const int restored = Restore(*entity);
    if (restored < 0) return restored;
    return HandleStamp(static_cast<ZrStampedBinaryLoggable&>(*entity).GetEntityNumber());
  }
  return ZrCorruptedRecordScanHandler::HandleEntity(header, destination);
}

int ZrInitializeListenerHandler::HandleStamp(uint32_t number) {
  // The scan runs backward, so the newest number comes first: after 57, 56 and 55 the counter is
  // 57. A counter that is already nonzero is kept.
  if (listener_->GetCounter() == 0) listener_->SetCounter(number);
  return 0;
}

int ZrInitializeListenerHandler::HandleCorruptedRecord(uint32_t blockId, uint32_t number, uint16_t recordType,
                                                       const ZrRef&) {
  // With keepEmpty_ set the record is not added, but the number of its entry still counts.
  if (keepEmpty_ == 0) listener_->GetKnownRecords().Add(blockId, recordType);
  return HandleStamp(number);
}

int ZrInitializeListenerFromLog(ZrLogDestination* destination, ZrCorruptedRecordListener* listener,
                                uint32_t runningMode) {
  // Either bit of 0x12 is enough to leave the known records unfilled: mode 0x13 gives 0x12, mode
  // 0x01 gives 0.
  ZrInitializeListenerHandler handler(destination, listener, static_cast<uint16_t>(runningMode & 0x12));
  int result = handler.Register();
  if (result >= 0) result = destination->Scan(ZrScanFromEnd);
  // The backward scan may have stopped in an older file, opened for reading. EndPos returns to the
  // last file even after a failed scan; its own failure is reported only if the scan went well.
  const int end = destination->EndPos();
  return result < 0 ? result : end;
}

// ---- The per-kind handler base

ZrEventLogScanHandler::~ZrEventLogScanHandler() { RegisterAll(destination_, kZrEventLogScanTypes, nullptr); }

// Has to run before the scan. From here on the log holds a pointer to this object, until the
// destructor clears it.
int ZrEventLogScanHandler::PrepareScan() { return RegisterAll(destination_, kZrEventLogScanTypes, this); }

// The answer 0 means "taken", which fits because HandleEntity has already skipped the entity.
int ZrEventLogScanHandler::HandleUnknownEntity(const zr_log_entity_header_t&) { return 0; }

// Fills an entity of the header's type by Restore and passes it to the method for its kind. The
// entity is destroyed on return, so a method may not keep a pointer to it.
int ZrEventLogScanHandler::HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) {
  std::unique_ptr<ZrBinaryLoggable> entity(ZrNewEventLogEntity(header.entityType));
  if (entity == nullptr) {
    // The scan goes on behind an entity its handler took: an entity
    // without a class is passed over before it is reported, else a
    // forward scan would read it again and again.
    const int skipped = destination->Skip();
    if (skipped < 0) return skipped;
    return HandleUnknownEntity(header);
  }
  const int restored = destination->Restore(entity.get());
  if (restored < 0) return restored;
  ZrBinaryLoggable* e = entity.get();
  // Variants of one kind share a method, such as 11 and 14. The casts are unchecked: each class
  // made for these numbers has to derive from the class it is cast to.
  switch (header.entityType) {
    case 16: return HandleIndexAction(*static_cast<ZrIndexActionLoggable*>(e));
    case 13: return HandleResourceFailure(*static_cast<ZrResourceFailureLoggable*>(e));
    case 11:
    case 14: return HandleAdministrationAction(*static_cast<ZrAdministrationActionLoggable*>(e));
    case 10:
    case 12:
    case 15: return HandleReplicationError(*static_cast<ZrReplicationErrorLoggable*>(e));
    case 9: return HandleLogStart(*static_cast<ZrSystemInfoLoggable*>(e));
    case 8: return HandleRestore(*static_cast<ZrRestoreLoggable*>(e));
    case 7: return HandleRecovery(*static_cast<ZrRecoveryLoggable*>(e));
    case 5: return HandleReorganisation(*static_cast<ZrReorgLoggable*>(e));
    case 0x80000006: return HandleCorruptedObjectRecord(*static_cast<ZrCorruptedObjectRecordLoggable*>(e));
    case 0x80000001: return HandleCorruptedRecord(*static_cast<ZrCorruptedRecordLoggable*>(e));
    case 4: return HandleRepairedRecord(*static_cast<ZrRepairedRecordLoggable*>(e));
    default: return HandleUnknownEntity(header);
  }
}

ZrEventLogInformation::~ZrEventLogInformation() = default;

// ---- The browser

ZrEventLogBrowser::ZrEventLogBrowser(ZrLogDestination* destination, ZrEventLogInformation* admin,
                                     const ZrDateTime& startDate, const ZrDateTime& endDate, uint32_t groupMask,
                                     uint32_t further)
    : ZrEventLogKindHandler(destination),
      admin_(admin),
      startDate_(startDate),
      endDate_(endDate),
      groupMask_(groupMask),
      further_(further),
      skip_(startDate.IsDaTime() != 0) {}

// Without an admin the text is dropped and the scan goes on.
int ZrEventLogBrowser::Tell(const ZrString& text) { return admin_ != nullptr ? admin_->Information(text, 0) : 0; }

int ZrEventLogBrowser::HandleStamped(ZrStampedBinaryLoggable& entity) {
  if (skip_) return 0;
  ZrString text;
  entity.PrintToZrString(nullptr, text);
  // A positive answer of the admin becomes 0. Scan compares answers with ZR_SCAN_NOT_TAKEN, and an
  // equal value would make it skip an entity that was already read.
  const int told = Tell(Printed("%s %s", Chars(ZrFormatEventTime(entity)), Chars(text)));
  return told < 0 ? told : 0;
}

int ZrEventLogBrowser::HandleLogStart(ZrSystemInfoLoggable& entity) {
  // The date is compared with log starts, not with single entries, so whole sessions are shown or
  // passed over. With a start date of 10 March and sessions begun on 8 and 12 March, the output
  // begins with the log start of 12 March. Once false, skip_ stays false.
  if (skip_ && startDate_.Compare(StartOf(entity)) <= 0) skip_ = false;
  if (skip_) return 0;
  ZrString started;
  PrintEntityTime(entity.started, started);
  int result = Tell(Printed("%s Event log started at %s", Chars(ZrFormatEventTime(entity)), Chars(started)));
  if (result >= 0) result = Tell(Printed("Korvex version: %s", Chars(entity.productVersion)));
  if (result >= 0) result = Tell(Printed("System info: %s", Chars(entity.systemInfo)));
  return result < 0 ? result : 0;
}

int ZrEventLogBrowser::HandleRepairedRecord(ZrRepairedRecordLoggable& entity) {
  if (skip_) return 0;
  const int told = Tell(Printed("repaired; stamp: %d", static_cast<int>(entity.stamp)));
  return told < 0 ? told : 0;
}

// ---- Database events and their list

ZrDatabaseEvent::ZrDatabaseEvent(const char* format, ZrStampedBinaryLoggable* entity) {
  // Set first, because the early return and an entity without a time stamp both leave it at null.
  timestamp_.SetNullValue();
  if (entity == nullptr) {
    // Without an entity the format is not a format but the finished text.
    text_ = format != nullptr ? format : "";
    return;
  }
  group_ = entity->GetEventGroup();
  id_ = entity->EntityType();
  error_ = entity->GetErrorCode();
  entity->GetCaller(caller_);
  entity->PrintToZrString(format, text_);
  const ZrLogTimeStamp& stamp = entity->GetTimeStamp();
  if (!stamp.IsNull()) {
    timestamp_.date.year = stamp.year;
    timestamp_.date.month = stamp.month;
    timestamp_.date.day = stamp.day;
    timestamp_.time.hour = stamp.hour;
    timestamp_.time.minute = stamp.minute;
    timestamp_.time.second = stamp.second;
  }
}

ZrDatabaseEventList::ZrDatabaseEventList() : ZrLList(sizeof(ZrDatabaseEvent*), 10) {}

ZrDatabaseEventList::~ZrDatabaseEventList() { Clear(); }

// The elements are pointers, so the address of the pointer is passed. On success the list owns the
// event; on failure it stays with the caller.
int ZrDatabaseEventList::Append(ZrDatabaseEvent* event) { return Insert(GetCount(), &event); }

// Leaves event null on failure. The list still owns the event it hands out.
int ZrDatabaseEventList::Get(uint32_t index, ZrDatabaseEvent*& event) {
  event = nullptr;
  void** slot = PtrElement(index);
  if (slot == nullptr) return ERR_ZR_NOT_FOUND;
  event = static_cast<ZrDatabaseEvent*>(*slot);
  return 0;
}

int ZrDatabaseEventList::Clear() {
  // The base list holds plain pointer slots and knows nothing of the events, so these are deleted
  // while the slots can still be reached.
  for (uint32_t i = 0; i < GetCount(); ++i) delete static_cast<ZrDatabaseEvent*>(*PtrElement(i));
  return ZrLList::Clear();
}

// Turns round the entries from the given index to the end: with from 2 and six entries, 2 and 5
// change places, then 3 and 4, while 0 and 1 stay. An index at the end changes nothing.
void ZrDatabaseEventList::Reverse(uint32_t from) {
  // In an empty list GetCount() - 1 would wrap round to the largest uint32_t.
  if (GetCount() == 0) return;
  for (uint32_t low = from, high = GetCount() - 1; low < high; ++low, --high) {
    void** a = PtrElement(low);
    void** b = PtrElement(high);
    void* held = *a;
    *a = *b;
    *b = held;
  }
}

// ---- The reader

ZrEventLogReader::ZrEventLogReader(ZrLogDestination* destination, ZrEventLogInformation* admin, uint32_t startNumber,
                                   const ZrDateTime& startDate, const ZrDateTime& endDate, uint32_t groupMask,
                                   uint32_t further, uint32_t* highest, ZrDatabaseEventList* list)
    : ZrEventLogKindHandler(destination),
      admin_(admin),
      startNumber_(startNumber),
      startDate_(startDate),
      endDate_(endDate),
      groupMask_(groupMask),
      further_(further),
      highest_(highest),
      list_(list),
      skip_(startDate.IsDaTime() != 0),
      dated_(skip_),
      sessionStart_(list != nullptr ? list->GetCount() : 0) {}

// Takes over the event: it ends up in the list or, if that fails, is deleted.
int ZrEventLogReader::Collect(ZrDatabaseEvent* event) {
  const int appended = list_->Append(event);
  if (appended < 0) delete event;
  return appended < 0 ? appended : 0;
}

int ZrEventLogReader::HandleStamped(ZrStampedBinaryLoggable& entity) {
  const uint32_t number = entity.GetEntityNumber();
  // Noted before the filters, so the highest number also covers entries that are not collected.
  if (highest_ != nullptr && number > *highest_) *highest_ = number;
  // Start number 1 is the one that is read forward, so this stop belongs to backward reads: with
  // start number 50, entry 50 can still be collected and 49 ends the scan. An entry numbered 0
  // does not end it.
  if (startNumber_ != 1 && startNumber_ != kCurrentSession && number != 0 && number < startNumber_)
    return ERR_ZR_DUMP_SEEK_END;
  // A backward read collects on trust and drops a session that started too early.
  if (skip_ && !backward_) return 0;
  if ((entity.GetEventGroup() & groupMask_) == 0) return 0;
  return Collect(new ZrDatabaseEvent(nullptr, &entity));
}

int ZrEventLogReader::HandleLogStart(ZrSystemInfoLoggable& entity) {
  // dated_ keeps the fact that a start date was given, while skip_ changes during a forward read.
  if (dated_) {
    const bool early = startDate_.Compare(StartOf(entity)) > 0;
    // A backward read meets the log start after the entries of its session, so only now does it
    // show that they are too old. If the session read before left the list at 8 entries and this
    // one raised it to 11, the last three are dropped. Entries from before the read stay, since
    // sessionStart_ begins at their count.
    if (backward_ && early) {
      // The entries since the previous log start belong to this session.
      while (list_->GetCount() > sessionStart_) {
        ZrDatabaseEvent* event = nullptr;
        list_->Get(list_->GetCount() - 1, event);
        delete event;
        list_->Delete(list_->GetCount() - 1, 0);
      }
      return ERR_ZR_DUMP_SEEK_END;
    }
    if (!backward_ && !early) skip_ = false;
  }
  int result = HandleStamped(entity);
  // Set even if the mask kept the log start out of the list: whatever a backward read meets next
  // belongs to the session before.
  if (backward_) sessionStart_ = list_->GetCount();
  if (result >= 0 && startNumber_ == kCurrentSession) result = ERR_ZR_DUMP_SEEK_END;
  return result;
}

int ZrEventLogReader::HandleRepairedRecord(ZrRepairedRecordLoggable& entity) {
  // The repair does not go through HandleStamped, so a fixed bit stands in for the event group in
  // the mask test.
  if ((skip_ && !backward_) || (groupMask_ & kRepairGroup) == 0) return 0;
  return Collect(new ZrDatabaseEvent(Chars(Printed("repaired; stamp: %d", static_cast<int>(entity.stamp))), nullptr));
}

// ---- The database's event-log reads

int ZrReadEventLogList(ZrLogDestination* destination, uint32_t startNumber, const ZrDateTime& startDate,
                       const ZrDateTime& endDate, uint32_t groupMask, uint32_t further, uint32_t& highest,
                       ZrDatabaseEventList& list) {
  // Nothing has been dumped to this log object yet, so there is no current session to read; list
  // and highest stay as they are.
  if (startNumber == kCurrentSession && destination->IsClean() == 1) return 0;
  ZrEventLogReader reader(destination, nullptr, startNumber, startDate, endDate, groupMask, further, &highest, &list);
  int result = reader.PrepareScan();
  if (result < 0) return result;
  if (startNumber == 1) return destination->Scan(ZrScanFromStart);
  const uint32_t before = list.GetCount();
  // Has to be set before the scan, since the handlers choose by it between skipping early sessions
  // and dropping them afterwards.
  reader.SetBackward(true);
  result = destination->Scan(ZrScanFromEnd);
  // Brings the new entries into log order, also after a failed scan, without touching those the
  // caller already had in the list.
  list.Reverse(before);
  return result;
}

int ZrBrowseEventLog(ZrLogDestination* destination, ZrEventLogInformation* admin, const ZrDateTime& startDate,
                     const ZrDateTime& endDate, uint32_t groupMask, uint32_t further) {
  ZrEventLogBrowser browser(destination, admin, startDate, endDate, groupMask, further);
  const int result = browser.PrepareScan();
  return result < 0 ? result : destination->Scan(ZrScanFromStart);
}
