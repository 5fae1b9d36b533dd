// The static type classes: names, base lists, the classification by id,
// struct and class fields, class types over the dictionary's descriptions
// and the inheritance tests, and the printouts.
#include "zroqltype.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zroqlconsole.h"
#include "zroqllock.h"
#include "zroqlsymtab.h"
#include "zroqltypesys.h"

namespace {

// The next id; it starts past the basic types so that nothing made before
// them takes one of their ids.
std::atomic<int32_t> nextId{kOqlStaticCount + 1};

// Takes the next id. Past the largest id the count goes on at the first id
// after the basic types: the basic ids stay theirs.
int32_t TakeId() {
  // The id returned is the counter's value before the step, so the largest int32 is itself still
  // handed out and only the counter wraps. Choosing the successor by a test also avoids a signed
  // overflow.
  int32_t id = nextId.load();
  // A failed exchange writes the counter's present value into id, so the successor is worked out
  // afresh from what another thread left there. Two threads therefore never take the same step of
  // the counter.
  while (!nextId.compare_exchange_weak(
      id, id == std::numeric_limits<int32_t>::max() ? kOqlStaticCount + 1 : id + 1)) {
  }
  return id;
}

bool In(int32_t id, std::initializer_list<int32_t> ids) {
  for (int32_t candidate : ids)
    if (candidate == id) return true;
  return false;
}

// The shared typeerror, null while no type system exists.
ZrOqlType* TypeErrorType() {
  // Callers must be ready for null here, because types can be built before a type system exists.
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  return statics != nullptr ? statics->TypeError() : nullptr;
}

// The type starts as null and the result of FromTypeId is not looked at, so an unknown type
// character shows up as a null type, as does a missing type system.
ZrOqlType* StaticTypeOf(char typeId) {
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  ZrOqlType* type = nullptr;
  if (statics != nullptr) statics->FromTypeId(typeId, type);
  return type;
}

// StrGet must give a non-null pointer here, since a std::string cannot be built from null.
std::string Text(const ZrString& s) { return s.StrGet(); }

}  // namespace

// ---- ZrOqlType

ZrOqlType::ZrOqlType() : id_(TakeId()) {}

ZrOqlType::~ZrOqlType() = default;

// The next type constructed gets exactly this id, because TakeId returns the counter's value
// before it advances. No check is made against ids already given out, so the caller must choose a
// start that does not repeat them.
void ZrOqlType::SetNextId(int32_t next) { nextId.store(next); }

// A position of 0 puts the type in front, and any other value appends it. The parent of the added
// type is overwritten, so a type shared by several lists, such as a basic type, remembers only the
// last one that took it in.
void ZrOqlType::AddBaseType(ZrOqlType* type, int where) {
  ZrOqlLock lock("ZrOqlType::AddBaseType");
  if (type == nullptr) return;
  if (where == 0)
    baseTypes_.insert(baseTypes_.begin(), type);
  else
    baseTypes_.push_back(type);
  type->parent_ = this;
}

int ZrOqlType::AddBaseTypesOf(ZrOqlType*) { return 0; }

// A type without members answers with the shared typeerror, while ZrOqlClass::MemberType answers
// null for an unknown name. Code that asks through the base type has to expect either.
ZrOqlType* ZrOqlType::MemberType(const char*) { return TypeErrorType(); }

// A result of -1 means not found, and the output arguments keep whatever the caller put there.
int ZrOqlType::FindMember(const char*, ZrClassId&, ZrClassId&, int32_t&) { return -1; }

int ZrOqlType::MemberPosition(const char*, int32_t&) { return -1; }

int ZrOqlType::NumBases() { return 0; }
ZrOqlType* ZrOqlType::Base(int) { return nullptr; }
int ZrOqlType::NumDerived() { return 0; }
ZrOqlType* ZrOqlType::Derived(int) { return nullptr; }

// The decision rests on the id alone and not on the name, so a new value class has to be entered
// in this list. The ids of IsDateTime and IsObjIdOrRef are a part of it and have to be kept in
// both places.
int ZrOqlType::IsValueClass() const {
  return In(id_, {kOqlZrDate, kOqlZrTime, kOqlZrBlob, kOqlZrDateTime, kOqlBlockId, kOqlZrObjId, kOqlZrClassId,
                  kOqlZrRef, kOqlZrIString, kOqlZrCaseIString, kOqlDDate, kOqlDTime, kOqlDTimestamp,
                  kOqlDInterval, kOqlZrInt64});
}

