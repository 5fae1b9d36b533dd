// The run-length decompressor over any stream: the expanded length it
// announces, the expansion into a buffer of a size the input chooses, and
// compression followed by expansion giving back the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrcompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return 0;
  // The first two bytes choose the capacity; the rest is the stream.
  const int capacity = data[0] | (data[1] << 8);
  std::vector<unsigned char> stream(data + 2, data + size);
  const int length = static_cast<int>(stream.size());
  DSlen(stream.data(), length);
  std::vector<unsigned char> out(static_cast<size_t>(capacity));
  int produced = capacity;
  DSdecomp(stream.data(), length, out.data(), &produced);
  if (produced < 0 || produced > capacity) std::abort();
  // A round trip of the stream's bytes as data.
  if (length == 0) return 0;
  std::vector<unsigned char> packed(stream.size());
  int packedLength = length;
  if (DScomp(stream.data(), length, packed.data(), &packedLength) != 0) return 0;
  if (packedLength >= length || DSlen(packed.data(), packedLength) != length) std::abort();
  std::vector<unsigned char> back(stream.size());
  int backLength = length;
  if (DSdecomp(packed.data(), packedLength, back.data(), &backLength) != 0 || backLength != length ||
      std::memcmp(back.data(), stream.data(), stream.size()) != 0)
    std::abort();
  return 0;
}
