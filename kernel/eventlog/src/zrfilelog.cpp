// The empty table of open file logs.
#include "zrfilelog.h"

ZrFileLogMgr::ZrFileLogMgr() = default;

ZrFileLogMgr::~ZrFileLogMgr() = default;