int ZrOqlType::IsDateTime() const {
  return In(id_, {kOqlZrDate, kOqlZrTime, kOqlZrDateTime, kOqlDDate, kOqlDTime, kOqlDTimestamp, kOqlDInterval});
}

int ZrOqlType::IsObjIdOrRef() const { return In(id_, {kOqlZrObjId, kOqlZrRef}); }

int ZrOqlType::IsVoid() const { return id_ == kOqlVoid; }

int ZrOqlType::IsSuperclassOf(ZrOqlType*) { return 0; }
int ZrOqlType::IsSubclassOf(ZrOqlType*) { return 0; }

void ZrOqlType::Print(ZrOqlConsole& console) {
  console << name_.StrGet() << " with id " << static_cast<long>(id_) << "\n";
}

// An index outside the list gives null instead of failing. Tuples and collections keep their
// single type at index 0, and callers rely on null there to recognise a field without a type.
ZrOqlType* ZrOqlType::ElementType(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= baseTypes_.size()) return nullptr;
  return baseTypes_[static_cast<size_t>(i)];
}

// A class shows its kind name because its full name carries the field list in parentheses. A class
// Person with fields thus reads "Person" inside a collection name, giving "set<Person>", while
// other types show their full name.
ZrString ZrOqlType::DisplayText(const ZrOqlType* type) {
  if (type == nullptr) return ZrString("typeerror");
  return type->IsClass() ? type->kindName_ : type->name_;
}

// ---- ZrOqlBasic

ZrOqlBasic::ZrOqlBasic(const char* staticName) { name_ = staticName; }

ZrOqlBasic::~ZrOqlBasic() = default;

int ZrOqlBasic::IsString() const { return In(id_, {kOqlString, kOqlZrIString, kOqlZrCaseIString}); }

int ZrOqlBasic::IsBoolean() const { return id_ == kOqlZrBoolean; }

// The nullable variants count like the plain ones. The char types are left out on purpose of the
// list and come in only through IsArithmetic.
int ZrOqlBasic::IsInteger() const {
  return In(id_, {kOqlInt, kOqlByte, kOqlShort, kOqlWord, kOqlUnsigned, kOqlDWord, kOqlLong, kOqlZrInt64,
                  kOqlNullUChar, kOqlNullShort, kOqlNullUShort, kOqlNullInt, kOqlNullUnsigned, kOqlNullLong,
                  kOqlNullULong, kOqlNullInt64});
}

int ZrOqlBasic::IsFloat() const { return In(id_, {kOqlFloat, kOqlDouble, kOqlNullFloat, kOqlNullDouble}); }

int ZrOqlBasic::IsNumeric() const { return IsInteger() || IsFloat(); }

// A char can be calculated with but is not numeric, so the two tests differ for kOqlChar and
// kOqlNullChar alone.
int ZrOqlBasic::IsArithmetic() const { return IsNumeric() || id_ == kOqlChar || id_ == kOqlNullChar; }

void ZrOqlBasic::Print(ZrOqlConsole& console) {
  console << "basic type ";
  ZrOqlType::Print(console);
}

// ---- ZrOqlTuple

ZrOqlTuple::ZrOqlTuple(ZrOqlType* fieldType, const ZrString& fieldName) : fieldName_(fieldName) {
  kindName_ = "tuple";
  // A field "age" of type "int" is named "age : int". The struct that takes the tuple in copies
  // this text into its own name.
  name_ = (Text(fieldName) + " : " + Text(DisplayText(fieldType))).c_str();
  // A null field type is ignored by AddBaseType, so the tuple then has no element: ElementType(0)
  // gives null although the name reads "typeerror".
  AddBaseType(fieldType, 0);
}

ZrOqlTuple::~ZrOqlTuple() = default;

void ZrOqlTuple::Print(ZrOqlConsole& console) {
  console << "tuple type ";
  ZrOqlType::Print(console);
}

// ---- ZrOqlStruct

ZrOqlStruct::ZrOqlStruct() {
  kindName_ = "struct";
  // Both parentheses must be there from the start, as AddBaseType inserts the field texts between
  // them.
  name_ = "struct()";
}

ZrOqlStruct::~ZrOqlStruct() = default;

