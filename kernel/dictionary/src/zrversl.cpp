// Conversion of a stored object image from an older version of its class
// into the layout of the current one: class images member by member, old
// and new members matched by name and declaring class, values copied or
// converted through the type manager where the basic type changed,
// references checked against their new target class, and defaults written
// for members that the old version did not have.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zrassert.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrodimage.h"
#include "zrtypemgr.h"

namespace {

const char kTypeDWord = kZrTypeDWord;
const char kTypeRef = kZrTypeRef;
const char kTypeBytes = kZrTypeByte;
const int ERR_ZR_NOT_FOUND_END = -2005;       // a walk ran past its end: success here
const int ERR_ZR_BUFFER_CORRUPTED = -2025;    // a value could not be read from the old image
const int ERR_ZR_NOT_CONVERTIBLE = -2021;     // a value could not become the new type
const uint32_t kCSetLimit = 0x7FFF;
const uint32_t kModDefaultFlag = 0x400;

ZrTypeMgr* TypesOf(ZrBuffer* buffer) { return buffer->GetTypeMgr(); }

// Elements of at least `least` bytes each: a count larger than what is left
// of the old image can only come from a damaged image.
bool CountFits(ZrBuffer* buffer, uint32_t count, uint32_t least) {
  ZrPersClassBuffer* pc = buffer->GetPCBuf();
  if (pc == nullptr) return true;
  const uint32_t position = pc->GetPosition();
  const uint32_t available = pc->GetAvailableLength();
  const uint64_t left = available > position ? available - position : 0;
  return uint64_t{count} * least <= left;
}

ZrMetaType* DescOf(ZrMetaTypeHandle* handle) { return handle != nullptr ? handle->GetClassDesc() : nullptr; }
ZrMetaType* Resolved(ZrMember* member) { return DescOf(member->GetResolvedType()); }
ZrMetaClass* ClassOf(ZrMetaType* desc) { return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr; }

bool Stored(ZrMemberParam* param) {
  ZrMember* member = param->GetMember();
  return member != nullptr && (param->GetFlags() & ZR_PARAM_NOT_STORED) == 0 &&
         member->GetStorageClass() != ZR_STORAGE_STATIC && (member->GetModifier() & ZR_MOD_TRANSIENT) == 0;
}

// 1 when `number` is the class number of `cls` or of one of its derived
// classes, searched depth first.
bool InHierarchy(ZrMetaClass* cls, uint16_t number, int depth = 0) {
  if (cls == nullptr || depth > 64) return false;
  if (cls->GetDatabaseClassId().number == number) return true;
  for (uint32_t i = 0; i < cls->GetNumDerived(); ++i) {
    ZrMetaClass* derived = nullptr;
    if (cls->GetDerived(derived, static_cast<long>(i)) == 0 && InHierarchy(derived, number, depth + 1)) return true;
  }
  return false;
}

// The reference check against a target class: kept when invalid, of the
// target's own class, when the target is no user class or when its class
// derives from the target; otherwise the null reference (not reported).
ZrRef Checked(const ZrRef& ref, ZrMetaClass* target) {
  if (ref.IsValid() == 0 || target == nullptr) return ref;
  if (ref.classId.number == target->GetDatabaseClassId().number) return ref;
  if (ZrClassDict::IsUserClassId(target->GetClassId()) == 0) return ref;
  return InHierarchy(target, ref.classId.number) ? ref : ZrRef();
}

int PutRef(ZrBuffer* buffer, const ZrRef& ref) {
  buffer->Put(&ref, kTypeRef, 1);
  return 0;
}

int ReadRef(ZrBuffer* buffer, ZrRef& ref) {
  return buffer->Get(&ref, kTypeRef, 1) == 0 ? ERR_ZR_BUFFER_CORRUPTED : 0;
}

int ReadCount(ZrBuffer* buffer, uint32_t& count) {
  count = 0;
  return buffer->Get(&count, kTypeDWord, 1) == 0 ? ERR_ZR_BUFFER_CORRUPTED : 0;
}

int PutCount(ZrBuffer* buffer, uint32_t count) {
  buffer->Put(&count, kTypeDWord, 1);
  return 0;
}

// The target class of a member or description that holds references: a
// persistent-class member's class, an on-demand member's or on-demand
// description's target, a reference set's element class.
ZrMetaClass* TargetOfDesc(ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  if (ZrMetaOnDemand* od = desc->Cast2ZrMetaOnDemand()) return ClassOf(DescOf(od->GetTargetHandle()));
  if (ZrMetaPersClassSet* set = desc->Cast2ZrMetaPersClassSet()) return ClassOf(DescOf(set->GetElementHandle()));
  if (ZrMetaOnDemandSet* set = desc->Cast2ZrMetaOnDemandSet()) return TargetOfDesc(DescOf(set->GetElementHandle()));
  return ClassOf(desc);
}
ZrMetaClass* TargetOf(ZrMember* member) {
  ZrMetaType* desc = Resolved(member);
  if (member->Cast2ZrOnDemandMember() != nullptr) return TargetOfDesc(desc);
  return ClassOf(desc);
}

bool IsReferenceMember(ZrMember* m) {
  return m->Cast2ZrOnDemandMember() != nullptr ||
         (m->Cast2ZrPersClassMember() != nullptr && m->GetAccessMethod() == ZR_BY_POINTER);
}

// The container of a container member when it is a set of references
// (persistent objects or on-demand), else null.
ZrMetaType* ReferenceSetOf(ZrMember* m) {
  if (m->Cast2ZrContainerMember() == nullptr || m->Cast2ZrPersContainerMember() != nullptr) return nullptr;
  ZrMetaType* desc = Resolved(m);
  if (desc == nullptr) return nullptr;
  return desc->Cast2ZrMetaPersClassSet() != nullptr || desc->Cast2ZrMetaOnDemandSet() != nullptr ? desc : nullptr;
}

ZrMetaTypeSet* ValueSetOf(ZrMember* m) {
  if (m->Cast2ZrContainerMember() == nullptr || m->Cast2ZrPersContainerMember() != nullptr) return nullptr;
  ZrMetaType* desc = Resolved(m);
  return desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr;
}

bool SameMemberKind(ZrMember* a, ZrMember* b) {
  const ZrClassId& x = a->GetClassIdentifier().GetLocalClassId();
  const ZrClassId& y = b->GetClassIdentifier().GetLocalClassId();
  return x.number == y.number && x.version == y.version;
}

// Values of one type read into fresh memory, freed with the scope.
struct Values {
  Values(ZrTypeMgr* types, char type, uint32_t count)
      : types(types), type(type), count(count), data(count != 0 ? types->Create(type, count) : nullptr) {}
  ~Values() {
    if (data != nullptr) types->Delete(type, data, count);
  }
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  ZrTypeMgr* types;
  char type;
  uint32_t count;
  void* data;
};

// The width of an unsigned integer type whose text the type manager
// writes signed (a word as a short, 32 bits as a long); 0 for others.
uint32_t UnsignedBits(char type) {
  switch (type) {
    case kZrTypeWord:
      return 16;
    case kZrTypeDWord:
    case kZrTypeUnsigned:
    case kZrTypeBlockId:
      return 32;
    default:
      return 0;
  }
}

// Whether `type` reads back every unsigned value of `bits` bits from its
// decimal text.
bool ReadsUnsigned(char type, uint32_t bits) {
  switch (type) {
    case kZrTypeInt64:
    case kZrTypeDouble:
    case kZrTypeFloat:
    case kZrTypeString:
    case kZrTypeIString:
    case kZrTypeCaseIString:
    case kZrTypeNullInt64:
    case kZrTypeNullDouble:
    case kZrTypeNullFloat:
      return true;
    case kZrTypeLong:
    case kZrTypeInt:
    case kZrTypeDWord:
    case kZrTypeUnsigned:
    case kZrTypeNullLong:
    case kZrTypeNullInt:
    case kZrTypeNullULong:
    case kZrTypeNullUnsigned:
      return bits == 16;
    default:
      return false;
  }
}

// The carrier of unsigned values that go into a type holding all of them,
// with their unsigned decimal text: the signed text would turn the upper
// half of their range negative (65535 read back as -1). Null otherwise.
ZrTypeConvertData* UnsignedCarrier(ZrTypeMgr* types, const Values& from, char type) {
  const uint32_t bits = UnsignedBits(from.type);
  if (bits == 0 || !ReadsUnsigned(type, bits) || from.data == nullptr || types->MemLenGet(from.type, 1) != bits / 8)
    return nullptr;
  auto* strings = static_cast<ZrString*>(types->Create(kZrTypeString, from.count));
  if (strings == nullptr) return nullptr;
  for (uint32_t i = 0; i < from.count; ++i) {
    uint32_t value = 0;
    if (bits == 16) {
      uint16_t word = 0;
      std::memcpy(&word, static_cast<const char*>(from.data) + size_t{i} * sizeof word, sizeof word);
      value = word;
    } else {
      std::memcpy(&value, static_cast<const char*>(from.data) + size_t{i} * sizeof value, sizeof value);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    strings[i] = ZrString(text);
  }
  ZrTypeConvertData* carrier = ZrTypeConvertData::Make(kZrTypeString, from.count, strings, types);
  if (carrier == nullptr) types->Delete(kZrTypeString, strings, from.count);
  return carrier;
}

// Converts `from` into `count` values of `type`; null when the conversion
// gives none.
void* ConvertValues(ZrTypeMgr* types, const Values& from, char type, uint32_t count) {
  ZrTypeConvertData* carrier = UnsignedCarrier(types, from, type);
  if (carrier == nullptr) carrier = types->ConvertTo(from.type, from.data, from.count);
  if (carrier == nullptr) return nullptr;
  void* values = types->ConvertFrom(type, carrier, count);
  delete carrier;
  return values;
}

// Writes `count` values of `type` converted from `from`: 0, or -2021 when
// the conversion gives none.
int PutConverted(ZrBuffer* buffer, const Values& from, char type, uint32_t count) {
  ZrTypeMgr* types = TypesOf(buffer);
  void* values = ConvertValues(types, from, type, count);
  if (values == nullptr) return ERR_ZR_NOT_CONVERTIBLE;
  buffer->Put(values, type, static_cast<int>(count));
  types->Delete(type, values, count);
  return 0;
}

// Characters and bytes hold the same 8 bits, signed or not; as text a
// character comes back as a number, so neither would survive the way
// into the other.
bool EightBit(char type) { return type == kZrTypeChar || type == kZrTypeByte; }

// Writes `count` values of `type` made from `from`. Values that keep their
// type, or move between characters and bytes, are taken over as they
// are, the first min(count, from.count) of them: the way through text
// would lose what text does not hold (characters and bytes read back as
// numbers, the last digits of doubles); elements beyond the old ones are
// what the conversion gives for no value. Other values are converted.
int PutValues(ZrBuffer* buffer, const Values& from, char type, uint32_t count) {
  const bool sameType = from.type == type;
  if (!sameType && !(EightBit(from.type) && EightBit(type))) return PutConverted(buffer, from, type, count);
  ZrTypeMgr* types = TypesOf(buffer);
  void* values = ConvertValues(types, from, type, count);
  if (values == nullptr) values = types->Create(type, count);
  if (values == nullptr) return ERR_ZR_NOT_CONVERTIBLE;
  const uint32_t kept = std::min(count, from.count);
  if (kept != 0) {
    ZrTypeAssignFunc assign = sameType ? types->AssignmentPtrGet(type) : nullptr;
    if (assign != nullptr)
      assign(values, from.data, kept, 0);
    else
      std::memcpy(values, from.data, size_t{kept} * types->MemLenGet(type, 1));
  }
  buffer->Put(values, type, static_cast<int>(count));
  types->Delete(type, values, count);
  return 0;
}

// Elements min(new, old) converted by `convert`, the rest by `fallback`.
template <class Convert, class Default>
int PerElement(uint32_t newCount, uint32_t oldCount, Convert convert, Default fallback) {
  const uint32_t converted = std::min(newCount, oldCount);
  for (uint32_t i = 0; i < newCount; ++i) {
    int result = i < converted ? convert(i) : fallback(i);
    if (result != 0) return result;
  }
  return 0;
}

// ---- The kind-change rules of a matched pair (new N, old O).

// Rule 2: a reference into a reference of another kind.
int ReferenceToReference(ZrMember* n, ZrMember* o, ZrBuffer* oldView, ZrBuffer* newView) {
  ZrMetaClass* target = TargetOf(n);
  for (uint32_t i = 0; i < n->GetNumArrItems(); ++i) {
    ZrRef ref;
    if (i < o->GetNumArrItems() && ReadRef(oldView, ref) != 0) {
      PutRef(newView, ZrRef());
      return ERR_ZR_BUFFER_CORRUPTED;
    }
    PutRef(newView, Checked(ref, target));
  }
  return 0;
}

// Rule 3: a reference into a one-element set.
int ReferenceToSet(ZrMember* n, ZrMember* o, ZrMetaType* set, ZrBuffer* oldView, ZrBuffer* newView) {
  ZrMetaClass* target = TargetOfDesc(set);
  for (uint32_t i = 0; i < n->GetNumArrItems(); ++i) {
    ZrRef ref;
    if (i < o->GetNumArrItems() && ReadRef(oldView, ref) != 0) return ERR_ZR_BUFFER_CORRUPTED;
    PutCount(newView, 1);
    PutRef(newView, Checked(ref, target));
  }
  return 0;
}

// Rule 4: a set into its first reference.
int SetToReference(ZrMember* n, ZrBuffer* oldView, ZrBuffer* newView) {
  uint32_t count = 0;
  if (ReadCount(oldView, count) != 0) return ERR_ZR_BUFFER_CORRUPTED;
  ZrRef ref;
  if (count != 0 && ReadRef(oldView, ref) != 0) return ERR_ZR_BUFFER_CORRUPTED;
  return PutRef(newView, Checked(ref, TargetOf(n)));
}

// Rule 5: the values of a type member into a set of basic values.
int ValuesToSet(ZrMember* o, ZrMetaTypeSet* set, ZrBuffer* oldView, ZrBuffer* newView) {
  auto* typed = o->Cast2ZrTypeMember();
  const uint32_t count = o->GetNumArrItems();
  PutCount(newView, count);
  Values old(TypesOf(oldView), typed->GetTypeId(), count);
  if (count == 0) return 0;
  if (old.data == nullptr || oldView->Get(old.data, old.type, static_cast<int>(count)) == 0)
    return ERR_ZR_BUFFER_CORRUPTED;
  if (set->GetTypeId() == old.type) {
    newView->Put(old.data, old.type, static_cast<int>(count));
    return 0;
  }
  return PutValues(newView, old, set->GetTypeId(), count);
}

// Rule 6: a set of basic values into the values of a type member; values
// that do not convert leave the member's default.
int SetToValues(ZrMember* n, ZrMetaTypeSet* set, ZrBuffer* oldView, ZrBuffer* newView) {
  auto* typed = n->Cast2ZrTypeMember();
  uint32_t count = 0;
  if (ReadCount(oldView, count) != 0) return ERR_ZR_BUFFER_CORRUPTED;
  const uint32_t m = std::min(count, n->GetNumArrItems());
  Values old(TypesOf(oldView), set->GetTypeId(), m);
  if (m != 0 && (old.data == nullptr || oldView->Get(old.data, old.type, static_cast<int>(m)) == 0))
    return ERR_ZR_BUFFER_CORRUPTED;
  if (m == 0 || PutValues(newView, old, typed->GetTypeId(), n->GetNumArrItems()) != 0)
    return n->WriteDefaultData(newView);
  return 0;
}

int ConvertPair(ZrMember* n, ZrMember* o, ZrBuffer* oldView, ZrBuffer* newView) {
  if (n == nullptr || o == nullptr) {
    ZARN_assert("NewMember && OldMember", "zrversl", __LINE__);
    return ERR_ZR_NO_CLASS;
  }
  if (SameMemberKind(n, o)) return n->ConvertData(oldView, newView, o);
  if (IsReferenceMember(n) && IsReferenceMember(o)) return ReferenceToReference(n, o, oldView, newView);
  if (ZrMetaType* set = ReferenceSetOf(n)) {
    if (IsReferenceMember(o)) return ReferenceToSet(n, o, set, oldView, newView);
  }
  if (IsReferenceMember(n) && ReferenceSetOf(o) != nullptr) return SetToReference(n, oldView, newView);
  if (ZrMetaTypeSet* set = ValueSetOf(n)) {
    if (o->Cast2ZrTypeMember() != nullptr) return ValuesToSet(o, set, oldView, newView);
  }
  if (n->Cast2ZrTypeMember() != nullptr) {
    if (ZrMetaTypeSet* set = ValueSetOf(o)) return SetToValues(n, set, oldView, newView);
  }
  return n->WriteDefaultData(newView);
}

// ---- Member matching of the class kinds.

ZrMemberParam* ParamAt(ZrMetaClass* cls, uint32_t i) {
  ZrMemberParam* param = nullptr;
  return cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) == 0 ? param : nullptr;
}

uint16_t DeclaringNumber(ZrMember* member) { return member->GetDeclaringClass().GetLocalClassId().number; }

bool SameName(ZrMember* a, ZrMember* b) { return std::strcmp(a->GetName().StrGet(), b->GetName().StrGet()) == 0; }

// 1 when one of the class's parameters has a member of that declaring
// class and name.
bool HasParamLike(ZrMetaClass* cls, ZrMember* like) {
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = ParamAt(cls, i);
    ZrMember* member = param != nullptr ? param->GetMember() : nullptr;
    if (member != nullptr && DeclaringNumber(member) == DeclaringNumber(like) && SameName(member, like)) return true;
  }
  return false;
}

