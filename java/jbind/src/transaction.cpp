// The natives of TransactionMethods: a kernel transaction built with the
// binding's model flags and registered with a database, its begin, commit,
// abort and checkpoint, loads of many objects by reference in batches,
// locks, deletes and drops by reference, stamps and seals. Every native
// that touches the kernel makes its transaction current for the call.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "slots.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrexcoll.h"
#include "zrjbind.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrparset.h"
#include "zrseal.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrwatch.h"

using namespace zrjbind;

namespace {

// Natives called from Java take integer handles, turn them into kernel pointers through the
// binding's handle table and, as a rule, report an unknown one as -2002. Simple transaction steps
// run as lambdas through RunInScope; natives that also need a database look up both and open their
// own TransactionScope. Object references arrive split into words, singly or as parallel arrays,
// and are joined before use. Negative kernel results generally become Java exceptions, so a
// returned 0 or null has to be read together with the pending exception. The transaction handle
// comes from _1construct and is valid until _1destruct.
const int kBatch = 100;

// The arrays of a batch call, kept per thread so that the calls of a program
// that loads and releases in batches allocate nothing (an allocation of
// this size would also sweep the allocator's small free chunks each time). A
// call nested on the same thread gets arrays of its own; arrays grown
// beyond kKeptElements are given back after the call.
struct BatchArrays {
  std::vector<jint> bases, lows, classes, handles, fresh;
  std::vector<jshort> highs;
  std::vector<void*> objects;
};

const size_t kKeptElements = 1 << 16;

class BatchLease {
 public:
  BatchLease() : nested_(Busy()) {
    Busy() = true;
    arrays_ = nested_ ? &own_ : &Kept();
  }
  ~BatchLease() {
    if (nested_) return;
    BatchArrays& kept = Kept();
    if (kept.handles.capacity() > kKeptElements || kept.objects.capacity() > kKeptElements ||
        kept.fresh.capacity() > kKeptElements)
      kept = BatchArrays();
    Busy() = false;
  }
  BatchLease(const BatchLease&) = delete;
  BatchLease& operator=(const BatchLease&) = delete;
  BatchArrays* operator->() { return arrays_; }

