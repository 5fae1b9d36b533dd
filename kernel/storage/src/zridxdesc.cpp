// Index descriptions: construction and release, the key lengths of the
// entry kinds, building their index member paths, and preparing an index
// definition for a class (declaring class, the "disable" keys, the index
// service, the "index" trace). Also ZrSecRef.
#include "zridxdesc.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <set>
#include <vector>

#include "zradmin.h"
#include "zrbase.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zridxcodes.h"
#include "zrsamedesc.h"
#include "zridxserv.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrkeyext.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrroot.h"
#include "zrtypemgr.h"

// Turns the entries of an index definition into index member paths attached to the class they
// index. ZrIndexDesc::Prepare hands the class to ZrIdxDesc::Prepare, which finds the declaring
// class, reads "disable", gives index and service name to the first entry and calls its
// BuildIndexMP. Class and compound entries recurse with their own path as the enclosing one, and a
// successful build ends in AttachPath. Names must reach an inner entry before it builds, since the
// service's key limit is looked up by them. Recursive walks over entries share one nesting counter
// per thread.
const char ZR_DEFAULT_INDEX_SERVICE[] = "MIM-Index-Service";

namespace {

// Gives back a hold through Forget instead of delete. Null is accepted, so destructors can pass a
// field that was never set.
void Release(ZrObject* object) {
  if (object != nullptr) object->Forget(nullptr, nullptr);
}

// An unset string becomes "" rather than null: in the paths of DisableValue a null element would
// look like the terminator, and TrueParameter hands the result to strcmp.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// Tries the base's type manager, then the process default, then a local static built on first use,
// so the result is never null. The caller does not own it.
ZrTypeMgr* TypesOf(ZrBase* base) {
  if (base != nullptr && base->GetTypeMgr() != nullptr) return base->GetTypeMgr();
  if (ZrTypeMgr* types = DefaultTypeMgr(nullptr)) return types;
  static ZrTypeMgr fallback(5);
  return &fallback;
}

// The base description of an inheritance link, null when it is not loaded.
ZrMetaClass* BaseOf(ZrInherit* inherit) {
  if (inherit == nullptr || inherit->GetBaseHandle() == nullptr) return nullptr;
  ZrMetaType* desc = inherit->GetBaseHandle()->GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

// The member of that name in the class or, depth first in inheritance
// order, its bases; null when none has it.
ZrMember* FindMember(ZrMetaClass* cls, const ZrString& name, int depth = 0) {
  // The start class has depth 0, so bases up to 64 links away are searched. The bound also ends
  // the recursion if the inheritance links form a ring.
  if (cls == nullptr || depth > 64) return nullptr;
  ZrMember* member = nullptr;
  // The class's own members are compared before any base is entered, so a member here hides one of
  // the same name in a base.
  for (long i = 0; cls->GetMember(member, i, ZrSTART) == 0 && member != nullptr; ++i) {
    if (member->GetName() == name) return member;
  }
  for (uint32_t i = 0; i < cls->GetNumInherit(); ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0) continue;
    if (ZrMember* found = FindMember(BaseOf(inherit), name, depth + 1)) return found;
  }
  return nullptr;
}

// The class or the first base, depth first, whose name is `name`.
ZrMetaClass* FindDeclaring(ZrMetaClass* cls, const ZrString& name, int depth = 0) {
  if (cls == nullptr || depth > 64) return nullptr;
  // The class itself is tested first, so an index declared in the indexed class finds it without a
  // walk through the bases.
  if (cls->GetName() == name) return cls;
  for (uint32_t i = 0; i < cls->GetNumInherit(); ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0) continue;
    if (ZrMetaClass* found = FindDeclaring(BaseOf(inherit), name, depth + 1)) return found;
  }
  return nullptr;
}

// The service of that name through the administration object of the base;
// null without one.
ZrIndexService* ServiceOf(ZrBase* base, const ZrString& serviceName) {
  // Null covers a missing base, a missing administration object and a refused service alike;
  // GetMaxKeyLength and the full-text build then go on without the service's answers.
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) return nullptr;
  ZrIndexService* service = nullptr;
  // An entry that was given no service name is looked up under the default service, the same one
  // ZrIdxDesc::Prepare fills in.
  ZrString name = serviceName.IsEmpty() ? ZrString(ZR_DEFAULT_INDEX_SERVICE) : serviceName;
  if (admin->GetIndexService(name, service) != 0) return nullptr;
  return service;
}

ZrMetaType* DescOf(ZrMetaTypeHandle* handle) { return handle != nullptr ? handle->GetClassDesc() : nullptr; }

