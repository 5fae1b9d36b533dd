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

void CheckRoundTrip(const ZrRevisionLogs& read, uint32_t offset) {
  MemFile file;
  const int32_t length = ZrStoreRevisionLog(read, offset, &Types(), 1, file);
  if (length < 0) __builtin_trap();
  const std::string bytes = Bytes(file, length);
  ZrRevisionLogs again;
  if (ZrParseRevisionLog(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(length), offset,
                         &Types(), 1, 0, again) != 0 ||
      again.entries.size() != read.entries.size())
    __builtin_trap();
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const ZrRevisionLog& a = read.entries[i];
    const ZrRevisionLog& b = again.entries[i];
    if (a.revision != b.revision || a.second != b.second || a.previous != b.previous || a.time.Compare(b.time) != 0)
      __builtin_trap();
  }
}

void CheckRoundTrip(const ZrUpdateLogs& read, uint32_t offset) {
  MemFile file;
  const int32_t length = ZrStoreUpdateLog(read, offset, &Types(), 1, file);
  if (length < 0) __builtin_trap();
  const std::string bytes = Bytes(file, length);
  ZrUpdateLogs again;
  if (ZrParseUpdateLog(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(length), offset,
                       &Types(), 1, 0, again) != 0 ||
      again.entries.size() != read.entries.size())
    __builtin_trap();
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const ZrUpdateLogEntry& a = read.entries[i];
    const ZrUpdateLogEntry& b = again.entries[i];
    if (a.revision != b.revision || a.code != b.code || a.classNumber != b.classNumber ||
        a.previousRevision != b.previousRevision || !(a.serviceName == b.serviceName) || !(a.indexName == b.indexName))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  ZrTypeMgr& types = Types();
  const uint32_t offset = data[0] % 16;
  ZrRevisionLogs revisions;
  if (ZrParseRevisionLog(data + 1, static_cast<uint32_t>(size - 1), offset, &types, 1, 0, revisions) == 0)
    CheckRoundTrip(revisions, offset);
  ZrUpdateLogs updates;
  if (ZrParseUpdateLog(data + 1, static_cast<uint32_t>(size - 1), offset, &types, 1, 0, updates) == 0)
    CheckRoundTrip(updates, offset);
  return 0;
}
