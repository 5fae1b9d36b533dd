// The event-log entities: their field lists (built once per class), the
// record type and action names, and the texts they print, each cut at
// ZR_ENTITY_TEXT_LIMIT characters. 32-bit fields printed with "%lu" and
// "%lx" are passed widened.
#include "zrevlogent.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "zrtypemgr.h"
#include "zrversion.h"

namespace {

// One row of the record type table: an identifier and the text shown for it.
struct Name {
  uint16_t value;
  const char* text;
};

// The identifiers have gaps, running from 0 to 5, then 0xFF00 to 0xFF04, then 0xFFFE and 0xFFFF.
// Each row therefore carries its own value and is found by search, so the order of rows is free.
const Name kRecordTypes[] = {
    {0, "rootblock"},          {1, "basedir"},
    {2, "revision log"},       {3, "dictionary stub"},
    {4, "revision change log"}, {5, "class id mapping table"},
    {0xFF00, "index node"},    {0xFF01, "index dup node"},
    {0xFF02, "index dictionary"}, {0xFF03, "index file header"},
    {0xFF04, "unknown index node"}, {0xFFFE, "object buffer"},
    {0xFFFF, "object record"},
};

// Indexed by action number minus one, so position is meaning here: action 1 is "reorg started", 10
// is the convert text and 28 is "recoding finished". Append new texts at the end; inserting one
// would rename every action after it.
const char* const kActions[] = {
    "reorg started",      "reorg finished",      "reorg aborted",
    "reindex started",    "reindex finished",    "reindex aborted",
    "defragment started", "defragment finished", "defragment aborted",
    "convert succeeded, starting defragment ...",
    "versall started",    "versall finished",    "versall aborted",
    "update started",     "update finished",     "update aborted",
    "backup started",     "backup finished",
    "enable recovery",    "disable recovery",    "force no recovery",
    "enable replication", "disable replication", "force disable finished",
    "recoding started",   "recoding restarted",  "recoding aborted",   "recoding finished",
};

// The 8-bit characters of a text.
std::string Chars(const ZrString& text) {
  // A copy, because the code set mapping below changes the string in place and the caller's text
  // is const.
  ZrString narrow(text);
  // Only two-byte strings need mapping; one that is already 8-bit keeps its characters as they
  // are.
  if (narrow.Width() == 2) narrow.MapToCodeSet(ZrString::GetDefault8CodeSet());
  const char* characters = narrow.StrGet();
  // StrGet may yield null, from which a std::string must not be built, so that case becomes an
  // empty string. The result owns its characters, since `narrow` is gone after the return.
  return characters != nullptr ? std::string(characters) : std::string();
}

// `text` becomes the formatted characters, at most ZR_ENTITY_TEXT_LIMIT.
ZrString& Print(ZrString& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a buffer that belongs to the thread and is reused by the next call on it. Callers
// may still use text made by an earlier Print as an argument: TimeText and Chars have copied
// theirs into a std::string before this body runs.
ZrString& Print(ZrString& text, const char* format, ...) {
  static thread_local char buffer[ZR_ENTITY_TEXT_LIMIT + 1];
  va_list arguments;
  va_start(arguments, format);
  // The size passed counts the terminating zero, so at most ZR_ENTITY_TEXT_LIMIT characters are
  // stored. Longer text loses its tail and the caller is not told.
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // The target is assigned only after formatting has finished, so the arguments are read before
  // its old contents go.
  text = buffer;
  return text;
}

// Gives a time as a string of its own, so that several can stand in one Print call although they
// are all formatted in the same thread buffer. The temporary lives until the whole calling
// expression ends, which keeps its c_str() valid for Print.
std::string TimeText(const ZrDateTime& time) {
  ZrString text;
  PrintEntityTime(time, text);
  return Chars(text);
}

// Arguments passed through "..." are not converted to the type the format names. Where unsigned
// long has 64 bits, a bare uint32_t would not match "%lu" or "%lx".
unsigned long Wide(uint32_t value) { return value; }

}  // namespace

// Searches the table from the top. Type 0xFF00 gives "index node", while 6, which has no row,
// gives "unknown". The text is static and must not be freed.
const char* GetRecordTypeFromId(uint16_t recordType) {
  for (const Name& name : kRecordTypes)
    if (name.value == recordType) return name.text;
  return "unknown";
}

// Both ends are checked before the table is read: 0 would index entry -1 and 29 would run past the
// 28 texts, so both give "unknown".
const char* GetActionText(uint16_t action) {
  const size_t count = sizeof kActions / sizeof kActions[0];
  return action >= 1 && action <= count ? kActions[action - 1] : "unknown";
}

// Fixed-width, zero-padded fields, as in 2024-03-05T07:08:09. Nothing is printed for fractions of
// a second or a time zone.
ZrString& PrintEntityTime(const ZrDateTime& time, ZrString& text) {
  return Print(text, "%04d-%02d-%02dT%02d:%02d:%02d", time.date.year, time.date.month, time.date.day,
               time.time.hour, time.time.minute, time.time.second);
}

// ---- Type 4

ZrRepairedRecordLoggable::~ZrRepairedRecordLoggable() = default;

// The statics are set up on the first call only, from that object's members, and later objects get
// the same list. What Field keeps must therefore hold for the whole class and not just for one
// instance. The list belongs to the class, so callers must not free it, and it ends with a null
// pointer because no count is returned. A new member needs an entry in both `fields` and `list`.
// The other GetDesc methods below work the same way.
void ZrRepairedRecordLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &stamp), Field(ZR_LOG_FIELD_WORD, &action)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