// The element description of a container, null when it is not linked; an
// on-demand element leads to its target class.
ZrMetaType* ElementOf(ZrMetaContainer* container) {
  if (container == nullptr) return nullptr;
  if (ZrMetaPersClassSet* set = container->Cast2ZrMetaPersClassSet()) return DescOf(set->GetElementHandle());
  if (ZrMetaNonPersClassSet* set = container->Cast2ZrMetaNonPersClassSet()) return DescOf(set->GetElementHandle());
  if (ZrMetaTypeSet* set = container->Cast2ZrMetaTypeSet()) return DescOf(set->GetElementHandle());
  if (ZrMetaOnDemandSet* set = container->Cast2ZrMetaOnDemandSet()) {
    ZrMetaType* element = DescOf(set->GetElementHandle());
    ZrMetaOnDemand* reference = element != nullptr ? element->Cast2ZrMetaOnDemand() : nullptr;
    // An element that is not an on-demand reference is returned as it is; a reference whose target
    // is not linked gives null.
    return reference != nullptr ? DescOf(reference->GetTargetHandle()) : element;
  }
  return container->GetLinkDesc();
}

// The basic type of the values a member path indexes; 100 when it is not
// a basic value (a class path, or a container of objects).
char ValueType(ZrIndexMP* path, ZrMember* member) {
  // The path decides before the member does: a reference path indexes references whatever kind of
  // member produced it.
  if (path->cast2ZrIndexRefMP() != nullptr) return kZrTypeRef;
  if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) return typed->GetTypeId();
  if (ZrContainerMember* container = member->Cast2ZrContainerMember()) {
    ZrMetaContainer* desc = container->GetDesc();
    if (ZrMetaTypeSet* set = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr) return set->GetTypeId();
  }
  return kZrTypeIllegal;
}

