// Trace and data events and the process-wide dispatcher that passes them
// to the listeners registered by family and type; the console listener;
// and the debug switch smp_debug with the process's debug flag word.
#ifndef ZREVENT_H
#define ZREVENT_H

#include <atomic>
#include <cstdint>

#include "zrhash.h"

class ZrCritSect;
class ZrLogDestination;

// Families below 0x10000 are trace families (family in bits 8 to 15, level
// in the low byte), 0x10000 to 0x1ffff data families without levels, and
// from 0x20000 families made at run time by name.
const uint32_t ZR_FAMILY_FIRST_DATA = 0x10000;
const uint32_t ZR_FAMILY_FIRST_NEW = 0x20000;
const uint32_t ZR_FAMILY_NONE = 0xFFFFFFFF;

class ZrEvent {
 protected:
  ZrEvent(int severity, uint32_t type, uint32_t family);

 public:
  virtual ~ZrEvent();
  virtual const char* GetMessageText() const = 0;
  virtual int Dump(ZrLogDestination* destination) const = 0;

  // Negative an error, positive a warning, 0 neither.
  int GetSeverity() const { return severity_; }
  uint32_t GetType() const { return type_; }
  uint32_t GetFamily() const { return family_; }

 protected:
  int severity_;
  uint32_t type_;
  uint32_t family_;
};

// An event whose text is appended with <<; the text holds 255 characters,
// and an append that would not fit leaves it as it was.
class ZrSimpleEvent : public ZrEvent {
 public:
  static constexpr int kTextSize = 256;

  ZrSimpleEvent(int severity, uint32_t type, uint32_t family);
  ~ZrSimpleEvent() override;
  const char* GetMessageText() const override;
  // Writes nothing.
  int Dump(ZrLogDestination* destination) const override;

  virtual ZrSimpleEvent& operator<<(ZrSimpleEvent& (*manipulator)(ZrSimpleEvent&));
  virtual ZrSimpleEvent& operator<<(void* pointer);
  virtual ZrSimpleEvent& operator<<(char c);
  virtual ZrSimpleEvent& operator<<(double value);
  virtual ZrSimpleEvent& operator<<(float value);
  virtual ZrSimpleEvent& operator<<(unsigned long value);
  virtual ZrSimpleEvent& operator<<(long value);
  virtual ZrSimpleEvent& operator<<(unsigned short value);
  virtual ZrSimpleEvent& operator<<(short value);
  virtual ZrSimpleEvent& operator<<(unsigned int value);
  virtual ZrSimpleEvent& operator<<(int value);
  virtual ZrSimpleEvent& operator<<(const char* text);

  int GetTextLength() const { return length_; }

 private:
  void Append(const char* text, int length);
  template <typename Number>
  ZrSimpleEvent& AppendNumber(Number value);

  int length_ = 0;
  char text_[kTextSize] = "";
};

ZrSimpleEvent& endl(ZrSimpleEvent& event);
ZrSimpleEvent& ARROW(ZrSimpleEvent& event);
ZrSimpleEvent& UNKNOWN_ERROR(ZrSimpleEvent& event);

// The base of the kernel's loggable events: it owns one heap block (the
// message text its derived classes build), freed with the event.
class ZrLoggableEvent : public ZrEvent {
 protected:
  ZrLoggableEvent(int severity, uint32_t type, uint32_t family);

 public:
  ~ZrLoggableEvent() override;

 protected:
  mutable char* block_ = nullptr;  // allocated with zrport::Allocate
};

// A debug event for one bit of the debug flag word: the family of the
// lowest nibble with a bit set (0x400 to 0xa00), the type of the bit.
class ZrDebugEvent : public ZrSimpleEvent {
 public:
  explicit ZrDebugEvent(uint32_t flagBit);
};

// An event of the file-transaction log; it dispatches itself when it goes.
class ZrFtransLogEvent : public ZrSimpleEvent {
 public:
  ZrFtransLogEvent();
  ~ZrFtransLogEvent() override;
};

// Listeners are shared by a link count: the dispatcher destroys one when
// its last registration is released.
class ZrEventListener {
 public:
  ZrEventListener();
  virtual ~ZrEventListener();
  virtual int Notify(const ZrEvent* event) = 0;

  int IncrementLinkCount() { return ++linkCount_; }
  int DecrementLinkCount() { return --linkCount_; }
  int GetLinkCount() const { return linkCount_; }