// Only a null argument destroys the entity, which must then have come from new and must not be
// touched afterwards. With a non-null argument nothing happens. The other CallDestructor methods
// here keep the same rule.
void ZrRepairedRecordLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Type 5

ZrReorgLoggable::~ZrReorgLoggable() = default;

// reserved_ takes the first place, ahead of the action; the printed text leaves it out.
void ZrReorgLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &reserved_), Field(ZR_LOG_FIELD_WORD, &action)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

// An action number outside the table still prints, as "Database administration: unknown".
ZrString& ZrReorgLoggable::PrintToZrString(const char*, ZrString& text) {
  return Print(text, "Database administration: %s", GetActionText(action));
}

void ZrReorgLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Type 7

ZrRecoveryLoggable::ZrRecoveryLoggable() : recoveryPoint(ZrDateTime::Null()), ran(ZrDateTime::Null()) {}

// Inside the parentheses the name means the parameter, outside them the member. `ran` is not set
// here and keeps its own default, whereas the default constructor sets both times to null.
ZrRecoveryLoggable::ZrRecoveryLoggable(const ZrDateTime& recoveryPoint) : recoveryPoint(recoveryPoint) {}

ZrRecoveryLoggable::~ZrRecoveryLoggable() = default;

void ZrRecoveryLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &reserved_),
                                          Field(ZR_LOG_FIELD_DATETIME, &recoveryPoint),
                                          Field(ZR_LOG_FIELD_DATETIME, &ran)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], nullptr};
  desc = list;
}

// The time of the run is printed first and the recovery point second, the reverse of their order
// in the field list.
ZrString& ZrRecoveryLoggable::PrintToZrString(const char*, ZrString& text) {
  return Print(text, "Recovery performed at %s for %s", TimeText(ran).c_str(), TimeText(recoveryPoint).c_str());
}

void ZrRecoveryLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Type 8

ZrRestoreLoggable::ZrRestoreLoggable(bool now) {
  // With `now` true, `ran` keeps the value its own initialisation gave it; otherwise that value is
  // replaced by the null time.
  if (!now) ran = ZrDateTime::Null();
}

