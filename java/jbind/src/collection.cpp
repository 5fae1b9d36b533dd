// The natives of CollectionMethods over the kernel sets of reference
// collections: element by element reading and writing, positions, the
// on-demand set of a class, and OQL queries run on a set.
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "com_zarn_rt_backend_zarn_CollectionMethods.h"
#include "slots.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrembeddedoql.h"
#include "zrjbind.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrtransaction.h"

using namespace zrjbind;

namespace {

// A marker value dressed as a pointer, not the address of a real specification, so it must only be
// passed on and never dereferenced.
const ZrLockSpec* Unchanged() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

// The common check of set handles: a handle that names no set leaves -2002 pending and gives null.
ZrObjectSet* SetOf(JNIEnv* env, jint handle) {
  auto* set = Lookup<ZrObjectSet>(handle, HandleKind::Set);
  if (set == nullptr) ThrowRuntimeError(env, -2002, nullptr);
  return set;
}

// Runs one step in the transaction's scope; the set's database is the
// error context.
template <class Step>
auto InScope(JNIEnv* env, jint transaction, jint handle, Step step) -> decltype(step(nullptr)) {
  using Result = decltype(step(nullptr));
  // The set is resolved before the transaction scope is entered. On a bad handle the step never
  // runs, and the caller gets a zero result with the exception pending. The step(nullptr) in the
  // declaration only names the result type and is not executed.
  ZrObjectSet* set = SetOf(env, handle);
  if (set == nullptr) return Result();
  // Lives until the step has returned, so the step's error reports are also made inside the
  // transaction.
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  return step(set);
}

ZrBase* BaseOf(ZrObjectSet* set) { return set->GetBase(); }

// A class identifier in its Java form: the number in the low 16 bits, the
// version in the high 16.
jint JavaClassId(const ZrClassId& id) {
  return static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
}

// The class of a set's elements: the element type of the set's
// description, that of a collection element in turn, a reference standing
// for the class it refers to; 0 when the description names none. A set
// without a description of its own (an extent, a query's result) tells no
// element type: the class of its first element's reference stands for it.
jint ElementClass(ZrObjectSet* set) {
  if (ZrMetaType* type = set->GetMetaType()) {
    ZrMetaType* element = type->GetLinkDesc();
    if (element != nullptr && element->Cast2ZrMetaContainer() != nullptr) element = element->GetLinkDesc();
    if (element != nullptr && element->Cast2ZrMetaOnDemand() != nullptr) element = element->GetLinkDesc();
    ZrMetaTypeHandle* own = element != nullptr ? element->GetOwnHandle() : nullptr;
    return own != nullptr ? JavaClassId(own->GetDescId()) : 0;
  }
  if (set->GetNum() == 0) return 0;
  const int position = set->GetCurrentPos();
  ZrRef ref;
  const int r = set->Seek(0, ZrSTART) >= 0 ? set->GetReference(ref) : -2005;
  set->Seek(position, ZrSTART);
  return r < 0 ? 0 : JavaClassId(ref.classId);
}

// The sets _constructSet made: only those are deleted by _dispose (the sets
// of members belong to their objects).
std::mutex madeLock;
// Read and changed only under madeLock. The element type is ZrObjectSet, the same type a handle
// lookup gives, so _dispose can find a pointer that went in as the derived set.
std::unordered_set<ZrObjectSet*> made;

// Enters a set _constructSet made (`enter`), or takes it out: whether it
// was there.
bool TakeMade(ZrObjectSet* set, bool enter) {
  std::lock_guard<std::mutex> hold(madeLock);
  if (enter) return !made.insert(set).second;
  return made.erase(set) != 0;
}

// The set handles issued on members, by what the set lives in (an object,
// or an instance _openEmbeddedNonPers made): the number with the set it was
// issued for, so that an entry outlived by its handle (a set disposed of, a
// number issued again) ends nothing else.
struct TiedSet {
  jint number;
  HandleKind kind;
  void* set;
};
std::mutex tiesLock;
std::unordered_multimap<const void*, TiedSet> ties;
std::unordered_map<const void*, const void*> holders;  // each tied set's key in ties
// The attached tables by what they are attached in: they let go when it goes.
std::unordered_multimap<const void*, MemberSlotTable*> attached;
// Every table by the database it was prepared on, where its class
// description lives.
std::unordered_multimap<const ZrBase*, MemberSlotTable*> prepared;
// Entries of ties and attached: lets ForgetObject skip the lock while there
// are none.
std::atomic<size_t> tieCount{0};

void Counted() { tieCount.store(ties.size() + attached.size(), std::memory_order_release); }

// Ends the tied handles of `holder` that `which` picks (all of them without
// it): their entries leave the map, and each number still issued for its
// set is forgotten. Without `which` the tables attached in `holder` let go
// too.
void EndTies(const void* holder, const void* which) {
  std::vector<TiedSet> ended;
  std::vector<MemberSlotTable*> tables;
  {
    std::lock_guard<std::mutex> hold(tiesLock);
    if (which == nullptr) {
      auto in = attached.equal_range(holder);
      for (auto it = in.first; it != in.second; ++it) tables.push_back(it->second);
    }
    auto range = ties.equal_range(holder);
    for (auto it = range.first; it != range.second;) {
      if (which != nullptr && it->second.set != which) {
        ++it;
        continue;
      }
      ended.push_back(it->second);
      holders.erase(it->second.set);
      it = ties.erase(it);
    }
    Counted();
  }
  // Each table leaves the map as it lets go (and takes the embedded tables
  // it attached with it).
  for (MemberSlotTable* table : tables)
    if (table->holder == holder) table->LetGo();
  for (const TiedSet& tied : ended) {
    if (which == nullptr) Untrack(tied.set);
    if (LookupHandle(tied.number, tied.kind) == tied.set) ForgetHandle(tied.number);
    if (tied.kind == HandleKind::EmbeddedSet) ForgetEmbeddedSet(tied.set);
    // What was taken in the set's elements goes with it.
    EndTies(ElementsOf(tied.set), nullptr);
  }
}

}  // namespace

