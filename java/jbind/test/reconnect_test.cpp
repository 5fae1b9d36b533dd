// The reconnect natives in a Java virtual machine of the test program: the
// context's lifecycle, foreign handles, the server for reconnects (always
// none), the locks and refreshes queued for the next reconnect, and the
// watch restores that are not supported.
#include "com_zarn_rt_backend_zarn_ReconnectMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "jvmfixture.h"
#include "reconnect.h"
#include "zrexcoll.h"
#include "zrrefer.h"

#include <string>
#include <vector>

using jvmtest::TakeCode;
using Reconnect = jvmtest::OpenDatabase;

// Follows one context handle from construct to destruct: it is looked up while alive, offered
// where it doesn't belong, destroyed twice, and at the end construct itself is refused.
TEST_F(Reconnect, ContextLivesFromConstructToDestruct) {
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0) << TakeCode(env);
  // A lookup needs the right number and the right kind. The same handle value is found under the
  // context's kind and gives null under Database.
  EXPECT_NE(zrjbind::LookupHandle(context, static_cast<zrjbind::HandleKind>(0x52)), nullptr);
  // A context is no database and a database no context.
  EXPECT_EQ(zrjbind::LookupHandle(context, zrjbind::HandleKind::Database), nullptr);
  // The database's handle stands in the context argument here. It is a live handle of the wrong
  // kind, and the native answers it with -2002.
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1doReconnect(env, nullptr, env->NewStringUTF("LOCAL"), JNI_FALSE,
                                                              nullptr, db);
  EXPECT_EQ(TakeCode(env), -2002);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
  // After the destruct the old number finds nothing, so a stale handle reads as null and not as a
  // dangling pointer.
  EXPECT_EQ(zrjbind::LookupHandle(context, static_cast<zrjbind::HandleKind>(0x52)), nullptr);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);  // twice: nothing
  // The 0 says two things: the second destruct raised nothing, and the -2002 from before was
  // already taken by the earlier TakeCode.
  EXPECT_EQ(TakeCode(env), 0);
  // A refused construct returns 0 and also raises an error, so 0 is never a usable context and the
  // callers below check for it first.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, 0), 0);
  EXPECT_EQ(TakeCode(env), -2002);
}

TEST_F(Reconnect, NoServerForReconnectsAndWatchesAreNotRestored) {
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReconnectMethods__1getServerForReconnect(env, nullptr, db), nullptr);
  // Null comes back for an open database and for handle 0 alike, so the answer alone doesn't tell
  // a caller whether the handle was good.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReconnectMethods__1getServerForReconnect(env, nullptr, 0), nullptr);
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0);
  // Context and database are both live here, so the -2999 comes from the watch restore and not
  // from a refused handle. The code is taken after each call, so that each one is checked on its
  // own.
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreObjectWatch(env, nullptr, 1, 2, 3, 4, db, 0, context);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreExtentWatch(env, nullptr, nullptr, db, 0, context);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreRootWatch(env, nullptr, nullptr, db, 0, context);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
}

namespace {

// Builds a Java array from a vector through two JNIEnv member functions, one that makes the array
// and one that fills it, so one helper serves jint and jshort. T is deduced from the setter and
// from the vector and must agree; a bare braced list would not deduce, which is why callers name
// std::vector<jshort> or go through a lambda taking std::vector<jint>.
template <class A, class T>
A Array(JNIEnv* env, A (JNIEnv::*make)(jsize), void (JNIEnv::*set)(A, jsize, jsize, const T*), std::vector<T> v) {
  A a = (env->*make)(static_cast<jsize>(v.size()));
  (env->*set)(a, 0, static_cast<jsize>(v.size()), v.data());
  return a;
}

// The references of a collection, "high:low:class:version,...".
std::string References(const ZrExecutableCollection& collection) {
  std::string text;
  ZrExecutableCollectionIterator at(collection);
  for (at.Reset(); at.IsFinished() == 0; at.Advance()) {
    ZrRef ref;
    // A missing reference, or one that can't be read, ends the text with "?" and stops the walk.
    // The comma is added only after this check, so a failure on the second of two objects gives
    // "0:7:100:0?", which no expected text matches.
    if (at.CurrentReference() == nullptr || at.CurrentReference()->GetZrRef(ref) != 0) return text + "?";
    // The separator goes in front of the second and later entries, so an empty collection gives an
    // empty text.
    if (!text.empty()) text += ",";
    text += std::to_string(ref.id.high) + ":" + std::to_string(ref.id.low) + ":" + std::to_string(ref.classId.number) +
            ":" + std::to_string(ref.classId.version);
  }
  return text;
}

}  // namespace

