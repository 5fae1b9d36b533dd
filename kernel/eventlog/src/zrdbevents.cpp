// The database events with their texts, the console and event-log
// listeners, and the configuration walks that register them: the
// configurable listener reads eventListener\<name>, the event-log listener
// the "dump" switches of the corrupted-data families.
#include "zrdbevents.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrlogdest.h"
#include "zrport.h"
#include "zrbase.h"
#include "zrtypemgr.h"

namespace {

// Both codes count as a setting that is absent or unusable: IsLookupFailure lets them pass, while
// any other negative code is kept as an error. The family categories in EvalConfigAndRegister are
// stricter, where only kNotFound selects the default and kWrongType is reported.
const int kNotFound = -2751;
const int kWrongType = -2752;
// GetText takes its buffer as a reference to an array of exactly this size, so a buffer of another
// length does not compile.
const size_t kConfigText = 1025;

// Works on a copy, since MapToCodeSet changes the string it is called on and the caller's text
// must keep its width. A null character pointer becomes an empty string, because std::string must
// not be built from null.
std::string Chars(const ZrString& text) {
  ZrString narrow(text);
  if (narrow.Width() == 2) narrow.MapToCodeSet(ZrString::GetDefault8CodeSet());
  const char* characters = narrow.StrGet();
  return characters != nullptr ? std::string(characters) : std::string();
}

// Declared apart from its definition to carry the format attribute, with which the compiler checks
// the arguments of each call against the format text.
ZrString& Print(ZrString& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
ZrString& Print(ZrString& text, const char* format, ...) {
  // Longer results are cut at ZR_EVENT_TEXT_LIMIT characters; vsnprintf keeps the last byte for
  // the terminator.
  char buffer[ZR_EVENT_TEXT_LIMIT + 1];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  text = buffer;
  return text;
}

std::string TimeText(const ZrDateTime& time) {
  ZrString text;
  return Chars(PrintEntityTime(time, text));
}

// The formats use %lu and %lx, which take an unsigned long. A uint32_t passed through the variable
// arguments would have the wrong size where long has 64 bits.
unsigned long Wide(uint32_t value) { return value; }

// The result can still be null when no dispatcher is given and GetDispatcher has none, so the
// callers test it before use.
ZrEventMessageDispatcher* Dispatcher(ZrEventMessageDispatcher* given) {
  return given != nullptr ? given : ZrEventMessageDispatcher::GetDispatcher();
}

bool IsLookupFailure(int code) { return code < 0 && code != kNotFound && code != kWrongType; }

// The text of `key` in the section path, into `buffer`.
int GetText(ZrConfigLookup* config, const char* key, const char** path, char (&buffer)[kConfigText]) {
  buffer[0] = '\0';
  const char* value = buffer;
  return config->Get(key, value, path);
}

// The storage library's events carry their loggables too.
ZrBinaryLoggable* LoggableOf(const ZrEvent* event) {
  // An event of none of the three classes gives null, as does a null event, since dynamic_cast of
  // null is null.
  if (const ZrDbLoggableEvent* own = dynamic_cast<const ZrDbLoggableEvent*>(event)) return own->GetLoggable();
  if (const ZrResourceFailureEvent* failure = dynamic_cast<const ZrResourceFailureEvent*>(event))
    return failure->GetLoggable();
  if (const ZrTextMessageEvent* message = dynamic_cast<const ZrTextMessageEvent*>(event))
    return message->GetLoggable();
  return nullptr;
}

// The record an event reports: false when it names none.
bool RecordOf(const ZrEvent* event, uint32_t& blockId, uint16_t& recordType) {
  // A repair is tested first because its block and record type are held by the event, while its
  // loggable is built from stamp and action only. The two outputs are left untouched when the
  // result is false, so callers set them beforehand.
  if (const ZrRecordRepairedEvent* repaired = dynamic_cast<const ZrRecordRepairedEvent*>(event)) {
    blockId = repaired->GetBlockId();
    recordType = repaired->GetRecordType();
    return true;
  }
  if (const ZrCorruptedRecordLoggable* corrupted = dynamic_cast<const ZrCorruptedRecordLoggable*>(LoggableOf(event))) {
    blockId = corrupted->blockId;
    recordType = corrupted->recordType;
    return true;
  }
  return false;
}

}  // namespace

// For example, -2008 is an error, 0 is information and 2650 is a warning.
uint32_t ZrSeverityOfCode(int code) {
  return code < 0 ? ZR_SEVERITY_ERROR : code == 0 ? ZR_SEVERITY_INFO : ZR_SEVERITY_WARNING;
}

int ZrEventRequested(uint32_t type, uint32_t family, ZrEventMessageDispatcher* dispatcher) {
  ZrEventMessageDispatcher* target = Dispatcher(dispatcher);
  return target != nullptr && target->TypeRequested(type, family) != 0;
}

// ---- Events

ZrDbLoggableEvent::~ZrDbLoggableEvent() = default;

// The text is built on the first call and kept in block_, so later calls return the same pointer
// and do not follow changes of the event. If the allocation fails the caller gets an empty string,
// never null, and the next call tries again. The block comes from zrport::Allocate and has to be
// released to match.
const char* ZrDbLoggableEvent::GetMessageText() const {
  if (block_ == nullptr) {
    ZrString text;
    BuildText(text);
    // Print already limits its own texts. This cut is for those set directly, such as the text of
    // an index action, which can have any length.
    const std::string characters = Chars(text).substr(0, ZR_EVENT_TEXT_LIMIT);
    block_ = static_cast<char*>(zrport::Allocate(characters.size() + 1));
    if (block_ != nullptr) std::memcpy(block_, characters.c_str(), characters.size() + 1);
  }
  return block_ != nullptr ? block_ : "";
}

int ZrDbLoggableEvent::Dump(ZrLogDestination* destination) const {
  return destination != nullptr ? destination->Dump(GetLoggable()) : ERR_ZR_NOT_ALLOWED;
}

// hasDatabase_ is kept beside the name so that a database with an empty name still prints its
// brackets, while an event without a database prints none.
ZrCorruptedRecordEvent::ZrCorruptedRecordEvent(const ZrBase* database, int code, uint32_t blockId,
                                               uint16_t recordType, uint32_t family, const MemFile* buffer)
    : ZrDbLoggableEvent(code, ZR_SEVERITY_ERROR, family),
      hasDatabase_(database != nullptr),
      loggable_(code, blockId, recordType, buffer) {
  if (database != nullptr) database_ = database->GetLogicalName();
}

ZrCorruptedRecordEvent::~ZrCorruptedRecordEvent() = default;

// Block 12 of a database named orders gives "Corrupted record [orders] blk: 12 " followed by the
// name of the record type.
void ZrCorruptedRecordEvent::BuildText(ZrString& text) const {
  if (hasDatabase_)
    Print(text, "Corrupted record [%s] blk: %lu %s", Chars(database_).c_str(), Wide(loggable_.blockId),
          GetRecordTypeFromId(loggable_.recordType));
  else
    Print(text, "Corrupted record blk: %lu %s", Wide(loggable_.blockId), GetRecordTypeFromId(loggable_.recordType));
}

ZrCorruptedObjectEvent::ZrCorruptedObjectEvent(const ZrBase* database, int code, uint32_t blockId,
                                               uint16_t recordType, const ZrRef& ref, uint32_t family,
                                               const MemFile* buffer)
    : ZrDbLoggableEvent(code, ZR_SEVERITY_ERROR, family),
      hasDatabase_(database != nullptr),
      loggable_(code, blockId, recordType, ref, buffer) {
  if (database != nullptr) database_ = database->GetLogicalName();
}

ZrCorruptedObjectEvent::~ZrCorruptedObjectEvent() = default;

void ZrCorruptedObjectEvent::BuildText(ZrString& text) const {
  ZrString printedRef;
  loggable_.ref.PrintToZrString(printedRef, nullptr);
  // The record type 0xFFFF selects the word "record"; every other value prints "buffer". The type
  // itself does not appear in the text.
  const char* kind = loggable_.recordType == 0xFFFF ? "record" : "buffer";
  if (hasDatabase_)
    Print(text, "Corrupted object %s [%s] blk: %lu %s", kind, Chars(database_).c_str(), Wide(loggable_.blockId),
          Chars(printedRef).c_str());
  else
    Print(text, "Corrupted object %s blk: %lu %s", kind, Wide(loggable_.blockId), Chars(printedRef).c_str());
}

// The family given here is what leads the event into the repair case of
// ZrCorruptedRecordListener::Notify, where block and record type must match a corruption reported
// before.
ZrRecordRepairedEvent::ZrRecordRepairedEvent(uint32_t blockId, uint16_t recordType, uint32_t stamp, uint16_t action)
    : ZrDbLoggableEvent(0, ZR_SEVERITY_INFO, ZR_FAMILY_REPAIRED_RECORD),
      blockId_(blockId),
      recordType_(recordType),
      loggable_(stamp, action) {}

ZrRecordRepairedEvent::~ZrRecordRepairedEvent() = default;

void ZrRecordRepairedEvent::BuildText(ZrString& text) const {
  // Stamp and action are printed in hexadecimal without a prefix: stamp 255 and action 16 read
  // "stamp ff, action 10".
  Print(text, "Record repaired blk: %lu type: %s, stamp %lx, action %x", Wide(blockId_),
        GetRecordTypeFromId(recordType_), Wide(loggable_.stamp), static_cast<unsigned>(loggable_.action));
}

ZrReorgActionEvent::ZrReorgActionEvent(uint16_t action)
    : ZrDbLoggableEvent(0, ZR_SEVERITY_INFO, ZR_FAMILY_REORG_ACTION), loggable_(action) {}

ZrReorgActionEvent::~ZrReorgActionEvent() = default;

void ZrReorgActionEvent::BuildText(ZrString& text) const { text = GetActionText(loggable_.action); }

ZrRecoveryActionEvent::ZrRecoveryActionEvent(const ZrDateTime& recoveryPoint)
    : ZrDbLoggableEvent(0, ZR_SEVERITY_INFO, ZR_FAMILY_RECOVERY_ACTION), loggable_(recoveryPoint) {}

ZrRecoveryActionEvent::~ZrRecoveryActionEvent() = default;

void ZrRecoveryActionEvent::BuildText(ZrString& text) const {
  // The strings returned by TimeText are temporaries that live until the end of this statement, so
  // their character pointers are valid during Print but must not be kept.
  Print(text, "Recovery performed at %s for %s", TimeText(loggable_.ran).c_str(),
        TimeText(loggable_.recoveryPoint).c_str());
}

ZrRestoreActionEvent::ZrRestoreActionEvent()
    : ZrDbLoggableEvent(0, ZR_SEVERITY_INFO, ZR_FAMILY_RESTORE_ACTION), loggable_(true) {}

ZrRestoreActionEvent::~ZrRestoreActionEvent() = default;

void ZrRestoreActionEvent::BuildText(ZrString& text) const {
  Print(text, "Restore performed at %s", TimeText(loggable_.ran).c_str());
}

// Only a negative error makes the event an error. A positive code stays information here, unlike
// in ZrSeverityOfCode, which would call it a warning.
ZrReplicationEvent::ZrReplicationEvent(const ZrString& caller, const ZrString& agentName, uint32_t agentId,
                                       uint32_t tid, uint32_t sid, int error, uint32_t ignoreReason,
                                       const ZrString& replicaServer, const ZrString& replicaDatabase, uint32_t qos,
                                       uint32_t replicaId, const ZrString& operationText, uint32_t operationValue,
                                       uint32_t replicaTid, uint32_t replicaSid,
                                       const ZrDateTime& replicaModification)
    : ZrDbLoggableEvent(error, error < 0 ? ZR_SEVERITY_ERROR : ZR_SEVERITY_INFO, ZR_FAMILY_REPLICATION),
      operationText_(operationText),
      operationValue_(operationValue) {
  loggable_.tid = tid;
  loggable_.sid = sid;
  loggable_.error = error;
  loggable_.qos = qos;
  loggable_.ignoreReason = ignoreReason;
  loggable_.caller = caller;
  loggable_.agentId = agentId;
  loggable_.replicaId = replicaId;
  loggable_.replicaServer = replicaServer;
  loggable_.replicaDatabase = replicaDatabase;
  loggable_.replicaTid = replicaTid;
  loggable_.replicaSid = replicaSid;
  loggable_.replicaModification = replicaModification;
  loggable_.agentName = agentName;
}

ZrReplicationEvent::~ZrReplicationEvent() = default;

// An ignore reason of 0 selects the short form, for example "Store of trace 3.
// (tid=10,sid=42,server=a)". Any other value selects the "ignored" form, which adds the qos. Both
// end with a newline.
void ZrReplicationEvent::BuildText(ZrString& text) const {
  const ZrReplicationErrorLoggableV2& entity = loggable_;
  const std::string caller = Chars(entity.caller);
  const std::string agent = Chars(entity.agentName);
  const std::string server = Chars(entity.replicaServer);
  if (entity.ignoreReason == 0) {
    Print(text, "%s of %s %lu. (tid=%lu,sid=%lu,server=%s)\n", caller.c_str(), agent.c_str(), Wide(entity.agentId),
          Wide(entity.tid), Wide(entity.sid), server.c_str());
    return;
  }
  // Stays empty unless one of the three bits in 0x7000000 is set. Bit 0x2000000 decides the
  // wording, also together with the others: 0x3000000 reads "permanently", 0x4000000 reads
  // "temporarily".
  char disabled[ZR_EVENT_TEXT_LIMIT + 1] = "";
  if ((entity.ignoreReason & 0x7000000) != 0)
    std::snprintf(disabled, sizeof disabled, " Agent %s disabled.",
                  (entity.ignoreReason & 0x2000000) != 0 ? "permanently" : "temporarily");
  Print(text, "%s of %s %lu ignored. (qos=0x%lx,tid=%lu,sid=%lu,server=%s)%s\n", caller.c_str(), agent.c_str(),
        Wide(entity.agentId), Wide(entity.qos), Wide(entity.tid), Wide(entity.sid), server.c_str(), disabled);
}

// Any code other than 0, negative ones included, makes the event a warning. The event's own code
// is 0; the given one goes into the loggable.
ZrIndexActionEvent::ZrIndexActionEvent(const ZrString& text, int code)
    : ZrDbLoggableEvent(0, code != 0 ? ZR_SEVERITY_WARNING : ZR_SEVERITY_INFO, ZR_FAMILY_INDEX_ACTION),
      loggable_(text, code) {}

ZrIndexActionEvent::~ZrIndexActionEvent() = default;

void ZrIndexActionEvent::BuildText(ZrString& text) const { text = loggable_.text; }

// ---- The configurable listeners

uint32_t ZrCategoryMask(const char* list) {
  struct Category {
    const char* name;
    uint32_t mask;
  };
  // Names are compared exactly, without trimming or change of case, and unknown ones add nothing:
  // "error, info" yields only the error bit, because the second name starts with a space.
  static const Category kCategories[] = {{"all", 0xFFFFFFFF},
                                         {"error", ZR_SEVERITY_ERROR},
                                         {"warning", ZR_SEVERITY_WARNING},
                                         {"info", ZR_SEVERITY_INFO},
                                         {"debug", ZR_SEVERITY_DEBUG}};
  uint32_t mask = 0;
  const std::string text = list != nullptr ? list : "";
  size_t start = 0;
  // An empty list runs through once with an empty name, which matches no category, and gives 0.
  // The loop ends because start moves to one past the size after the last name.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    for (const Category& category : kCategories)
      if (name == category.name) mask |= category.mask;
    start = end + 1;
  }
  return mask;
}