// Step 3.1: the old parameter for the new member within [l, h], or -1.
long MatchOld(ZrMetaClass* cls, ZrMember* member, ZrMetaClass* old, long l, long h) {
  const uint16_t declaring = DeclaringNumber(member);
  long candidate = -1;
  for (long i = l; i <= h; ++i) {
    ZrMemberParam* param = ParamAt(old, static_cast<uint32_t>(i));
    if (param == nullptr || !Stored(param) || !SameName(param->GetMember(), member)) continue;
    ZrMember* found = param->GetMember();
    if (candidate < 0) {
      candidate = i;
    } else if (DeclaringNumber(found) == declaring) {
      candidate = i;
    } else {
      ZrMember* held = ParamAt(old, static_cast<uint32_t>(candidate))->GetMember();
      if (!HasParamLike(cls, found) && HasParamLike(cls, held)) candidate = i;
    }
    if (DeclaringNumber(ParamAt(old, static_cast<uint32_t>(candidate))->GetMember()) == declaring) break;
  }
  return candidate;
}

int ConvertClassImage(ZrMetaClass* cls, ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaClass* old) {
  ZrClassBuffer oldView(oldBuffer, old->GetVariableCount(), old->GetFixedTotal(), 0);
  ZrClassBuffer newView(newBuffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
  long l = 0;
  long h = static_cast<long>(old->GetNumMemberParam()) - 1;
  int result = 0;
  for (uint32_t i = 0; i < cls->GetNumMemberParam() && result == 0; ++i) {
    ZrMemberParam* param = ParamAt(cls, i);
    if (param == nullptr || !Stored(param)) continue;
    ZrMember* member = param->GetMember();
    long match = MatchOld(cls, member, old, l, h);
    result = newView.WriteMemberStart(param->GetPosition());
    if (result < 0) break;
    if (match < 0) {
      result = member->WriteDefaultData(&newView);
      continue;
    }
    if (match == l) ++l;
    if (match == h) --h;
    ZrMemberParam* oldParam = ParamAt(old, static_cast<uint32_t>(match));
    result = oldView.ReadMemberStart(oldParam->GetPosition());
    if (result < 0) break;
    result = ConvertPair(member, oldParam->GetMember(), &oldView, &newView);
  }
  newView.WriteEnd();
  return result == ERR_ZR_NOT_FOUND_END ? 0 : result;
}

int DefaultClassImage(ZrMetaClass* cls, ZrBuffer* newBuffer) {
  ZrClassBuffer view(newBuffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
  int result = 0;
  for (uint32_t i = 0; i < cls->GetNumMemberParam() && result == 0; ++i) {
    ZrMemberParam* param = ParamAt(cls, i);
    if (param == nullptr || !Stored(param)) continue;
    result = view.WriteMemberStart(param->GetPosition());
    if (result >= 0) result = param->GetMember()->WriteDefaultData(&view);
  }
  view.WriteEnd();
  return result == ERR_ZR_NOT_FOUND_END ? 0 : result;
}

// Counted elements of a set of class images or containers, or of a
// persistent container (whose elements may be basic values): the count,
// then each element through `element`'s conversion from `oldElement`.
int ConvertCountedImages(ZrMetaType* element, ZrMetaType* oldElement, ZrBuffer* oldBuffer, ZrBuffer* newBuffer,
                         bool cset) {
  uint32_t count = 0;
  if (ReadCount(oldBuffer, count) != 0) return ERR_ZR_BUFFER_CORRUPTED;
  if ((cset && count > kCSetLimit) ||
      !CountFits(oldBuffer, count, zrodimage::SmallestStoredElement(oldElement, TypesOf(oldBuffer))))
    return ERR_ZR_BUFFER_CORRUPTED;
  PutCount(newBuffer, count);
  if (count == 0) return 0;
  if (element == nullptr || oldElement == nullptr) return ERR_ZR_NO_CLASS;
  for (uint32_t i = 0; i < count; ++i) {
    int result = element->ConvertData(oldBuffer, newBuffer, oldElement);
    if (result != 0) return result;
  }
  return 0;
}

// Counted references checked against `target`; without a count (old
// description not a set) one reference.
int ConvertCountedReferences(ZrMetaClass* target, ZrBuffer* oldBuffer, ZrBuffer* newBuffer, bool counted) {
  uint32_t count = 1;
  if (counted && ReadCount(oldBuffer, count) != 0) return ERR_ZR_BUFFER_CORRUPTED;
  if (!CountFits(oldBuffer, count, 1)) return ERR_ZR_BUFFER_CORRUPTED;
  PutCount(newBuffer, count);
  for (uint32_t i = 0; i < count; ++i) {
    ZrRef ref;
    if (ReadRef(oldBuffer, ref) != 0) return ERR_ZR_BUFFER_CORRUPTED;
    PutRef(newBuffer, Checked(ref, target));
  }
  return 0;
}

// The element type of an old description that holds basic values: its
// own type id, a value set's element type, else references.
char OldElementType(ZrMetaType* old) {
  if (ZrMetaBasicType* basic = old->Cast2ZrMetaBasicType()) return basic->GetTypeId();
  if (ZrMetaTypeSet* set = old->Cast2ZrMetaTypeSet()) return set->GetTypeId();
  return kTypeRef;
}

// The excluded kinds of the value conversions: embedded classes, sets of
// embedded objects and persistent containers.
bool HoldsNoValues(ZrMetaType* old) {
  return old->Cast2ZrMetaNonPersClass() != nullptr || old->Cast2ZrMetaNonPersClassSet() != nullptr ||
         old->Cast2ZrMetaPersContainer() != nullptr;
}

// One value of `oldType` read and written as `type`.
int ConvertOneValue(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, char oldType, char type) {
  Values old(TypesOf(oldBuffer), oldType, 1);
  if (old.data == nullptr || oldBuffer->Get(old.data, oldType, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  if (oldType == type) {
    newBuffer->Put(old.data, type, 1);
    return 0;
  }
  return PutValues(newBuffer, old, type, 1);
}

}  // namespace

// ---- Type kinds

int ZrMetaClass::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) {
  ZrMetaClass* old = ClassOf(oldDesc);
  if (old == nullptr) return ERR_ZR_NO_CLASS;
  return ConvertClassImage(this, oldBuffer, newBuffer, old);
}

int ZrMetaClass::WriteDefaultData(ZrBuffer* newBuffer) { return DefaultClassImage(this, newBuffer); }

int ZrMetaPersContainer::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) {
  ZrMetaPersContainer* old = oldDesc != nullptr ? oldDesc->Cast2ZrMetaPersContainer() : nullptr;
  if (old == nullptr) return ERR_ZR_NO_CLASS;
  int result = ConvertClassImage(this, oldBuffer, newBuffer, old);
  if (result != 0) return result;
  return ConvertCountedImages(GetLinkDesc(), old->GetLinkDesc(), oldBuffer, newBuffer, false);
}

int ZrMetaPersContainer::WriteDefaultData(ZrBuffer* newBuffer) {
  int result = DefaultClassImage(this, newBuffer);
  return result != 0 ? result : PutCount(newBuffer, 0);
}

int ZrMetaOnDemand::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType*) {
  ZrRef ref;
  if (ReadRef(oldBuffer, ref) != 0) return ERR_ZR_BUFFER_CORRUPTED;
  return PutRef(newBuffer, Checked(ref, TargetOfDesc(this)));
}

