// The natives of ExtentMethods: a cursor over the class extent of a
// persistent class (count, move with or without loading, find by
// identifier, order by an index and report its key types, filter and
// query), the search key sets and criteria lists, and the searches,
// ranges and lookups over them. Result sets of queries and lookups are
// handed to the collection natives and freed by _cleanUp.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "com_zarn_rt_backend_zarn_ExtentMethods.h"
#include "extent.h"
#include "slots.h"
#include "zrbase.h"
#include "zrboolean.h"
#include "zrclassdict.h"
#include "zrdate.h"
#include "zrembeddedoql.h"
#include "zrerrcodes.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnullable.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrroot.h"
#include "zrtransaction.h"

using namespace zrjbind;

namespace zrjbind {

// A capacity of zero or less is stored as 0 and leaves entries_ empty. A positive one puts a
// default entry in place before any key is added, so the size of entries_ is not the number of
// keys; count_ is.
SearchSpec::SearchSpec(int capacity) : capacity_(capacity > 0 ? capacity : 0) {
  if (capacity_ > 0) entries_.emplace_back();
}

SearchSpec::~SearchSpec() {
  // freers_ runs parallel to entries_: the keys of one set can be numbers, strings, dates or
  // references, so value i has to be released by function i. The bound is count_, because the
  // entry made by the constructor has no key and no freer yet.
  for (int i = 0; i < count_; ++i) freers_[i](entries_[i].value);
}

SearchCriteriaList::~SearchCriteriaList() {
  // The list owns its key sets: _addSearchCriteria forgets the handle of each one it takes over,
  // so no other native can reach or delete them.
  for (int i = 0; i < count; ++i) delete specs[i];
}

}  // namespace zrjbind