ZrRestoreLoggable::~ZrRestoreLoggable() = default;

void ZrRestoreLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &reserved_), Field(ZR_LOG_FIELD_DATETIME, &ran)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

ZrString& ZrRestoreLoggable::PrintToZrString(const char*, ZrString& text) {
  return Print(text, "Restore performed at %s", TimeText(ran).c_str());
}

void ZrRestoreLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Type 9

ZrSystemInfoLoggable::ZrSystemInfoLoggable() = default;

ZrSystemInfoLoggable::~ZrSystemInfoLoggable() = default;

// Fills the two version texts and leaves `started` alone. Call it before the entity's fields are
// used, as GetDesc lists both strings but does not fill them.
void ZrSystemInfoLoggable::Fill() {
  systemInfo = ZrString("");
  GetRuntimeVersionInfo(systemInfo);
  // The outputs start as valid empty texts and zero, so the "%s" conversions below have no null or
  // uninitialised pointer to follow if one is left unset.
  const char* toolText = "";
  int toolNumber = 0;
  const char* productText = "";
  const char* buildDate = "";
  GetZrVersionInfo(&toolText, &toolNumber, &productText, &buildDate);
  Print(productVersion, "%s (%s), %s %d", productText, buildDate, toolText, toolNumber);
}

void ZrSystemInfoLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {
      Field(ZR_LOG_FIELD_DWORD, &reserved_), Field(ZR_LOG_FIELD_DATETIME, &started),
      Field(ZR_LOG_FIELD_STRING, &systemInfo), Field(ZR_LOG_FIELD_STRING, &productVersion)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], nullptr};
  desc = list;
}

// Shows the start time only; systemInfo and productVersion are in the field list but not in this
// text.
ZrString& ZrSystemInfoLoggable::PrintToZrString(const char*, ZrString& text) {
  return Print(text, "Event log started at %s", TimeText(started).c_str());
}

void ZrSystemInfoLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Types 12 and 10

ZrReplicationErrorLoggable::~ZrReplicationErrorLoggable() = default;

// tid is the second entry here, after reserved_, but the first in the V0 list below. The two
// layouts are not interchangeable.
void ZrReplicationErrorLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &reserved_), Field(ZR_LOG_FIELD_DWORD, &tid),
                                          Field(ZR_LOG_FIELD_DWORD, &sid), Field(ZR_LOG_FIELD_INT, &error),
                                          Field(ZR_LOG_FIELD_DWORD, &qos)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], nullptr};
  desc = list;
}

// The error is printed signed and qos in hexadecimal without a prefix, so a qos of 16 appears as
// "10". The V2 text puts "0x" in front.
ZrString& ZrReplicationErrorLoggable::PrintToZrString(const char*, ZrString& text) {
  return Print(text, "Replication Error! tid: %lu sid: %lu err: %d qos: %lx", Wide(tid), Wide(sid), error, Wide(qos));
}

void ZrReplicationErrorLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

ZrReplicationErrorLoggableV0::~ZrReplicationErrorLoggableV0() = default;

// The same four values as the list above, in the same order but without the leading reserved_.
void ZrReplicationErrorLoggableV0::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &tid), Field(ZR_LOG_FIELD_DWORD, &sid),
                                          Field(ZR_LOG_FIELD_INT, &error), Field(ZR_LOG_FIELD_DWORD, &qos)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], nullptr};
  desc = list;
}

void ZrReplicationErrorLoggableV0::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Type 15

ZrReplicationErrorLoggableV2::ZrReplicationErrorLoggableV2() : replicaModification(ZrDateTime::Null()) {}

ZrReplicationErrorLoggableV2::~ZrReplicationErrorLoggableV2() = default;

