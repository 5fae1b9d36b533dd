// The natives of ReconnectMethods: a reconnect context kept per database
// from _construct to _destruct, the reconnect of the database (its
// dictionary first when asked) with the login callback installed for the
// call only, and the locks and refreshes recorded per transaction in the
// kernel's context, which the reconnect applies on the new server.
// Restoring watches after a fail-over is not supported (-2999).
#include <algorithm>

#include "com_zarn_rt_backend_zarn_ReconnectMethods.h"
#include "reconnect.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrexcoll.h"
#include "zrjbind.h"
#include "zrobjcodes.h"
#include "zrobjid.h"
#include "zrreconnect.h"
#include "zrtransaction.h"
#include "zrwatch.h"

using namespace zrjbind;

namespace {

// Moves a database to another server and has locks and refreshes redone there. Java constructs a
// context for the database, records references through _restoreLocks, calls _doReconnect and
// destructs the context. Recording just queues operations in the kernel's context, where they wait
// for the reconnect. Beside the kernel's pointers the context keeps the Java handles they came
// from; these are looked up again before the pointers are used, so a database or transaction that
// ended in between is noticed.
const int kBadHandle = -2002;
const int kNotSupported = -2999;

// Gives null for a handle that does not resolve, which the callers must test before they use the
// context.
ReconnectContext* Context(jint handle) { return Lookup<ReconnectContext>(handle, kReconnectContext); }

// Transaction contexts whose Java transaction was destroyed meanwhile go
// before the reconnect would apply their operations in it.
void DropEndedTransactions(ReconnectContext& context) {
  auto& kernel = context.kernel.transactions;
  for (auto it = context.transactions.begin(); it != context.transactions.end();) {
    // Handle 0 means the default transaction and is kept without a lookup. With handles 0, 7 and
    // 9, of which 7 no longer resolves, 0 and 9 stay and the context of 7 leaves both lists.
    if (it->second == 0 || Lookup<ZrTransaction>(it->second, HandleKind::Transaction) != nullptr) {
      ++it;
      continue;
    }
    ZrTxnReConnectContext* ended = it->first;
    // The kernel's list holds the contexts through smart pointers, so erasing the entry releases
    // the context with its operations. After that ended is a bare address, and its pair is dropped
    // next so that no pointer to it stays behind.
    kernel.erase(std::remove_if(kernel.begin(), kernel.end(), [&](const auto& held) { return held.get() == ended; }),
                 kernel.end());
    // erase returns the entry after the removed one, so the loop must not step again here.
    it = context.transactions.erase(it);
  }
}

// Removes the login callback on every path out of _doReconnect.
struct LoginCallbackScope {
  // env is kept because the destructor needs it to take the callback out again. A JNIEnv belongs
  // to its thread, so this may live only as a local of the native call.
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
  // The context gets both the pointer and the handle: the kernel works with the pointer, and
  // comparing the two later shows whether Java has closed the database since.
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  return IssueHandle(new ReconnectContext(base, database), kReconnectContext);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(JNIEnv*, jclass, jint context) {
  ReconnectContext* found = Context(context);
  if (found == nullptr) return;
  // The handle goes before the object, so it cannot lead to freed memory. A second _destruct with
  // the same handle finds nothing and returns.
  ForgetHandle(context);
  // A database closed and freed from Java is not touched by the context.
  if (Lookup<ZrBase>(found->database, HandleKind::Database) != found->kernel.base) found->kernel.base = nullptr;
  // Has to follow the test above, so that the kernel context is destroyed without a pointer to a
  // database already freed.
  delete found;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1doReconnect(JNIEnv* env, jclass,
                                                                                  jstring server,
                                                                                  jboolean reconnectDictionary,
                                                                                  jobject loginCallback,
                                                                                  jint context) {
  ReconnectContext* context_ = Context(context);
  ZrBaseReConnectContext* found = context_ != nullptr ? &context_->kernel : nullptr;
  // Refuses an unknown context, one without a database, and one whose database handle no longer
  // gives the same pointer, before anything has been changed.
  if (found == nullptr || found->base == nullptr ||
      Lookup<ZrBase>(context_->database, HandleKind::Database) != found->base)
    return ThrowRuntimeError(env, kBadHandle, nullptr);
  ZrString name;
  // 0 means the name could not be converted; no callback is installed yet, so there is nothing to
  // undo.
  if (JavaStringToNative(env, server, name) == 0) return;
  // Installed ahead of both reconnects, so a login asked for by the dictionary's server is covered
  // too. The early return below also runs the destructor.
  LoginCallbackScope login(env, loginCallback);
  // A database without a dictionary fails with -2002 when its dictionary was asked for. A failure
  // here returns before the recorded operations or the database's own connection are touched.
  if (reconnectDictionary) {
    ZrClassDict* dictionary = found->base->GetDictionary();
    const int r = dictionary != nullptr ? dictionary->Reconnect(name) : kBadHandle;
    if (r < 0) return ThrowDatabaseError(env, r, nullptr);
  }
  DropEndedTransactions(*context_);
  const int r = found->base->baseReConnect(name, found);
  if (r < 0) ThrowDatabaseError(env, r, nullptr);
}

// Records the references for the next reconnect in the transaction's
// context: to be locked again with the lock mode (stopping at the first
// failure), or, with lock mode 0, to be refreshed.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(
    JNIEnv* env, jclass, jint lockMode, jintArray baseWords, jintArray lowWords, jshortArray highWords,
    jintArray classIds, jint database, jint transaction, jint context) {
  ReconnectContext* found = Context(context);
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  // The context's own database handle decides: a database opened after
  // the context's was closed may sit at its address.
  if (found == nullptr || base == nullptr || database != found->database || base != found->kernel.base)
    return ThrowRuntimeError(env, kBadHandle, nullptr);
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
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
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ThrowDatabaseError(env, ERR_ZR_NO_RESOURCE, base);
  ZrTransactionResourceHandle handle;
  handle = resource;
  ZrOperation* operation = nullptr;
  if (lockMode != 0) {
    const ZrLockSpec lock(static_cast<unsigned short>(lockMode), FLAT);
    operation = new ZrLockOperation(&lock, nullptr, ZrStopOnError);
  } else {
    operation = new ZrFailoverRefreshOperation(nullptr, nullptr, 0, ZrContinueOnError);
  }
  auto* ops = new ZrTxnReConnectOps(handle, operation);
  int r = ops->GetCtrErr();
  for (jsize i = 0; r >= 0 && i < n; ++i) r = ops->GetCollection()->Add(MakeRef(b[i], l[i], static_cast<uint16_t>(h[i]), c[i]));
  if (r < 0) {
    delete ops;
    return ThrowDatabaseError(env, r, base);
  }
  // The kernel finds a transaction's context by the transaction's address:
  // the contexts of transactions destroyed meanwhile go first, so that one
  // made since at the same address gets a context of its own.
  DropEndedTransactions(*found);
  ZrTxnReConnectContext* txn = found->kernel.GetTxnContext(handle, resource, 1);
  txn->AppendOp(ops);
  const bool known = std::any_of(found->transactions.begin(), found->transactions.end(),
                                 [&](const auto& entry) { return entry.first == txn; });
  if (!known) found->transactions.emplace_back(txn, transaction);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreObjectWatch(JNIEnv* env, jclass,
                                                                                         jint, jint, jint, jint,
                                                                                         jint, jint, jint) {
  // Raised whatever the arguments are, so Java learns that the watch was not restored.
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
