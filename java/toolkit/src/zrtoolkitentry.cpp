// The version check and description entries of the tool framework library.
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95Jtoolkit", "Korvex Java Application Helper", GETZRJTOOLKITINFO)
