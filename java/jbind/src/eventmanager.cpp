// The natives of EventManagerMethods: watch bindings of objects, class
// extents and named roots whose kernel notifications reach a Java
// WatchCallback, and progress bindings that forward a database's action and
// information reports to a Java ProgressCallback.
#include <cstring>
#include <optional>

#include "com_zarn_rt_backend_zarn_EventManagerMethods.h"
#include "slots.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrcallbk.h"
#include "zrclassdict.h"
#include "zrexcmgr.h"
#include "zrinform.h"
#include "zrjbind.h"
#include "zrjprogress.h"
#include "zrmemberaccessor.h"
#include "zrobject.h"
#include "zrobjnote.h"
#include "zrondemand.h"
#include "zrtransaction.h"
#include "zrwatch.h"

using namespace zrjbind;

namespace {

const int kBadHandle = -2002;
// Returned by ExtentWatch itself when it has no set to pass the call to, so it travels the same
// path as a kernel result.
const int kNoSet = -2003;
// Used when a database has no exception manager and when the ZrName extent cannot be opened.
const int kNotFound = -2026;

// Watch and progress bindings share the handle table under kinds of their own.
const HandleKind kWatchBinding = static_cast<HandleKind>(0x57);
const HandleKind kProgressBinding = static_cast<HandleKind>(0x50);

ZrBase* Database(jint handle) { return Lookup<ZrBase>(handle, HandleKind::Database); }
// Callers do not check this for null: an unmatched handle simply means a scope built with a null
// transaction.
ZrTransaction* Transaction(jint handle) { return Lookup<ZrTransaction>(handle, HandleKind::Transaction); }

// A watch on one target; the kernel's notes go to the Java callback.
class WatchBinding : public ZrCallback {
 public:
  // The callback argument is a local reference that dies when the native returns, while notes
  // arrive later, so a global one is made. A null callback is accepted and makes Notify do
  // nothing.
  WatchBinding(JNIEnv* env, jobject callback) : callback_(callback != nullptr ? env->NewGlobalRef(callback) : nullptr) {}
  ~WatchBinding() override { delete spec_; }
  // A copy would free the same spec twice, and the spec would still call back into the first
  // object.
  WatchBinding(const WatchBinding&) = delete;
  WatchBinding& operator=(const WatchBinding&) = delete;

  // Entered from the kernel through the method reference in the spec. It reports 0 whether or not
  // anything was dispatched.
  int Notify(ZrObjectNote* note) override {
    if (note != nullptr && callback_ != nullptr) DispatchWatch(callback_, note->object.GetRef(), note->action);
    return 0;
  }

  int Watch(unsigned short mode, ZrDepthMode depth) {
    // The spec holds a pointer to this binding, so the binding must stay at its address and alive
    // for as long as the watch is set.
    auto* spec = new ZrWatchSpec(mode, depth, ZrMethodRef(this, &ZrCallbackBase::Notify));
    const int r = SetWatch(spec);
    if (r < 0) {
      delete spec;
      return r;
    }
    // The member is replaced only after SetWatch accepted the new spec. After a failure spec_ is
    // unchanged, so Unwatch does not try to unset a watch that was never set.
    delete spec_;
    spec_ = spec;
    return r;
  }

  // Removes the watch (nothing without one) and the Java reference.
  int Unwatch(JNIEnv* env) {
    int r = 0;
    // The spec is freed even if UnsetWatch fails; its code is only returned. Both pointers are
    // cleared, so a second call does nothing and returns 0.
    if (spec_ != nullptr) {
      r = UnsetWatch(spec_);
      delete spec_;
      spec_ = nullptr;
    }
    if (callback_ != nullptr && env != nullptr) env->DeleteGlobalRef(callback_);
    callback_ = nullptr;
    return r;
  }

