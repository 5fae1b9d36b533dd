// A loadable module for the loader tests: it exports the standard entries
// with texts of its own and one entry that adds one.
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95testmod", "Korvex Test Module", GETZRTESTMODINFO)

extern "C" int TestModuleAddOne(int value) { return value + 1; }
