// Link errors and their manager: the error texts from the replaceable
// formats (each cut to its buffer, never overrun), the list of errors of a
// dictionary, and the link checks.
#include "zrlinkerr.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrformatcheck.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"

namespace {

// Buffer sizes of the texts: the base text and each suffix.
const size_t kBaseTextSize = 1024;
// Limit for one suffix including its terminator, so a suffix holds at most 255 characters.
const size_t kSuffixSize = 256;

// One set of formats shared by all link errors. The texts are built when they are asked for, so a
// replaced format also shows in errors recorded earlier.
struct Formats {
  ZrString base{"Class: %s"};
  ZrString referentType{", undefined type: %s"};
  ZrString referentMember{", member: %s"};
  ZrString baseClass{", undefined base class: %s"};
  ZrString index{", undefined index: %s"};
  ZrString deletedClass{"Class <%s> has a reference to deleted class <%s>"};
};

// Built on the first call, so it is ready even for callers that run during static initialization.
Formats& TheFormats() {
  static Formats formats;
  return formats;
}

// Takes a replacement format when it has exactly `texts` "%s" conversions.
void Replace(ZrString& format, const ZrString& replacement, int texts) {
  // A format with other conversions would make snprintf read arguments that were not passed, so it
  // is dropped silently and the old one stays.
  if (ZrTextFormatFits(replacement.StrGet(), texts)) format = replacement;
}

// Cuts the text to size - 1 characters plus the terminator. The format is not a literal, so its
// conversions must match the arguments: the built-in texts do, and Replace checks the others.
ZrString Apply(const ZrString& format, size_t size, const char* first, const char* second = nullptr) {
  char text[kBaseTextSize];
  // Keeps a caller's size from exceeding the local buffer.
  if (size > sizeof(text)) size = sizeof(text);
  // A null second text means a format with one conversion; formats with two need both texts.
  if (second == nullptr)
    std::snprintf(text, size, format.StrGet(), first);
  else
    std::snprintf(text, size, format.StrGet(), first, second);
  return ZrString(text);
}

// The text is allocated anew and not kept here, so it belongs to the caller, who must also expect
// null when memory runs out. This holds for the GetErrorString methods too, which return it
// unchanged.
ZrString* Joined(const ZrString& first, const ZrString& second, const ZrString& third = ZrString()) {
  auto* text = new (std::nothrow) ZrString(first);
  if (text == nullptr) return nullptr;
  *text += second;
  *text += third;
  return text;
}

}  // namespace

// ---- ZrLinkError

ZrLinkError::ZrLinkError(int code, ZrMetaType* type) : code_(code) {
  // Errors that carry their whole text themselves pass no type; their type name stays unset.
  if (type == nullptr) return;
  // The error works on its own clone and a copied name, so it does not depend on the original
  // description living on.
  type_ = type->Clone();
  typeName_ = type->GetName();
  ZrClassDict* dict = type->GetDictionary();
  // Only a dictionary below a master dictionary is named: a class Order in one with the logical
  // name Sales becomes Order@Sales.
  if (dict != nullptr && dict->GetMasterDict() != nullptr) {
    typeName_ += "@";
    typeName_ += dict->GetLogicalName();
  }
}

ZrLinkError::~ZrLinkError() { delete type_; }

ZrString ZrLinkError::GetBaseErrorString() {
  return Apply(TheFormats().base, kBaseTextSize, typeName_.StrGet());
}

void ZrLinkError::SetBaseErrorString(const ZrString& format) { Replace(TheFormats().base, format, 1); }

// ---- ZrLinkErrorReferent

ZrLinkErrorReferent::ZrLinkErrorReferent(ZrMetaType* type, ZrMember* member)
    : ZrLinkError(ERR_ZR_REFERENT_NOT_FOUND, type), hasMember_(member != nullptr) {
  // A given member decides the names; the type is searched for a link name only without one.
  if (member != nullptr) {
    member_ = member->Clone();
    memberName_ = member->GetName();
    linkName_ = member->GetLinkName();
  } else if (type != nullptr) {
    // These three kinds refer to another class by a link name. For other kinds hasLinkName_ is not
    // set, and the text is the base text alone.
    ZrMetaType* kind = type->Cast2ZrMetaOnDemand();
    if (kind == nullptr) kind = type->Cast2ZrMetaOnDemandSet();
    if (kind == nullptr) kind = type->Cast2ZrMetaClassSet();
    if (kind != nullptr) {
      hasLinkName_ = true;
      linkName_ = ZrString(kind->GetLinkName());
    }
  }
}

