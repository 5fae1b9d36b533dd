// The module entries of zr95intl: version check, description, information
// entry, and the load entry, which keeps the library's module handle (its
// load address) while the library is loaded.
#include "zrintlentry.h"

#include "zrmoduleentry.h"
#include "zrport.h"

ZR_MODULE_ENTRIES("zr95intl", "Korvex Internationalization", GetZrI18nInfo)

namespace {

const void* moduleHandle = nullptr;

const unsigned long kProcessDetach = 0;
const unsigned long kProcessAttach = 1;

// Runs the load entry when the library is loaded and unloaded.
struct LoadEntry {
  LoadEntry() { DllMain(zrport::LibraryBaseOf(&moduleHandle), kProcessAttach, nullptr); }
  ~LoadEntry() { DllMain(moduleHandle, kProcessDetach, nullptr); }
} loadEntry;

}  // namespace

extern "C" int DllMain(const void* module, unsigned long reason, void*) {
  if (reason == kProcessAttach) moduleHandle = module;
  return 1;
}

const void* ZrIntlModuleHandle() { return moduleHandle; }