// The name must not be null. The listener keeps a copy of its own, which the destructor frees with
// delete[].
ZrConfigurableListener::ZrConfigurableListener(const char* name) {
  const size_t size = std::strlen(name) + 1;
  name_ = new char[size];
  std::memcpy(name_, name, size);
}

ZrConfigurableListener::~ZrConfigurableListener() { delete[] name_; }

// The first negative code is kept and no later success hides it; otherwise the result of the last
// registration is returned. A negative result therefore does not mean that nothing was registered,
// as the walk goes on after a failed registration or family lookup.
int ZrConfigurableListener::EvalConfigAndRegister(ZrConfigLookup* config, ZrEventMessageDispatcher* dispatcher) {
  ZrEventMessageDispatcher* target = Dispatcher(dispatcher);
  if (config == nullptr || target == nullptr) return ZR_NO_LISTENER_REGISTERED;
  int result = 0;
  int registered = 0;
  // The dispatcher hands an event to every registration that takes it: a
  // category already registered for every family, or for a family named
  // before, is not registered again, so that a message reaches the
  // listener once.
  uint32_t everyFamily = 0;
  std::map<uint32_t, uint32_t> perFamily;
  char text[kConfigText];
  // 1. The categories of every family.
  const char* section[] = {"eventListener", name_, nullptr};
  int found = GetText(config, "categories", section, text);
  if (found == 0) {
    const uint32_t mask = ZrCategoryMask(text);
    if (mask != 0) {
      result = target->RegisterListener(mask, 0, this);
      if (result >= 0) {
        ++registered;
        // Set only after a successful registration. Otherwise step 2 would strip these categories
        // from the families although no general registration delivers them.
        everyFamily = mask;
      }
    }
  } else if (IsLookupFailure(found)) {
    result = found;
  }
  // 2. The families named by "events", each with its own categories.
  found = GetText(config, "events", section, text);
  if (found == 0) {
    const std::string list = text;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string family = list.substr(start, end - start);
      // Moved on before the checks below, since each of their continue statements would otherwise
      // repeat the same name forever.
      start = end + 1;
      if (family.empty()) continue;
      const uint32_t id = target->GetEventFamilyId(family.c_str());
      const char* familySection[] = {"eventListener", name_, "events", family.c_str(), nullptr};
      char categories[kConfigText];
      const int familyFound = GetText(config, "categories", familySection, categories);
      // A family that is listed without categories of its own is registered for errors only. One
      // whose lookup fails in any other way is skipped and its code reported.
      uint32_t mask = ZR_SEVERITY_ERROR;
      if (familyFound == 0) {
        mask = ZrCategoryMask(categories);
      } else if (familyFound != kNotFound) {
        if (result >= 0) result = familyFound;
        continue;
      }
      if (mask == 0) continue;
      // Keyed by the family id, not the name, so two names that resolve to the same id share what
      // is already taken.
      uint32_t& taken = perFamily[id];
      // With "error,warning" registered for every family, a family asking for "error,info" is
      // registered for info alone. After "all" no bits are left and the family needs no
      // registration.
      mask &= ~(everyFamily | taken);
      if (mask == 0) continue;
      const int registration = target->RegisterListener(mask, id, this);
      if (registration >= 0) {
        ++registered;
        // Only a successful registration counts as taken, so a family listed twice gets a second
        // try after a failure.
        taken |= mask;
      }
      if (result >= 0) result = registration;
    }
  } else if (IsLookupFailure(found)) {
    // 3. A failed "events" lookup.
    if (result < 0) return result;
    result = found;
  }
  // 4. Nothing registered.
  if (result >= 0 && registered == 0) return ZR_NO_LISTENER_REGISTERED;
  return result;
}

