// The local administration's part of the maintenance that a base runs on
// its database: the names of the data file and of the new file a
// reorganisation writes, and the recovery-suppressed flag of the root block. The reorganisation and the
// re-index themselves are the maintenance layer's (zrreorg.cpp); the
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
const unsigned short kMaintenanceUpdate = 0x200;  // running mode and resource flag of an update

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

int ZrLocalAdmin::UpdateIndex(const ZrParameterSet*) {
  // Only inside a maintenance update: running mode 0x200, or a current
  // transaction resource that carries it.
  ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  if (base_ == nullptr || ((base_->GetRunningMode() & kMaintenanceUpdate) == 0 &&
                           (resource == nullptr || (resource->GetFlags() & kMaintenanceUpdate) == 0)))
    return 0;
  ZrClassDict* dictionary = base_->GetDictionary();
  ZrAdmin* dictionaryAdmin = dictionary != nullptr ? dictionary->GetAdmin() : nullptr;
  if (dictionaryAdmin == nullptr) return ERR_ZR_NOT_OPEN;
  // GetVersions answers the third version number, the version and the
  // revision, in this order.
  unsigned short stored[3] = {0, 0, 0}, wanted[3] = {0, 0, 0};
  int result = GetVersions(stored[0], stored[1], stored[2]);
  if (result < 0) return result;
  result = dictionaryAdmin->GetVersions(wanted[0], wanted[1], wanted[2]);
  if (result < 0) return result;
  if (stored[0] == wanted[0] && stored[1] == wanted[1] && stored[2] == wanted[2]) return 0;
  if (stored[2] == wanted[2]) {
    // Only the version numbers moved: both administrations record them.
    result = dictionaryAdmin->SetVersions(wanted[0], wanted[1], wanted[2], nullptr, nullptr);
    if (result >= 0) result = SetVersions(wanted[0], wanted[1], wanted[2], nullptr, nullptr);
    return result < 0 ? result : 0;
  }
  // A new revision: building the changed indexes and extents from the
  // dictionary's update logs needs the index description services.
  return ERR_ZR_NOT_IMPLEMENTED;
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
