// Module names and loading on dlopen. A module is searched in the directory
// of "defaultModulePath" (when absolute), then beside zr95found, then by the
// dynamic linker's own search; never in the current directory or PATH.
#include "zrmodule.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "zrport.h"
#include "zrrelease.h"
#include "zrsyslog.h"

// Turns a module name into a shared library file name, opens it with dlopen and gives the caller a
// heap handle that must go back through UnloadModule. LoadModule has the name checked and split,
// then tries one place after another until a library opens. A loader failure leaves its text in a
// static buffer, from which GetErrText copies it later. The configuration that steers the search
// comes from a process-wide slot filled through DefaultConfig, so it has to be set before the
// first load it should affect. ZrGetDescription runs the whole cycle: load, look up an entry, call
// it, copy its texts, unload.
struct ZrModuleHandle {
  void* library;
};

namespace {

const size_t kLoaderPathLimit = 1024;
const char kBuildSuffix[] = "";

ZrConfigLookup* processConfig = nullptr;

char loaderText[1024];       // shared by GetErrText and GetPhysicalModuleName
char lastLoaderError[1024];  // the loader's text of its last failure

// Copies `text` into `buffer`, cut to size - 1 characters.
void CopyCut(char* buffer, size_t size, const char* text) {
  // The size must be at least 1: the subtraction is unsigned, and one byte is kept for the
  // terminator.
  size_t length = strnlen(text, size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
}

void RememberLoaderError() {
  // dlerror returns a failure's text once and then forgets it, so this has to run before another
  // loader call.
  const char* text = dlerror();
  CopyCut(lastLoaderError, sizeof lastLoaderError, text != nullptr ? text : "");
}

bool IsCodeCharacter(char c) {
  // The cast matters because isalnum is undefined for negative char values.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsVersionSuffix(const std::string& text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return true;
}

struct ModuleName {
  std::string directory;  // absolute directory part, else empty
  std::string file;       // lib<file>.so, or the file part as it stands
};

// Splits `name` into its directory and file parts and builds the file name;
// false when the file part is not a module name.
bool BuildModuleName(const char* name, ModuleName& out) {
  if (name == nullptr) return false;
  std::string text = name;
  size_t separator = text.find_last_of("/\\");
  std::string part = separator == std::string::npos ? text : text.substr(separator + 1);
  std::string stem = part;
  bool asItStands = false;
  // For "libabc.so.1.2" the match is at 6, the suffix checked is "1.2" and the stem is "libabc";
  // the file name then stays as given.
  size_t so = part.find(".so.");
  if (so != std::string::npos && IsVersionSuffix(part.substr(so + 4))) {
    stem = part.substr(0, so);
    asItStands = true;
  } else if (part.size() > 3 && part.compare(part.size() - 3, 3, ".so") == 0) {
    stem = part.substr(0, part.size() - 3);
    asItStands = true;
  }
  if (stem.empty()) return false;
  // The stem may not contain dots or hyphens, so "a.b" is refused before any library is searched.
  for (char c : stem) {
    if (!IsCodeCharacter(c)) return false;
  }
  out.file = asItStands ? part : "lib" + part + ".so";
  out.directory.clear();
  // Only an absolute directory is kept. "/opt/x/abc" gives "/opt/x" and "libabc.so", while
  // "sub/abc" gives "libabc.so" alone, so a relative part never reaches dlopen.
  if (separator != std::string::npos && (text[0] == '/' || text[0] == '\\')) {
    out.directory = text.substr(0, separator);
    for (char& c : out.directory) {
      if (c == '\\') c = '/';
    }
    // For "/abc" the text before the separator is empty, which would otherwise read as having no
    // absolute directory.
    if (out.directory.empty()) out.directory = "/";
  }
  return true;
}

std::string Join(const std::string& directory, const std::string& file) {
  // A bare file name without a slash is what makes dlopen use the linker's search.
  if (directory.empty()) return file;
  return directory.back() == '/' ? directory + file : directory + "/" + file;
}

void* TryOpen(const std::string& path, std::string& tried, const std::string& shown) {
  // The place is noted before the attempt, so the failure message also lists one whose path was
  // too long to open.
  if (!tried.empty()) tried += ":";
  tried += shown;
  if (path.size() > kLoaderPathLimit) return nullptr;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Each failed dlopen replaces the stored text, so after a failed search it describes the last
  // dlopen that was made.
  if (library == nullptr) RememberLoaderError();
  return library;
}

bool IsAbsolute(const char* path) { return path[0] == '/' || path[0] == '\\'; }

// The dynamic linker takes an empty or relative entry of LD_LIBRARY_PATH
// (split at ':' and ';') against the current directory. The absolute
// entries, and whether every entry is one.
bool LinkerSearchIsAbsolute(std::vector<std::string>& absolute) {
  const char* value = std::getenv("LD_LIBRARY_PATH");
  if (value == nullptr) return true;
  const std::string text(value);
  bool every = true;
  for (size_t start = 0;;) {
    const size_t end = text.find_first_of(":;", start);
    const std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty() || entry[0] != '/') every = false;
    else absolute.push_back(entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return every;
}

// The dynamic linker's own search for a bare file name; where its search
// path would reach the current directory, only the absolute entries are
// tried, one by one, and the rest of its search is given up.
void* TryLinkerSearch(const std::string& file, std::string& tried) {
  std::vector<std::string> absolute;
  if (LinkerSearchIsAbsolute(absolute)) return TryOpen(file, tried, "(dynamic linker search)");
  for (const std::string& entry : absolute)
    if (void* library = TryOpen(Join(entry, file), tried, entry)) return library;
  return nullptr;
}

}  // namespace

// ---- DllNameClass

bool ZrIsModuleCode(const char* code) {
  if (code == nullptr) return false;
  size_t length = std::strlen(code);
  if (length < 1 || length > 32) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!IsCodeCharacter(code[i])) return false;
  }
  return true;
}