int ZrConfigurableConsoleListener::Notify(const ZrEvent* event) {
  smp_io* console = GetConsole();
  if (console == nullptr || event == nullptr) return 0;
  // The value's sign picks the word in front: -2008 prints "Error: -2008 " before the text, a
  // positive value "Warning: " with its number, and 0 prints the text alone.
  if (event->GetSeverity() != 0)
    *console << (event->GetSeverity() < 0 ? "Error: " : "Warning: ") << event->GetSeverity() << " ";
  *console << event->GetMessageText() << endl;
  return 0;
}

// ---- Known corruptions

ZrKnownCorruptedRecords::ZrKnownCorruptedRecords() : ZrHashTable(kKeySize) {}

// The block number fills bytes 0 to 3 and the record type bytes 4 and 5. Add and Remove must both
// build their key here, or a repair would not find the corruption it belongs to.
void ZrKnownCorruptedRecords::MakeKey(uint32_t blockId, uint16_t recordType, char key[kKeySize]) {
  LongStore(key, &blockId, kZrFormatNative, 1);
  ShortStore(key + 4, &recordType, kZrFormatNative, 1);
}

int ZrKnownCorruptedRecords::Add(uint32_t blockId, uint16_t recordType) {
  char key[kKeySize];
  MakeKey(blockId, recordType, key);
  // Only the presence of the key matters to the listener; the table's own address serves as the
  // value. Notify takes ERR_ZR_NOT_ALLOWED to mean that the corruption is already known.
  return ChangeValue(key, this, 1, 0, nullptr);
}

