// The exported entries of zr95query: the version check, the
// self-description ("Korvex OQL") and the module information GETZROQLINFO.
#include <cstdio>

#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95query", "Korvex OQL", GETZROQLINFO)
