// The description sets of class descriptions: member, inherit, derived,
// member-parameter and index-description access, the link-state reset, the
// derived list rebuilt at activation and written back before a store, the
// purge marks, the search for references to purged classes, the assignment
// of a description with its parts, the ordered insertion of index member
// paths and the check of index names.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

// GetMemberId returns a reference, so the answer for a position without a member needs an object
// that outlives the call.
const ZrObjId kNullMemberId;
const uint16_t kMirroredAttribute = 0x80;
const uint16_t kMirrorSource = 0x100;
// Index names are compared over this many leading characters, and shorter names stay out of the
// comparison.
const unsigned kIndexNameSignificance = 23;

bool SameClassId(const ZrClassId& a, const ZrClassId& b) { return a.number == b.number && a.version == b.version; }

}  // namespace

// ---- Members

int ZrMetaClass::GetMember(ZrMember*& member, long position, ZrSeekMode mode) {
  ZrObject* element = nullptr;
  int result = members_.GetAt(&element, position, mode);
  member = static_cast<ZrMember*>(element);
  return result;
}

int ZrMetaClass::AppendMember(ZrMember* member) {
  int32_t state = member != nullptr ? member->GetLinkState() : ZR_MEMBER_FAILED;
  // The reset comes before the append and does not depend on its result. A member in link state 1,
  // 2 or 3 leaves the class's link state as it is; another state sends this class and its loaded
  // derived classes back to 0. A null member is judged as ZR_MEMBER_FAILED.
  if (state != 1 && state != 2 && state != 3) ResetLinkState();
  return members_.Append(member);
}

int ZrMetaClass::RemoveMember(ZrMember* member) { return members_.Remove(member); }

const ZrObjId& ZrMetaClass::GetMemberId(unsigned short position) {
  ZrObject* member = members_.ElementAt(position);
  return member != nullptr ? member->GetObjectId() : kNullMemberId;
}

// ---- Inherit entries

int ZrMetaClass::GetInherit(ZrInherit*& inherit, long position, ZrSeekMode mode) {
  ZrObject* element = nullptr;
  int result = inherits_.GetAt(&element, position, mode);
  inherit = static_cast<ZrInherit*>(element);
  return result;
}

int ZrMetaClass::AppendInherit(ZrInherit* inherit) { return inherits_.Append(inherit); }

int ZrMetaClass::RemoveInherit(ZrInherit* inherit) {
  int result = inherits_.Remove(inherit);
  // The entry is freed only once the set has given it up, so after a result of 0 the caller's
  // pointer is dead; after a failure the object still exists.
  if (result == 0) delete inherit;
  return result;
}

// ---- Derived classes

int ZrMetaClass::GetDerived(ZrMetaTypeHandle*& handle, long position) {
  handle = nullptr;
  // A negative position has to be refused before the cast, which would turn -1 into 4294967295.
  if (position < 0) return ERR_ZR_NOT_ALLOWED;
  int result = derived_.Get(static_cast<uint32_t>(position), &handle);
  // The end of the list is reported as ERR_ZR_NOT_ALLOWED, the code by which PreStore recognises
  // that its walk is complete.
  return result == ERR_ZR_NOT_FOUND ? ERR_ZR_NOT_ALLOWED : result;
}

int ZrMetaClass::GetDerived(ZrMetaClass*& cls, long position) {
  cls = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  int result = GetDerived(handle, position);
  if (result != 0) return result;
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  // An entry that exists but yields no class description gives ERR_ZR_NO_CLASS, so a caller can
  // tell it from the end of the list.
  return cls != nullptr ? 0 : ERR_ZR_NO_CLASS;
}

int ZrMetaClass::AppendDerived(ZrMetaTypeHandle* handle) {
  // Handles are compared by pointer, and one already listed counts as success. Appending the same
  // derived class again therefore neither duplicates it nor changes the order.
  for (uint32_t i = 0; i < derived_.GetCount(); ++i)
    if (*derived_.PtrElement(i) == handle) return 0;
  return derived_.Insert(derived_.GetCount(), &handle);
}

