// Module file names, the dynamic loader, the release check and the
// description of other libraries. Module names become file names one way:
// the file part becomes lib<file>.so; names are letters, digits and '_'.
#ifndef ZRMODULE_H
#define ZRMODULE_H

#include "zrconfiglookup.h"
#include "zrerrcodes.h"

// Composes "zr95" + code + variant + build suffix (empty in this build).
class DllNameClass {
 public:
  static const int kNameSize = 64;

  explicit DllNameClass(const char* code = nullptr, char variantChar = 0, int variantNumber = 0);

  // Composes the name into the name field and returns it; an empty name for
  // a code that is not 1 to 32 letters, digits and '_'.
  char* GetDllName();
  operator char*() { return GetDllName(); }
  // Takes the finished name of `other` and clears code and variant.
  DllNameClass& operator=(DllNameClass& other);

  // "zr" + code + build suffix, into the caller's buffer.
  static char* GetGenericDllName(const char* code, char* buffer);

 private:
  char* code_;
  char variantChar_;
  int variantNumber_;
  char name_[kNameSize];
};

// True for 1 to 32 letters, digits and '_'.
bool ZrIsModuleCode(const char* code);

struct ZrModuleHandle;

class ZrDynamicLoader {
 public:
  ZrDynamicLoader() {}
  ~ZrDynamicLoader() {}

  static int LoadModule(const char* name, int unused, ZrModuleHandle*& handle);
  static int UnloadModule(ZrModuleHandle*& handle);
  static int GetEntryPoint(const char* entryName, ZrModuleHandle* handle, void*& entry);
  // The last loader error text, in the shared 1024-character buffer.
  static const char* GetErrText();
  // The full file name of a loaded library, or "<unknown>".
  static const char* GetPhysicalModuleName(ZrModuleHandle* handle);
};

int CheckZrVersionNumber(unsigned long major, unsigned long minor, unsigned long interfaceLevel,
                         unsigned long build, unsigned long hotfix, int flags);

// Loads another library, copies its file name and what its ZrDescribeDll
// reports into the caller's buffers (each only when given), unloads it.
int ZrGetDescription(const char* moduleName, char* fileName, unsigned long& major,
                     unsigned long& minor, unsigned long& interfaceLevel, unsigned long& build,
                     unsigned long& hotfix, char* description, char* moduleNameOut,
                     char* buildTime, char* buildLabel, char* toolchainName, char* extraText,
                     int& toolchainVersion);

int ZrGetHostname(char* buffer, int size);

#endif
