// Schema modification: the begin worker over the dictionary's registry
// session (the kernel's own one without a registry), the add that compares
// a description with the stored versions of its class (known, a new version
// or a new class, with index descriptions handed on to older versions),
// deleting and purging by name, linking, the end worker that deletes the
// marked descriptions, stores the changed ones and numbers and writes the
// revision and update logs, and the abort; a description made from a static
// one, and the internal class descriptions every new dictionary receives.
#include <cstring>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrdictsteps.h"
#include "zrerrdetail.h"
#include "zrfactab.h"
#include "zridserver.h"
#include "zridxdesc.h"
#include "zrmakefuncs.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrinherit.h"
#include "zrsamedesc.h"
#include "zrstaticdescs.h"
#include "zrtypemgr.h"

namespace {

// Change flag: classes were added (the comparison's answer for a class
// without stored versions).
const unsigned short kClassesAdded = 0x8;
// Attribute bit of a description changed in this modification.
const uint16_t kChanged = 0x4000;

// ---- Static descriptions of the kernel's persistent classes

constexpr ZrStaticMember Typed(const char* name, char type, uint32_t items = 1) {
  // The braces fill ZrStaticMember by position, so the order of the values must follow the
  // struct's fields. A basic member leaves the class-name slot null and gives its type code and
  // item count instead; clusterData is thus one member of 4096 bytes, not 4096 members.
  return {ZrMakeTypeMemberDesc, name, ZR_BY_VALUE, 0, 1, 0, nullptr, type, items};
}
constexpr ZrStaticMember Set(const char* name, const char* setClass) {
  // Here the class-name slot is filled and the type slot says ZR_NOT_BASIC. The set class is given
  // by name only, so these tables can name sets that CreateInternalDescs adds later than the
  // classes that hold them.
  return {ZrMakeContainerMemberDesc, name, ZR_BY_VALUE, 0, 1, 0, setClass, ZR_NOT_BASIC, 1};
}

const ZrStaticMember footPrintNewRef = Typed("newRef", kZrTypeRef);
const ZrStaticMember* const footPrintMembers[] = {&footPrintNewRef};
const ZrStaticMember clusterData = Typed("data", kZrTypeByte, 4096);
const ZrStaticMember clusterNum = Typed("clusterNum", kZrTypeDWord);
const ZrStaticMember* const clusterMembers[] = {&clusterData, &clusterNum};
const ZrStaticMember storageCluster = Set("cluster", "ZrClusterOnDemandLSet");
const ZrStaticMember storageSize = Typed("size", kZrTypeDWord);
const ZrStaticMember* const storageMembers[] = {&storageCluster, &storageSize};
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
const ZrStaticMember lockMode = Typed("mode", kZrTypeWord);
const ZrStaticMember lockUserId = Typed("userId", kZrTypeShort);
const ZrStaticMember lockUserName = Typed("userName", kZrTypeString);
const ZrStaticMember lockClientName = Typed("clientName", kZrTypeString);
const ZrStaticMember lockOrigin = Typed("origin", kZrTypeRef);
const ZrStaticMember lockDepth = Typed("depth", kZrTypeWord);
const ZrStaticMember* const lockMembers[] = {&lockMode,       &lockUserId, &lockUserName,
                                             &lockClientName, &lockOrigin, &lockDepth};
const ZrStaticMember checkOutWorkspace = Typed("workspaceId", kZrTypeDateTime);
const ZrStaticMember checkOutUserName = Typed("userName", kZrTypeString);
// The lock of the check-out, held by pointer and stored with the property.
const ZrStaticMember checkOutLock = {ZrMakePersClassMemberDesc, "pPersLock", ZR_BY_POINTER, 0, 1, 0,
                                     "ZrPersistentLock",        ZR_NOT_BASIC, 1};
const ZrStaticMember* const checkOutMembers[] = {&checkOutWorkspace, &checkOutUserName, &checkOutLock};
const ZrStaticMember workspaceName = Typed("workspaceName", kZrTypeString);
const ZrStaticMember workspaceServer = Typed("workspaceServer", kZrTypeString);
const ZrStaticMember workspaceId = Typed("workspaceId", kZrTypeDateTime);
const ZrStaticMember workspaceCreator = Typed("creatorName", kZrTypeString);
// The order of this array counts, not the order in which the constants are declared: workspaceId
// comes first here although it is declared third.
const ZrStaticMember* const workspaceMembers[] = {&workspaceId, &workspaceName, &workspaceServer,
                                                  &workspaceCreator};

// A persistent kernel class with its own members and one base.
ZrStaticClassDesc Kernel(unsigned short number, const char* name, const ZrStaticMember* const* members,
                         uint32_t count, const char* base) {
  // The row of the factory table is found by class number, and a row with a null classIdentifier
  // ends the table. The loop does not stop at a match, so the last row with the number would win.
  const ZrFactoryTab* rows = ZrKernelFactoryTab();
  const ZrFactoryTab* row = nullptr;
  for (const ZrFactoryTab* r = rows; r->classIdentifier != nullptr; ++r)
    if (r->classIdentifier->GetLocalClassId().number == number) row = r;
  // Without a row the maker and the offsets are null and the size is 0, but the description is
  // still returned. AddStaticDesc checks the description maker in the first slot, which is set in
  // either case.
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

// Expands to two arguments, the list and its length. The length comes from sizeof, so the argument
// must be a real array; a pointer would compile and give a wrong count. Classes without members of
// their own pass nullptr and 0 directly.
#define ZR_MEMBERS(list) list, sizeof(list) / sizeof(list[0])
// The descriptions point to the member lists above and name their bases by text, so the order of
// the fields here has no effect on the order in which classes are added. That order is set in
// CreateInternalDescs.
struct InternalStatics {
  ZrStaticClassDesc footPrint = Kernel(99, "ZrPersistentFootPrint", ZR_MEMBERS(footPrintMembers), "ZrObject");
  ZrStaticClassDesc cluster = Kernel(98, "ZrCluster", ZR_MEMBERS(clusterMembers), "ZrObject");
  ZrStaticClassDesc storage = Kernel(95, "ZrStorage", ZR_MEMBERS(storageMembers), "ZrObject");
  ZrStaticClassDesc oleStorage = Kernel(93, "ZrOLEStorage", nullptr, 0, "ZrStorage");
  ZrStaticClassDesc right = Kernel(89, "ZrRight", ZR_MEMBERS(rightMembers), "ZrObject");
  ZrStaticClassDesc classRight = Kernel(86, "ZrClassRight", nullptr, 0, "ZrRight");
  ZrStaticClassDesc attributeRight = Kernel(85, "ZrAttributeRight", ZR_MEMBERS(attributeRightMembers), "ZrRight");
  ZrStaticClassDesc user = Kernel(79, "ZrUser", ZR_MEMBERS(userMembers), "ZrObject");
  ZrStaticClassDesc individual = Kernel(75, "ZrIndividual", ZR_MEMBERS(individualMembers), "ZrUser");
  ZrStaticClassDesc group = Kernel(73, "ZrGroup", ZR_MEMBERS(groupMemberList), "ZrUser");
  ZrStaticClassDesc property = Kernel(69, "ZrPersistentProperty", ZR_MEMBERS(propertyMembers), "ZrObject");
  ZrStaticClassDesc lock = Kernel(66, "ZrPersistentLock", ZR_MEMBERS(lockMembers), "ZrPersistentProperty");
  ZrStaticClassDesc checkOut = Kernel(64, "ZrCheckOutProperty", ZR_MEMBERS(checkOutMembers), "ZrPersistentProperty");
  ZrStaticClassDesc deleted = Kernel(62, "ZrDeletedProperty", nullptr, 0, "ZrPersistentProperty");
  ZrStaticClassDesc workspace = Kernel(60, "ZrPersistentWorkspace", ZR_MEMBERS(workspaceMembers), "ZrObject");
};
#undef ZR_MEMBERS

// Built at the first call and not during static initialization, so the kernel's factory table is
// read only when a dictionary needs the descriptions. Later calls return the same object, whose
// addresses stay valid for AddStaticDesc.
const InternalStatics& Statics() {
  static const InternalStatics statics;
  return statics;
}

// The kernel's static description of ZrObject.
const ZrStaticClassDesc* ObjectStaticDesc() {
  // ZrObject is recognized by class number 0. The kernel's list ends with a null pointer, and a
  // null list is accepted too. When nothing matches, the null answer makes AddStaticDesc fail with
  // ERR_ZR_NO_CLASS.
  for (const ZrStaticClassDesc* const* d = ZrKernelStaticDescs(); d != nullptr && *d != nullptr; ++d)
    if ((*d)->classIdentifier != nullptr && (*d)->classIdentifier->GetLocalClassId().number == 0) return *d;
  return nullptr;
}

// An index description with its definition on one member of a class; each
// object takes a new surrogate.
ZrIndexDesc* MakeIndex(ZrClassDict* dict, const char* name, const char* className, const char* member) {
  // The three surrogates are fetched before an object is created, so that a failed fetch can
  // return null with nothing to free. They go to the index description, its definition and the
  // member entry, in that order.
  ZrAdmin* admin = dict->GetAdmin();
  ZrObjId ids[3];
  for (ZrObjId& id : ids)
    if (admin == nullptr || admin->FetchSurrs(id, 1) < 0) return nullptr;
  auto* index = new ZrIndexDesc(dict, &ids[0], ZrNoSurrTuple);
  index->SetIndexName(ZrString(name));
  auto* definition = new ZrIdxDesc(dict, &ids[1], ZrNoSurrTuple);
  index->SetDesc(definition);
  // The definition records the class that declares the member, which need not be the class that
  // receives the index: ZrPersistentLock gets an index whose class name is ZrPersistentProperty.
  // PropagateIndexes compares this name to decide whether an index belongs to a version.
  definition->SetClassName(ZrString(className));
  definition->SetIndexName(ZrString(name));
  auto* entry = new ZrIdxMemberEntry(dict, &ids[2], ZrNoSurrTuple);
  entry->SetMemberName(ZrString(member));
  definition->AppendIdxEntry(entry);
  return index;
}

}  // namespace

// ---- The workers

namespace {

// Running-mode bit 0x4000 for a scope, restored afterwards.
class LinkingMode {
 public:
  // The old state of the bit is read in the initializer list, before the body sets it. A scope
  // opened inside another one finds the bit set and leaves it set, so the outer scope keeps its
  // mode until its own end.
  explicit LinkingMode(ZrBase* base) : base_(base), wasSet_((base->GetRunningMode() & 0x4000) != 0) {
    base_->SetRunningMode(0x4000);
  }
  ~LinkingMode() {
    if (!wasSet_) base_->ResetRunningMode(0x4000);
  }

