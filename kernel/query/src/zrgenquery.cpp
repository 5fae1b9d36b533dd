// ZrGenericQuery: member lookup by name through the class and its bases,
// the type check and the operation check of the named-member operations.
#include "zrgenquery.h"

#include <cstring>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrquerycodes.h"

namespace {

// Resolves a member name to its declaring class and member number, then checks that the value type
// and the operation suit that member before a term goes into the query. SetMember leaves its
// result in declaring_, member_ and memberNumber_; TypeFits, OperationFits and the Put calls read
// them, so it has to run before SetValue, while the operations that take a name run it themselves.
// Both checks rest on ShapeOf, which reduces the member classes to a few flags. The class to
// search comes from handle_, which a constructor or SetClassDesc fills in.
constexpr char kTypeObjId = 15;
constexpr char kTypeRef = 17;

// What the checks need to know of a member's type.
struct MemberShape {
  bool array = false;
  uint32_t dimension = 1;
  bool container = false;
  bool reference = false;     // an on-demand reference member
  bool classMember = false;   // an embedded class member (persistent or not)
  char basicType = 100;       // the member's basic type, 100 when none
  char elementType = 100;     // the basic type of a collection's elements
  bool elementRefs = false;   // a collection of references
  bool elementObjects = false;  // a collection of objects
};

// Tries one cast after another and records which succeed. A null member gives the default shape,
// whose basic type 100 makes SortBy refuse it.
MemberShape ShapeOf(ZrMember* member) {
  MemberShape shape;
  if (member == nullptr) return shape;
  shape.dimension = member->GetNumArrItems();
  // The modifier is tested as well because a member can be an array while its item count is 1, and
  // the count alone would make it a scalar.
  shape.array = shape.dimension > 1 || (member->GetModifier() & ZR_MOD_ARRAY) != 0;
  if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) shape.basicType = typed->GetTypeId();
  shape.reference = member->Cast2ZrOnDemandMember() != nullptr;
  shape.classMember = member->Cast2ZrClassMember() != nullptr;
  // The persistent container is tried first, and its elements count as objects as soon as it has a
  // descriptor. Its elementType stays 100, so Count takes the sub-query branch for it.
  if (ZrPersContainerMember* pers = member->Cast2ZrPersContainerMember()) {
    shape.container = true;
    shape.elementObjects = pers->GetDesc() != nullptr;
  } else if (ZrContainerMember* container = member->Cast2ZrContainerMember()) {
    shape.container = true;
    if (ZrMetaContainer* desc = container->GetDesc()) {
      if (ZrMetaTypeSet* values = desc->Cast2ZrMetaTypeSet()) shape.elementType = values->GetTypeId();
      if (desc->Cast2ZrMetaOnDemandSet() != nullptr) shape.elementRefs = true;
      if (desc->Cast2ZrMetaClassSet() != nullptr) shape.elementObjects = true;
    }
  }
  return shape;
}

ZrClassDict* DictOf(ZrBase* base) { return base != nullptr ? base->GetDictionary() : nullptr; }

// Folds a null handle, the ZrNoMetaTypeHandle sentinel and a description that is no class into one
// null result, so callers need a single test.
ZrMetaClass* ClassOf(ZrMetaTypeHandle* handle) {
  if (handle == nullptr || handle == &ZrNoMetaTypeHandle) return nullptr;
  ZrMetaType* desc = handle->GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

}  // namespace

