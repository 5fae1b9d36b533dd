// Fuzz target of the readers of a dictionary's stored revision and update
// logs: any record bytes, read from every offset the first byte picks; what
// was read, written again and read back, must come back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zrdictvers.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"

namespace {

ZrTypeMgr& Types() {
  static ZrTypeMgr types(5);
  return types;
}

std::string Bytes(MemFile& file, int32_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  if (length > 0) file.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, length);
  return bytes;
}

// The wide form stores a previous revision of 0xFFFF as the revision less one.
bool Same(const ZrRevisionLog& a, const ZrRevisionLog& b) {
  const uint16_t previous = a.previous == 0xFFFF ? static_cast<uint16_t>(a.revision - 1) : a.previous;
  return a.revision == b.revision && a.second == b.second && previous == b.previous && a.time.Compare(b.time) == 0;
}

bool Same(const ZrUpdateLogEntry& a, const ZrUpdateLogEntry& b) {
  return a.revision == b.revision && a.code == b.code && a.classNumber == b.classNumber &&
         a.previousRevision == b.previousRevision && a.serviceName == b.serviceName && a.indexName == b.indexName;
}

// Writes the entries read in the wide form, reads them back and traps on
// any difference.
template <typename Logs, typename Store, typename Parse>
void CheckRoundTrip(const Logs& read, uint32_t offset, Store store, Parse parse) {
  MemFile file;
  const int32_t length = store(read, offset, &Types(), 1, 2325, file);
  if (length < 0) __builtin_trap();
  const std::string bytes = Bytes(file, length);
  Logs again;
  if (parse(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(length), offset, &Types(), 1,
            0, again) != 0 ||
      again.entries.size() != read.entries.size())
    __builtin_trap();
  for (size_t i = 0; i < read.entries.size(); ++i)
    if (!Same(read.entries[i], again.entries[i])) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  ZrTypeMgr& types = Types();
  const uint32_t offset = data[0] % 16;
  ZrRevisionLogs revisions;
  if (ZrParseRevisionLog(data + 1, static_cast<uint32_t>(size - 1), offset, &types, 1, 0, revisions) == 0)
    CheckRoundTrip(revisions, offset, ZrStoreRevisionLog, ZrParseRevisionLog);
  ZrUpdateLogs updates;
  if (ZrParseUpdateLog(data + 1, static_cast<uint32_t>(size - 1), offset, &types, 1, 0, updates) == 0)
    CheckRoundTrip(updates, offset, ZrStoreUpdateLog, ZrParseUpdateLog);
  return 0;
}
