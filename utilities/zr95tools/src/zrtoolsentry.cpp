// The module entries of zr95tools: the version check, the description, the
// information entry and the load entry that keeps the library's handle.
#include "zrmoduleentry.h"
#include "zrport.h"

ZR_MODULE_ENTRIES("zr95tools", "Korvex Utilities", GETZRUTILINFO)
ZR_MODULE_LOAD_ENTRY(ZrToolsModuleHandle)