// The class whose members an inner entry of a class entry indexes: the
// embedded or referenced class, or the element class of a container (the
// path is then multi-valued); null for other members.
ZrMetaClass* DesignatedClass(ZrMember* member, bool& multiValued) {
  // Set on each call, so the caller's earlier value does not matter. It becomes true for a
  // container even when the element class turns out to be null, so test the result first.
  multiValued = false;
  ZrMetaType* desc = nullptr;
  if (member->Cast2ZrClassMember() != nullptr) {
    desc = member->GetLinkedDesc();
  } else if (ZrOnDemandMember* onDemand = member->Cast2ZrOnDemandMember()) {
    ZrMetaType* linked = onDemand->GetLinkedDesc();
    ZrMetaOnDemand* reference = linked != nullptr ? linked->Cast2ZrMetaOnDemand() : nullptr;
    if (reference != nullptr && reference->GetTargetHandle() != nullptr)
      desc = reference->GetTargetHandle()->GetClassDesc();
  } else if (ZrContainerMember* container = member->Cast2ZrContainerMember()) {
    desc = ElementOf(container->GetDesc());
    multiValued = true;
  }
  // A container of basic values has an element description that is no class; the cast gives null
  // and ZrIdxClassEntry::BuildIndexMP refuses the inner entry.
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

bool IsContainer(ZrMember* member) {
  return member->Cast2ZrContainerMember() != nullptr || member->Cast2ZrPersContainerMember() != nullptr;
}

// The position, from 1, of the class's index description of that name; -1
// without one.
int16_t IndexNumberOf(ZrMetaClass* cls, const ZrString& indexName) {
  ZrMetaPersClass* persistent = cls != nullptr ? cls->Cast2ZrMetaPersClass() : nullptr;
  if (persistent == nullptr) return -1;
  for (uint32_t i = 0; i < persistent->GetNumIdxDescs(); ++i) {
    ZrIndexDesc* desc = nullptr;
    if (persistent->GetIdxDesc(desc, static_cast<long>(i), ZrSTART) != 0 || desc == nullptr) continue;
    // Positions that cannot be read are skipped but still counted: a match at i = 2 gives 3 even
    // if position 1 was unreadable.
    if (desc->GetIndexName() == indexName) return static_cast<int16_t>(i + 1);
  }
  return -1;
}

// The number "disable" of the first of the three sections that has it.
int32_t DisableValue(const ZrString& schema, const ZrString& indexName, const ZrString& className,
                     const ZrString& serviceName) {
  ZrConfigLookup* config = Config();
  if (config == nullptr) return 0;
  const char* byClass[] = {"schemata", Text(schema), "indexes", Text(indexName), "classes", Text(className), nullptr};
  const char* byIndex[] = {"schemata", Text(schema), "indexes", Text(indexName), nullptr};
  const char* byService[] = {"schemata", Text(schema), "services", Text(serviceName), nullptr};
  // Goes from the narrowest section to the widest and stops at the first that has the key,
  // whatever its value. With 0 for the class and 1 for the index, the result is 0 and the index
  // stays enabled for that class.
  for (const char** path : {byClass, byIndex, byService}) {
    int32_t value = 0;
    if (config->Get("disable", value, path) == 0) return value;
  }
  return 0;
}

// The key "index" of section "debug", read once per process.
bool IndexTraceOn() {
  // The static is initialised once, even with several threads calling, so a later change of the
  // key has no effect here, unlike in FulltextTraceOn.
  static const bool on = [] {
    ZrConfigLookup* config = Config();
    if (config == nullptr) return false;
    const char* debug[] = {"debug", nullptr};
    int32_t value = 0;
    return config->Get("index", value, debug) == 0 && value != 0;
  }();
  return on;
}

// Asks the configuration on each call. It is needed only when a named extractor is not found, so
// the lookup does not burden ordinary builds.
bool FulltextTraceOn() {
  ZrConfigLookup* config = Config();
  if (config == nullptr) return false;
  const char* debug[] = {"debug", nullptr};
  int32_t value = 0;
  return config->Get("fulltext", value, debug) == 0 && value != 0;
}

// The nesting of the walks over entries of this thread.
const int kMaxEntryNesting = 64;
// One counter per thread, so that walks running in parallel do not use up each other's depth.
// Different kinds of walk nested in one thread add up.
thread_local int entryNesting = 0;

// Cuts out of the entries below `entry` every inner entry and component
// that is an entry on the walk's path (`path`, from the top), giving back
// the link it held. Entries walked to the end are in `done`.
void CutCycles(ZrIdxEntry* entry, std::vector<ZrIdxEntry*>& path, std::set<ZrIdxEntry*>& done) {
  // An entry shared by several holders is walked once; without `done` it would be walked again
  // from each holder.
  if (entry == nullptr || done.count(entry) != 0) return;
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return;
  path.push_back(entry);
  auto onPath = [&path](ZrIdxEntry* inner) { return std::find(path.begin(), path.end(), inner) != path.end(); };
  if (ZrIdxClassEntry* holder = entry->cast2ZrIdxClassEntry()) {
    ZrIdxEntry* inner = holder->GetSubEntry();
    if (inner != nullptr && onPath(inner)) {
      // The holder lets go of the inner entry before the hold is given back; otherwise its
      // destructor would release the same hold again.
      holder->SetSubEntry(nullptr);
      Release(inner);
    } else {
      CutCycles(inner, path, done);
    }
  } else if (ZrIdxCompoundEntry* compound = entry->cast2ZrIdxCompoundEntry()) {
    // Runs from the last position down, so that removing a component does not shift the ones still
    // to be visited.
    for (long i = static_cast<long>(compound->GetNumEntry()) - 1; i >= 0; --i) {
      ZrIdxEntry* component = nullptr;
      if (compound->Get(component, i, ZrSTART) != 0 || component == nullptr) continue;
      if (onPath(component)) {
        if (compound->Remove(component) == 0) Release(component);
      } else {
        CutCycles(component, path, done);
      }
    }
  }
  // Only ancestors of the current entry stay on the path. An entry met again beside its first
  // occurrence is therefore shared, not a cycle, and keeps its link.
  path.pop_back();
  done.insert(entry);
}

// A parameter of the entry equal to "true"; absent gives -1.
int TrueParameter(ZrParameterSet& parameters, const char* name) {
  // Three results: 1 for exactly "true", 0 for a value that differs, such as "TRUE" or "1", and -1
  // when the parameter is absent. The "explicit" mark depends on telling 0 from -1.
  const ZrString* value = nullptr;
  if (parameters.Find(ZrString(name), value, nullptr) != 0 || value == nullptr) return -1;
  return std::strcmp(Text(*value), "true") == 0 ? 1 : 0;
}

}  // namespace

// Counting in constructor and destructor keeps the counter balanced on every early return,
// including the return taken because TooDeep said so.
ZrIdxEntryNesting::ZrIdxEntryNesting() { ++entryNesting; }
ZrIdxEntryNesting::~ZrIdxEntryNesting() { --entryNesting; }
// The guard has already counted itself when this is asked: the 64th nested walk still runs, the
// 65th is refused.
bool ZrIdxEntryNesting::TooDeep() const { return entryNesting > kMaxEntryNesting; }

// ---- ZrIdxEntry

const ZrClassIdentifier ZrIdxEntry::ClassIdentifier(0, 30, nullptr);
ZrIdxEntry::ZrIdxEntry() = default;
ZrIdxEntry::ZrIdxEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrIdxEntry::~ZrIdxEntry() = default;
const ZrClassIdentifier& ZrIdxEntry::GetClassIdentifier() const { return ClassIdentifier; }