// Lock mode 0 queues a refresh of the objects, another mode their locks,
// each for its transaction; a foreign context or database is refused.
TEST_F(Reconnect, RestoreLocksQueuesLocksOrRefreshes) {
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0);
  auto ints = [&](std::vector<jint> v) { return Array(env, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion, v); };
  jshortArray highs = Array(env, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion, std::vector<jshort>{0, 0});
  // The four arrays are parallel, one element per object, and the transaction handle is 0. The two
  // objects come out below as "0:7:100:0" and "0:8:100:0".
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 0, ints({0, 0}), ints({7, 8}), highs,
                                                               ints({100, 100}), db, 0, context);
  EXPECT_EQ(TakeCode(env), 0);
  // The class word packs the version above the low 16 bits: (2 << 16) | 100 is 131172 and is read
  // back as class 100, version 2. The shorts array still has two elements for one object, so
  // longer arrays are accepted.
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 3, ints({0}), ints({9}), highs,
                                                               ints({(2 << 16) | 100}), db, 0, context);
  EXPECT_EQ(TakeCode(env), 0);
  // This pointer is borrowed from the handle and is good only until the destruct at the end of the
  // test.
  auto* held = static_cast<zrjbind::ReconnectContext*>(zrjbind::LookupHandle(context, zrjbind::kReconnectContext));
  ASSERT_NE(held, nullptr);
  // Both went to the context of the database's transaction, in order.
  ASSERT_EQ(held->kernel.transactions.size(), 1u);
  const auto& ops = held->kernel.transactions[0]->ops;
  ASSERT_EQ(ops.size(), 2u);
  // The casts tell the two kinds of operation apart. Mode 0 became a refresh with no lock spec
  // that continues on an error; mode 3 became a lock that carries the mode in its spec and stops
  // on an error.
  auto* refresh = dynamic_cast<ZrFailoverRefreshOperation*>(ops[0]->GetOperation());
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(refresh->GetLockSpec(), nullptr);
  EXPECT_EQ(refresh->GetErrorBehavior(), ZrContinueOnError);
  EXPECT_EQ(References(*ops[0]->GetCollection()), "0:7:100:0,0:8:100:0");
  auto* lock = dynamic_cast<ZrLockOperation*>(ops[1]->GetOperation());
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(lock->GetLockSpec(), nullptr);
  EXPECT_EQ(lock->GetLockSpec()->GetMode(), 3);
  EXPECT_EQ(lock->GetWatchSpec(), nullptr);
  EXPECT_EQ(lock->GetErrorBehavior(), ZrStopOnError);
  EXPECT_EQ(References(*ops[1]->GetCollection()), "0:9:100:2");
  // Arrays shorter than the base words: refused, nothing queued.
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 3, ints({0, 0, 0}), ints({1}), highs,
                                                               ints({100}), db, 0, context);
  EXPECT_EQ(TakeCode(env), -2002);
  // The first array sets the count: three objects against one or two elements in the others. The
  // queue still holds two operations, so a refused call leaves no partial one behind.
  EXPECT_EQ(held->kernel.transactions[0]->ops.size(), 2u);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                                               db, 0, db);
  EXPECT_EQ(TakeCode(env), -2002);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
}

// The reconnect runs on the kernel's context with what was recorded; the
// context of a transaction destroyed from Java goes first, the database's
// own transaction's stays. A local database does not reconnect (-2993).
TEST_F(Reconnect, AReconnectDropsTheRecordsOfDestroyedTransactions) {
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0);
  auto ints = [&](std::vector<jint> v) { return Array(env, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion, v); };
  jshortArray highs = Array(env, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion, std::vector<jshort>{0});
  const jint tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(
      env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0, nullptr, 0, JNI_FALSE,
      JNI_FALSE);
  ASSERT_NE(tx, 0) << TakeCode(env);
  // The transaction's lock is recorded first and the database's own refresh second, so their
  // contexts sit at index 0 and 1. Objects 5 and 6 tell the records apart later.
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 3, ints({0}), ints({5}), highs,
                                                               ints({100}), db, tx, context);
  ASSERT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 0, ints({0}), ints({6}), highs,
                                                               ints({100}), db, 0, context);
  ASSERT_EQ(TakeCode(env), 0);
  auto* held = static_cast<zrjbind::ReconnectContext*>(zrjbind::LookupHandle(context, zrjbind::kReconnectContext));
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->kernel.transactions.size(), 2u);
  // The raw pointer is kept because the index won't last: once the first context is dropped, this
  // one moves from index 1 to 0 while the object itself stays where it is.
  ZrTxnReConnectContext* own = held->kernel.transactions[1].get();
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1doReconnect(env, nullptr, env->NewStringUTF("LOCAL"), JNI_FALSE,
                                                              nullptr, context);
  // The reconnect fails, yet the record of the destroyed transaction is gone afterwards. The
  // clearing does not depend on a reconnect that succeeds.
  EXPECT_EQ(TakeCode(env), -2993);
  ASSERT_EQ(held->kernel.transactions.size(), 1u);
  // Comparing the address shows that the survivor is the same context and not a new one, and its
  // operation still names object 6.
  EXPECT_EQ(held->kernel.transactions[0].get(), own);
  EXPECT_EQ(References(*own->ops[0]->GetCollection()), "0:6:100:0");
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
}