int ZrMetaOnDemand::WriteDefaultData(ZrBuffer* newBuffer) { return PutRef(newBuffer, ZrRef()); }

int ZrMetaPersClassSet::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType*) {
  return ConvertCountedReferences(TargetOfDesc(this), oldBuffer, newBuffer, true);
}

int ZrMetaPersClassSet::WriteDefaultData(ZrBuffer* newBuffer) { return PutCount(newBuffer, 0); }

int ZrMetaOnDemandSet::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) {
  bool counted = oldDesc == nullptr || oldDesc->Cast2ZrMetaSet() != nullptr ||
                 oldDesc->Cast2ZrMetaPersContainer() != nullptr;
  return ConvertCountedReferences(TargetOfDesc(this), oldBuffer, newBuffer, counted);
}

int ZrMetaOnDemandSet::WriteDefaultData(ZrBuffer* newBuffer) { return PutCount(newBuffer, 0); }

int ZrMetaNonPersClassSet::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) {
  ZrMetaNonPersClassSet* old = oldDesc != nullptr ? oldDesc->Cast2ZrMetaNonPersClassSet() : nullptr;
  if (old == nullptr) return ERR_ZR_NO_CLASS;
  return ConvertCountedImages(GetLinkDesc(), old->GetLinkDesc(), oldBuffer, newBuffer, setType_ == 1);
}