  // The Java reference, which the binding no longer uses; the caller
  // deletes it once the binding is gone.
  jobject TakeCallback() {
    jobject callback = callback_;
    callback_ = nullptr;
    return callback;
  }

  // Ends the binding while its database still exists: the watch and its
  // registrations removed, the Java reference deleted, the kernel objects
  // on the database dropped; what is left is only freed later.
  void End(JNIEnv* env) {
    Unwatch(env);
    ForgetWatches(nullptr);
    DropTarget();
  }

 protected:
  virtual int SetWatch(const ZrWatchSpec* spec) = 0;
  virtual int UnsetWatch(const ZrWatchSpec* spec) = 0;
  virtual void DropTarget() = 0;

 private:
  jobject callback_;
  ZrWatchSpec* spec_ = nullptr;
};

class ObjectWatch : public WatchBinding {
 public:
  ObjectWatch(JNIEnv* env, jobject callback, const ZrRef& reference, ZrBase* base)
      : WatchBinding(env, callback), target_(std::in_place, reference, base) {}

 protected:
  int SetWatch(const ZrWatchSpec* spec) override { return target_ ? target_->Watch(spec) : kBadHandle; }
  int UnsetWatch(const ZrWatchSpec* spec) override { return target_ ? target_->UnsetWatch(spec) : 0; }
  void DropTarget() override { target_.reset(); }

 private:
  std::optional<ZrOnDemand> target_;
};

class ExtentWatch : public WatchBinding {
 public:
  ExtentWatch(JNIEnv* env, jobject callback, ZrBase* base, const ZrString& className)
      : WatchBinding(env, callback), set_(ZrAllSet::Make(base, className)) {}
  ~ExtentWatch() override { delete set_; }

 protected:
  int SetWatch(const ZrWatchSpec* spec) override { return set_ != nullptr ? set_->Watch(spec) : kNoSet; }
  int UnsetWatch(const ZrWatchSpec* spec) override { return set_ != nullptr ? set_->UnsetWatch(spec) : kNoSet; }
  void DropTarget() override {
    delete set_;
    set_ = nullptr;
  }

 private:
  ZrAllSet* set_;
};

// Watches with the mode and depth; the handle, or 0 after throwing (the
// binding deleted).
jint Install(JNIEnv* env, WatchBinding* binding, jint mode, ZrDepthMode depth, ZrBase* context, jint database) {
  const int r = binding->Watch(static_cast<unsigned short>(mode), depth);
  if (r < 0) {
    binding->Unwatch(env);
    delete binding;
    ThrowRuntimeError(env, r, context);
    return 0;
  }
  TrackWithHandles(binding, {database}, [binding](JNIEnv* e) { binding->End(e); });
  return IssueHandle(binding, kWatchBinding);
}

// Both forwards borrow the callback reference and never free it. The first number tells Java the
// kind of report: 1 starting, 2 terminated, 4 pending with its count, 8 information. The result of
// DispatchProgress goes back to the kernel unchanged.
class ActionForward : public ZrActionCallback {
 public:
  explicit ActionForward(jobject callback) : callback_(callback) {}
  int ActionStarting() override { return DispatchProgress(callback_, 1, 0, ZrString(""), ZrString(""), 0); }
  int ActionTerminated() override { return DispatchProgress(callback_, 2, 0, ZrString(""), ZrString(""), 0); }
  int ActionPending(int count) override { return DispatchProgress(callback_, 4, count, ZrString(""), ZrString(""), 0); }

 private:
  jobject callback_;
};

class InformationForward : public ZrExceptionCallback {
 public:
  explicit InformationForward(jobject callback) : callback_(callback) {}
  // The only report that fills the two texts and the code; the action reports send empty strings
  // and 0.
  int Information(ZrInformation& information) override {
    return DispatchProgress(callback_, 8, 0, information.text, information.text2, information.code);
  }

 private:
  jobject callback_;
};

}  // namespace

