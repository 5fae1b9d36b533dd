// The Java classes and methods that the callbacks need, kept in one cache
// built once per process; the attachment of kernel threads to the virtual
// machine for watch and progress callbacks; the bridge from the kernel's
// user-name function to a Java login callback, which serves the thread of
// the native that installed the callback.
#include <pthread.h>

#include <mutex>

#include "zradmin.h"
#include "zrbase.h"
#include "zrjbind.h"
#include "zrroot.h"
#include "zrtls.h"

namespace zrjbind {
namespace {

const char* const kSource = "src\\classes";

JavaClassCache* theCache = nullptr;
std::once_flag cacheBuilt;

jclass GlobalClass(JNIEnv* env, const char* name, const char* expression) {
  jclass local = env->FindClass(name);
  if (local == nullptr) FatalNativeError(env, expression, kSource, __LINE__);
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

jmethodID Method(JNIEnv* env, jclass cls, const char* name, const char* signature, const char* expression) {
  jmethodID id = env->GetMethodID(cls, name, signature);
  if (id == nullptr) FatalNativeError(env, expression, kSource, __LINE__);
  return id;
}

void BuildCache(JNIEnv* env) {
  env->ExceptionClear();
  auto* cache = new JavaClassCache;
  cache->stringClass = GlobalClass(env, "java/lang/String", "classString != 0");
  cache->loginInfoClass = GlobalClass(env, "com/zarn/rt/backend/zarn/DatabaseLoginInfo", "classLoginInfo != 0");
  cache->loginCallbackClass =
      GlobalClass(env, "com/zarn/rt/backend/zarn/DatabaseLoginCallback", "classLoginCallback != 0");
  cache->watchClass = GlobalClass(env, "com/zarn/rt/backend/zarn/WatchCallback", "classWatch != 0");
  cache->progressClass = GlobalClass(env, "com/zarn/rt/backend/zarn/ProgressCallback", "classProgress != 0");
  cache->getLoginInfo = Method(env, cache->loginCallbackClass, "getDatabaseLoginInfo",
                               "()Lcom/zarn/rt/backend/zarn/DatabaseLoginInfo;", "loginCallbackGetLoginInfo != 0");
  cache->getUserName =
      Method(env, cache->loginInfoClass, "getUserName", "()Ljava/lang/String;", "loginInfoGetUserName != 0");
  cache->getPassword =
      Method(env, cache->loginInfoClass, "getPassword", "()Ljava/lang/String;", "loginInfoGetPassword != 0");
  cache->watchDispatch = Method(env, cache->watchClass, "dispatch", "(IISII)V", "watchDispatch != 0");
  cache->progressDispatch = Method(env, cache->progressClass, "dispatch",
                                   "(IILjava/lang/String;Ljava/lang/String;I)I", "progressDispatch != 0");
  cache->vm = nullptr;
  env->GetJavaVM(&cache->vm);
  theCache = cache;
}

// The login bridge: the environment and callback of the native in progress
// on this thread; the kernel's own function serves every other login.
thread_local JNIEnv* loginEnv = nullptr;
thread_local jobject loginCallback = nullptr;
// The login the callback gave last in this native: the name and the
// password's login transform (the clear text is not kept).
thread_local ZrString lastUser, lastTransform;
std::once_flag bridgeInstalled;
ZrRoot::UserNameFunction savedUserName = nullptr;

int LoginBridge(ZrString& user, ZrString& password, int flag) {
  if (loginEnv == nullptr || loginCallback == nullptr)
    return savedUserName != nullptr ? savedUserName(user, password, flag) : 2;
  if (!AskJavaLogin(loginEnv, loginCallback, user, password)) return 2;
  // The Java callback is not told that its last answer was refused (a
  // negative `flag`): the same answer again would be refused again, and
  // the open would ask for ever. It gives up instead.
  ZrString transform = ZrAdmin::Crypt(password);
  const bool again = flag < 0 && user == lastUser && transform == lastTransform;
  lastUser = user;
  lastTransform = transform;
  return again ? 2 : 1;
}

// A thread that a callback attached stays attached for later callbacks and
// leaves the virtual machine when it ends (the machine would otherwise keep
// it as a live thread for good); a thread attached before is left alone.
pthread_key_t AttachedHereKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, [](void*) {
      JNIEnv* env = nullptr;
      if (theCache->vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK)
        theCache->vm->DetachCurrentThread();
    });
    return made;
  }();
  return key;
}

