// The registration part of the objects a session can serve remotely. The
// registry of a connection belongs to the communication side; locally the
// registration is only the kind.
#include "zrcomreg.h"

#include "zrerrcodes.h"
#include "zrstring.h"

ZrComReg::ZrComReg(ZrBase* base, unsigned short registration)
    : registeredBase_(base), registration_(registration) {}

ZrComReg::~ZrComReg() = default;

void ZrComReg::GetName1(ZrString& name) { name = ""; }

void ZrComReg::CallDestructor(void* object) {
  if (object == nullptr) {
    delete this;
    return;
  }
  static_cast<ZrComReg*>(object)->~ZrComReg();
}

int ZrComReg::Serve(ZrTransaction*, job*&, int&) { return ERR_ZR_ILLEGAL_CALL; }
