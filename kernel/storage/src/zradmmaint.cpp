// The local administration's part of the maintenance that a base runs on
// its database: the names of the data file and of the new file a
// reorganisation writes, and the recovery-suppressed flag of the root block. The reorganisation, the
// re-index and the update themselves are the maintenance layer's (zrreorg.cpp, zrindexbuild.cpp); the
// checksum scan answers -2999 until its layer replaces it.
#include <sys/stat.h>

#include "bks.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrrbaccess.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrtrares.h"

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
