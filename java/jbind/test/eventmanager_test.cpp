// The event manager natives on an open database: a root name that no
// named root has, object and extent watches set and removed, and progress
// bindings with and without a Java object.
#include "com_zarn_rt_backend_zarn_EventManagerMethods.h"
#include "jvmfixture.h"

using jvmtest::TakeCode;
using EventManager = jvmtest::OpenDatabase;

namespace {

jobject Recorder(JNIEnv* env) {
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  return env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), env->NewStringUTF("u"));
}

}  // namespace

TEST_F(EventManager, AnUnknownRootNameFailsTheRootWatch) {
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchRoot(env, nullptr, Recorder(env), 1,
                                                                          env->NewStringUTF("nobody"), db),
            0);
  EXPECT_LT(TakeCode(env), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchRoot(env, nullptr, Recorder(env), 1,
                                                                          env->NewStringUTF("nobody"), 0),
            0);
  EXPECT_EQ(TakeCode(env), -2002);
}

TEST_F(EventManager, WatchesAreSetAndRemoved) {
  const jint watch =
      Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchObject(env, nullptr, Recorder(env), 1, 0, 1, 0, 1, db);
  ASSERT_NE(watch, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, watch);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, watch);  // gone
  EXPECT_EQ(TakeCode(env), -2002);
  // An extent of a class the dictionary does not have.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchExtent(env, nullptr, Recorder(env), 1,
                                                                            env->NewStringUTF("NoSuchClass"), nullptr,
                                                                            db),
            0);
  EXPECT_EQ(jvmtest::TakeMessage(env), "Could not find Korvex class name for NoSuchClass");
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1beginBulkUnwatch(env, nullptr, 0);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1endBulkUnwatch(env, nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
}

TEST_F(EventManager, ProgressBindingsInstallAndRemoveTheirCallbacks) {
  // Without a Java object nothing is installed, and nothing removed.
  const jint none = Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(env, nullptr, nullptr, db, 0);
  ASSERT_NE(none, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unprogress(env, nullptr, none);
  EXPECT_EQ(TakeCode(env), 0);
  const jint bound = Java_com_zarn_rt_backend_zarn_EventManagerMethods__1progress(env, nullptr, Recorder(env), db, 0);
  ASSERT_NE(bound, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress(env, nullptr, bound);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1delProgress(env, nullptr, bound);
  EXPECT_EQ(TakeCode(env), -2002);
}