// The environment of the calling thread, attached to the virtual machine;
// null without a cache (Library._initialize not called) or when the thread
// cannot attach: the callback is then dropped, the process goes on.
JNIEnv* AttachedEnv() {
  if (theCache == nullptr || theCache->vm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  if (theCache->vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK) return env;
  if (theCache->vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
  pthread_setspecific(AttachedHereKey(), theCache);
  return env;
}

// The environment for a callback, or null when the callback is dropped: no
// virtual machine to call, or a Java exception pending on the thread (a
// Java thread inside a native whose earlier callback threw), which JNI
// allows no call into Java past; the native hands it to its caller.
JNIEnv* CallbackEnv() {
  JNIEnv* env = AttachedEnv();
  return env != nullptr && !env->ExceptionCheck() ? env : nullptr;
}

// After a callback: on a thread that no Java caller waits on (one that a
// callback attached, the watcher) the exception the callback threw is
// reported and cleared, as Java reports an uncaught one, so that the
// thread's later callbacks reach Java; the watcher then detaches.
void EndCallback(JNIEnv* env) {
  const bool watcher = ZrTLSisAsyncWatcherThread() != 0;
  if (env->ExceptionCheck() && (watcher || pthread_getspecific(AttachedHereKey()) != nullptr))
    env->ExceptionDescribe();
  if (!watcher) return;
  theCache->vm->DetachCurrentThread();
  pthread_setspecific(AttachedHereKey(), nullptr);
}

}  // namespace

JavaClassCache* GetJavaClassCache(JNIEnv* env) {
  std::call_once(cacheBuilt, BuildCache, env);
  return theCache;
}

jobjectArray NewStringArray(JNIEnv* env, jsize length) {
  return env->NewObjectArray(length, GetJavaClassCache(env)->stringClass, nullptr);
}

bool AskJavaLogin(JNIEnv* env, jobject callback, ZrString& user, ZrString& password) {
  JavaClassCache* cache = GetJavaClassCache(env);
  jobject info = env->CallObjectMethod(callback, cache->getLoginInfo);
  if (env->ExceptionCheck() || info == nullptr) return false;
  // Each question only while the last one threw nothing.
  auto name = static_cast<jstring>(env->CallObjectMethod(info, cache->getUserName));
  jstring secret = nullptr;
  if (!env->ExceptionCheck()) secret = static_cast<jstring>(env->CallObjectMethod(info, cache->getPassword));
  const bool ok = !env->ExceptionCheck() && JavaStringToNative(env, name, user) != 0 &&
                  JavaStringToNative(env, secret, password) != 0;
  env->DeleteLocalRef(info);
  if (name != nullptr) env->DeleteLocalRef(name);
  if (secret != nullptr) env->DeleteLocalRef(secret);
  return ok;
}

void InstallLoginCallback(JNIEnv* env, jobject callback) {
  if (callback != nullptr) {
    GetJavaClassCache(env);
    ZrRoot* root = ZrBase::ZARN();
    if (root != nullptr) std::call_once(bridgeInstalled, [root] { savedUserName = root->SetUserNameFunction(LoginBridge); });
  }
  loginEnv = callback != nullptr ? env : nullptr;
  loginCallback = callback;
  lastUser = "";
  lastTransform = "";
}

void DispatchWatch(jobject callback, const ZrRef& ref, int event) {
  JNIEnv* env = CallbackEnv();
  if (env == nullptr) return;
  const jint classValue = static_cast<jint>((static_cast<uint32_t>(ref.classId.version) << 16) + ref.classId.number);
  env->CallVoidMethod(callback, theCache->watchDispatch, static_cast<jint>(ref.id.base),
                      static_cast<jint>(ref.id.low), static_cast<jshort>(ref.id.high), classValue,
                      static_cast<jint>(event));
  EndCallback(env);
}

int DispatchProgress(jobject callback, int a, int b, const ZrString& text1, const ZrString& text2, int c) {
  JNIEnv* env = CallbackEnv();
  if (env == nullptr) return 0;
  jstring t1 = ZrStringToJava(env, text1);
  jstring t2 = ZrStringToJava(env, text2);
  const jint result = env->CallIntMethod(callback, theCache->progressDispatch, static_cast<jint>(a),
                                         static_cast<jint>(b), t1, t2, static_cast<jint>(c));
  env->DeleteLocalRef(t1);
  env->DeleteLocalRef(t2);
  EndCallback(env);
  return result;
}

}  // namespace zrjbind
