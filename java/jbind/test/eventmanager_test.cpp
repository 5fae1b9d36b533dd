// The event manager natives on an open database: a root name that no
// named root has, object and extent watches set and removed, and progress
// bindings with and without a Java object.
#include <functional>

#include "com_zarn_rt_backend_zarn_EventManagerMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "jvmfixture.h"

using jvmtest::TakeCode;
using EventManager = jvmtest::OpenDatabase;

namespace {

// The recorder comes back as a local reference of the current JNI frame and nothing else here
// holds it, so the caller decides how long it lives: CollectedAfter drops it together with its own
// frame, the other tests just leave it.
jobject Recorder(JNIEnv* env) {
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  return env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), env->NewStringUTF("u"));
}

// Binds a new recorder with `bind` and hands the handle to `release`, the
// recorder's only local reference gone with its frame; whether the
// collector could take the recorder afterwards (a reference that a
// binding still holds keeps it).
bool CollectedAfter(JNIEnv* env, const std::function<jint(jobject)>& bind, const std::function<void(jint)>& release) {
  // The frame gathers the local references made until PopLocalFrame, also those that bind or
  // release may leave behind. One left over would keep the recorder reachable and make the answer
  // false whatever the binding did.
  env->PushLocalFrame(16);
  jobject recorder = Recorder(env);
  jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
  // The weak reference allows asking for the recorder later without keeping it alive.
  jobject weak = env->NewObject(weakClass, env->GetMethodID(weakClass, "<init>", "(Ljava/lang/Object;)V"), recorder);
  const jint handle = bind(recorder);
  EXPECT_NE(handle, 0) << TakeCode(env);
  release(handle);
  // The release must raise nothing. TakeCode gives 0 when no exception is pending and clears the
  // one it reports, so each check sees only what came after the previous one.
  EXPECT_EQ(TakeCode(env), 0);
  // Popping frees the frame's references and returns a new reference to the weak object in the
  // outer frame. The old value of `weak` dies with the frame, hence the assignment to the same
  // variable.
  weak = env->PopLocalFrame(weak);
  jclass system = env->FindClass("java/lang/System");
  jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
  jmethodID get = env->GetMethodID(env->GetObjectClass(weak), "get", "()Ljava/lang/Object;");
  bool collected = false;
  // System.gc is only a request, so it is repeated up to five times. A collected recorder ends the
  // loop at once; a kept one costs all five rounds.
  for (int round = 0; round < 5 && !collected; ++round) {
    env->CallStaticVoidMethod(system, gc);
    jobject held = env->CallObjectMethod(weak, get);
    collected = held == nullptr;
    // get() returns a strong reference. Left in place, it would itself keep the recorder alive
    // through the next round.
    if (held != nullptr) env->DeleteLocalRef(held);
  }
  env->DeleteLocalRef(weak);
  return collected;
}

}  // namespace

TEST_F(EventManager, ReleasedBindingsLetTheirJavaCallbacksGo) {
  // After the callback and a 1 come the object's base 0, low 1 and high 0, then the class value 1
  // and the database.
  auto watch = [&](jobject callback) {
    return Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchObject(env, nullptr, callback, 1, 0, 1, 0, 1, db);
  };
  // The last argument is the transaction; 0 binds outside any.
  auto progress = [&](jobject callback) {
    return Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(env, nullptr, callback, db, 0);
  };
  // The handle of the "kept" case has to leave its lambda, because that case releases nothing
  // while CollectedAfter runs.
  jint kept = 0;
  // The "kept" row is the control: its recorder must survive. Without it, the four rows expecting
  // true would also pass if a binding never held its callback at all.
  const struct {
    const char* how;
    std::function<jint(jobject)> bind;
    std::function<void(jint)> release;
    bool collected;
  } cases[] = {
      {"kept", watch, [&](jint h) { kept = h; }, false},
      {"_unwatch", watch, [&](jint h) { Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, h); },
       true},
      {"_delWatch", watch,
       [&](jint h) { Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delWatch(env, nullptr, h); }, true},
      {"_unprogress", progress,
       [&](jint h) { Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unprogress(env, nullptr, h); }, true},
      {"_delProgress", progress,
       [&](jint h) { Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress(env, nullptr, h); }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CollectedAfter(env, c.bind, c.release), c.collected) << c.how;
  // The control's binding is still alive after the loop and is ended here, again without an
  // exception.
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, kept);
  EXPECT_EQ(TakeCode(env), 0);
}