 private:
  ZrBase* base_;
  bool wasSet_;
};

// An exact, case-sensitive comparison; a null name answers false. InternalAddDesc uses it to let
// ZrObject keep class number 0, which for other classes means that no number has been given yet.
bool NamedObject(const ZrString& name) {
  return name.StrGet() != nullptr && std::strcmp(name.StrGet(), "ZrObject") == 0;
}

}  // namespace

// Opens a modification in three layers: a registry session, the dictionary's own resource and the
// class list's branches. The session is handed to baseImpl_ only after the first two have
// succeeded, so until then a failure releases it here and leaves the dictionary unchanged.
int ZrClassDict::BeginModifyWorker() {
  ZrDictSteps& steps = ZrGetDictSteps();
  // Step 1.
  if (steps.ResourceLevel(this, -1) > 0) return ERR_ZR_NESTED_MODIFY;
  if (commMode_ == ZrCommRemote) return ERR_ZR_REMOTE_DICTIONARY;
  // Step 2.
  if (baseImpl_ == nullptr || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  // The level was found to be 0 above, so no modification is running; a session that is still
  // recorded at this point contradicts that and is refused instead of being replaced.
  if (baseImpl_->GetIdServerSession() != nullptr) return ERR_ZR_INTERNAL;
  int error = 0;
  ZrIdServerSessionInterface* session = ZrIdServerFactory::CreateIdServerSession(this, 0, nullptr, error);
  if (session == nullptr) return error < 0 ? error : ERR_ZR_INTERNAL;
  // Step 3: the session starts from (revision, second, first).
  unsigned short first = 0, second = 0, revision = 0;
  error = admin_->GetVersions(first, second, revision);
  if (error >= 0) error = session->SetCounters(revision, second, first);
  // Step 4.
  if (error >= 0) error = steps.BeginOwn(this);
  // Step 5.
  if (error < 0) {
    // baseImpl_ does not know the session yet, so ReleaseSession could not reach it; it has to be
    // released directly.
    session->Release(nullptr);
    return error;
  }
  // From here on baseImpl_ holds the session. The add, the end and the abort take it from there,
  // and ReleaseSession gives it up by setting it to null. Bit 0x4 of flags_ is set and cleared
  // together with it.
  baseImpl_->SetIdServerSession(session);
  flags_ |= 0x4;
  // Step 6.
  if (revision != 0) {
    // Revision 0 means that there are no stored logs to read, and the list then starts without
    // loaded branches. Otherwise the branches loaded here are what the add compares against and
    // what the end worker takes its revision records from.
    ZrRevisionLogs stored;
    ZrUpdateLogs updates;
    error = admin_->GetRevision(0, stored, updates);
    if (error >= 0) error = classes_->LoadBranches(stored);
  }
  // Step 7.
  classes_->AddedHandles().clear();
  // Bit 0x1 of the marks stands for deletions and bit 0x2 for additions. One modification may
  // contain only one of the two kinds, so both bits must be clear at the start.
  classes_->SetModificationMarks(0);
  return error < 0 ? error : 0;
}

// metaMake decides which kind of description is built, and ReadStaticDesc fills it from the table.
// The result then takes the same path as a description added by a caller, including comparison,
// numbering and storing.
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
  // The index list ends at its first null pointer, and a null list means no indexes. Only a
  // persistent class can take one, so an index given with another kind of description ends in
  // ERR_ZR_INVALID_PARAMETER.
  for (ZrIndexDesc* const* index = indexDescs; error >= 0 && index != nullptr && *index != nullptr; ++index)
    error = persistent != nullptr ? persistent->AppendIdxDesc(*index) : ERR_ZR_INVALID_PARAMETER;
  unsigned short flags = 0;
  if (error >= 0) error = InternalAddDesc(desc, flags, 0, nullptr);
  // A description without an own handle has not reached the class list and can be deleted here.
  // Once it has a handle the list refers to it, and deleting it would leave that handle pointing
  // at freed memory; the abort of the modification removes it instead.
  if (error < 0 && desc->GetOwnHandle() == nullptr) delete desc;
  return error;
}

// Enters the class in the derived list of its direct bases. The loop has no count: it ends with 0
// when GetInherit finds no entry at position i, so a class without bases succeeds at once.
int ZrClassDict::AppendToBases(ZrMetaClass* cls) {
  LinkingMode linking(this);
  for (long i = 0;; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, i, ZrSTART) != 0 || inherit == nullptr) return 0;
    ZrMetaTypeHandle* baseHandle = inherit->GetBaseHandle();
    ZrMetaType* base = baseHandle != nullptr ? baseHandle->GetLoaded() : nullptr;
    // A description that is already in memory is used as it is. Otherwise an entry without a
    // handle is linked first to get one, and the handle then loads the description. The handle
    // must be read again after Link, since it was null before.
    if (base == nullptr) {
      if (baseHandle == nullptr) inherit->Link(0);
      baseHandle = inherit->GetBaseHandle();
      int error = 0;
      base = baseHandle != nullptr ? baseHandle->GetClassPtr(error, 1) : nullptr;
    }
    ZrMetaClass* baseClass = base != nullptr ? base->Cast2ZrMetaClass() : nullptr;
    // A base that cannot be found is an error here, although InternalAddDesc tolerates a class
    // that cannot be linked yet. Bases must therefore be added before the classes derived from
    // them.
    if (baseClass == nullptr) return ERR_ZR_NO_CLASS;
    baseClass->SetRunFlags(ZR_CLASS_RUN_DERIVED_ADDED);
    // The base records the handle of the derived class, so this can run only after the class
    // list's AddDesc has given the class its own handle.
    int error = baseClass->AppendDerived(cls->GetOwnHandle());
    if (error < 0) return error;
  }
}

