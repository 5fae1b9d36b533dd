// The natives of ReconnectMethods: a reconnect context kept per database
// from _construct to _destruct, the reconnect of the database (its
// dictionary first when asked) with the login callback installed for the
// call only. Restoring watches after a fail-over is not supported (-2999).
#include "com_zarn_rt_backend_zarn_ReconnectMethods.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrreconnect.h"

using namespace zrjbind;

namespace {

const int kBadHandle = -2002;
const int kNotSupported = -2999;

// Reconnect contexts share the handle table under a kind of their own.
const HandleKind kReconnectContext = static_cast<HandleKind>(0x52);

ZrBaseReConnectContext* Context(jint handle) { return Lookup<ZrBaseReConnectContext>(handle, kReconnectContext); }

// Removes the login callback on every path out of _doReconnect.
struct LoginCallbackScope {
  LoginCallbackScope(JNIEnv* e, jobject callback) : env(e) { InstallLoginCallback(env, callback); }
  ~LoginCallbackScope() { InstallLoginCallback(env, nullptr); }
  JNIEnv* env;
};

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1getServerForReconnect(JNIEnv*, jclass,
                                                                                              jint) {
  return nullptr;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(JNIEnv* env, jclass,
                                                                               jint database) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  return IssueHandle(new ZrBaseReConnectContext(base), kReconnectContext);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(JNIEnv*, jclass, jint context) {
  ZrBaseReConnectContext* found = Context(context);
  if (found == nullptr) return;
  ForgetHandle(context);
  delete found;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1doReconnect(JNIEnv* env, jclass,
                                                                                  jstring server,
                                                                                  jboolean reconnectDictionary,
                                                                                  jobject loginCallback,
                                                                                  jint context) {
  ZrBaseReConnectContext* found = Context(context);
  if (found == nullptr || found->base == nullptr) return ThrowRuntimeError(env, kBadHandle, nullptr);
  ZrString name;
  if (JavaStringToNative(env, server, name) == 0) return;
  LoginCallbackScope login(env, loginCallback);
  if (reconnectDictionary) {
    ZrClassDict* dictionary = found->base->GetDictionary();
    const int r = dictionary != nullptr ? dictionary->Reconnect(name) : kBadHandle;
    if (r < 0) return ThrowDatabaseError(env, r, nullptr);
  }
  const int r = found->base->baseReConnect(name, found);
  if (r < 0) ThrowDatabaseError(env, r, nullptr);
}

// The kernel keeps no per-transaction reconnect operations yet: the locks
// and refreshes to restore cannot be queued.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(JNIEnv* env, jclass, jint,
                                                                                   jintArray, jintArray,
                                                                                   jshortArray, jintArray, jint,
                                                                                   jint, jint context) {
  ThrowRuntimeError(env, Context(context) != nullptr ? kNotSupported : kBadHandle, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreObjectWatch(JNIEnv* env, jclass,
                                                                                         jint, jint, jint, jint,
                                                                                         jint, jint, jint) {
  ThrowRuntimeError(env, kNotSupported, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreExtentWatch(JNIEnv* env, jclass,
                                                                                         jstring, jint, jint,
                                                                                         jint) {
  ThrowRuntimeError(env, kNotSupported, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreRootWatch(JNIEnv* env, jclass,
                                                                                       jstring, jint, jint,
                                                                                       jint) {
  ThrowRuntimeError(env, kNotSupported, nullptr);
}

}  // extern "C"
