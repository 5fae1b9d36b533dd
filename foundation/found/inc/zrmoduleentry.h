// The entries that every library of the system exports in one pattern: the
// version check, the description, the information entry and the context
// entry. A library includes this header in one source file and fills the
// pattern with its own texts:
//
//   ZR_MODULE_ENTRIES("zr95found", "Korvex Basic Algorithms", GETZRBASICSINFO)
//   extern "C" int ___ZrBasicsContext(int attach) { ... }
#ifndef ZRMODULEENTRY_H
#define ZRMODULEENTRY_H

#include <cstdio>

#include "zrmodule.h"
#include "zrrelease.h"

#define ZR_TOOLCHAIN_NAME "GNU C++"
#define ZR_TOOLCHAIN_VERSION (__GNUC__ * 100 + __GNUC_MINOR__)

// The build stamp is the compiler's date and time; a library whose
// self-description names a fixed stamp gives it with the second form.
#define ZR_MODULE_ENTRIES(moduleName, description, infoEntry) \
  ZR_MODULE_ENTRIES_STAMPED(moduleName, description, infoEntry, __DATE__ " " __TIME__, __DATE__)

#define ZR_MODULE_ENTRIES_STAMPED(moduleName, description, infoEntry, buildTimeText,          \
                                  buildDateText)                                              \
  extern "C" int ZrCheckDll(int flags) {                                                         \
    return CheckZrVersionNumber(ZR_RELEASE_MAJOR, ZR_RELEASE_MINOR, ZR_RELEASE_INTERFACE,        \
                                ZR_RELEASE_BUILD, ZR_RELEASE_HOTFIX, flags | 3);                 \
  }                                                                                              \
  extern "C" const char* ZrDescribeDll(                                                          \
      unsigned long* major, unsigned long* minor, unsigned long* interfaceLevel,                 \
      unsigned long* build, unsigned long* hotfix, const char** module, const char** buildTime,  \
      const char** buildLabel, int* toolchainVersion, const char** toolchainName,                \
      const char** extraText) {                                                                  \
    *major = ZR_RELEASE_MAJOR;                                                                   \
    *minor = ZR_RELEASE_MINOR;                                                                   \
    *interfaceLevel = ZR_RELEASE_INTERFACE;                                                      \
    *build = ZR_RELEASE_BUILD;                                                                   \
    *hotfix = ZR_RELEASE_HOTFIX;                                                                 \
    *module = moduleName;                                                                        \
    *buildTime = buildTimeText;                                                                  \
    *buildLabel = "unknown";                                                                     \
    *toolchainVersion = ZR_TOOLCHAIN_VERSION;                                                    \
    *toolchainName = ZR_TOOLCHAIN_NAME;                                                          \
    *extraText = "";                                                                             \
    return description;                                                                          \
  }                                                                                              \
  extern "C" void infoEntry(const char** toolchainName, int* toolchainVersion,                  \
                            const char** descriptionWithRelease, const char** buildDate,         \
                            const char** module) {                                               \
    static char text[128];                                                                       \
    if (toolchainName != nullptr) *toolchainName = ZR_TOOLCHAIN_NAME;                            \
    if (toolchainVersion != nullptr) *toolchainVersion = ZR_TOOLCHAIN_VERSION;                   \
    if (descriptionWithRelease != nullptr) {                                                     \
      std::snprintf(text, sizeof text, "%s %s ", description, ZR_RELEASE_TEXT);                  \
      *descriptionWithRelease = text;                                                            \
    }                                                                                            \
    if (buildDate != nullptr) *buildDate = buildDateText;                                        \
    if (module != nullptr) *module = moduleName;                                                 \
  }

// The load entry of a library that keeps its module handle: DllMain keeps
// the handle (the library's load address) on process attach (reason 1) and
// answers 1 for every reason; a load-time object calls it when the library
// is loaded and unloaded. `handleAccessor` names the function that answers
// the handle, null before the library is loaded.
#define ZR_MODULE_LOAD_ENTRY(handleAccessor)                                                    \
  extern "C" int DllMain(const void* module, unsigned long reason, void* reserved);            \
  namespace {                                                                                  \
  const void* zrModuleHandle = nullptr;                                                        \
  struct ZrModuleLoadEntry {                                                                   \
    ZrModuleLoadEntry() { DllMain(zrport::LibraryBaseOf(&zrModuleHandle), 1, nullptr); }       \
    ~ZrModuleLoadEntry() { DllMain(zrModuleHandle, 0, nullptr); }                              \
  } zrModuleLoadEntry;                                                                         \
  }                                                                                            \
  extern "C" int DllMain(const void* module, unsigned long reason, void*) {                    \
    if (reason == 1) zrModuleHandle = module;                                                  \
    return 1;                                                                                  \
  }                                                                                            \
  const void* handleAccessor() { return zrModuleHandle; }

#endif
