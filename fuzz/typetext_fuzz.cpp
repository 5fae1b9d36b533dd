// The type manager over any text form: the scan of a text into count values
// of a type (with the type's print format or one the input brings), the
// print of what it read, the separator text form of value arrays and the
// conversion of a carrier of the text into values.
// Input: type byte, flags byte (1 a 16-bit text, 2 a format of the input,
// 4 the old table), count byte, format length byte, the format, the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

const uint32_t kMostCount = 4;

// The manager with the separator text form that the kernel uses.
class TextManager : public ZrTypeMgr {
 public:
  using ZrTypeMgr::ZrTypeMgr;
  using ZrTypeMgr::ConvertFromZrStringOld;
  using ZrTypeMgr::ConvertToZrStringOld;
};

// The text of the input's bytes: 8-bit characters, or 16-bit ones in pairs.
ZrString TextOf(const uint8_t* data, size_t size, bool wide) {
  if (!wide) {
    std::string chars(reinterpret_cast<const char*>(data), size);
    return ZrString(chars.c_str());
  }
  std::vector<unsigned short> units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const unsigned short unit = static_cast<unsigned short>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  units.push_back(0);
  return ZrString(units.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static TextManager current(5);
  static TextManager old(3);
  TextManager& manager = (data[1] & 4) ? old : current;
  const char id = static_cast<char>(data[0] % kZrCurrentTableEntries);
  const uint32_t count = data[2] % kMostCount + 1;
  size_t at = 4;
  std::string formatText;
  const char* format = nullptr;
  if (data[1] & 2) {
    const size_t length = std::min<size_t>(data[3], size - at);
    formatText.assign(reinterpret_cast<const char*>(data + at), length);
    formatText = formatText.c_str();
    format = formatText.c_str();
    at += length;
  }
  const ZrString text = TextOf(data + at, size - at, (data[1] & 1) != 0);

  // Scan, then print what was read.
  void* values = manager.Create(id, count);
  if (values != nullptr) {
    manager.ScanFromZrString(id, values, text, format, count);
    ZrString printed;
    manager.PrintToZrString(id, printed, values, format, count);
    ZrString plain;
    manager.PrintToZrString(id, plain, values, nullptr, count);
    manager.Delete(id, values, count);
  }

  // The separator text form of an array.
  ZrString pieces = text;
  if (void* read = manager.ConvertFromZrStringOld(&pieces, id, count)) manager.Delete(id, read, count);

  // A carrier of the text.
  auto* strings = static_cast<ZrString*>(manager.Create(kZrTypeString, 1));
  if (strings != nullptr) {
    strings[0] = text;
    ZrTypeConvertData* carrier = ZrTypeConvertData::Make(kZrTypeString, 1, strings, &manager);
    if (carrier == nullptr) {
      manager.Delete(kZrTypeString, strings, 1);
    } else {
      if (void* converted = manager.ConvertFrom(id, carrier, count)) {
        if (ZrString* back = manager.ConvertToZrStringOld(converted, id, count)) manager.Delete(kZrTypeString, back, 1);
        manager.Delete(id, converted, count);
      }
      delete carrier;
    }
  }
  return 0;
}
