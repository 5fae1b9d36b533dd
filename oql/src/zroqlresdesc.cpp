// Lookup and creation of result set descriptions (see zroqlresdesc.h).
#include "zroqlresdesc.h"

#include <initializer_list>
#include <mutex>
#include <new>
#include <string>

#include "zrbasiccont.h"
#include "zrclassdict.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobjset.h"
#include "zrtypemgr.h"

namespace {

// Set kinds and element storage of the created set descriptions.
constexpr int kLSet = ZrSET_L;
// Used for on-demand sets and for the sets that FindOrMakeNamedSet creates; GetPersClassSetDesc
// uses kIndirect instead.
constexpr int kDirect = ZrACCESS_ONDEMAND;
constexpr int kIndirect = ZrACCESS_POINTER;

// A null first part counts as empty. The second part must not be null, since it is appended as a C
// string.
ZrString Cat(const ZrString& a, const char* b) {
  std::string s = a.StrGet() != nullptr ? a.StrGet() : "";
  s += b;
  return ZrString(s.c_str());
}

// The steps after the fields are set: assignment, the two link passes and
// the add, each only after the previous one succeeded.
int AddNew(ZrOqlDescDict* dict, ZrMetaType* desc) {
  // The first non-zero code skips the remaining steps and is returned, so a description that
  // failed to link is never added to the dictionary.
  int rc = dict->Assign(desc);
  if (rc == 0) rc = dict->Link(desc);
  if (rc == 0) rc = dict->Prepare(desc);
  if (rc == 0) rc = dict->AddDesc(desc);
  return rc;
}

// A set description's name, element, kind and storage.
template <typename Desc>
void SetUp(Desc* desc, const ZrString& name, const ZrString& element, int storage) {
  desc->SetName(name);
  desc->SetLinkName(element);
  desc->SetSetType(kLSet);
  desc->SetItemAccessMethod(storage);
}

// The name suffix of a set type; null outside 1 to 3.
const char* SetSuffix(int setType) {
  // These suffixes are part of the dictionary names, so they must agree with the literal "LSet"
  // names used when a set is created; otherwise a set made once would not be found again.
  switch (setType) {
    case ZrSET_C: return "CSet";
    case ZrSET_L: return "LSet";
    case ZrSET_H: return "HSet";
    default: return nullptr;
  }
}

// Looking a description up and adding it when missing is one step for the
// whole process: statements of two threads that need the same new set
// description would otherwise both add it, and the second add fails.
std::recursive_mutex& DescriptionLock() {
  // The mutex must be recursive: GetOnDemandSetDesc holds it while it calls GetOnDemandDesc, which
  // locks it again. With a plain mutex that thread would wait for itself.
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

// ---- Over a class dictionary.
ZrClassDict* ZrOqlClassDescDict::DictionaryOf(const ZrString& className) {
  if (dict_ == nullptr || dict_->IsMasterDict() == 0) return dict_;
  // A master resolves no names of its own: the descriptions of a class's
  // sets live and link in the sub-dictionary that holds the class.
  ZrMetaTypeHandle* handle = nullptr;
  // When the master does not know the class, or its handle names no dictionary, the master itself
  // is the fallback, so the result is null only if dict_ is null.
  if (dict_->GetClassDesc(handle, className) >= 0 && handle != nullptr && handle->GetDictionary() != nullptr)
    return handle->GetDictionary();
  return dict_;
}

// Null means not found, whether the dictionary is missing, the name is null or Get returns
// something other than 0. The callers take that as the sign to create the description.
ZrMetaType* ZrOqlClassDescDict::Find(ZrClassDict* dict, const ZrString& name) {
  if (dict == nullptr || name.StrGet() == nullptr) return nullptr;
  ZrMetaType* desc = nullptr;
  return dict->Get(&desc, name) == 0 ? desc : nullptr;
}

ZrMetaType* ZrOqlClassDescDict::GetMetaType(const ZrString& name) {
  // Each lookup also records in target_ where a new description belongs. Assign and AddDesc use
  // that value later, so the lookup for a name must come before them on the same object.
  target_ = dict_;
  return Find(dict_, name);
}

ZrMetaOnDemand* ZrOqlClassDescDict::GetMetaOnDemand(const ZrString& className) {
  target_ = DictionaryOf(className);
  // For a class "Person" the name looked up is "PersonOnDemand", in the dictionary that holds the
  // class.
  ZrMetaType* desc = Find(target_, Cat(className, "OnDemand"));
  return desc != nullptr ? desc->Cast2ZrMetaOnDemand() : nullptr;
}

ZrMetaPersClassSet* ZrOqlClassDescDict::GetMetaPersClassSet(const ZrString& className, int setType) {
  target_ = DictionaryOf(className);
  const char* suffix = SetSuffix(setType);
  if (suffix == nullptr) return nullptr;
  // For "Person" and an L-set the name is "PersonIndirectLSet"; the on-demand variant below has
  // "PersonOnDemandLSet". The two infixes keep both kinds of set for one class apart.
  ZrMetaType* desc = Find(target_, Cat(Cat(className, "Indirect"), suffix));
  return desc != nullptr ? desc->Cast2ZrMetaPersClassSet() : nullptr;
}

ZrMetaOnDemandSet* ZrOqlClassDescDict::GetMetaOnDemandSet(const ZrString& className, int setType) {
  target_ = DictionaryOf(className);
  const char* suffix = SetSuffix(setType);
  if (suffix == nullptr) return nullptr;
  ZrMetaType* desc = Find(target_, Cat(Cat(className, "OnDemand"), suffix));
  return desc != nullptr ? desc->Cast2ZrMetaOnDemandSet() : nullptr;
}

// Gives the stem for the names of type sets. Without a type manager it is empty, and the set name
// then consists of the suffix alone.
ZrString ZrOqlClassDescDict::GetTypeName(char type) {
  ZrTypeMgr* types = dict_ != nullptr ? dict_->GetTypeMgr() : nullptr;
  if (types == nullptr) return ZrString("");
  char buffer[64] = {};
  const char* name = types->NameGet(type, buffer);
  return ZrString(name != nullptr ? name : "");
}

// Depends on target_ from the latest lookup; a lookup for another class in between would place the
// description in the wrong dictionary.
int ZrOqlClassDescDict::Assign(ZrMetaType* desc) { return desc->Assign(target_, nullptr); }
int ZrOqlClassDescDict::Link(ZrMetaType* desc) { return desc->Link(0); }
int ZrOqlClassDescDict::Prepare(ZrMetaType* desc) { return desc->Prepare(); }

int ZrOqlClassDescDict::AddDesc(ZrMetaType* desc) {
  if (target_ == nullptr) return -1;
  unsigned short position = 0;
  return target_->AddDesc(desc, position, 1, nullptr);
}

int GetOnDemandDesc(ZrOqlDescDict* dict, ZrMetaOnDemand*& out, const ZrString& className) {
  std::lock_guard<std::recursive_mutex> hold(DescriptionLock());
  out = nullptr;
  if (dict == nullptr) return -1;
  // Besides searching, this call fixes the dictionary into which AddNew puts the description if
  // none is found.
  out = dict->GetMetaOnDemand(className);
  if (out != nullptr) return 0;
  auto* desc = new (std::nothrow) ZrMetaOnDemand();
  if (desc == nullptr) return kZrOqlNoMemory;
  desc->SetName(Cat(className, "OnDemand"));
  desc->SetLinkName(className);
  // Set before AddNew runs, so out can be non-null although the function fails. Callers have to
  // test the return value and not the pointer.
  out = desc;
  return AddNew(dict, desc);
}

int GetPersClassSetDesc(ZrOqlDescDict* dict, ZrMetaPersClassSet*& out, const ZrString& className) {
  std::lock_guard<std::recursive_mutex> hold(DescriptionLock());
  out = nullptr;
  if (dict == nullptr) return -1;
  // L-set, then H-set, then C-set.
  for (int type : {ZrSET_L, ZrSET_H, ZrSET_C}) {
    // Whichever kind exists already is reused, so a result may be described by an H-set or C-set.
    // Only when the three lookups fail is an L-set created.
    out = dict->GetMetaPersClassSet(className, type);
    if (out != nullptr) return 0;
  }
  auto* desc = new (std::nothrow) ZrMetaPersClassSet();
  if (desc == nullptr) return kZrOqlNoMemory;
  SetUp(desc, Cat(className, "IndirectLSet"), className, kIndirect);
  out = desc;
  return AddNew(dict, desc);
}

int GetOnDemandSetDesc(ZrOqlDescDict* dict, ZrMetaOnDemandSet*& out, const ZrString& className) {
  std::lock_guard<std::recursive_mutex> hold(DescriptionLock());
  out = nullptr;
  if (dict == nullptr) return -1;
  for (int type : {ZrSET_L, ZrSET_H, ZrSET_C}) {
    out = dict->GetMetaOnDemandSet(className, type);
    if (out != nullptr) return 0;
  }
  ZrMetaOnDemand* element = nullptr;
  int rc = GetOnDemandDesc(dict, element, className);
  if (rc != 0) {
    // A new on-demand description that the dictionary did not take: no
    // one else holds it.
    delete element;
    return rc;
  }
  auto* desc = new (std::nothrow) ZrMetaOnDemandSet();
  if (desc == nullptr) return kZrOqlNoMemory;
  SetUp(desc, Cat(className, "OnDemandLSet"), element->GetName(), kDirect);
  out = desc;
  return AddNew(dict, desc);
}

// The set of the first of "<name>LSet", "<name>HSet", "<name>CSet" that
// the dictionary has as that kind, else a new "<name>LSet".
template <typename Desc, typename Cast, typename Fill>
int FindOrMakeNamedSet(ZrOqlDescDict* dict, Desc*& out, const ZrString& name, Cast cast, Fill fill) {
  for (const char* suffix : {"LSet", "HSet", "CSet"}) {
    ZrMetaType* found = dict->GetMetaType(Cat(name, suffix));
    // A description that has the right name but casts to null is passed over, and the search goes
    // on with the next suffix.
    out = found != nullptr ? cast(found) : nullptr;
    if (out != nullptr) return 0;
  }
  auto* desc = new (std::nothrow) Desc();
  if (desc == nullptr) return kZrOqlNoMemory;
  desc->SetName(Cat(name, "LSet"));
  desc->SetSetType(kLSet);
  desc->SetItemAccessMethod(kDirect);
  // The caller's function sets what differs between the kinds, the link name or the type id. It
  // must run before AddNew, which assigns and links the description from its fields.
  fill(desc);
  out = desc;
  return AddNew(dict, desc);
}

int GetNonPersClassSetDesc(ZrOqlDescDict* dict, ZrMetaNonPersClassSet*& out, const ZrString& className) {
  std::lock_guard<std::recursive_mutex> hold(DescriptionLock());
  out = nullptr;
  if (dict == nullptr) return -1;
  return FindOrMakeNamedSet(
      dict, out, className, [](ZrMetaType* t) { return t->Cast2ZrMetaNonPersClassSet(); },
      [&](ZrMetaNonPersClassSet* d) { d->SetLinkName(className); });
}

int GetTypeSetDesc(ZrOqlDescDict* dict, ZrMetaTypeSet*& out, char type) {
  std::lock_guard<std::recursive_mutex> hold(DescriptionLock());
  out = nullptr;
  if (dict == nullptr) return -1;
  ZrString typeName = dict->GetTypeName(type);
  return FindOrMakeNamedSet(
      dict, out, typeName, [](ZrMetaType* t) { return t->Cast2ZrMetaTypeSet(); },
      [&](ZrMetaTypeSet* d) { d->SetTypeId(type); });
}

int GetContainerDesc(ZrOqlDescDict* dict, ZrMetaPersContainer*& out, const ZrString& elementTypeName,
                     ZrBasicContainer* target) {
  std::lock_guard<std::recursive_mutex> hold(DescriptionLock());
  out = nullptr;
  if (dict == nullptr) return -1;
  const char* kind = "";
  // Without a target the kind is 0, and the name searched for has no container word in front.
  int containerKind = target != nullptr ? target->GetKind() : 0;
  if (containerKind == 3) kind = "d_Varray";
  else if (containerKind == 1) kind = "d_List";
  else if (containerKind == 2) kind = "d_Set";
  ZrMetaType* found = dict->GetMetaType(Cat(ZrString(kind), " < d_Ref < d_Object > >"));
  // Kind 2 covers both sets and bags, so the bag description is tried when there is none for a
  // set.
  if (found == nullptr && containerKind == 2) found = dict->GetMetaType(ZrString("d_Bag < d_Ref < d_Object > >"));
  out = found != nullptr ? found->Cast2ZrMetaPersContainer() : nullptr;
  if (out != nullptr) return 0;
  auto* desc = new (std::nothrow) ZrMetaPersContainer();
  if (desc == nullptr) return kZrOqlNoMemory;
  // The new description is named after the general collection whatever the target's kind: element
  // type "Person" gives "d_Collection < Person >". The blanks belong to the name.
  desc->SetName(Cat(Cat(ZrString("d_Collection < "), elementTypeName.StrGet() ? elementTypeName.StrGet() : ""), " >"));
  desc->SetLinkName(elementTypeName);
  out = desc;
  return AddNew(dict, desc);
}