ZrLinkErrorReferent::~ZrLinkErrorReferent() { delete member_; }

// The member comes before the missing type, for example "Class: Order, member: item, undefined
// type: Part". Without a member that part is left out.
ZrString* ZrLinkErrorReferent::GetErrorString() {
  const Formats& formats = TheFormats();
  ZrString base = GetBaseErrorString();
  ZrString type = Apply(formats.referentType, kSuffixSize, linkName_.StrGet());
  if (hasMember_) return Joined(base, Apply(formats.referentMember, kSuffixSize, memberName_.StrGet()), type);
  if (hasLinkName_) return Joined(base, type);
  return Joined(base, ZrString());
}

void ZrLinkErrorReferent::SetErrorString(const ZrString& format) {
  Replace(TheFormats().referentType, format, 1);
}
void ZrLinkErrorReferent::SetErrorMemberString(const ZrString& format) {
  Replace(TheFormats().referentMember, format, 1);
}

// ---- ZrLinkErrorInherit

ZrLinkErrorInherit::ZrLinkErrorInherit(ZrMetaType* type, ZrInherit* inherit)
    : ZrLinkError(ERR_ZR_BASE_NOT_FOUND, type) {
  // The base name then stays unset; AddError does not create such an error.
  if (inherit == nullptr) return;
  inherit_ = inherit->Clone();
  baseName_ = inherit->GetBaseName();
}

ZrLinkErrorInherit::~ZrLinkErrorInherit() { delete inherit_; }

ZrString* ZrLinkErrorInherit::GetErrorString() {
  return Joined(GetBaseErrorString(), Apply(TheFormats().baseClass, kSuffixSize, baseName_.StrGet()));
}

void ZrLinkErrorInherit::SetErrorString(const ZrString& format) { Replace(TheFormats().baseClass, format, 1); }

// ---- ZrLinkErrorIndex

ZrLinkErrorIndex::ZrLinkErrorIndex(ZrMetaType* type, ZrIndexDesc* index)
    : ZrLinkError(ERR_ZR_INDEX_NAME_CLASH, type) {
  if (index == nullptr) return;
  // Copies just the two names instead of the whole index description; the index name is all the
  // text needs.
  index_ = new (std::nothrow) ZrIndexDesc;
  if (index_ != nullptr) {
    index_->SetIndexName(index->GetIndexName());
    index_->SetServiceName(index->GetServiceName());
  }
}

ZrLinkErrorIndex::~ZrLinkErrorIndex() { delete index_; }

ZrString* ZrLinkErrorIndex::GetErrorString() {
  // Covers both a missing index and a failed allocation, since a null pointer must not reach the
  // "%s".
  const char* name = index_ != nullptr ? index_->GetIndexName().StrGet() : "";
  return Joined(GetBaseErrorString(), Apply(TheFormats().index, kSuffixSize, name));
}

void ZrLinkErrorIndex::SetErrorString(const ZrString& format) { Replace(TheFormats().index, format, 1); }

// ---- ZrLinkErrorRefToDelDesc and ZrGeneralError

ZrLinkErrorRefToDelDesc::ZrLinkErrorRefToDelDesc(int code, const ZrString& referencing, const ZrString& deleted)
    : ZrLinkError(code, nullptr), referencing_(referencing), deleted_(deleted) {}

// Does not use the base text, as there is no type behind this error. The suffix limit applies to
// the whole sentence here, so long class names are cut.
ZrString* ZrLinkErrorRefToDelDesc::GetErrorString() {
  return Joined(Apply(TheFormats().deletedClass, kSuffixSize, referencing_.StrGet(), deleted_.StrGet()),
                ZrString());
}

void ZrLinkErrorRefToDelDesc::SetErrorString(const ZrString& format) {
  // This format names the referencing and the deleted class, so a replacement needs two
  // conversions.
  Replace(TheFormats().deletedClass, format, 2);
}

ZrGeneralError::ZrGeneralError(int code, const ZrString& text) : ZrLinkError(code, nullptr), text_(text) {}
// The text is copied as it is and not run through a format, so percent signs in it have no effect.
ZrString* ZrGeneralError::GetErrorString() { return Joined(text_, ZrString()); }

