// The kernel's version description: the module entries with the kernel's
// fixed build stamp, the version texts and numbers, and the file versions of
// the C and C++ run-time libraries that the process has loaded. Linux keeps
// no version resource in a library; the version is the numeric suffix of
// the library's real file name.
#include "zrversion.h"

#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "zrmoduleentry.h"
#include "zrstring.h"

ZR_MODULE_ENTRIES_STAMPED("zr95kernel", "Korvex Core", GETZRKERNELINFO, "Jun 28 2005 01:34:26", "Jun 28 2005")

namespace {

const char kProduct[] = "Korvex Core";
const char kBuildDate[] = "Jun 28 2005";
// Paths longer than this are cut.
const size_t kPathLimit = 1023;

// The run-time libraries looked for, by the start of their file names.
const char* const kRuntimeModules[] = {"libstdc++.so.", "libgcc_s.so.", "libc.so."};

struct Found {
  std::string paths[sizeof kRuntimeModules / sizeof kRuntimeModules[0]];
};

const char* FileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int Collect(dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<Found*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const char* name = FileName(info->dlpi_name);
  for (size_t i = 0; i < sizeof kRuntimeModules / sizeof kRuntimeModules[0]; ++i) {
    if (found->paths[i].empty() && std::strncmp(name, kRuntimeModules[i], std::strlen(kRuntimeModules[i])) == 0)
      found->paths[i] = info->dlpi_name;
  }
  return 0;
}

}  // namespace

void GetZrVersionInfo(const char** toolText, int* toolNumber, const char** versionText, const char** date) {
  static char text[64];
  if (toolText != nullptr) *toolText = ZR_TOOLCHAIN_NAME;
  if (toolNumber != nullptr) *toolNumber = ZR_TOOLCHAIN_VERSION;
  if (versionText != nullptr) {
    std::snprintf(text, sizeof text, "%s %s ", kProduct, ZR_RELEASE_TEXT);
    *versionText = text;
  }
  if (date != nullptr) *date = kBuildDate;
}

void GetZrVersionNumber(unsigned* major, unsigned* minor, unsigned* interfaceLevel, unsigned* build) {
  if (major != nullptr) *major = ZR_RELEASE_MAJOR;
  if (minor != nullptr) *minor = ZR_RELEASE_MINOR;
  if (interfaceLevel != nullptr) *interfaceLevel = ZR_RELEASE_INTERFACE;
  if (build != nullptr) *build = ZR_RELEASE_BUILD;
}

const char* ZrRuntimeFileVersion(const char* resolvedPath, char* buffer, unsigned size) {
  const char* unknown = "unknown";
  if (resolvedPath == nullptr || buffer == nullptr || size == 0) return unknown;
  const char* name = FileName(resolvedPath);
  const char* suffix = std::strstr(name, ".so.");
  if (suffix == nullptr) return unknown;
  suffix += 4;
  // Digits and dots only, starting and ending with a digit.
  size_t length = std::strlen(suffix);
  if (length == 0 || !std::isdigit(static_cast<unsigned char>(suffix[0])) ||
      !std::isdigit(static_cast<unsigned char>(suffix[length - 1])))
    return unknown;
  for (size_t i = 0; i < length; ++i)
    if (!std::isdigit(static_cast<unsigned char>(suffix[i])) && suffix[i] != '.') return unknown;
  std::snprintf(buffer, size, "%s", suffix);
  return buffer;
}

int GetRuntimeVersionInfo(ZrString& text) {
  Found found;
  dl_iterate_phdr(Collect, &found);
  for (const std::string& path : found.paths) {
    if (path.empty()) continue;
    char resolved[PATH_MAX];
    std::string absolute = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    if (absolute.size() > kPathLimit) absolute.resize(kPathLimit);
    char version[64];
    const std::string line =
        absolute + " (VERSION " + ZrRuntimeFileVersion(absolute.c_str(), version, sizeof version) + ")";
    text += ZrString(line.c_str());
  }
  return 0;
}