// Gives the indexes of the added description to the stored version and to the versions older than
// it, replacing what they had. The walk starts at the stored version's handle and follows GetNext.
int ZrClassDict::PropagateIndexes(ZrMetaType* desc, ZrMetaType* stored) {
  ZrDictSteps& steps = ZrGetDictSteps();
  ZrMetaPersClass* added = desc->Cast2ZrMetaPersClass();
  if (added == nullptr) return ERR_ZR_ILLEGAL_CALL;
  for (ZrMetaTypeHandle* handle = stored->GetOwnHandle(); handle != nullptr; handle = handle->GetNext()) {
    int error = 0;
    ZrMetaType* version = handle->GetClassPtr(error, 1);
    if (version == nullptr) return ERR_ZR_NO_CLASS;
    if (version == desc) continue;
    ZrMetaPersClass* older = version->Cast2ZrMetaPersClass();
    if (older == nullptr) return ERR_ZR_ILLEGAL_CALL;
    // Only bit 0x4, the mark of an index change, is taken over; the other attribute bits of the
    // older version stay as they are.
    older->SetAttributes(static_cast<uint16_t>(older->GetAttributes() | (added->GetAttributes() & 0x4)));
    // The version's own index descriptions leave it.
    while (older->GetNumIdxDescs() > 0) {
      // Position 0 is read in each pass because RemoveIdxDesc at the end of the pass shortens the
      // list; a counter that moved forward would skip entries.
      ZrIndexDesc* index = nullptr;
      if (older->GetIdxDesc(index, 0, ZrSTART) != 0) break;
      ZrIdxDesc* definition = index != nullptr ? index->GetDesc() : nullptr;
      // Only indexes defined on this very class are registered for deletion. One that is defined
      // on a base, such as ZrPropertyIX in the list of ZrPersistentLock, is merely taken off the
      // list, since its definition names another class.
      if (definition != nullptr && definition->GetClassName() == older->GetName()) {
        // The deletion set keeps the description alive until the link
        // deletes it; the version's own link goes here.
        index->Remember();
        classes_->RegisterIndexDescDeletion(index);
        index->Forget(nullptr, nullptr);
      }
      older->RemoveIdxDesc();
    }
    for (long i = 0; i < static_cast<long>(added->GetNumIdxDescs()); ++i) {
      ZrIndexDesc* index = nullptr;
      if (added->GetIdxDesc(index, i, ZrSTART) != 0 || index == nullptr) break;
      // The stored version is the first one visited, and the indexes are assigned and stored there
      // once. The older versions then share the same objects: three indexes and two older versions
      // give three stores, not nine.
      if (version == stored) {
        error = index->GetBase() == this ? 0 : index->Assign(this, nullptr);
        if (error >= 0) error = steps.Store(index, DEEP);
        if (error >= 0) index->Prepare(older);
        if (error < 0) return error;
      }
      // Takes one more reference for this version's list. DeleteMarked relies on the link count:
      // it leaves an index alone while the count is above 1, because another version still uses
      // it.
      index->Remember();
      error = older->AppendIdxDesc(index);
      if (error < 0) return error;
    }
    error = steps.Store(older, DEEP);
    if (error < 0) return error;
  }
  return 0;
}

