// The events, the console listener and the event dispatcher. The
// dispatcher keeps its families in a list and its registrations in a hash
// table keyed by family, each key holding a chain; it notifies under its
// lock, so events from different threads are passed on one at a time.
#include "zrevent.h"

#include <cstring>
#include <new>

#include "zrconsole.h"
#include "zrcontext.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrport.h"
#include "zrtextformat.h"

namespace {

const int kPointerTextSize = 100;

// Null before ZrMakeDispatcher and after ZrDestroyDispatcher, so whoever calls GetDispatcher has
// to test the result.
std::atomic<ZrEventMessageDispatcher*> processDispatcher{nullptr};

struct BuiltInFamily {
  const char* name;
  uint32_t id;
};

// Trace families are multiples of 0x100, which leaves the low byte free for a level. The ids have
// gaps (0x10004 and 0x10009 are absent), so an id does not always have a name.
const BuiltInFamily kBuiltInFamilies[] = {
    {"verboseMode", 0x100},          {"queryTrace", 0x200},
    {"oqlTrace", 0x300},             {"debugSocket", 0x400},
    {"debugConnection", 0x500},      {"debugRcvSnd", 0x600},
    {"debugMxPipe", 0x700},          {"debugServer", 0x800},
    {"debugThread", 0x900},          {"debugMisc", 0xa00},
    {"fTransLog", 0xb00},            {"corruptedBuffer", 0x10000},
    {"binaryLogFile", 0x10001},      {"dataDumper", 0x10002},
    {"repairedRecord", 0x10003},     {"corruptedObjectRecord", 0x10005},
    {"corruptedInternalRecord", 0x10006}, {"corruptedIndexRecord", 0x10007},
    {"dictError", 0x10008},          {"recoveryFile", 0x1000a},
    {"secErrMapped", 0x1000b},       {"recoveryAction", 0x1000c},
    {"restoreAction", 0x1000d},      {"replication", 0x1000e},
    {"backupAgent", 0x1000f},        {"baseScan", 0x10010},
};

// The table key of a family: data families stand for themselves, trace
// families lose their level; key 0 hears every family.
uint32_t KeyOf(uint32_t family) { return family >= ZR_FAMILY_FIRST_DATA ? family : family & ~0xFFu; }

// The registration table is keyed by word: the number travels in the pointer itself and is
// compared by value, not dereferenced.
const char* TableKey(uint32_t key) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(key)); }

void ReleaseLink(ZrEventListener* listener) {
  if (listener->DecrementLinkCount() == 0) delete listener;
}

// The family of the lowest nibble of `flagBit` with a bit set.
uint32_t DebugFamily(uint32_t flagBit) {
  // Seven nibbles are tried, so a flag in bits 28 to 31 alone yields ZR_FAMILY_NONE.
  for (int nibble = 0; nibble < 7; ++nibble)
    if (flagBit & (0xFu << (4 * nibble))) return 0x400 + 0x100 * static_cast<uint32_t>(nibble);
  return ZR_FAMILY_NONE;
}

// The type is the bit's place within its nibble, whichever nibble that is. The masks are tried in
// order, so the argument should carry one bit: 0x18 would give type 1 from its second nibble but
// the family of its first.
uint32_t DebugType(uint32_t flagBit) {
  if (flagBit & 0x11111111u) return 1;
  if (flagBit & 0x22222222u) return 2;
  if (flagBit & 0x44444444u) return 4;
  if (flagBit & 0x88888888u) return 8;
  return 0;
}

}  // namespace

// ---- Events

ZrEvent::ZrEvent(int severity, uint32_t type, uint32_t family)
    : severity_(severity), type_(type), family_(family) {}
ZrEvent::~ZrEvent() = default;

ZrSimpleEvent::ZrSimpleEvent(int severity, uint32_t type, uint32_t family) : ZrEvent(severity, type, family) {}
ZrSimpleEvent::~ZrSimpleEvent() = default;

const char* ZrSimpleEvent::GetMessageText() const { return text_; }

int ZrSimpleEvent::Dump(ZrLogDestination*) const { return 0; }

void ZrSimpleEvent::Append(const char* text, int length) {
  // A text that does not fit is dropped whole, not cut. The comparison is >= so that one byte
  // remains for the terminating zero.
  if (text == nullptr || length < 0 || length_ + length >= kTextSize) return;
  std::memcpy(text_ + length_, text, static_cast<size_t>(length));
  length_ += length;
  text_[length_] = 0;
}

