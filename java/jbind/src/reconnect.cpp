// The natives of ReconnectMethods: a reconnect context kept per database
// from _construct to _destruct, the reconnect of the database (its
// dictionary first when asked) with the login callback installed for the
// call only, and the locks and refreshes queued per transaction that the
// reconnect applies again once the database stands on its new server.
// Restoring watches after a fail-over is not supported (-2999).
#include <vector>

#include "com_zarn_rt_backend_zarn_ReconnectMethods.h"
#include "reconnect.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrreconnect.h"
#include "zrtransaction.h"

using namespace zrjbind;

namespace {

const int kBadHandle = -2002;
const int kNotSupported = -2999;

const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

ReconnectContext* Context(jint handle) { return Lookup<ReconnectContext>(handle, kReconnectContext); }

// The queued operations on the reconnected base, in queue order, each in
// its transaction: a lock mode takes the lock again, a refresh loads the
// object anew. The first failure is the answer; the queue is emptied.
int ApplyQueued(ReconnectContext& context) {
  int answer = 0;
  for (const RestoreOperation& op : context.queued) {
    auto* transaction = Lookup<ZrTransaction>(op.transaction, HandleKind::Transaction);
    if (op.transaction != 0 && transaction == nullptr) continue;
    TransactionScope scope(transaction);
    const ZrLockSpec lock(op.lockMode, FLAT);
    for (const ZrRef& ref : op.refs) {
      ZrOnDemand od(ref, context.kernel.base, transaction);
      int r = 0;
      if (!op.refresh) {
        r = od.Lock(&lock, UnchangedWatch());
      } else {
        ZrObject* object = nullptr;
        r = od.Get(object, nullptr, nullptr, 0);
        if (r >= 0 && object != nullptr) {
          r = object->Refresh(nullptr, nullptr);
          od.Unget(object, nullptr, nullptr);
        }
      }
      if (r < 0 && answer == 0) answer = r;
    }
  }
  context.queued.clear();
  return answer;
}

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
  return IssueHandle(new ReconnectContext(base), kReconnectContext);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(JNIEnv*, jclass, jint context) {
  ReconnectContext* found = Context(context);
  if (found == nullptr) return;
  ForgetHandle(context);
  delete found;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1doReconnect(JNIEnv* env, jclass,
                                                                                  jstring server,
                                                                                  jboolean reconnectDictionary,
                                                                                  jobject loginCallback,
                                                                                  jint context) {
  ReconnectContext* context_ = Context(context);
  ZrBaseReConnectContext* found = context_ != nullptr ? &context_->kernel : nullptr;
  if (found == nullptr || found->base == nullptr) return ThrowRuntimeError(env, kBadHandle, nullptr);
  ZrString name;
  if (JavaStringToNative(env, server, name) == 0) return;
  LoginCallbackScope login(env, loginCallback);
  if (reconnectDictionary) {
    ZrClassDict* dictionary = found->base->GetDictionary();
    const int r = dictionary != nullptr ? dictionary->Reconnect(name) : kBadHandle;
    if (r < 0) return ThrowDatabaseError(env, r, nullptr);
  }
  int r = found->base->baseReConnect(name, found);
  if (r >= 0) r = ApplyQueued(*context_);
  if (r < 0) ThrowDatabaseError(env, r, nullptr);
}

// Queues the references of the transaction for the next reconnect: to be
// locked again with the lock mode, or, with lock mode 0, to be refreshed.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(
    JNIEnv* env, jclass, jint lockMode, jintArray baseWords, jintArray lowWords, jshortArray highWords,
    jintArray classIds, jint database, jint transaction, jint context) {
  ReconnectContext* found = Context(context);
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (found == nullptr || base == nullptr) return ThrowRuntimeError(env, kBadHandle, nullptr);
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  RestoreOperation op;
  op.transaction = transaction;
  op.refresh = lockMode == 0;
  op.lockMode = static_cast<unsigned short>(lockMode);
  const jsize n = baseWords != nullptr ? env->GetArrayLength(baseWords) : 0;
  if (n > 0 && (lowWords == nullptr || highWords == nullptr || classIds == nullptr ||
                env->GetArrayLength(lowWords) < n || env->GetArrayLength(highWords) < n ||
                env->GetArrayLength(classIds) < n))
    return ThrowDatabaseError(env, kBadHandle, base);
  std::vector<jint> b(static_cast<size_t>(n)), l(static_cast<size_t>(n)), c(static_cast<size_t>(n));
  std::vector<jshort> h(static_cast<size_t>(n));
  if (n > 0) {
    env->GetIntArrayRegion(baseWords, 0, n, b.data());
    env->GetIntArrayRegion(lowWords, 0, n, l.data());
    env->GetShortArrayRegion(highWords, 0, n, h.data());
    env->GetIntArrayRegion(classIds, 0, n, c.data());
  }
  for (jsize i = 0; i < n; ++i) op.refs.push_back(MakeRef(b[i], l[i], static_cast<uint16_t>(h[i]), c[i]));
  found->queued.push_back(std::move(op));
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
