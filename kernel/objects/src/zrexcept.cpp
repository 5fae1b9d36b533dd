// The exception object of a base and its local form, which hands every
// report to the base's callback hub in the calling thread.
#include "zrexcept.h"

#include "zrbase.h"
#include "zrexcmgr.h"

ZrInformation::~ZrInformation() = default;

ZrExcept::ZrExcept(ZrBase* base) : ZrComReg(base, kRegistration), base_(base) {}

ZrExcept::~ZrExcept() = default;

ZrLocalExcept::ZrLocalExcept(ZrBase* base) : ZrExcept(base) {}

ZrLocalExcept::~ZrLocalExcept() = default;

namespace {

ZrExcMgr* Hub(ZrBase* base) { return base != nullptr ? base->GetExcMgr(1) : nullptr; }

}  // namespace

int ZrLocalExcept::ActionStarting() {
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->ActionStarting() : 0;
}

int ZrLocalExcept::ActionPending(short percent) {
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->ActionPending(percent) : 0;
}

int ZrLocalExcept::ActionTerminated() {
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->ActionTerminated() : 0;
}

int ZrLocalExcept::Watch(const ZrTransaction*, ZrObjectNote*, ZrWatchSpec*, ZrPersClassBuffer*) {
  return 0;
}

int ZrLocalExcept::Information(ZrInformation& information) {
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->Information(information) : 0;
}

int ZrLocalExcept::Broadcast(ZrDBBroadcast&) { return 0; }
