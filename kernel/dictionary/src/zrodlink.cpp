// Linking of descriptions: every kind first runs the base step (state
// check, or for a relink the lookup of the dictionary's own description of
// the class), then resolves what it refers to through its dictionary:
// classes their bases and members (marking repeated bases), persistent
// containers, on-demand references and sets their element or target
// class. What cannot be found is recorded with the dictionary's link-error
// manager (-2088 a base, -2087 a member or referenced class).
#include <cstring>
#include <vector>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrinherit.h"
#include "zrlinkerr.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"

namespace {

// Dictionary running-mode bit: linking, preparing or comparing runs.
const unsigned short kLinkingMode = 0x4000;
const char kNoLink[] = "__ZrNoLink";
// Class attribute bits that linking sets.
const uint16_t kObjectNotFirst = 0x10;
const uint16_t kSeveralBases = 0x20;
const uint16_t kRepeatedBase = 0x40;
// Member storage class and modifier bit that take no part in linking.
const int32_t kStaticStorage = 2;
const uint32_t kTransientModifier = 0x4;

bool Linked(int32_t state) { return state == 1 || state == 2 || state == 4 || state == 5; }
bool IsSet(const ZrClassId& id) { return !id.IsUnset() && !(id.number == 0 && id.version == 0); }
bool NoLink(const char* name) { return name != nullptr && std::strcmp(name, kNoLink) == 0; }
bool Empty(const char* name) { return name == nullptr || *name == '\0'; }

// Sets running-mode bit 0x4000 for a scope and resets it afterwards unless
// it was set before.
class LinkingMode {
 public:
  explicit LinkingMode(ZrClassDict* dict) : dict_(dict), wasSet_((dict->GetRunningMode() & kLinkingMode) != 0) {
    dict_->SetRunningMode(kLinkingMode);
  }
  ~LinkingMode() {
    if (!wasSet_) dict_->ResetRunningMode(kLinkingMode);
  }
  LinkingMode(const LinkingMode&) = delete;
  LinkingMode& operator=(const LinkingMode&) = delete;