// The name grows together with the list. Appending "a : int" and "b : char" turns "struct()" into
// "struct(a : int)" and then "struct(a : int, b : char)"; adding "c : long" at position 0 then
// gives "struct(c : long, a : int, b : char)". Class types build their names through this method
// too.
void ZrOqlStruct::AddBaseType(ZrOqlType* type, int where) {
  // A missing type is entered as typeerror so that the field keeps its place in the order. Without
  // a type system there is nothing to enter, and the struct stays as it was.
  if (type == nullptr) type = TypeErrorType();
  if (type == nullptr) return;
  ZrOqlType::AddBaseType(type, where);
  std::string name = Text(name_);
  const std::string field = Text(type->GetName());
  // This is read after the insertion, so more than one entry means that a neighbour exists and a
  // comma is needed.
  const bool more = NumBaseTypes() > 1;
  if (where == 0) {
    // Step 1: right after the opening parenthesis.
    size_t open = name.find('(');
    name.insert(open == std::string::npos ? 0 : open + 1, field + (more ? ", " : ""));
  } else {
    // Step 2: before the closing parenthesis.
    name.insert(name.empty() ? 0 : name.size() - 1, (more ? ", " : "") + field);
  }
  name_ = name.c_str();
}

int ZrOqlStruct::AddBaseTypesOf(ZrOqlType* other) {
  if (other == nullptr) return 0;
  // The count is taken before the loop, so a struct given to itself is doubled once and the loop
  // still ends. The return value is this count, whether or not each entry could be added.
  const int count = other->NumBaseTypes();
  for (int i = 0; i < count; ++i) AddBaseType(other->ElementType(i), 1);
  return count;
}

// A null name is looked up as the empty name. The first match in list order wins, and the tuple
// returned still belongs to the type system's structures, not to the caller.
ZrOqlTuple* ZrOqlStruct::OwnField(const char* name) const {
  const ZrString wanted(name != nullptr ? name : "");
  for (ZrOqlType* base : baseTypes_) {
    // Entries that are no tuples, such as a typeerror put in for a missing type, have no field
    // name and are passed over.
    ZrOqlTuple* tuple = base->AsTuple();
    if (tuple != nullptr && tuple->FieldName() == wanted) return tuple;
  }
  return nullptr;
}

ZrOqlType* ZrOqlStruct::MemberType(const char* name) {
  ZrOqlTuple* field = OwnField(name);
  return field != nullptr ? field->ElementType(0) : TypeErrorType();
}

void ZrOqlStruct::Print(ZrOqlConsole& console) {
  console << "struct type ";
  ZrOqlType::Print(console);
}

// ---- ZrOqlClass

ZrOqlClass::ZrOqlClass(ZrOqlSymbolTable* symbolTable) : symbolTable_(symbolTable) {}

ZrOqlClass::~ZrOqlClass() = default;

// A null description is refused before anything is set. Otherwise the name must exist before the
// symbol is entered, and the symbol before the members are read: a class with a member of its own
// type finds this very object in the table instead of building another one without end.
int ZrOqlClass::Init(ZrMetaClass* classDesc) {
  if (classDesc == nullptr) return -1;
  // Step 1: named after the class.
  classDesc_ = classDesc;
  kindName_ = classDesc->GetName();
  // The parentheses serve AddBaseType, which inserts the members there, and MemberPosition, which
  // recognises the root class by its name up to the opening one.
  name_ = (Text(kindName_) + "()").c_str();
  // Step 2: known before the members, so that they find it.
  if (symbolTable_ != nullptr) symbolTable_->EnterTypeSymbol(kindName_, this, 0);
  // Step 3.
  AddMembers();
  // A member type that leads back to this class while AddMembers is running meets the type before
  // this mark is set.
  complete_ = 1;
  return 0;
}

ZrClassId ZrOqlClass::ClassId() const {
  ZrMetaTypeHandle* handle = classDesc_ != nullptr ? classDesc_->GetOwnHandle() : nullptr;
  return handle != nullptr ? handle->GetDescId() : ZrInvalidClassId();
}

ZrOqlType* ZrOqlClass::ClassTypeFor(ZrMetaClass* description) { return ClassTypeIn(symbolTable_, description); }

// One type exists per class name in a symbol table: a known one is returned, and a new one enters
// itself in the table during Init. Null comes back when the table, the description or the type
// system is missing.
ZrOqlType* ZrOqlClass::ClassTypeIn(ZrOqlSymbolTable* symbolTable, ZrMetaClass* description) {
  if (description == nullptr || symbolTable == nullptr) return nullptr;
  ZrOqlType* known = symbolTable->FindTypeSymbol(description->GetName(), 0);
  if (known != nullptr) return known;
  ZrOqlTypeSys* system = symbolTable->GetTypeSys();
  if (system == nullptr) return nullptr;
  ZrOqlClass* made = system->MakeClass(symbolTable);
  if (made == nullptr) return nullptr;
  return made->Init(description) == 0 ? made : nullptr;
}

