// The local administration's part of the maintenance that a base runs on
// its database: the names of the data file and of the new file a
// reorganisation writes, the recovery-suppressed flag of the root block and the scan of the data file
// for records whose checksum fails. The reorganisation, the re-index and the update themselves are the
// maintenance layer's (zrreorg.cpp, zrindexbuild.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "adam.h"
#include "bks.h"
#include "bkserrcodes.h"
#include "blk.h"
#include "blkscan.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrexcept.h"
#include "zridxstr.h"
#include "zrmemfile.h"
#include "zrbuckl.h"
#include "zrmgr.h"
#include "zrrbaccess.h"
#include "zrrecrefs.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrtrares.h"

namespace {

const int kNoDiskSpace = -2034;  // "There is no more space on disk."
const int kStopped = -2000;      // the base's callbacks stopped the scan
const uint32_t kUnreportedLimit = 32;
const int kNoIndexService = -2099;

}  // namespace

int ZrLocalAdmin::GetReorgFileNames(ZrString& existing, ZrString& created) const {
  ZrRootBlock* root = GetRootBlock();
  auto* second = secondRootBlock_ != nullptr ? static_cast<ZrRootBlockAccess*>(secondRootBlock_)->GetRootBlock()
                                             : nullptr;
  if (root == nullptr || second == nullptr) return 0;
  existing = root->GetPhysicalName();
  created = second->GetPhysicalName();
  return 1;
}

// ---- The references of damaged records

ZrRecordReferences::~ZrRecordReferences() {
  for (auto& entry : entries_) delete entry.second.ref;
}

int ZrRecordReferences::AddData(const ZrRef& ref, ZrIndexDataStream* stream) {
  const uint32_t record = ref.id.base;
  if (entries_.count(record) != 0) return ERR_ZR_NOT_ALLOWED;
  auto* copy = new (std::nothrow) ZrRef(ref);
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  entries_[record] = Entry{copy, stream};
  order_.push_back(record);
  return 0;
}

int ZrRecordReferences::RemoveData(const ZrRef& ref, ZrIndexDataStream*& stream) {
  stream = nullptr;
  auto it = entries_.find(ref.id.base);
  if (it == entries_.end()) return ERR_ZR_NOT_ALLOWED;
  stream = it->second.stream;
  delete it->second.ref;
  order_.erase(std::find(order_.begin(), order_.end(), it->first));
  entries_.erase(it);
  return 0;
}

int ZrRecordReferences::FindData(const ZrRef& ref, ZrIndexDataStream*& stream) {
  auto it = entries_.find(ref.id.base);
  stream = it != entries_.end() ? it->second.stream : nullptr;
  return it != entries_.end() ? 0 : ERR_ZR_NOT_ALLOWED;
}

ZrRef* ZrRecordReferences::GetData(unsigned long position) const {
  return position < order_.size() ? entries_.at(order_[position]).ref : nullptr;
}

ZrRef* ZrRecordReferences::GetData(const ZrRef& ref) const {
  auto it = entries_.find(ref.id.base);
  return it != entries_.end() ? it->second.ref : nullptr;
}

unsigned long ZrRecordReferences::GetNumData() const { return static_cast<unsigned long>(order_.size()); }

