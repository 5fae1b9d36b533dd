// The registration part of the objects a session can serve remotely. The
// registry and the connection belong to the communication side and are
// reached through the base; a local base has neither.
#include "zrcomreg.h"

#include "zrbase.h"
#include "zrcomfac.h"
#include "zrcomregmgr.h"
#include "zrerrcodes.h"
#include "zrstring.h"

ZrComReg::ZrComReg(ZrBase* base, unsigned short kind) : base_(base), kind_(kind) {}

ZrComReg::~ZrComReg() {
  base_ = nullptr;
  kind_ = 0xFFFF;
  registration_ = 0xFFFFFFFFu;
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
  if (base_ == nullptr || base_->GetZrCRMgr() == nullptr) return 0;
  return base_->GetZrCRMgr()->RegisterService(this);
}

int ZrComReg::UnRegister() {
  if (base_ == nullptr || registration_ == 0 || base_->GetZrCRMgr() == nullptr) return 0;
  return base_->GetZrCRMgr()->UnRegisterService(this);
}

int ZrComReg::GetRegistration() {
  ZrString name;
  GetName1(name);
  return base_->GetBaseConnection()->GetRegistration(kind_, name, registration_);
}
