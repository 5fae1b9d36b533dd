// The base directory of a local database as internal record 1 of its data
// file: stored through the replicator switch (and passed to the agents),
// read back into a memory file, with the directory lock of the request.
#include "zradminl.h"
#include "zrmemfile.h"
#include "zrrepswitch.h"
#include "zrsessioncodes.h"

namespace {
const uint16_t kBaseDirectoryRecord = 1;
}  // namespace

int ZrLocalAdmin::StoreBaseDirectory(MemFile* file, unsigned short mode) {
  if (file == nullptr || switch_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int result = switch_->StoreInternalRecord(file, static_cast<uint32_t>(file->GetSize()), kBaseDirectoryRecord, 1);
  if (result < 0) return result;
  return LockBaseDirectory(mode);
}

int ZrLocalAdmin::LoadBaseDirectory(MemFile* file, unsigned short mode) {
  if (file == nullptr || switch_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (switch_->GetInternalRecordId(kBaseDirectoryRecord) == 0) return 0;
  int result = LockBaseDirectory(mode);
  if (result < 0) return result;
  uint32_t length = 0;
  result = switch_->ReadInternalRecord(file, length, kBaseDirectoryRecord);
  if (result < 0) return result;
  return file->SetLogicalSize(static_cast<int32_t>(length)) == 0 ? 0 : ERR_ZR_OUT_OF_MEMORY;
}