// ---- ZrLinkErrorMgr

ZrLinkErrorMgr::ZrLinkErrorMgr() : list_(static_cast<uint16_t>(sizeof(ZrLinkError*))) {}
ZrLinkErrorMgr::~ZrLinkErrorMgr() { Clear(); }

// Deletes the errors and ends the life of the list, but does not free the manager's own memory.
// The manager must not be used for errors afterwards.
void ZrLinkErrorMgr::Destroy() {
  Clear();
  list_.~ZrCList();
}

// Two uses in one: a given manager is destroyed in place and its memory left to its owner, while
// null deletes this object, which must then come from new.
void ZrLinkErrorMgr::CallDestructor(void* other) {
  if (other != nullptr)
    static_cast<ZrLinkErrorMgr*>(other)->Destroy();
  else
    delete this;
}

int ZrLinkErrorMgr::Get(ZrLinkError*& error, int position) {
  // Tested before the cast, which would turn -1 into 4294967295.
  if (position < 0) return ERR_ZR_NOT_FOUND;
  ZrLinkError* found = nullptr;
  int result = list_.Get(static_cast<uint32_t>(position), &found);
  // The caller's pointer changes on success only. The error still belongs to the manager and goes
  // away with Clear.
  if (result == 0) error = found;
  return result;
}

// The list holds plain pointers, so the errors are deleted one by one before the list drops them.
int ZrLinkErrorMgr::Clear() {
  for (uint32_t i = list_.GetCount(); i > 0; --i) {
    ZrLinkError* error = nullptr;
    if (list_.Get(i - 1, &error) == 0) delete error;
  }
  list_.Clear();
  return 0;
}

// Hands the list the address of the pointer, since its elements are pointers. The error belongs to
// the manager from then on and must come from new.
int ZrLinkErrorMgr::Insert(ZrLinkError* error) { return list_.Insert(list_.GetCount(), &error); }

// The code selects the error class and with it the arguments that are needed: a member is
// optional, an inherit entry or index is not. Codes not listed here are refused without an entry;
// AddRefToDelDescError and AddGeneralError take their code unchecked.
int ZrLinkErrorMgr::AddError(int code, ZrMetaType* type, ZrMember* member, ZrInherit* inherit,
                             ZrIndexDesc* index) {
  ZrLinkError* error = nullptr;
  switch (code) {
    case ERR_ZR_REFERENT_NOT_FOUND:
      if (type != nullptr) error = new (std::nothrow) ZrLinkErrorReferent(type, member);
      break;
    case ERR_ZR_BASE_NOT_FOUND:
      if (type != nullptr && inherit != nullptr) error = new (std::nothrow) ZrLinkErrorInherit(type, inherit);
      break;
    case ERR_ZR_INDEX_NAME_CLASH:
      if (type != nullptr && index != nullptr) error = new (std::nothrow) ZrLinkErrorIndex(type, index);
      break;
    default:
      return ERR_ZR_INVALID_PARAMETER;
  }
  return Insert(error);
}

int ZrLinkErrorMgr::AddRefToDelDescError(int code, const ZrString& referencing, const ZrString& deleted) {
  return Insert(new (std::nothrow) ZrLinkErrorRefToDelDesc(code, referencing, deleted));
}

int ZrLinkErrorMgr::AddGeneralError(int code, const ZrString& text) {
  return Insert(new (std::nothrow) ZrGeneralError(code, text));
}

int ZrLinkErrorMgr::Append(ZrLinkError* error) { return Insert(error); }

// Empties the list without deleting the errors, unlike Clear. Whoever takes them over must have
// fetched the pointers before, because the manager knows them no longer.
int ZrLinkErrorMgr::DetachAll() {
  list_.Clear();
  return 0;
}

// ---- Link checks