 private:
  std::atomic<int> linkCount_{0};
};

class ZrGenericListener : public ZrEventListener {
 public:
  // Does nothing.
  virtual int RegisterForEvent(uint32_t typeMask, uint32_t family);
};

// Prints "Error: " or "Warning: " with the severity, the text and an end
// of line on the process console.
class ZrConsoleListener : public ZrGenericListener {
 public:
  int Notify(const ZrEvent* event) override;
};

struct ZrFamilyRegistration {
  char* name;  // own copy
  uint32_t id;
  ZrFamilyRegistration* next;
};

struct ZrListenerRegistration {
  uint32_t typeMask;
  uint32_t family;  // with its level
  ZrEventListener* listener;
  ZrListenerRegistration* next;
};

class ZrEventMessageDispatcher {
 public:
  ZrEventMessageDispatcher();
  virtual ~ZrEventMessageDispatcher();
  // With an object: runs that dispatcher's destructor without freeing its
  // memory; with null: destroys and frees this dispatcher.
  virtual void CallDestructor(void* object);

  static ZrEventMessageDispatcher* GetDispatcher();
  // Installs a dispatcher (null removes it); returns the previous one.
  static ZrEventMessageDispatcher* SetDispatcher(ZrEventMessageDispatcher* dispatcher);

  // 0, or the table's error when the family's first registration cannot
  // be stored (the listener then loses the link it was given).
  int RegisterListener(uint32_t typeMask, uint32_t family, ZrEventListener* listener);
  // Notifies, under the lock, every listener registered for all families
  // and then those of the event's family; always 0.
  int Dispatch(const ZrEvent* event);
  // 1 when some registration could receive such an event; levels aside.
  int TypeRequested(uint32_t typeMask, uint32_t family);
  // The family of `name` (case counts); an unknown name becomes a new family.
  uint32_t GetEventFamilyId(const char* name);
  // Null for an identifier without a name.
  const char* GetEventFamilyName(uint32_t id);

  // For callers that bracket several calls.
  void BeginCritSect();
  void ExitCritSect();

 private:
  ZrEventMessageDispatcher(const ZrEventMessageDispatcher&) = delete;
  ZrEventMessageDispatcher& operator=(const ZrEventMessageDispatcher&) = delete;

  uint32_t AddFamily(const char* name, uint32_t id);
  ZrListenerRegistration* Chain(uint32_t key);
  void Notify(ZrListenerRegistration* chain, const ZrEvent* event);

  uint32_t nextFamilyId_ = ZR_FAMILY_FIRST_NEW;
  uint32_t registeredTypes_ = 0;  // the union of every registered mask
  ZrFamilyRegistration* families_ = nullptr;
  ZrHashTable registrations_;
  ZrCritSect* lock_;

  friend class ZrEventMessageDispatcherSynchro;
};

// Holds a dispatcher's lock for a scope.
class ZrEventMessageDispatcherSynchro {
 public:
  explicit ZrEventMessageDispatcherSynchro(ZrEventMessageDispatcher* dispatcher);
  ~ZrEventMessageDispatcherSynchro();

 private:
  ZrEventMessageDispatcher* dispatcher_;
};

// The debug switch: the flag word has one nibble per network trace family
// (debugSocket lowest, then debugConnection, debugRcvSnd, debugMxPipe,
// debugServer, debugThread, debugMisc); its bits 1, 2, 4, 8 are the types.
class smp_debug {
 public:
  // Mode -1 counts as 0.
  explicit smp_debug(int32_t mode);
  virtual ~smp_debug();
  // Restores the flag word saved by Disable.
  virtual void Enable();
  virtual void Disable();

  // Read by the trace points of every thread while Disable or the
  // configuration writes it.
  std::atomic<int32_t> flags{0};
  int32_t savedFlags;

 private:
  std::atomic<int> state_{0};  // 0 not configured, 1 configuring, 2 configured
  friend smp_debug* GetDebugger();
};

// The process debugger; configured from "mode" of section "debug" at the
// first call after a configuration is published, when it also registers
// the console listener. Null before the runtime starts.
smp_debug* GetDebugger();
// Installs `debugger` when not null and returns the previous one; with
// null returns GetDebugger().
smp_debug* Debugger(smp_debug* debugger);

#endif