// Compares the description with the stored versions and acts on the answer: ZR_SAME_DESC updates
// the stored version, ZR_CHANGED_DESC adds a version under the next id, and ZR_DIFFERENT_DESC adds
// a class. A new class returns 0; the other two answers go back to the caller as they are.
int ZrClassDict::InternalAddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config) {
  if (desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrDictSteps& steps = ZrGetDictSteps();
  // Step 1.
  uint8_t marks = classes_->GetModificationMarks();
  if ((marks & 0x1) != 0) return ERR_ZR_ADD_AND_DELETE;
  // The mark is set before the remaining checks, so even an add that fails later blocks DeleteDesc
  // and PurgeDesc until the modification is committed or aborted.
  classes_->SetModificationMarks(static_cast<uint8_t>(marks | 0x2));
  // Step 2.
  const int level = steps.ResourceLevel(this, -1);
  // Temporary descriptions are accepted only outside a modification and permanent ones only inside
  // it. The temporary path skips the stores and takes its number and time without a session.
  if (temporary != 0 && level > 0) return ERR_ZR_TEMPORARY_IN_TRANSACTION;
  if (temporary == 0 && level == 0) return ERR_ZR_NO_MODIFY_TRANSACTION;
  // Step 3. A description made for this dictionary is assigned to it already.
  int error = desc->GetBase() == this ? 0 : desc->Assign(this, nullptr);
  if (error >= 0 && config != nullptr) error = desc->ReadAttributes(config, this);
  if (error >= 0 && desc->Cast2ZrMetaPersClass() != nullptr) {
    // A class that refers to classes added later in the same modification
    // cannot be linked yet (-2006): it stays unlinked, and the link and
    // prepare pass of the modification's end links it or reports what is
    // missing.
    LinkingMode linking(this);
    error = desc->Prepare();
    if (error == ERR_ZR_NOT_LINKED) {
      desc->SetLinkState(0);
      error = 0;
    }
  }
  if (error < 0) return error;
  MTXChecker guard("ZrClassDict::InternalAddDesc", 1, this);
  // Step 4.
  ZrClassId storedId = desc->GetClassId();
  // storedId goes in as the description's own id and is used after the comparison as the id of the
  // stored version it was matched with. The description keeps its own id until one of the branches
  // below sets it.
  unsigned short changes = 0;
  int result = 0;
  {
    LinkingMode linking(this);
    result = classes_->CompareWithBranches(desc, storedId, changes);
  }
  if (result < 0) return result;
  // The comparison's change flags are the caller's: they decide the new
  // version's revision mark and reach the caller's flags word.
  flags = static_cast<unsigned short>(flags | changes);
  // Step 5.
  if (temporary != 0 && (result == ZR_CHANGED_DESC || result == ZR_SAME_DESC)) return ERR_ZR_INTERNAL;
  ZrIdServerSessionInterface* session = baseImpl_ != nullptr ? baseImpl_->GetIdServerSession() : nullptr;
  // A temporary description has already been refused for the same and changed answers, and a
  // permanent one needs a session here. The branches below can therefore use the session without
  // testing it again.
  if (temporary == 0 && session == nullptr) return ERR_ZR_NO_REGISTRY_SESSION;
  const bool severalRevisions = classes_->GetNumBranches() > 1;
  ZrMetaType* stored = nullptr;
  if (result == ZR_SAME_DESC) {
    // Step 6: the description is stored already.
    ZrMetaTypeHandle* handle = nullptr;
    error = classes_->FindHandle(storedId, handle);
    stored = error == 0 && handle != nullptr ? handle->GetClassPtr(error, 1) : nullptr;
    if (stored == nullptr) return error < 0 ? error : ERR_ZR_NO_CLASS;
    desc->SetClassId(storedId);
    // An unchanged description takes over the creation time of the stored version. Any change flag
    // calls for a new time stamp from the session.
    ZrDateTime time = stored->GetCreationTime();
    if (changes != 0) {
      error = session->GetTimeStamp(time);
      if (error < 0) return error;
    }
    desc->SetCreationTime(time);
    uint16_t attributes = stored->GetAttributes();
    if (changes != 0) {
      // Example with stored attributes 0x0001 and changes 0x4: the word is stored as 0x0005, then
      // becomes 0x0405 when the flags are repeated in the high byte, and 0x4405 with the changed
      // bit. The high byte is set after the store and describes this modification.
      attributes = static_cast<uint16_t>(attributes | (changes & 0xFF));
      stored->SetAttributes(attributes);
      if (temporary == 0) {
        error = steps.Store(stored, DEEP);
        if (error < 0) return error;
      }
    }
    attributes = static_cast<uint16_t>((attributes & 0x00FF) | ((changes & 0xFF) << 8));
    // With more than one branch the version is marked as changed even when the comparison found no
    // difference.
    if (changes != 0 || severalRevisions) attributes |= kChanged;
    stored->SetAttributes(attributes);
  } else {
    // Step 7.
    bool newNumber = false;
    ZrClassId id = desc->GetClassId();
    if (result == ZR_CHANGED_DESC) {
      ZrMetaTypeHandle* handle = nullptr;
      // The stored version is looked up here only for the index step at the end. If it is not
      // found, the pointer stays null, the new version is still added and that step is skipped.
      if (classes_->FindHandle(storedId, handle) == 0 && handle != nullptr) stored = handle->GetClassPtr(error, 1);
      error = session->NextClassId(storedId, id);
      // The kernel's own session numbers versions through NewClassId.
      if (error == ERR_ZR_NOT_IMPLEMENTED) {
        id = storedId;
        error = session->NewClassId(id);
      }
      if (error < 0) return error;
      // Number 0 belongs to ZrObject, so a session that answers with it has not supplied a usable
      // number.
      if (id.number == 0) return ERR_ZR_NO_CLASS_NUMBER;
      desc->SetClassId(id);
    } else if (id.number == 0 && !NamedObject(desc->GetName())) {
      // Reached only when the description has no number and is not ZrObject. One that arrives with
      // a number keeps it: ZrUserOnDemand is built with 78 and asks neither source for another.
      error = temporary != 0 ? classes_->NextReservedClassId(id) : session->NewClassId(id);
      if (error < 0) return error;
      if (id.number == 0) return ERR_ZR_NO_CLASS_NUMBER;
      desc->SetClassId(id);
      newNumber = true;
    }
    if (IsODMGClassId(id)) newNumber = true;
    ZrDateTime time;
    if (temporary != 0) {
      time.Now();
    } else {
      error = session->GetTimeStamp(time);
      if (error < 0) return error;
    }
    desc->SetCreationTime(time);
    // The low byte must hold the change flags before the store below, because that is the form
    // written at this point. The whole word is set again further down, when the handle exists and
    // the caller's flags are complete.
    desc->SetAttributes(static_cast<uint16_t>((desc->GetAttributes() & 0xFF00) | (changes & 0xFF)));
    if (temporary == 0) {
      error = steps.Store(desc, DEEP);
      if (error < 0) return error;
    }
    error = classes_->AddDesc(desc, nullptr, 0, static_cast<short>(temporary != 0 ? 1 : 0));
    if (error < 0) return error;
    ZrMetaTypeHandle* handle = desc->GetOwnHandle();
    if (handle == nullptr) {
      // Nothing further is recorded for it; the caller's abort undoes the
      // store.
      ZARN_assert("desc->GetHandle() != 0", "src\\zrod", __LINE__);
      return ERR_ZR_INTERNAL;
    }
    // The handle is recorded before the bases are updated, so that an abort can still take the
    // class out of the list if AppendToBases fails. AbortModification removes exactly the handles
    // recorded here.
    classes_->AddedHandles().push_back(handle);
    if (ZrMetaClass* cls = desc->Cast2ZrMetaClass()) {
      error = AppendToBases(cls);
      if (error < 0) return error;
    }
    if (result == ZR_DIFFERENT_DESC) flags |= kClassesAdded;
    // Example for a new class with no change flags and no caller flags: flags becomes 0x8, the
    // word becomes 0x0800, and the changed bit makes it 0x4800. A temporary description never gets
    // the changed bit here.
    uint16_t attributes = static_cast<uint16_t>((changes & 0xFF) | ((flags & 0xFF) << 8));
    if (temporary == 0 && (flags != 0 || newNumber || severalRevisions)) attributes |= kChanged;
    desc->SetAttributes(attributes);
  }
  // Step 8. An index change found by the comparison (change flag 0x4)
  // counts as the caller's bit 2: AddDesc clears the caller's flags, and an
  // index added to a description that otherwise matches the stored version
  // (2021) would never reach that version, so that no database update could
  // build it.
  if (stored != nullptr && stored != desc &&
      (((flags | changes) & 0x4) != 0 ||
       (severalRevisions && desc->Cast2ZrMetaPersClass() != nullptr && stored->Cast2ZrMetaPersClass() != nullptr))) {
    error = PropagateIndexes(desc, stored);
    if (error < 0) return error;
  }
  // Step 9.
  return result == ZR_DIFFERENT_DESC ? 0 : result;
}

// Ends a modification in a fixed order: check and link, delete the marked descriptions, prepare
// and store the rest, write the revision, commit. Revisions and updates that are passed in replace
// those of the branches; `internal` is nonzero only for the descriptions of a new dictionary.
int ZrClassDict::EndModifyWorker(ZrRevisionLogs* givenRevisions, ZrUpdateLogs* givenUpdates,
                                 unsigned short internal) {
  ZrDictSteps& steps = ZrGetDictSteps();
  ZrIdServerSessionInterface* session = baseImpl_ != nullptr ? baseImpl_->GetIdServerSession() : nullptr;
  // Step 1.
  if (steps.ResourceLevel(this, -1) == 0) return ERR_ZR_NO_MODIFY_TRANSACTION;
  if (session == nullptr) return ERR_ZR_NO_REGISTRY_SESSION;
  // Step 2.
  int error = classes_->CheckDeletedReferences();
  // The check has three answers: 1 lets the link run, 0 means that a valid description still
  // refers to a marked one, and a negative value is an error that passes through unchanged. After
  // this, a value of 0 or more means that the link succeeded.
  if (error == 1)
    error = Link();
  else if (error == 0)
    error = ERR_ZR_DELETED_REFERENCED;
  // Step 3.
  const bool given = givenRevisions != nullptr || givenUpdates != nullptr;
  unsigned short changeFlags = 0;
  if (error >= 0) {
    if (given) {
      if (givenRevisions != nullptr && givenRevisions->GetNum() > 0) changeFlags = ZR_REV_IMPORTED;
    } else {
      // The flag words of the branches are combined, so one branch with a change is enough for a
      // revision to be written.
      for (uint32_t b = 0; b < classes_->GetNumBranches(); ++b)
        changeFlags |= classes_->GetBranch(static_cast<int32_t>(b))->holder.record.second;
      if (classes_->GetNumBranches() > 1) {
        changeFlags |= ZR_REV_JOINED;
        error = classes_->CheckConsolidation();
      }
    }
    // The comparison is with the whole low byte, so the class-changed flag is dropped only when it
    // stands alone. Combined with another low flag it stays, and the revision is written.
    if ((changeFlags & 0xFF) == ZR_REV_CLASS_CHANGED &&
        (internal != 0 || (SchemataFlag("suppressNewRevision4AddingClasses", 0) != 0 && session->Test() == 0)))
      changeFlags &= static_cast<unsigned short>(~ZR_REV_CLASS_CHANGED);
  }
  if (error < 0) {
    // AbortModify also releases the session, so nothing below may run afterwards. Its own failure
    // takes the place of the original error.
    int aborted = AbortModify();
    return aborted < 0 ? aborted : error;
  }
  // Step 4.
  const bool remote = commMode_ == ZrCommRemote;
  // Remembers whether the storage-level transaction is open. It stays false for a remote
  // dictionary, and the commit and abort calls below depend on it so that they run at most once
  // and only for a transaction that was begun.
  bool internalBegun = false;
  if (!remote) {
    error = steps.BeginInternal(this);
    internalBegun = error >= 0;
  }
  // Must come before preparing and storing: the marked descriptions leave the list here, so the
  // passes that follow no longer meet them.
  if (error >= 0) error = classes_->DeleteMarked();
  // The deletion pass marks the first branch (0x0080); a modification that
  // only deletes descriptions still writes its revision.
  if (error >= 0 && !given && classes_->GetBranch(0) != nullptr)
    changeFlags |= static_cast<unsigned short>(classes_->GetBranch(0)->holder.record.second & ZR_REV_JOINED);
  if (error >= 0) error = classes_->PrepareAll();
  if (error >= 0) error = classes_->StoreAll(3, 1);
  if (error >= 0) error = classes_->StoreClassDirectory(admin_, InternalRecordHeader(), typeMgr_);
  // Step 5.
  if (error < 0) {
    // On the failing paths the session gets Operation11 and on the succeeding ones Operation10, so
    // one of the two is called before the transactions are closed.
    session->Operation11();
  } else if (changeFlags != 0) {
    ZrDateTime time;
    uint32_t revision = 0, second = 0, first = 0;
    error = session->GetTimeStamp(time);
    if (error >= 0) error = session->GetCounters(changeFlags, revision, second, first);
    ZrRevisionLogs revisions(10);
    ZrUpdateLogs updates(10);
    if (error >= 0 && given) {
      const uint32_t branches = classes_->GetNumBranches();
      ZrDictBranchEntry* last = branches > 0 ? classes_->GetBranch(static_cast<int32_t>(branches - 1)) : nullptr;
      if (last != nullptr) session->Operation9();
      if (givenRevisions != nullptr && givenRevisions->GetNum() > 0) {
        ZrRevisionLog record;
        record.second = changeFlags;
        record.revision = static_cast<uint16_t>(revision);
        // The given records are condensed into a single new one. It takes its predecessor from the
        // last given record, and its number and time from this session.
        record.previous = givenRevisions->Element(givenRevisions->GetNum() - 1)->previous;
        record.time = time;
        revisions.Append(record);
        session->Operation9();
      }
      if (givenUpdates != nullptr)
        for (const ZrUpdateLogEntry& entry : givenUpdates->entries) updates.Append(entry);
    } else if (error >= 0) {
      // Runs from the last branch down to 0. The decrement sits in the condition because b is
      // unsigned: three branches give 2, 1, 0, and no branches give no pass.
      for (uint32_t b = classes_->GetNumBranches(); b-- > 0;) {
        ZrDictBranchEntry* branch = classes_->GetBranch(static_cast<int32_t>(b));
        ZrRevisionLog record = branch->holder.record;
        // 0xFFFF stands for a branch without a recorded revision. With a new revision of 12, such
        // a branch gets 11 as its predecessor, while a branch recorded at 9 gets 9. The old number
        // must be read before the next line overwrites it.
        record.previous = record.revision != 0xFFFF ? record.revision : static_cast<uint16_t>(revision - 1);
        record.revision = static_cast<uint16_t>(revision);
        record.time = time;
        revisions.Append(record);
        if (branch->updates != nullptr)
          for (ZrUpdateLogEntry entry : branch->updates->entries) {
            // The entry is a copy, so the branch keeps its own numbers. Entries from different
            // branches share the new revision but keep the predecessor of their branch.
            entry.revision = static_cast<int16_t>(revision);
            entry.previousRevision = static_cast<int16_t>(record.previous);
            updates.Append(entry);
          }
        session->Operation9();
      }
    }
    if (error >= 0) updates.DeleteDulicate(0);
    // The counters go in as first, second, revision, the reverse of the order in which GetCounters
    // returned them. The casts make the three look alike, so a swap would compile unnoticed.
    if (error >= 0)
      error = admin_->SetVersions(static_cast<unsigned short>(first), static_cast<unsigned short>(second),
                                  static_cast<unsigned short>(revision), &revisions, &updates);
    if (error >= 0)
      error = session->Operation10();
    else
      session->Operation11();
  } else {
    // No flags remain, so no revision is written and the stored version numbers stay as they are;
    // the stores made above are still committed below.
    error = session->Operation10();
  }
  // Steps 6 and 7. The dictionary's own resource commits while the
  // storage-level transaction is still open: its writes of the description
  // objects nest in that transaction, so that they reach the files in one
  // commit with the class directory, the version numbers and the revision
  // logs that name them. Committed the other way round, a failure or a
  // kill between the two commits left a dictionary whose newest revision
  // named descriptions that were never written.
  if (error < 0 && internalBegun) {
    // Resetting the flag keeps the cleanup at the end from aborting the same transaction a second
    // time.
    steps.AbortInternal(this);
    internalBegun = false;
  }
  if (error >= 0) {
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0)) details->Clear();
    error = steps.CommitOwn(this);
    // If the own commit fails, this transaction is still open, and the cleanup below aborts it
    // together with the writes nested in it.
    if (error >= 0 && internalBegun) {
      int committed = steps.CommitInternal(this);
      if (committed < 0) error = committed;
    }
    if (error >= 0) {
      if (admin_ != nullptr) admin_->LinkDictionary();
      // Runs only after both commits have succeeded, because it gives up what an abort would need:
      // the deleted handles are retired, the list of added ones is emptied and the branches are
      // dropped.
      classes_->CommitModification();
      ReleaseSession();
      return 0;
    }
  }
  // Step 8.
  steps.AbortOwn(this);
  // Brings the list in memory back to the state before the modification: deleted handles are
  // inserted again and added ones removed.
  classes_->AbortModification();
  // The transaction is still open here only when one of the two commits failed; after an earlier
  // failure it has been aborted above.
  if (internalBegun) steps.AbortInternal(this);
  ReleaseSession();
  return error;
}