// Keeps the caller's pointer and not a copy, so the code text must stay valid for as long as
// GetDllName may read it.
DllNameClass::DllNameClass(const char* code, char variantChar, int variantNumber)
    : code_(const_cast<char*>(code)), variantChar_(variantChar), variantNumber_(variantNumber) {
  name_[0] = 0;
}

char* DllNameClass::GetDllName() {
  // With no parts set the stored name is returned unchanged; an object that was assigned to keeps
  // its name this way.
  if (code_ == nullptr && variantChar_ == 0 && variantNumber_ == 0) return name_;
  if (code_ != nullptr && !ZrIsModuleCode(code_)) {
    name_[0] = 0;
    return name_;
  }
  const char* code = code_ != nullptr ? code_ : "";
  // The number wins over the character: code "abc" with number 7 starts "zr95abc7", and with only
  // 'x' it starts "zr95abcx".
  if (variantNumber_ != 0)
    std::snprintf(name_, sizeof name_, "zr95%s%d%s", code, variantNumber_, kBuildSuffix);
  else if (variantChar_ != 0)
    std::snprintf(name_, sizeof name_, "zr95%s%c%s", code, variantChar_, kBuildSuffix);
  else
    std::snprintf(name_, sizeof name_, "zr95%s%s", code, kBuildSuffix);
  return name_;
}

DllNameClass& DllNameClass::operator=(DllNameClass& other) {
  std::snprintf(name_, sizeof name_, "%s", other.GetDllName());
  // Clearing the parts makes the copied name final; otherwise the next GetDllName would rebuild it
  // from the old ones.
  code_ = nullptr;
  variantChar_ = 0;
  variantNumber_ = 0;
  return *this;
}

char* DllNameClass::GetGenericDllName(const char* code, char* buffer) {
  if (!ZrIsModuleCode(code)) {
    buffer[0] = 0;
    return buffer;
  }
  // The caller's buffer must hold kNameSize bytes, the bound used here.
  std::snprintf(buffer, kNameSize, "zr%s%s", code, kBuildSuffix);
  return buffer;
}

