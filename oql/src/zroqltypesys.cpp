// The shared basic types with their type manager ids, the registry of a
// type system and its factories, and the registry listing.
#include "zroqltypesys.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include "zroqlconsole.h"
#include "zroqllock.h"

namespace {

// The basic static types in the order they are made (id = row + 1), with
// the type manager id each maps to (-1: none).
const struct {
  const char* name;
  int typeId;
} kStatics[kOqlStaticCount] = {
    {"int", 7},           {"float", 4},          {"string", 11},          {"char", 0},
    {"void", -1},         {"unknown", -1},       {"typeerror", -1},       {"double", 3},
    {"byte", 10},         {"short", 1},          {"word", 5},             {"unsigned", 8},
    {"ZrDWord", 6},       {"long", 2},           {"ZrDate", 12},          {"ZrTime", 13},
    {"ZrBlob", 18},       {"ZrDateTime", 19},    {"BlockId", 14},         {"ZrObjId", 15},
    {"ZrClassId", 16},    {"ZrRef", 17},         {"ZrIString", 20},       {"ZrCaseIString", 21},
    {"d_Date", 22},       {"d_Time", 23},        {"d_Timestamp", 24},     {"d_Interval", 25},
    {"ZrInt64", 26},      {"ZrBoolean", 27},     {"ZrNull_char", 28},     {"ZrNull_uchar", 29},
    {"ZrNull_short", 30}, {"ZrNull_ushort", 31}, {"ZrNull_int", 32},      {"ZrNull_unsigned", 33},
    {"ZrNull_long", 34},  {"ZrNull_ulong", 35},  {"ZrNull_float", 36},    {"ZrNull_double", 37},
    {"ZrNull_ZrInt64", 38},
};

// The static id of type manager ids 0 to 38 (enum, 9, as int).
int32_t StaticIdOf(int typeId) {
  // No row carries 9, so it has to be handled before the search.
  if (typeId == 9) return kOqlInt;
  for (int i = 0; i < kOqlStaticCount; ++i)
    if (kStatics[i].typeId == typeId) return i + 1;
  // 0 is no valid static id, and Get turns it into null. Callers must keep negative ids away,
  // since -1 would match the "void" row.
  return 0;
}

// Read without the lock in Current(). The release store and the acquire load ensure that a thread
// seeing the pointer also sees the finished table behind it.
std::atomic<ZrOqlStaticTypes*> current{nullptr};
int32_t references = 0;  // under ZrCSOql

// Cut to n characters, or padded with blanks to n.
std::string Fit(const std::string& text, size_t n) {
  std::string fitted = text.substr(0, n);
  fitted.resize(n, ' ');
  return fitted;
}

long Address(const void* p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }

}  // namespace

// ---- ZrOqlStaticTypes

ZrOqlStaticTypes::ZrOqlStaticTypes()
    : setWord_("set"),
      listWord_("list"),
      arrayWord_("array"),
      bagWord_("bag"),
      collectionWord_("collection"),
      tupleWord_("tuple"),
      structWord_("struct") {
  // Has to come right before the loop: the counter is shared by all types, and row i must get id i
  // + 1. Types made afterwards continue at kOqlStaticCount + 1.
  ZrOqlType::SetNextId(1);
  for (int i = 0; i < kOqlStaticCount; ++i) types_[i] = new ZrOqlBasic(kStatics[i].name);
}

ZrOqlStaticTypes::~ZrOqlStaticTypes() {
  for (ZrOqlBasic* type : types_) delete type;
}

ZrOqlStaticTypes* ZrOqlStaticTypes::Current() { return current.load(std::memory_order_acquire); }

int32_t ZrOqlStaticTypes::References() {
  ZrOqlLock lock("ZrOqlStaticTypes::References");
  return references;
}

// Gives back one reference; the last one deletes the object, so a caller must not use it
// afterwards. Surplus calls are ignored as long as the count is zero.
void ZrOqlStaticTypes::Forget() {
  ZrOqlLock lock("ZrOqlStaticTypes::Forget");
  if (references <= 0) return;
  // Tests the value before the decrement: 2 becomes 1 and the object stays, 1 becomes 0 and the
  // deletion follows.
  if (references-- != 1) return;
  // Withdrawn before the delete, so that Current() answers null from here on and not the address
  // of a deleted object.
  if (current.load() == this) current.store(nullptr, std::memory_order_release);
  delete this;
}

// Ids start at 1, array indexes at 0; ids outside the basic range give null.
ZrOqlBasic* ZrOqlStaticTypes::Get(int32_t id) const {
  return id >= 1 && id <= kOqlStaticCount ? types_[id - 1] : nullptr;
}

// The type "string" has static id 3, so row 2 supplies type manager id 11. A null type, a type
// made later, or a row marked -1 such as "void" gives 100 and the result -1.
int ZrOqlStaticTypes::ToTypeId(const ZrOqlType* type, char& id) const {
  const int32_t staticId = type != nullptr ? type->GetId() : 0;
  if (staticId >= 1 && staticId <= kOqlStaticCount && kStatics[staticId - 1].typeId >= 0) {
    id = static_cast<char>(kStatics[staticId - 1].typeId);
    return 0;
  }
  id = 100;
  return -1;
}

int ZrOqlStaticTypes::FromTypeId(char id, ZrOqlType*& type) const {
  // Read as signed whatever the platform's char is, so byte values from 128 up become negative and
  // miss the table range.
  const int typeId = static_cast<signed char>(id);
  if (typeId >= 0 && typeId <= 38) {
    type = Get(StaticIdOf(typeId));
    return 0;
  }
  // 100 is also what ToTypeId writes when a type has no id, so a failed translation comes back as
  // typeerror.
  if (typeId == 40 || typeId == 100) {
    type = TypeError();
    return -1;
  }
  return 0;
}

