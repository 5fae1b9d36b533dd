// Member accessors: selecting a member parameter of a class by name,
// position or description and moving between them; the type checks; raw
// and typed access to members of objects in memory; references, on-demand
// references, sets and embedded objects; and the same reads over a stored
// image through class views shared by the copies of an accessor.
#include "zrmemberaccessor.h"

#include <algorithm>
#include <vector>

#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrdicset.h"
#include "zrdictcodes.h"
#include "zrimage.h"
#include "zrinherit.h"
#include "zristring.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobjset.h"
#include "zrodmg.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

// Stands for "no basic type". GetTypeId returns it for such members, and callers pass it to _Get
// to skip the type comparison.
const char kNotBasic = 100;
const unsigned short kCompareEqual = 17;  // the string comparison of member names
const int ERR_ZR_BUFFER_CORRUPTED = -2025;

// Yields null at whichever step is missing (member, handle or class description), so callers test
// a single result.
ZrMetaType* ResolvedOf(ZrMember* member) {
  ZrMetaTypeHandle* handle = member != nullptr ? member->GetResolvedType() : nullptr;
  return handle != nullptr ? handle->GetClassDesc() : nullptr;
}

// The range check makes any position outside 0 to count - 1 mean "no member". Select relies on
// this: passing -1 or stepping past the end clears the selection.
ZrMemberParam* ParamAt(ZrMetaClass* cls, long position) {
  if (cls == nullptr || position < 0 || position >= static_cast<long>(cls->GetNumMemberParam())) return nullptr;
  ZrMemberParam* param = nullptr;
  return cls->GetMemberParam(param, position, ZrSTART) == 0 ? param : nullptr;
}

// Names are compared by the type manager of the class's own database, not byte by byte here; a
// result of 0 from Cmp means equal.
bool SameName(ZrMetaClass* cls, const ZrString& a, const ZrString& b) {
  ZrTypeMgr* types = ZrDictTypeMgr(cls->GetBase());
  return types->Cmp(kZrTypeString, &a, &b, kCompareEqual, 1, kZrFormatInMemory) == 0;
}

// 1 when the class derives from (or is) a class with that number.
bool DerivesFrom(ZrMetaClass* cls, ZrMetaClass* base) { return ZrMemberAccessor::IsBaseClass(base, cls) == 1; }

}  // namespace

// ---- Construction

ZrMemberAccessor::ZrMemberAccessor() = default;
ZrMemberAccessor::ZrMemberAccessor(uint16_t typeCheck) : typeCheck_(typeCheck) {}
// A new accessor has nothing to discard, so MemberChanged is not called here, unlike in the
// assignment below.
ZrMemberAccessor::ZrMemberAccessor(const ZrMemberAccessor& other)
    : object_(other.object_), cls_(other.cls_), param_(other.param_), typeCheck_(other.typeCheck_) {}
ZrMemberAccessor& ZrMemberAccessor::operator=(const ZrMemberAccessor& other) {
  if (this == &other) return *this;
  object_ = other.object_;
  cls_ = other.cls_;
  param_ = other.param_;
  typeCheck_ = other.typeCheck_;
  // Called even if param_ comes out the same, because the object and class under it may have
  // changed.
  MemberChanged();
  return *this;
}
// Of sets the class first, since the selection that follows searches cls_.
ZrMemberAccessor::ZrMemberAccessor(ZrObject* object, const ZrString& name) { Of(object)[name]; }
ZrMemberAccessor::ZrMemberAccessor(ZrObject* object, long position) { Of(object)[position]; }
ZrMemberAccessor::ZrMemberAccessor(ZrObject* object, ZrMember* member) { Of(object)[member]; }
// Selecting needs only the class. An accessor built this way can be pointed at one object after
// another with Of(void*) without searching for the member again.
ZrMemberAccessor::ZrMemberAccessor(ZrMetaClass* cls, const ZrString& name) : cls_(cls) { (*this)[name]; }
ZrMemberAccessor::ZrMemberAccessor(ZrMetaClass* cls, long position) : cls_(cls) { (*this)[position]; }
ZrMemberAccessor::ZrMemberAccessor(ZrMetaClass* cls, ZrMember* member) : cls_(cls) { (*this)[member]; }
ZrMemberAccessor::ZrMemberAccessor(void* address, ZrMetaNonPersClass* cls, const ZrString& name)
    : object_(address), cls_(cls) {
  (*this)[name];
}
ZrMemberAccessor::ZrMemberAccessor(void* address, ZrMetaNonPersClass* cls, long position)
    : object_(address), cls_(cls) {
  (*this)[position];
}
ZrMemberAccessor::ZrMemberAccessor(void* address, ZrMetaNonPersClass* cls, ZrMember* member)
    : object_(address), cls_(cls) {
  (*this)[member];
}
ZrMemberAccessor::~ZrMemberAccessor() = default;

