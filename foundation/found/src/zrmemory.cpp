// Out-of-memory handling for the whole process: one replaceable handler,
// also installed as the C++ new handler when zr95found loads, whose default
// reports on every channel and then asserts.
#include "zrmemory.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <string>

#include "zrassert.h"
#include "zrconfiglookup.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace {

int DefaultHandler(unsigned long size) {
  char text[256];
  std::snprintf(text, sizeof text, "\n%s\n%s %lu %s\n", "Korvex runs out of memory.",
                "Tried to allocate", size, "bytes of memory.");
  std::fputs(text, stderr);
  ZrSystemLog()->Log(10, "%s", text);
  ZrMessage()->Message(nullptr, 0, "%s", text);
  ZARN_assert("\"Out of memory. Aborting!\" && 0", "src\\resize", 73);
  return 0;
}

ZrMemoryHandler handler = DefaultHandler;

// The C++ new handler gets no size: it reports 0 and throws when the
// handler could not free anything.
void NewHandler() {
  if (ZrCallMemoryHandler(0) == 0) throw std::bad_alloc();
}

struct InstallNewHandler {
  InstallNewHandler() { std::set_new_handler(NewHandler); }
} installNewHandler;

// ---- Memory-check hook

using CheckFunction = int (*)(int);
bool hookInitialised = false;
CheckFunction checkFunction = nullptr;

// Loads the check library: with no name the C library already loaded; a
// name with an absolute directory from there; a bare name from the directory
// of zr95found. Anything else gives no library.
void* OpenCheckLibrary(const char* library) {
  if (library[0] == 0) return dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  std::string name = library;
  std::string path;
  if (name[0] == '/' || name[0] == '\\') {
    path = name;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  } else if (name.find_first_of("/\\") == std::string::npos) {
    std::string dir = zrport::LibraryDirectoryOf(reinterpret_cast<const void*>(&ZarnCheckMemory));
    if (dir.empty()) return nullptr;
    path = dir + "/" + name;
  } else {
    return nullptr;
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) ZrSystemLog()->Log(2, "memory checking library loaded: %s", path.c_str());
  return module;
}

void InitialiseHook() {
  hookInitialised = true;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return;
  const char* debug[] = {"debug", nullptr};
  unsigned short enabled = 0;
  if (config->Get("memory", enabled, debug) != 0 || enabled == 0) return;

  const char* memory[] = {"debug", "memory", nullptr};
  char library[1025] = "";
  char function[1025] = "ZarnMemoryCheck";
  const char* libraryValue = library;
  const char* functionValue = function;
  config->Get("library", libraryValue, memory);
  config->Get("function", functionValue, memory);

  void* module = OpenCheckLibrary(libraryValue);
  if (module == nullptr) {
    zrport::DebugOutput("unable to load the memory checking dll");
    return;
  }
  checkFunction = reinterpret_cast<CheckFunction>(dlsym(module, functionValue));
  zrport::DebugOutput(checkFunction != nullptr ? "memory checking enabled"
                                               : "unable to get the memory check function");
}

}  // namespace

ZrMemoryHandler mmZrSetHandler(ZrMemoryHandler replacement) {
  ZrMemoryHandler previous = handler;
  handler = replacement;
  return previous;
}

int ZrCallMemoryHandler(unsigned long size) { return handler(size); }

int mmResize(void** block, int size) {
  if (size == 0) {
    if (*block != nullptr) zrport::Free(*block);
    *block = nullptr;
    return 0;
  }
  if (size < 0) return -1;
  void* grown = *block == nullptr ? zrport::Allocate(static_cast<size_t>(size))
                                  : zrport::Reallocate(*block, static_cast<size_t>(size));
  if (grown == nullptr) {
    ZrCallMemoryHandler(static_cast<unsigned long>(size));
    return -1;
  }
  *block = grown;
  return 0;
}

int mmFarResize(void** block, int size) { return mmResize(block, size); }

int ZarnCheckMemory(int argument) {
  if (!hookInitialised) InitialiseHook();
  return checkFunction != nullptr ? checkFunction(argument) : -1;
}
