// Fuzz target of the readers of a dictionary's stored revision and update
// logs: any record bytes, read from every offset the first byte picks.
#include <cstddef>
#include <cstdint>

#include "zrdictvers.h"
#include "zrtypemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  static ZrTypeMgr types(5);
  const uint32_t offset = data[0] % 16;
  ZrRevisionLogs revisions;
  ZrParseRevisionLog(data + 1, static_cast<uint32_t>(size - 1), offset, &types, 1, 0, revisions);
  ZrUpdateLogs updates;
  ZrParseUpdateLog(data + 1, static_cast<uint32_t>(size - 1), offset, &types, 1, 0, updates);
  return 0;
}