// ---- Binding

ZrMemberAccessor& ZrMemberAccessor::Of(ZrObject* object) {
  // A null object leaves the earlier binding as it was; it does not clear it.
  if (object == nullptr) return *this;
  ZrMetaType* desc = object->GetMetaType();
  cls_ = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  // This is the start of the whole object, not of the class's part in it. MemberAddress adds the
  // class's object offset later.
  object_ = object->GetStartAddress();
  return *this;
}

// Changes the address alone. The class and selected member stay, so the new address must hold an
// object laid out as cls_ describes.
ZrMemberAccessor& ZrMemberAccessor::Of(void* address) {
  object_ = address;
  return *this;
}

// Takes over the object and class but neither the selected member nor the type check setting.
ZrMemberAccessor& ZrMemberAccessor::Of(const ZrMemberAccessor& other) {
  object_ = other.object_;
  cls_ = other.cls_;
  return *this;
}

// ---- Selecting

void ZrMemberAccessor::Select(long position) {
  ZrMemberParam* param = ParamAt(cls_, position);
  // MemberChanged runs only when the selection really moves; choosing the same member again costs
  // nothing more than the lookup.
  if (param != param_) {
    param_ = param;
    MemberChanged();
  }
}

ZrMemberAccessor& ZrMemberAccessor::operator[](const ZrString& name) {
  long found = -1;
  if (cls_ != nullptr) {
    // Runs from the last position down, so of several members with one name the highest position
    // wins: with names A, B, A, asking for A selects position 2. An unknown name leaves found at
    // -1, which clears the selection.
    for (long i = static_cast<long>(cls_->GetNumMemberParam()) - 1; i >= 0 && found < 0; --i) {
      ZrMemberParam* param = ParamAt(cls_, i);
      if (param != nullptr && param->GetMember() != nullptr && SameName(cls_, param->GetMember()->GetName(), name))
        found = i;
    }
  }
  Select(found);
  return *this;
}

ZrMemberAccessor& ZrMemberAccessor::operator[](long position) {
  Select(position);
  return *this;
}

ZrMemberAccessor& ZrMemberAccessor::operator[](ZrMember* member) {
  long found = -1;
  if (cls_ != nullptr && member != nullptr) {
    // Matches by descriptor identity, not by name, so a descriptor from another class finds
    // nothing even if the names agree.
    for (long i = 0; i < static_cast<long>(cls_->GetNumMemberParam()) && found < 0; ++i) {
      ZrMemberParam* param = ParamAt(cls_, i);
      if (param != nullptr && param->GetMember() == member) found = i;
    }
  }
  Select(found);
  return *this;
}

// The position is not stored but found again by scanning for param_. The result is -1 with no
// class, with no selection, or when param_ does not belong to the present class.
long ZrMemberAccessor::CurrentPosition() const {
  if (cls_ == nullptr || param_ == nullptr) return -1;
  for (long i = 0; i < static_cast<long>(cls_->GetNumMemberParam()); ++i)
    if (ParamAt(cls_, i) == param_) return i;
  return -1;
}

ZrMemberAccessor& ZrMemberAccessor::Reset() {
  // A class without members ends up with no selection, because ParamAt refuses position 0 there.
  Select(cls_ != nullptr ? 0 : -1);
  return *this;
}

ZrMemberAccessor& ZrMemberAccessor::Next(long n) {
  if (cls_ == nullptr) return *this;
  long position = CurrentPosition();
  // Leaving the range clears the selection, and a cleared selection stays cleared. With three
  // members, Next(1) from position 2 asks for 3 and selects nothing; a following Next(-1) does not
  // return to 2. Reset or an explicit selection starts again.
  Select(position < 0 ? -1 : position + n);
  return *this;
}

