// The member slot table: the class's description found through the Java
// name's alias, one accessor per member chosen by the Java type code and
// checked against the stored member, the slot counter that the typed
// natives walk, and the attach step that points every accessor at the
// object being read or written.
#include "slots.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrbase.h"
#include "zrcanonops.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrtransaction.h"

namespace zrjbind {

namespace {

// The two refusals of the preparation rules: the stored member doesn't fit the Java type code, or
// there is no member or slot at the counter. Next also throws the second one.
const int kWrongType = -2037;
const int kNoMember = -2111;

bool OneOf(char type, const std::vector<int>& types) {
  for (int t : types)
    if (type == t) return true;
  return false;
}

// The name of the class an on-demand member refers to ("" when unknown).
ZrString ReferencedName(ZrMember* member) {
  // Two steps lead to the class: the member's linked description is the on-demand type, and that
  // type's own link is the class. When the class isn't resolved, the link name stored in the
  // on-demand type is used.
  ZrMetaType* od = member->GetLinkedDesc();
  ZrMetaType* target = od != nullptr ? od->GetLinkDesc() : nullptr;
  if (target != nullptr) return target->GetName();
  return od != nullptr ? ZrString(od->GetLinkName()) : ZrString("");
}

bool NameIn(const ZrString& name, const std::vector<const char*>& names) {
  for (const char* n : names)
    if (std::strcmp(name.StrGet(), n) == 0) return true;
  return false;
}

// The element type names a container of that basic type accepts.
std::vector<const char*> AcceptedElementNames(char type) {
  // Several Java names can go with one stored type: type 1 accepts "short", "int" and
  // "java.lang.Short" but refuses "long". A type without a case gets an empty list, so NameIn
  // fails and CollectionRule refuses the member.
  switch (type) {
    case 0: return {"byte", "char", "java.lang.Byte"};
    case 1: return {"short", "int", "java.lang.Short"};
    case 2: case 6: case 7: case 8: case 9: return {"int", "java.lang.Integer", "System.UInt32"};
    case 3: return {"double", "java.lang.Double"};
    case 4: return {"float", "java.lang.Float"};
    case 5: return {"short", "char", "boolean", "java.lang.Character", "System.UInt16"};
    case 10: return {"byte", "System.Byte"};
    case 11: case 20: case 21: return {"java.lang.String"};
    case 12: case 13: case 19: case 22: case 23: case 24:
      return {"java.util.Date", "com.zarn.jdo.Date", "com.zarn.jdo.Time", "System.DateTime"};
    case 26: return {"long", "java.lang.Long", "System.UInt64"};
    case 27: return {"boolean", "java.lang.Boolean"};
    case 28: case 29: return {"java.lang.Byte"};
    case 30: return {"java.lang.Short"};
    case 31: return {"java.lang.Character"};
    case 32: case 34: return {"java.lang.Integer"};
    case 36: return {"java.lang.Float"};
    case 37: return {"java.lang.Double"};
    case 38: return {"java.lang.Long"};
    case 39: return {"long", "java.lang.Long"};
    default: return {};
  }
}

// The stored types a scalar, string, date or wrapper code accepts; false
// for the codes of the other rules.
bool ScalarTypes(int code, std::vector<int>& types, bool& string) {
  // False is no error: Prepare then tries the blob, serialized, collection and reference rules.
  // For example, code 6 accepts stored types 26 and 39, so a member of stored type 2 gives -2037,
  // while code 12 isn't listed and goes on to BlobRule.
  string = false;
  switch (code) {
    case 2: types = {10, 0}; return true;
    case 3: types = {0, 5}; return true;
    case 4: types = {2, 6, 7, 8, 9, 16}; return true;
    case 5: types = {1, 5}; return true;
    case 6: types = {26, 39}; return true;
    case 7: case 19: case 20: case 21: case 31: types = {11, 20, 21}; string = true; return true;
    case 8: types = {4}; return true;
    case 9: types = {3}; return true;
    case 10: types = {27, 5}; return true;
    case 11: types = {19, 22, 23, 24}; return true;
    case 24: types = {13}; return true;
    case 25: types = {12}; return true;
    case 27: types = {10}; return true;
    case 28: types = {5}; return true;
    case 29: types = {8}; return true;
    case 30: types = {26}; return true;
    case 130: types = {29, 28}; return true;
    case 131: types = {31}; return true;
    case 132: types = {34, 32}; return true;
    case 133: types = {30}; return true;
    case 134: types = {38}; return true;
    case 136: types = {36}; return true;
    case 137: types = {37}; return true;
    case 138: types = {27}; return true;
    default: return false;
  }
}

}  // namespace

MemberSlotTable::MemberSlotTable(ZrMetaClass* c, ZrBase* b, int32_t n, bool e)
    : cls(c), base(b), count(n < 0 ? 0 : n), embedded(e) {
  NotePrepared(this, base, true);
}

MemberSlotTable::~MemberSlotTable() {
  ReleaseMade();
  Hold(nullptr);
  NotePrepared(this, base, false);
}

bool MemberSlotTable::Serves(ZrBase* db) const {
  if (base == nullptr || db == base) return true;
  if (db == nullptr) return false;
  // A dictionary answers itself (or its master) as its dictionary, so a
  // table prepared on the dictionary's handle serves its databases.
  ZrClassDict* dict = db->GetDictionary();
  return dict != nullptr && dict == base->GetDictionary();
}

void MemberSlotTable::LoseClass() {
  ReleaseMade();
  LetGo();
  for (auto& slot : slots) slot.reset();
  NotePrepared(this, base, false);
  cls = nullptr;
  base = nullptr;
}

void MemberSlotTable::Hold(const void* in) {
  if (in != holder) NoteAttached(this, holder, in);
  holder = in;
}

void MemberSlotTable::ReleaseMade() {
  if (madeHere == nullptr) return;
  void* made = madeHere;
  madeHere = nullptr;
  if (address == made) AttachEmbedded(nullptr, nullptr, nullptr);
  EndSetsIn(made);
  if (cls != nullptr) CanonicDestructor(base, cls, made, 1);
  std::free(made);
}

int MemberSlotTable::Fill(std::unique_ptr<JavaMemberAccessor> accessor) {
  if (counter >= count) return kNoMember;
  if (slots.size() <= static_cast<size_t>(counter)) slots.resize(static_cast<size_t>(counter) + 1);
  slots[static_cast<size_t>(counter)] = std::move(accessor);
  ++counter;
  return 0;
}

int MemberSlotTable::ReferenceRule(std::unique_ptr<JavaMemberAccessor>& made) {
  // The probe serves only to find the member at the counter's position, since the accessor class
  // depends on what that member is.
  std::unique_ptr<JavaMemberAccessor> probe(new JavaMemberAccessor(cls, counter));
  ZrMember* member = probe->GetMemberDesc();
  if (member == nullptr) return kNoMember;
  if (member->Cast2ZrOnDemandMember() == nullptr) return kWrongType;
  made.reset(new JavaReferenceAccessor(cls, counter));
  return 0;
}

int MemberSlotTable::CollectionRule(JNIEnv* env, jstring elementType, bool unicode,
                                    std::unique_ptr<JavaMemberAccessor>& made) {
  std::unique_ptr<JavaMemberAccessor> probe(new JavaMemberAccessor(cls, counter));
  ZrMember* member = probe->GetMemberDesc();
  if (member == nullptr) return kNoMember;
  if (member->Cast2ZrPersClassMember() != nullptr) return kWrongType;
  // A reference to a persistent collection is judged by the name of its class alone; the Java
  // element type isn't looked at.
  if (member->Cast2ZrOnDemandMember() != nullptr) {
    if (!NameIn(ReferencedName(member), {"ZrCollectionOfObject", "ZrVArrayOfObject", "ZrBagOfObject",
                                         "ZrListOfObject", "ZrSetOfObject"}))
      return kWrongType;
    made.reset(new JavaReferenceAccessor(cls, counter));
    return 0;
  }
  ZrContainerMember* container = member->Cast2ZrContainerMember();
  if (container == nullptr) return kWrongType;
  const char type = ContainerElementType(member);
  // 100 means that the elements are of no basic type, so there is no list of names to check
  // against.
  if (type == 100) {
    made.reset(new JavaArrayAccessor(cls, counter));
    return 0;
  }
  ZrString name;
  // When the conversion leaves an exception pending, the code returned here only ends the
  // preparation; PrepareMember sees the exception and throws no second one.
  if (elementType != nullptr && JavaStringToNative(env, elementType, name) == 0 && env->ExceptionCheck())
    return kWrongType;
  if (!NameIn(name, AcceptedElementNames(type))) return kWrongType;
  // String elements need the accessor that knows the unicode flag; the other basic types share the
  // plain array accessor.
  if (type == 11 || type == 20 || type == 21)
    made.reset(new JavaStringArrayAccessor(cls, counter, unicode));
  else
    made.reset(new JavaArrayAccessor(cls, counter));
  return 0;
}

int MemberSlotTable::BlobRule(bool storage, std::unique_ptr<JavaMemberAccessor>& made) {
  std::unique_ptr<JavaMemberAccessor> probe(new JavaMemberAccessor(cls, counter));
  ZrMember* member = probe->GetMemberDesc();
  if (member == nullptr) return kNoMember;
  if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) {
    // A basic member fits only when it is of type 18 and a memory blob was asked for. The probe
    // itself then becomes the accessor, because the base class handles memory blobs.
    if (typed->GetTypeId() != 18 || storage) return kWrongType;
    made = std::move(probe);
    return 0;
  }
  if (member->Cast2ZrPersClassMember() != nullptr) {
    // For an embedded class or a pointer member, the target must be one of the two storage
    // classes, and the access method then decides between the pointer and the by-value accessor.
    ZrMetaType* target = member->GetLinkedDesc();
    if (!storage || target == nullptr || !NameIn(target->GetName(), {"ZrStorage", "ZrOLEStorage"}))
      return kWrongType;
    if (member->GetAccessMethod() == ZR_BY_POINTER)
      made.reset(new JavaStoragePointerAccessor(cls, counter));
    else
      made.reset(new JavaEmbeddedStorageAccessor(cls, counter));
    return 0;
  }
  if (member->Cast2ZrOnDemandMember() != nullptr) {
    if (!storage || !NameIn(ReferencedName(member), {"ZrStorage", "ZrOLEStorage"})) return kWrongType;
    made.reset(new JavaStorageReferenceAccessor(cls, counter));
    return 0;
  }
  return kWrongType;
}