int ZrMetaNonPersClassSet::WriteDefaultData(ZrBuffer* newBuffer) { return PutCount(newBuffer, 0); }

int ZrMetaContainerSet::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) {
  ZrMetaContainerSet* old = oldDesc != nullptr ? oldDesc->Cast2ZrMetaContainerSet() : nullptr;
  if (old == nullptr) return ERR_ZR_NO_CLASS;
  return ConvertCountedImages(GetLinkDesc(), old->GetLinkDesc(), oldBuffer, newBuffer, false);
}

int ZrMetaContainerSet::WriteDefaultData(ZrBuffer* newBuffer) { return PutCount(newBuffer, 0); }

int ZrMetaTypeSet::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) {
  if (oldDesc == nullptr) return ERR_ZR_NO_CLASS;
  if (HoldsNoValues(oldDesc)) return WriteDefaultData(newBuffer);
  uint32_t count = 1;
  if (oldDesc->Cast2ZrMetaContainer() != nullptr && ReadCount(oldBuffer, count) != 0)
    return ERR_ZR_BUFFER_CORRUPTED;
  if (!CountFits(oldBuffer, count, 1)) return ERR_ZR_BUFFER_CORRUPTED;
  PutCount(newBuffer, count);
  const char oldType = OldElementType(oldDesc);
  for (uint32_t i = 0; i < count; ++i) {
    int result = ConvertOneValue(oldBuffer, newBuffer, oldType, typeId_);
    if (result != 0) return result;
  }
  return 0;
}

