// Encryption description files as any bytes, read as the description
// manager reads its file: the reader answers a code or a description, and a
// description whose names and values are texts as strings hold them
// (shorter than 0xFFFF bytes, no zero byte) writes back to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzfiles.h"
#include "zrcipher.h"
#include "zrparset.h"

namespace {

// True when every string item of the image (all but the key, the third)
// is shorter than 0xFFFF bytes and holds no zero byte; the image is a
// well-formed one.
bool StringsFit(const uint8_t* data, size_t size) {
  size_t at = 0;
  for (int item = 0; at < size; ++item) {
    if (size - at < 4) return false;
    const uint32_t length = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                            (static_cast<uint32_t>(data[at + 3]) << 24);
    at += 4;
    if (item != 2 && length >= 0xFFFF) return false;
    if (length > size - at) return false;
    if (item != 2 && std::memchr(data + at, 0, length) != nullptr) return false;
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x100000) return 0;
  const std::string path = InputFile(data, size, "desc");
  ZrParameterSet where;
  where.Append(ZrString("encryptionDescFile"), ZrString(path.c_str()), 0);
  ZrFileEncryptionDescManager manager(&where);
  ZrString module, type;
  void* key = nullptr;
  uint32_t keyLength = 0;
  ZrParameterSet* parameters = nullptr;
  const int result = manager.ReadDescription(module, type, key, keyLength, parameters);
  if (result != 0 && (key != nullptr || parameters != nullptr || keyLength != 0)) __builtin_trap();
  if (result == 0 && keyLength > size) __builtin_trap();
  if (result == 0 && StringsFit(data, size)) {
    const std::string again = Scratch() / "again";
    unlink(again.c_str());
    if (CreateEncryptionDescFile(again.c_str(), module, type, key, keyLength, parameters) != 0) __builtin_trap();
    if (ReadFile(again) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
  }
  manager.ReleaseKeyData(key, keyLength);
  delete parameters;
  return 0;
}
