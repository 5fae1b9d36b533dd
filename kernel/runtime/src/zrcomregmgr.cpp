// The communication side's interfaces for served objects.
#include "zrcomregmgr.h"

#include "zrerrcodes.h"

ZrComRegMgr::~ZrComRegMgr() = default;
ZrServBucket::~ZrServBucket() = default;

int ZrServBucket::Serve(ZrTransaction*, job*&, int& error) {
  error = ERR_ZR_ILLEGAL_CALL;
  return ERR_ZR_ILLEGAL_CALL;
}