// Null means that the description has no type here, and AddMembers then leaves the member out.
ZrOqlType* ZrOqlClass::TypeOfDescription(ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  if (ZrMetaClass* cls = desc->Cast2ZrMetaClass()) return ClassTypeFor(cls);
  if (ZrMetaOnDemand* onDemand = desc->Cast2ZrMetaOnDemand()) {
    ZrMetaTypeHandle* target = onDemand->GetTargetHandle();
    return ClassTypeFor(target != nullptr ? target->GetClass() : nullptr);
  }
  if (ZrMetaBasicType* basic = desc->Cast2ZrMetaBasicType()) return StaticTypeOf(basic->GetTypeId());
  return nullptr;
}

// A set of basic values names its element by a type character, a persistent container by a handle,
// and other containers by their linked description, which is resolved like that of a plain member.
ZrOqlType* ZrOqlClass::ElementTypeOf(ZrMetaType* container) {
  if (container == nullptr) return nullptr;
  if (ZrMetaTypeSet* typeSet = container->Cast2ZrMetaTypeSet()) return StaticTypeOf(typeSet->GetTypeId());
  if (ZrMetaPersContainer* persistent = container->Cast2ZrMetaPersContainer()) {
    ZrMetaTypeHandle* element = persistent->GetElementHandle();
    return TypeOfDescription(element != nullptr ? element->GetClassDesc() : nullptr);
  }
  return TypeOfDescription(container->GetLinkDesc());
}

// The type returned for a container member is that of its element, and the flag tells AddMembers
// to wrap it in a set. A single reference, on demand or not, gives the class type itself and
// leaves the flag false.
ZrOqlType* ZrOqlClass::FieldTypeOf(ZrMember* member, bool& container) {
  container = false;
  if (member->Cast2ZrPersClassMember() != nullptr || member->Cast2ZrNonPersClassMember() != nullptr) {
    ZrMetaType* linked = member->GetLinkedDesc();
    return ClassTypeFor(linked != nullptr ? linked->Cast2ZrMetaClass() : nullptr);
  }
  if (ZrTypeMember* basic = member->Cast2ZrTypeMember()) return StaticTypeOf(basic->GetTypeId());
  if (member->Cast2ZrOnDemandMember() != nullptr) return TypeOfDescription(member->GetLinkedDesc());
  if (ZrContainerMember* holder = member->Cast2ZrContainerMember()) {
    container = true;
    ZrPersContainerMember* persistent = member->Cast2ZrPersContainerMember();
    // Both arms are cast to the common base so that the conditional has one type.
    return ElementTypeOf(persistent != nullptr ? static_cast<ZrMetaType*>(persistent->GetDesc())
                                               : static_cast<ZrMetaType*>(holder->GetDesc()));
  }
  return nullptr;
}

void ZrOqlClass::AddMembers() {
  ZrOqlTypeSys* system = symbolTable_ != nullptr ? symbolTable_->GetTypeSys() : nullptr;
  if (system == nullptr) return;
  ZrMember* member = nullptr;
  for (int32_t i = 0; classDesc_->GetMember(member, i, ZrSTART) == 0 && member != nullptr; ++i) {
    bool container = false;
    ZrOqlType* type = FieldTypeOf(member, container);
    if (type != nullptr && container) type = system->MakeSet(type);
    // The loop index still advances for a member left out, because it is the dictionary's index
    // that the field stores. If member 1 has no type, members 0 and 2 stand at positions 0 and 1
    // of the list but keep indexes 0 and 2.
    if (type == nullptr) continue;
    ZrOqlMember* field = system->MakeMember(type, member, i);
    if (field != nullptr) AddBaseType(field, 1);
    member = nullptr;
  }
}

// Own fields come before those of the bases, so a redeclared name hides the inherited one. The
// bases are searched in order, each with its own bases before the next.
ZrOqlType* ZrOqlClass::MemberType(const char* name) {
  if (ZrOqlTuple* field = OwnField(name)) return field->ElementType(0);
  const int bases = NumBases();
  for (int i = 0; i < bases; ++i) {
    ZrOqlType* base = Base(i);
    ZrOqlType* found = base != nullptr ? base->MemberType(name) : nullptr;
    if (found != nullptr) return found;
  }
  return nullptr;
}

