// The reconnect natives in a Java virtual machine of the test program: the
// context's lifecycle, foreign handles, the server for reconnects (always
// none), and the restores the kernel does not support.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_ReconnectMethods.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrjbind.h"

namespace {

// The environment of the calling thread; the virtual machine is made once
// per process (whichever test file asks first).
JNIEnv* ReconnectEnv() {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jsize count = 0;
  if (JNI_GetCreatedJavaVMs(&vm, 1, &count) == JNI_OK && count == 1) {
    vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    return env;
  }
  static std::string classPath = std::string("-Djava.class.path=") + ZR_JBIND_CLASSPATH;
  JavaVMOption options[2];
  options[0].optionString = classPath.data();
  options[1].optionString = const_cast<char*>("-Xrs");
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = 2;
  args.options = options;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) std::abort();
  return env;
}

// The code of the pending LibraryException (0 without one); cleared.
int TakeCode(JNIEnv* env) {
  jthrowable e = env->ExceptionOccurred();
  if (e == nullptr) return 0;
  env->ExceptionClear();
  jmethodID code = env->GetMethodID(env->GetObjectClass(e), "getCode", "()I");
  if (code == nullptr) {
    env->ExceptionClear();
    return 1;
  }
  return env->CallIntMethod(e, code);
}

class Reconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.path() + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir.path() + "/test.cfg").c_str(), 1);
    env = ReconnectEnv();
    ASSERT_NE(Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr), 0);
    zrjbind::AcquireRuntime();
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(dict.Create(ZrString((dir / "schema").c_str()), 4, 0, nullptr), 0);
      ZrBase base;
      ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(base.Create(ZrString((dir / "db").c_str()), ZrString(""), &dict, nullptr), 0);
      ASSERT_EQ(base.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    zrjbind::ReleaseRuntime();
    db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, env->NewStringUTF("LOCAL"),
                                                              env->NewStringUTF((dir / "db").c_str()), 2, 0,
                                                              nullptr, nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(db, 0) << TakeCode(env);
  }
  void TearDown() override {
    if (db != 0) Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  }

  TempDir dir;
  JNIEnv* env = nullptr;
  jint db = 0;
};

}  // namespace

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