// The digits are written into the local buffer while the arguments of Append are evaluated, and
// the formatter's result serves as the length.
template <typename Number>
ZrSimpleEvent& ZrSimpleEvent::AppendNumber(Number value) {
  char text[kNumberTextSize];
  Append(text, FormatNumber(text, sizeof text, value));
  return *this;
}

// Makes endl, ARROW and UNKNOWN_ERROR usable in a << chain: the function is called with this event
// and returns it for the next operator.
ZrSimpleEvent& ZrSimpleEvent::operator<<(ZrSimpleEvent& (*manipulator)(ZrSimpleEvent&)) {
  return manipulator(*this);
}

ZrSimpleEvent& ZrSimpleEvent::operator<<(void* pointer) {
  char text[kPointerTextSize];
  Append(text, FormatPointer(text, sizeof text, pointer));
  return *this;
}

ZrSimpleEvent& ZrSimpleEvent::operator<<(char c) {
  Append(&c, 1);
  return *this;
}

ZrSimpleEvent& ZrSimpleEvent::operator<<(double value) { return AppendNumber(value); }
ZrSimpleEvent& ZrSimpleEvent::operator<<(float value) { return AppendNumber(value); }
ZrSimpleEvent& ZrSimpleEvent::operator<<(unsigned long value) { return AppendNumber(value); }
ZrSimpleEvent& ZrSimpleEvent::operator<<(long value) { return AppendNumber(value); }
ZrSimpleEvent& ZrSimpleEvent::operator<<(unsigned short value) { return AppendNumber(value); }
ZrSimpleEvent& ZrSimpleEvent::operator<<(short value) { return AppendNumber(value); }
ZrSimpleEvent& ZrSimpleEvent::operator<<(unsigned int value) { return AppendNumber(value); }
ZrSimpleEvent& ZrSimpleEvent::operator<<(int value) { return AppendNumber(value); }

ZrSimpleEvent& ZrSimpleEvent::operator<<(const char* text) {
  if (text != nullptr) Append(text, static_cast<int>(std::strlen(text)));
  return *this;
}

// Only adds a newline to the event's text; unlike the stream manipulator of the same name it sends
// or flushes nothing.
ZrSimpleEvent& endl(ZrSimpleEvent& event) { return event << "\n"; }
ZrSimpleEvent& ARROW(ZrSimpleEvent& event) { return event << " --> "; }
ZrSimpleEvent& UNKNOWN_ERROR(ZrSimpleEvent& event) { return event << "unknown error"; }

ZrLoggableEvent::ZrLoggableEvent(int severity, uint32_t type, uint32_t family)
    : ZrEvent(severity, type, family) {}
// The event owns block_, so the block has to come from the allocator that zrport::Free belongs to.
ZrLoggableEvent::~ZrLoggableEvent() { zrport::Free(block_); }

// Type and family come from the same flag: 0x200 lies in the third nibble, giving family 0x400 +
// 0x200 = 0x600, and is the second bit there, giving type 2.
ZrDebugEvent::ZrDebugEvent(uint32_t flagBit) : ZrSimpleEvent(0, DebugType(flagBit), DebugFamily(flagBit)) {}

ZrFtransLogEvent::ZrFtransLogEvent() : ZrSimpleEvent(0, 1, 0xb00) {}

// The text gathered with << is sent when the event dies. The dispatch has to stay in this
// destructor: here the object still is a complete ZrFtransLogEvent, while in a base destructor the
// virtual calls would no longer reach this class. Without a dispatcher the text is lost.
ZrFtransLogEvent::~ZrFtransLogEvent() {
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher())
    dispatcher->Dispatch(this);
}

// ---- Listeners

ZrEventListener::ZrEventListener() = default;
ZrEventListener::~ZrEventListener() = default;

int ZrGenericListener::RegisterForEvent(uint32_t, uint32_t) { return 0; }

int ZrConsoleListener::Notify(const ZrEvent* event) {
  smp_io* console = GetConsole();
  if (console == nullptr || event == nullptr) return 0;
  // Severity 0 prints the bare text. Otherwise the sign picks the word and the number follows, as
  // in "Error: -5 " or "Warning: 3 ".
  if (event->GetSeverity() != 0)
    *console << (event->GetSeverity() < 0 ? "Error: " : "Warning: ") << event->GetSeverity() << " ";
  *console << event->GetMessageText() << endl;
  return 0;
}

// ---- The dispatcher

