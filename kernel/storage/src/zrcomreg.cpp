// The registration part of the objects a session can serve remotely. The
// registry and the connection belong to the communication side and are
// reached through the base; a local base has neither.
#include "zrcomreg.h"

#include "zrbase.h"
#include "zrcomfac.h"
#include "zrcomregmgr.h"
#include "zrerrcodes.h"
#include "zrstring.h"

ZrComReg::ZrComReg(ZrBase* base, unsigned short kind) : registeredBase_(base), kind_(kind) {}

ZrComReg::~ZrComReg() {
  registeredBase_ = nullptr;
  kind_ = 0xFFFF;
  registrationNumber_ = 0xFFFFFFFFu;
}

void ZrComReg::GetName1(ZrString& name) { name = ""; }

void ZrComReg::CallDestructor(void* place) {
  if (place == nullptr) {
    delete this;
    return;
  }
  static_cast<ZrComReg*>(place)->ZrComReg::~ZrComReg();
}

int ZrComReg::Serve(ZrTransaction*, job*&, int& error) {
  error = ERR_ZR_ILLEGAL_CALL;
  return ERR_ZR_ILLEGAL_CALL;
}

int ZrComReg::Register() {
  if (registeredBase_ == nullptr || registeredBase_->GetZrCRMgr() == nullptr) return 0;
  return registeredBase_->GetZrCRMgr()->RegisterService(this);
}

int ZrComReg::UnRegister() {
  if (registeredBase_ == nullptr || registrationNumber_ == 0 || registeredBase_->GetZrCRMgr() == nullptr) return 0;
  return registeredBase_->GetZrCRMgr()->UnRegisterService(this);
}

int ZrComReg::GetRegistration() {
  ZrString name;
  GetName1(name);
  return registeredBase_->GetBaseConnection()->GetRegistration(kind_, name, registrationNumber_);
}