// A context of a database that was closed refuses another database opened
// after it, also one at the same address (which the allocator tends to
// give it): the context's own database handle decides.
TEST_F(Reconnect, AContextRefusesADatabaseOpenedAfterItsOwnClosed) {
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0);
  // Only the database is closed. The context's handle outlives it and is still found further down.
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  // The new handle replaces the fixture's db, so the calls below pass a database that is open, at
  // the same path as before.
  db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, env->NewStringUTF("LOCAL"),
                                                            env->NewStringUTF((dir / "db").c_str()), 2, 0, nullptr,
                                                            nullptr, nullptr, 0, nullptr, 0);
  ASSERT_NE(db, 0) << TakeCode(env);
  auto ints = [&](std::vector<jint> v) { return Array(env, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion, v); };
  jshortArray highs = Array(env, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion, std::vector<jshort>{0});
  // Both handles are live and of the right kind, so the -2002 can only come from the context
  // belonging to another database.
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 3, ints({0}), ints({5}), highs,
                                                               ints({100}), db, 0, context);
  EXPECT_EQ(TakeCode(env), -2002);
  auto* held = static_cast<zrjbind::ReconnectContext*>(zrjbind::LookupHandle(context, zrjbind::kReconnectContext));
  ASSERT_NE(held, nullptr);
  // The refusal comes without a trace: not even an empty transaction context is left in the list.
  EXPECT_TRUE(held->kernel.transactions.empty());
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
}

// A transaction destroyed from Java and a new one at its address (the
// allocator tends to give it; up to 32 are made to find one there): the new
// transaction's records go to a context of its own and stay through the
// reconnect, which drops those of the destroyed one (found by the address,
// they went with them).
TEST_F(Reconnect, ANewTransactionDoesNotTakeTheRecordsOfADestroyedOne) {
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0);
  auto ints = [&](std::vector<jint> v) { return Array(env, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion, v); };
  jshortArray highs = Array(env, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion, std::vector<jshort>{0});
  auto construct = [&] {
    return Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE,
                                                                        JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0,
                                                                        nullptr, 0, JNI_FALSE, JNI_FALSE);
  };
  // Turns a transaction handle into the address of its object, which lets the test see when an
  // address is used again.
  auto at = [](jint tx) { return zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction); };
  const jint first = construct();
  ASSERT_NE(first, 0) << TakeCode(env);
  // After the destruct below this pointer serves only for comparison and must not be dereferenced.
  const ZrTransaction* firstAt = at(first);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 3, ints({0}), ints({5}), highs,
                                                               ints({100}), db, first, context);
  ASSERT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, first);
  std::vector<jint> made;
  // Stops at the first transaction that lands on the old address, or after 32. The empty check has
  // to come first, since back() on an empty vector is undefined. Those made so far stay alive, so
  // each new one must take a different block.
  for (int i = 0; i < 32 && (made.empty() || at(made.back()) != firstAt); ++i) {
    made.push_back(construct());
    ASSERT_NE(made.back(), 0) << TakeCode(env);
  }
  // The last one made is the one that matched. If none did, the test goes on with the last of the
  // 32 and expects the same outcome.
  const jint second = made.back();
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 0, ints({0}), ints({6}), highs,
                                                               ints({100}), db, second, context);
  ASSERT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1doReconnect(env, nullptr, env->NewStringUTF("LOCAL"), JNI_FALSE,
                                                              nullptr, context);
  EXPECT_EQ(TakeCode(env), -2993);
  auto* held = static_cast<zrjbind::ReconnectContext*>(zrjbind::LookupHandle(context, zrjbind::kReconnectContext));
  ASSERT_NE(held, nullptr);
  // One context with one operation on object 6 is left. Had the second record joined the first
  // one's context, object 5 would still be there or both would be gone.
  ASSERT_EQ(held->kernel.transactions.size(), 1u);
  ASSERT_EQ(held->kernel.transactions[0]->ops.size(), 1u);
  EXPECT_EQ(References(*held->kernel.transactions[0]->ops[0]->GetCollection()), "0:6:100:0");
  // The first transaction is not in this list, as it was destroyed before the loop; these are the
  // ones still alive.
  for (const jint tx : made) Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
}