int ZrKnownCorruptedRecords::Remove(uint32_t blockId, uint16_t recordType) {
  char key[kKeySize];
  MakeKey(blockId, recordType, key);
  return DeleteValue(key, nullptr);
}

// ---- The event-log listener

ZrCorruptedRecordListener::ZrCorruptedRecordListener(const ZrString* databaseName) : databaseName_(databaseName) {}

ZrCorruptedRecordListener::~ZrCorruptedRecordListener() = default;

// A missing destination is an error even for a null loggable; with a destination, a null loggable
// is skipped and counts as success.
int ZrCorruptedRecordListener::Write(ZrBinaryLoggable* loggable) {
  if (destination_ == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (loggable == nullptr) return 0;
  return destination_->Dump(loggable);
}

int ZrCorruptedRecordListener::Notify(const ZrEvent* event) {
  if (event == nullptr || destination_ == nullptr) return 0;
  // 1. A clean log starts with the log-start entity.
  if (destination_->IsClean() != 0) {
    ZrSystemInfoLoggable start;
    // The number is tried first and counter_ raised only after the write, so a failed start entry
    // leaves it for the next attempt. On a clean log with counter_ 0, the start entry gets 1 and
    // the event that caused it gets 2.
    start.SetEntityNumber(counter_ + 1);
    start.Fill();
    const int written = Write(&start);
    // Leaving here comes before known_ is touched, so the same corruption reported again is not
    // mistaken for a duplicate.
    if (written < 0) return written;
    ++counter_;
  }
  ZrBinaryLoggable* loggable = LoggableOf(event);
  // Null for a loggable that carries no entity number; it is written all the same, just without
  // one.
  ZrStampedBinaryLoggable* stamped = dynamic_cast<ZrStampedBinaryLoggable*>(loggable);
  uint32_t blockId = 0;
  uint16_t recordType = 0;
  switch (event->GetFamily()) {
    case ZR_FAMILY_REPAIRED_RECORD:
      // 2. A repair: only of a known corruption.
      if (!RecordOf(event, blockId, recordType) || known_.Remove(blockId, recordType) != 0)
        return ERR_ZR_NOT_ALLOWED;
      // Leaves before counter_ is raised, so a repair takes no number. Its corruption is now
      // forgotten, and the same record going bad again is logged anew.
      return Write(loggable);
    case ZR_FAMILY_REORG_ACTION:
    case ZR_FAMILY_RECOVERY_ACTION:
    case ZR_FAMILY_RESTORE_ACTION:
    case ZR_FAMILY_REPLICATION:
    case ZR_FAMILY_TEXT_MESSAGE:
    case ZR_FAMILY_RESOURCE_FAILURE:
    case ZR_FAMILY_INDEX_ACTION:
      // 3. Numbered entries.
      break;
    // A repeated corruption returns before counter_ is raised and leaves no gap in the numbers. An
    // event that names no record is not checked for repeats and is written each time.
    default:
      // 4. A corruption, once until its repair.
      if (RecordOf(event, blockId, recordType) && known_.Add(blockId, recordType) == ERR_ZR_NOT_ALLOWED) return 0;
      break;
  }
  ++counter_;
  if (stamped != nullptr) stamped->SetEntityNumber(counter_);
  return Write(loggable);
}

int ZrConfigureListener(ZrCorruptedRecordListener* listener, ZrConfigLookup* config,
                        ZrEventMessageDispatcher* dispatcher, unsigned short defaultDump) {
  struct Family {
    uint32_t id;
    const char* name;
  };
  static const Family kFamilies[] = {{ZR_FAMILY_CORRUPTED_BUFFER, "corruptedBuffer"},
                                     {ZR_FAMILY_CORRUPTED_OBJECT_RECORD, "corruptedObjectRecord"},
                                     {ZR_FAMILY_CORRUPTED_INTERNAL_RECORD, "corruptedInternalRecord"},
                                     {ZR_FAMILY_CORRUPTED_INDEX_RECORD, "corruptedIndexRecord"}};
  struct Registration {
    uint32_t mask;
    uint32_t family;
  };
  static const Registration kFurther[] = {{4, ZR_FAMILY_REPAIRED_RECORD}, {4, ZR_FAMILY_REORG_ACTION},
                                          {4, ZR_FAMILY_RECOVERY_ACTION}, {4, ZR_FAMILY_RESTORE_ACTION},
                                          {5, ZR_FAMILY_REPLICATION},     {4, ZR_FAMILY_TEXT_MESSAGE},
                                          {9, ZR_FAMILY_RESOURCE_FAILURE}, {4, ZR_FAMILY_INDEX_ACTION}};
  ZrEventMessageDispatcher* target = Dispatcher(dispatcher);
  if (listener == nullptr || target == nullptr) return ZR_NO_LISTENER_REGISTERED;
  const std::string database =
      listener->GetDatabaseName() != nullptr ? Chars(*listener->GetDatabaseName()) : std::string();
  unsigned short dump = defaultDump;
  int result = 0;
  int registered = 0;
  for (const Family& family : kFamilies) {
    // Searched from the most specific place to the top level, and the first value found ends the
    // search. Each row must end with a null: the longest holds six names plus the null, so a
    // longer path needs a larger bound than 7.
    const char* paths[][7] = {
        {"databases", database.c_str(), "eventListener", "eventLog", "events", family.name, nullptr},
        {"eventListener", "eventLog", "events", family.name, nullptr},
        {"databases", database.c_str(), nullptr},
        {nullptr}};
    for (const char** path : paths) {
      unsigned short value = 0;
      // Without a configuration every path counts as not found, which leaves the decision to the
      // default passed in.
      const int found = config != nullptr ? config->Get("dump", value, path) : kNotFound;
      if (found == 0) {
        dump = value;
        break;
      }
      // A failed lookup does not stop the search. The first such code is kept and returned only if
      // no corrupted-data family gets registered.
      if (IsLookupFailure(found) && result >= 0) result = found;
    }
    if (dump != 0) {
      const int registration = target->RegisterListener(ZR_SEVERITY_ERROR, family.id, listener);
      if (registration >= 0) ++registered;
    }
  }
  // The further families depend on the ones above: with dumping off for all four, the listener is
  // registered for nothing, repairs and text messages included.
  if (registered == 0) return result < 0 ? result : ZR_NO_LISTENER_REGISTERED;
  int last = 0;
  for (const Registration& registration : kFurther)
    last = target->RegisterListener(registration.mask, registration.family, listener);
  // The result is that of the last entry in kFurther, the index actions.
  return last;
}

int ZrSetFormatStrings(ZrTypeMgr* typeMgr, const char*) {
  if (typeMgr == nullptr) return 0;
  // Dates and times are written year first with leading zeros, as in 2024-03-05T07:08:09, so that
  // their texts sort in order of time. Each pair of types gets the same format, which keeps both
  // kinds of a value printing alike.
  typeMgr->ExchangeFormat(kZrTypeDate, "%Y-%m-%d");
  typeMgr->ExchangeFormat(kZrTypeODMGDate, "%Y-%m-%d");
  typeMgr->ExchangeFormat(kZrTypeTime, "%H:%M:%S");
  typeMgr->ExchangeFormat(kZrTypeODMGTime, "%H:%M:%S");
  typeMgr->ExchangeFormat(kZrTypeDateTime, "%Y-%m-%dT%H:%M:%S");
  typeMgr->ExchangeFormat(kZrTypeODMGTimestamp, "%Y-%m-%dT%H:%M:%S");
  return 0;
}
