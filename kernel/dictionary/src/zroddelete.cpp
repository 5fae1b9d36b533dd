// What the class list does about descriptions that a schema modification
// deletes: the check that no valid description still refers to a marked
// one, the pass that removes the marked descriptions with their indexes,
// the removal of old versions, the index descriptions dropped by added
// versions, and what the list keeps after a commit or undoes after an
// abort of the modification.
#include <cstdio>
#include <new>
#include <string>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrdictsteps.h"
#include "zridxdesc.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

// The class name, followed by "(version)" for versions other than 0.
ZrString NamedVersion(ZrMetaType* desc) {
  std::string text = desc->GetName().StrGet() != nullptr ? desc->GetName().StrGet() : "";
  if (desc->GetClassId().version != 0) {
    // Room for any 32-bit number with its sign and parentheses. Version 2 of Order gives
    // "Order(2)", version 0 just "Order".
    char version[16];
    std::snprintf(version, sizeof version, "(%d)", desc->GetClassId().version);
    text += version;
  }
  return ZrString(text.c_str());
}

}  // namespace

int ZrMetaClasses::CheckDeletedReferences() {
  // Step 1.
  if ((modificationMarks_ & 0x1) == 0) return 1;
  // Step 2.
  int answer = 1;
  for (uint32_t position = 0; position < GetNumEntries(); ++position) {
    ZrMetaClEntry* entry = nullptr;
    if (GetEntry(position, entry, nullptr) != 0 || entry == nullptr) break;
    for (ZrMetaTypeHandle* handle = entry->newest; handle != nullptr; handle = handle->GetNext()) {
      // Linked, so that its members name the descriptions they refer to.
      int error = 0;
      ZrMetaType* desc = handle->GetClassPtr(error, 2);
      if (desc == nullptr) return error < 0 ? error : ERR_ZR_NO_CLASS;
      if (desc->IsMarkedDeleted()) continue;
      ZrMetaType* marked = nullptr;
      // Only a positive answer names a reference; any other answer means
      // that the description refers to nothing marked.
      int found = desc->FindDeletedReference(marked);
      if (found > 0 && marked != nullptr) {
        dict_->GetLinkErrorMgr()->AddRefToDelDescError(ERR_ZR_REF_TO_DELETED, NamedVersion(desc),
                                                      NamedVersion(marked));
        answer = 0;
        break;
      }
    }
  }
  return answer;
}

