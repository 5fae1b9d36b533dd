// The stored password forms a user record may hold: any text is checked
// against a login form without harm (a value of the salted form whose
// iteration count is over 1000 is left out, to keep runs short), and the
// login transform of any bytes keeps its length and alphabet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zrpwhash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string prefix = "!pbkdf2-sha256$";
  if (text.compare(0, prefix.size(), prefix) == 0 &&
      std::strtoul(text.c_str() + prefix.size(), nullptr, 10) > 1000)
    return 0;
  ZrPasswordHash hash;
  const std::string transformed = hash.Transform(text.c_str());
  const size_t length = std::strlen(text.c_str());
  const size_t expected = length > ZR_PASSWORD_MAX ? 0 : 12 * ((length + 7) / 8);
  if (transformed.size() != expected) std::abort();
  if (!transformed.empty() && ZrPasswordStore::IsOldForm(transformed) == 0) std::abort();
  if (ZrPasswordStore::Matches(text, transformed) != 0 && text != transformed && text.compare(0, 1, "!") != 0)
    std::abort();  // an older form matches only itself
  ZrPasswordStore::Matches(text, "abcdefghijk$");
  return 0;
}
