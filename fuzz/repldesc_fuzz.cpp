// Stored replication descriptions as they come from a peer or the agent
// directory: restore and replicator descriptions loaded from any bytes in
// both byte orders.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "zrimage.h"
#include "zrmemfile.h"
#include "zrrepldesc.h"
#include "zrtypemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  MemFile file;
  if (file.SizeSet(static_cast<int32_t>(size)) != 0) return 0;
  if (size != 0) file.Put(data, 0, static_cast<int32_t>(size));
  for (unsigned char format : {kZrFormatNative, kZrFormatMsbFirst}) {
    file.Seek(0, 0, nullptr);
    ZrReplicatorDesc descriptor(1);
    if (descriptor.LoadFromData(file, format) == 0) {
      // What loads stores again and loads back equal.
      MemFile again;
      descriptor.StoreToData(again, format);
      again.Seek(0, 0, nullptr);
      ZrReplicatorDesc reloaded(1);
      if (reloaded.LoadFromData(again, format) != 0 || !(reloaded == descriptor)) __builtin_trap();
    }
    file.Seek(0, 0, nullptr);
    ZrRestoreDesc restore(1);
    restore.LoadFromData(file, format);
  }
  return 0;
}