int ZrMetaClasses::DeleteMarked() {
  // Step 1.
  if ((modificationMarks_ & 0x1) == 0) return 0;
  ZrDictSteps& steps = ZrGetDictSteps();
  // Step 2.
  for (uint32_t position = 0; position < GetNumEntries();) {
    ZrMetaClEntry* entry = nullptr;
    if (GetEntry(position, entry, nullptr) != 0 || entry == nullptr) break;
    bool entryGone = false;
    for (ZrMetaTypeHandle* handle = entry->newest; handle != nullptr && !entryGone;) {
      ZrMetaTypeHandle* older = handle->GetNext();
      int error = 0;
      ZrMetaType* desc = handle->GetClassPtr(error, 0);
      if (desc == nullptr) desc = handle->GetClassPtr(error, 1);
      if (desc == nullptr) return error < 0 ? error : ERR_ZR_NO_CLASS;
      if (!desc->IsMarkedDeleted()) {
        handle = older;
        continue;
      }
      // Step 3: the indexes no other version shares, then the aliases of
      // the class.
      if (ZrMetaPersClass* cls = desc->Cast2ZrMetaPersClass()) {
        for (long i = 0; i < static_cast<long>(cls->GetNumIdxDescs()); ++i) {
          ZrIndexDesc* index = nullptr;
          if (cls->GetIdxDesc(index, i, ZrSTART) != 0 || index == nullptr) break;
          if (index->GetLinkCount() > 1) continue;
          error = steps.Delete(index, static_cast<ZrDepthMode>(0));
          ZrIdxDesc* definition = index->GetDesc();
          if (error >= 0 && definition != nullptr && definition->GetLinkCount() <= 1)
            error = steps.Delete(definition, static_cast<ZrDepthMode>(1));
          if (error < 0) return error;
        }
        error = dict_->DeleteClassAliases(cls);
        if (error < 0) return error;
      }
      // Step 4.
      error = steps.Delete(desc, static_cast<ZrDepthMode>(1));
      if (error < 0) return error;
      const ZrString name = entry->name;
      const bool last = entry->versions <= 1;
      ZrMetaTypeHandle* taken = nullptr;
      error = Unchain(handle->GetOwnClassId(), taken, 1);
      if (error < 0) return error;
      taken->UnloadClassDesc(static_cast<ZrDepthMode>(0));
      // Step 5.
      auto* deleted = new (std::nothrow) ZrTmpDelHandlesEntry;
      if (deleted == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      deleted->handle = taken;
      deleted->name = name;
      deletedHandles_.push_back(deleted);
      entryGone = last;
      handle = older;
    }
    if (!entryGone) ++position;
  }
  // Step 7.
  ZrRevisionLog* record = GetBranchRevisionLog(0, GetNumBranches() == 0 ? 1 : 0);
  if (record != nullptr) record->second |= ZR_REV_JOINED;
  return 0;
}

// Deletes every version but the newest of each persistent class from the store. Their handles stay
// in the chain.
int ZrMetaClasses::PurgeOldVersions() {
  ZrDictSteps& steps = ZrGetDictSteps();
  for (uint32_t position = 0; position < GetNumEntries(); ++position) {
    ZrMetaClEntry* entry = nullptr;
    if (GetEntry(position, entry, nullptr) != 0 || entry == nullptr) break;
    if (entry->newest == nullptr) continue;
    int error = 0;
    ZrMetaType* newest = entry->newest->GetClassPtr(error, 1);
    if (newest == nullptr) return error < 0 ? error : ERR_ZR_NO_CLASS;
    ZrMetaPersClass* newestClass = newest->Cast2ZrMetaPersClass();
    ZrIndexDesc* newestFirst = nullptr;
    // The newest version's first index serves to recognise a shared index list. Without an index
    // nothing can be shared.
    if (newestClass != nullptr && newestClass->GetIdxDesc(newestFirst, 0, ZrSTART) != 0) newestFirst = nullptr;
    for (ZrMetaTypeHandle* handle = entry->newest->GetNext(); handle != nullptr; handle = handle->GetNext()) {
      ZrMetaType* desc = handle->GetClassPtr(error, 1);
      if (desc == nullptr) return error < 0 ? error : ERR_ZR_NO_CLASS;
      ZrMetaPersClass* cls = desc->Cast2ZrMetaPersClass();
      if (cls == nullptr) continue;
      cls->IndexMPs().Clear();
      ZrIndexDesc* first = nullptr;
      if (newestFirst != nullptr && cls->GetIdxDesc(first, 0, ZrSTART) == 0 && first == newestFirst) {
        // The index descriptions are the newest version's: they stay.
        cls->IdxDescs().Clear();
        error = steps.Store(cls, static_cast<ZrDepthMode>(0));
        if (error < 0) return error;
      }
      error = steps.Delete(cls, static_cast<ZrDepthMode>(1));
      if (error < 0) return error;
    }
  }
  return 0;
}

int ZrMetaClasses::RegisterIndexDescDeletion(ZrObject* indexDesc) {
  if (indexDesc == nullptr) return 0;
  // Each description is held once, otherwise DeleteRegisteredIndexDescs would delete it twice.
  for (ZrObject* registered : idxDescsToDelete_) {
    if (registered != indexDesc) continue;
    // Registered again while only the set refers to it.
    if (indexDesc->GetLinkCount() == 1) indexDesc->Remember();
    return 0;
  }
  if (idxDescsToDelete_.capacity() == 0) idxDescsToDelete_.reserve(100);
  idxDescsToDelete_.push_back(indexDesc);
  return 0;
}

int ZrMetaClasses::DeleteRegisteredIndexDescs(int depth) {
  ZrDictSteps& steps = ZrGetDictSteps();
  int result = 0;
  // Each description leaves the set before it is deleted, so the set ends up empty even after
  // failures. The first error is the one returned: -5 followed by -7 gives -5.
  while (!idxDescsToDelete_.empty()) {
    ZrObject* desc = idxDescsToDelete_.back();
    idxDescsToDelete_.pop_back();
    int error = steps.Delete(desc, static_cast<ZrDepthMode>(depth));
    if (error < 0 && result == 0) result = error;
  }
  return result;
}

int ZrMetaClasses::CommitModification() {
  for (ZrTmpDelHandlesEntry* deleted : deletedHandles_) {
    // The handles are moved to retired_, not freed. Only the temporary records are deleted.
    retired_.push_back(deleted->handle);
    delete deleted;
  }
  deletedHandles_.clear();
  // Added handles are merely forgotten here. They remain in the class list as regular versions.
  addedHandles_.clear();
  SetBranches(nullptr);
  currentBranch_ = -1;
  UnloadAllClassDesc(0);
  modificationMarks_ = 0;
  return 0;
}

int ZrMetaClasses::AbortModification() {
  // Step 1: the deleted handles come back.
  for (ZrTmpDelHandlesEntry* deleted : deletedHandles_) {
    ZrString* name = nullptr;
    int error = InsertHandle(deleted->handle, name);
    if (error == 0 && name != nullptr && name->IsEmpty()) *name = deleted->name;
    if (error == 0) {
      flags_ &= static_cast<uint16_t>(~0x6);
    } else if (error < 0) {
      FreeUnchained(deleted->handle);
    } else {
      delete deleted->handle;
    }
    delete deleted;
  }
  deletedHandles_.clear();
  // Step 2: the added handles go.
  for (ZrMetaTypeHandle* added : addedHandles_) {
    ZrMetaTypeHandle* taken = nullptr;
    if (Unchain(added->GetOwnClassId(), taken, 1) != 0 || taken == nullptr) continue;
    delete taken;
  }
  addedHandles_.clear();
  // Step 3.
  UnloadAllClassDesc(1);
  SetBranches(nullptr);
  currentBranch_ = -1;
  modificationMarks_ = 0;
  return 0;
}
