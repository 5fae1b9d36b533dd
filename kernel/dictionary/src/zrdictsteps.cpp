// The default door of the dictionary's life-cycle steps: every step that a
// layer under the dictionary owns answers -2999 until that layer exists.
#include "zrdictsteps.h"

#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrsessioncodes.h"

ZrDictSteps::~ZrDictSteps() = default;

// The base layer's own entry points: its open proper (creating or opening), and its
// close (called on the base part, so that a dictionary's own slots are not
// entered again).
int ZrDictSteps::BaseOpen(ZrBase* base, const ZrString& name, unsigned short openMode, unsigned short create,
                          ZrClassDict* dictionary, const ZrParameterSet* parameters) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return base->baseOpen(name, openMode, create, dictionary, parameters);
}
int ZrDictSteps::BaseClose(ZrBase* base) { return base != nullptr ? base->ZrBase::Close() : ERR_ZR_INVALID_PARAMETER; }
int ZrDictSteps::PrepareBase(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
// Without the transaction layer a base has no default transaction to
// install, and nothing to register.
int ZrDictSteps::InstallTransaction(ZrBase*, ZrBaseReConnectContext*) { return 0; }
int ZrDictSteps::NumResources(ZrBase*) { return 0; }
int ZrDictSteps::ResourceLevel(ZrBase*, int) { return 0; }
int ZrDictSteps::AbortResource(ZrBase*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::BeginOwn(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::CommitOwn(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::AbortOwn(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::BeginInternal(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::CommitInternal(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::AbortInternal(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::EnableRecovery(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::Convert(ZrBase*, const ZrString&, ZrClassDict*, int, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDictSteps::Store(ZrObject* object, ZrDepthMode depth) {
  return object != nullptr ? object->Store(depth, nullptr, nullptr) : ERR_ZR_INVALID_PARAMETER;
}
int ZrDictSteps::PrepareReconnect(ZrBase*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::MakeReconnectContext(ZrBase*, const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::CompleteReconnectContext(ZrBase*, ZrClassDict*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDictSteps::RetryReconnect(ZrBase*, const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
void ZrDictSteps::EndReconnect(ZrBase*, unsigned short) {}
ZrString ZrDictSteps::ReconnectServer(ZrBase*) { return ZrString(""); }
int ZrDictSteps::ConnectionAlive(ZrBase* base) {
  return base != nullptr && base->GetBaseConnection() != nullptr ? ERR_ZR_NOT_IMPLEMENTED : ERR_ZR_LINK_BROKEN;
}

namespace {
ZrDictSteps*& Installed() {
  static ZrDictSteps* steps = nullptr;
  return steps;
}
}  // namespace

ZrDictSteps& ZrGetDictSteps() {
  static ZrDictSteps standard;
  return Installed() != nullptr ? *Installed() : standard;
}

ZrDictSteps* ZrSetDictSteps(ZrDictSteps* steps) {
  ZrDictSteps* previous = Installed();
  Installed() = steps;
  return previous;
}