ZrMemberAccessor& ZrMemberAccessor::operator++() {
  if (cls_ == nullptr) {
    Select(-1);
    return *this;
  }
  return Next(1);
}

ZrMemberAccessor ZrMemberAccessor::operator++(int) {
  ZrMemberAccessor before(*this);
  ++*this;
  return before;
}

ZrMemberAccessor& ZrMemberAccessor::operator--() {
  if (cls_ == nullptr) {
    Select(-1);
    return *this;
  }
  return Next(-1);
}

ZrMemberAccessor ZrMemberAccessor::operator--(int) {
  ZrMemberAccessor before(*this);
  --*this;
  return before;
}

// ---- Inspecting

ZrString& ZrMemberAccessor::GetMemberName(ZrString& name) const {
  // Without a current member the caller's string is left unchanged, so it may still hold an
  // earlier name.
  if (param_ != nullptr && param_->GetMember() != nullptr) name = param_->GetMember()->GetName();
  return name;
}

char ZrMemberAccessor::GetTypeId() const {
  ZrMember* member = GetMemberDesc();
  ZrTypeMember* typed = member != nullptr ? member->Cast2ZrTypeMember() : nullptr;
  return typed != nullptr ? typed->GetTypeId() : kNotBasic;
}

ZrMember* ZrMemberAccessor::GetMemberDesc() const { return param_ != nullptr ? param_->GetMember() : nullptr; }

// Callers must have checked param_ first, as it is dereferenced once a class is set. With object_
// at 1000, an object offset of 16 and a member offset of 8, the result is 1024.
void* ZrMemberAccessor::MemberAddress() const {
  if (cls_ == nullptr) return object_;
  return static_cast<char*>(object_) + cls_->GetObjectOffset() + param_->GetOffset();
}

// ---- Type tests

int ZrMemberAccessor::CheckType(ZrMember* member, char typeId) {
  ZrTypeMember* typed = member != nullptr ? member->Cast2ZrTypeMember() : nullptr;
  return typed != nullptr && typed->GetTypeId() == typeId ? 1 : 0;
}

int ZrMemberAccessor::CheckType(ZrMember* member, const ZrClassId& id) {
  ZrMetaType* desc = ResolvedOf(member);
  // An unresolved member gets the id 0xFFFF/0xFFFF, which differs from any other id asked for.
  // Number and version must both agree, so another version of the same class does not pass.
  ZrClassId own = desc != nullptr ? desc->GetClassId() : ZrClassId(0xFFFF, 0xFFFF);
  return own.number == id.number && own.version == id.version ? 1 : 0;
}

int ZrMemberAccessor::CheckType(ZrMember* member, ZrObject* object) {
  ZrPersClassMember* pointer = member != nullptr ? member->Cast2ZrPersClassMember() : nullptr;
  if (pointer == nullptr || pointer->GetAccessMethod() != ZR_BY_POINTER) return 0;
  // Null fits any member held by pointer; this is what lets Set clear a reference.
  if (object == nullptr) return 1;
  ZrMetaType* target = ResolvedOf(member);
  ZrMetaType* own = object->GetMetaType();
  if (target == nullptr || own == nullptr) return 0;
  // The object's class must be the member's class or derive from it. An object of a base class is
  // refused.
  return DerivesFrom(own->Cast2ZrMetaClass(), target->Cast2ZrMetaClass()) ? 1 : 0;
}

int ZrMemberAccessor::CheckType(ZrMember* member, ZrOnDemand& reference) {
  ZrOnDemandMember* od = member != nullptr ? member->Cast2ZrOnDemandMember() : nullptr;
  ZrMetaType* desc = od != nullptr ? od->GetLinkedDesc() : nullptr;
  ZrMetaType* target = desc != nullptr ? desc->GetLinkDesc() : nullptr;
  if (target == nullptr) return 0;
  const ZrRef& ref = reference.GetRef();
  // A reference that is not valid names no class to compare, so it is accepted for any on-demand
  // member with a resolved target.
  if (ref.IsValid() == 0) return 1;
  // References carry the database's class numbers: under a master the
  // master's unique ones, which only the master resolves.
  if (ref.classId.number == target->GetDatabaseClassId().number) return 1;
  ZrClassDict* dict = target->GetDictionary();
  if (dict != nullptr) dict = dict->GetDictionary();
  ZrMetaType* own = nullptr;
  // Only the class number takes part in the lookup, so the newest description of the class decides
  // what it derives from.
  if (dict == nullptr || dict->GetNewestDesc(own, ref.classId.number) != 0 || own == nullptr) return 0;
  return DerivesFrom(own->Cast2ZrMetaClass(), target->Cast2ZrMetaClass()) ? 1 : 0;
}