// The own class is the one that was asked, and the declaring class is the one where the field was
// found. The member index counts within the declaring class, so the two must be used together.
int ZrOqlClass::FindMember(const char* name, ZrClassId& ownClassId, ZrClassId& declaringClassId,
                           int32_t& memberIndex) {
  memberIndex = -1;
  ownClassId = ClassId();
  if (ZrOqlTuple* field = OwnField(name)) {
    declaringClassId = ClassId();
    if (ZrOqlMember* identity = field->AsMember()) memberIndex = identity->MemberIndex();
    return 0;
  }
  const int bases = NumBases();
  for (int i = 0; i < bases; ++i) {
    ZrOqlType* base = Base(i);
    // The base reports itself as the own class, which would overwrite the answer of the outer
    // call; this local takes it instead.
    ZrClassId baseOwn;
    if (base != nullptr && base->FindMember(name, baseOwn, declaringClassId, memberIndex) >= 0) return 0;
  }
  return -1;
}

// The result is 1 while the name is not found, 0 when it is and -1 when it has no position. The
// count is added to, so the caller sets its start. With 3 members in the base and the wanted own
// member at index 2, the base adds 3 and returns 1, then 2 is added for a position of 5.
int ZrOqlClass::MemberPosition(const char* name, int32_t& count) {
  // Step 1: the members of the base classes first, the persistent root aside.
  int result = 1;
  ZrOqlType* base = Base(0);
  // Nine characters take in the parenthesis, so only the class of exactly that name is meant and
  // not one whose name merely begins with it.
  if (base != nullptr && std::strncmp(base->GetName().StrGet(), "ZrObject(", 9) != 0) {
    result = base->MemberPosition(name, count);
    // Found in the base, or failed there: the count is already final and the own members must not
    // be added.
    if (result < 1) return result;
  }
  // Step 2: the own member.
  ZrOqlTuple* field = OwnField(name);
  if (field == nullptr) {
    // The dictionary's number is used and not the length of the field list, since members left out
    // by AddMembers still take up an index.
    if (classDesc_ != nullptr) count += static_cast<int32_t>(classDesc_->GetNumMember());
    return result;
  }
  ZrOqlMember* identity = field->AsMember();
  if (identity == nullptr) return -1;
  count += identity->MemberIndex();
  return 0;
}

int ZrOqlClass::NumBases() { return classDesc_ != nullptr ? static_cast<int>(classDesc_->GetNumInherit()) : 0; }

// The base's type is made on first demand, so merely walking up the hierarchy can add types to the
// symbol table.
ZrOqlType* ZrOqlClass::Base(int i) {
  if (classDesc_ == nullptr) return nullptr;
  ZrInherit* inherit = nullptr;
  if (classDesc_->GetInherit(inherit, i, ZrSTART) < 0 || inherit == nullptr) return nullptr;
  ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
  return ClassTypeFor(handle != nullptr ? handle->GetClass() : nullptr);
}

int ZrOqlClass::NumDerived() { return classDesc_ != nullptr ? static_cast<int>(classDesc_->GetNumDerived()) : 0; }

ZrOqlType* ZrOqlClass::Derived(int i) {
  if (classDesc_ == nullptr) return nullptr;
  ZrMetaClass* derived = nullptr;
  if (classDesc_->GetDerived(derived, i) != 0) return nullptr;
  return ClassTypeFor(derived);
}

// The search runs downwards from a through its derived classes until it meets b. Equality is
// tested first, so a class counts as its own superclass and subclass.
int ZrOqlClass::Derives(ZrMetaClass* a, ZrMetaClass* b) {
  if (a == b) return 1;
  if (a == nullptr || a->GetNumDerived() == 0) return 0;
  int found = 0;
  for (long i = 0; i < static_cast<long>(a->GetNumDerived()) && found == 0; ++i) {
    ZrMetaClass* d = nullptr;
    if (a->GetDerived(d, i) != 0) break;
    found = d == b ? 1 : Derives(d, b);
  }
  return found;
}

int ZrOqlClass::IsSuperclassOf(ZrOqlType* other) {
  ZrOqlClass* cls = other != nullptr ? other->AsClass() : nullptr;
  return cls != nullptr ? Derives(ClassDesc(), cls->ClassDesc()) : 0;
}

