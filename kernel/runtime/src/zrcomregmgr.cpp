// The communication side's interfaces for served objects.
#include "zrcomregmgr.h"

ZrComRegMgr::~ZrComRegMgr() = default;
ZrServBucket::~ZrServBucket() = default;
