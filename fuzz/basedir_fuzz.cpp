// The stored base directory of a database as it is read from its internal
// record: any bytes are read into a directory; what reads back writes again
// in the current format and reads to the same numbers and names.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrbasedir.h"
#include "zrtypemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  if (size > 0x100000) return 0;
  ZrBaseDirectoryImage image;
  if (ZrReadBaseDirectoryRecord(data, static_cast<uint32_t>(size), &manager, image) != 0) return 0;
  ZrBaseDirectory directory(10);
  if (directory.SetFromImage(image) != 0) {
    if (directory.GetNum() != 0) __builtin_trap();
    return 0;
  }
  std::vector<unsigned char> again;
  if (directory.WriteRecord(again, &manager) != 0) __builtin_trap();
  ZrBaseDirectoryImage reread;
  if (ZrReadBaseDirectoryRecord(again.data(), static_cast<uint32_t>(again.size()), &manager, reread) != 0)
    __builtin_trap();
  if (!reread.withVersions || reread.lastNumber != image.lastNumber || reread.entries.size() != image.entries.size())
    __builtin_trap();
  for (size_t i = 0; i < reread.entries.size(); ++i) {
    ZrDirectoryEntry* entry = nullptr;
    if (directory.GetByOffset(static_cast<short>(i), entry) != 0 || entry->GetNumber() != reread.entries[i].number ||
        !(entry->GetName() == reread.entries[i].name) || !(entry->GetServer() == reread.entries[i].server))
      __builtin_trap();
  }
  return 0;
}
