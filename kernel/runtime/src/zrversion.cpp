// The kernel's version texts, fixed at build time from the release numbers
// and the compiler.
#include "zrversion.h"

#include "zrmoduleentry.h"

namespace {

const char kProductText[] = "Korvex Kernel " ZR_RELEASE_TEXT " ";
const char kRuntimeText[] = "Korvex Kernel Runtime " ZR_RELEASE_TEXT;

}  // namespace

void GetZrVersionInfo(const char** toolText, int* toolNumber, const char** productText, const char** buildDate) {
  if (toolText != nullptr) *toolText = ZR_TOOLCHAIN_NAME;
  if (toolNumber != nullptr) *toolNumber = ZR_TOOLCHAIN_VERSION;
  if (productText != nullptr) *productText = kProductText;
  if (buildDate != nullptr) *buildDate = __DATE__;
}

const char* GetRuntimeVersionInfo() { return kRuntimeText; }
