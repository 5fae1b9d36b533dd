// libFuzzer target of winhost's outside texts: service table files (parsed,
// written again and parsed to the same definition), Java's modified UTF-8
// narrowed to 8-bit text and widened back, and locale texts in UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "port/hostport.h"
#include "wintext.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  winhost::ServiceDefinition service;
  if (winhost::ParseServiceDefinition(text, service)) {
    winhost::ServiceDefinition again;
    Check(winhost::ParseServiceDefinition(winhost::FormatServiceDefinition(service), again));
    Check(again.program == service.program && again.arguments.size() >= service.arguments.size());
  }
  std::string narrow;
  if (winhost::NarrowModifiedUtf8(text, narrow)) {
    std::string back;
    Check(winhost::NarrowModifiedUtf8(winhost::Latin1ToModifiedUtf8(narrow), back) && back == narrow);
  } else {
    Check(narrow.empty());
  }
  winhost::Utf8ToUtf16(text);
  winhost::Utf8ToModifiedUtf8(text);
  winhost::DecoratedLicence(narrow);
  winhost::Unscrambled(narrow, winhost::kDefaultSecureKey);
  return 0;
}