int ZrMetaTypeSet::WriteDefaultData(ZrBuffer* newBuffer) { return PutCount(newBuffer, 0); }

int ZrMetaBasicType::ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) {
  if (oldDesc == nullptr) return ERR_ZR_NO_CLASS;
  if (HoldsNoValues(oldDesc)) return WriteDefaultData(newBuffer);
  if (oldDesc->Cast2ZrMetaContainer() != nullptr) {
    uint32_t count = 0;
    if (ReadCount(oldBuffer, count) != 0) return ERR_ZR_BUFFER_CORRUPTED;
  }
  return ConvertOneValue(oldBuffer, newBuffer, OldElementType(oldDesc), typeId_);
}

int ZrMetaBasicType::WriteDefaultData(ZrBuffer* newBuffer) { return PutCount(newBuffer, 0); }

// ---- Member kinds

int ZrTypeMember::ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) {
  ZrTypeMember* old = oldMember != nullptr ? oldMember->Cast2ZrTypeMember() : nullptr;
  if (old == nullptr) return ERR_ZR_NO_CLASS;
  if (old->typeId_ == typeId_ && old->numArrItems_ == numArrItems_) {
    if (numArrItems_ == 0) return 0;
    void* image = nullptr;
    uint32_t length = oldView->GetPtr(typeId_, static_cast<int>(numArrItems_), image);
    if (length == 0 || image == nullptr) return ERR_ZR_BUFFER_CORRUPTED;
    // The old buffer may move while the new one grows: copy first.
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(image), static_cast<unsigned char*>(image) + length);
    newView->Put(bytes.data(), kTypeBytes, static_cast<int>(length));
    return 0;
  }
  Values values(TypesOf(oldView), old->typeId_, old->numArrItems_);
  if (old->numArrItems_ != 0 &&
      (values.data == nullptr || oldView->Get(values.data, old->typeId_, static_cast<int>(old->numArrItems_)) == 0))
    return ERR_ZR_BUFFER_CORRUPTED;
  // Values that give no converted values leave the member's default, so
  // that a variable member keeps a value of its own.
  if (old->numArrItems_ == 0 || PutValues(newView, values, typeId_, numArrItems_) != 0)
    return WriteDefaultData(newView);
  return 0;
}