ZrEventMessageDispatcherSynchro::ZrEventMessageDispatcherSynchro(ZrEventMessageDispatcher* dispatcher)
    : dispatcher_(dispatcher) {
  // Held for the guard's lifetime, so each return path of a dispatcher method gives the lock back.
  dispatcher_->BeginCritSect();
}

ZrEventMessageDispatcherSynchro::~ZrEventMessageDispatcherSynchro() { dispatcher_->ExitCritSect(); }

ZrEventMessageDispatcher::ZrEventMessageDispatcher()
    : registrations_(ZrHashTable::kWordKey), lock_(ZrCritSect::Make("EventDispatcher")) {
  // No lock is taken here, as no other thread can know the dispatcher before SetDispatcher
  // publishes it.
  for (const BuiltInFamily& family : kBuiltInFamilies) AddFamily(family.name, family.id);
}

// Runs without the lock, so no other thread may still be using the dispatcher. Family names,
// registrations and listener links are all released here.
ZrEventMessageDispatcher::~ZrEventMessageDispatcher() {
  while (ZrFamilyRegistration* family = families_) {
    families_ = family->next;
    delete[] family->name;
    delete family;
  }
  ZrHashIterator walk;
  for (ZrHashEntry* entry = registrations_.FirstEntry(walk); entry != nullptr;
       entry = registrations_.NextEntry(walk)) {
    // The table holds the chain heads as plain pointers and does not free them, so the chains have
    // to go before EmptyTable drops the entries.
    auto* registration = static_cast<ZrListenerRegistration*>(registrations_.GetValue(*entry));
    while (registration != nullptr) {
      ZrListenerRegistration* next = registration->next;
      // Each registration owns one link. A listener registered for several families is deleted
      // with the last of them.
      ReleaseLink(registration->listener);
      delete registration;
      registration = next;
    }
  }
  registrations_.EmptyTable(nullptr);
  delete lock_;
}

// With an object given, only its destructor runs and the memory stays the caller's; with null the
// dispatcher deletes itself, which is how ZrMakeDispatcher and ZrDestroyDispatcher use it.
void ZrEventMessageDispatcher::CallDestructor(void* object) {
  if (object != nullptr) static_cast<ZrEventMessageDispatcher*>(object)->~ZrEventMessageDispatcher();
  else delete this;
}

ZrEventMessageDispatcher* ZrEventMessageDispatcher::GetDispatcher() { return processDispatcher.load(); }

// The dispatcher replaced is handed back undestroyed; disposing of it is up to the caller.
ZrEventMessageDispatcher* ZrEventMessageDispatcher::SetDispatcher(ZrEventMessageDispatcher* dispatcher) {
  return processDispatcher.exchange(dispatcher);
}

void ZrEventMessageDispatcher::BeginCritSect() {
  if (lock_ != nullptr) lock_->Begin();
}

void ZrEventMessageDispatcher::ExitCritSect() {
  if (lock_ != nullptr) lock_->Exit();
}

// The caller holds the lock or, as in the constructor, is alone with the object. The name must not
// be null and is copied; a name already in the list is not looked for here.
uint32_t ZrEventMessageDispatcher::AddFamily(const char* name, uint32_t id) {
  size_t length = std::strlen(name);
  auto* family = new (std::nothrow) ZrFamilyRegistration{new (std::nothrow) char[length + 1], id, nullptr};
  if (family == nullptr || family->name == nullptr) {
    delete family;
    return ZR_FAMILY_NONE;
  }
  std::memcpy(family->name, name, length + 1);
  // Walking the links rather than the nodes makes the empty list no special case. Appending keeps
  // the built-in families first in the searches.
  ZrFamilyRegistration** end = &families_;
  while (*end != nullptr) end = &(*end)->next;
  *end = family;
  return id;
}

// Null when nobody registered under the key. The lookup does not lock, so the caller must hold the
// dispatcher's lock.
ZrListenerRegistration* ZrEventMessageDispatcher::Chain(uint32_t key) {
  return static_cast<ZrListenerRegistration*>(registrations_.GetValueFast(TableKey(key)));
}

