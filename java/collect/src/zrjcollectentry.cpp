// The version check and description entries of the collector library.
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95Jcollect", "Korvex Java GC Helper", GETZRJCOLLECTINFO)