int MemberSlotTable::Prepare(JNIEnv* env, jint code, jint flags, jstring elementType) {
  if (counter >= count) return kNoMember;  // every slot filled: nothing made
  const bool unicode = (flags & 1) != 0;
  std::unique_ptr<JavaMemberAccessor> made;
  std::vector<int> types;
  bool string = false;
  int r;
  if (ScalarTypes(code, types, string)) {
    std::unique_ptr<JavaMemberAccessor> probe(new JavaMemberAccessor(cls, counter));
    if (probe->GetMemberDesc() == nullptr) return kNoMember;
    if (!OneOf(probe->StoredType(), types)) return kWrongType;
    if (string)
      made.reset(new JavaStringAccessor(cls, counter, unicode));
    else if (probe->StoredType() == 39)
      made.reset(new JavaSealAccessor(cls, counter));
    else
      made = std::move(probe);
    r = 0;
  } else if (code == 12 || code == 26) {
    r = BlobRule(code == 26, made);
  } else if (code == 18) {
    // A serialized field: its bytes and the references they hold, two
    // members in two slots.
    // (The largest count Java can give is room enough already.)
    const bool grown = count < INT32_MAX;
    if (grown) ++count;
    r = BlobRule(false, made);
    if (r < 0) {
      if (grown) --count;
      return r;
    }
    Fill(std::move(made));
    r = CollectionRule(env, elementType, false, made);
    if (r < 0) {
      slots[static_cast<size_t>(--counter)].reset();
      if (grown) --count;
      return r;
    }
  } else if (code == 17 || code == 22 || (code & 0x100) != 0) {
    r = CollectionRule(env, elementType, unicode, made);
  } else {
    r = ReferenceRule(made);
  }
  if (r < 0) return r;
  return Fill(std::move(made));
}