 private:
  static bool& Busy() {
    thread_local bool busy = false;
    return busy;
  }
  static BatchArrays& Kept() {
    thread_local BatchArrays kept;
    return kept;
  }
  bool nested_;
  BatchArrays own_;
  BatchArrays* arrays_;
};

ZrBase* Database(jint handle) { return Lookup<ZrBase>(handle, HandleKind::Database); }

// A new object's identifier drawn from the base's current block of
// surrogates under the reader lock, as an object's assignment draws it
// there (the assignment would then enter the identifier into the object
// space and the UnAssign take it out again, for every new object Java
// makes); false where the assignment does more: the block used up (the
// next one is fetched under the writer lock), surrogates not drawn in
// blocks, no registry or no resource of the current transaction.
bool DrawFromBlock(ZrBase* base, ZrObjId& id) {
  ZrAdmin* admin = base->GetAdmin();
  if (admin == nullptr || ZrGetObjectRegistry(base) == nullptr || base->CurrentTransactionResource() == nullptr)
    return false;
  MTXChecker guard("TransactionMethods._assignNewObjectId", 0, base);
  if (base->GetState() != ZrBaseOpened) return false;
  ZrObjId drawn;
  if (admin->TakeSurrFromBlock(drawn, false) != 1) return false;
  id = drawn;
  return true;
}

ZrTransaction* Transaction(jint handle) { return Lookup<ZrTransaction>(handle, HandleKind::Transaction); }

// Passes no database, since a failed lookup may have left none to report against. A native has to
// return straight after this call: Java sees the exception only once control is back in the
// virtual machine.
void BadHandle(JNIEnv* env) { ThrowRuntimeError(env, -2002, nullptr); }

// Gives back what a _getAll that fails has taken, since Java gets none of
// it: the handles it issued anew (`fresh`) with their links, and the links
// of the loads of the failing batch that got no handle yet (`loads`, null
// entries skipped).
void GiveBackLoads(ZrBase* base, const std::vector<jint>& fresh, void* const* loads, size_t count) {
  std::vector<void*> objects(fresh.size());
  TakeHandles(fresh.data(), fresh.size(), HandleKind::Object, objects.data());
  ZrThreadMgr* threads = base->ThreadMgr();
  if (threads != nullptr) threads->BeginReader("TransactionMethods::getAll");
  {
    ZrForgetReader releases(base);
    for (void* object : objects)
      if (object != nullptr) ForgetObject(static_cast<ZrObject*>(object));
    for (size_t i = 0; i < count; ++i)
      if (loads[i] != nullptr) ForgetObject(static_cast<ZrObject*>(loads[i]));
  }
  if (threads != nullptr) threads->EndReader("TransactionMethods::getAll");
}

// The database of the transaction's first resource (the error context of
// the natives without a database argument).
ZrBase* FirstBase(ZrTransaction* transaction) {
  // A transaction without a resource at index 0 gives null, so the error report then has no
  // database to refer to.
  ZrTransactionResource* resource = nullptr;
  if (transaction->GetResources().GetTransaction(0, resource) < 0 || resource == nullptr) return nullptr;
  return resource->GetBase();
}

// The kernel's "unchanged" marker where an operation takes a specification.
const ZrLockSpec* UnchangedLock() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
// The marker is a constant cast to a pointer and not a real specification: it may be handed to the
// kernel but never dereferenced here. It is distinct from a null pointer, which _1construct uses
// for its own "no lock" case.
const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

// Runs one kernel step of a transaction native in its scope: the
// transaction current, the runtime rule with the transaction's database.
template <class Step>
void RunInScope(JNIEnv* env, jint handle, Step step) {
  // The scope object lives to the end of the function, so the transaction is still current while
  // the result is checked. C++ does not fix whether step or FirstBase is evaluated first, so
  // neither may rely on the other. A step returns the kernel's code, with negative meaning
  // failure.
  ZrTransaction* transaction = Transaction(handle);
  if (transaction == nullptr) return BadHandle(env);
  TransactionScope scope(transaction);
  CheckRuntime(env, step(transaction), FirstBase(transaction));
}

}  // namespace