// Searches depth first: the class's own members, then each base in order of inheritance. A member
// of the derived class therefore hides one of the same name in a base, and the first base that has
// the name wins. The number is the index within the declaring class, not within cls: if B inherits
// A and A has members x and y, looking up y from B gives declaring A and number 1. On failure the
// three outputs keep their values.
int ZrFindQueryMember(const ZrString& name, ZrMetaClass* cls, ZrClassDict* dict, ZrMetaClass*& declaring,
                      ZrMember*& member, unsigned short& number) {
  if (cls == nullptr) return ERR_ZR_GQ_NO_MEMBER;
  const uint32_t members = cls->GetNumMember();
  // The index is handed back as an unsigned short, so the search ends at 65535 rather than return
  // a truncated number.
  for (uint32_t i = 0; i < members && i <= 0xFFFF; ++i) {
    ZrMember* candidate = nullptr;
    // A member that cannot be read is skipped but still uses up its index, which keeps the numbers
    // of later members right.
    if (cls->GetMember(candidate, static_cast<long>(i), ZrSTART) < 0 || candidate == nullptr) continue;
    if (std::strcmp(candidate->GetName().StrGet(), name.StrGet()) == 0) {
      declaring = cls;
      member = candidate;
      number = static_cast<unsigned short>(i);
      return 0;
    }
  }
  const uint32_t bases = cls->GetNumInherit();
  for (uint32_t i = 0; i < bases; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) < 0 || inherit == nullptr) continue;
    ZrMetaClass* base = ClassOf(inherit->GetBaseHandle());
    // The inheritance entry may have no class behind its handle; the dictionary is then asked by
    // the base's class id. Without a dictionary such a base is passed over.
    if (base == nullptr && dict != nullptr) {
      ZrMetaType* desc = nullptr;
      if (dict->GetDesc(desc, inherit->GetBaseClassId()) == 0 && desc != nullptr) base = desc->Cast2ZrMetaClass();
    }
    // The comparison with cls keeps a class that names itself as a direct base from recursing
    // without end.
    if (base != nullptr && base != cls && ZrFindQueryMember(name, base, dict, declaring, member, number) == 0)
      return 0;
  }
  return ERR_ZR_GQ_NO_MEMBER;
}

// ---------------------------------------------------------------- construction

ZrGenericQuery::ZrGenericQuery(ZrMetaClass* meta, ZrQueryType type, uint32_t id) : ZrQuery(type, id) {
  handle_ = meta != nullptr ? meta->GetOwnHandle() : nullptr;
}

ZrGenericQuery::ZrGenericQuery(ZrMetaTypeHandle* handle, ZrQueryType type, uint32_t id) : ZrQuery(type, id) {
  handle_ = handle;
}

ZrGenericQuery::ZrGenericQuery(ZrBase* base, ZrMetaTypeHandle* handle, ZrQueryType type, uint32_t id)
    : ZrQuery(base, type, id) {
  handle_ = handle;
}

// A name the dictionary does not know raises no error here; handle_ is just not assigned.
// SetMember returns ERR_ZR_GQ_NO_CLASS when handle_ leads to no class.
ZrGenericQuery::ZrGenericQuery(ZrBase* base, const ZrString& className, ZrQueryType type, uint32_t id)
    : ZrQuery(base, type, id) {
  ZrClassDict* dict = DictOf(base);
  ZrMetaTypeHandle* handle = nullptr;
  if (dict != nullptr && dict->GetClassDesc(handle, className) == 0) handle_ = handle;
}

ZrGenericQuery::ZrGenericQuery(ZrBase* base, const ZrClassId* classId, ZrQueryType type, uint32_t id)
    : ZrQuery(base, type, id) {
  ZrClassDict* dict = DictOf(base);
  ZrMetaTypeHandle* handle = nullptr;
  if (dict != nullptr && classId != nullptr && dict->GetHandle(handle, *classId) == 0) handle_ = handle;
}

ZrGenericQuery::ZrGenericQuery(ZrQuery* other, unsigned short withChain) : ZrQuery(other) {
  // The class is taken over only from a query that has a base. If that query carries the sentinel
  // handle, its class id is looked up in the dictionary of its base instead.
  if (other->GetBase() != nullptr) {
    handle_ = other->GetMetaTypeHandle();
    if (handle_ == &ZrNoMetaTypeHandle) {
      ZrClassDict* dict = DictOf(other->GetBase());
      ZrMetaTypeHandle* handle = nullptr;
      if (dict != nullptr && dict->GetHandle(handle, other->GetClassId()) == 0) handle_ = handle;
    }
  }
  if (withChain == 0) return;
  for (ZrQuery* q = other->GetNext(); q != nullptr; q = q->GetNext()) {
    ZrGenericQuery* copy = new ZrGenericQuery(q, 0);
    SetNext(copy);
  }
}

int ZrGenericQuery::GetQuery(ZrQuery*& out, ZrBase* base, const ZrClassId& classId) {
  int result = ZrQuery::GetQuery(out, base, classId);
  // A base the query already has is kept; the caller's base fills in only where there is none.
  if (result == 0 && out != nullptr && out->GetBase() == nullptr) out->SetBase(base);
  return result;
}

// ---------------------------------------------------------------- class

int ZrGenericQuery::SetClassDesc(ZrMetaTypeHandle* handle) {
  handle_ = handle;
  return 0;
}