 private:
  ZrClassDict* dict_;
  bool wasSet_;
};

// The outcome of the base step.
enum class Step { kDone, kGoOn };

// The base step of every kind. kDone with `result` when the description is
// left as it is or the relink lookup failed.
Step BaseStep(ZrMetaType* desc, short relink, int& result) {
  result = 0;
  ZrClassDict* dict = desc->GetDictionary();
  if (dict == nullptr) {
    result = ERR_ZR_NOT_ASSIGNED;
    return Step::kDone;
  }
  const int32_t state = desc->GetLinkState();
  if (relink == 0) {
    if (Linked(state)) return Step::kDone;
    desc->SetLinkState(5);
    return Step::kGoOn;
  }
  if (state >= 1 && state <= 5) return Step::kDone;
  desc->SetLinkWord(0);
  ZrMetaType* found = nullptr;
  ZrClassId id = desc->GetClassId();
  result = dict->ResolveClassName(found, id, desc->GetName(), 1);
  if (result < 0) return Step::kDone;
  if (found != nullptr) {
    desc->SetOwnHandle(found->GetOwnHandle());
    ZrLinkErrorMgr::CheckMultipleDesc(desc, found);
  }
  desc->SetLinkState(3);
  return Step::kGoOn;
}

// The checks of a relink between a description, what it is linked to and
// the description found for it.
void CheckPair(ZrMetaType* desc, ZrMetaType* linked, ZrMetaType* found, const ZrClassIdentifier& kind,
               const ZrClassId& recorded) {
  ZrLinkErrorMgr::CheckAlreadyLinked(desc, linked, found);
  ZrLinkErrorMgr::CheckLinkKind(desc, found, kind);
  if (IsSet(recorded)) ZrLinkErrorMgr::CheckLinkVersion(desc, found, recorded);
}

// The class an inherit entry's handle leads to (loaded, in any state).
ZrMetaClass* BaseOf(ZrInherit* inherit) {
  ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
  if (handle == nullptr) return nullptr;
  int error = 0;
  ZrMetaType* desc = handle->GetClassPtr(error, 1);
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

// The class numbers of the bases visited by the repeated-base walk: an
// array of 16-bit numbers, 32 entries at first, grown by 50 when full.
class VisitedBases {
 public:
  VisitedBases() { numbers_.reserve(32); }
  bool Contains(uint16_t number) const {
    for (uint16_t n : numbers_)
      if (n == number) return true;
    return false;
  }
  void Add(uint16_t number) {
    if (numbers_.size() == numbers_.capacity()) numbers_.reserve(numbers_.capacity() + 50);
    numbers_.push_back(number);
  }
  size_t Capacity() const { return numbers_.capacity(); }

 private:
  std::vector<uint16_t> numbers_;
};

}  // namespace

// ---- The base step alone: the abstract kinds

int ZrMetaType::Link(short relink) {
  int result = 0;
  BaseStep(this, relink, result);
  return result;
}

// ---- Classes

// Walks the inheritance graph of `cls` depth first; a base reached again
// marks `linked` with 0x40, and a class returned from with 0x40 passes the
// bit to the class above it.
static void WalkBases(ZrMetaClass* linked, ZrMetaClass* cls, VisitedBases& visited) {
  const uint32_t count = cls->GetNumInherit();
  for (uint32_t i = 0; i < count; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0 || inherit == nullptr) break;
    if ((inherit->GetKind() & kRepeatedBase) != 0) {
      cls->SetClassAttributes(static_cast<uint16_t>(cls->GetClassAttributes() | kRepeatedBase));
      continue;
    }
    if (inherit->Link(0) < 0) continue;
    ZrMetaClass* base = BaseOf(inherit);
    if (base == nullptr) continue;
    const uint16_t number = base->GetClassId().number;
    if (visited.Contains(number)) {
      linked->SetClassAttributes(static_cast<uint16_t>(linked->GetClassAttributes() | kRepeatedBase));
      continue;
    }
    visited.Add(number);
    WalkBases(linked, base, visited);
    if ((base->GetClassAttributes() & kRepeatedBase) != 0)
      cls->SetClassAttributes(static_cast<uint16_t>(cls->GetClassAttributes() | kRepeatedBase));
  }
}

int ZrMetaClass::Link(short relink) {
  int result = 0;
  if (BaseStep(this, relink, result) == Step::kDone) return result;
  ZrLinkErrorMgr* errors = GetDictionary()->GetLinkErrorMgr();

  const uint32_t bases = GetNumInherit();
  for (uint32_t i = 0; i < bases && result >= 0; ++i) {
    ZrInherit* inherit = nullptr;
    result = GetInherit(inherit, static_cast<long>(i), ZrSTART);
    if (result < 0 || inherit == nullptr) break;
    result = inherit->Link(relink);
    if (result < 0) {
      errors->AddError(ERR_ZR_BASE_NOT_FOUND, this, nullptr, inherit, nullptr);
      break;
    }
    ZrMetaClass* base = BaseOf(inherit);
    if (base != nullptr) {
      if (!Linked(base->GetLinkState())) {
        result = base->Link(0);
        if (result < 0) break;
      }
      classAttr_ |= static_cast<uint16_t>(base->GetClassAttributes() & (kObjectNotFirst | kSeveralBases | kRepeatedBase));
    }
    classAttr_ |= static_cast<uint16_t>(inherit->GetKind() & (kObjectNotFirst | kRepeatedBase));
  }

  if (result >= 0) {
    if (bases > 1) classAttr_ |= kSeveralBases;
    if ((classAttr_ & kSeveralBases) != 0 && (classAttr_ & kObjectNotFirst) != 0 &&
        (classAttr_ & kRepeatedBase) == 0) {
      VisitedBases visited;
      WalkBases(this, this, visited);
    }
    const uint32_t members = GetNumMember();
    for (uint32_t i = 0; i < members && result >= 0; ++i) {
      ZrMember* member = nullptr;
      result = GetMember(member, static_cast<long>(i), ZrSTART);
      if (result < 0 || member == nullptr) break;
      if (member->GetStorageClass() == kStaticStorage || (member->GetModifier() & kTransientModifier) != 0)
        continue;
      result = member->Link(relink);
      if (result < 0) errors->AddError(ERR_ZR_REFERENT_NOT_FOUND, this, member, nullptr, nullptr);
    }
  }

  if (result == ERR_ZR_NOT_ALLOWED) result = 0;
  if (result < 0) {
    ResetLinkState();
    return result;
  }
  if (relink == 0) SetLinkState(1);
  return result;
}

