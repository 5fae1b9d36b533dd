// The callback classes and bound method references. The number of a
// transient callback comes from a process-wide counter under named lock 23
// of the process thread manager (without a runtime, without the lock).
#include "zrcallbk.h"

#include "zrbase.h"
#include "zrcbmgr.h"
#include "zrchecker.h"
#include "zrmetatypehandle.h"
#include "zrobjid.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrversinfo.h"

namespace {

// Starts at 1 because a number_ of 0 means that none has been drawn yet.
uint32_t nextCallbackNumber = 1;

uint32_t DrawNumber() {
  ZrThreadMgr* locks = ZrBase::ZARN() != nullptr ? ZrRoot::ThreadMgr() : nullptr;
  CSChecker guard("ZrCallback::ZrCallback", ZrThreadMgr::ZrCSCallbackID, locks);
  // The value is read and raised while the guard is still alive, so with a lock manager present
  // two threads do not draw the same number.
  return nextCallbackNumber++;
}

}  // namespace

// ---- ZrCallbackBase

ZrCallbackBase::~ZrCallbackBase() = default;

int ZrCallbackBase::Notify(ZrObjectNote*) { return 0; }

int ZrCallbackBase::_Notify(ZrObjectNote* note) { return Notify(note); }

// A callback without registrations leaves early, which also spares it from drawing a number in
// GetID just to be forgotten.
void ZrCallbackBase::ForgetWatches(ZrTransactionResource* resource) {
  ZrCallbackMgr* manager = GetWatches();
  if (registrationCount_ == 0 || manager == nullptr) return;
  ZrRef identity;
  manager->Forget(GetID(identity), resource);
}

// ---- ZrCallback

ZrCallback::ZrCallback() = default;

// A copy is another callback: it draws a number of its own.
ZrCallback::ZrCallback(const ZrCallback& other) : ZrCallbackBase(other) { SetRegistrationCount(0); }

// Nothing is taken over: the number and registration count belong to this object, and
// registrations refer to it by that number.
ZrCallback& ZrCallback::operator=(const ZrCallback&) { return *this; }

ZrCallback::~ZrCallback() {
  // Has to happen here, while GetID still reaches this class, and before the number is cleared;
  // with 0, GetID would draw a new number that matches no registration.
  ForgetWatches(nullptr);
  number_ = 0;
}

// The number is drawn on first use and then kept, so later calls give the same identity. The first
// one drawn in a process yields ZrObjId(0, 1, 0).
ZrRef& ZrCallback::GetID(ZrRef& reference) {
  if (number_ == 0) number_ = DrawNumber();
  reference = ZrRef(ZrObjId(0, number_, 0), 0xFFFF, ZrClassId(0, 0));
  return reference;
}

// ---- Action, exception and profiling callbacks

int ZrActionCallback::ActionStarting() { return 0; }
int ZrActionCallback::ActionTerminated() { return 0; }
int ZrActionCallback::ActionPending(int) { return 0; }

int ZrExceptionCallback::Error(int) { return 0; }
int ZrExceptionCallback::Information(ZrInformation&) { return 0; }
int ZrExceptionCallback::DetermineObjectConversion(ZrVersionInfo& information) {
  return DefaultObjectConversion(information);
}
int ZrExceptionCallback::HandleObjectConversion(ZrVersionInfo&) { return 0; }

// Gives 6 only in mode 2 when the target version is lower than the stored one: stored 3 and target
// 2 give 6, stored 3 and target 3 give 0. If either class is absent, the answer is set to 0 as
// well.
int ZrExceptionCallback::DefaultObjectConversion(ZrVersionInfo& information) {
  if (information.storedClass == nullptr || information.targetClass == nullptr) {
    information.answer = 0;
    return 0;
  }
  const unsigned short stored = information.storedClass->GetOwnClassId().version;
  const unsigned short target = information.targetClass->GetOwnClassId().version;
  return target < stored && information.mode == 2 ? 6 : 0;
}

ZrProfilingCallback::~ZrProfilingCallback() = default;
ZrRef& ZrProfilingCallback::GetID(ZrRef& reference) { return ZrCallback::GetID(reference); }
int ZrProfilingCallback::Notify(ZrObjectNote* note) { return ZrCallback::Notify(note); }
int ZrProfilingCallback::Started(ZrProfileInfo&) { return 0; }
int ZrProfilingCallback::Terminated(ZrProfileInfo&) { return 0; }

// ---- ZrMethodRef

void ZrMethodRef::Set(ZrCallbackBase* object) {
  object_ = object;
  plain_ = nullptr;
  note_ = nullptr;
  int_ = nullptr;
}

// The other two method forms stay set, so one reference can hold a method of each form; the object
// is shared by all of them.
void ZrMethodRef::Set(ZrCallbackBase* object, Plain method) {
  object_ = object;
  plain_ = method;
}

void ZrMethodRef::Set(ZrCallbackBase* object, WithNote method) {
  object_ = object;
  note_ = method;
}

void ZrMethodRef::Set(ZrCallbackBase* object, WithInt method) {
  object_ = object;
  int_ = method;
}

int ZrMethodRef::Call() const {
  if (object_ == nullptr || plain_ == nullptr) return 0;
  return (object_->*plain_)();
}

int ZrMethodRef::Call(ZrObjectNote* note) const {
  if (object_ == nullptr) return 0;
  if (note_ != nullptr) return (object_->*note_)(note);
  // Without a method for notes, the object's own Notify takes the call.
  return object_->Notify(note);
}

int ZrMethodRef::Call(int value) const {
  if (object_ == nullptr) return 0;
  if (int_ != nullptr) return (object_->*int_)(value);
  // A method without parameters also serves here; the value is then dropped.
  if (plain_ != nullptr) return (object_->*plain_)();
  return 0;
}