int ZrMetaClass::DeleteDerived(long position) {
  if (position < 0) return ERR_ZR_NOT_ALLOWED;
  int result = derived_.Delete(static_cast<uint32_t>(position), 0);
  return result == ERR_ZR_NOT_FOUND ? ERR_ZR_NOT_ALLOWED : result;
}

// ---- Member parameters

int ZrMetaClass::GetMemberParam(ZrMemberParam*& param, long position, ZrSeekMode mode) {
  const uint32_t gathered = gatheredCount_.load(std::memory_order_acquire);
  if (gathered != 0 && mode == ZrSTART && gathered == memberParams_.GetNum()) {
    param = position >= 0 && position < static_cast<long>(gathered) ? gathered_[position] : nullptr;
    return param != nullptr ? 0 : ERR_ZR_NOT_ALLOWED;
  }
  ZrObject* element = nullptr;
  int result = memberParams_.GetAt(&element, position, mode);
  param = static_cast<ZrMemberParam*>(element);
  return result;
}

void ZrMetaClass::PublishGathered() {
  const uint32_t count = memberParams_.GetNum();
  if (count == 0 || gatheredCount_.load(std::memory_order_acquire) != 0) return;
  std::unique_ptr<ZrMemberParam*[]> params(new (std::nothrow) ZrMemberParam*[count]);
  if (params == nullptr) return;  // the set serves
  for (uint32_t i = 0; i < count; ++i) params[i] = static_cast<ZrMemberParam*>(memberParams_.ElementAt(i));
  gathered_ = std::move(params);
  gatheredCount_.store(count, std::memory_order_release);
}

const ZrMemberPlan* ZrMetaClass::BuildMemberPlan() {
  std::lock_guard<std::mutex> hold(planLock_);
  const uint32_t generation = GetLinkGeneration();
  const ZrMemberPlan* current = plan_.load(std::memory_order_acquire);
  if (current != nullptr && current->generation == generation) return current;
  uint32_t count = 0;
  ZrMemberParam* const* params = GatheredParams(count);
  if (params == nullptr) return nullptr;
  std::unique_ptr<ZrMemberPlan> plan(new (std::nothrow) ZrMemberPlan);
  if (plan == nullptr) return nullptr;
  plan->steps.reset(new (std::nothrow) ZrMemberStep[count]);
  if (plan->steps == nullptr) return nullptr;
  plan->generation = generation;
  for (uint32_t i = 0; i < count; ++i) {
    ZrMemberParam* param = params[i];
    if (param == nullptr) break;  // the walks end there too
    ZrMember* member = param->GetMember();
    ZrTypeMember* typed = member != nullptr ? member->Cast2ZrTypeMember() : nullptr;
    ZrMemberStep& step = plan->steps[plan->count++];
    step.param = param;
    step.member = member;
    step.offset = param->GetOffset();
    step.position = param->GetPosition();
    step.basic = typed != nullptr;
    step.type = typed != nullptr ? typed->GetTypeId() : ZR_NOT_BASIC;
    step.count = member != nullptr && member->GetNumArrItems() != 0 ? member->GetNumArrItems() : 1;
    step.items = member != nullptr ? member->GetNumArrItems() : 0;
    step.skipped = param->Skipped();
    step.plain = !step.skipped && typed != nullptr && (param->GetFlags() & ZR_PARAM_OBJECT_PART) == 0 &&
                 typed->LoadsPlainly();
  }
  const ZrMemberPlan* published = plan.get();
  plans_.push_back(std::move(plan));
  plan_.store(published, std::memory_order_release);
  return published;
}