namespace {

// Thrown when a handle leads to no object, and also the result of ExtentClass when the extent has
// no dictionary to ask.
const int kBadHandle = -2002;
// The limit for a reported key list. An index with a 35th component is answered like one with an
// unknown type, with an empty list.
const int kMaxKeyTypes = 34;

// The mark is a constant cast to a pointer, not the address of a lock specification. It can be
// handed to the kernel but must not be dereferenced or replaced by nullptr, which is a different
// argument.
const ZrLockSpec* Unchanged() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

// A null result comes with a Java exception already raised, so callers return at once and make no
// further kernel or JNI calls.
ExtentCursor* CursorOf(JNIEnv* env, jint handle) {
  auto* cursor = Lookup<ExtentCursor>(handle, kExtentCursor);
  if (cursor == nullptr) ThrowRuntimeError(env, kBadHandle, nullptr);
  return cursor;
}

// Raises nothing for an unknown handle, as the callers differ: the add natives answer -1, _search
// throws, and _selectRange takes it as a missing bound.
SearchSpec* SpecOf(jint handle) { return Lookup<SearchSpec>(handle, kSearchSpec); }

ZrBase* BaseOf(ExtentCursor* cursor) { return cursor->set->GetBase(); }

ZrTransaction* TransactionOf(jint handle) { return Lookup<ZrTransaction>(handle, HandleKind::Transaction); }

// Gives up the object that _seek remembered for the cursor. The result is written only if there
// was such an object, so a caller that passes one must set it beforehand.
void ForgetCurrent(ExtentCursor* cursor, int* result) {
  if (cursor->current == nullptr) return;
  const int r = ForgetObject(cursor->current);
  // Cleared whatever the outcome, so that a failed forget is not repeated on the same object by
  // the next move or by DeleteCursor.
  cursor->current = nullptr;
  if (result != nullptr) *result = r;
}

// Frees a cursor whose handle is forgotten.
void DeleteCursor(ExtentCursor* cursor) {
  // The remembered object is given up while its set still exists; the set goes next and the
  // cursor, which holds both pointers, last.
  ForgetCurrent(cursor, nullptr);
  delete cursor->set;
  delete cursor;
}

// A cursor over the extent made on the database handle in the transaction
// (0: none), which ends with either.
jint NewCursor(ZrAllSet* set, jint database, jint transaction) {
  // The cursor takes over the set: from here on DeleteCursor is what deletes it, and the caller
  // must not.
  auto* cursor = new ExtentCursor;
  cursor->set = set;
  cursor->database = database;
  const jint handle = IssueHandle(cursor, kExtentCursor);
  // The callback runs when the database or the transaction ends before _dispose is called. It
  // forgets the handle first, so a later _dispose finds nothing and returns. _dispose in turn
  // untracks the cursor, so the two paths never delete it twice.
  TrackWithHandles(cursor, {database, transaction}, [cursor, handle](JNIEnv*) {
    ForgetHandle(handle);
    DeleteCursor(cursor);
  });
  return handle;
}

// The class description of the extent's class in its database.
ZrMetaType* ExtentClass(ZrAllSet* set, int& result) {
  // A null return has two forms: with a negative result when there is no dictionary or it reports
  // an error, or with a result that is not negative when no description was found. Callers
  // therefore test the pointer, and the result as well if they need the code.
  ZrClassDict* dict = set->GetBase() != nullptr ? set->GetBase()->GetDictionary() : nullptr;
  if (dict == nullptr) {
    result = kBadHandle;
    return nullptr;
  }
  ZrMetaTypeHandle* handle = nullptr;
  result = dict->GetClassDesc(handle, static_cast<unsigned long>(set->GetDescIdentifier().GetLocalClassId().number));
  if (result < 0 || handle == nullptr) return nullptr;
  int error = 0;
  // The error of this call is not passed on: when it yields no class, the description held by the
  // handle is used instead, and only that one's absence makes the function return null.
  ZrMetaType* desc = handle->GetClassPtr(error, 3);
  if (desc == nullptr) desc = handle->GetClassDesc();
  return desc;
}

// A query-language text prepared for the kernel: the default language.
bool QueryText(JNIEnv* env, jstring text, ZrString& out) {
  // Elsewhere a length of 0 counts as a failure only with an exception pending; here it always
  // does. An empty text thus makes _setFilter and _query return without calling the kernel, and
  // without an exception from this function.
  if (JavaStringToUnicode(env, text, out) == 0) return false;
  out.SetLanguage(ZrString::GetDefaultLanguage());
  return true;
}

// The result of a filter or query: the query's text for its own errors.
bool CheckQuery(JNIEnv* env, int r, ZrEmbeddedOql& query, ZrBase* base) {
  // Both ends belong to the range: -3000 and -3999 take their message from the query object, while
  // -2005 or -4000 go to CheckRuntime. The query passed in must be the one that was just run,
  // since the message is read from it.
  if (r <= -3000 && r >= -3999) {
    ZrString message;
    ThrowQueryError(env, r, query.GetOqlErrMsg(message), base);
    return false;
  }
  return CheckRuntime(env, r, base);
}

// Makes the empty set that _query and _lookup fill, for objects of the extent's own class. The
// caller owns it until IssueResult takes it; null means that an exception has been raised.
ZrOnDemandSet* MakeResultSet(JNIEnv* env, ExtentCursor* cursor) {
  int r = 0;
  // The code in r is not looked at: any failure shows as a missing description and ends in the
  // exception below.
  ZrMetaType* desc = ExtentClass(cursor->set, r);
  ZrString name = desc != nullptr ? desc->GetName() : ZrString("");
  ZrOnDemandSet* result = desc != nullptr ? ZrOnDemandSet::Make(BaseOf(cursor), name, 2) : nullptr;
  if (result == nullptr) {
    ZrString text("Could not make ondemand set of ");
    text << name;
    ThrowClassError(env, kRuntimeException, text, -1, BaseOf(cursor));
  }
  return result;
}

// The result sets of queries and lookups: only those are deleted by
// _cleanUp (other set handles belong to their objects or query results).
std::mutex resultsLock;
// Being in this collection means that the set is still to be deleted by this code. It is shared by
// all threads and touched only while resultsLock is held.
std::unordered_set<ZrObjectSet*> results;

// Whether the set was a result of a query or lookup, which it no longer is.
bool TakeResult(ZrObjectSet* set) {
  // Testing and removing are one step under the lock. If _cleanUp and the end of the database
  // reach the same set, just one of them gets true, and that one deletes it.
  std::lock_guard<std::mutex> hold(resultsLock);
  return results.erase(set) != 0;
}

// The handle of a result set of the cursor's extent; it ends with the
// cursor's database.
jint IssueResult(ZrOnDemandSet* result, const ExtentCursor* cursor) {
  // The collection natives read it as a set; _cleanUp deletes it.
  auto* set = static_cast<ZrObjectSet*>(result);
  {
    // The set is entered before its handle exists, so _cleanUp recognises it as soon as the handle
    // is known. The lock is released before the handle calls, which do not need it.
    std::lock_guard<std::mutex> hold(resultsLock);
    results.insert(set);
  }
  const jint handle = IssueHandle(set, HandleKind::Set);
  // Only the database is named here, not the transaction as for a cursor. Disposing of the cursor
  // or ending its transaction therefore leaves the result usable.
  TrackWithHandles(set, {cursor->database}, [set, handle](JNIEnv*) {
    // False when _cleanUp has already claimed the set; the pointer must then not be used again.
    if (!TakeResult(set)) return;
    ForgetOwnedBy(handle);
    ForgetHandle(handle);
    delete set;
  });
  return handle;
}

// ---- Key types of an index.

// A member of the class by name, else of its first base class, and so on.
ZrMember* FindMember(ZrMetaClass* cls, const ZrString& name) {
  // The own members of a class are compared before those of its base, so a member declared again
  // in the derived class is the one found. The limit of 64 levels ends the walk even if the
  // descriptions form a circle.
  for (int depth = 0; cls != nullptr && depth < 64; ++depth) {
    for (uint32_t i = 0; i < cls->GetNumMember(); ++i) {
      ZrMember* member = nullptr;
      // The comparison is exact, upper and lower case included. A member that cannot be read is
      // passed over and does not end the search.
      if (cls->GetMember(member, static_cast<long>(i), ZrSTART) >= 0 && member != nullptr &&
          std::strcmp(member->GetName().StrGet(), name.StrGet()) == 0)
        return member;
    }
    ZrInherit* inherit = nullptr;
    // Only the base at position 0 is followed; members inherited through a second base are not
    // found by this walk.
    if (cls->GetNumInherit() == 0 || cls->GetInherit(inherit, 0, ZrSTART) < 0 || inherit == nullptr) return nullptr;
    ZrMetaTypeHandle* base = inherit->GetBaseHandle();
    ZrMetaType* desc = base != nullptr ? base->GetClassDesc() : nullptr;
    cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  }
  return nullptr;
}

// The member names of an entry's path from the class.
bool EntryPath(ZrIdxEntry* entry, std::vector<ZrString>& path) {
  // Each class entry adds one name and leads one level down; a member or full-text entry adds the
  // last name and ends the path. An entry for city inside one for address gives {address, city}.
  // An entry of another kind, or more than 64 levels, gives false, and path may then hold the
  // names read so far.
  for (int depth = 0; entry != nullptr && depth < 64; ++depth) {
    if (ZrIdxMemberEntry* member = entry->cast2ZrIdxMemberEntry()) {
      path.push_back(member->GetMemberName());
      return true;
    }
    if (ZrIdxFulltextEntry* text = entry->cast2ZrIdxFulltextEntry()) {
      path.push_back(text->GetMemberName());
      return true;
    }
    ZrIdxClassEntry* inner = entry->cast2ZrIdxClassEntry();
    if (inner == nullptr) return false;
    path.push_back(inner->GetMemberName());
    entry = inner->GetSubEntry();
  }
  return false;
}

// The class an intermediate member leads to.
ZrMetaClass* LeadsTo(ZrMember* member) {
  ZrMetaType* linked = member->GetLinkedDesc();
  // The first link of a container member describes the container, so one more link is followed to
  // reach its elements. Other members lead to their class with the first link.
  if (member->Cast2ZrContainerMember() != nullptr) linked = linked != nullptr ? linked->GetLinkDesc() : nullptr;
  return linked != nullptr ? linked->Cast2ZrMetaClass() : nullptr;
}

// The key type of one component: 0 or more, -1 for no known type, or a
// kernel error (below -2000).
int ComponentType(ZrMetaClass* cls, ZrIdxEntry* entry) {
  // Walks the path from the class: every name but the last must lead to a further class, and the
  // last one gives the type. For {address, city}, address moves cls to the class it leads to, and
  // city is then looked up there.
  std::vector<ZrString> path;
  if (!EntryPath(entry, path) || path.empty()) return -1;
  for (size_t i = 0; i < path.size(); ++i) {
    ZrMember* member = FindMember(cls, path[i]);
    // A name that neither the class nor its first bases know is a kernel error and not an unknown
    // type, so _setIndex throws instead of answering null.
    if (member == nullptr) return -2105;
    if (i + 1 < path.size()) {
      // An on-demand member can end a path but cannot be stepped through. It is tested first, so
      // that it gets this answer whatever the casts below would say.
      if (member->Cast2ZrOnDemandMember() != nullptr) return -2099;
      const bool leads = member->Cast2ZrPersClassMember() != nullptr || member->Cast2ZrNonPersClassMember() != nullptr ||
                         member->Cast2ZrContainerMember() != nullptr;
      // A member that leads nowhere gives a null class, which is caught here before FindMember is
      // asked about the next name.
      cls = leads ? LeadsTo(member) : nullptr;
      if (cls == nullptr) return -2099;
      continue;
    }
    // A member that refers to a persistent object is keyed by reference: 17 is also the type that
    // _addSearchReference gives its keys.
    if (member->Cast2ZrPersClassMember() != nullptr || member->Cast2ZrOnDemandMember() != nullptr) return 17;
    if (member->Cast2ZrContainerMember() != nullptr) {
      const char type = ContainerElementType(member);
      // The cast keeps the type code positive where char is signed: a code of 0xFF becomes 255 and
      // cannot be taken for the -1 of an unknown type or for a kernel error.
      return type == 100 ? 17 : static_cast<unsigned char>(type);
    }
    // Tested after the more specific kinds of member above, which have answers of their own. The
    // cast to unsigned serves the same purpose as for containers.
    if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) return static_cast<unsigned char>(typed->GetTypeId());
    return -1;
  }
  return -1;
}