int MemberSlotTable::PrepareEmbedded(jint embeddedTable) {
  if (counter >= count) return kNoMember;
  // The accessor keeps the inner table's handle and not a pointer, so the inner table isn't owned
  // by this one.
  std::unique_ptr<JavaMemberAccessor> made(new JavaEmbeddedAccessor(cls, counter, embeddedTable));
  if (made->GetMemberDesc() == nullptr) return kNoMember;
  return Fill(std::move(made));
}

JavaMemberAccessor* MemberSlotTable::Next(JNIEnv* env) {
  if (counter < 0 || counter >= count || static_cast<size_t>(counter) >= slots.size() ||
      slots[static_cast<size_t>(counter)] == nullptr) {
    ThrowRuntimeError(env, kNoMember, nullptr);
    return nullptr;
  }
  return slots[static_cast<size_t>(counter++)].get();
}

JavaMemberAccessor* MemberSlotTable::Peek() const {
  if (counter < 0 || counter >= count || static_cast<size_t>(counter) >= slots.size()) return nullptr;
  return slots[static_cast<size_t>(counter)].get();
}

void MemberSlotTable::LetGo() {
  const void* was = holder;
  Hold(nullptr);
  counter = 0;
  object = nullptr;
  address = nullptr;
  resource = nullptr;
  for (auto& slot : slots) {
    if (slot == nullptr) continue;
    slot->Bind(static_cast<void*>(nullptr));
    MemberSlotTable* inner = slot->Embedded();
    if (inner != nullptr && inner != this && was != nullptr && inner->holder == was) inner->LetGo();
  }
}