namespace zrjbind {

// Stores the global reference made by _progress without taking another. The natives release it
// through GetCallback, since this class has no JNIEnv.
ProgressBinding::ProgressBinding(ZrBase* base, ZrTransaction* transaction, jobject callback)
    : base_(base), transaction_(transaction), callback_(callback) {}

int ProgressBinding::Activate() {
  // A null callback counts as success with nothing installed, so the binding still gets a handle.
  if (callback_ == nullptr) return 0;
  TransactionScope scope(transaction_);
  ZrExcMgr* manager = base_ != nullptr ? base_->GetExcMgr(1) : nullptr;
  if (manager == nullptr) return kNotFound;
  // The manager hands back the callback it held before, and that one is deleted here. A later
  // binding on the same manager therefore takes over the reports.
  delete manager->ChangeActionCallback(new ActionForward(callback_));
  delete manager->ChangeExceptionCallback(new InformationForward(callback_));
  return 0;
}

jobject ProgressBinding::Forget() {
  jobject callback = callback_;
  callback_ = nullptr;
  base_ = nullptr;
  transaction_ = nullptr;
  return callback;
}

int ProgressBinding::Deactivate() {
  // Mirrors Activate: with a null callback nothing was installed, and going on would remove
  // forwards that belong to another binding.
  if (callback_ == nullptr) return 0;
  TransactionScope scope(transaction_);
  ZrExcMgr* manager = base_ != nullptr ? base_->GetExcMgr(1) : nullptr;
  if (manager == nullptr) return kNotFound;
  // Installing null makes the manager hand back the forward it held, which is then freed.
  delete manager->ChangeActionCallback(nullptr);
  delete manager->ChangeExceptionCallback(nullptr);
  return 0;
}

}  // namespace zrjbind

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchObject(JNIEnv* env, jclass,
                                                                                     jobject callback, jint mode,
                                                                                     jint base, jint low, jint high,
                                                                                     jint classId, jint database) {
  ZrBase* db = Database(database);
  if (db == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  TransactionScope scope(nullptr);
  return Install(env, new ObjectWatch(env, callback, MakeRef(base, low, high, classId), db), mode, FLAT, nullptr,
                 database);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchExtent(JNIEnv* env, jclass,
                                                                                     jobject callback, jint mode,
                                                                                     jstring className,
                                                                                     jstring aliasKind,
                                                                                     jint database) {
  ZrBase* db = Database(database);
  ZrClassDict* dict = db != nullptr ? db->GetDictionary() : nullptr;
  if (dict == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  TransactionScope scope(nullptr);
  // The Java class name is the alias of a dictionary class of that kind.
  ZrString java, kind, name;
  if (JavaStringToUnicode(env, className, java) == 0 && env->ExceptionCheck()) return 0;
  if (JavaStringToUnicode(env, aliasKind, kind) == 0 && env->ExceptionCheck()) return 0;
  if (DictionaryName(env, dict, java, kind, name) < 0) return 0;
  return Install(env, new ExtentWatch(env, callback, db, name), mode, FLAT, nullptr, database);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchRoot(JNIEnv* env, jclass,
                                                                                   jobject callback, jint mode,
                                                                                   jstring rootName, jint database) {
  ZrBase* db = Database(database);
  if (db == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  ZrString name;
  if (JavaStringToNative(env, rootName, name) == 0) return 0;
  TransactionScope scope(nullptr);
  ZrAllSet* names = ZrAllSet::Make(db, ZrString("ZrName"));
  if (names == nullptr) {
    ThrowRuntimeError(env, kNotFound, nullptr);
    return 0;
  }
  ZrOnDemand target;
  int r = names->SortByIndex(ZrString("ZrName_nameIdx"), static_cast<ZrSortOp>(0));
  if (r >= 0) r = names->FindKey(11, const_cast<char*>(name.StrGet()), 1);
  ZrOnDemand element;
  if (r >= 0) r = names->Get(element, 0, ZrCURRENT, nullptr, nullptr);
  if (r < 0) {
    delete names;
    ThrowRuntimeError(env, r, db);
    return 0;
  }
  ZrObject* root = nullptr;
  r = element.Get(root, nullptr, nullptr, 1);
  if (r >= 0) {
    ZrMemberAccessor ref(root, ZrString("ref"));
    r = ref.Get(target);
    element.Unget(root, nullptr, nullptr);
  }
  delete names;
  if (r < 0) {
    ThrowRuntimeError(env, r, nullptr);
    return 0;
  }
  return Install(env, new ObjectWatch(env, callback, target.GetRef(), db), mode, DEEP, nullptr, database);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(JNIEnv* env, jclass, jint watch) {
  auto* binding = Lookup<WatchBinding>(watch, kWatchBinding);
  if (binding == nullptr) return ThrowRuntimeError(env, kBadHandle, nullptr);
  TransactionScope scope(nullptr);
  Untrack(binding);
  const int r = binding->Unwatch(env);
  ForgetHandle(watch);
  delete binding;
  if (r < 0) ThrowRuntimeError(env, r, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delWatch(JNIEnv* env, jclass, jint watch) {
  auto* binding = Lookup<WatchBinding>(watch, kWatchBinding);
  if (binding == nullptr) return ThrowRuntimeError(env, kBadHandle, nullptr);
  Untrack(binding);
  ForgetHandle(watch);
  jobject callback = binding->TakeCallback();
  delete binding;  // its watch registrations go with it, before the Java reference
  if (callback != nullptr) env->DeleteGlobalRef(callback);
}

// Nothing is grouped between begin and end: each _unwatch does its full work on its own.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1beginBulkUnwatch(JNIEnv*, jclass, jint) {}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1endBulkUnwatch(JNIEnv*, jclass, jint) {}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(JNIEnv* env, jclass,
                                                                                  jobject callback, jint database,
                                                                                  jint transaction) {
  ZrBase* db = Database(database);
  if (db == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  jobject global = callback != nullptr ? env->NewGlobalRef(callback) : nullptr;
  ZrTransaction* scope = Transaction(transaction);
  auto* binding = new ProgressBinding(db, scope, global);
  const int r = binding->Activate();
  if (r < 0) {
    if (global != nullptr) env->DeleteGlobalRef(global);
    delete binding;
    ThrowRuntimeError(env, r, nullptr);
    return 0;
  }
  // The binding ends with its database and with its transaction, whose
  // part of the database holds the callbacks: each removed while it exists.
  TrackWithHandles(binding, {database, scope != nullptr ? transaction : 0}, [binding](JNIEnv* e) {
    binding->Deactivate();
    if (jobject callback = binding->Forget()) e->DeleteGlobalRef(callback);
  });
  return IssueHandle(binding, kProgressBinding);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unprogress(JNIEnv* env, jclass,
                                                                                    jint progress) {
  auto* binding = Lookup<ProgressBinding>(progress, kProgressBinding);
  if (binding == nullptr) return ThrowRuntimeError(env, kBadHandle, nullptr);
  const int r = binding->Deactivate();
  if (r < 0) return ThrowRuntimeError(env, r, nullptr);
  Untrack(binding);
  if (binding->GetCallback() != nullptr) env->DeleteGlobalRef(binding->GetCallback());
  ForgetHandle(progress);
  delete binding;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress(JNIEnv* env, jclass,
                                                                                     jint progress) {
  auto* binding = Lookup<ProgressBinding>(progress, kProgressBinding);
  if (binding == nullptr) return ThrowRuntimeError(env, kBadHandle, nullptr);
  Untrack(binding);
  binding->Deactivate();
  if (binding->GetCallback() != nullptr) env->DeleteGlobalRef(binding->GetCallback());
  ForgetHandle(progress);
  delete binding;
}

}  // extern "C"
