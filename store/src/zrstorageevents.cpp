// Entities 13 and 14 with their field lists and texts, and the two events
// that carry them: the field lists are built once per class; the events'
// message texts live in the heap block of the loggable-event base.
#include "zrstorageevents.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "zrerrcodes.h"
#include "zrlogformat.h"
#include "zrport.h"

namespace {

// Turns a resource failure or an administration message into a loggable record and readable text.
// Each event embeds its loggable and lends out a pointer to it through GetLoggable and Dump. The
// failure event formats its text from the loggable on first request, while the text event copies
// its message during construction. Dumping goes through one process-wide writer function, which
// has to be installed first or both events report ERR_ZR_NOT_IMPLEMENTED.
const int kTextBuffer = 1024;

struct Name {
  uint16_t value;
  const char* text;
};

const Name kOperations[] = {
    {1, "reading from ft"},
    {2, "writing"},
    {3, "commiting ft"},
    {4, "commiting u txn logical"},
    {5, "commiting u txn physical"},
    {6, "commiting ext backup logical"},
    {7, "commiting ext backup physical"},
    {8, "commiting group commit logical"},
    {9, "commiting group commit physical"},
    {10, "writing consistency point"},
};

// The values are not contiguous (11 is followed by 4097), so the table is searched by value and
// cannot be indexed.
const Name kSteps[] = {
    {6, "ft abort"},
    {7, "cb commited"},
    {8, "cb aborted"},
    {9, "systen txn begin"},
    {10, "systen txn commit"},
    {11, "systen txn abort"},
    {4097, "cache"},
    {4098, "grow"},
    {4099, "write db"},
    {4100, "write pevious level"},
    {4101, "write recovery"},
};

// The array reference lets the compiler deduce N, so a table can grow without a separate count.
// The search is linear and the first match wins.
template <size_t N>
const char* NameOf(const Name (&names)[N], uint16_t value) {
  for (const Name& name : names)
    if (name.value == value) return name.text;
  // An unlisted value still yields a real string, which the %s conversions in PrintToZrString
  // depend on.
  return "unknown";
}

ZrLogDestinationWriter destinationWriter = nullptr;

// The pointer is read once into a local, so the null test and the call use the same function.
int DumpTo(ZrLogDestination* destination, ZrBinaryLoggable* loggable) {
  ZrLogDestinationWriter writer = destinationWriter;
  return writer != nullptr ? writer(destination, loggable) : ERR_ZR_NOT_IMPLEMENTED;
}

// A heap copy of the characters of `text` (16-bit texts mapped to the
// default 8-bit code set first); null without memory.
char* CopyText(const ZrString& text) {
  // Mapping changes the string, so it is done on a local copy and the caller's text stays as it
  // was.
  ZrString narrow(text);
  if (narrow.Width() == 2) narrow.MapToCodeSet(ZrString::GetDefault8CodeSet());
  const char* characters = narrow.StrGet();
  const size_t size = std::strlen(characters);
  // The extra byte holds the terminator, which the memcpy of size + 1 brings along. The characters
  // belong to the local string, so they must be copied before it goes out of scope.
  char* copy = static_cast<char*>(zrport::Allocate(size + 1));
  if (copy != nullptr) std::memcpy(copy, characters, size + 1);
  return copy;
}

}  // namespace

const char* ZrResourceFailureOperationName(uint16_t operation) { return NameOf(kOperations, operation); }

const char* ZrResourceFailureStepName(uint16_t step) { return NameOf(kSteps, step); }

// Returns the writer that was installed before, so a caller can put it back later. Passing null
// uninstalls the current one, after which Dump fails with ERR_ZR_NOT_IMPLEMENTED.
ZrLogDestinationWriter ZrSetLogDestinationWriter(ZrLogDestinationWriter writer) {
  ZrLogDestinationWriter previous = destinationWriter;
  destinationWriter = writer;
  return previous;
}

// ---- Entity 13

ZrResourceFailureLoggable::ZrResourceFailureLoggable()
    : ZrResourceFailureLoggable(0, 0, 0, 0, 0, 0, 0) {}

ZrResourceFailureLoggable::ZrResourceFailureLoggable(int32_t errorCode, int32_t storageCode, int16_t fatal,
                                                     uint16_t operation, uint16_t step,
                                                     int32_t transactionLevel, uint32_t fileFlags)
    : errorCode(errorCode),
      storageCode(storageCode),
      transactionLevel(transactionLevel),
      fileFlags(fileFlags),
      fatal(fatal),
      operation(operation),
      step(step) {}

ZrResourceFailureLoggable::~ZrResourceFailureLoggable() = default;

// The arrays are static because the caller keeps using the list after the return. They are
// initialised during the first call, so later objects get the descriptors made then.
void ZrResourceFailureLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {
      Field(ZR_LOG_FIELD_DWORD, &reserved_),  Field(ZR_LOG_FIELD_INT, &errorCode),
      Field(ZR_LOG_FIELD_INT, &storageCode), Field(ZR_LOG_FIELD_SHORT, &fatal),
      Field(ZR_LOG_FIELD_WORD, &operation),  Field(ZR_LOG_FIELD_WORD, &step),
      Field(ZR_LOG_FIELD_DWORD, &fileFlags),
  };
  // The null entry ends the list. A new field needs an entry in both arrays, placed before that
  // null.
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3],
                                         &fields[4], &fields[5], &fields[6], nullptr};
  desc = list;
}

