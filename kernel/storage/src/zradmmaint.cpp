// The local administration's part of the maintenance that a base runs on
// its database: the names of the data file and of the new file a
// reorganisation writes, the disk-space check before one, and the
// recovery-suppressed flag of the root block. The storage-level work
// itself (filling the new file, re-indexing, packing, the checksum scan)
// answers -2999 until its layer replaces these operations.
#include <sys/stat.h>

#include "bks.h"
#include "zradminl.h"
#include "zrrbaccess.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"

namespace {

const int kNoDiskSpace = -2034;  // "There is no more space on disk."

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

int ZrLocalAdmin::CheckReorgDiskSpace() {
  ZrRootBlock* root = GetRootBlock();
  if (root == nullptr) return ERR_ZR_NOT_OPEN;
  const char* name = root->GetPhysicalName().StrGet();
  struct stat status {};
  if (name == nullptr || stat(name, &status) != 0) return ERR_ZR_NO_DATABASE_FILES;
  bksFreeDiskSpaceInfo info{};
  if (bksGetFreeDiskSpace(name, &info) != 0) return 0;
  return info.freeBytesAvailable >= static_cast<uint64_t>(status.st_size) ? 0 : kNoDiskSpace;
}

int ZrLocalAdmin::Reorg(const ZrParameterSet*, ZrIndexDataStreamContainer*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrLocalAdmin::ReIndex(const ZrParameterSet*, ZrIndexDataStreamContainer*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrLocalAdmin::UpdateIndex(const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrLocalAdmin::ListIndexDataStreams(ZrIndexDataStreamContainer*& streams) {
  streams = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrLocalAdmin::ScanDataFile(ZrIndexDataStreamContainer*, uint32_t& damaged) {
  damaged = 0;
  return ERR_ZR_NOT_IMPLEMENTED;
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