const ZrStepRoutines* ZrMemberPlan::BuildRoutines(const ZrTypeMgr& types) const {
  const ZrTypeDescriptor* const* table = types.Table();
  std::lock_guard<std::mutex> hold(routinesLock_);
  for (const std::unique_ptr<ZrStepRoutines>& kept : allRoutines_) {
    if (kept->table != table) continue;
    routines_.store(kept.get(), std::memory_order_release);
    return kept.get();
  }
  std::unique_ptr<ZrStepRoutines> routines(new (std::nothrow) ZrStepRoutines);
  if (routines == nullptr) return nullptr;
  routines->table = table;
  routines->construct.reset(new (std::nothrow) ZrTypeConstructFunc[count]);
  routines->build.reset(new (std::nothrow) ZrTypeConstructFunc[count]);
  routines->destruct.reset(new (std::nothrow) ZrTypeDestructFunc[count]);
  if (routines->construct == nullptr || routines->build == nullptr || routines->destruct == nullptr) return nullptr;
  routines->direct = true;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrMemberStep& step = steps[i];
    if (!step.basic || !ZrTypeMgr::IsValidType(step.type)) {
      routines->direct = false;
      break;
    }
    const ZrTypeDescriptor* descriptor = types.Descriptor(step.type);
    routines->build[i] = descriptor->construct;
    routines->construct[i] = descriptor->zeroMade != 0 ? nullptr : descriptor->construct;
    routines->destruct[i] = descriptor->zeroMade != 0 ? nullptr : descriptor->destruct;
  }
  const ZrStepRoutines* published = routines.get();
  allRoutines_.push_back(std::move(routines));
  routines_.store(published, std::memory_order_release);
  return published;
}

int ZrMetaClass::GetMemberParamOf(ZrMemberParam*& param, const ZrObjId& memberId) {
  param = nullptr;
  for (long i = 0;; ++i) {
    auto* candidate = static_cast<ZrMemberParam*>(memberParams_.ElementAt(i));
    // The null element marks the end of the set. Parameters whose member is null are passed over,
    // and param stays null when nothing matches.
    if (candidate == nullptr) return ERR_ZR_NOT_ALLOWED;
    ZrMember* member = candidate->GetMember();
    if (member != nullptr && member->GetObjectId() == memberId) {
      param = candidate;
      return 0;
    }
  }
}

// ---- Link-state reset

// The derived lists may lead back to a class already reset (lists rebuilt
// from stored ids, derived classes joined across sub-dictionaries): each
// class is reset once, so the walk ends.
static void ResetLinkStates(ZrMetaClass* cls, std::vector<ZrMetaClass*>& reset) {
  cls->SetLinkState(0);
  reset.push_back(cls);
  for (uint32_t i = cls->GetNumDerived(); i-- > 0;) {
    ZrMetaTypeHandle* handle = nullptr;
    if (cls->GetDerived(handle, static_cast<long>(i)) != 0 || handle == nullptr) continue;
    ZrMetaType* loaded = handle->GetLoaded();
    if (loaded == nullptr || std::find(reset.begin(), reset.end(), loaded) != reset.end()) continue;
    ZrMetaType* desc = handle->GetClassDesc();
    ZrMetaClass* derived = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
    if (derived != nullptr && std::find(reset.begin(), reset.end(), derived) == reset.end())
      ResetLinkStates(derived, reset);
  }
}

void ZrMetaClass::ResetLinkState() {
  std::vector<ZrMetaClass*> reset;
  ResetLinkStates(this, reset);
}

// ---- Activation and storing

void ZrMetaClass::Activate() {
  // The handles are rebuilt from the stored ids, so old entries must go first. Without a
  // dictionary the list stays empty and the attribute bits below are not touched.
  derived_.Clear();
  ZrClassDict* dict = GetDictionary();
  if (dict == nullptr) return;
  for (uint32_t i = 0; i < derivedIds_.GetNum(); ++i) {
    const auto* id = static_cast<const ZrClassId*>(derivedIds_.Element(i));
    ZrMetaTypeHandle* handle = nullptr;
    if (dict->GetHandle(handle, *id) < 0 || handle == nullptr) break;
    if (AppendDerived(handle) != 0) break;
  }
  if (ZrMasterDict* master = dict->GetMasterDict()) master->AppendDerivedClasses(this);
  // The 0x80 bit is derived from the 0x100 bit at each activation with a dictionary: 0x100 becomes
  // 0x180, while 0x80 alone becomes 0.
  if ((classAttr_ & kMirrorSource) != 0)
    classAttr_ |= kMirroredAttribute;
  else
    classAttr_ &= static_cast<uint16_t>(~kMirroredAttribute);
}