// The key types of the named index of the extent's class: the list (empty
// when a component has no known type) or a kernel error.
int IndexKeyTypes(ZrAllSet* set, const ZrString& name, std::vector<jint>& types) {
  // Works in three steps: find the index by name, list its components, then ask ComponentType for
  // each. The types are appended in the order of the components, which is the order search keys
  // must be added in.
  int r = 0;
  ZrMetaType* desc = ExtentClass(set, r);
  // The dictionary's own error comes first; only a description that is absent without an error, or
  // that is not a persistent class, becomes -2003.
  if (r < 0) return r;
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) return -2003;
  ZrIdxDesc* definition = nullptr;
  // The loop ends with the first index of that name that has a definition. An index whose
  // description cannot be read is skipped, so it counts as not found if it was the one asked for.
  for (uint32_t i = 0; i < cls->GetNumIdxDescs() && definition == nullptr; ++i) {
    ZrIndexDesc* index = nullptr;
    if (cls->GetIdxDesc(index, static_cast<long>(i), ZrSTART) < 0 || index == nullptr) continue;
    if (std::strcmp(index->GetIndexName().StrGet(), name.StrGet()) == 0) {
      definition = index->GetDesc();
      if (definition == nullptr) return -2020;
    }
  }
  if (definition == nullptr) return -2020;
  ZrIdxEntry* entry = nullptr;
  // A definition without a readable entry is not an error: the list stays empty and _setIndex
  // returns null without an exception.
  if (definition->GetIdxEntry(entry) < 0 || entry == nullptr) return 0;
  std::vector<ZrIdxEntry*> components;
  // A compound index has one entry per component, read until the first failing or empty one. A
  // plain index is itself the single component.
  if (ZrIdxCompoundEntry* compound = entry->cast2ZrIdxCompoundEntry()) {
    ZrIdxEntry* component = nullptr;
    for (long i = 0; compound->Get(component, i, ZrSTART) >= 0 && component != nullptr; ++i)
      components.push_back(component);
  } else {
    components.push_back(entry);
  }
  for (ZrIdxEntry* component : components) {
    const int type = ComponentType(cls, component);
    // -1 is left for the next test, which drops the list; anything below it is a kernel error and
    // is passed up for _setIndex to throw.
    if (type < -1) return type;
    if (type == -1 || types.size() >= static_cast<size_t>(kMaxKeyTypes)) {
      // The list is given whole or not at all. With types 11 and 15 found and the third unknown,
      // returning the first two would look like an index of two components.
      types.clear();
      return 0;
    }
    types.push_back(type);
  }
  return 0;
}

