// Encryption description files as any bytes: the reader answers a code or
// a description, and what it reads writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zrcipher.h"
#include "zrparset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x100000) return 0;
  ZrString module, type;
  void* key = nullptr;
  uint32_t keyLength = 0;
  ZrParameterSet* parameters = nullptr;
  const int result = ZrParseEncryptionDesc(data, static_cast<uint32_t>(size), module, type, key, keyLength,
                                           parameters);
  if (result != 0 && (key != nullptr || parameters != nullptr)) __builtin_trap();
  if (result == 0 && keyLength > size) __builtin_trap();
  ZrFileEncryptionDescManager manager(nullptr);
  manager.ReleaseKeyData(key, keyLength);
  delete parameters;
  return 0;
}
