// The exported entries of zr95remote: the version check and the
// self-description with which module loaders check and describe it, and
// the context entry through which loading the library starts the
// transport underneath it (counted) and unloading stops it.
#include "zrmoduleentry.h"

ZR_MODULE_ENTRIES("zr95remote", "Korvex Communication Layer", GETZRCOMMINFO)

extern "C" int ___ZrCommContext(int flag);

extern "C" int ___ZrZrcommContext(int) { return 0; }

extern "C" int ZrInitDll(int flag, int) {
  ___ZrCommContext(flag);
  return 0;
}