// An empty container of record references. The kernel makes it, not the
// index service, so that the base may keep it past the close of this open
// (a reorganisation reads it in a later one).
int ZrLocalAdmin::ListIndexDataStreams(ZrIndexDataStreamContainer*& streams) {
  streams = new (std::nothrow) ZrRecordReferences;
  return streams != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

int ZrLocalAdmin::GetIndexDataStreams(ZrIndexDataStreamContainer*& streams) {
  streams = nullptr;
  if (GetZrMgr() == nullptr || indexServices_ == nullptr) return kNoIndexService;
  return ListIndexDataStreams(streams);
}

// The root class's extent holds every object under the record it is
// stored in: its walk names the object of each damaged record. A
// dictionary without the root class has no such extent, and the records
// keep the references the scan gave them.
int ZrLocalAdmin::LookUpRecordReferences(ZrIndexDataStreamContainer* streams) {
  auto* references = dynamic_cast<ZrRecordReferences*>(streams);
  if (references == nullptr || references->GetNumData() == 0) return 0;
  ZrMgr* registry = GetZrMgr();
  if (registry == nullptr) return ERR_ZR_NOT_OPEN;
  ZrBucket* bucket = nullptr;
  const int found = registry->GetBucket(ZrClassId(0, 0), bucket, 1);
  if (found == ERR_ZR_CLASS_UNUSABLE) return 0;
  if (found < 0) return found;
  auto* root = dynamic_cast<ZrLocalBucket*>(bucket);
  return root != nullptr ? root->FindExtentRefs(nullptr, *references) : 0;
}

// Every record of the data file is read in the order of the file; one whose
// checksum fails is counted and handed to the container as a reference
// whose object number is the record's number. The progress goes to the
// base's exception object whenever the percentage changes and after 32 records
// without a report; a stop from them ends the scan with -2000.
int ZrLocalAdmin::ScanDataFile(ZrIndexDataStreamContainer* container, uint32_t& damaged) {
  damaged = 0;
  ZrRootBlock* root = GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  if (data == nullptr || data->GetBlkh() == nullptr) return ERR_ZR_NOT_OPEN;
  blkh_t* blkh = data->GetBlkh();
  const auto kind = static_cast<uint8_t>((data->GetFlags() & BLK_KIND_CLASSES) | BLK_KIND_USER);
  ZrExcept* progress = base_ != nullptr ? base_->GetExcept() : nullptr;
  BlkStateParam* state = nullptr;
  uint32_t total = 1;
  if (data->Status(nullptr, state) >= 0 && state != nullptr)
    total = state->highest != 0 ? state->highest : 1;
  if (state != nullptr) data->FreeParam(state);
  ADAMIterator records(nullptr, data, kind);
  MemFile record(1024, 512);
  int reported = -1;
  uint32_t unreported = 0;
  for (;;) {
    int next = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      next = records.Next();
    }
    if (next == BKS_END_OF_FILE) break;
    if (next < 0) return MapStorageCode(next);
    const uint32_t id = records.id;
    const uint64_t share = static_cast<uint64_t>(id) * 100 / total;
    const int percent = share > 100 ? 100 : static_cast<int>(share);
    if (percent != reported || ++unreported >= kUnreportedLimit) {
      reported = percent;
      unreported = 0;
      if (progress != nullptr && progress->ActionPending(static_cast<short>(percent)) != 0) return kStopped;
    }
    uint32_t length = 0;
    int read = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      read = BlkMfRead(blkh, id, length, &record, kind, nullptr, nullptr, nullptr);
    }
    if (read != BLK_CHECKSUM) continue;
    ++damaged;
    if (container != nullptr) {
      ZrRef ref;
      ref.id.base = id;
      const int added = container->AddData(ref, nullptr);
      if (added < 0 && added != ERR_ZR_NOT_ALLOWED) return added;
    }
  }
  if (progress != nullptr && progress->ActionPending(100) != 0) return kStopped;
  return 0;
}

int ZrLocalAdmin::SetRecoverySuppressed(unsigned short on) {
  ZrRootBlock* root = GetRootBlock();
  if (root == nullptr) return ERR_ZR_NOT_OPEN;
  if (on != 0)
    root->SetFlags(ZR_ROOT_NO_RECOVERY);
  else
    root->ClearFlags(ZR_ROOT_NO_RECOVERY);
  return root->Flush();
}

unsigned short ZrLocalAdmin::IsRecoverySuppressed() const {
  ZrRootBlock* root = GetRootBlock();
  return root != nullptr && (root->GetFlags() & ZR_ROOT_NO_RECOVERY) != 0 ? 1 : 0;
}