TEST_F(EventManager, AnUnknownRootNameFailsTheRootWatch) {
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchRoot(env, nullptr, Recorder(env), 1,
                                                                          env->NewStringUTF("nobody"), db),
            0);
  // With a valid database only the sign of the code is checked; the call below, with database
  // handle 0, must give exactly -2002.
  EXPECT_LT(TakeCode(env), 0);
  // The name is unknown here too, so -2002 shows that the missing database is what gets reported.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchRoot(env, nullptr, Recorder(env), 1,
                                                                          env->NewStringUTF("nobody"), 0),
            0);
  EXPECT_EQ(TakeCode(env), -2002);
}

TEST_F(EventManager, WatchesAreSetAndRemoved) {
  // A handle of 0 means no watch was set, and the rest of the test needs one, hence the ASSERT
  // below.
  const jint watch =
      Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchObject(env, nullptr, Recorder(env), 1, 0, 1, 0, 1, db);
  ASSERT_NE(watch, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, watch);
  EXPECT_EQ(TakeCode(env), 0);
  // A handle serves for one release. The second finds nothing under it and raises -2002 instead of
  // passing silently.
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, watch);  // gone
  EXPECT_EQ(TakeCode(env), -2002);
  // An extent of a class the dictionary does not have.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchExtent(env, nullptr, Recorder(env), 1,
                                                                            env->NewStringUTF("NoSuchClass"), nullptr,
                                                                            db),
            0);
  EXPECT_EQ(jvmtest::TakeMessage(env), "Could not find Korvex class name for NoSuchClass");
  // A bulk bracket with no unwatch between its two calls must raise nothing.
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1beginBulkUnwatch(env, nullptr, 0);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1endBulkUnwatch(env, nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
}