// ---- Search values.

bool Nullable(jint type) { return type >= 28 && type <= 38; }

// Stores a heap copy of the value, which the key set releases later. T must suit the type code, as
// the kernel knows the memory only by that code. Returns what Add answers, or -1 if there is no
// such key set.
template <class T>
jint AddValue(jint spec, char type, T value, bool nullable, bool null) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  // Types outside 28 to 38 have no null state, so the null flag has no effect on them and the
  // value is stored as given.
  if (!nullable) return target->Add(type, new T(value));
  // A nullable type is stored as a ZrNullValue and not as a bare T, so the layout follows the type
  // code even if the value is not null. For a null key the Java value is ignored and T() takes its
  // place.
  auto* pair = new ZrNullValue<T, 0>(null ? T() : value);
  if (null) pair->SetNullValue();
  return target->Add(type, pair);
}

// The end of a search or range: not found and end of set are false.
jboolean SearchAnswer(JNIEnv* env, int r, ZrBase* base) {
  // These two codes are answers and not errors, so they must be caught before CheckRuntime sees
  // them. Every other failure also returns false, but leaves its report to CheckRuntime.
  if (r == -2026 || r == -2005) return JNI_FALSE;
  return CheckRuntime(env, r, base) ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1init(JNIEnv* env, jclass, jint transaction,
                                                                        jstring className, jstring aliasKind,
                                                                        jint database, jboolean) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  // An unknown database handle and a database without a dictionary are treated alike; both end in
  // the exception below.
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  // The scope lasts until the function returns, so the name lookup, the making of the extent and
  // the issue of the cursor all take place within it.
  TransactionScope scope(TransactionOf(transaction));
  ZrString java, kind, name;
  // A length of 0 alone is accepted, since an empty string converts to it; only a pending
  // exception makes it a failure.
  if (JavaStringToUnicode(env, className, java) == 0 && env->ExceptionCheck()) return 0;
  if (JavaStringToUnicode(env, aliasKind, kind) == 0 && env->ExceptionCheck()) return 0;
  // The Java name and the alias kind together give the name under which the dictionary knows the
  // class. The extent is made with that name, while the error text below shows all three.
  if (DictionaryName(env, dict, java, kind, name) < 0) return 0;
  ZrAllSet* set = ZrAllSet::Make(base, name);
  if (set == nullptr) {
    ZrString text("no extent for class ");
    text << java << " available" << " [" << name << "," << kind << "]";
    ThrowClassError(env, kRuntimeException, text, -1, base);
    return 0;
  }
  // The kernel's class descriptions carry no extent set of their own, so
  // every extent made is handed out.
  return NewCursor(set, database, transaction);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1initNumeric(JNIEnv* env, jclass,
                                                                               jint transaction, jint classId,
                                                                               jint database, jboolean) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  TransactionScope scope(TransactionOf(transaction));
  // Class numbers have 16 bits here, and the upper half of the Java int is dropped: -1 becomes
  // 65535 and 65537 becomes 1. The error texts show the shortened number.
  const unsigned long number = static_cast<uint32_t>(classId) & 0xFFFF;
  ZrMetaTypeHandle* handle = nullptr;
  // A number the dictionary does not know is its failure (-2003), thrown
  // with its code; a class found without a description, or not a
  // persistent one, is answered with the text.
  const int r = dict->GetClassDesc(handle, number);
  if (r < 0) {
    ThrowRuntimeError(env, r, dict);
    return 0;
  }
  // Codes from 2000 up are warnings: they are recorded and the work goes on with the class that
  // was found.
  if (r >= 2000) MakeWarning(env, r, dict);
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  // Only a persistent class has an extent, so a description of any other type ends as null here
  // and is reported like a missing one.
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) {
    ZrString text("no class description available for id ");
    text << static_cast<long>(number);
    ThrowText(env, kRuntimeException, text.StrGet());
    return 0;
  }
  ZrAllSet* set = cls->MakeExtent(base);
  if (set == nullptr) {
    ZrString text("no extent available for class id ");
    text << static_cast<long>(number);
    ThrowClassError(env, kRuntimeException, text, -1, base);
    return 0;
  }
  return NewCursor(set, database, transaction);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(JNIEnv*, jclass, jint transaction,
                                                                           jint handle) {
  auto* cursor = Lookup<ExtentCursor>(handle, kExtentCursor);
  // An unknown handle is not an error, so a second call, or one after the database or transaction
  // has already ended the cursor, does nothing.
  if (cursor == nullptr) return;
  TransactionScope scope(TransactionOf(transaction));
  // Comes before the deletion: a callback still registered would delete the cursor again when the
  // database or transaction ends.
  Untrack(cursor);
  ForgetHandle(handle);
  DeleteCursor(cursor);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1cardinality(JNIEnv* env, jclass,
                                                                               jint transaction, jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return 0;
  TransactionScope scope(TransactionOf(transaction));
  const auto n = static_cast<jint>(cursor->set->GetNum());
  // -1 can stand for a failure or be the count as narrowed to a Java int, so it alone proves
  // nothing; the last error of the database decides below.
  if (n != -1) return n;
  ZrBase* base = BaseOf(cursor);
  const int last = base != nullptr ? base->GetLastBaseError(static_cast<unsigned short>(1)) : 0;
  // A negative code is thrown and the answer is 0. Otherwise -1 goes back to Java as it is, after
  // a warning if the code is 2000 or more.
  if (last < 0) {
    ThrowRuntimeError(env, last, base);
    return 0;
  }
  if (last >= 2000) MakeWarning(env, last, base);
  return -1;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1get(JNIEnv* env, jclass, jint,
                                                                       jintArray target, jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  // The four elements take the parts of the reference. A missing or shorter array is left alone,
  // without an exception.
  if (cursor == nullptr || target == nullptr || env->GetArrayLength(target) < 4) return;
  const ZrRef& ref = cursor->set->GetCurrentRef();
  if (ref.IsInvalid()) {
    const jint zeros[4] = {0, 0, 0, 0};
    // Written before the throw, because JNI does not allow this call while an exception is
    // pending. Java thus finds zeros in the array and no values of an earlier call.
    env->SetIntArrayRegion(target, 0, 4, zeros);
    ThrowRuntimeError(env, -2005, nullptr);
    return;
  }
  RefToJava(env, target, ref);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1forgetCurrent(JNIEnv* env, jclass,
                                                                                 jint transaction, jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  // Holding no object is the normal state of a cursor that moves without loading, so this is no
  // error and the kernel is not called.
  if (cursor == nullptr || cursor->current == nullptr) return;
  TransactionScope scope(TransactionOf(transaction));
  int r = 0;
  ForgetCurrent(cursor, &r);
  CheckRuntime(env, r, BaseOf(cursor));
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1findObjectId(JNIEnv* env, jclass,
                                                                                    jint transaction, jint b, jint l,
                                                                                    jint h, jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return JNI_FALSE;
  TransactionScope scope(TransactionOf(transaction));
  ZrRef ref;
  // The Java ints carry unsigned parts bit for bit, so a negative b is a value above 2147483647.
  // Only the low 16 bits of h are used.
  ref.id = ZrObjId(static_cast<uint32_t>(b), static_cast<uint32_t>(l), static_cast<uint16_t>(h));
  const int r = cursor->set->baseFind(ref);
  // Only this code means that the object is not in the extent. Unlike in SearchAnswer, -2005 is
  // not a plain false here and goes to CheckRuntime.
  if (r == -2026) return JNI_FALSE;
  return CheckRuntime(env, r, BaseOf(cursor)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(JNIEnv* env, jclass, jint transaction,
                                                                            jint position, jint mode, jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return JNI_FALSE;
  ZrAllSet* set = cursor->set;
  // Only whether the cursor stands on an element.
  if (mode == ZrCURRENT && position == 0) return set->GetCurrentRef().IsValid() ? JNI_TRUE : JNI_FALSE;
  TransactionScope scope(TransactionOf(transaction));
  ZrBase* base = BaseOf(cursor);
  const auto seekMode = static_cast<ZrSeekMode>(mode);
  // A read-ahead of -1 chooses moving without loading: the element is fetched as an on-demand
  // reference, and cursor->current stays as it was.
  if (cursor->readAhead == -1) {
    ZrOnDemand od;
    const int r = set->Get(od, position, seekMode, nullptr, nullptr);
    // Running past the end is the normal way for a loop to finish, so it gives false and no
    // exception.
    if (r == -2005) return JNI_FALSE;
    if (r < 0) {
      ThrowReferenceError(env, r, od.GetRef(), base);
      return JNI_FALSE;
    }
    if (r >= 2000) MakeWarning(env, r, base);
    // Each successful Get is paired with an Unget, here and in the loading branch. Its failure is
    // reported too, so the answer can be false though the cursor has moved.
    return CheckRuntime(env, set->Unget(od, nullptr, nullptr), base) ? JNI_TRUE : JNI_FALSE;
  }
  ZrObject* object = nullptr;
  // The loading move: the same steps as above, but the object itself is brought in and can fail to
  // load, which needs more care in the error report.
  const int r = set->Get(object, position, seekMode, nullptr, nullptr);
  if (r == -2005) return JNI_FALSE;
  if (r < 0) {
    ZrRef ref;
    // The exception should name the element that failed. An object that was handed out despite the
    // error gives its own reference; otherwise the current element is read again without loading,
    // which can succeed where loading did not. If that fails too, the code is thrown without a
    // reference.
    if (object != nullptr) {
      ThrowReferenceError(env, r, object->GetRef(ref), base);
    } else {
      ZrOnDemand od;
      if (set->Get(od, 0, ZrCURRENT, nullptr, nullptr) >= 0)
        ThrowReferenceError(env, r, od.GetRef(), base);
      else
        ThrowRuntimeError(env, r, base);
    }
    return JNI_FALSE;
  }
  if (r >= 2000) MakeWarning(env, r, base);
  // The cursor holds one object at a time. If the move ends on the object already held, the hold
  // is kept and not taken a second time, as ForgetCurrent gives up just one.
  if (object != nullptr && object != cursor->current) {
    ForgetCurrent(cursor, nullptr);
    cursor->current = object;
    // Done before the Unget below, so the cursor has its own hold on the object when the one from
    // Get is given back.
    object->Remember();
  }
  return CheckRuntime(env, set->Unget(object, nullptr, nullptr), base) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1setReadAhead(JNIEnv* env, jclass,
                                                                                jint transaction, jint count,
                                                                                jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return;
  TransactionScope scope(TransactionOf(transaction));
  // -1 is a mark for _seek and unknown to the kernel, which is given 0 instead. Of other counts
  // only the low 16 bits are passed, so 65536 also arrives as 0.
  const int r = cursor->set->SetReadAhead(static_cast<unsigned short>(count == -1 ? 0 : (count & 0xFFFF)));
  // Kept only if the kernel accepted the count, so after a failure _seek goes on loading or not
  // loading as before. The Java value is stored unchanged, since -1 and 0 differ for _seek.
  if (r >= 0) cursor->readAhead = count;
  CheckRuntime(env, r, BaseOf(cursor));
}

JNIEXPORT jintArray JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1setIndex(JNIEnv* env, jclass,
                                                                                 jint transaction, jstring indexName,
                                                                                 jint handle, jboolean reverse) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return nullptr;
  TransactionScope scope(TransactionOf(transaction));
  ZrBase* base = BaseOf(cursor);
  ZrString name;
  // A null name asks for the default order, for which reverse is not used. An empty name is still
  // passed to SortByIndex.
  if (indexName != nullptr && JavaStringToNative(env, indexName, name) == 0 && env->ExceptionCheck()) return nullptr;
  // The kernel's sort order 0 is the index order and 1 its reverse.
  const int r = indexName != nullptr
                    ? cursor->set->SortByIndex(name, static_cast<ZrSortOp>(reverse ? 1 : 0))
                    : cursor->set->SortBy(static_cast<ZrSortOp>(0));
  if (!CheckRuntime(env, r, base)) return nullptr;
  std::vector<jint> types;
  // Without a named index the one key type is 15, an object identifier, the type that
  // _addSearchObject gives its keys.
  if (indexName == nullptr || name.Len() == 0) {
    types.push_back(15);
  } else {
    // The extent is already sorted at this point. If the key types cannot be found, the caller
    // gets an exception or null, but the cursor keeps the new order.
    const int found = IndexKeyTypes(cursor->set, name, types);
    if (found < 0) {
      ThrowRuntimeError(env, found, base);
      return nullptr;
    }
  }
  // Null without an exception tells Java that the order was set but that the key types of the
  // index are not known.
  if (types.empty()) return nullptr;
  jintArray out = env->NewIntArray(static_cast<jsize>(types.size()));
  if (out == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  env->SetIntArrayRegion(out, 0, static_cast<jsize>(types.size()), types.data());
  return out;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1setFilter(JNIEnv* env, jclass, jint transaction,
                                                                             jstring text, jint handle, jint mode) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return;
  TransactionScope scope(TransactionOf(transaction));
  // A null text is the way to remove the filter, and is told apart before QueryText, which would
  // reject it.
  if (text == nullptr) {
    CheckRuntime(env, cursor->set->UnsetFilter(), BaseOf(cursor));
    return;
  }
  ZrString query;
  if (!QueryText(env, text, query)) return;
  ZrEmbeddedOql oql(query, BaseOf(cursor));
  // The same query object goes to the kernel and to CheckQuery, which reads the message for a
  // faulty text from it. Of mode only the low 16 bits are passed.
  CheckQuery(env, cursor->set->SetFilter(&oql, static_cast<unsigned short>(mode), nullptr), oql, BaseOf(cursor));
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1query(JNIEnv* env, jclass, jint transaction,
                                                                         jstring text, jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return 0;
  TransactionScope scope(TransactionOf(transaction));
  ZrString query;
  if (!QueryText(env, text, query)) return 0;
  ZrEmbeddedOql oql(query, BaseOf(cursor));
  // The kernel fills a set that the caller provides, so it has to exist before the query runs. Its
  // maker has already raised an exception if it is null.
  ZrOnDemandSet* result = MakeResultSet(env, cursor);
  if (result == nullptr) return 0;
  const int r = cursor->set->Query(&oql, static_cast<ZrObjectSet*>(result), nullptr, nullptr, nullptr);
  if (!CheckQuery(env, r, oql, BaseOf(cursor))) {
    // The set is not yet in results and has no handle, so nothing else would delete it on this
    // path.
    delete result;
    return 0;
  }
  return IssueResult(result, cursor);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1cleanUp(JNIEnv*, jclass, jint transaction,
                                                                           jint result) {
  auto* set = Lookup<ZrObjectSet>(result, HandleKind::Set);
  // Collection handles of any origin have this kind, so a valid handle alone does not permit the
  // deletion. TakeResult both proves that the set came from IssueResult and claims it.
  if (set == nullptr || !TakeResult(set)) return;
  // The callback for the end of the database must be gone before the set is deleted, as it keeps
  // the bare pointer.
  Untrack(set);
  TransactionScope scope(TransactionOf(transaction));
  ForgetHandle(result);
  delete set;
}

// ---- Search key sets.

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(JNIEnv*, jclass, jint capacity) {
  // A key set is tied to no database or transaction. It lives until _deinitSearchSpec, or until
  // the criteria list that has taken it over is deleted.
  return IssueHandle(new SearchSpec(capacity), kSearchSpec);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(JNIEnv*, jclass, jint spec) {
  SearchSpec* found = SpecOf(spec);
  // Also the case for a key set that was added to a criteria list: its handle is forgotten then,
  // so this call leaves the list's property alone.
  if (found == nullptr) return;
  ForgetHandle(spec);
  delete found;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchByte(JNIEnv*, jclass, jint spec,
                                                                                 jbyte value, jint type,
                                                                                 jboolean null) {
  // Byte, short and int keys keep the type code of the caller, as the Java type does not settle
  // it. Long, float, double and char replace it by a fixed code unless it is a nullable one.
  return AddValue<signed char>(spec, static_cast<char>(type), value, Nullable(type), null != 0);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchShort(JNIEnv*, jclass, jint spec,
                                                                                  jshort value, jint type,
                                                                                  jboolean null) {
  return AddValue<int16_t>(spec, static_cast<char>(type), value, Nullable(type), null != 0);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(JNIEnv*, jclass, jint spec,
                                                                                jint value, jint type,
                                                                                jboolean null) {
  return AddValue<int32_t>(spec, static_cast<char>(type), value, Nullable(type), null != 0);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchLong(JNIEnv*, jclass, jint spec,
                                                                                 jlong value, jint type,
                                                                                 jboolean null) {
  const bool nullable = Nullable(type);
  // A nullable code such as 30 is kept, because it also tells the kernel that a null state is
  // stored with the value. Any other code is replaced by 26.
  return AddValue<ZrInt64>(spec, static_cast<char>(nullable ? type : 26), JavaToInt64(value), nullable, null != 0);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchFloat(JNIEnv*, jclass, jint spec,
                                                                                  jfloat value, jint type,
                                                                                  jboolean null) {
  const bool nullable = Nullable(type);
  // The same rule as for long keys, with 4 as the fixed code; double uses 3 and char uses 5.
  return AddValue<float>(spec, static_cast<char>(nullable ? type : 4), value, nullable, null != 0);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchDouble(JNIEnv*, jclass, jint spec,
                                                                                   jdouble value, jint type,
                                                                                   jboolean null) {
  const bool nullable = Nullable(type);
  return AddValue<double>(spec, static_cast<char>(nullable ? type : 3), value, nullable, null != 0);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchChar(JNIEnv*, jclass, jint spec,
                                                                                 jchar value, jint type,
                                                                                 jboolean null) {
  const bool nullable = Nullable(type);
  return AddValue<uint16_t>(spec, static_cast<char>(nullable ? type : 5), value, nullable, null != 0);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchBoolean(JNIEnv*, jclass, jint spec,
                                                                                    jboolean value, jint,
                                                                                    jboolean null) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  // ZrBoolean has a null state of its own, so no ZrNullValue is needed and the type is 27 with or
  // without null. The type sent by Java is not used.
  auto* b = new ZrBoolean(value != 0 ? 1L : 0L);
  if (null) b->SetNullValue();
  return target->Add(27, b);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchString(JNIEnv* env, jclass, jint spec,
                                                                                   jstring value) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  // Held by a unique_ptr so that the early return after a failed conversion frees it; release
  // passes it to the key set only once it is complete.
  auto text = std::make_unique<ZrString>();
  if (JavaStringToUnicode(env, value, *text) == 0 && env->ExceptionCheck()) return -1;
  return target->Add(11, text.release());
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchDate(JNIEnv*, jclass, jint spec,
                                                                                 jint year, jint month, jint day,
                                                                                 jint hour, jint minute, jint second) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  // Starts from the kernel's null value, so that any part not assigned below has a defined
  // content.
  auto* value = new ZrDateTime(ZrDateTime::Null());
  value->date.year = static_cast<int16_t>(year);
  value->date.month = static_cast<unsigned char>(month);
  value->date.day = static_cast<unsigned char>(day);
  value->time.hour = static_cast<unsigned char>(hour);
  value->time.minute = static_cast<unsigned char>(minute);
  value->time.second = static_cast<unsigned char>(second);
  // The bits of all six parts are joined, so the test holds only if each is zero. Such a date is
  // marked as null, unless the kernel is set to its old null values; then the zeros are stored as
  // they are.
  if ((year | month | day | hour | minute | second) == 0 && ZrRoot::UsesOldNullValues() == 0) value->SetNullValue();
  return target->Add(19, value);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchDateOnly(JNIEnv*, jclass, jint spec,
                                                                                     jint year, jint month,
                                                                                     jint day) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  auto* value = new ZrDate(ZrDateTime::Null().date);
  value->year = static_cast<int16_t>(year);
  value->month = static_cast<unsigned char>(month);
  value->day = static_cast<unsigned char>(day);
  // The same rule as for a date with time: 0, 0, 0 is no calendar day and can therefore stand for
  // null.
  if ((year | month | day) == 0 && ZrRoot::UsesOldNullValues() == 0) value->SetNullValue();
  return target->Add(12, value);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchTime(JNIEnv*, jclass, jint spec,
                                                                                 jint hour, jint minute,
                                                                                 jint second) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  auto* value = new ZrTime(ZrDateTime::Null().time);
  value->hour = static_cast<unsigned char>(hour);
  value->minute = static_cast<unsigned char>(minute);
  value->second = static_cast<unsigned char>(second);
  // Zeros cannot stand for null here, since 0:00:00 is midnight; the hour 99 with minute and
  // second 0 does. The hour is compared as the byte that is stored, so 355, which is 99 in its low
  // byte, counts as well.
  if ((hour & 0xFF) == 99 && minute == 0 && second == 0 && ZrRoot::UsesOldNullValues() == 0) value->SetNullValue();
  return target->Add(13, value);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchReference(JNIEnv*, jclass, jint spec,
                                                                                      jint b, jint l, jint h,
                                                                                      jint classId) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  // Unlike the key made by _addSearchObject, a reference also carries the class id. The two have
  // different type codes and are not interchangeable.
  return target->Add(17, new ZrRef(MakeRef(b, l, h, classId)));
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchObject(JNIEnv*, jclass, jint spec,
                                                                                   jint b, jint l, jint h) {
  SearchSpec* target = SpecOf(spec);
  if (target == nullptr) return -1;
  // The key for an extent in its default order, for which _setIndex reports type 15. As in
  // _findObjectId, only the low 16 bits of h are used.
  return target->Add(15, new ZrObjId(static_cast<uint32_t>(b), static_cast<uint32_t>(l), static_cast<uint16_t>(h)));
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1search(JNIEnv* env, jclass, jint transaction,
                                                                              jint spec, jboolean exact,
                                                                              jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return JNI_FALSE;
  SearchSpec* keys = SpecOf(spec);
  // A search needs its keys, so an unknown handle is an error here, while _selectRange accepts it
  // as an open bound.
  if (keys == nullptr) {
    ThrowRuntimeError(env, kBadHandle, BaseOf(cursor));
    return JNI_FALSE;
  }
  TransactionScope scope(TransactionOf(transaction));
  // 2064 is 16 + 2048, so a search that is not exact keeps the option of the exact one and adds a
  // single bit. The keys are read in the order they were added, and their count may be smaller
  // than the number of components of the index.
  const int r = cursor->set->baseSearch(nullptr, keys->Entries(), static_cast<unsigned short>(exact ? 16 : 2064),
                                        static_cast<short>(keys->Count()), Unchanged(), UnchangedWatch());
  return SearchAnswer(env, r, BaseOf(cursor));
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1selectRange(JNIEnv* env, jclass,
                                                                                   jint transaction, jint lower,
                                                                                   jint upper, jboolean includeLower,
                                                                                   jboolean includeUpper,
                                                                                   jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return JNI_FALSE;
  // A handle that leads to no key set leaves that side of the range without a bound; no exception
  // is raised for it.
  SearchSpec* low = SpecOf(lower);
  SearchSpec* high = SpecOf(upper);
  TransactionScope scope(TransactionOf(transaction));
  // The kernel takes one count for both bounds. It comes from the lower bound, else from the upper
  // one, and is 0 if there is neither. With one lower and two upper keys the count is 1 and the
  // second upper key has no effect; with two lower and one upper the call is refused below.
  const int count = low != nullptr ? low->Count() : high != nullptr ? high->Count() : 0;
  // Both bounds are read for the lower one's count of keys: an upper bound
  // with fewer keys would be read past its last.
  if (high != nullptr && high->Count() < count) return SearchAnswer(env, ERR_ZR_INVALID_PARAMETER, BaseOf(cursor));
  const int r = cursor->set->SelectRange(low != nullptr ? low->Entries() : nullptr,
                                         high != nullptr ? high->Entries() : nullptr,
                                         static_cast<unsigned short>(includeLower ? 1 : 0),
                                         static_cast<unsigned short>(includeUpper ? 1 : 0), static_cast<short>(count));
  return SearchAnswer(env, r, BaseOf(cursor));
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1stringCompare(JNIEnv* env, jclass, jstring a,
                                                                                 jstring b) {
  ZrString left, right;
  // 0 is returned here with the exception pending, and is also the answer for equal strings, so
  // Java learns of a failure only through the exception.
  if (JavaStringToUnicode(env, a, left) == 0 && env->ExceptionCheck()) return 0;
  if (JavaStringToUnicode(env, b, right) == 0 && env->ExceptionCheck()) return 0;
  // The sign of the kernel's comparison is the answer. Both texts are converted in the same way as
  // the string keys of _addSearchString.
  return left.Compare(right, -1, static_cast<unsigned short>(-1));
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchCriteria(JNIEnv*, jclass,
                                                                                      jint capacity) {
  return IssueHandle(new SearchCriteriaList(capacity), kSearchCriteriaList);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchCriteria(JNIEnv*, jclass, jint list,
                                                                                     jint spec, jint first,
                                                                                     jshort second) {
  auto* target = Lookup<SearchCriteriaList>(list, kSearchCriteriaList);
  SearchSpec* keys = SpecOf(spec);
  if (target == nullptr || keys == nullptr) return -1;
  // Unlike a key set's capacity, this one is enforced here. After -1 the key set keeps its handle
  // and still belongs to the caller, who must release it with _deinitSearchSpec.
  if (target->count >= target->capacity) return -1;
  // The three vectors are filled together and read by the same index, and count must stay equal to
  // their length, as the destructor and _lookup rely on it.
  target->specs.push_back(keys);
  target->firsts.push_back(first);
  target->seconds.push_back(second);
  // The list owns the key set from now on.
  ForgetHandle(spec);
  // The new number of criteria, so the first one added gives 1.
  return ++target->count;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchCriteria(JNIEnv*, jclass, jint list) {
  auto* target = Lookup<SearchCriteriaList>(list, kSearchCriteriaList);
  if (target == nullptr) return;
  ForgetHandle(list);
  // Deletes the key sets in the list as well; their handles were forgotten when they were added,
  // so none is left pointing at them.
  delete target;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ExtentMethods__1lookup(JNIEnv* env, jclass, jint transaction,
                                                                          jint list, jint handle) {
  ExtentCursor* cursor = CursorOf(env, handle);
  if (cursor == nullptr) return 0;
  auto* criteria = Lookup<SearchCriteriaList>(list, kSearchCriteriaList);
  if (criteria == nullptr) {
    ThrowRuntimeError(env, kBadHandle, BaseOf(cursor));
    return 0;
  }
  TransactionScope scope(TransactionOf(transaction));
  ZrOnDemandSet* result = MakeResultSet(env, cursor);
  if (result == nullptr) return 0;
  // These entries only borrow the key arrays of the list, so the list must stay alive until the
  // kernel's lookup returns. An empty list gives a lookup with no criteria.
  std::vector<ZrSearchCriteria> keys(static_cast<size_t>(criteria->count));
  for (int i = 0; i < criteria->count; ++i) {
    keys[i].keys = criteria->specs[i]->Entries();
    // The number of keys to use comes from the criterion and not from the key set, so it must not
    // exceed the keys that were added. It is taken from the low 16 bits of the Java int.
    keys[i].keyCount = static_cast<short>(criteria->firsts[i] & 0xFFFF);
  }
  const int r = cursor->set->Lookup(static_cast<uint32_t>(keys.size()), keys.data(), result);
  if (!CheckRuntime(env, r, BaseOf(cursor))) {
    // As in _query, the set has no other owner before IssueResult, so a failed lookup has to
    // delete it here.
    delete result;
    return 0;
  }
  return IssueResult(result, cursor);
}

}  // extern "C"