// Without a dictionary the call returns 0 and leaves handle_ alone, so 0 does not prove that the
// class was changed. An id that is unknown or does not denote a class gives ERR_ZR_NO_CLASS, also
// with handle_ unchanged.
int ZrGenericQuery::SetClassDesc(ZrBase* base, const ZrClassId& classId) {
  ZrClassDict* dict = DictOf(base);
  if (dict == nullptr) return 0;
  ZrMetaTypeHandle* handle = nullptr;
  if (dict->FindHandle(handle, classId) < 0 || ClassOf(handle) == nullptr) return ERR_ZR_NO_CLASS;
  handle_ = handle;
  return 0;
}

int ZrGenericQuery::SetClassDesc(ZrBase* base, const ZrString& className) {
  ZrClassDict* dict = DictOf(base);
  if (dict == nullptr) return 0;
  ZrMetaTypeHandle* handle = nullptr;
  // Tests for a handle but not for a class behind it; SetMember makes that test through ClassOf.
  if (dict->GetClassDesc(handle, className) < 0 || handle == nullptr) return ERR_ZR_NO_CLASS;
  handle_ = handle;
  return 0;
}

// ---------------------------------------------------------------- members

int ZrGenericQuery::SetMember(const ZrString& name) {
  // Cleared before the lookup so that a failed call cannot leave the previous member in place.
  // TypeFits and OperationFits then refuse a following SetValue.
  member_ = nullptr;
  declaring_ = nullptr;
  memberNumber_ = 0;
  ZrMetaClass* cls = ClassOf(handle_);
  if (cls == nullptr) return ERR_ZR_GQ_NO_CLASS;
  ZrMetaClass* declaring = nullptr;
  ZrMember* member = nullptr;
  unsigned short number = 0;
  // The dictionary of the query's own base comes first; a query without one falls back to the
  // dictionary of the class.
  int result = ZrFindQueryMember(name, cls, DictOf(base_) != nullptr ? DictOf(base_) : cls->GetDictionary(),
                                 declaring, member, number);
  if (result < 0) return result;
  declaring_ = declaring;
  member_ = member;
  memberNumber_ = number;
  return 0;
}

// Prefers the id held by the class's own handle, then the id of the class itself, and gives
// _ZrNoClassId when no member is set. The Put calls need this id beside the member number because
// that number counts within the declaring class.
const ZrClassId& ZrGenericQuery::DeclaringClassId() {
  if (declaring_ != nullptr && declaring_->GetOwnHandle() != nullptr) return declaring_->GetOwnHandle()->GetDescId();
  return declaring_ != nullptr ? declaring_->GetClassId() : _ZrNoClassId;
}

bool ZrGenericQuery::TypeFits(char type, unsigned short count) const {
  if (member_ == nullptr) return false;
  const MemberShape shape = ShapeOf(member_);
  // A count of 2 or more must equal the array's dimension: for a member of 3 items, count 3 passes
  // and count 2 fails. Counts 0 and 1 pass here for scalars, arrays and containers alike.
  if (count >= 2 && !(shape.array && shape.dimension == count)) return false;
  if (type == kTypeObjId) {
    if (shape.classMember || shape.reference) return true;
    // An object id also fits embedded class members, which a plain reference does not. Past that
    // test both kinds follow the same rule.
    type = kTypeRef;
  }
  if (type == kTypeRef) return shape.reference || (shape.container && (shape.elementRefs || shape.elementObjects));
  if (type == shape.basicType) return true;
  return shape.container && type == shape.elementType;
}

// Decides by the member's shape whether the operation needs a quantifier. In a comparison a
// container must have one, a scalar must not, an array may go either way, and an embedded class
// member cannot be compared at all. A set of integers with quantMode 0 is thus refused, while an
// integer array with quantMode 0 is accepted. A sub-query on a member that is neither array nor
// container takes no quantifier.
bool ZrGenericQuery::OperationFits(Kind kind, unsigned short compare, unsigned short quantMode) const {
  if (member_ == nullptr) return false;
  const MemberShape shape = ShapeOf(member_);
  switch (kind) {
    case kSort: return true;
    case kSub: return shape.array || shape.container || quantMode == 0;
    case kComparison:
      // With neither a comparison operator nor a quantifier there would be nothing to evaluate.
      if (compare == 0 && quantMode == 0) return false;
      if (shape.container) return quantMode != 0;
      if (shape.classMember) return false;
      if (shape.array) return true;
      return quantMode == 0;
  }
  return false;
}

