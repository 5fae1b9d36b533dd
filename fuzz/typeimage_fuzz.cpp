// The type manager over any stored image: the bounded load of count values
// of a type, then compare, hash, translate and print of what it loaded, and
// compare, hash and translate of the image itself within its bytes, and the
// index estimate of the loaded values' key over a range whose two bounds are
// the image as an index would hold it.
// Its size is also measured within its bytes and read from a memory file.
// Input: type byte, format byte (bits 2 to 6 the condition), count byte,
// table byte, then the image.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zridxbounds.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

const uint32_t kMostCount = 8;
const uint32_t kDestination = 1u << 16;
// The longest bound an index range holds.
const uint32_t kMostBound = 255;

// A heap copy of the first bytes of the image, as the range owns its bounds.
char* Bound(const std::vector<unsigned char>& image, uint8_t& length) {
  length = static_cast<uint8_t>(std::min<size_t>(image.size(), kMostBound));
  char* copy = static_cast<char*>(zrport::Allocate(std::max<size_t>(length, 1)));
  if (copy != nullptr && length > 0) std::memcpy(copy, image.data(), length);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static ZrTypeMgr current(5);
  static ZrTypeMgr old(3);
  const ZrTypeMgr& manager = (data[3] & 1) ? old : current;
  const char id = static_cast<char>(data[0] % kZrCurrentTableEntries);
  // Native or most significant byte first, with or without the key form.
  const unsigned char format = static_cast<unsigned char>(((data[1] & 1) ? kZrFormatMsbFirst : kZrFormatNative) |
                                                          ((data[1] & 2) ? kZrFormatKey : 0));
  const uint32_t count = data[2] % kMostCount + 1;
  const std::vector<unsigned char> image(data + 4, data + size);
  const uint32_t available = static_cast<uint32_t>(image.size());
  int code = 0;
  std::vector<unsigned char> out(kDestination);

  // The image itself, bounded by its bytes.
  if (available > 0) {
    manager.Hash(id, available, image.data(), count, format, code);
    manager.Cmp(id, available, image.data(), available, image.data(), 0x10, count, format, code);
    manager.Translate(id, out.data(), format, kDestination, image.data(), format, available, count);
    manager.Translate(id, out.data(), kZrFormatKey | kZrFormatNative, kDestination, image.data(), format, available,
                      count);
  }

  // Its size, measured within its bytes and read at a memory file's position.
  manager.MeasureBounded(id, image.data(), available, format & ~kZrFormatKey, count);
  MemFile file;
  if (available > 0 && file.Put(image.data(), 0, static_cast<int32_t>(available)) == static_cast<int32_t>(available))
    manager.DiskLenGetFromMemFile(id, &file, format, count);

  // What the bounded load makes of it.
  void* values = manager.Create(id, count);
  if (values == nullptr) return 0;
  if (manager.LoadBounded(id, values, image.data(), available, format & ~kZrFormatKey, count) >= 0) {
    manager.Hash(id, 0, values, count, kZrFormatInMemory, code);
    manager.Cmp(id, 0, values, 0, values, 0x10, count, kZrFormatInMemory, code);
    manager.Translate(id, out.data(), kZrFormatNative, kDestination, values, kZrFormatInMemory, 0, count);
    manager.Translate(id, out.data(), kZrFormatKey | kZrFormatNative, kDestination, values, kZrFormatInMemory, 0,
                      count);
    ZrString text;
    manager.PrintToZrString(id, text, values, nullptr, count);

    // The values' key as a condition's value over the image as a range.
    const unsigned char keyFormat = kZrFormatKey | kZrFormatNative;
    std::vector<unsigned char> key(kDestination);
    manager.Translate(id, key.data(), keyFormat, kDestination, values, kZrFormatInMemory, 0, count);
    ZrIdxBounds range;
    range.lower = Bound(image, range.lowerLength);
    range.upper = Bound(image, range.upperLength);
    ZrIdxBounds scanBounds;
    unsigned short flags = static_cast<unsigned short>(((data[1] >> 2) & 0x07) | ((data[1] & 0x20) ? 0x10 : 0) |
                                                       ((data[1] & 0x40) ? 0x20 : 0));
    manager.EvalAndBound(id, &range, flags, key.data(), keyFormat, count, &scanBounds, nullptr);
  }
  manager.Delete(id, values, count);
  return 0;
}