TEST_F(EventManager, ProgressBindingsInstallAndRemoveTheirCallbacks) {
  // Without a Java object nothing is installed, and nothing removed.
  const jint none = Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(env, nullptr, nullptr, db, 0);
  // Even with a null callback the native returns a handle, which has to be released like any
  // other.
  ASSERT_NE(none, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unprogress(env, nullptr, none);
  EXPECT_EQ(TakeCode(env), 0);
  const jint bound = Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(env, nullptr, Recorder(env), db, 0);
  ASSERT_NE(bound, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress(env, nullptr, bound);
  EXPECT_EQ(TakeCode(env), 0);
  // _delProgress consumes the handle just as _unwatch does, so repeating it gives -2002.
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress(env, nullptr, bound);
  EXPECT_EQ(TakeCode(env), -2002);
}

// Closing a database ends the watch and progress bindings made on it: their
// Java callbacks can be collected from then on, and a later release of
// their handles frees what is left without touching the closed database.
TEST_F(EventManager, ClosingTheDatabaseEndsItsBindings) {
  // The path of the database that the cases below close and open again.
  const std::string name = dir / "db";
  // Does nothing while a database is open. The first case thus uses the one already open, and each
  // later case, finding db at 0 after the previous close, opens the same path again before it
  // binds.
  auto reopen = [&] {
    if (db != 0) return;
    db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, env->NewStringUTF("LOCAL"),
                                                              env->NewStringUTF(name.c_str()), 2, 0, nullptr,
                                                              nullptr, nullptr, 0, nullptr, 0);
  };
  // Setting db to 0 is what tells reopen that a new open is needed; the closed handle must not be
  // passed on.
  auto close = [&] {
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
    db = 0;
  };
  auto object = [&](jobject callback) {
    reopen();
    return Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchObject(env, nullptr, callback, 1, 0, 1, 0, 1, db);
  };
  // Unlike "NoSuchClass" above, "java.lang.Object" with "ZrJava" names an extent that can be
  // watched, so no class has to be defined for this case.
  auto extent = [&](jobject callback) {
    reopen();
    return Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchExtent(
        env, nullptr, callback, 1, env->NewStringUTF("java.lang.Object"), env->NewStringUTF("ZrJava"), db);
  };
  auto progress = [&](jobject callback) {
    reopen();
    return Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(env, nullptr, callback, db, 0);
  };
  using Release = void (*)(JNIEnv*, jclass, jint);
  // The natives that release share one signature, so a plain function pointer is enough here; the
  // binds capture db and need std::function.
  const struct {
    const char* how;
    std::function<jint(jobject)> bind;
    Release release;
  } cases[] = {
      {"object, _unwatch", object, Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch},
      {"object, _delWatch", object, Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delWatch},
      {"extent, _unwatch", extent, Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch},
      {"extent, _delWatch", extent, Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delWatch},
      {"progress, _unprogress", progress, Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unprogress},
      {"progress, _delProgress", progress, Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress},
  };
  for (const auto& c : cases) {
    jint handle = 0;
    // What CollectedAfter takes as the release is the close alone; the case's own release native
    // has not run yet. A collected recorder therefore proves that closing dropped the callback.
    // The bind lambda also copies the handle out for the calls below.
    const bool collected = CollectedAfter(
        env, [&](jobject callback) { return handle = c.bind(callback); }, [&](jint) { close(); });
    EXPECT_TRUE(collected) << c.how;
    // The handle outlives the database: its first release succeeds, and only the second gives
    // -2002.
    c.release(env, nullptr, handle);
    EXPECT_EQ(TakeCode(env), 0) << c.how;
    c.release(env, nullptr, handle);  // gone
    EXPECT_EQ(TakeCode(env), -2002) << c.how;
  }
}

// A progress binding made in a transaction ends with that transaction: the
// callbacks it installed go while the transaction still exists, and a
// later release of its handle touches neither the destroyed transaction
// nor its database part.
TEST_F(EventManager, DestroyingTheTransactionEndsItsProgressBinding) {
  using Release = void (*)(JNIEnv*, jclass, jint);
  const struct {
    const char* how;
    Release release;
  } cases[] = {
      {"_unprogress", Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unprogress},
      {"_delProgress", Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress},
  };
  for (const auto& c : cases) {
    // Each case builds its own transaction, since the release step destroys it. The database stays
    // open throughout, so only the end of the transaction can end the binding.
    const jint tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(
        env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0, nullptr, 0,
        JNI_FALSE, JNI_FALSE);
    ASSERT_NE(tx, 0) << TakeCode(env);
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
    ASSERT_EQ(TakeCode(env), 0);
    jint handle = 0;
    // As in the test above, the release native is held back: abort and destruct stand in for it,
    // and the recorder must be collectable after them alone.
    const bool collected = CollectedAfter(
        env,
        [&](jobject callback) {
          return handle = Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(env, nullptr, callback, db, tx);
        },
        [&](jint) {
          // The transaction was begun, so it is aborted before it is destroyed.
          Java_com_zarn_rt_backend_zarn_TransactionMethods__1abort(env, nullptr, tx);
          Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
        });
    EXPECT_TRUE(collected) << c.how;
    // The binding's handle is still known after its transaction is gone, and can be released
    // exactly once.
    c.release(env, nullptr, handle);
    EXPECT_EQ(TakeCode(env), 0) << c.how;
    c.release(env, nullptr, handle);  // gone
    EXPECT_EQ(TakeCode(env), -2002) << c.how;
  }
}
