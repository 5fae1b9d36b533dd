// The module identification of the B+-tree index service: the version
// check that the kernel's module loader asks for, the description, the
// information entry of the version listing and the context entry.
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95index", "Korvex MIM Index Service", GetZrMIMIndexServiceInfo)

extern "C" void ___ZrMIMIndexContext(int) {}