// ---- Persistent containers

int ZrMetaPersContainer::Link(short relink) {
  int result = ZrMetaClass::Link(relink);
  if (result < 0) return result;
  ZrClassDict* dict = GetDictionary();
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;

  ZrMetaType* found = nullptr;
  if (elementHandle_ != nullptr) {
    int error = 0;
    found = elementHandle_->GetClassPtr(error, 1);
    if (found == nullptr) result = error < 0 ? error : ERR_ZR_NO_CLASS;
  } else if (IsSet(elementClassId_)) {
    result = dict->GetDesc(found, static_cast<unsigned long>(elementClassId_.number));
    if (result >= 0 && found != nullptr && found->Cast2ZrMetaNonPersClass() != nullptr)
      result = dict->FindDesc(found, elementClassId_);
  } else {
    result = dict->Get(&found, linkName_);
  }
  if (result >= 0 && found == nullptr) result = ERR_ZR_NO_CLASS;

  if (result >= 0) {
    if (relink != 0) {
      // The element of a container is a class.
      CheckPair(this, GetLinkDesc(), found, ZrMetaClass::ClassIdentifier, elementClassId_);
      result = found->Link(1);
    } else {
      if (!IsSet(elementClassId_)) elementClassId_ = found->GetClassId();
      elementHandle_ = found->GetOwnHandle();
      SetLinkState(1);
    }
  }
  if (result < 0 || GetLinkWord() != 0) ResetLinkState();
  return result;
}

// ---- On-demand references

int ZrMetaOnDemand::Link(short relink) {
  int result = 0;
  if (BaseStep(this, relink, result) == Step::kDone) return result;
  ZrClassDict* dict = GetDictionary();
  ZrMetaType* found = nullptr;
  {
    LinkingMode mode(dict);
    ZrClassId id = IsSet(targetClassId_) ? targetClassId_ : _ZrNoClassId;
    result = dict->ResolveClassName(found, id, linkName_, 0);
    if (result >= 0 && found == nullptr) result = ERR_ZR_NO_CLASS;
  }
  if (result < 0) {
    dict->GetLinkErrorMgr()->AddError(ERR_ZR_REFERENT_NOT_FOUND, this, nullptr, nullptr, nullptr);
    SetLinkState(0);
    return result;
  }
  if (relink != 0) {
    CheckPair(this, GetLinkDesc(), found, ZrMetaPersClass::ClassIdentifier, targetClassId_);
    result = found->Link(1);
  } else {
    if (!IsSet(targetClassId_)) targetClassId_ = found->GetClassId();
    targetHandle_ = found->GetOwnHandle();
    SetLinkState(1);
  }
  if (result < 0) SetLinkState(0);
  return result;
}

// ---- Sets

int ZrMetaClassSet::Link(short relink) {
  int result = 0;
  if (BaseStep(this, relink, result) == Step::kDone) return result;
  if (NoLink(linkName_.StrGet())) return 0;
  ZrClassDict* dict = GetDictionary();
  ZrMetaType* found = nullptr;
  {
    LinkingMode mode(dict);
    ZrClassId id = IsSet(elementClassId_) ? elementClassId_ : _ZrNoClassId;
    result = dict->ResolveClassName(found, id, linkName_, 0);
    if (result >= 0 && found == nullptr) result = ERR_ZR_NO_CLASS;
  }
  if (result < 0) {
    dict->GetLinkErrorMgr()->AddError(ERR_ZR_REFERENT_NOT_FOUND, this, nullptr, nullptr, nullptr);
    SetLinkState(0);
    return result;
  }
  if (relink != 0) {
    CheckPair(this, GetLinkDesc(), found, ZrMetaClass::ClassIdentifier, elementClassId_);
    result = found->Link(1);
  } else {
    elementClassId_ = found->GetClassId();
    result = SetElementDesc(found);
    if (result >= 0) SetLinkState(1);
  }
  if (result < 0) SetLinkState(0);
  return result;
}

