// The module entries of zr95store: version check, description, the version
// description, and the load entry, which keeps the library's module handle
// (its load address) while the library is loaded.
#include "zrstoreentry.h"

#include "zrmoduleentry.h"
#include "zrport.h"

ZR_MODULE_ENTRIES("zr95store", "Korvex Secondary Storage", GetZrLowLevelInfo)
ZR_MODULE_LOAD_ENTRY(ZrStoreModuleHandle)