int ZrMetaClass::PreStore(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) {
  // The id list is written anew from the handle list, the reverse of what Activate does, so
  // changes made to the derived list in memory reach the store.
  derivedIds_.Clear();
  ZrClassDict* dict = GetDictionary();
  ZrMetaTypeHandle* handle = nullptr;
  for (long i = 0;; ++i) {
    int result = GetDerived(handle, i);
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result != 0) return result;
    // Only handles of this class's own dictionary are written, because Activate looks the ids up
    // in that dictionary alone. Handles with description number 0 are left out too.
    if (handle == nullptr || handle->GetDescId().number == 0 || handle->GetDictionary() != dict) continue;
    result = derivedIds_.Append(handle->GetOwnClassId());
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result != 0) return result;
  }
}

// ---- Purge marks

int ZrMetaClass::MarkDeleted() {
  // The result tells a fresh mark (1) from a repeated one (0); a repeated call leaves the bases
  // alone.
  if (IsMarkedDeleted()) return 0;
  attributes_ |= ZR_DESC_PURGED;
  // The id must be the one the bases' derived handles report, so the own handle's is preferred and
  // classId_ serves only when there is no handle.
  const ZrClassId& own = ownHandle_ != nullptr ? ownHandle_->GetDescId() : classId_;
  for (long i = 0;; ++i) {
    ZrInherit* inherit = nullptr;
    if (GetInherit(inherit, i, ZrSTART) != 0) break;
    ZrMetaTypeHandle* baseHandle = inherit->GetBaseHandle();
    ZrMetaType* base = baseHandle != nullptr ? baseHandle->GetClassDesc() : nullptr;
    if (base == nullptr) continue;
    if (ZrMetaPersClass* persistent = base->Cast2ZrMetaPersClass()) {
      ZrMetaTypeHandle* derived = nullptr;
      for (long j = 0; persistent->GetDerived(derived, j) == 0; ++j) {
        if (derived != nullptr && SameClassId(derived->GetDescId(), own)) {
          persistent->DeleteDerived(j);
          // At most one entry is removed per base, and the walk ends at once because the deletion
          // has changed the list it was reading.
          break;
        }
      }
    }
    // The flag is set on each base whose description is available, even if it is no
    // ZrMetaPersClass or did not list this class.
    base->SetAttributes(base->GetAttributes() | ZR_DESC_DERIVED_CHANGED);
  }
  return 1;
}

int ZrMetaClass::FindDeletedReference(ZrMetaType*& out) {
  // Bases are searched before members. The result is 1 with the purged description in out, 0 when
  // none is found, or an error code; out is written only in the first case.
  for (long i = 0;; ++i) {
    ZrInherit* inherit = nullptr;
    if (GetInherit(inherit, i, ZrSTART) != 0) break;
    ZrMetaTypeHandle* baseHandle = inherit->GetBaseHandle();
    ZrMetaType* base = baseHandle != nullptr ? baseHandle->GetClassDesc() : nullptr;
    if (base == nullptr) return ERR_ZR_NO_CLASS;
    if (base->IsMarkedDeleted()) {
      out = base;
      return 1;
    }
  }
  for (long i = 0;; ++i) {
    ZrMember* member = nullptr;
    if (GetMember(member, i, ZrSTART) != 0) return 0;
    ZrMetaType* linked = member->GetLinkedDesc();
    if (linked == nullptr) {
      // A missing linked description is accepted for a type member or a transient member. For
      // other members the search cannot give a reliable answer, so it stops with an error.
      if (member->Cast2ZrTypeMember() == nullptr && (member->GetModifier() & ZR_MOD_TRANSIENT) == 0)
        return ERR_ZR_NO_CLASS;
      continue;
    }
    if (linked->IsMarkedDeleted()) {
      out = linked;
      return 1;
    }
  }
}

// ---- Assignment with the parts

