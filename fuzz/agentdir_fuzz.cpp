// Stored agent directories (internal record 7 as the data file holds it):
// any bytes are loaded; what loads stores again and loads back the same.
#include <cstddef>
#include <cstdint>

#include "zrmemfile.h"
#include "zrrepldir.h"
#include "zrtypemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  // The comma expression installs the manager as the default during the static's initialisation,
  // so this happens once per process and before the first directory is loaded.
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  // The limit of 1 MiB also keeps the casts to int32_t below in range.
  if (size > 0x100000) return 0;
  MemFile record;
  if (record.SizeSet(static_cast<int32_t>(size)) != 0) return 0;
  if (size != 0) record.Put(data, 0, static_cast<int32_t>(size));
  ZrReplicatorDirectory directory(nullptr);
  if (directory.LoadImage(record, static_cast<uint32_t>(size)) != 0) {
    // A refused image must leave the directory empty, with no descriptors and an agent counter of
    // 0, not half loaded.
    if (directory.GetCount() != 0 || directory.GetAgentIdCounter() != 0) __builtin_trap();
    return 0;
  }
  MemFile stored;
  uint32_t length = 0;
  if (directory.StoreImage(stored, length) != 0) return 0;
  if (length < ZrReplicatorDirectory::kImageSize) __builtin_trap();
  ZrReplicatorDirectory reloaded(nullptr);
  if (reloaded.LoadImage(stored, length) != 0 || reloaded.GetCount() != directory.GetCount() ||
      reloaded.GetAgentIdCounter() != directory.GetAgentIdCounter())
    __builtin_trap();
  for (int index = 0; index < directory.GetCount(); ++index) {
    ZrReplicatorDesc* first = nullptr;
    ZrReplicatorDesc* second = nullptr;
    directory.GetDescriptor(index, first);
    reloaded.GetDescriptor(index, second);
    // Both pointers start as null, so a descriptor that could not be fetched traps here just like
    // one that differs.
    if (first == nullptr || second == nullptr || !(*first == *second)) __builtin_trap();
  }
  return 0;
}