extern "C" {

// Converts the arguments first, then builds the model, creates the transaction, registers it and
// activates the access pattern. The handle is issued last, so Java never holds one for a
// transaction that failed on the way. The two unnamed jint arguments are ignored.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(
    JNIEnv* env, jclass, jint database, jint lockMode, jstring accessPattern, jint cacheSize, jint swapOutPercentage,
    jboolean optimistic, jboolean flat, jboolean keepShadowIndexes, jboolean saveFilter, jobjectArray keys, jint,
    jobjectArray values, jint, jboolean startStamps, jboolean timeStampsInMs) {
  ZrBase* base = Database(database);
  if (base == nullptr) {
    BadHandle(env);
    return 0;
  }
  ZrString pattern;
  // Done before the transaction is allocated, so this early return has nothing to free. A null
  // access pattern is allowed and skips the activation further down.
  if (accessPattern != nullptr && JavaStringToNative(env, accessPattern, pattern) == 0) return 0;
  // Start stamps are dropped without an error when the database's open mode is 1; the flag bit and
  // the setter below both follow this reduced value.
  const bool stamps = startStamps && base->GetOpenMode() != 1;
  // The bits are added to a fixed base of 0x83. For example, flat and optimistic without kept
  // shadow indexes gives 0x83 | 0x10 | 0x20 | 0x10000 = 0x100B3. keepShadowIndexes has an effect
  // on the flags only when flat is set.
  uint32_t flags = 0x83;
  if (flat) flags |= 0x10;
  if (flat && !keepShadowIndexes) flags |= 0x20;
  if (saveFilter) flags |= 0x100;
  if (optimistic) flags |= 0x10000;
  if (stamps) flags |= 0x20000;
  if (timeStampsInMs) flags |= 0x40000;
  const ZrLockSpec lock(static_cast<unsigned short>(lockMode), FLAT);
  // A lock mode of 0 passes null instead of the specification. The model gets the address of a
  // local, so lock is declared before it and outlives it.
  ZrODMG_ModellSpec model(flags, lockMode != 0 ? &lock : nullptr, nullptr);
  // These three choices go into the model twice, as flag bits above and through the setters here.
  // A change to one of them has to be made in both places.
  model.SetOptimistic(optimistic ? 1 : 0);
  model.EnableStartStampRetrieval(stamps ? 1 : 0);
  model.EnableTimeStampRetrievalInMS(timeStampsInMs ? 1 : 0);
  auto* transaction = new ZrTransaction(nullptr, &model);
  transaction->SetRefreshOnAbort(0);
  // A transaction that is not flat always runs with shadow indexes switched off, whatever
  // keepShadowIndexes says.
  if (!flat) transaction->SetUseShadowIndexes(0);
  ZrParameterSet parameters;
  // -1 means "not given" and leaves the parameter out. Any other value, 0 included, is passed on
  // as text.
  if (cacheSize != -1) parameters.Append(ZrString("accessPatternBufferCacheSize"), ZrString(static_cast<int>(cacheSize)), 0);
  if (swapOutPercentage != -1)
    parameters.Append(ZrString("accessPatternBufferCacheSwapOutPercentage"),
                      ZrString(static_cast<int>(swapOutPercentage)), 0);
  AppendJavaParameters(parameters, env, keys, values);
  // The pattern is activated only after a successful registration and only if it has content. A
  // result of -2999 leaves the registration's result in place, so a handle is still issued; any
  // other activation result replaces it and decides below whether the transaction survives.
  int result = transaction->RegisterResource(base, nullptr, &parameters);
  if (result >= 0 && accessPattern != nullptr && !pattern.IsEmpty() && !pattern.IsNullValue()) {
    // The scope is confined to this block, so it has ended before the failure path below can
    // delete the transaction it refers to.
    TransactionScope scope(transaction);
    const int activated = transaction->ActivateAccessPattern(pattern);
    if (activated == -2999)
      MakeWarning(env, activated, base);  // a database without access patterns: the transaction serves
    else
      result = activated;
  }
  // No handle refers to the transaction yet, so this function still owns it and has to delete it
  // on failure.
  if (!CheckRuntime(env, result, base)) {
    delete transaction;
    return 0;
  }
  return IssueHandle(transaction, HandleKind::Transaction);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(JNIEnv* env, jclass,
                                                                                 jint handle) {
  ZrTransaction* transaction = Transaction(handle);
  if (transaction == nullptr) return;
  {
    // What Java made in the transaction ends while the transaction exists.
    TransactionScope scope(transaction);
    EndTracked(env, handle);
  }
  ForgetHandle(handle);
  delete transaction;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(JNIEnv* env, jclass, jint handle) {
  // A kernel failure reaches Java as an exception from RunInScope; the returned 0 carries no
  // information.
  RunInScope(env, handle, [](ZrTransaction* t) { return t->Begin(); });
  return 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1beginShadowBatch(JNIEnv* env, jclass,
                                                                                          jint handle) {
  // Shadow indexes are switched off before Begin, so the transaction starts with that setting. If
  // switching fails, Begin is not run and the failure code is reported instead.
  RunInScope(env, handle, [](ZrTransaction* t) {
    const int result = t->SetUseShadowIndexes(0);
    return result < 0 ? result : t->Begin();
  });
  return 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(JNIEnv* env, jclass, jint handle) {
  RunInScope(env, handle, [](ZrTransaction* t) { return t->Commit(); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1abort(JNIEnv* env, jclass, jint handle) {
  RunInScope(env, handle, [](ZrTransaction* t) { return t->Abort(); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1checkpoint(JNIEnv* env, jclass,
                                                                                    jint handle) {
  RunInScope(env, handle, [](ZrTransaction* t) { return t->CheckPoint(); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1flushBatch(JNIEnv* env, jclass,
                                                                                    jint handle) {
  // Each step runs only if the one before it succeeded, and the first negative code is reported.
  // An exception therefore does not prove that the commit failed: if SetUseShadowIndexes or Begin
  // fails, Commit has already returned success and no new begin has succeeded.
  RunInScope(env, handle, [](ZrTransaction* t) {
    int result = t->Commit();
    if (result >= 0) result = t->SetUseShadowIndexes(0);
    if (result >= 0) result = t->Begin();
    return result;
  });
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1assignNewObjectId(JNIEnv* env, jclass,
                                                                                            jint database,
                                                                                            jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) {
    BadHandle(env);
    return 0;
  }
  TransactionScope scope(transaction);
  ZrObjId drawn;
  if (DrawFromBlock(base, drawn)) return ObjectIdToJava(drawn);
  ZrObject object;
  const int result = object.Assign(base, nullptr);
  if (!CheckRuntime(env, result, base)) return 0;
  const jlong id = ObjectIdToJava(object.GetObjectId());
  object.UnAssign();
  return id;
}

JNIEXPORT jintArray JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1getAll(
    JNIEnv* env, jclass, jintArray baseWords, jintArray lowWords, jshortArray highWords, jintArray classIds,
    jint database, jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr || baseWords == nullptr || lowWords == nullptr ||
      highWords == nullptr || classIds == nullptr) {
    BadHandle(env);
    return nullptr;
  }
  const jsize n = env->GetArrayLength(baseWords);
  if (env->GetArrayLength(lowWords) < n || env->GetArrayLength(highWords) < n || env->GetArrayLength(classIds) < n) {
    ThrowRuntimeError(env, -2002, base);
    return nullptr;
  }
  BatchLease arrays;
  std::vector<jint>& bases = arrays->bases;
  std::vector<jint>& lows = arrays->lows;
  std::vector<jint>& classes = arrays->classes;
  std::vector<jshort>& highs = arrays->highs;
  bases.resize(n);
  lows.resize(n);
  classes.resize(n);
  highs.resize(n);
  if (n > 0) {
    env->GetIntArrayRegion(baseWords, 0, n, bases.data());
    env->GetIntArrayRegion(lowWords, 0, n, lows.data());
    env->GetShortArrayRegion(highWords, 0, n, highs.data());
    env->GetIntArrayRegion(classIds, 0, n, classes.data());
  }
  TransactionScope scope(transaction);
  std::vector<jint>& handles = arrays->handles;
  handles.assign(n, 0);
  std::vector<jint>& fresh = arrays->fresh;
  fresh.clear();
  void* loaded[kBatch] = {};
  bool known[kBatch] = {};
  ZrThreadMgr* threads = base->ThreadMgr();
  // The set of a batch carries its read-ahead, which the kernel applies to
  // remote bases alone; on a local base the set would only copy, admit and
  // unmask every reference, so each one is loaded as its own on-demand
  // reference would load it (the same load, lock and watch rules).
  const bool remote = base->GetCommMode() == ZrCommRemote;
  // The transaction's resource for the database, looked up once for all references.
  const ZrTransactionResource* resource = transaction->GetResource(base);
  ZrObjectRegistry* registry = remote ? nullptr : ZrGetObjectRegistry(base);
  ZrRef refs[kBatch];
  for (jsize first = 0; first < n; first += kBatch) {
    const jsize count = std::min<jsize>(kBatch, n - first);
    std::optional<ZrOnDemandSet> set;
    if (remote) {
      set.emplace(ZrSET_C, base, count);
      int result = 0;
      for (jsize i = 0; i < count && result >= 0; ++i) {
        const jsize at = first + i;
        ZrOnDemand element(resource, MakeRef(bases[at], lows[at], highs[at], classes[at]));
        result = set->Append(element);
      }
      if (result >= 0) result = set->SetReadAhead(static_cast<unsigned short>(count - 1));
      if (!CheckRuntime(env, result, base)) {
        GiveBackLoads(base, fresh, nullptr, 0);
        return nullptr;
      }
    }
    if (threads != nullptr) threads->BeginReader("TransactionMethods::getAll");
    if (!remote) {
      for (jsize i = 0; i < count; ++i) {
        const jsize at = first + i;
        refs[i] = MakeRef(bases[at], lows[at], highs[at], classes[at]);
      }
      // The batch's lookups are fetched together before the loads.
      if (registry != nullptr) registry->PrefetchRefs(base, refs, static_cast<size_t>(count));
    }
    bool dead = false;
    std::fill(loaded, loaded + count, nullptr);
    // Takes the answer of reference i; false for an object that holds no link.
    auto take = [&](jsize i, int got, ZrObject* object) {
      loaded[i] = nullptr;
      if (got == 0 && object != nullptr) {
        if (object->GetLinkCount() == 0) return false;
        loaded[i] = object;
      }
      return true;
    };
    if (set) {
      for (jsize i = 0; i < count && !dead; ++i) {
        ZrObject* object = nullptr;
        int got = -1;
        if (ZrOnDemand* element = set->ElementAt(static_cast<uint32_t>(i)))
          got = element->Get(object, nullptr, nullptr, 0);
        dead = !take(i, got, object);
        if (!dead && i == 0) set->SetDefaultLock(nullptr);
      }
    } else {
      // The registry loads the batch under its locks taken once; it stops
      // where an object holds no link, before loading anything further.
      ZrObject* objects[kBatch] = {};
      int codes[kBatch];
      for (jsize done = 0; done < count && !dead;) {
        const auto got = static_cast<jsize>(ZrOnDemand::GetOwnAll(
            resource, refs + done, static_cast<size_t>(count - done), objects + done, codes + done));
        for (jsize i = done; i < done + got && !dead; ++i) dead = !take(i, codes[i], objects[i]);
        done += got;
      }
    }
    // The batch's handles in one pass over the table, gone with the database's handle.
    if (!dead)
      IssueHandles(loaded, static_cast<size_t>(count), HandleKind::Object, database, &handles[first],
                   known);
    if (threads != nullptr) threads->EndReader("TransactionMethods::getAll");
    if (dead) {
      GiveBackLoads(base, fresh, loaded, static_cast<size_t>(count));
      ThrowText(env, kRuntimeException, "object");
      return nullptr;
    }
    // A handle holds one link of its object: the link of a load that got a
    // number issued before is given back.
    for (jsize i = 0; i < count; ++i) {
      if (known[i])
        static_cast<ZrObject*>(loaded[i])->Forget(UnchangedLock(), UnchangedWatch());
      else if (handles[first + i] != 0)
        fresh.push_back(handles[first + i]);
    }
  }
  jintArray out = env->NewIntArray(n);
  if (out == nullptr) {
    GiveBackLoads(base, fresh, nullptr, 0);
    ThrowOutOfMemory(env);
    return nullptr;
  }
  if (n > 0) env->SetIntArrayRegion(out, 0, n, handles.data());
  return out;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(
    JNIEnv* env, jclass, jintArray objects, jint database, jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) return BadHandle(env);
  if (objects == nullptr) return;
  const jsize n = env->GetArrayLength(objects);
  BatchLease arrays;
  std::vector<jint>& handles = arrays->handles;
  handles.resize(n);
  if (n > 0) env->GetIntArrayRegion(objects, 0, n, handles.data());
  TransactionScope scope(transaction);
  std::vector<void*>& taken = arrays->objects;
  taken.resize(n);
  TakeHandles(handles.data(), handles.size(), HandleKind::Object, taken.data());
  // Each handle's link is given back. (A pointer set would hold a link of
  // its own: appending to one and clearing it gave back nothing.) The
  // database's reader section is taken once for all of them, as _getAll
  // takes it for its loads, and so is the reader that each release of an
  // object of the database would enter while destroying it.
  ZrThreadMgr* threads = base->ThreadMgr();
  if (threads != nullptr) threads->BeginReader("TransactionMethods::releaseAllObjectHandles");
  {
    ZrForgetReader releases(base);
    for (void* object : taken)
      if (object != nullptr) ForgetObject(static_cast<ZrObject*>(object));
  }
  if (threads != nullptr) threads->EndReader("TransactionMethods::releaseAllObjectHandles");
}

namespace {

void LockNative(JNIEnv* env, jint b, jint l, jint h, jint c, jint database, jint handle, jint mode, bool lock) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) return BadHandle(env);
  TransactionScope scope(transaction);
  const ZrRef ref = MakeRef(b, l, h, c);
  ZrOnDemand od(ref, base, transaction);
  const ZrLockSpec spec(static_cast<unsigned short>(mode), FLAT);
  const int result = lock ? od.Lock(&spec, UnchangedWatch()) : od.Unlock(&spec, UnchangedWatch());
  // A refused lock names its reference; an unlock takes the runtime rule.
  if (result < 0 && lock)
    ThrowReferenceError(env, result, ref, base);
  else if (result < 0)
    ThrowRuntimeError(env, result, base);
  else if (result >= 2000)
    MakeWarning(env, result, base);
}

}  // namespace

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1setLock(JNIEnv* env, jclass, jint b, jint l,
                                                                                 jint h, jint c, jint database,
                                                                                 jint handle, jint mode) {
  LockNative(env, b, l, h, c, database, handle, mode, true);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1unsetLock(JNIEnv* env, jclass, jint b,
                                                                                   jint l, jint h, jint c,
                                                                                   jint database, jint handle,
                                                                                   jint mode) {
  LockNative(env, b, l, h, c, database, handle, mode, false);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1delete(JNIEnv* env, jclass, jint b, jint l,
                                                                                jint h, jint c, jint database,
                                                                                jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) return BadHandle(env);
  TransactionScope scope(transaction);
  ZrOnDemand od(MakeRef(b, l, h, c), base, transaction);
  // Only the object itself is addressed, at depth FLAT, and the two markers leave its lock and
  // watch settings unchanged.
  CheckRuntime(env, od.Delete(FLAT, UnchangedLock(), UnchangedWatch()), base);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1dropObject(JNIEnv* env, jclass, jint b,
                                                                                    jint l, jint h, jint c,
                                                                                    jint database, jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) return BadHandle(env);
  TransactionScope scope(transaction);
  // Without a resource for this database, or without an admin or registry, the call ends quietly.
  // The result of Drop is not passed on to Java either, so the caller cannot tell whether anything
  // was dropped.
  ZrTransactionResource* resource = transaction->GetResource(base);
  ZrMgr* registry = base->GetAdmin() != nullptr ? base->GetAdmin()->GetZrMgr() : nullptr;
  if (resource != nullptr && registry != nullptr) registry->Drop(MakeRef(b, l, h, c), nullptr, resource, 0);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1setName(JNIEnv* env, jclass, jstring name,
                                                                                 jint handle) {
  ZrTransaction* transaction = Transaction(handle);
  if (transaction == nullptr) return BadHandle(env);
  ZrString text;
  // A failed conversion stops the call only when it left an exception pending. Otherwise the name
  // is set from whatever text holds at that point.
  if (JavaStringToNative(env, name, text) == 0 && env->ExceptionCheck()) return;
  transaction->SetName(text);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1clearAccessPatternCache(JNIEnv* env, jclass,
                                                                                                 jint database,
                                                                                                 jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) return BadHandle(env);
  TransactionScope scope(transaction);
  ZrTransactionResource* resource = transaction->GetResource(base);
  ZrMgr* registry = base->GetAdmin() != nullptr ? base->GetAdmin()->GetZrMgr() : nullptr;
  // Missing resource or registry means no cache is touched and no error is raised; a failure of
  // the clearing itself does reach Java, unlike in _1dropObject.
  if (resource != nullptr && registry != nullptr) CheckRuntime(env, registry->ClearBufferCache(resource), base);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1makeAllReadConsistent(
    JNIEnv* env, jclass, jintArray lowWords, jshortArray highWords, jint database, jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) return BadHandle(env);
  if (lowWords == nullptr || highWords == nullptr) return;
  // Arrays of different length are cut to the shorter one instead of being refused: 5 low words
  // and 3 high words register 3 objects.
  const jsize n = std::min(env->GetArrayLength(lowWords), env->GetArrayLength(highWords));
  if (n == 0) return;
  std::vector<jint> lows(n);
  std::vector<jshort> highs(n);
  env->GetIntArrayRegion(lowWords, 0, n, lows.data());
  env->GetShortArrayRegion(highWords, 0, n, highs.data());
  TransactionScope scope(transaction);
  ZrTransactionResource* resource = transaction->GetResource(base);
  if (resource == nullptr) return;
  ZrThreadMgr* threads = base->ThreadMgr();
  // No return may be placed between this call and EndReader below, or the reader section would
  // stay open. The references are built with base and class 0, so the low and high words alone
  // identify the object.
  if (threads != nullptr) threads->BeginReader("TransactionMethods::makeAllReadConsistent");
  for (jsize i = 0; i < n; ++i)
    resource->AddReadConsistentObject(MakeRef(0, lows[i], highs[i], 0));  // a known one stays
  if (threads != nullptr) threads->EndReader("TransactionMethods::makeAllReadConsistent");
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1getStartStamp(JNIEnv* env, jclass,
                                                                                        jint handle) {
  // Handle 0 stands for "no transaction" and gives 0 without an exception; any other handle that
  // does not resolve raises -2002.
  if (handle == 0) return 0;
  ZrTransaction* transaction = Transaction(handle);
  if (transaction == nullptr) {
    BadHandle(env);
    return 0;
  }
  ZrInt64 stamp;
  // The condition is evaluated completely before either branch, so stamp is converted only after
  // the kernel has filled it successfully.
  return CheckRuntime(env, transaction->GetStartStamp(stamp), FirstBase(transaction)) ? Int64ToJava(stamp) : 0;
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1getTimeStamp(JNIEnv* env, jclass,
                                                                                       jint handle) {
  // Same convention as for the start stamp: handle 0 quietly gives 0, and a kernel failure gives 0
  // with an exception.
  if (handle == 0) return 0;
  ZrTransaction* transaction = Transaction(handle);
  if (transaction == nullptr) {
    BadHandle(env);
    return 0;
  }
  ZrInt64 stamp;
  return CheckRuntime(env, transaction->GetTimeStamp(stamp), FirstBase(transaction)) ? Int64ToJava(stamp) : 0;
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1getSeal(JNIEnv* env, jclass,
                                                                                  jint database, jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) {
    BadHandle(env);
    return 0;
  }
  TransactionScope scope(transaction);
  ZrTransactionResource* resource = transaction->GetResource(base);
  // A transaction without a resource for this database gives 0 without an exception, so 0 alone
  // does not signal an error.
  if (resource == nullptr) return 0;
  ZrSeal seal;
  if (!CheckRuntime(env, resource->GetTransactionSeal(seal), base)) return 0;
  ZrInt64 value;
  // The seal travels to Java as a 64-bit value; _1verifySeals turns such values back into seals
  // with the reverse conversion.
  seal.ConvertTo(value);
  return Int64ToJava(value);
}

// The batch check of references against their expected seals: every
// element of the results (also those past the references) is preset to
// -4103 (not checked), then each entry checked gets the kernel's outcome;
// the result is the number of failed checks. Arrays shorter than the low
// words are refused (-2002) before anything is read.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1verifySeals(
    JNIEnv* env, jclass, jintArray baseWords, jintArray lowWords, jshortArray highWords, jlongArray seals,
    jbyteArray kinds, jintArray results, jint firstLock, jint secondLock, jint database, jint handle) {
  ZrBase* base = Database(database);
  ZrTransaction* transaction = Transaction(handle);
  if (base == nullptr || transaction == nullptr) {
    BadHandle(env);
    return 0;
  }
  const jsize n = lowWords != nullptr ? env->GetArrayLength(lowWords) : 0;
  if (results != nullptr) {
    const jsize m = env->GetArrayLength(results);
    std::vector<jint> preset(static_cast<size_t>(m), -4103);
    if (m > 0) env->SetIntArrayRegion(results, 0, m, preset.data());
  }
  if (n == 0) return 0;
  auto shorter = [n, env](jarray a) { return a == nullptr || env->GetArrayLength(a) < n; };
  if (shorter(baseWords) || shorter(highWords) || shorter(seals) || shorter(kinds) || shorter(results)) {
    BadHandle(env);
    return 0;
  }
  std::vector<jint> bases(n), lows(n), outcomes(n, -4103);
  std::vector<jshort> highs(n);
  std::vector<jlong> expected(n);
  std::vector<jbyte> kind(n);
  env->GetIntArrayRegion(baseWords, 0, n, bases.data());
  env->GetIntArrayRegion(lowWords, 0, n, lows.data());
  env->GetShortArrayRegion(highWords, 0, n, highs.data());
  env->GetLongArrayRegion(seals, 0, n, expected.data());
  env->GetByteArrayRegion(kinds, 0, n, kind.data());
  TransactionScope scope(transaction);
  // A lock mode of 0 keeps the objects' locks as they are.
  const auto* unchanged = reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK);
  const ZrLockSpec first(static_cast<unsigned short>(firstLock), FLAT);
  const ZrLockSpec second(static_cast<unsigned short>(secondLock), FLAT);
  ZrVerifySealOperation check(static_cast<unsigned long>(n), firstLock != 0 ? &first : unchanged,
                              secondLock != 0 ? &second : unchanged);
  int r = 0;
  for (jsize i = 0; i < n && r >= 0; ++i) {
    ZrSeal seal;
    seal.ConvertFrom(JavaToInt64(expected[static_cast<size_t>(i)]));
    const ZrRef ref(ZrObjId(static_cast<uint32_t>(bases[static_cast<size_t>(i)]),
                            static_cast<uint32_t>(lows[static_cast<size_t>(i)]),
                            static_cast<uint16_t>(highs[static_cast<size_t>(i)])),
                    0, ZrClassId(0, 0));
    r = check.Add(ref, seal, kind[static_cast<size_t>(i)] == 1 ? 1 : 2);
  }
  if (r >= 0) r = check.Execute(base);
  jint failed = 0;
  for (jsize i = 0; i < n; ++i) {
    int outcome = 0;
    if (check.GetResult(static_cast<unsigned long>(i), outcome) != 0) continue;
    outcomes[static_cast<size_t>(i)] = outcome;
    if (outcome < 0) ++failed;
  }
  env->SetIntArrayRegion(results, 0, n, outcomes.data());
  if (r < 0) {
    ThrowRuntimeError(env, r, base);
    return 0;
  }
  return failed;
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_TransactionMethods__1getErrorString(JNIEnv* env, jclass,
                                                                                           jint code) {
  // Needs neither a handle nor a current transaction. An empty message comes back as an empty Java
  // string and not as null.
  return ZrStringToJava(env, ErrorMessage(code));
}

}  // extern "C"