// The base comes first and the class under test second, the reverse of DerivesFrom. Equal database
// class numbers count as the same class even when the descriptors are different objects.
int ZrMemberAccessor::IsBaseClass(ZrMetaClass* base, ZrMetaClass* cls) {
  if (base == nullptr || cls == nullptr) return 0;
  // The class itself, the common answer of a type check, before any list.
  if (base == cls || base->GetDatabaseClassId().number == cls->GetDatabaseClassId().number) return 1;
  // The bases of every class reached, each class once: a dictionary whose
  // inheritance runs in a circle links and prepares, and must not make
  // the search go round for ever.
  std::vector<ZrMetaClass*> pending{cls};
  std::vector<ZrMetaClass*> seen;
  // An explicit stack gives a depth-first search. If D lists bases B and C, C is pushed before B,
  // so B and everything above it are tried before C. A base shared by B and C is expanded once.
  while (!pending.empty()) {
    ZrMetaClass* current = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), current) != seen.end()) continue;
    seen.push_back(current);
    if (base == current || base->GetDatabaseClassId().number == current->GetDatabaseClassId().number) return 1;
    // Pushed in reverse, so that the bases are searched in list order.
    for (uint32_t i = current->GetNumInherit(); i-- > 0;) {
      ZrInherit* inherit = nullptr;
      // An inheritance entry that cannot be read or resolved is passed over, and the search goes
      // on with the others.
      if (current->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0 || inherit == nullptr) continue;
      ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
      ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
      ZrMetaClass* next = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
      if (next != nullptr) pending.push_back(next);
    }
  }
  return 0;
}

// ---- Raw and typed access

int ZrMemberAccessor::_Get(void*& out, char typeId) {
  out = nullptr;
  // The member is tested before the object, so an accessor lacking both reports the missing
  // member.
  if (param_ == nullptr) return ERR_ZR_NO_CURRENT_MEMBER;
  if (object_ == nullptr) return ERR_ZR_NO_CURRENT_OBJECT;
  // The comparison is made only for a real type id and only while typeCheck_ is nonzero. With
  // checking off, the caller alone answers for reading the member as the right type.
  if (typeId != kNotBasic && typeCheck_ != 0 && CheckType(param_->GetMember(), typeId) == 0)
    return ERR_ZR_WRONG_MEMBER_TYPE;
  out = MemberAddress();
  return 0;
}

template <typename T>
int ZrMemberAccessor::GetTyped(T& value, char typeId) {
  void* address = nullptr;
  int result = _Get(address, typeId);
  if (result != 0) return result;
  // Success from _Get does not promise an address: the version for stored images can return 0 with
  // a null pointer, so this test must precede the dereference.
  if (address == nullptr) return ERR_ZR_NO_CURRENT_OBJECT;
  // Copies one T from the start of the member; for an array member that is its first element.
  value = *static_cast<T*>(address);
  return 0;
}

template <typename T>
int ZrMemberAccessor::SetTyped(const T& value, char typeId) {
  void* address = nullptr;
  int result = _Get(address, typeId);
  if (result != 0) return result;
  // Same guard as in GetTyped: a zero result may still come with a null address.
  if (address == nullptr) return ERR_ZR_NO_CURRENT_OBJECT;
  *static_cast<T*>(address) = value;
  return 0;
}

// Defines one Get and one Set per type. The id is what _Get checks, while T decides how the memory
// is read, so the two must describe the same type.
#define ZR_ACCESSOR_TYPED(T, id)                                             \
  int ZrMemberAccessor::Get(T& value) { return GetTyped(value, id); }        \
  int ZrMemberAccessor::Set(const T& value) { return SetTyped(value, id); }