// ---- Registry

ZrOqlTypeListElem::~ZrOqlTypeListElem() { delete type_; }

ZrOqlTypeList::~ZrOqlTypeList() { Clear(); }

// Takes over the type in either case: success puts it at the head of the list, failure deletes it.
// The caller must not touch the pointer after -1.
int ZrOqlTypeList::Register(ZrOqlType* type) {
  ZrOqlLock lock("ZrOqlTypeList");
  auto* element = new (std::nothrow) ZrOqlTypeListElem(type);
  if (element == nullptr) {
    delete type;
    return -1;
  }
  element->next_ = head_;
  if (head_ != nullptr) head_->previous_ = element;
  head_ = element;
  if (tail_ == nullptr) tail_ = element;
  ++count_;
  return 0;
}

// Deleting an element deletes its type as well, so pointers handed out by the factories end here.
// The successor is read before its element goes.
void ZrOqlTypeList::Clear() {
  ZrOqlLock lock("ZrOqlTypeList");
  while (head_ != nullptr) {
    ZrOqlTypeListElem* next = head_->next_;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
  count_ = 0;
}

void ZrOqlTypeList::PrintList(ZrOqlConsole& console) const {
  ZrOqlLock lock("ZrOqlTypeList");
  if (head_ == nullptr) return;
  // Step 1: the header.
  endl(console);
  // The widths match the rows below: 4 for the number, 2 + 34 for the name, 2 + 24 for the kind.
  // Longer names are cut.
  console << (Fit(" ", 4) + Fit("| Name", 36) + Fit("| Type", 26) + "| adr").c_str();
  endl(console);
  // Step 2: one row per type, newest first.
  long number = 1;
  for (const ZrOqlTypeListElem* e = head_; e != nullptr; e = e->next_, ++number) {
    const ZrOqlType* type = e->type_;
    console << Fit(std::to_string(number), 4).c_str() << "| " << Fit(type->GetName().StrGet(), 34).c_str() << "| "
            << Fit(type->GetKindName().StrGet(), 24).c_str() << "| " << Address(type);
    endl(console);
  }
  // Step 3.
  endl(console);
}

// ---- ZrOqlTypeSys

ZrOqlTypeSys::ZrOqlTypeSys() { MakeZrOqlStaticTypes(); }

// Returns the reference taken by the constructor, then deletes the registered types. With the last
// type system the basic types go first while registered types still point at them, so a type's
// destructor must not follow its base type pointers.
ZrOqlTypeSys::~ZrOqlTypeSys() {
  if (ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current()) statics->Forget();
  Clear();
}

// Counts and creates under the lock, so that two type systems starting together share one set of
// basic types. Each call must be matched by one Forget.
ZrOqlStaticTypes* ZrOqlTypeSys::MakeZrOqlStaticTypes() {
  ZrOqlLock lock("ZrOqlTypeSys::MakeZrOqlStaticTypes");
  // Step 1: another reference to the current ones.
  if (references != 0) {
    ++references;
    return current.load();
  }
  // Step 2: new ones, ids from 1.
  auto* statics = new ZrOqlStaticTypes;
  current.store(statics, std::memory_order_release);
  references = 1;
  return statics;
}

// Common end of the factories. A failed allocation passes through as null, and a failed
// registration has already deleted the type. A non-null result therefore belongs to the registry,
// and callers must not delete it.
template <typename T>
T* ZrOqlTypeSys::Registered(T* type) {
  if (type == nullptr) return nullptr;
  return Register(type) == 0 ? type : nullptr;
}

ZrOqlStruct* ZrOqlTypeSys::MakeStruct() { return Registered(new (std::nothrow) ZrOqlStruct); }

ZrOqlClass* ZrOqlTypeSys::MakeClass(ZrOqlSymbolTable* symbolTable) {
  return Registered(new (std::nothrow) ZrOqlClass(symbolTable));
}

ZrOqlTuple* ZrOqlTypeSys::MakeTuple(ZrOqlType* fieldType, const ZrString& fieldName) {
  return Registered(new (std::nothrow) ZrOqlTuple(fieldType, fieldName));
}

ZrOqlMember* ZrOqlTypeSys::MakeMember(ZrOqlType* fieldType, ZrMember* memberDesc, int32_t memberIndex) {
  return Registered(new (std::nothrow) ZrOqlMember(fieldType, memberDesc, memberIndex));
}

ZrOqlCollection* ZrOqlTypeSys::MakeCollection(ZrOqlType* elementType, const ZrString& collectionName) {
  return Registered(new (std::nothrow) ZrOqlCollection(elementType, collectionName));
}

ZrOqlSet* ZrOqlTypeSys::MakeSet(ZrOqlType* elementType) { return Registered(new (std::nothrow) ZrOqlSet(elementType)); }
ZrOqlBag* ZrOqlTypeSys::MakeBag(ZrOqlType* elementType) { return Registered(new (std::nothrow) ZrOqlBag(elementType)); }
ZrOqlList* ZrOqlTypeSys::MakeList(ZrOqlType* elementType) {
  return Registered(new (std::nothrow) ZrOqlList(elementType));
}
ZrOqlArray* ZrOqlTypeSys::MakeArray(ZrOqlType* elementType) {
  return Registered(new (std::nothrow) ZrOqlArray(elementType));
}

void ZrOqlTypeSys::Print(ZrOqlConsole& console) const {
  console << "Printing ZrOqlTypeSys at " << Address(this);
  endl(console);
  PrintList(console);
}