// Not the older list with fields added at the end: ignoreReason and caller stand between error and
// qos, which moves qos to index 6. agentName is last, at index 14, though it is printed right
// after agentId.
void ZrReplicationErrorLoggableV2::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {
      Field(ZR_LOG_FIELD_DWORD, &reserved_),       Field(ZR_LOG_FIELD_DWORD, &tid),
      Field(ZR_LOG_FIELD_DWORD, &sid),             Field(ZR_LOG_FIELD_INT, &error),
      Field(ZR_LOG_FIELD_DWORD, &ignoreReason),    Field(ZR_LOG_FIELD_STRING, &caller),
      Field(ZR_LOG_FIELD_DWORD, &qos),             Field(ZR_LOG_FIELD_DWORD, &agentId),
      Field(ZR_LOG_FIELD_DWORD, &replicaId),       Field(ZR_LOG_FIELD_STRING, &replicaServer),
      Field(ZR_LOG_FIELD_STRING, &replicaDatabase), Field(ZR_LOG_FIELD_DWORD, &replicaTid),
      Field(ZR_LOG_FIELD_DWORD, &replicaSid),      Field(ZR_LOG_FIELD_DATETIME, &replicaModification),
      Field(ZR_LOG_FIELD_STRING, &agentName)};
  // Written out by hand, so the indexes 0 to 14 must keep step with `fields`; a skipped index
  // would hide that field from users of the list.
  static ZrBinaryLoggableDesc* list[] = {&fields[0],  &fields[1],  &fields[2],  &fields[3],  &fields[4],
                                         &fields[5],  &fields[6],  &fields[7],  &fields[8],  &fields[9],
                                         &fields[10], &fields[11], &fields[12], &fields[13], &fields[14],
                                         nullptr};
  desc = list;
}

// The strings pass through Chars because "%s" needs 8-bit characters. If long names push the text
// over the limit, the end is cut first, so the caller, printed last, is the first to go.
ZrString& ZrReplicationErrorLoggableV2::PrintToZrString(const char*, ZrString& text) {
  return Print(text,
               "Replication Information tid: %lu sid: %lu err: %d ignreason: 0x%lx qos: 0x%lx agentId: %lu "
               "agentName: %s replicaId: %lu replicaServer: %s replicaBase: %s replicaTid: %lu replicaSid: %lu "
               "replicaModification: %s caller: %s",
               Wide(tid), Wide(sid), error, Wide(ignoreReason), Wide(qos), Wide(agentId), Chars(agentName).c_str(),
               Wide(replicaId), Chars(replicaServer).c_str(), Chars(replicaDatabase).c_str(), Wide(replicaTid),
               Wide(replicaSid), TimeText(replicaModification).c_str(), Chars(caller).c_str());
}

void ZrReplicationErrorLoggableV2::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Types 11 and 16

ZrAdministrationActionLoggableV0::~ZrAdministrationActionLoggableV0() = default;

void ZrAdministrationActionLoggableV0::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &reserved_), Field(ZR_LOG_FIELD_STRING, &text)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

void ZrAdministrationActionLoggableV0::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

ZrIndexActionLoggable::~ZrIndexActionLoggable() = default;

// The output is called `result` because `text` is the member with the message. An error code of 0
// means there is nothing to add; with -5 the line ends in " --> -5".
ZrString& ZrIndexActionLoggable::PrintToZrString(const char*, ZrString& result) {
  if (errorCode != 0) return Print(result, "Index event: %s --> %d", Chars(text).c_str(), errorCode);
  return Print(result, "Index event: %s", Chars(text).c_str());
}

void ZrIndexActionLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Types 0x80000001 and 0x80000006

ZrCorruptedRecordLoggable::ZrCorruptedRecordLoggable() : found(ZrDateTime::Null()) {}

// Provides the MemFile that GetMemFile hands out. The corruption collector calls this before
// Restore, and only when it wants the saved bytes; afterwards it treats an empty buffer as no copy
// found. A buffer that already exists is kept, so a second call neither leaks nor replaces it.
void ZrCorruptedRecordLoggable::ExpectBuffer() {
  if (buffer == nullptr) buffer = new MemFile(0, 8);
}