void ZrClassDict::ReleaseSession() {
  // The implementation record releases the session it holds.
  if (baseImpl_ != nullptr) baseImpl_->SetIdServerSession(nullptr);
  flags_ &= static_cast<unsigned short>(~0x4);
}

// ---- The public operations

int ZrClassDict::BeginModify() { return BeginModifyWorker(); }

// The flags are output only: what the caller passes in is cleared before use. A transient class is
// answered with ZR_TRANSIENT_CLASS before InternalAddDesc runs, so it sets no mark and does not
// block later deletions.
int ZrClassDict::AddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config) {
  flags = 0;
  if (desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (IsTransientClass(desc->GetName())) return ZR_TRANSIENT_CLASS;
  return InternalAddDesc(desc, flags, temporary, config);
}

int ZrClassDict::EndModify() { return EndModifyWorker(nullptr, nullptr, 0); }

int ZrClassDict::AbortModify() {
  ZrDictSteps& steps = ZrGetDictSteps();
  ZrIdServerSessionInterface* session = baseImpl_ != nullptr ? baseImpl_->GetIdServerSession() : nullptr;
  // The session is what shows that a modification is open; without one there is nothing to undo.
  // Otherwise the list and the session are cleaned up even if AbortOwn fails, and its result is
  // returned at the end.
  if (session == nullptr) return ERR_ZR_NO_REGISTRY_SESSION;
  int result = steps.AbortOwn(this);
  classes_->AbortModification();
  session->Operation11();
  ReleaseSession();
  return result;
}

// Serves two callers. Inside a modification it only links and prepares, and the end worker stores
// the result. Outside one, in a dictionary whose open mode has a bit of 0x6, it also stores the
// descriptions and writes a revision in a transaction of its own.
int ZrClassDict::Link() {
  // Step 1.
  int error = classes_->DeleteRegisteredIndexDescs(DEEP);
  if (error < 0) return error;
  // Step 2.
  {
    LinkingMode linking(this);
    error = classes_->LinkAll();
    if (error >= 0) error = classes_->PrepareAll();
  }
  if (error < 0) return error;
  // Step 3.
  ZrDictSteps& steps = ZrGetDictSteps();
  if (steps.ResourceLevel(this, -1) > 0 || (openMode_ & 0x6) == 0) return error;
  // Step 4.
  error = steps.BeginInternal(this);
  if (error < 0) return error;
  error = classes_->StoreAll(3, 1);
  if (error >= 0) error = classes_->StoreClassDirectory(admin_, InternalRecordHeader(), typeMgr_);
  unsigned short first = 0, second = 0, revision = 0;
  if (error >= 0) error = admin_->GetVersions(first, second, revision);
  ZrRevisionLog* record = classes_->GetBranchRevisionLog(0, 0);
  if (error >= 0 && record != nullptr && record->second != 0) {
    // The revision always rises, the other two counters only for certain flags. Flag 0x8 raises
    // the revision alone, 0x4 also `second`, 0x2 also `first`, and 0x10 or 0x20 raises all three.
    ++revision;
    if ((record->second & 0x34) != 0) ++second;
    if ((record->second & 0x32) != 0) ++first;
    // The predecessor is taken before the record's number is replaced. If the revision goes from 7
    // to 8, a record at 0xFFFF gets 7 as its predecessor, and another keeps the number it had.
    record->previous = record->revision != 0xFFFF ? record->revision : static_cast<uint16_t>(revision - 1);
    record->revision = revision;
    error = admin_->SetVersionsWithLog(first, second, revision, record, classes_->GetBranchUpdateLogs(0, 0));
  }
  if (error >= 0) {
    error = steps.CommitInternal(this);
    if (error >= 0 && admin_ != nullptr) admin_->LinkDictionary();
  } else {
    steps.AbortInternal(this);
  }
  return error;
}

// Nothing is removed here: the versions are only marked, and EndModify deletes them after checking
// that no valid description still refers to them. The name leads to a class number and from there
// to the newest handle, so the whole chain is marked whichever version the name found.
int ZrClassDict::DeleteDesc(const ZrString& name) {
  if (ZrGetDictSteps().ResourceLevel(this, -1) == 0) return ERR_ZR_NO_MODIFY_TRANSACTION;
  if ((classes_->GetModificationMarks() & 0x2) != 0) return ERR_ZR_ADD_AND_DELETE;
  MTXChecker guard("ZrClassDict::DeleteDesc", 1, this);
  ZrMetaTypeHandle* named = nullptr;
  ZrMetaTypeHandle* newest = nullptr;
  if (classes_->FindByName(name, named) != 0 || named == nullptr ||
      classes_->GetNewestHandle(named->GetOwnClassId().number, newest) != 0 || newest == nullptr)
    return ERR_ZR_NO_CLASS;
  for (ZrMetaTypeHandle* handle = newest; handle != nullptr; handle = handle->GetNext()) {
    // Without this bit the marks would have no effect, because both the reference check and the
    // deletion pass return at once when it is clear.
    classes_->SetModificationMarks(static_cast<uint8_t>(classes_->GetModificationMarks() | 0x1));
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 1);
    if (desc == nullptr) return ERR_ZR_NO_CLASS;
    desc->MarkDeleted();
  }
  return 0;
}