ZR_ACCESSOR_TYPED(int16_t, kZrTypeShort)
ZR_ACCESSOR_TYPED(int32_t, kZrTypeLong)
ZR_ACCESSOR_TYPED(uint16_t, kZrTypeWord)
ZR_ACCESSOR_TYPED(uint32_t, kZrTypeDWord)
ZR_ACCESSOR_TYPED(int64_t, kZrTypeInt64)
ZR_ACCESSOR_TYPED(double, kZrTypeDouble)
ZR_ACCESSOR_TYPED(float, kZrTypeFloat)
ZR_ACCESSOR_TYPED(ZrString, kZrTypeString)
ZR_ACCESSOR_TYPED(ZrObjId, kZrTypeObjId)
ZR_ACCESSOR_TYPED(ZrClassId, kZrTypeClassId)
ZR_ACCESSOR_TYPED(ZrRef, kZrTypeRef)
ZR_ACCESSOR_TYPED(ZrIString, kZrTypeIString)
ZR_ACCESSOR_TYPED(ZrCaseIString, kZrTypeCaseIString)
ZR_ACCESSOR_TYPED(d_Date, kZrTypeODMGDate)
ZR_ACCESSOR_TYPED(d_Time, kZrTypeODMGTime)
ZR_ACCESSOR_TYPED(d_Timestamp, kZrTypeODMGTimestamp)
ZR_ACCESSOR_TYPED(d_Interval, kZrTypeODMGInterval)

#undef ZR_ACCESSOR_TYPED

// ---- References and sub-objects

int ZrMemberAccessor::Get(ZrObject*& object) {
  object = nullptr;
  void* address = nullptr;
  // Passes kNotBasic because a pointer member has no basic type id; the class descriptor below
  // takes over the check.
  int result = _Get(address, kNotBasic);
  if (result != 0) return result;
  ZrMetaType* desc = ResolvedOf(param_->GetMember());
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr || address == nullptr) return ERR_ZR_WRONG_MEMBER_TYPE;
  void* pointer = *static_cast<void**>(address);
  // An empty pointer is a valid state: the call succeeds and object stays null, so callers must
  // test both the result and the object.
  if (pointer == nullptr) return 0;
  // The member holds the address of the part belonging to its declared class, which need not be
  // where the ZrObject begins. The descriptor converts it back, undoing what Set does with
  // GetAddressPoint.
  void* start = cls->GetZrObjectAddress(pointer);
  object = static_cast<ZrObject*>(start != nullptr ? start : pointer);
  return 0;
}

int ZrMemberAccessor::Get(ZrOnDemand& reference) {
  void* address = nullptr;
  int result = _Get(address, kNotBasic);
  if (result != 0) {
    // Every failure empties the output, so the caller cannot go on with a reference from an
    // earlier call.
    reference = ZrOnDemand();
    return result;
  }
  ZrMetaType* desc = ResolvedOf(param_->GetMember());
  if (desc == nullptr || desc->Cast2ZrMetaOnDemand() == nullptr || address == nullptr) {
    reference = ZrOnDemand();
    return ERR_ZR_WRONG_MEMBER_TYPE;
  }
  reference = *static_cast<ZrOnDemand*>(address);
  return 0;
}

int ZrMemberAccessor::Get(ZrObjectSet*& set) {
  set = nullptr;
  void* address = nullptr;
  int result = _Get(address, kNotBasic);
  if (result != 0) return result;
  ZrMetaType* desc = ResolvedOf(param_->GetMember());
  // Without a member address (a stored image's accessor) there is no set.
  if (desc == nullptr || address == nullptr) return ERR_ZR_WRONG_MEMBER_TYPE;
  if (ZrMetaOnDemandSet* od = desc->Cast2ZrMetaOnDemandSet()) {
    // The descriptor turns the member address into the set pointer, since a static_cast from void*
    // cannot adjust to a base class. The caller receives a pointer, not a set of its own.
    set = static_cast<ZrObjectSet*>(od->Cast2ZrObjectSet(address));
    return 0;
  }
  if (ZrMetaPersClassSet* refs = desc->Cast2ZrMetaPersClassSet()) {
    set = static_cast<ZrObjectSet*>(refs->Cast2ZrObjectSet(address));
    return 0;
  }
  return ERR_ZR_WRONG_MEMBER_TYPE;
}

