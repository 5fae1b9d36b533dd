// The class map of a master dictionary as it is read from its internal
// record: any bytes are read into a map, which is empty after a refusal;
// what reads back writes in format 1, reads again to the same entries and
// writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrclmap.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"

namespace {

std::vector<unsigned char> Written(const ZrClassMapping& map, ZrTypeMgr* types) {
  MemFile file(0, 512);
  if (map.Write(file, 0, types) != 0) __builtin_trap();
  std::vector<unsigned char> bytes(static_cast<size_t>(file.GetSize()));
  if (!bytes.empty()) file.Get(bytes.data(), 0, file.GetSize());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  if (size > 0x100000) return 0;
  ZrClassMapping map;
  const int result = map.Read(data, static_cast<uint32_t>(size), &manager);
  if (result > 0) __builtin_trap();
  if (result < 0) {
    if (map.GetNum() != 0) __builtin_trap();
    return 0;
  }
  const std::vector<unsigned char> bytes = Written(map, &manager);
  ZrClassMapping again;
  if (again.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &manager) != 0) __builtin_trap();
  if (again.GetNum() != map.GetNum()) __builtin_trap();
  for (uint32_t i = 0; i < map.GetNum(); ++i) {
    ZrClassMappingEntry *a = nullptr, *b = nullptr;
    again.GetEntry(i, b);
    map.GetEntry(i, a);
    if (a->GetUniqueId().number != b->GetUniqueId().number || !(a->GetTypeName() == b->GetTypeName()))
      __builtin_trap();
  }
  if (Written(again, &manager) != bytes) __builtin_trap();
  return 0;
}