// Duplicates are not filtered: a listener registered twice for one family has two registrations,
// holds two links and is notified twice.
int ZrEventMessageDispatcher::RegisterListener(uint32_t typeMask, uint32_t family, ZrEventListener* listener) {
  if (listener == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrEventMessageDispatcherSynchro guard(this);
  uint32_t key = KeyOf(family);
  // The registration's own link, given back on both failure paths below. If it was the only one,
  // the listener is deleted there, so a caller that needs the listener afterwards keeps a link of
  // its own, as RegisterConsoleListener does.
  listener->IncrementLinkCount();
  // The full family is kept, because the key has lost the level: 0x605 is filed under key 0x600
  // and its level 5 is read from here in Notify.
  auto* registration = new (std::nothrow) ZrListenerRegistration{typeMask, family, listener, nullptr};
  if (registration == nullptr) {
    ReleaseLink(listener);
    return ERR_ZR_OUT_OF_MEMORY;
  }
  if (ZrListenerRegistration* chain = Chain(key)) {
    while (chain->next != nullptr) chain = chain->next;
    // The head stays the same, so the value in the table needs no change.
    chain->next = registration;
  } else {
    int result = registrations_.ChangeValue(TableKey(key), registration, 1, 1, nullptr);
    if (result != 0) {
      delete registration;
      ReleaseLink(listener);
      return result;
    }
  }
  // The union of all masks ever registered; TypeRequested uses it to say no without a lookup.
  registeredTypes_ |= typeMask;
  return 0;
}

// Listeners run while the lock is held, so a slow one delays the events of other threads.
void ZrEventMessageDispatcher::Notify(ZrListenerRegistration* chain, const ZrEvent* event) {
  uint32_t family = event->GetFamily();
  for (ZrListenerRegistration* registration = chain; registration != nullptr; registration = registration->next) {
    if ((registration->typeMask & event->GetType()) == 0) continue;
    // A trace event reaches registrations up to its own level: 0x603 is passed to one for 0x602
    // but not to one for 0x605. Data families have no level, so their low byte is not compared.
    if (family < ZR_FAMILY_FIRST_DATA && (family & 0xFF) < (registration->family & 0xFF)) continue;
    registration->listener->Notify(event);
  }
}

// Key 0 is heard first; an event of families 0 to 0xff has key 0 itself and
// is passed to those listeners once.
int ZrEventMessageDispatcher::Dispatch(const ZrEvent* event) {
  if (event == nullptr) return 0;
  ZrEventMessageDispatcherSynchro guard(this);
  Notify(Chain(0), event);
  uint32_t key = KeyOf(event->GetFamily());
  if (key != 0) Notify(Chain(key), event);
  return 0;
}

// The level is not considered: a registration for 0x605 gives 1 for family 0x600 as well, although
// Notify would skip that event. A 1 therefore means that somebody may listen, a 0 that nobody
// does.
int ZrEventMessageDispatcher::TypeRequested(uint32_t typeMask, uint32_t family) {
  ZrEventMessageDispatcherSynchro guard(this);
  if ((registeredTypes_ & typeMask) == 0) return 0;
  for (uint32_t key : {0u, KeyOf(family)}) {
    for (ZrListenerRegistration* registration = Chain(key); registration != nullptr;
         registration = registration->next)
      if (registration->typeMask & typeMask) return 1;
  }
  return 0;
}

// An unknown name is added under the next free number. Search and addition share one hold of the
// lock, so two threads asking for the same new name get the same id.
uint32_t ZrEventMessageDispatcher::GetEventFamilyId(const char* name) {
  if (name == nullptr) return ZR_FAMILY_NONE;
  ZrEventMessageDispatcherSynchro guard(this);
  for (ZrFamilyRegistration* family = families_; family != nullptr; family = family->next)
    if (std::strcmp(family->name, name) == 0) return family->id;
  uint32_t id = AddFamily(name, nextFamilyId_);
  // The number is used up only if the family was really added.
  if (id != ZR_FAMILY_NONE) ++nextFamilyId_;
  return id;
}

// The text belongs to the dispatcher and lives as long as it does. An unknown id gives null.
const char* ZrEventMessageDispatcher::GetEventFamilyName(uint32_t id) {
  ZrEventMessageDispatcherSynchro guard(this);
  for (ZrFamilyRegistration* family = families_; family != nullptr; family = family->next)
    if (family->id == id) return family->name;
  return nullptr;
}

// The new dispatcher starts with the built-in families and no listeners; registrations of the
// previous one are not carried over. If memory is short, the previous one stays in place.
void ZrMakeDispatcher() {
  auto* dispatcher = new (std::nothrow) ZrEventMessageDispatcher;
  if (dispatcher == nullptr) return;
  if (ZrEventMessageDispatcher* previous = ZrEventMessageDispatcher::SetDispatcher(dispatcher))
    previous->CallDestructor(nullptr);
}

void ZrDestroyDispatcher() {
  // The pointer is cleared before the destruction starts, so later GetDispatcher calls see null.
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::SetDispatcher(nullptr))
    dispatcher->CallDestructor(nullptr);
}