int ZrMetaClass::AssignAll(ZrBase* base) {
  int result = Assign(base, nullptr);
  if (result < 0) return result;
  members_.Assign(base, nullptr);
  inherits_.Assign(base, nullptr);
  for (ZrDictSet* set : {static_cast<ZrDictSet*>(&inherits_), static_cast<ZrDictSet*>(&members_)}) {
    for (long i = 0;; ++i) {
      ZrObject* part = set->ElementAt(i);
      if (part == nullptr) break;
      const ZrObjId& id = part->GetObjectId();
      // A part is skipped only if it has both a base and a non-zero id. An id with low 5 and high
      // 0 counts as assigned, but without a base the part is still assigned here.
      if (part->GetBase() != nullptr && !(id.low == 0 && id.high == 0)) continue;
      result = part->Assign(base, nullptr);
      // ERR_ZR_NOT_ALLOWED from a part does not stop the loop. Another negative result does, and
      // parts handled before it stay assigned.
      if (result < 0 && result != ERR_ZR_NOT_ALLOWED) return result;
    }
  }
  return 0;
}

// ---- Index descriptions and index member paths

int ZrMetaPersClass::GetIdxDesc(ZrIndexDesc*& desc, long position, ZrSeekMode mode) {
  return idxDescs_.Get(&desc, position, mode);
}

int ZrMetaPersClass::AppendIdxDesc(ZrIndexDesc* desc) { return idxDescs_.Append(desc); }

int ZrMetaPersClass::RemoveIdxDesc() { return idxDescs_.Delete(1); }

int ZrMetaPersClass::GetIndexMP(ZrIndexMP*& path, long position) {
  ZrObject* element = nullptr;
  int result = indexMPs_.GetAt(&element, position, ZrSTART);
  path = static_cast<ZrIndexMP*>(element);
  return result;
}

int ZrMetaPersClass::FindIndexMP(ZrIndexMP*& path, ZrMember* const* member, ZrString& service) {
  return indexMPs_.FindMemberPath(path, member, service);
}

int ZrMetaPersClass::InsertIndexMP(ZrIndexMP* path) {
  // The search runs backwards through the trailing paths of the same class and stops at another
  // class or at a number not above the new one. With numbers 1, 2, 4, 5 of one class and a new 3,
  // before falls from 4 to 2, between 2 and 4. Equal numbers keep their order of insertion.
  long before = static_cast<long>(indexMPs_.GetNum());
  while (before > 0) {
    auto* last = static_cast<ZrIndexMP*>(indexMPs_.ElementAt(before - 1));
    if (last == nullptr || last->GetClass() != path->GetClass() ||
        last->GetLogicalIndexNumber() <= path->GetLogicalIndexNumber())
      break;
    --before;
  }
  if (before == static_cast<long>(indexMPs_.GetNum())) return indexMPs_.Append(path);
  // Insert is given no absolute position, so Seek must set the place first; if it fails, the path
  // is not inserted.
  int result = indexMPs_.Seek(before, ZrSTART);
  return result != 0 ? result : indexMPs_.Insert(path, 0);
}

int ZrMetaPersClass::CheckIndexNames() {
  std::vector<const char*> longNames;
  for (long i = 0;; ++i) {
    ZrObject* element = nullptr;
    int result = idxDescs_.GetAt(&element, i, ZrSTART);
    if (result == ERR_ZR_NOT_ALLOWED) break;
    if (result != 0) return result;
    auto* desc = static_cast<ZrIndexDesc*>(element);
    // Descriptions with a service name are exempt. A name of exactly 23 characters takes part, one
    // of 22 does not.
    if (!desc->GetServiceName().IsEmpty() || desc->GetIndexName().Len() < kIndexNameSignificance) continue;
    longNames.push_back(desc->GetIndexName().StrGet());
  }
  // Writing i + 1 < size() avoids size() - 1, which would wrap round for an empty list. Two names
  // that first differ at character 24 clash; a difference at character 23 keeps them apart.
  for (size_t i = 0; i + 1 < longNames.size(); ++i)
    for (size_t j = i + 1; j < longNames.size(); ++j)
      if (std::strncmp(longNames[i], longNames[j], kIndexNameSignificance) == 0) return ERR_ZR_INDEX_NAME_CLASH;
  return 0;
}