int ZrMemberAccessor::Get(ZrSet*& set) {
  set = nullptr;
  void* address = nullptr;
  int result = _Get(address, kNotBasic);
  if (result != 0) return result;
  ZrMetaType* desc = ResolvedOf(param_->GetMember());
  if (desc == nullptr || address == nullptr) return ERR_ZR_WRONG_MEMBER_TYPE;
  if (desc->Cast2ZrMetaTypeSet() != nullptr) {
    // For a set of basic types the member address is itself taken as the ZrSet; a set of embedded
    // objects goes through its descriptor instead.
    set = static_cast<ZrSet*>(address);
    return 0;
  }
  if (ZrMetaNonPersClassSet* embedded = desc->Cast2ZrMetaNonPersClassSet()) {
    set = static_cast<ZrSet*>(embedded->Cast2ZrSet(address));
    return 0;
  }
  return ERR_ZR_WRONG_MEMBER_TYPE;
}

// Admits only class members stored by value. A result of 0 also guarantees that the member
// resolves to a ZrMetaClass, which Get(ZrMemberAccessor&) uses without testing again.
int ZrMemberAccessor::CheckCurrent() {
  if (param_ == nullptr) return ERR_ZR_NO_CURRENT_MEMBER;
  if (object_ == nullptr) return ERR_ZR_NO_CURRENT_OBJECT;
  ZrMember* member = param_->GetMember();
  if (member == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  if (member->Cast2ZrClassMember() == nullptr || member->GetAccessMethod() != ZR_BY_VALUE)
    return ERR_ZR_WRONG_MEMBER_TYPE;
  ZrMetaType* desc = ResolvedOf(member);
  if (desc == nullptr || desc->Cast2ZrMetaClass() == nullptr) return ERR_ZR_NO_CLASS;
  return 0;
}

int ZrMemberAccessor::Get(ZrMemberAccessor& target) {
  int result = CheckCurrent();
  if (result != 0) return result;
  target.cls_ = ResolvedOf(param_->GetMember())->Cast2ZrMetaClass();
  // The target points into the memory of the object holding the member, so it is usable only while
  // that object stays in place. It starts at the embedded class's first member and keeps its own
  // type check setting.
  target.object_ = MemberAddress();
  target.param_ = ParamAt(target.cls_, 0);
  target.MemberChanged();
  return 0;
}

// Reads the identity from either kind of link: an on-demand member supplies its stored reference,
// a pointer member asks the object it points to.
int ZrMemberAccessor::GetReference(ZrRef& reference) {
  void* address = nullptr;
  int result = _Get(address, kNotBasic);
  if (result != 0) return result;
  ZrMember* member = param_->GetMember();
  if (member->Cast2ZrOnDemandMember() != nullptr) {
    // A stored image's accessor holds no on-demand reference in memory.
    if (address == nullptr) return ERR_ZR_WRONG_MEMBER_TYPE;
    reference = static_cast<ZrOnDemand*>(address)->GetRef();
    return 0;
  }
  ZrPersClassMember* pointer = member->Cast2ZrPersClassMember();
  if (pointer == nullptr || pointer->GetAccessMethod() != ZR_BY_POINTER) return ERR_ZR_WRONG_MEMBER_TYPE;
  ZrObject* object = nullptr;
  // The result is not needed: Get nulls object before anything else, so a failure and an empty
  // pointer both end in the branch below.
  Get(object);
  if (object == nullptr) {
    // With no object held, the caller gets a zeroed reference together with an error code. The
    // other error returns leave the reference untouched.
    reference = ZrRef(ZrObjId(0, 0, 0), 0, ZrClassId(0, 0));
    return ERR_ZR_NO_OBJECT_HELD;
  }
  object->GetID(reference);
  return 0;
}

int ZrMemberAccessor::Set(ZrObject* object, ZrDepthMode) {
  if (object_ == nullptr) return ERR_ZR_NO_CURRENT_OBJECT;
  if (param_ == nullptr) return ERR_ZR_NO_CURRENT_MEMBER;
  ZrMember* member = param_->GetMember();
  // The type is checked here whatever typeCheck_ says, because a pointer to an unrelated class
  // would be misread by every later access.
  if (member == nullptr || member->Cast2ZrPersClassMember() == nullptr || CheckType(member, object) == 0)
    return ERR_ZR_WRONG_MEMBER_TYPE;
  ZrObject* held = nullptr;
  Get(held);
  // Storing the object already held changes nothing, so neither Remember nor Forget is called and
  // the two stay paired.
  if (held == object) return 0;
  void*& pointer = *static_cast<void**>(MemberAddress());
  if (object != nullptr) {
    // The new object is remembered and the member switched before the old object is forgotten.
    // Whatever Forget sets off therefore no longer finds the old pointer in this member.
    object->Remember();
    ZrMetaType* desc = ResolvedOf(member);
    const ZrClassId& id = desc->GetClassId();
    // Stores the address of the part that matches the member's declared class, as code using the
    // member through that class expects. Get converts it back to the ZrObject.
    void* point = object->GetAddressPoint(ZrClassIdentifier(id.version, id.number, nullptr));
    pointer = point != nullptr ? point : object;
  } else {
    pointer = nullptr;
  }
  // Releasing cycles of objects joins later; until then the link alone.
  if (held != nullptr) held->Forget(nullptr, nullptr);
  return 0;
}

int ZrMemberAccessor::Set(ZrOnDemand& reference) {
  void* address = nullptr;
  int result = _Get(address, kNotBasic);
  if (result != 0) return result;
  ZrMember* member = param_->GetMember();
  ZrMetaType* desc = ResolvedOf(member);
  // _Get was called with kNotBasic and compared nothing, so the whole check is made here,
  // independently of typeCheck_.
  if (desc == nullptr || desc->Cast2ZrMetaOnDemand() == nullptr || CheckType(member, reference) == 0 ||
      address == nullptr)
    return ERR_ZR_WRONG_MEMBER_TYPE;
  *static_cast<ZrOnDemand*>(address) = reference;
  return 0;
}

// ---- ZrBufferMemberAccessor

// One class view and the view it lies over, kept alive while it is.
struct ZrBufferMemberAccessor::View {
  // For the outermost view, inner is the stored image's buffer and outer is null. For an embedded
  // object, inner is the buffer inside the outer view.
  View(ZrBuffer* inner, ZrMetaClass* cls, std::shared_ptr<View> outer)
      : outer(std::move(outer)), buffer(inner, cls->GetVariableCount(), cls->GetFixedTotal(), 1) {}
  // Declared before buffer on purpose: members are destroyed in reverse order, so this view's
  // buffer goes before the outer view it lies over can be released.
  std::shared_ptr<View> outer;
  ZrClassBuffer buffer;
};

ZrBufferMemberAccessor::ZrBufferMemberAccessor() = default;
// Copies share the view but not the cached value. Each accessor creates and deletes its own cache,
// so no value is deleted twice.
ZrBufferMemberAccessor::ZrBufferMemberAccessor(const ZrBufferMemberAccessor& other)
    : ZrMemberAccessor(other), view_(other.view_) {}
ZrBufferMemberAccessor& ZrBufferMemberAccessor::operator=(const ZrBufferMemberAccessor& other) {
  if (this == &other) return *this;
  ZrMemberAccessor::operator=(other);
  view_ = other.view_;
  DropCache();
  return *this;
}
// These constructors select a member but attach no image. Until Of or another accessor's Get
// supplies a view, _Get returns ERR_ZR_NO_CURRENT_OBJECT.
ZrBufferMemberAccessor::ZrBufferMemberAccessor(ZrMetaClass* cls, const ZrString& name) : ZrMemberAccessor(cls, name) {}
ZrBufferMemberAccessor::ZrBufferMemberAccessor(ZrMetaClass* cls, long position) : ZrMemberAccessor(cls, position) {}
ZrBufferMemberAccessor::ZrBufferMemberAccessor(ZrMetaClass* cls, ZrMember* member) : ZrMemberAccessor(cls, member) {}
ZrBufferMemberAccessor::ZrBufferMemberAccessor(void* address, ZrMetaNonPersClass* cls, const ZrString& name)
    : ZrMemberAccessor(address, cls, name) {}
ZrBufferMemberAccessor::ZrBufferMemberAccessor(void* address, ZrMetaNonPersClass* cls, long position)
    : ZrMemberAccessor(address, cls, position) {}
ZrBufferMemberAccessor::ZrBufferMemberAccessor(void* address, ZrMetaNonPersClass* cls, ZrMember* member)
    : ZrMemberAccessor(address, cls, member) {}
ZrBufferMemberAccessor::~ZrBufferMemberAccessor() { DropCache(); }

// The value is released through the type manager of cls_ with the type and count it was created
// with. Of and Get therefore drop the cache before they replace cls_.
void ZrBufferMemberAccessor::DropCache() {
  if (cache_ != nullptr && cls_ != nullptr) ZrDictTypeMgr(cls_->GetBase())->Delete(cacheType_, cache_, cacheCount_);
  cache_ = nullptr;
  cacheType_ = kNotBasic;
  cacheCount_ = 0;
}

ZrBufferMemberAccessor& ZrBufferMemberAccessor::Of(ZrPersClassBuffer* buffer) {
  DropCache();
  view_.reset();
  // The view takes its variable count and fixed size from cls_, so the class must be known first.
  // Without a class or a buffer the accessor is left with no view.
  if (cls_ != nullptr && buffer != nullptr) view_ = std::make_shared<View>(buffer, cls_, nullptr);
  return *this;
}

ZrBufferMemberAccessor& ZrBufferMemberAccessor::Of(const ZrBufferMemberAccessor& other) {
  DropCache();
  // Shares the other accessor's view instead of building a second one over the same image. The
  // selected member is not taken over.
  view_ = other.view_;
  cls_ = other.cls_;
  return *this;
}

int ZrBufferMemberAccessor::_Get(void*& out, char typeId) {
  out = nullptr;
  if (param_ == nullptr) return ERR_ZR_NO_CURRENT_MEMBER;
  if (!view_) return ERR_ZR_NO_CURRENT_OBJECT;
  ZrMember* member = param_->GetMember();
  if (typeId != kNotBasic && typeCheck_ != 0 && CheckType(member, typeId) == 0) return ERR_ZR_WRONG_MEMBER_TYPE;
  // The view may be shared with copies that read other members, so each read first goes to its own
  // member instead of relying on where the last one ended.
  int result = view_->buffer.ReadMemberStart(param_->GetPosition());
  if (result < 0) {
    // On a failed seek, out still receives the cached value of an earlier read, or null. Only the
    // result tells whether it is current.
    out = cache_;
    return result;
  }
  const uint32_t count = member != nullptr ? member->GetNumArrItems() : 0;
  // The cache is made at the first typed read and reused until dropped. A member of 4 longs gets
  // one allocation of 4 elements. An item count of 0 or a request with kNotBasic creates none, so
  // out can be null although the call returns 0.
  if (cache_ == nullptr && member != nullptr && member->Cast2ZrTypeMember() != nullptr && count != 0 &&
      typeId != kNotBasic) {
    cache_ = ZrDictTypeMgr(cls_->GetBase())->Create(typeId, count);
    cacheType_ = typeId;
    cacheCount_ = count;
  }
  // The buffer's Get reports failure with 0, the opposite of the result codes used by the
  // accessors.
  if (cache_ != nullptr && view_->buffer.Get(cache_, cacheType_, static_cast<int>(cacheCount_)) == 0) {
    out = cache_;
    return ERR_ZR_BUFFER_CORRUPTED;
  }
  out = cache_;
  return 0;
}

int ZrBufferMemberAccessor::Get(ZrBufferMemberAccessor& target) {
  if (param_ == nullptr) return ERR_ZR_NO_CURRENT_MEMBER;
  if (!view_) return ERR_ZR_NO_CURRENT_OBJECT;
  ZrMember* member = param_->GetMember();
  if (member == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  if (member->Cast2ZrClassMember() == nullptr || member->GetAccessMethod() != ZR_BY_VALUE)
    return ERR_ZR_WRONG_MEMBER_TYPE;
  ZrMetaType* desc = ResolvedOf(member);
  ZrMetaClass* embedded = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  if (embedded == nullptr) return ERR_ZR_NO_CLASS;
  // The target is cleared before anything is read. If the seek below fails, it has the embedded
  // class and its first member selected but no view, so reads from it report a missing object.
  target.DropCache();
  target.view_.reset();
  target.cls_ = embedded;
  target.param_ = ParamAt(embedded, 0);
  // Must come before the new view is built: it places the outer buffer at the embedded member,
  // where the inner view is then laid.
  int result = view_->buffer.ReadMemberStart(param_->GetPosition());
  if (result < 0) return result;
  // Passing view_ as the outer view keeps the whole chain alive, so the target may outlive this
  // accessor or see it bound to another image.
  target.view_ = std::make_shared<View>(&view_->buffer, embedded, view_);
  return 0;
}