ZrCorruptedRecordLoggable::ZrCorruptedRecordLoggable(int32_t error, uint32_t blockId, uint16_t recordType,
                                                     const MemFile* saved)
    : error(error), blockId(blockId), recordType(recordType), buffer(saved != nullptr ? new MemFile(*saved) : nullptr) {}

// The entity owns its buffer, whether copied from `saved` or made by ExpectBuffer. Whoever needs
// the bytes for longer must copy them first, as the collector does. Deleting null does nothing.
ZrCorruptedRecordLoggable::~ZrCorruptedRecordLoggable() { delete buffer; }

// The saved bytes are not among these fields; they are handed out separately by GetMemFile.
void ZrCorruptedRecordLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &reserved_), Field(ZR_LOG_FIELD_INT, &error),
                                          Field(ZR_LOG_FIELD_DWORD, &blockId), Field(ZR_LOG_FIELD_WORD, &recordType),
                                          Field(ZR_LOG_FIELD_DATETIME, &found)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], nullptr};
  desc = list;
}

// Lends the buffer without giving it away: the destructor still deletes it. `body` becomes null
// when the entity has no buffer, but the body type is set either way.
void ZrCorruptedRecordLoggable::GetMemFile(MemFile*& body, uint32_t& bodyType) {
  body = buffer;
  bodyType = ZR_CORRUPTED_RECORD_BODY;
}

// The number printed as the stamp is reserved_. It and the block are cast to int for "%d", so a
// block of 0xFFFFFFFF would print as -1.
ZrString& ZrCorruptedRecordLoggable::PrintToZrString(const char*, ZrString& text) {
  return Print(text, "corrupted record; blk: %d type: %s stamp: %d time: %s", static_cast<int>(blockId),
               GetRecordTypeFromId(recordType), static_cast<int>(reserved_), TimeText(found).c_str());
}

void ZrCorruptedRecordLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

ZrCorruptedObjectRecordLoggable::~ZrCorruptedObjectRecordLoggable() = default;

// The first five entries repeat those of ZrCorruptedRecordLoggable in the same order, with the
// reference added last. The lists are separate statics, so a change to the common fields has to be
// made in both.
void ZrCorruptedObjectRecordLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &reserved_), Field(ZR_LOG_FIELD_INT, &error),
                                          Field(ZR_LOG_FIELD_DWORD, &blockId), Field(ZR_LOG_FIELD_WORD, &recordType),
                                          Field(ZR_LOG_FIELD_DATETIME, &found), Field(kZrTypeRef, &ref)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5],
                                         nullptr};
  desc = list;
}

// Only type 0xFFFF is called a record; 0xFFFE and every other value print as "buffer". The
// reference is printed into a ZrString first and then narrowed by Chars, as it cannot go to "%s"
// directly.
ZrString& ZrCorruptedObjectRecordLoggable::PrintToZrString(const char*, ZrString& text) {
  ZrString printedRef;
  ref.PrintToZrString(printedRef, nullptr);
  return Print(text, "corrupted object %s; blk: %d stamp %d ref: %s time: %s",
               recordType == 0xFFFF ? "record" : "buffer", static_cast<int>(blockId), static_cast<int>(reserved_),
               Chars(printedRef).c_str(), TimeText(found).c_str());
}

void ZrCorruptedObjectRecordLoggable::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}

// ---- Type 0x6011

ZrReplicationSwitchMediumStamp::~ZrReplicationSwitchMediumStamp() = default;

// The time is the whole content; unlike most lists above, this one has no reserved_ entry in
// front.
void ZrReplicationSwitchMediumStamp::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DATETIME, &time)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], nullptr};
  desc = list;
}

void ZrReplicationSwitchMediumStamp::CallDestructor(void* object) {
  if (object == nullptr) delete this;
}
