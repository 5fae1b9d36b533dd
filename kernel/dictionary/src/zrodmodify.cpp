// The least of a schema modification that a new dictionary and new classes
// need: the begin worker over the dictionary's registry session, a
// description made from a static one, the add of a class that the
// dictionary does not hold yet, and the end worker that links, prepares and
// stores the added descriptions and writes the class directory; the public
// modification operations on these workers; and the internal class
// descriptions that every new dictionary receives. An add that would need
// the comparison with stored versions answers -2999.
#include <cstring>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrdictsteps.h"
#include "zrfactab.h"
#include "zridserver.h"
#include "zridxdesc.h"
#include "zrmakefuncs.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrstaticdescs.h"
#include "zrtypemgr.h"

namespace {

// The header of the class directory's internal record.
const uint32_t kInternalRecordHeader = 0;

// Change flag: classes were added (the comparison's answer for a class
// without stored versions).
const unsigned short kClassesAdded = 0x8;
// Attribute bit of a description changed in this modification.
const uint16_t kChanged = 0x4000;

// ---- Static descriptions of the kernel's persistent classes

constexpr ZrStaticMember Typed(const char* name, char type, uint32_t items = 1) {
  return {ZrMakeTypeMemberDesc, name, ZR_BY_VALUE, 0, 1, 0, nullptr, type, items};
}
constexpr ZrStaticMember Set(const char* name, const char* setClass) {
  return {ZrMakeContainerMemberDesc, name, ZR_BY_VALUE, 0, 1, 0, setClass, ZR_NOT_BASIC, 1};
}

const ZrStaticMember clusterData = Typed("data", kZrTypeByte, 4096);
const ZrStaticMember clusterNum = Typed("clusterNum", kZrTypeDWord);
const ZrStaticMember* const clusterMembers[] = {&clusterData, &clusterNum};
const ZrStaticMember rightRights = Typed("rights", kZrTypeWord);
const ZrStaticMember rightDescId = Typed("descId", kZrTypeClassId);
const ZrStaticMember rightUser = Typed("pUser", kZrTypeRef);
const ZrStaticMember* const rightMembers[] = {&rightRights, &rightDescId, &rightUser};
const ZrStaticMember attributeScope = Typed("scope", kZrTypeClassId);
const ZrStaticMember attributePosition = Typed("memberpos", kZrTypeWord);
const ZrStaticMember attributeType = Typed("typeId", kZrTypeChar);
const ZrStaticMember attributeFrom = Typed("from", kZrTypeString);
const ZrStaticMember attributeTo = Typed("to", kZrTypeString);
const ZrStaticMember* const attributeRightMembers[] = {&attributeScope, &attributePosition, &attributeType,
                                                       &attributeFrom, &attributeTo};
const ZrStaticMember userId = Typed("userId", kZrTypeShort);
const ZrStaticMember userLogin = Typed("loginName", kZrTypeString);
const ZrStaticMember userReal = Typed("realName", kZrTypeString);
const ZrStaticMember userMemberOf = Set("memberOf", "ZrGroupOnDemandCSet");
const ZrStaticMember userRights = Set("rights", "ZrRightOnDemandCSet");
const ZrStaticMember* const userMembers[] = {&userId, &userLogin, &userReal, &userMemberOf, &userRights};
const ZrStaticMember individualPassword = Typed("password", kZrTypeString);
const ZrStaticMember* const individualMembers[] = {&individualPassword};
const ZrStaticMember groupMembers = Set("members", "ZrUserOnDemandCSet");
const ZrStaticMember* const groupMemberList[] = {&groupMembers};
const ZrStaticMember propertyObj = Typed("obj", kZrTypeRef);
const ZrStaticMember* const propertyMembers[] = {&propertyObj};
const ZrStaticMember checkOutWorkspace = Typed("workspaceId", kZrTypeDateTime);
const ZrStaticMember* const checkOutMembers[] = {&checkOutWorkspace};
const ZrStaticMember workspaceName = Typed("workspaceName", kZrTypeString);
const ZrStaticMember workspaceServer = Typed("workspaceServer", kZrTypeString);
const ZrStaticMember workspaceId = Typed("workspaceId", kZrTypeDateTime);
const ZrStaticMember workspaceCreator = Typed("creatorName", kZrTypeString);
const ZrStaticMember* const workspaceMembers[] = {&workspaceName, &workspaceServer, &workspaceId,
                                                  &workspaceCreator};

// A persistent kernel class with its own members and one base.
ZrStaticClassDesc Kernel(unsigned short number, const char* name, const ZrStaticMember* const* members,
                         uint32_t count, const char* base) {
  const ZrFactoryTab* rows = ZrKernelFactoryTab();
  const ZrFactoryTab* row = nullptr;
  for (const ZrFactoryTab* r = rows; r->classIdentifier != nullptr; ++r)
    if (r->classIdentifier->GetLocalClassId().number == number) row = r;
  return {ZrMakeMetaPersClassDesc,
          row != nullptr ? row->make : nullptr,
          row != nullptr ? row->offsets : nullptr,
          row != nullptr ? row->instanceSize : 0,
          ZrKernelClassIdentifier(number),
          name,
          0,
          0,
          count,
          members,
          {0, base, nullptr}};
}

#define ZR_MEMBERS(list) list, sizeof(list) / sizeof(list[0])
struct InternalStatics {
  ZrStaticClassDesc footPrint = Kernel(99, "ZrPersistentFootPrint", nullptr, 0, "ZrObject");
  ZrStaticClassDesc cluster = Kernel(98, "ZrCluster", ZR_MEMBERS(clusterMembers), "ZrObject");
  ZrStaticClassDesc storage = Kernel(95, "ZrStorage", nullptr, 0, "ZrObject");
  ZrStaticClassDesc oleStorage = Kernel(93, "ZrOLEStorage", nullptr, 0, "ZrStorage");
  ZrStaticClassDesc right = Kernel(89, "ZrRight", ZR_MEMBERS(rightMembers), "ZrObject");
  ZrStaticClassDesc classRight = Kernel(86, "ZrClassRight", nullptr, 0, "ZrRight");
  ZrStaticClassDesc attributeRight = Kernel(85, "ZrAttributeRight", ZR_MEMBERS(attributeRightMembers), "ZrRight");
  ZrStaticClassDesc user = Kernel(79, "ZrUser", ZR_MEMBERS(userMembers), "ZrObject");
  ZrStaticClassDesc individual = Kernel(75, "ZrIndividual", ZR_MEMBERS(individualMembers), "ZrUser");
  ZrStaticClassDesc group = Kernel(73, "ZrGroup", ZR_MEMBERS(groupMemberList), "ZrUser");
  ZrStaticClassDesc property = Kernel(69, "ZrPersistentProperty", ZR_MEMBERS(propertyMembers), "ZrObject");
  ZrStaticClassDesc lock = Kernel(66, "ZrPersistentLock", nullptr, 0, "ZrPersistentProperty");
  ZrStaticClassDesc checkOut = Kernel(64, "ZrCheckOutProperty", ZR_MEMBERS(checkOutMembers), "ZrPersistentProperty");
  ZrStaticClassDesc deleted = Kernel(62, "ZrDeletedProperty", nullptr, 0, "ZrPersistentProperty");
  ZrStaticClassDesc workspace = Kernel(60, "ZrPersistentWorkspace", ZR_MEMBERS(workspaceMembers), "ZrObject");
};
#undef ZR_MEMBERS

const InternalStatics& Statics() {
  static const InternalStatics statics;
  return statics;
}

// The kernel's static description of ZrObject.
const ZrStaticClassDesc* ObjectStaticDesc() {
  for (const ZrStaticClassDesc* const* d = ZrKernelStaticDescs(); d != nullptr && *d != nullptr; ++d)
    if ((*d)->classIdentifier != nullptr && (*d)->classIdentifier->GetLocalClassId().number == 0) return *d;
  return nullptr;
}

// An index description with its definition on one member of a class; each
// object takes a new surrogate.
ZrIndexDesc* MakeIndex(ZrClassDict* dict, const char* name, const char* className, const char* member) {
  ZrAdmin* admin = dict->GetAdmin();
  ZrObjId ids[3];
  for (ZrObjId& id : ids)
    if (admin == nullptr || admin->FetchSurrs(id, 1) < 0) return nullptr;
  auto* index = new ZrIndexDesc(dict, &ids[0], ZrNoSurrTuple);
  index->SetIndexName(ZrString(name));
  auto* definition = new ZrIdxDesc(dict, &ids[1], ZrNoSurrTuple);
  index->SetDesc(definition);
  definition->SetClassName(ZrString(className));
  definition->SetIndexName(ZrString(name));
  auto* entry = new ZrIdxMemberEntry(dict, &ids[2], ZrNoSurrTuple);
  entry->SetMemberName(ZrString(member));
  definition->AppendIdxEntry(entry);
  return index;
}

}  // namespace

