// Root records as a data file holds them: any bytes read as the current
// layout and as the older layouts, within the room of a record read; what
// loads as the current layout stores again and loads back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zrrootblk.h"
#include "zrrootformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The read buffer is zero-filled beyond what the record holds.
  std::string payload(kZrRootReadSize, '\0');
  std::memcpy(&payload[0], data, size < payload.size() ? size : payload.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  const uint32_t length = static_cast<uint32_t>(size < payload.size() ? size : payload.size());
  ZrRootBlock older(nullptr);
  older.LoadOlderRecord(bytes, length);
  ZrRootBlock root(nullptr);
  if (root.LoadRecord(bytes, kZrRootReadSize) != 0) return 0;
  if (root.GetFormat() < kZrRootFormatChecksum) return 0;
  unsigned char stored[kZrRootPayloadSize];
  if (root.StoreRecord(stored) != 0) return 0;
  ZrRootBlock again(nullptr);
  if (again.LoadRecord(stored, kZrRootPayloadSize) != 0) __builtin_trap();
  unsigned char restored[kZrRootPayloadSize];
  if (again.StoreRecord(restored) != 0 || std::memcmp(stored, restored, sizeof stored) != 0) __builtin_trap();
  return 0;
}