int ZrClassDict::DeleteDesc(ZrClassId&) { return ERR_ZR_DISCONTINUED; }

// Marks only what follows the named version in the chain; that version itself stays. If the name
// leads to version 3, versions 2 and 1 are marked. The removal happens at the end of the
// modification, as for DeleteDesc.
int ZrClassDict::PurgeDesc(const ZrString& name) {
  if (ZrGetDictSteps().ResourceLevel(this, -1) == 0) return ERR_ZR_NO_MODIFY_TRANSACTION;
  if ((classes_->GetModificationMarks() & 0x2) != 0) return ERR_ZR_ADD_AND_DELETE;
  MTXChecker guard("ZrClassDict::PurgeDesc", 1, this);
  ZrMetaTypeHandle* named = nullptr;
  if (classes_->FindByName(name, named) != 0 || named == nullptr) return ERR_ZR_NO_CLASS;
  // Returned before the deletion bit is set, so descriptions can still be added in the same
  // modification.
  if (named->GetNext() == nullptr) return ZR_NO_OLDER_VERSION;
  for (ZrMetaTypeHandle* handle = named->GetNext(); handle != nullptr; handle = handle->GetNext()) {
    classes_->SetModificationMarks(static_cast<uint8_t>(classes_->GetModificationMarks() | 0x1));
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 1);
    if (desc == nullptr) return ERR_ZR_NO_CLASS;
    desc->MarkDeleted();
  }
  return 0;
}