// ---- The workers

int ZrClassDict::BeginModifyWorker() {
  ZrDictSteps& steps = ZrGetDictSteps();
  // Step 1.
  if (steps.ResourceLevel(this, -1) > 0) return ERR_ZR_NESTED_MODIFY;
  if (commMode_ == ZrCommRemote) return ERR_ZR_REMOTE_DICTIONARY;
  // Step 2.
  if (baseImpl_ == nullptr || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  if (baseImpl_->GetIdServerSession() != nullptr) return ERR_ZR_INTERNAL;
  int error = 0;
  ZrIdServerSessionInterface* session = ZrIdServerFactory::CreateIdServerSession(this, 0, nullptr, error);
  if (session == nullptr) return error < 0 ? error : ERR_ZR_INTERNAL;
  // Step 3.
  unsigned short first = 0, second = 0, revision = 0;
  error = admin_->GetVersions(first, second, revision);
  if (error >= 0) error = session->SetCounters(revision, second, first);
  // Step 4.
  if (error >= 0) error = steps.BeginOwn(this);
  // Step 5.
  if (error < 0) {
    session->Release(nullptr);
    return error;
  }
  baseImpl_->SetIdServerSession(session);
  flags_ |= 0x4;
  // Step 6: the revision logs of earlier revisions join with the revision
  // log layer. Step 7.
  classes_->AddedHandles().clear();
  classes_->SetModificationMarks(0);
  return 0;
}

int ZrClassDict::AddStaticDesc(const ZrStaticClassDesc* staticDesc, ZrIndexDesc* const* indexDescs) {
  if (staticDesc == nullptr || staticDesc->metaMake == nullptr) return ERR_ZR_NO_CLASS;
  if (admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  ZrObjId id;
  int error = admin_->FetchSurrs(id, 1);
  if (error < 0) return error;
  ZrMetaType* desc = staticDesc->metaMake(this, &id, ZrNoSurrTuple);
  if (desc == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  desc->SetObjectId(id);
  error = desc->ReadStaticDesc(staticDesc);
  ZrMetaPersClass* persistent = desc->Cast2ZrMetaPersClass();
  for (ZrIndexDesc* const* index = indexDescs; error >= 0 && index != nullptr && *index != nullptr; ++index)
    error = persistent != nullptr ? persistent->AppendIdxDesc(*index) : ERR_ZR_INVALID_PARAMETER;
  unsigned short flags = 0;
  if (error >= 0) error = InternalAddDesc(desc, flags, 0, nullptr);
  if (error < 0 && desc->GetOwnHandle() == nullptr) delete desc;
  return error;
}

int ZrClassDict::InternalAddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config) {
  if (desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrDictSteps& steps = ZrGetDictSteps();
  // Step 1.
  uint8_t marks = classes_->GetModificationMarks();
  if ((marks & 0x1) != 0) return ERR_ZR_ADD_AND_DELETE;
  classes_->SetModificationMarks(static_cast<uint8_t>(marks | 0x2));
  // Step 2.
  const int level = steps.ResourceLevel(this, -1);
  if (temporary != 0 && level > 0) return ERR_ZR_TEMPORARY_IN_TRANSACTION;
  if (temporary == 0 && level == 0) return ERR_ZR_NO_MODIFY_TRANSACTION;
  // Step 3.
  int error = desc->Assign(this, nullptr);
  if (error >= 0 && config != nullptr) error = desc->ReadAttributes(config, this);
  if (error < 0) return error;
  MTXChecker guard("ZrClassDict::InternalAddDesc", 1, this);
  // Step 4: a class the dictionary holds already needs the comparison with
  // its stored versions, which joins with schema evolution.
  ZrMetaTypeHandle* stored = nullptr;
  ZrClassId id = desc->GetClassId();
  const bool numbered = id.number != 0 || std::strcmp(desc->GetName().StrGet() ? desc->GetName().StrGet() : "",
                                                      "ZrObject") == 0;
  if ((numbered && classes_->GetNewestHandle(id.number, stored) == 0) ||
      (!desc->GetName().IsEmpty() && classes_->FindByName(desc->GetName(), stored) == 0 && stored != nullptr))
    return ERR_ZR_NOT_IMPLEMENTED;
  // Step 7 for a new class (the comparison's 2019).
  ZrIdServerSessionInterface* session = baseImpl_ != nullptr ? baseImpl_->GetIdServerSession() : nullptr;
  bool newNumber = false;
  if (!numbered) {
    if (temporary != 0)
      error = classes_->NextReservedClassId(id);
    else
      error = session != nullptr ? session->NewClassId(id) : ERR_ZR_NO_REGISTRY_SESSION;
    if (error < 0) return error;
    if (id.number == 0) return ERR_ZR_SET_RAM_LIMIT;
    desc->SetClassId(id);
    newNumber = true;
  }
  if (IsODMGClassId(id)) newNumber = true;
  ZrDateTime time;
  if (temporary == 0) {
    error = session != nullptr ? session->GetTimeStamp(time) : ERR_ZR_NO_REGISTRY_SESSION;
    if (error < 0) return error;
  }
  desc->SetCreationTime(time);
  flags |= kClassesAdded;
  uint16_t attributes = static_cast<uint16_t>((flags & 0xFF) << 8);
  if (temporary == 0 && (flags != 0 || newNumber)) attributes |= kChanged;
  desc->SetAttributes(static_cast<uint16_t>((desc->GetAttributes() & 0x00FF) | attributes));
  if (temporary == 0) {
    error = steps.Store(desc, DEEP);
    if (error < 0) return error;
  }
  error = classes_->AddDesc(desc, nullptr, static_cast<short>(temporary != 0 ? 1 : 0), 0);
  if (error < 0) return error;
  ZrMetaTypeHandle* handle = desc->GetOwnHandle();
  if (handle == nullptr)
    ZARN_assert("desc->GetHandle() != 0", "src\\zrod", __LINE__);
  else
    classes_->AddedHandles().push_back(handle);
  // Steps 8 and 9: a new class has no older versions to give indexes to.
  return 0;
}

int ZrClassDict::EndModifyWorker(unsigned short) {
  ZrDictSteps& steps = ZrGetDictSteps();
  ZrIdServerSessionInterface* session = baseImpl_ != nullptr ? baseImpl_->GetIdServerSession() : nullptr;
  // Step 1.
  if (steps.ResourceLevel(this, -1) == 0) return ERR_ZR_NO_MODIFY_TRANSACTION;
  if (session == nullptr) return ERR_ZR_NO_REGISTRY_SESSION;
  // Step 2: only additions reach this worker, so the descriptions are
  // linked. Step 3: the change flags are those of the class list's
  // revision logs, which join with the revision-log layer; without them no
  // revision is counted (an internal modification never counts one).
  int error = Link();
  const bool remote = commMode_ == ZrCommRemote;
  // Steps 4 to 6.
  bool internalBegun = false;
  if (error >= 0 && !remote) {
    error = steps.BeginInternal(this);
    internalBegun = error >= 0;
  }
  if (error >= 0) error = classes_->PrepareAll();
  if (error >= 0) error = classes_->StoreAll(3, 1);
  if (error >= 0) error = classes_->StoreClassDirectory(admin_, kInternalRecordHeader, typeMgr_);
  if (error >= 0)
    error = session->Operation10();
  else
    session->Operation11();
  if (internalBegun) {
    if (error >= 0) {
      int committed = steps.CommitInternal(this);
      if (committed < 0) error = committed;
    } else {
      steps.AbortInternal(this);
    }
  }
  // Step 7.
  if (error >= 0) {
    error = steps.CommitOwn(this);
    if (error >= 0) {
      if (admin_ != nullptr) admin_->LinkDictionary();
      classes_->AddedHandles().clear();
      classes_->SetModificationMarks(0);
      baseImpl_->SetIdServerSession(nullptr);
      flags_ &= static_cast<unsigned short>(~0x4);
      return 0;
    }
  }
  // Step 8: the added descriptions leave the class list again.
  steps.AbortOwn(this);
  DropAddedDescs();
  classes_->AddedHandles().clear();
  classes_->SetModificationMarks(0);
  baseImpl_->SetIdServerSession(nullptr);
  flags_ &= static_cast<unsigned short>(~0x4);
  return error;
}

void ZrClassDict::DropAddedDescs() {
  for (ZrMetaTypeHandle* handle : classes_->AddedHandles()) {
    ZrMetaType* removed = nullptr;
    if (classes_->RemoveHandle(handle->GetOwnClassId(), removed) == 0) delete removed;
  }
  classes_->AddedHandles().clear();
}

// ---- The public operations

int ZrClassDict::BeginModify() { return BeginModifyWorker(); }

int ZrClassDict::AddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config) {
  flags = 0;
  if (desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (IsTransientClass(desc->GetName())) return ZR_TRANSIENT_CLASS;
  return InternalAddDesc(desc, flags, temporary, config);
}

int ZrClassDict::EndModify() { return EndModifyWorker(0); }

int ZrClassDict::AbortModify() {
  ZrDictSteps& steps = ZrGetDictSteps();
  ZrIdServerSessionInterface* session = baseImpl_ != nullptr ? baseImpl_->GetIdServerSession() : nullptr;
  if (session == nullptr) return ERR_ZR_NO_REGISTRY_SESSION;
  int result = steps.AbortOwn(this);
  DropAddedDescs();
  classes_->AddedHandles().clear();
  classes_->SetModificationMarks(0);
  session->Operation11();
  baseImpl_->SetIdServerSession(nullptr);
  flags_ &= static_cast<unsigned short>(~0x4);
  return result;
}

int ZrClassDict::Link() {
  // Step 1: nothing is registered for deletion by additions. Step 2.
  int error = 0;
  {
    const bool wasSet = (runningMode_ & 0x4000) != 0;
    SetRunningMode(0x4000);
    error = classes_->LinkAll();
    if (error >= 0) error = classes_->PrepareAll();
    if (!wasSet) ResetRunningMode(0x4000);
  }
  if (error < 0) return error;
  // Step 3.
  if (ZrGetDictSteps().ResourceLevel(this, -1) > 0 || (openMode_ & 0x6) == 0) return error;
  // Step 4: storing outside a transaction writes the revision logs, which
  // join with the revision log layer.
  return ERR_ZR_NOT_IMPLEMENTED;
}

// Deleting and purging join with the deletion of descriptions.
int ZrClassDict::DeleteDesc(const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrClassDict::DeleteDesc(ZrClassId&) { return ERR_ZR_DISCONTINUED; }
int ZrClassDict::PurgeDesc(const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- The internal descriptions of a new dictionary

namespace {

// A description built in code with a new surrogate, its name and the class
// id of its kernel class identifier.
template <typename Kind>
Kind* Built(ZrClassDict* dict, const char* name, unsigned short number, int& error) {
  ZrObjId id;
  error = dict->GetAdmin() != nullptr ? dict->GetAdmin()->FetchSurrs(id, 1) : ERR_ZR_NOT_OPEN;
  if (error < 0) return nullptr;
  auto* desc = new Kind(dict, &id, ZrNoSurrTuple);
  desc->SetObjectId(id);
  desc->SetName(ZrString(name));
  desc->SetClassId(ZrKernelClassIdentifier(number)->GetLocalClassId());
  return desc;
}

int AddBuilt(ZrClassDict* dict, ZrMetaType* desc, int error) {
  if (desc == nullptr) return error < 0 ? error : ERR_ZR_OUT_OF_MEMORY;
  unsigned short flags = 0;
  error = dict->InternalAddDesc(desc, flags, 0, nullptr);
  if (error < 0 && desc->GetOwnHandle() == nullptr) delete desc;
  return error;
}

// A set of on-demand references (set-kind words: element access, set type).
int OnDemandSet(ZrClassDict* dict, const char* name, unsigned short number, const char* element, int32_t access,
                int32_t type) {
  int error = 0;
  auto* set = Built<ZrMetaOnDemandSet>(dict, name, number, error);
  if (set != nullptr) {
    set->SetLinkName(ZrString(element));
    set->SetItemAccessMethod(access);
    set->SetSetType(type);
  }
  return AddBuilt(dict, set, error);
}

// An on-demand reference to a class whose handle is registered first.
int OnDemand(ZrClassDict* dict, const char* name, unsigned short number, const char* target) {
  ZrMetaTypeHandle* handle = nullptr;
  int error = dict->GetClassDesc(handle, ZrString(target));
  if (error < 0) return error;
  auto* onDemand = Built<ZrMetaOnDemand>(dict, name, number, error);
  if (onDemand != nullptr) onDemand->SetLinkName(ZrString(target));
  return AddBuilt(dict, onDemand, error);
}

// A set of persistent class instances.
int ClassSet(ZrClassDict* dict, const char* name, unsigned short number, const char* element) {
  int error = 0;
  auto* set = Built<ZrMetaPersClassSet>(dict, name, number, error);
  if (set != nullptr) {
    set->SetLinkName(ZrString(element));
    set->SetItemAccessMethod(1);
    set->SetSetType(1);
  }
  return AddBuilt(dict, set, error);
}

}  // namespace

int ZrClassDict::CreateInternalDescs() {
  // Step 1.
  int error = BeginModifyWorker();
  if (error < 0) return error;
  const InternalStatics& s = Statics();
  // Step 2.
  const ZrStaticClassDesc* const first[] = {ObjectStaticDesc(), &s.footPrint,  &s.cluster, &s.storage,
                                            &s.oleStorage,      &s.right,      &s.classRight,
                                            &s.attributeRight,  &s.user,       &s.individual,
                                            &s.group};
  for (const ZrStaticClassDesc* desc : first) {
    error = AddStaticDesc(desc, nullptr);
    if (error < 0) break;
  }
  // Step 3.
  if (error >= 0) error = OnDemandSet(this, "ZrClusterOnDemandLSet", 96, "ZrClusterOnDemand", 1, 2);
  if (error >= 0) error = OnDemand(this, "ZrClusterOnDemand", 97, "ZrCluster");
  if (error >= 0) error = OnDemandSet(this, "ZrUserOnDemandCSet", 77, "ZrUserOnDemand", 1, 1);
  if (error >= 0) error = OnDemand(this, "ZrUserOnDemand", 78, "ZrUser");
  if (error >= 0) error = OnDemandSet(this, "ZrGroupOnDemandCSet", 71, "ZrGroupOnDemand", 1, 1);
  if (error >= 0) error = OnDemand(this, "ZrGroupOnDemand", 72, "ZrGroup");
  if (error >= 0) error = ClassSet(this, "ZrIndividualIndirectCSet", 74, "ZrIndividual");
  if (error >= 0) error = OnDemandSet(this, "ZrRightOnDemandCSet", 87, "ZrRightOnDemand", 1, 1);
  if (error >= 0) error = OnDemand(this, "ZrRightOnDemand", 88, "ZrRight");
  // Step 4.
  if (error >= 0) error = AddStaticDesc(&s.property, nullptr);
  if (error >= 0) error = OnDemand(this, "ZrPersistentPropertyOnDemand", 68, "ZrPersistentProperty");
  if (error >= 0)
    error = OnDemandSet(this, "ZrPersistentPropertyOnDemandLSet", 67, "ZrPersistentPropertyOnDemand", 1, 2);
  // Step 5.
  if (error >= 0) {
    ZrIndexDesc* const lockIndexes[] = {MakeIndex(this, "ZrPropertyIX", "ZrPersistentProperty", "obj"), nullptr};
    error = AddStaticDesc(&s.lock, lockIndexes);
  }
  if (error >= 0) {
    ZrIndexDesc* const checkOutIndexes[] = {MakeIndex(this, "ZrPropertyIX", "ZrPersistentProperty", "obj"),
                                            MakeIndex(this, "ZrCheckOutIX", "ZrCheckOutProperty", "workspaceId"),
                                            nullptr};
    error = AddStaticDesc(&s.checkOut, checkOutIndexes);
  }
  if (error >= 0) {
    ZrIndexDesc* const deletedIndexes[] = {MakeIndex(this, "ZrPropertyIX", "ZrPersistentProperty", "obj"), nullptr};
    error = AddStaticDesc(&s.deleted, deletedIndexes);
  }
  // Step 6.
  if (error >= 0) error = AddStaticDesc(&s.workspace, nullptr);
  if (error >= 0) error = ClassSet(this, "ZrPersistentWorkspaceIndirectCSet", 58, "ZrPersistentWorkspace");
  // Step 7.
  if (error < 0) {
    AbortModify();
    return error;
  }
  return EndModifyWorker(1);
}