void MemberSlotTable::SaveTransaction(ZrTransaction* previous) {
  saved = previous;
  savedMark = previous != nullptr ? &previous->GetLifeMark() : nullptr;
  savedSerial = previous != nullptr ? previous->GetLifeMark().serial : 0;
}

ZrTransaction* MemberSlotTable::TakeSaved() {
  ZrTransaction* kept = saved;
  if (kept != nullptr && !ZrCheckedListItem::Lives(savedMark, savedSerial)) kept = nullptr;
  saved = nullptr;
  savedMark = nullptr;
  savedSerial = 0;
  return kept;
}

void MemberSlotTable::AttachObject(ZrObject* target, bool own) {
  if (target == nullptr) {
    LetGo();
    owned = own ? 1 : 0;
    return;
  }
  counter = 0;
  object = target;
  Hold(target);
  owned = own ? 1 : 0;
  resource = target->GetTransactionResource();
  // The first slot finds the object's class and start address; the others
  // take them from the slot before, which found the same.
  JavaMemberAccessor* previous = nullptr;
  for (auto& slot : slots) {
    if (slot == nullptr) continue;
    if (previous == nullptr)
      slot->Bind(target);
    else
      slot->Bind(*previous);
    slot->Bound(resource, previous == nullptr ? 1 : 3, target);
    previous = slot.get();
  }
}

void MemberSlotTable::AttachEmbedded(void* target, ZrTransactionResource* res, const void* in) {
  if (target == nullptr) {
    LetGo();
    return;
  }
  counter = 0;
  address = target;
  resource = res;
  Hold(in);
  for (auto& slot : slots) {
    if (slot == nullptr) continue;
    slot->Bind(target);
    slot->Bound(res, 2, in);
  }
}

// ---- Natives shared by the reader and the writer

MemberSlotTable* TableOf(JNIEnv* env, jint handle) {
  auto* table = Lookup<MemberSlotTable>(handle, HandleKind::SlotTable);
  if (table == nullptr) ThrowRuntimeError(env, -2002, nullptr);
  return table;
}