int ZrTypeMember::WriteDefaultData(ZrBuffer* newView) {
  if (numArrItems_ == 0 || ZrTypeMgr::IsValidType(typeId_) == 0) return 0;
  ZrTypeMgr* types = TypesOf(newView);
  void* values = types->DefaultValue(typeId_, numArrItems_, static_cast<int>(modifier_ & kModDefaultFlag));
  if (values == nullptr) return 0;
  newView->Put(values, typeId_, static_cast<int>(numArrItems_));
  types->Delete(typeId_, values, numArrItems_);
  return 0;
}

int ZrPersClassMember::ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) {
  ZrMetaType* desc = Resolved(this);
  ZrMetaType* oldDesc = oldMember != nullptr ? Resolved(oldMember) : nullptr;
  if (desc == nullptr || oldDesc == nullptr) return ERR_ZR_NO_CLASS;
  if (oldMember->GetAccessMethod() != accessMethod_) return WriteDefaultData(newView);
  if (accessMethod_ == ZR_BY_POINTER) {
    ZrMetaClass* target = ClassOf(desc);
    return PerElement(
        numArrItems_, oldMember->GetNumArrItems(),
        [&](uint32_t) {
          ZrRef ref;
          if (ReadRef(oldView, ref) != 0) return ERR_ZR_BUFFER_CORRUPTED;
          return PutRef(newView, Checked(ref, target));
        },
        [&](uint32_t) { return PutRef(newView, ZrRef()); });
  }
  return PerElement(
      numArrItems_, oldMember->GetNumArrItems(), [&](uint32_t) { return desc->ConvertData(oldView, newView, oldDesc); },
      [&](uint32_t) { return desc->WriteDefaultData(newView); });
}

