// The fixtures of the maintenance and reconnect natives' tests: the Java
// virtual machine of the test program (made once, by whichever test asks
// first), the code of a pending exception, and a runtime over a
// configuration of its own with a dictionary and a database made through
// the kernel, opened through _open.
#ifndef JVMFIXTURE_H
#define JVMFIXTURE_H

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "jbindfixture.h"
#include "zrjbind.h"

namespace jvmtest {


// The environment of the calling thread in the test program's virtual
// machine.
inline JNIEnv* SharedEnv() { return jbindtest::Env(); }

// The code of the pending LibraryException (0 without one); cleared.
inline int TakeCode(JNIEnv* env) {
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

// The message of the pending exception ("" without one); cleared.
inline std::string TakeMessage(JNIEnv* env) {
  jthrowable e = env->ExceptionOccurred();
  if (e == nullptr) return "";
  env->ExceptionClear();
  jmethodID get = env->GetMethodID(env->GetObjectClass(e), "getMessage", "()Ljava/lang/String;");
  auto* text = static_cast<jstring>(env->CallObjectMethod(e, get));
  if (text == nullptr) return "<null>";
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string out = chars;
  env->ReleaseStringUTFChars(text, chars);
  return out;
}

class OpenDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.path() + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir.path() + "/test.cfg").c_str(), 1);
    env = SharedEnv();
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

}  // namespace jvmtest

#endif