int DictionaryName(JNIEnv* env, ZrClassDict* dict, const ZrString& javaName, const ZrString& kind, ZrString& name) {
  const int r = dict->GetZARNClassName(javaName, kind, name);
  if (r == -2005 || r == -2026) {
    // Compared in 8-bit characters: a name converted from Java holds 16-bit ones.
    ZrString narrow(javaName);
    narrow.SetCodeSet(1);
    if (narrow.StrGet() != nullptr && std::strcmp(narrow.StrGet(), "java.lang.Object") == 0) {
      name = ZrString("ZrObject");
      return 0;
    }
    ZrString text("Could not find Korvex class name for ");
    text << javaName;
    ThrowText(env, kRuntimeException, text.StrGet());
    return r;
  }
  if (r < 0) {
    ThrowRuntimeError(env, r, dict);
    return r;
  }
  return 0;
}

jint BeginPrepare(JNIEnv* env, jstring className, jstring aliasKind, jint count, jint database, bool embedded) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) {
    ThrowRuntimeError(env, -2002, nullptr);
    return 0;
  }
  // Held in a unique_ptr, so each early return below frees the copy.
  std::unique_ptr<ZrString> javaName(JavaStringToNativeCopy(env, className));
  if (javaName == nullptr) return 0;
  std::unique_ptr<ZrString> kind(JavaStringToNativeCopy(env, aliasKind));
  if (kind == nullptr) return 0;
  ZrClassDict* dict = base->GetDictionary();
  if (dict == nullptr) {
    ThrowRuntimeError(env, -2002, base);
    return 0;
  }
  ZrString name;
  if (DictionaryName(env, dict, *javaName, *kind, name) < 0) return 0;
  ZrMetaTypeHandle* handle = nullptr;
  const int r = dict->GetClassDesc(handle, name);
  if (r < 0) {
    ThrowRuntimeError(env, r, dict);
    return 0;
  }
  if (r >= 2000) MakeWarning(env, r, dict);
  // Loaded and prepared: the member offsets are known.
  int error = 0;
  // The failure comes back through error, not through the pointer. Without a handle, desc is null
  // and error stays 0.
  ZrMetaType* desc = handle != nullptr ? handle->GetClassPtr(error, 3) : nullptr;
  if (error < 0) {
    ThrowRuntimeError(env, error, dict);
    return 0;
  }
  ZrMetaClass* cls = nullptr;
  if (desc != nullptr) {
    // An embedded table takes a class description of the general kind, the other tables only a
    // persistent one; the cast gives null when the kind doesn't match.
    if (embedded)
      cls = desc->Cast2ZrMetaClass();
    else
      cls = desc->Cast2ZrMetaPersClass();
  }
  auto* table = new MemberSlotTable(cls, base, count, embedded);
  return IssueHandle(table, HandleKind::SlotTable);
}

void PrepareMember(JNIEnv* env, jstring, jint typeCode, jint flags, jstring elementType, jint handle) {
  MemberSlotTable* table = TableOf(env, handle);
  if (table == nullptr) return;
  const int r = table->Prepare(env, typeCode, flags, elementType);
  // Tested before the code, because CollectionRule can return -2037 with an exception already
  // pending, and that first exception should be the one Java sees.
  if (env->ExceptionCheck()) return;
  if (r < 0)
    ThrowRuntimeError(env, r, table->base);
  else if (r >= 2000)
    MakeWarning(env, r, table->base);
}

void PrepareEmbeddedMember(JNIEnv* env, jint handle, jint embedded) {
  MemberSlotTable* table = TableOf(env, handle);
  if (table == nullptr) return;
  const int r = table->PrepareEmbedded(embedded);
  // No warning branch is needed: PrepareEmbedded returns 0 or -2111.
  if (r < 0) ThrowRuntimeError(env, r, table->base);
}

jint EndPrepare(JNIEnv* env, jint handle) {
  MemberSlotTable* table = TableOf(env, handle);
  if (table == nullptr) return 0;
  // Preparation leaves the counter behind the last filled slot; rewound, it makes Next start with
  // the first member.
  table->counter = 0;
  return handle;
}

void Cleanup(jint handle) {
  // Looked up directly and not through TableOf, so an unknown handle is ignored without an
  // exception.
  auto* table = Lookup<MemberSlotTable>(handle, HandleKind::SlotTable);
  if (table == nullptr) return;
  // The handle goes first, so it can't lead to a deleted table. The destructor then also frees an
  // instance still held in madeHere.
  ForgetHandle(handle);
  delete table;
}

}  // namespace zrjbind