int ZrClassDict::UnloadClassDesc(unsigned long number, unsigned short position, int mode) {
  if (mode != 3) return ERR_ZR_INVALID_PARAMETER;
  MTXChecker guard("ZrClassDict::UnloadClassDesc", 1, this);
  return classes_->UnloadClassDesc(ZrClassId(static_cast<uint16_t>(number), position), 0, mode);
}

// ---- The internal descriptions of a new dictionary

namespace {

// A description built in code with a new surrogate, its name and the class
// id of its kernel class identifier.
template <typename Kind>
Kind* Built(ZrClassDict* dict, const char* name, unsigned short number, int& error) {
  // On failure the answer is null with the reason in `error`. The helpers pass both on to
  // AddBuilt, which turns them into a result, so they need only test the pointer before setting
  // their own fields.
  ZrObjId id;
  error = dict->GetAdmin() != nullptr ? dict->GetAdmin()->FetchSurrs(id, 1) : ERR_ZR_NOT_OPEN;
  if (error < 0) return nullptr;
  auto* desc = new Kind(dict, &id, ZrNoSurrTuple);
  desc->SetObjectId(id);
  desc->SetName(ZrString(name));
  // With its class number set beforehand, the description does not ask the session for a new one
  // when it is added as a new class.
  desc->SetClassId(ZrKernelClassIdentifier(number)->GetLocalClassId());
  return desc;
}

int AddBuilt(ZrClassDict* dict, ZrMetaType* desc, int error) {
  if (desc == nullptr) return error < 0 ? error : ERR_ZR_OUT_OF_MEMORY;
  unsigned short flags = 0;
  error = dict->InternalAddDesc(desc, flags, 0, nullptr);
  // Same ownership rule as in AddStaticDesc: the description is freed here only while the class
  // list has given it no handle.
  if (error < 0 && desc->GetOwnHandle() == nullptr) delete desc;
  return error;
}

// A set of on-demand references (set-kind words: element access, set type).
int OnDemandSet(ZrClassDict* dict, const char* name, unsigned short number, const char* element, int32_t access,
                int32_t type) {
  int error = 0;
  auto* set = Built<ZrMetaOnDemandSet>(dict, name, number, error);
  if (set != nullptr) {
    // The element is only a name at this point, so a set may be added before the description it
    // names, as happens with ZrClusterOnDemandLSet and ZrClusterOnDemand. The link at the end of
    // the modification resolves it.
    set->SetLinkName(ZrString(element));
    set->SetItemAccessMethod(access);
    set->SetSetType(type);
  }
  return AddBuilt(dict, set, error);
}

// An on-demand reference to a class whose handle is registered first.
int OnDemand(ZrClassDict* dict, const char* name, unsigned short number, const char* target) {
  ZrMetaTypeHandle* handle = nullptr;
  // Unlike a set's element, the target must already be known: if the lookup fails, nothing is
  // built. ZrCluster is therefore added before ZrClusterOnDemand.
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

// Fills a new dictionary in a single modification, so that it receives either the whole set of
// kernel descriptions or, after the abort, none of them. The order of the steps follows what the
// later descriptions need to find.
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
  // The order puts bases before derived classes, as AppendToBases requires: ZrStorage before
  // ZrOLEStorage, ZrRight before its two derived classes, ZrUser before ZrIndividual and ZrGroup.
  // A missing ZrObject description stops the loop at its first pass.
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
  // The reference comes after ZrPersistentProperty, its target, and before the set that names it
  // as its element.
  if (error >= 0) error = OnDemand(this, "ZrPersistentPropertyOnDemand", 68, "ZrPersistentProperty");
  if (error >= 0)
    error = OnDemandSet(this, "ZrPersistentPropertyOnDemandLSet", 67, "ZrPersistentPropertyOnDemand", 1, 2);
  // Step 5.
  if (error >= 0) {
    // The index is on obj, a member inherited from ZrPersistentProperty, and so names that class.
    // The three derived property classes get separate index objects with the same name, because
    // each call takes new surrogates.
    ZrIndexDesc* const lockIndexes[] = {MakeIndex(this, "ZrPropertyIX", "ZrPersistentProperty", "obj"), nullptr};
    error = AddStaticDesc(&s.lock, lockIndexes);
  }
  if (error >= 0) {
    // Two indexes: the inherited one on obj, and one on workspaceId, which ZrCheckOutProperty
    // declares itself. The null pointer ends the list for AddStaticDesc.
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
    // The result of the abort is dropped so that the caller sees the error that stopped the
    // creation.
    AbortModify();
    return error;
  }
  // The 1 marks the modification as internal: if the only change flag is that classes changed, no
  // revision is written for it.
  return EndModifyWorker(nullptr, nullptr, 1);
}