// Works on the member chosen by the last SetMember. If there is none, TypeFits fails first and the
// answer is ERR_ZR_GQ_WRONG_TYPE, not an error about the member.
int ZrGenericQuery::SetValue(char type, unsigned short count, const void* value, unsigned short compare,
                             uint32_t quantCount, unsigned short quantMode) {
  if (!TypeFits(type, count)) return ERR_ZR_GQ_WRONG_TYPE;
  if (!OperationFits(kComparison, compare, quantMode)) return ERR_ZR_GQ_WRONG_OPERATION;
  return PutMember(DeclaringClassId(), memberNumber_, type, count, value, compare, quantCount, quantMode);
}

// Shared by the two Set overloads that compare with an object. It checks for count 1 and
// comparison 1, the same comparison they pass to PutObjId, so the two places must change together.
int ZrGenericQuery::CheckReference(const ZrString& name, unsigned short quantMode) {
  int result = SetMember(name);
  if (result < 0) return result;
  if (!TypeFits(kTypeRef, 1)) return ERR_ZR_GQ_WRONG_TYPE;
  if (!OperationFits(kComparison, 1, quantMode)) return ERR_ZR_GQ_WRONG_OPERATION;
  return 0;
}

int ZrGenericQuery::Set(const ZrString& name, const ZrObject* object, uint32_t quantCount, unsigned short quantMode) {
  int result = CheckReference(name, quantMode);
  if (result < 0) return result;
  return PutObjId(DeclaringClassId(), memberNumber_, 1, object, quantCount, quantMode);
}

int ZrGenericQuery::Set(const ZrString& name, const ZrOnDemand& ref, uint32_t quantCount, unsigned short quantMode) {
  int result = CheckReference(name, quantMode);
  if (result < 0) return result;
  return PutObjId(DeclaringClassId(), memberNumber_, 1, ref, quantCount, quantMode);
}

int ZrGenericQuery::Set(const ZrString& name, ZrQuery* sub, uint32_t quantCount, unsigned short quantMode) {
  int result = SetMember(name);
  if (result < 0) return result;
  // Checked as an object id rather than a reference, since a sub-query may also apply to an
  // embedded class member.
  if (!TypeFits(kTypeObjId, 1)) return ERR_ZR_GQ_WRONG_TYPE;
  if (!OperationFits(kSub, 0, quantMode)) return ERR_ZR_GQ_WRONG_OPERATION;
  return PutSubQuery(DeclaringClassId(), memberNumber_, sub, quantCount, quantMode, nullptr);
}

int ZrGenericQuery::SetArgument(const ZrString& name, const ZrString& text, const ZrParameterSet* options) {
  int result = SetMember(name);
  if (result < 0) return result;
  return PutArgument(DeclaringClassId(), memberNumber_, text, options);
}

int ZrGenericQuery::SortBy(const ZrString& name, ZrSortOp order, short lengthUsed, short maxLength,
                           unsigned short options) {
  int result = SetMember(name);
  if (result < 0) return result;
  const MemberShape shape = ShapeOf(member_);
  // A member without a basic type has no value to order by.
  if (shape.basicType == 100) return ERR_ZR_GQ_WRONG_OPERATION;
  return PutSortMember(DeclaringClassId(), memberNumber_, shape.basicType,
                       static_cast<unsigned short>(shape.dimension), order, lengthUsed, maxLength, options);
}

// Writes a term that carries a quantifier but no value. Elements of a basic type get a comparison
// with a null value; collections of objects or references get a sub-query term without a query.
// Members that are not containers are refused.
int ZrGenericQuery::Count(const ZrString& name, uint32_t quantCount, unsigned short quantMode) {
  int result = SetMember(name);
  if (result < 0) return result;
  const MemberShape shape = ShapeOf(member_);
  if (shape.container && shape.elementType != 100)
    return PutMember(DeclaringClassId(), memberNumber_, shape.elementType, 1, nullptr, 7, quantCount, quantMode);
  if (shape.container && (shape.elementObjects || shape.elementRefs))
    return PutSubQuery(DeclaringClassId(), memberNumber_, nullptr, quantCount, quantMode, nullptr);
  return ERR_ZR_GQ_WRONG_OPERATION;
}
