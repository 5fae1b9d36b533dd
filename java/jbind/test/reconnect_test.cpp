// The reconnect natives in a Java virtual machine of the test program: the
// context's lifecycle, foreign handles, the server for reconnects (always
// none), and the restores the kernel does not support.
#include "com_zarn_rt_backend_zarn_ReconnectMethods.h"
#include "jvmfixture.h"

using jvmtest::TakeCode;
using Reconnect = jvmtest::OpenDatabase;

TEST_F(Reconnect, ContextLivesFromConstructToDestruct) {
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0) << TakeCode(env);
  EXPECT_NE(zrjbind::LookupHandle(context, static_cast<zrjbind::HandleKind>(0x52)), nullptr);
  // A context is no database and a database no context.
  EXPECT_EQ(zrjbind::LookupHandle(context, zrjbind::HandleKind::Database), nullptr);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1doReconnect(env, nullptr, env->NewStringUTF("LOCAL"), JNI_FALSE,
                                                              nullptr, db);
  EXPECT_EQ(TakeCode(env), -2002);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
  EXPECT_EQ(zrjbind::LookupHandle(context, static_cast<zrjbind::HandleKind>(0x52)), nullptr);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);  // twice: nothing
  EXPECT_EQ(TakeCode(env), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, 0), 0);
  EXPECT_EQ(TakeCode(env), -2002);
}

TEST_F(Reconnect, NoServerForReconnectsAndWatchesAreNotRestored) {
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReconnectMethods__1getServerForReconnect(env, nullptr, db), nullptr);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReconnectMethods__1getServerForReconnect(env, nullptr, 0), nullptr);
  const jint context = Java_com_zarn_rt_backend_zarn_ReconnectMethods__1construct(env, nullptr, db);
  ASSERT_NE(context, 0);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreObjectWatch(env, nullptr, 1, 2, 3, 4, db, 0, context);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreExtentWatch(env, nullptr, nullptr, db, 0, context);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreRootWatch(env, nullptr, nullptr, db, 0, context);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1restoreLocks(env, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                                               db, 0, context);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_ReconnectMethods__1destruct(env, nullptr, context);
}
