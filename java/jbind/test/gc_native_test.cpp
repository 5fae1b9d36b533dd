// The garbage collection native on a database of the collector's tests:
// run inside the virtual machine, it deletes what ZrGC deletes (the
// unreachable objects of the weak class) and keeps the name bindings. The
// database fixture starts and ends the runtime itself, so in a whole run
// the test runs alone in a fresh test program.
#include "../../collect/test/gcfixture.h"
#include "jvmfixture.h"

TEST(GcNative, DeletesTheObjectsTheCollectorWould) {
  if (jbindtest::RanAlone(true)) return;
  gctest::GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(4, 0, 2), 0);
  JNIEnv* env = jvmtest::SharedEnv();
  ASSERT_NE(Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1gc(env, nullptr, env->NewStringUTF("LOCAL"),
                                                     env->NewStringUTF(db.DatabaseName().c_str()), nullptr, nullptr,
                                                     0, nullptr, 0);
  EXPECT_EQ(jvmtest::TakeCode(env), 0);
  EXPECT_EQ(db.Count(100, "Part"), 0);
  EXPECT_EQ(db.Count(102, "ZrName"), 2);
}