int ZrMetaTypeSet::Link(short relink) {
  int result = 0;
  if (BaseStep(this, relink, result) == Step::kDone) return result;
  const char* name = linkName_.StrGet();
  if (Empty(name) || NoLink(name)) return 0;
  ZrClassDict* dict = GetDictionary();
  ZrMetaType* found = nullptr;
  {
    LinkingMode mode(dict);
    result = dict->Get(&found, linkName_);
    if (result >= 0 && found == nullptr) result = ERR_ZR_NO_CLASS;
  }
  if (result < 0) {
    dict->GetLinkErrorMgr()->AddError(ERR_ZR_REFERENT_NOT_FOUND, this, nullptr, nullptr, nullptr);
    return result;
  }
  if (relink != 0) {
    CheckPair(this, GetLinkDesc(), found, ZrMetaBasicType::ClassIdentifier, ZrClassId());
    return found->Link(1);
  }
  return SetElementDesc(found);
}

int ZrMetaOnDemandSet::Link(short relink) {
  int result = 0;
  if (BaseStep(this, relink, result) == Step::kDone) return result;
  ZrClassDict* dict = GetDictionary();
  ZrMetaType* found = nullptr;
  {
    LinkingMode mode(dict);
    ZrClassId id = IsSet(elementClassId_) ? elementClassId_ : _ZrNoClassId;
    result = dict->ResolveClassName(found, id, linkName_, 0);
    if (result >= 0 && found == nullptr) result = ERR_ZR_NO_CLASS;
  }
  if (result < 0) {
    dict->GetLinkErrorMgr()->AddError(ERR_ZR_REFERENT_NOT_FOUND, this, nullptr, nullptr, nullptr);
    SetLinkState(0);
    return result;
  }
  if (relink != 0) {
    CheckPair(this, GetLinkDesc(), found, ZrMetaOnDemand::ClassIdentifier, elementClassId_);
    result = found->Link(1);
  } else {
    elementClassId_ = found->GetClassId();
    elementHandle_ = found->GetOwnHandle();
    SetLinkState(1);
  }
  if (result < 0) SetLinkState(0);
  return result;
}

int ZrMetaContainerSet::Link(short relink) {
  int result = 0;
  if (BaseStep(this, relink, result) == Step::kDone) return result;
  ZrClassDict* dict = GetDictionary();
  ZrMetaType* found = nullptr;
  {
    LinkingMode mode(dict);
    ZrClassId id = IsSet(elementClassId_) ? elementClassId_ : _ZrNoClassId;
    result = dict->ResolveClassName(found, id, linkName_, 0);
    if (result >= 0 && found == nullptr) result = ERR_ZR_NO_CLASS;
  }
  if (result < 0) {
    SetLinkState(0);
    return result;
  }
  if (relink != 0) {
    CheckPair(this, GetLinkDesc(), found, ZrMetaContainer::ClassIdentifier, elementClassId_);
    result = found->Link(relink);
  } else {
    elementClassId_ = found->GetClassId();
    elementHandle_ = found->GetOwnHandle();
    SetLinkState(1);
  }
  if (result < 0) SetLinkState(0);
  return result;
}

// ---- Basic types

int ZrMetaBasicType::Link(short relink) {
  int result = 0;
  if (BaseStep(this, relink, result) == Step::kDone) return result;
  SetLinkState(1);
  return 0;
}

// ---- Versions

ZrMetaType* ZrMetaType::GetOlderVersionDesc() {
  ZrMetaTypeHandle* older = ownHandle_ != nullptr ? ownHandle_->GetNext() : nullptr;
  if (older == nullptr) return nullptr;
  int error = 0;
  return older->GetClassPtr(error, 1);
}