// The storage code is shown only when it adds something, that is when it is neither zero nor equal
// to the error code. With fatal 1, codes 5 and 7, step 4098 and operation 2 the text is "FATAL
// resource failure 5 (7) when grow by writing"; with fatal 0 and storage code 0 it is "Resource
// failure 5 when grow by writing".
ZrString& ZrResourceFailureLoggable::PrintToZrString(const char*, ZrString& text) {
  char buffer[kTextBuffer];
  const char* prefix = fatal != 0 ? "FATAL r" : "R";
  if (storageCode != 0 && storageCode != errorCode)
    std::snprintf(buffer, sizeof buffer, "%sesource failure %d (%d) when %s by %s", prefix, errorCode,
                  storageCode, ZrResourceFailureStepName(step), ZrResourceFailureOperationName(operation));
  else
    std::snprintf(buffer, sizeof buffer, "%sesource failure %d when %s by %s", prefix, errorCode,
                  ZrResourceFailureStepName(step), ZrResourceFailureOperationName(operation));
  text = buffer;
  return text;
}

// A non-null argument is destroyed in place and its memory is left to the caller. Null deletes
// this object itself, so that form is only for loggables created with new, not for one embedded in
// an event.
void ZrResourceFailureLoggable::CallDestructor(void* object) {
  if (object != nullptr) static_cast<ZrResourceFailureLoggable*>(object)->~ZrResourceFailureLoggable();
  else delete this;
}

// ---- Entity 14

ZrAdministrationActionLoggable::ZrAdministrationActionLoggable() : errorCode(0) {}

ZrAdministrationActionLoggable::ZrAdministrationActionLoggable(const ZrString& text, int32_t errorCode)
    : text(text), errorCode(errorCode) {}

ZrAdministrationActionLoggable::~ZrAdministrationActionLoggable() = default;

void ZrAdministrationActionLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {
      Field(ZR_LOG_FIELD_DWORD, &reserved_),
      Field(ZR_LOG_FIELD_STRING, &text),
      Field(ZR_LOG_FIELD_INT, &errorCode),
  };
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], nullptr};
  desc = list;
}

ZrString& ZrAdministrationActionLoggable::PrintToZrString(const char*, ZrString& result) {
  // The result is assembled in the code set and language of the stored text, and the caller's
  // string is assigned only once it is complete. Text "Started" with error code 12 gives
  // "Administration event: Started --> 12"; code 0 drops the arrow part.
  ZrString printed(text.GetCodeSet(), text.GetLanguage());
  printed << "Administration event: " << text;
  if (errorCode != 0) printed << " --> " << static_cast<int>(errorCode);
  result = printed;
  return result;
}

void ZrAdministrationActionLoggable::CallDestructor(void* object) {
  if (object != nullptr) static_cast<ZrAdministrationActionLoggable*>(object)->~ZrAdministrationActionLoggable();
  else delete this;
}

// ---- The events

ZrResourceFailureEvent::ZrResourceFailureEvent(int32_t errorCode, int32_t storageCode, int16_t fatal,
                                               uint16_t operation, uint16_t step, int32_t transactionLevel,
                                               uint32_t fileFlags)
    : ZrLoggableEvent(0, 1, kFamily),
      loggable_(errorCode, storageCode, fatal, operation, step, transactionLevel, fileFlags) {}

ZrResourceFailureEvent::~ZrResourceFailureEvent() = default;

// Formats on the first call and keeps the copy in block_, so later calls return the same pointer.
// If the copy could not be allocated, the caller gets an empty string and the next call tries
// again.
const char* ZrResourceFailureEvent::GetMessageText() const {
  if (block_ == nullptr) {
    ZrString text;
    loggable_.PrintToZrString(nullptr, text);
    block_ = CopyText(text);
  }
  return block_ != nullptr ? block_ : "";
}

int ZrResourceFailureEvent::Dump(ZrLogDestination* destination) const { return DumpTo(destination, &loggable_); }

// The pointer leads into the event, so it is valid only while the event lives and must not be
// deleted.
ZrBinaryLoggable* ZrResourceFailureEvent::GetLoggable() const { return &loggable_; }

ZrTextMessageEvent::ZrTextMessageEvent(const ZrString& text, int32_t errorCode)
    : ZrLoggableEvent(0, 4, kFamily), loggable_(text, errorCode) {
  // Only the bare message is copied; the "Administration event: " prefix and the error code appear
  // only in the loggable's printed form.
  block_ = CopyText(text);
}

ZrTextMessageEvent::~ZrTextMessageEvent() = default;

// Never builds the text: if the constructor's copy failed, the result stays empty, unlike in the
// failure event.
const char* ZrTextMessageEvent::GetMessageText() const { return block_ != nullptr ? block_ : ""; }

int ZrTextMessageEvent::Dump(ZrLogDestination* destination) const { return DumpTo(destination, &loggable_); }

ZrBinaryLoggable* ZrTextMessageEvent::GetLoggable() const { return &loggable_; }