jint zrjbind::IssueSetOf(void* set, HandleKind kind, const MemberSlotTable* table) {
  const jint number = IssueHandle(set, kind);
  const void* holder = table->holder;
  if (number == 0 || holder == nullptr) return number;
  {
    std::lock_guard<std::mutex> hold(tiesLock);
    auto range = ties.equal_range(holder);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second.number == number && it->second.set == set) return number;
    ties.emplace(holder, TiedSet{number, kind, set});
    holders[set] = holder;
    Counted();
  }
  // The database's close takes the object's class and base: the handle
  // ends there too, while Java may still hold the object.
  const ZrBase* base = table->object != nullptr ? table->object->GetBase() : table->base;
  TrackWithHandles(set, {HandleOf(base, HandleKind::Database)}, [holder, set](JNIEnv*) { EndTies(holder, set); });
  return number;
}

void zrjbind::NoteAttached(MemberSlotTable* table, const void* from, const void* to) {
  std::lock_guard<std::mutex> hold(tiesLock);
  if (from != nullptr) {
    auto range = attached.equal_range(from);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == table) {
        attached.erase(it);
        break;
      }
  }
  if (to != nullptr) attached.emplace(to, table);
  Counted();
}

void zrjbind::NotePrepared(MemberSlotTable* table, const ZrBase* on, bool live) {
  if (on == nullptr) return;
  std::lock_guard<std::mutex> hold(tiesLock);
  if (live) {
    prepared.emplace(on, table);
    return;
  }
  auto range = prepared.equal_range(on);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == table) {
      prepared.erase(it);
      return;
    }
}

void zrjbind::LetGoOfTablesOn(const ZrBase* base) {
  std::vector<MemberSlotTable*> tables, preparedOn;
  {
    std::lock_guard<std::mutex> hold(tiesLock);
    for (const auto& entry : attached) {
      MemberSlotTable* table = entry.second;
      if (table->base != base && table->object != nullptr && table->object->GetBase() == base)
        tables.push_back(table);
    }
    auto range = prepared.equal_range(base);
    for (auto it = range.first; it != range.second; ++it) preparedOn.push_back(it->second);
  }
  // A table may have let go already, with the embedded ones it attached.
  for (MemberSlotTable* table : tables)
    if (table->holder != nullptr) table->LetGo();
  for (MemberSlotTable* table : preparedOn) table->LoseClass();
}

void zrjbind::EndSetsIn(const void* holder) {
  if (tieCount.load(std::memory_order_acquire) != 0) EndTies(holder, nullptr);
}

int zrjbind::ForgetObject(ZrObject* object) {
  if (object->GetLinkCount() <= 1) EndSetsIn(object);
  return object->Forget(Unchanged(), UnchangedWatch());
}