// ---- ZrDynamicLoader

int ZrDynamicLoader::LoadModule(const char* name, int, ZrModuleHandle*& handle) {
  handle = nullptr;
  int32_t messages = 0;
  char pathBuffer[1025] = "";
  const char* modulePath = pathBuffer;
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))) {
    const char* debug[] = {"debug", nullptr};
    config->Get("loadModule", messages, debug);
    config->Get("defaultModulePath", modulePath, nullptr);
  }

  ModuleName module;
  std::string tried;
  void* library = nullptr;
  int systemError = 0;
  if (BuildModuleName(name, module)) {
    if (modulePath != nullptr && IsAbsolute(modulePath)) {
      std::string directory = modulePath;
      for (char& c : directory) {
        if (c == '\\') c = '/';
      }
      library = TryOpen(Join(directory, module.file), tried, directory);
    }
    if (library == nullptr) {
      std::string own =
          zrport::LibraryDirectoryOf(reinterpret_cast<const void*>(&ZrDynamicLoader::LoadModule));
      if (!own.empty()) library = TryOpen(Join(own, module.file), tried, own);
    }
    if (library == nullptr) {
      if (!module.directory.empty())
        library = TryOpen(Join(module.directory, module.file), tried, module.directory);
      else
        library = TryLinkerSearch(module.file, tried);
    }
    systemError = errno;
  } else {
    std::snprintf(lastLoaderError, sizeof lastLoaderError, "invalid module name");
    systemError = EINVAL;
  }

  if (library == nullptr) {
    if (messages != 0)
      ZrMessage()->Message(nullptr, 0,
                           "Loading of module '%s' failed.\nError code : %lu\nPath : '%.1024s'\n",
                           name != nullptr ? name : "", static_cast<unsigned long>(systemError),
                           tried.c_str());
    return ERR_ZR_COULD_NOT_LOAD_MODULE;
  }
  handle = new ZrModuleHandle{library};
  if (messages != 0) ZrMessage()->Message(nullptr, 0, "Using module: %s", GetPhysicalModuleName(handle));
  return 0;
}

int ZrDynamicLoader::UnloadModule(ZrModuleHandle*& handle) {
  if (handle == nullptr) return ERR_ZR_MODULE_HANDLE_INVALID;
  dlclose(handle->library);
  delete handle;
  // The caller's handle is cleared, so a second unload through it returns an error and does not
  // close twice.
  handle = nullptr;
  return 0;
}

int ZrDynamicLoader::GetEntryPoint(const char* entryName, ZrModuleHandle* handle, void*& entry) {
  entry = nullptr;
  if (handle == nullptr) return ERR_ZR_MODULE_HANDLE_INVALID;
  // Discards any older error, so the text remembered below belongs to this lookup.
  dlerror();
  // A null entry name skips dlsym and fails with an empty error text.
  entry = entryName != nullptr ? dlsym(handle->library, entryName) : nullptr;
  if (entry == nullptr) {
    RememberLoaderError();
    return ERR_ZR_COULD_NOT_GET_ENTRY;
  }
  return 0;
}

const char* ZrDynamicLoader::GetErrText() {
  // Cuts the text to 512 characters. The result lasts until the next call that writes loaderText.
  CopyCut(loaderText, 513, lastLoaderError);
  return loaderText;
}