int ZrPersClassMember::WriteDefaultData(ZrBuffer* newView) {
  ZrMetaType* desc = Resolved(this);
  if (accessMethod_ == ZR_BY_POINTER)
    return PerElement(numArrItems_, 0, [](uint32_t) { return 0; }, [&](uint32_t) { return PutRef(newView, ZrRef()); });
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return PerElement(numArrItems_, 0, [](uint32_t) { return 0; }, [&](uint32_t) { return desc->WriteDefaultData(newView); });
}

namespace {

// The kinds whose every element goes through their description.
int ConvertThroughDesc(ZrMember* member, ZrMetaType* desc, ZrMember* oldMember, ZrMetaType* oldDesc,
                       ZrBuffer* oldView, ZrBuffer* newView) {
  if (desc == nullptr || oldDesc == nullptr) return ERR_ZR_NO_CLASS;
  return PerElement(
      member->GetNumArrItems(), oldMember->GetNumArrItems(),
      [&](uint32_t) { return desc->ConvertData(oldView, newView, oldDesc); },
      [&](uint32_t) { return desc->WriteDefaultData(newView); });
}

int DefaultThroughDesc(ZrMember* member, ZrMetaType* desc, ZrBuffer* newView) {
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return PerElement(member->GetNumArrItems(), 0, [](uint32_t) { return 0; },
                    [&](uint32_t) { return desc->WriteDefaultData(newView); });
}

}  // namespace

