// The module entries of zr95found: version check, description, information
// entry and the context entry, which has nothing to start or stop here.
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95found", "Korvex Basic Algorithms", GETZRBASICSINFO)

extern "C" int ___ZrBasicsContext(int) { return 0; }