const char* ZrDynamicLoader::GetPhysicalModuleName(ZrModuleHandle* handle) {
  struct link_map* map = nullptr;
  // The loader gives the main program an empty name, which is reported as unknown here.
  if (handle == nullptr || dlinfo(handle->library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr || map->l_name[0] == 0) {
    std::snprintf(loaderText, sizeof loaderText, "<unknown>");
    return loaderText;
  }
  char real[PATH_MAX];
  const char* name = realpath(map->l_name, real) != nullptr ? real : map->l_name;
  // A path that does not fit is reported as unknown, since a cut path would name a different file.
  if (std::strlen(name) >= sizeof loaderText) {
    std::snprintf(loaderText, sizeof loaderText, "<unknown>");
    return loaderText;
  }
  CopyCut(loaderText, sizeof loaderText, name);
  return loaderText;
}

// ---- Release check

int CheckZrVersionNumber(unsigned long major, unsigned long minor, unsigned long interfaceLevel,
                         unsigned long build, unsigned long hotfix, int flags) {
  // Major and minor must match whatever the flags say, and flags of 0 are refused even when all
  // numbers agree.
  if (major != ZR_RELEASE_MAJOR || minor != ZR_RELEASE_MINOR || flags == 0)
    return ERR_ZR_MODULE_VERSION;
  // A low bit asks for a comparison and its high partner cancels it. Flags 0x10000006 ignore the
  // interface level, compare the build and leave the hotfix unchecked.
  if ((flags & 0x2) && interfaceLevel != ZR_RELEASE_INTERFACE && !(flags & 0x10000000))
    return ERR_ZR_MODULE_VERSION;
  if ((flags & 0x4) && build != ZR_RELEASE_BUILD && !(flags & 0x20000000))
    return ERR_ZR_MODULE_VERSION;
  if ((flags & 0x8) && hotfix != ZR_RELEASE_HOTFIX && !(flags & 0x40000000))
    return ERR_ZR_MODULE_VERSION;
  return 0;
}

// ---- Description of another library

namespace {
using DescribeEntry = const char* (*)(unsigned long*, unsigned long*, unsigned long*,
                                      unsigned long*, unsigned long*, const char**, const char**,
                                      const char**, int*, const char**, const char**);

void CopyText(char* buffer, const char* text) {
  // A null buffer lets the caller skip a text, and a null text leaves the buffer as it was.
  if (buffer != nullptr && text != nullptr) std::strcpy(buffer, text);
}
}  // namespace

int ZrGetDescription(const char* moduleName, char* fileName, unsigned long& major,
                     unsigned long& minor, unsigned long& interfaceLevel, unsigned long& build,
                     unsigned long& hotfix, char* description, char* moduleNameOut,
                     char* buildTime, char* buildLabel, char* toolchainName, char* extraText,
                     int& toolchainVersion) {
  ZrModuleHandle* handle = nullptr;
  int result = ZrDynamicLoader::LoadModule(moduleName, 0, handle);
  if (result < 0) return result;
  CopyText(fileName, ZrDynamicLoader::GetPhysicalModuleName(handle));
  void* entry = nullptr;
  result = ZrDynamicLoader::GetEntryPoint("ZrDescribeDll", handle, entry);
  if (result == 0) {
    const char* module = nullptr;
    const char* time = nullptr;
    const char* label = nullptr;
    const char* toolchain = nullptr;
    const char* extra = nullptr;
    const char* text = reinterpret_cast<DescribeEntry>(entry)(
        &major, &minor, &interfaceLevel, &build, &hotfix, &module, &time, &label,
        &toolchainVersion, &toolchain, &extra);
    // The texts may lie in the library's own memory, so they must be copied before the unload
    // below.
    CopyText(description, text);
    CopyText(moduleNameOut, module);
    CopyText(buildTime, time);
    CopyText(buildLabel, label);
    CopyText(toolchainName, toolchain);
    CopyText(extraText, extra);
  }
  // Runs also when the entry was not found; the file name is then filled in, but the numbers are
  // untouched.
  ZrDynamicLoader::UnloadModule(handle);
  return result;
}

// ---- Process configuration slot and host name

ZrConfigLookup* DefaultConfig(ZrConfigLookup* config) {
  // The value -1 only reads the slot. Anything else is stored, so passing null empties it.
  if (config == reinterpret_cast<ZrConfigLookup*>(-1)) return processConfig;
  processConfig = config;
  return config;
}

int ZrGetHostname(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) buffer[0] = 0;
  // gethostname may leave a cut name without a terminator. Failure shows only as an empty text,
  // since the result is 0 either way.
  buffer[size - 1] = 0;
  return 0;
}