int ZrNonPersClassMember::ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) {
  if (oldMember == nullptr) return ERR_ZR_NO_CLASS;
  return ConvertThroughDesc(this, Resolved(this), oldMember, Resolved(oldMember), oldView, newView);
}
int ZrNonPersClassMember::WriteDefaultData(ZrBuffer* newView) { return DefaultThroughDesc(this, Resolved(this), newView); }

int ZrOnDemandMember::ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) {
  if (oldMember == nullptr) return ERR_ZR_NO_CLASS;
  return ConvertThroughDesc(this, GetLinkedDesc(), oldMember, oldMember->GetLinkedDesc(), oldView, newView);
}
int ZrOnDemandMember::WriteDefaultData(ZrBuffer* newView) {
  return PerElement(numArrItems_, 0, [](uint32_t) { return 0; }, [&](uint32_t) { return PutRef(newView, ZrRef()); });
}

int ZrContainerMember::ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) {
  if (oldMember == nullptr) return ERR_ZR_NO_CLASS;
  return ConvertThroughDesc(this, Resolved(this), oldMember, Resolved(oldMember), oldView, newView);
}
int ZrContainerMember::WriteDefaultData(ZrBuffer* newView) { return DefaultThroughDesc(this, Resolved(this), newView); }

int ZrPersContainerMember::ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) {
  if (oldMember == nullptr) return ERR_ZR_NO_CLASS;
  return ConvertThroughDesc(this, Resolved(this), oldMember, Resolved(oldMember), oldView, newView);
}
int ZrPersContainerMember::WriteDefaultData(ZrBuffer* newView) {
  return DefaultThroughDesc(this, Resolved(this), newView);
}