// Copies only what all entry kinds have in common. Member names, inner entries, components and
// parameters are added by the Clone of each kind, so a new field in a derived entry has to be
// copied there.
ZrIdxEntry* ZrIdxEntry::Copy(ZrIdxEntry* target) {
  if (target == nullptr) return nullptr;
  target->keyFlags_ = keyFlags_;
  target->indexName_ = indexName_;
  target->serviceName_ = serviceName_;
  return target;
}

// A kind that does not override this cannot be cloned; a holder cloning it sees null and gives up
// its own clone too.
ZrIdxEntry* ZrIdxEntry::Clone() { return nullptr; }
int ZrIdxEntry::BuildIndexMP(ZrMetaClass*, ZrMetaClass*, ZrIndexMP*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIdxEntry::AddKeyLength(short&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIdxEntry::SameDescription(ZrIdxEntry* other) { return ZrSameIdxEntry(this, other); }

// The limit comes from the service's key layout status. ZR_INDEX_MAX_KEY_LENGTH stands in when
// there is no service, the status call fails, or the status is of another type.
uint16_t ZrIdxEntry::GetMaxKeyLength() const {
  ZrIndexService* service = ServiceOf(GetBase(), serviceName_);
  if (service == nullptr) return ZR_INDEX_MAX_KEY_LENGTH;
  ZrIndexStatus* status = nullptr;
  int result = service->GetStatus(nullptr, ZR_INDEX_STATUS_KEY_LAYOUT, status, nullptr);
  uint16_t maximum = ZR_INDEX_MAX_KEY_LENGTH;
  if (result == 0 && status != nullptr) {
    if (auto* layout = dynamic_cast<ZrIndexKeyStatus*>(status)) maximum = layout->maxKeyLength;
  }
  // The status belongs to the caller of GetStatus, so it is released here whatever the result was;
  // deleting null does nothing.
  delete status;
  return maximum;
}

// Takes over the path in both outcomes: it goes to the enclosing path or the persistent class, or
// it is deleted on failure. A caller must not touch or delete the path after this call.
int ZrIdxEntry::AttachPath(ZrIndexMP* path, ZrMetaClass* cls, ZrIndexMP* enclosing) {
  path->SetIdxEntry(this);
  // Inner paths carry the number of the path around them. Only a top-level path looks its number
  // up by name, because inner classes need not have an index of that name.
  path->SetLogicalIndexNumber(enclosing != nullptr ? enclosing->GetLogicalIndexNumber()
                                                   : IndexNumberOf(cls, indexName_));
  if (IsUnique()) path->SetUnique();
  // This result stands when there is no enclosing path and the class is not persistent, as nothing
  // could then hold the path.
  int result = ERR_ZR_NO_CLASS;
  if (enclosing != nullptr) {
    result = enclosing->AddSubPath(path);
  } else if (ZrMetaPersClass* persistent = cls != nullptr ? cls->Cast2ZrMetaPersClass() : nullptr) {
    result = persistent->InsertIndexMP(path);
  }
  if (result != 0) delete path;
  return result;
}

// ---- ZrIdxMemberEntry

const ZrClassIdentifier ZrIdxMemberEntry::ClassIdentifier(0, 31, nullptr);
ZrIdxMemberEntry::ZrIdxMemberEntry() = default;
ZrIdxMemberEntry::ZrIdxMemberEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrIdxEntry(base, id, tuple) {}
ZrIdxMemberEntry::~ZrIdxMemberEntry() = default;
const ZrClassIdentifier& ZrIdxMemberEntry::GetClassIdentifier() const { return ClassIdentifier; }

// Key bytes are the fixed part plus the significance, which counts double for a string using a
// codeset. For example, a fixed part of 2 and a significance of 30 give 32, or 62 for such a
// string.
short ZrIdxMemberEntry::KeyPartLength(char typeId) const {
  short significance = GetSignificance();
  if (typeId == kZrTypeString && UseCodeset()) significance = static_cast<short>(2 * significance);
  return static_cast<short>(fixedLength_ + significance);
}

// Has no member at hand, so it recognises a string by its fixed part length. That length is set in
// BuildIndexMP for types of variable size, so the sum is exact only after the build.
int ZrIdxMemberEntry::AddKeyLength(short& total) {
  if (GetSignificance() == 0) SetSignificance(ZR_KEY_DEFAULT_SIGNIFICANCE);
  total = static_cast<short>(total + KeyPartLength(fixedLength_ == ZR_KEY_STRING_FIXED_PART ? kZrTypeString : 0));
  return 0;
}

// Until AttachPath takes the path, it belongs to this method, and each early return after step 2
// has to delete it.
int ZrIdxMemberEntry::BuildIndexMP(ZrMetaClass* cls, ZrMetaClass*, ZrIndexMP* enclosing) {
  // Step 1: the member.
  ZrMember* member = FindMember(cls, memberName_);
  if (member == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
  // Step 2: its path.
  ZrIndexMP* path = member->MakeIndexMP(cls, enclosing, 0, 0);
  if (path == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // A member entry describes a single key part; a member that yields a compound path needs another
  // kind of entry.
  if (path->cast2ZrIndexCompoundMP() != nullptr) {
    delete path;
    return ERR_ZR_INDEX_DESC_PROBLEM;
  }
  // Step 3: the fixed part and the significance by the value's type.
  char type = ValueType(path, member);
  if (type == kZrTypeIllegal) {
    delete path;
    return ERR_ZR_ILLEGAL_CALL;
  }
  ZrTypeMgr* types = TypesOf(GetBase());
  if (types->IsFixed(type) == 0) {
    // For a type of variable size, the stored length of its default value is the fixed part: the
    // bytes present before any content. The value is made only for this measurement and deleted
    // after it.
    void* empty = types->DefaultValue(type, 1, 0);
    fixedLength_ = static_cast<int16_t>(types->DiskLenGet(type, empty, 1, 1, 8));
    if (empty != nullptr) types->Delete(type, empty, 1);
    if (GetSignificance() == 0) SetSignificance(ZR_KEY_DEFAULT_SIGNIFICANCE);
  } else if (GetSignificance() == 0) {
    // A type of fixed size uses its whole stored length, times the array items: 3 items of 4 bytes
    // give 12. A count of 0 means no array and is taken as 1. A significance set beforehand is
    // kept.
    uint32_t items = member->GetNumArrItems() != 0 ? member->GetNumArrItems() : 1;
    SetSignificance(static_cast<short>(types->DiskLenGet(type, nullptr, 1, 1, 8) * items));
  }
  // Step 4: the key part against the service's maximum.
  short keyPart = KeyPartLength(type);
  // The comparison includes the fixed part and the codeset doubling, so a significance below the
  // maximum can still be refused.
  if (GetMaxKeyLength() < keyPart) {
    delete path;
    return ERR_ZR_INDEX_KEY_TOO_LONG;
  }
  // Step 5: the path's key length and marks.
  path->SetKeyLengthValue(static_cast<uint8_t>(keyPart));
  if (IsDescending()) path->SetDescending();
  if (IsContainer(member)) {
    path->SetMultiValued();
    // The mark is passed up so that an enclosing compound entry can refuse the component once its
    // loop is done.
    if (enclosing != nullptr) enclosing->SetMultiValued();
  }
  return AttachPath(path, cls, enclosing);
}

// ---- ZrIdxClassEntry

const ZrClassIdentifier ZrIdxClassEntry::ClassIdentifier(0, 40, nullptr);
ZrIdxClassEntry::ZrIdxClassEntry() = default;
ZrIdxClassEntry::ZrIdxClassEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrIdxEntry(base, id, tuple) {}
ZrIdxClassEntry::~ZrIdxClassEntry() { Release(subEntry_); }
const ZrClassIdentifier& ZrIdxClassEntry::GetClassIdentifier() const { return ClassIdentifier; }

// The inner length is summed from 0 and kept as the significance, separate from the caller's
// running total. With a total of 10 and an inner length of 4, the significance becomes 4 and the
// total 14; later calls just add the 4 again.
int ZrIdxClassEntry::AddKeyLength(short& total) {
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return ERR_ZR_INDEX_DESC_PROBLEM;
  if (GetSignificance() == 0 && subEntry_ != nullptr) {
    short inner = 0;
    int result = subEntry_->AddKeyLength(inner);
    if (result != 0) return result;
    SetSignificance(inner);
  }
  total = static_cast<short>(total + GetSignificance());
  return 0;
}

// The inner entry is built over the class the member leads to, not over `cls`, while `declaring`
// is passed on unchanged.
int ZrIdxClassEntry::BuildIndexMP(ZrMetaClass* cls, ZrMetaClass* declaring, ZrIndexMP* enclosing) {
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return ERR_ZR_INDEX_DESC_PROBLEM;
  // Step 1: the member and its path.
  ZrMember* member = FindMember(cls, memberName_);
  if (member == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
  ZrIndexMP* path = member->MakeIndexMP(cls, enclosing, 0, 0);
  if (path == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // Step 2: the inner entry over the designated class.
  if (subEntry_ != nullptr) {
    bool multiValued = false;
    ZrMetaClass* inner = DesignatedClass(member, multiValued);
    if (inner == nullptr) {
      delete path;
      return ERR_ZR_ILLEGAL_CALL;
    }
    if (multiValued) path->SetMultiValued();
    // Must come before the inner build: the inner entry looks up its service, and through it the
    // key limit, by this name.
    subEntry_->SetServiceName(serviceName_);
    subEntry_->SetIndexName(indexName_);
    // The path takes the index number before the inner path copies it.
    path->SetLogicalIndexNumber(enclosing != nullptr ? enclosing->GetLogicalIndexNumber()
                                                     : IndexNumberOf(cls, indexName_));
    int result = subEntry_->BuildIndexMP(inner, declaring, path);
    if (result != 0) {
      delete path;
      return result;
    }
  }
  // Step 3: the key length.
  if (GetSignificance() == 0) {
    short total = 0;
    int result = AddKeyLength(total);
    if (result != 0) {
      delete path;
      return result;
    }
  }
  path->SetKeyLengthValue(static_cast<uint8_t>(GetSignificance() & 0xFF));
  // The inner build may have marked this path as multi-valued, so the mark is passed one level
  // further up only now. A compound entry thus also refuses a container lying deeper inside a
  // class entry.
  if (path->IsMultiValued() && enclosing != nullptr) enclosing->SetMultiValued();
  return AttachPath(path, cls, enclosing);
}

// ---- ZrIdxCompoundEntry

const ZrClassIdentifier ZrIdxCompoundEntry::ClassIdentifier(0, 41, nullptr);
ZrIdxCompoundEntry::ZrIdxCompoundEntry() = default;
ZrIdxCompoundEntry::ZrIdxCompoundEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrIdxEntry(base, id, tuple), components_(base) {}
ZrIdxCompoundEntry::~ZrIdxCompoundEntry() { components_.Clear(); }
const ZrClassIdentifier& ZrIdxCompoundEntry::GetClassIdentifier() const { return ClassIdentifier; }

// The significance of a compound entry is the sum over its components: 4 and 10 give 14. It is
// kept after the first calculation, so components changed later do not alter it while it is not 0.
int ZrIdxCompoundEntry::AddKeyLength(short& total) {
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return ERR_ZR_INDEX_DESC_PROBLEM;
  if (GetSignificance() == 0) {
    short sum = 0;
    ZrIdxEntry* component = nullptr;
    for (long i = 0; Get(component, i, ZrSTART) == 0 && component != nullptr; ++i) {
      int result = component->AddKeyLength(sum);
      if (result != 0) return result;
    }
    // Returns before the significance is set, so it stays 0 and a later call works the sum out
    // again.
    if (sum > GetMaxKeyLength()) return ERR_ZR_INDEX_KEY_TOO_LONG;
    SetSignificance(sum);
  }
  total = static_cast<short>(total + GetSignificance());
  return 0;
}

// The components are built over the same class as the compound entry, with the compound path as
// their enclosing path; each one attaches its own path to it.
int ZrIdxCompoundEntry::BuildIndexMP(ZrMetaClass* cls, ZrMetaClass* declaring, ZrIndexMP* enclosing) {
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return ERR_ZR_INDEX_DESC_PROBLEM;
  // Step 1: the compound path.
  auto* path = new (std::nothrow) ZrIndexCompoundMP(cls, enclosing);
  if (path == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  path->SetLogicalIndexNumber(enclosing != nullptr ? enclosing->GetLogicalIndexNumber()
                                                   : IndexNumberOf(cls, indexName_));
  // Step 2: the components in order.
  ZrIdxEntry* component = nullptr;
  // The components build in their stored order, so their paths are added to the compound path in
  // that order.
  for (long i = 0; Get(component, i, ZrSTART) == 0 && component != nullptr; ++i) {
    component->SetServiceName(serviceName_);
    component->SetIndexName(indexName_);
    int result = component->BuildIndexMP(cls, declaring, path);
    if (result != 0) {
      delete path;
      return result;
    }
  }
  // Step 3: no multi-valued component.
  if (path->IsMultiValued()) {
    delete path;
    return ERR_ZR_INDEX_SPEC_INVALID;
  }
  // Step 4: the key length, against the service's maximum on a writable base.
  if (GetSignificance() == 0) {
    short sum = 0;
    for (long i = 0; Get(component, i, ZrSTART) == 0 && component != nullptr; ++i) component->AddKeyLength(sum);
    ZrBase* base = GetBase();
    // The limit is not applied in open mode 1, so an index with a longer key can still be prepared
    // there. An entry without a base counts as writable.
    bool readOnly = base != nullptr && base->GetOpenMode() == 1;
    if (!readOnly && sum > GetMaxKeyLength()) {
      delete path;
      return ERR_ZR_INDEX_KEY_TOO_LONG;
    }
    SetSignificance(sum);
  }
  path->SetKeyLengthValue(static_cast<uint8_t>(GetSignificance() & 0xFF));
  return AttachPath(path, cls, enclosing);
}

// ---- ZrIdxFulltextEntry

const ZrClassIdentifier ZrIdxFulltextEntry::ClassIdentifier(0, 32, nullptr);
ZrIdxFulltextEntry::ZrIdxFulltextEntry() = default;
ZrIdxFulltextEntry::ZrIdxFulltextEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrIdxEntry(base, id, tuple) {}
ZrIdxFulltextEntry::~ZrIdxFulltextEntry() = default;
const ZrClassIdentifier& ZrIdxFulltextEntry::GetClassIdentifier() const { return ClassIdentifier; }

// The length of a full-text key does not depend on the member, so a significance set earlier is
// overwritten.
int ZrIdxFulltextEntry::AddKeyLength(short& total) {
  SetSignificance(ZR_KEY_FULLTEXT_LENGTH);
  total = static_cast<short>(total + ZR_KEY_FULLTEXT_LENGTH);
  return 0;
}

int ZrIdxFulltextEntry::BuildIndexMP(ZrMetaClass* cls, ZrMetaClass*, ZrIndexMP* enclosing) {
  // Step 1: the member's full-text path.
  ZrMember* member = FindMember(cls, memberName_);
  if (member == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
  // The last argument is 1 here and 0 in the other entry kinds; it asks the member for its
  // full-text path.
  ZrIndexMP* path = member->MakeIndexMP(cls, enclosing, 0, 1);
  if (path == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Step 2: the service's transaction abilities.
  if (ZrIndexService* service = ServiceOf(GetBase(), serviceName_)) {
    // The two finer abilities are asked for only when the service has transactions at all, so
    // neither mark appears without kTransactions.
    if (service->HasTransactions() != 0) {
      path->SetMaintenance(ZrIndexMP::kTransactions);
      if (service->HasNestedTransaction() != 0) path->SetMaintenance(ZrIndexMP::kNestedTransactions);
      if (service->HasTransactionCommit() != 0) path->SetMaintenance(ZrIndexMP::kTransactionCommit);
    }
  }
  // Steps 3 and 4: the default-value and explicit marks.
  if (TrueParameter(parameters_, "defaultValue") == 1) path->SetMaintenance(ZrIndexMP::kDefaultValue);
  int explicitly = TrueParameter(parameters_, "explicit");
  // A given parameter outranks the member: "false" leaves the mark off even if the member holds no
  // strings. Only when the parameter is absent does HoldsNoStrings decide.
  if (explicitly == 1 || (explicitly == -1 && member->HoldsNoStrings() == 1)) path->SetMaintenance(ZrIndexMP::kExplicit);
  // Step 5: the key length and the parameters.
  SetSignificance(ZR_KEY_FULLTEXT_LENGTH);
  path->SetKeyLengthValue(static_cast<uint8_t>(ZR_KEY_FULLTEXT_LENGTH));
  path->SetParameters(&parameters_);
  // Step 6: the key extractor.
  const ZrString* extractor = nullptr;
  if (parameters_.Find(ZrString("extractor"), extractor, nullptr) == 0 && extractor != nullptr) {
    // An extractor that is not found is no error: the path is built without one, and only the
    // "fulltext" trace tells of it.
    ZrIndexKeyExtractor* found = ZrBase::ZARN() != nullptr ? ZrBase::ZARN()->GetIndexExtractor(*extractor) : nullptr;
    if (found != nullptr) {
      path->SetExtractor(found);
    } else if (FulltextTraceOn()) {
      *GetConsole() << "IndexKeyExtractor " << *extractor << " is not available for use in " << cls->GetName()
                    << endl;
    }
  }
  // Step 7: the member path, by which explicit index calls find the path
  // and which the key extractor walks.
  auto* memberPath = new (std::nothrow) ZrMemberPath;
  int resolved = memberPath != nullptr ? cls->ResolveMember(memberName_, *memberPath, 1, nullptr) : ERR_ZR_OUT_OF_MEMORY;
  // Nothing has taken over either object at this point, so both are deleted here; memberPath may
  // be null, which delete accepts.
  if (resolved != 0) {
    delete memberPath;
    delete path;
    return resolved;
  }
  path->SetMemberPath(memberPath);
  return AttachPath(path, cls, enclosing);
}

// ---- ZrIdxDesc

const ZrClassIdentifier ZrIdxDesc::ClassIdentifier(1, 33, nullptr);
ZrIdxDesc::ZrIdxDesc() = default;
ZrIdxDesc::ZrIdxDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple), entries_(base) {}
// Entries in a ring hold each other, so clearing the list alone would not free them. The links
// that close a ring are cut first, while the list still holds the entries.
ZrIdxDesc::~ZrIdxDesc() {
  std::vector<ZrIdxEntry*> path;
  std::set<ZrIdxEntry*> done;
  for (uint32_t i = 0; i < entries_.GetNum(); ++i) {
    ZrIdxEntry* entry = nullptr;
    if (entries_.Get(&entry, static_cast<long>(i), ZrSTART) == 0) CutCycles(entry, path, done);
  }
  entries_.Clear();
}
const ZrClassIdentifier& ZrIdxDesc::GetClassIdentifier() const { return ClassIdentifier; }
int ZrIdxDesc::SameDescription(ZrIdxDesc* other) { return ZrSameIdxDesc(this, other); }

// Returns 0 for a disabled index as well, without building a path; callers cannot tell the two
// cases apart by the result.
int ZrIdxDesc::Prepare(ZrMetaPersClass* cls) {
  // Steps 1 and 2: the declaring class; the default service.
  ZrMetaClass* declaring = FindDeclaring(cls, linkName_);
  // Done before the class check, so the service name is filled in even when the call fails.
  if (serviceName_.IsEmpty()) serviceName_ = ZR_DEFAULT_INDEX_SERVICE;
  if (declaring == nullptr) return ERR_ZR_NO_CLASS;
  // Step 3: "disable".
  ZrBase* base = declaring->GetBase();
  ZrString schema = base != nullptr ? base->GetLogicalName() : ZrString("");
  bool disabled = DisableValue(schema, indexName_, cls->GetName(), serviceName_) != 0;
  // Step 4: the service and the first entry's path.
  int result = 0;
  if (!disabled) {
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    ZrIndexService* service = nullptr;
    // Without an administration object the result stays 0 and the path is still built; if the
    // service is refused, the build is skipped and that error is returned.
    if (admin != nullptr) result = admin->GetIndexService(serviceName_, service);
    ZrIdxEntry* entry = nullptr;
    // A definition without a first entry leaves the result at 0, so it counts as prepared though
    // no path was made.
    if (result == 0 && GetIdxEntry(entry) == 0 && entry != nullptr) {
      entry->SetIndexName(indexName_);
      entry->SetServiceName(serviceName_);
      result = entry->BuildIndexMP(cls, declaring, nullptr);
    }
  }
  // Step 5: the trace.
  if (IndexTraceOn()) {
    smp_io& console = *GetConsole();
    console << "Index " << indexName_ << " of class " << cls->GetName() << " on service " << serviceName_ << " ";
    if (disabled) console << "is disabled";
    else if (result == 0) console << "is prepared";
    else console << "fails with " << result;
    console << endl;
    console.flush();
  }
  return result;
}

// ---- ZrIndexDesc

const ZrClassIdentifier ZrIndexDesc::ClassIdentifier(0, 34, nullptr);
ZrIndexDesc::ZrIndexDesc() = default;
ZrIndexDesc::ZrIndexDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrIndexDesc::~ZrIndexDesc() { Release(desc_); }
const ZrClassIdentifier& ZrIndexDesc::GetClassIdentifier() const { return ClassIdentifier; }
int ZrIndexDesc::SameDescription(ZrIndexDesc* other) { return ZrSameIndexDesc(this, other); }

// The state moves to kPrepared only on success, and success includes a disabled index. After a
// failure the state is unchanged.
int ZrIndexDesc::Prepare(ZrMetaPersClass* cls) {
  if (desc_ == nullptr) return ERR_ZR_LINK_TARGET_GONE;
  int result = desc_->Prepare(cls);
  if (result == 0) state_ = kPrepared;
  return result;
}

// ---- ZrSecRef

ZrSecRef::ZrSecRef() = default;

// Keeps the reference and its stored image together: the reference is copied first, and the image
// is then made from that copy, so both agree.
int ZrSecRef::Init(ZrTypeMgr* types, const ZrRef& ref) {
  ref_ = ref;
  length_ = static_cast<int32_t>(types->Store(kZrTypeRef, image_, &ref_, 1, 1));
  return 0;
}

// Widens the local reference to a full one, so the image has the same form whichever overload was
// used.
int ZrSecRef::Init(ZrTypeMgr* types, const ZrLocalRef& ref) {
  ZrRef full;
  full = ref;
  return Init(types, full);
}

// Loads into a local reference first, so a refused image leaves the object as it was.
int ZrSecRef::Init(ZrTypeMgr* types, const void* image, uint32_t length) {
  ZrRef loaded;
  int32_t read = types->LoadBounded(kZrTypeRef, &loaded, image, length, 1, 1);
  // The image must be used up exactly: 10 bytes read out of a length of 12 gives -1. The
  // comparison with kImageSize keeps the copy below within image_.
  if (read < 0 || static_cast<uint32_t>(read) != length || length > kImageSize) return -1;
  ref_ = loaded;
  length_ = read;
  std::memcpy(image_, image, length);
  return 0;
}