// This is the search of IsSuperclassOf with the two sides exchanged: it starts at the other class
// and looks for this one below it.
int ZrOqlClass::IsSubclassOf(ZrOqlType* other) {
  ZrOqlClass* cls = other != nullptr ? other->AsClass() : nullptr;
  return cls != nullptr ? Derives(cls->ClassDesc(), ClassDesc()) : 0;
}

// One identity member compatible with typeerror is enough for 0. Without a type system there is no
// typeerror to compare with, and the answer is 1.
int ZrOqlClass::MembersTyped() const {
  const ZrOqlType* error = TypeErrorType();
  for (ZrOqlType* base : baseTypes_) {
    if (!base->IsIdentityMember()) continue;
    ZrOqlType* field = base->ElementType(0);
    if (field != nullptr && error != nullptr && field->IsCompatible(error)) return 0;
  }
  return 1;
}

void ZrOqlClass::Print(ZrOqlConsole& console) {
  console << "class type  ";
  ZrOqlType::Print(console);
  console << "   classDesc: ";
  endl(console);
}

// ---- ZrOqlMember

ZrOqlMember::ZrOqlMember(ZrOqlType* fieldType, ZrMember* memberDesc, int32_t memberIndex)
    : ZrOqlTuple(fieldType, memberDesc != nullptr ? memberDesc->GetName() : ZrString()),
      memberIndex_(memberIndex),
      memberDesc_(memberDesc) {}

ZrOqlMember::~ZrOqlMember() = default;

void ZrOqlMember::Print(ZrOqlConsole& console) {
  console << "identity member ";
  ZrOqlType::Print(console);
  console << "   memberIndex: " << static_cast<long>(memberIndex_);
  endl(console);
}

// ---- Collections

ZrOqlCollection::ZrOqlCollection(ZrOqlType* elementType, const ZrString& collectionName) {
  // The replacement comes before the name is formed, so an unknown element reads "set<typeerror>"
  // and is also held as an element where the type system can supply one.
  if (elementType == nullptr) elementType = TypeErrorType();
  kindName_ = "collection";
  name_ = (Text(collectionName) + "<" + Text(DisplayText(elementType)) + ">").c_str();
  AddBaseType(elementType, 0);
}

ZrOqlCollection::~ZrOqlCollection() = default;

void ZrOqlCollection::Print(ZrOqlConsole& console) {
  console << "collection type ";
  ZrOqlType::Print(console);
}

ZrOqlSet::ZrOqlSet(ZrOqlType* elementType) : ZrOqlCollection(elementType, ZrString("set")) {}
ZrOqlSet::~ZrOqlSet() = default;
ZrOqlList::ZrOqlList(ZrOqlType* elementType) : ZrOqlCollection(elementType, ZrString("list")) {}
ZrOqlList::~ZrOqlList() = default;
ZrOqlBag::ZrOqlBag(ZrOqlType* elementType) : ZrOqlCollection(elementType, ZrString("bag")) {}
ZrOqlBag::~ZrOqlBag() = default;
ZrOqlArray::ZrOqlArray(ZrOqlType* elementType) : ZrOqlCollection(elementType, ZrString("array")) {}
ZrOqlArray::~ZrOqlArray() = default;

// ---- Names of other schemas

int ZrOqlMapTypeName(const char* name, const char*& mapped) {
  static const struct {
    const char* from;
    const char* to;
  } kNames[] = {
      {"d_Short", "short"},     {"d_Long", "long"},          {"d_UShort", "unsigned"}, {"d_ULong", "ZrDWord"},
      {"d_Float", "float"},     {"d_Double", "double"},      {"d_Char", "char"},       {"d_Octet", "ZrByte"},
      {"d_Boolean", "ZrBoolean"}, {"d_String", "ZrString"},  {"byte", "ZrByte"},       {"boolean", "ZrBoolean"},
      {"String", "ZrString"},   {"Date", "ZrDateTime"},      {"Blob", "ZrBlob"},
  };
  // The caller can use the mapped name whatever the result: without a match it is the pointer
  // passed in, null included. A match points into the static table and must not be freed. The
  // comparison heeds case, so "String" becomes "ZrString" while "string" stays.
  mapped = name;
  if (name == nullptr) return 0;
  for (const auto& row : kNames) {
    if (std::strcmp(row.from, name) == 0) {
      mapped = row.to;
      return 1;
    }
  }
  return 0;
}