extern "C" {

// Opens a sequential read: gives the element count and puts the set's cursor on the first element.
// With a count of 3, three calls of _readElement then deliver positions 0, 1 and 2. The cursor
// belongs to the set, so a call that moves it in between changes what is read next.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1startReading(JNIEnv* env, jclass, jint tx,
                                                                                    jint handle) {
  return InScope(env, tx, handle, [&](ZrObjectSet* set) -> jint {
    const auto n = static_cast<jint>(set->GetNum());
    set->Seek(0, ZrSTART);
    return n;
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElement(JNIEnv* env, jclass, jint tx,
                                                                                   jintArray target, jint handle) {
  InScope(env, tx, handle, [&](ZrObjectSet* set) -> int {
    ZrRef ref;
    const int r = set->GetReference(ref);
    if (!CheckRuntime(env, r, BaseOf(set))) return 0;
    RefToJava(env, target, ref);
    set->Seek(1, ZrCURRENT);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElementAt(JNIEnv* env, jclass, jint tx,
                                                                                     jintArray target, jint handle,
                                                                                     jint index, jboolean load) {
  return InScope(env, tx, handle, [&](ZrObjectSet* set) -> jint {
    ZrRef ref;
    if (load) {
      ZrObject* object = nullptr;
      int r = set->Get(object, index, ZrSTART, nullptr, nullptr);
      if (r < 0 || object == nullptr) {
        ThrowRuntimeError(env, r < 0 ? r : -2005, BaseOf(set));
        return 0;
      }
      object->GetID(ref);
      object->Remember();
      set->Unget(object, nullptr, nullptr);
      RefToJava(env, target, ref);
      // A handle holds one link of its object: an object that has its
      // handle already gives this load's link back. The handle goes with
      // the database's, whose close takes the object's class and base.
      void* loaded = object;
      jint number = 0;
      bool known = false;
      IssueHandles(&loaded, 1, HandleKind::Object, HandleOf(BaseOf(set), HandleKind::Database), &number, &known);
      if (known) object->Forget(Unchanged(), UnchangedWatch());
      return number;
    }
    int r = set->Seek(index, ZrSTART);
    if (r >= 0) r = set->GetReference(ref);
    if (!CheckRuntime(env, r, BaseOf(set))) return 0;
    RefToJava(env, target, ref);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1getIndexOf(JNIEnv* env, jclass, jint tx,
                                                                                  jint handle, jint b, jint l,
                                                                                  jint h) {
  return InScope(env, tx, handle, [&](ZrObjectSet* set) -> jint {
    ZrRef ref;
    ref.id = ZrObjId(static_cast<uint32_t>(b), static_cast<uint32_t>(l), static_cast<uint16_t>(h));
    const int r = set->baseFind(ref);
    if (r == -2026) return -1;  // not in the set
    if (r < 0) {
      ThrowRuntimeError(env, r, BaseOf(set));
      return 0;
    }
    return static_cast<jint>(set->GetCurrentPos());
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1forgetElement(JNIEnv* env, jclass, jint tx,
                                                                                     jint handle) {
  auto* object = Lookup<ZrObject>(handle, HandleKind::Object);
  if (object == nullptr) return ThrowRuntimeError(env, -2002, nullptr);
  TransactionScope scope(Lookup<ZrTransaction>(tx, HandleKind::Transaction));
  ForgetHandle(handle);
  CheckRuntime(env, ForgetObject(object), nullptr);
}

// Reading keeps no state but the set's cursor, and _writeElement hands each element to the set at
// once, so neither end call has anything to do.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1endReading(JNIEnv*, jclass, jint, jint) {}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1endWriting(JNIEnv*, jclass, jint, jint) {}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1startWriting(JNIEnv* env, jclass, jint tx,
                                                                                    jint handle, jint size) {
  // Writing replaces the whole content: the set is emptied before the first _writeElement. The
  // size is passed on only if that worked, and a negative one counts as 0.
  InScope(env, tx, handle, [&](ZrObjectSet* set) -> int {
    int r = set->Clear();
    if (r >= 0) r = set->SetMemorySize(static_cast<uint32_t>(size < 0 ? 0 : size));
    CheckRuntime(env, r, BaseOf(set));
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(JNIEnv* env, jclass, jint tx,
                                                                                    jint b, jint l, jint h, jint c,
                                                                                    jint handle) {
  InScope(env, tx, handle, [&](ZrObjectSet* set) -> int {
    // Class number 0 stands for a null element: the other three numbers are then ignored and an
    // empty reference is appended.
    const ZrRef ref = c == 0 ? ZrRef() : MakeRef(b, l, h, c);
    ZrOnDemand element(ref, BaseOf(set), Lookup<ZrTransaction>(tx, HandleKind::Transaction));
    CheckRuntime(env, set->nts_Append(element), BaseOf(set));
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1getClassId(JNIEnv* env, jclass, jint tx,
                                                                                  jint handle) {
  return InScope(env, tx, handle, [&](ZrObjectSet* set) -> jint {
    return ElementClass(set);
  });
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(JNIEnv* env, jclass, jint tx,
                                                                                  jint handle) {
  return InScope(env, tx, handle, [&](ZrObjectSet* set) -> jint { return static_cast<jint>(set->GetNum()); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1setReadAhead(JNIEnv* env, jclass, jint tx,
                                                                                    jint count, jint handle) {
  InScope(env, tx, handle, [&](ZrObjectSet* set) -> int {
    // -1 is turned into 0 first, since the cast to unsigned short would make 65535 of it.
    CheckRuntime(env, set->SetReadAhead(static_cast<unsigned short>(count == -1 ? 0 : count)), BaseOf(set));
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(JNIEnv* env, jclass,
                                                                                    jint database, jint tx,
                                                                                    jint classId) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) {
    ThrowRuntimeError(env, -2002, nullptr);
    return 0;
  }
  TransactionScope scope(Lookup<ZrTransaction>(tx, HandleKind::Transaction));
  const unsigned long number = static_cast<uint32_t>(classId) & 0xFFFF;
  ZrMetaTypeHandle* handle = nullptr;
  // A number the dictionary does not know is its failure (-2003), thrown
  // with its code; only a class found without a description is answered
  // with the text.
  const int r = dict->GetClassDesc(handle, number);
  if (r < 0) {
    ThrowRuntimeError(env, r, dict);
    return 0;
  }
  if (r >= 2000) MakeWarning(env, r, dict);
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  if (desc == nullptr) {
    ZrString text("no class description available for id ");
    text << static_cast<long>(number);
    ThrowText(env, kRuntimeException, text.StrGet());
    return 0;
  }
  ZrOnDemandSet* set = ZrOnDemandSet::Make(base, desc->GetName(), 2);
  if (set == nullptr) {
    ZrString text("Could not make ondemand set of ");
    text << desc->GetName();
    ThrowText(env, kRuntimeException, text.StrGet());
    return 0;
  }
  auto* own = static_cast<ZrObjectSet*>(set);
  TakeMade(own, true);
  const jint issued = IssueHandle(own, HandleKind::Set);
  // The set reads through its database: it ends with the database's handle.
  TrackWithHandles(own, {database}, [own, issued](JNIEnv*) {
    if (!TakeMade(own, false)) return;
    ForgetHandle(issued);
    delete own;
  });
  return issued;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1query(JNIEnv* env, jclass, jint tx,
                                                                             jstring oql, jint handle,
                                                                             jint resultHandle) {
  ZrString text;
  if (JavaStringToNative(env, oql, text) == 0 && env->ExceptionCheck()) return 0;
  text.SetCodeSet(1);
  text.SetLanguage(ZrString::GetDefaultLanguage());
  ZrObjectSet* result = nullptr;
  // 0 means that no separate result set was given, and the query then gets a null pointer for it.
  // Any other handle must name a set; a bad one throws here, before the query runs.
  if (resultHandle != 0 && (result = SetOf(env, resultHandle)) == nullptr) return 0;
  return InScope(env, tx, handle, [&](ZrObjectSet* set) -> jint {
    ZrEmbeddedOql query(text, nullptr);
    const int r = set->Query(&query, result, nullptr, nullptr, nullptr);
    // Codes from -3999 to -3000 come from the query language and carry a message of their own,
    // which has to be fetched while the query object still exists. So -3100 becomes a query error
    // with text, and -2005 a plain runtime error.
    if (r <= -3000 && r >= -3999) {
      ZrString message;
      query.GetOqlErrMsg(message);
      ThrowQueryError(env, r, message, BaseOf(set));
      return 0;
    }
    if (r < 0) {
      ThrowRuntimeError(env, r, BaseOf(set));
      return 0;
    }
    // Names the set to read the result from: the separate one if it was given, otherwise the set
    // that was queried.
    return result != nullptr ? resultHandle : handle;
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(JNIEnv*, jclass, jint, jint handle) {
  auto* set = Lookup<ZrObjectSet>(handle, HandleKind::Set);
  if (set == nullptr) return;
  ForgetHandle(handle);
  if (!TakeMade(set, false)) return;
  Untrack(set);
  delete set;
}

}  // extern "C"
