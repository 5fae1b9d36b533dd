// The module entries of zr95intl: version check, description, information
// entry, and the load entry, which keeps the library's module handle (its
// load address) while the library is loaded.
#include "zrintlentry.h"

#include "zrmoduleentry.h"
#include "zrport.h"

ZR_MODULE_ENTRIES("zr95intl", "Korvex Internationalization", GetZrI18nInfo)
ZR_MODULE_LOAD_ENTRY(ZrIntlModuleHandle)