namespace {

// The first error sticks: later checks do not overwrite a recorded code, so the order in which the
// checks are called decides what is reported.
void SetCode(ZrMetaType* desc, int code) {
  if (desc != nullptr && desc->GetLinkError() == 0) desc->SetLinkError(code);
}
void SetCode(ZrMember* member, int code) {
  if (member != nullptr && member->GetLinkError() == 0) member->SetLinkError(code);
}

// A missing target counts as a different name. The comparison is case-sensitive.
bool NameDiffers(ZrMetaType* target, const ZrString& linkName) {
  return target == nullptr || std::strcmp(target->GetName().StrGet(), linkName.StrGet()) != 0;
}

// Versions of the kind are ignored. An exact match fits at once; otherwise the general kinds class
// and container also accept their concrete kinds listed below. A missing target fits nothing.
bool KindFits(ZrMetaType* target, const ZrClassIdentifier& kind) {
  if (target == nullptr) return false;
  if (target->GetClassIdentifier().EqualWithoutVersion(kind) != 0) return true;
  if (kind.EqualWithoutVersion(ZrMetaClass::ClassIdentifier) != 0)
    return target->Cast2ZrMetaPersClass() != nullptr || target->Cast2ZrMetaNonPersClass() != nullptr;
  if (kind.EqualWithoutVersion(ZrMetaContainer::ClassIdentifier) != 0)
    return target->Cast2ZrMetaPersClassSet() != nullptr || target->Cast2ZrMetaNonPersClassSet() != nullptr ||
           target->Cast2ZrMetaTypeSet() != nullptr || target->Cast2ZrMetaOnDemandSet() != nullptr ||
           target->Cast2ZrMetaContainerSet() != nullptr;
  return false;
}

}  // namespace

// Compares the descriptions by address, so a second description with the same content is reported
// as well.
void ZrLinkErrorMgr::CheckMultipleDesc(ZrMetaType* desc, ZrMetaType* found) {
  if (desc != found) SetCode(desc, ERR_ZR_MULTIPLE_DESCS);
}
// A null linked target means nothing was linked before, and linking again to the same target is no
// error.
void ZrLinkErrorMgr::CheckAlreadyLinked(ZrMetaType* desc, ZrMetaType* linked, ZrMetaType* target) {
  if (linked != nullptr && linked != target) SetCode(desc, ERR_ZR_ALREADY_LINKED);
}
void ZrLinkErrorMgr::CheckAlreadyLinked(ZrMember* member, ZrMetaType* linked, ZrMetaType* target) {
  if (linked != nullptr && linked != target) SetCode(member, ERR_ZR_ALREADY_LINKED);
}
void ZrLinkErrorMgr::CheckLinkName(ZrMetaType* desc, ZrMetaType* target, const ZrString& linkName) {
  if (NameDiffers(target, linkName)) SetCode(desc, ERR_ZR_LINK_NAME_DIFFERS);
}
void ZrLinkErrorMgr::CheckLinkName(ZrMember* member, ZrMetaType* target, const ZrString& linkName) {
  if (NameDiffers(target, linkName)) SetCode(member, ERR_ZR_LINK_NAME_DIFFERS);
}
void ZrLinkErrorMgr::CheckLinkKind(ZrMetaType* desc, ZrMetaType* target, const ZrClassIdentifier& kind) {
  if (!KindFits(target, kind)) SetCode(desc, ERR_ZR_WRONG_DESC_KIND);
}
void ZrLinkErrorMgr::CheckLinkKind(ZrMember* member, ZrMetaType* target, const ZrClassIdentifier& kind) {
  if (!KindFits(target, kind)) SetCode(member, ERR_ZR_WRONG_DESC_KIND);
}
void ZrLinkErrorMgr::CheckLinkVersion(ZrMetaType* desc, ZrMetaType* target, const ZrClassId& recorded) {
  // A missing target is passed over here; the name and kind checks are the ones that report it.
  if (target == nullptr) return;
  const ZrClassId& id = target->GetClassId();
  // Any difference is recorded, in either direction: a recorded 12 version 1 against 12 version 2,
  // but also 12 version 3 against version 2.
  if (id.number != recorded.number || id.version != recorded.version) SetCode(desc, ERR_ZR_NEWER_VERSION);
}
// Looks at no target itself, so it is to be called once the target is known to be missing. A set
// element id that was recorded shows that there had been one; an unset id is no error.
void ZrLinkErrorMgr::CheckLinkTarget(ZrMetaClassSet* set) {
  if (set != nullptr && !set->GetElementClassId().IsUnset()) SetCode(set, ERR_ZR_LINK_TARGET_GONE);
}
void ZrLinkErrorMgr::CheckLinkTarget(ZrMetaSet* set) {
  // The same test for sets that know their target by link name: a null or empty name means that no
  // target was named.
  const char* name = set != nullptr ? set->GetLinkName() : nullptr;
  if (name != nullptr && *name != '\0') SetCode(set, ERR_ZR_LINK_TARGET_GONE);
}
