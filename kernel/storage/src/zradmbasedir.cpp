// The internal records of a local database's data file, stored through the
// replicator switch and read back into a memory file whole, record header
// first (the block store writes its header over the first bytes, so the
// content begins after the header length); among them the base directory
// as internal record 1, passed to the agents, with the directory lock of
// the request.
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuflst.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrrepswitch.h"
#include "zrsessioncodes.h"
#include "zrtrares.h"

namespace {
const uint16_t kBaseDirectoryRecord = 1;
// The model bit of a resource whose nested levels keep their internal
// records until the outermost commit.
const uint32_t kModelDefersInternalRecords = 0x20;
}  // namespace

int ZrLocalAdmin::DeferringQueue(uint32_t modelBit, Resource& resource, ZrStoreDeleteQueue*& queue) {
  queue = nullptr;
  resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  if (resource == nullptr || resource->GetLevelCount() == 0 || (resource->GetModelFlags() & modelBit) == 0) return 0;
  // A shadow batch's level writes its collected work in one batch and
  // keeps nothing in the queue: its work is done at once, as without the
  // bit.
  if (resource->IsInShadowBatch() != 0) return 0;
  queue = resource->GetStoreDeleteQueue();
  return queue != nullptr ? 1 : ERR_ZR_INTERNAL;
}

int ZrLocalAdmin::StoreInternalRecord(MemFile* file, unsigned short type) {
  if (file == nullptr || switch_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Inside a deferring level the record goes to the level's queue (which
  // takes the file's contents over): merged into the parent at a nested
  // commit, dropped at an abort, written by the outermost commit inside
  // its storage transaction.
  Resource resource = nullptr;
  ZrStoreDeleteQueue* queue = nullptr;
  const int deferred = DeferringQueue(kModelDefersInternalRecords, resource, queue);
  if (deferred < 0) return deferred;
  if (deferred > 0) {
    const uint32_t length = static_cast<uint32_t>(file->GetSize());
    return queue->AddStoreInternalRecord(static_cast<int32_t>(resource->GetLevelCount()), *file, length, type);
  }
  return switch_->StoreInternalRecord(file, static_cast<uint32_t>(file->GetSize()), type, 0);
}

int ZrLocalAdmin::LoadInternalRecord(MemFile* file, unsigned short type) {
  if (file == nullptr || switch_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  uint32_t length = 0;
  int result = switch_->ReadInternalRecord(file, length, type);
  if (result < 0) return result;
  return file->SetLogicalSize(static_cast<int32_t>(length)) == 0 ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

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
  return LoadInternalRecord(file, kBaseDirectoryRecord);
}
