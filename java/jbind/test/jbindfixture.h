// The test programs' Java virtual machine, started once per process with
// the binding's classes, and the reading of the exceptions that the natives
// leave pending.
#ifndef JBINDFIXTURE_H
#define JBINDFIXTURE_H

#include <gtest/gtest.h>
#include <jni.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdlib>
#include <set>
#include <string>

namespace jbindtest {

inline JavaVM*& TheVm() {
  static JavaVM* vm = nullptr;
  return vm;
}

// The environment of the calling thread in the test's virtual machine, made
// by the first test of the process that asks.
inline JNIEnv* Env() {
  JavaVM*& vm = TheVm();
  JNIEnv* env = nullptr;
  if (vm == nullptr) {
    static std::string classPath = std::string("-Djava.class.path=") + ZR_JBIND_CLASSPATH;
    JavaVMOption options[2];
    options[0].optionString = classPath.data();
    options[1].optionString = const_cast<char*>("-Xrs");  // the test program keeps its signals
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = 2;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) std::abort();
    return env;
  }
  vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
  return env;
}

// Runs the current test again alone in a fresh test program, whose result
// is the test's, when `needed` and this is not that fresh program already:
// tests that need a process whose runtime has not started, or that start
// and end the runtime themselves, run this way inside a whole run.
inline bool RanAlone(bool needed) {
  if (!needed || getenv("ZR_JBIND_ALONE") != nullptr) return false;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  setenv("ZR_JBIND_ALONE", "1", 1);
  pid_t pid = 0;
  int status = -1;
  const bool started = posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0;
  unsetenv("ZR_JBIND_ALONE");
  if (!started || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "the fresh test program did not start";
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed alone, status " << status;
  return true;
}

// The pending exception's class name, message, code and first detail;
// cleared.
struct Thrown {
  std::string className, message, context, detail;
  int code = 0;
  bool any = false;
};

inline std::string Text(JNIEnv* env, jstring s) {
  if (s == nullptr) return "<null>";
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out = chars;
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

inline std::string CallText(JNIEnv* env, jobject object, const char* method) {
  jclass cls = env->GetObjectClass(object);
  jmethodID id = env->GetMethodID(cls, method, "()Ljava/lang/String;");
  return Text(env, static_cast<jstring>(env->CallObjectMethod(object, id)));
}

inline Thrown Take(JNIEnv* env) {
  Thrown t;
  jthrowable e = env->ExceptionOccurred();
  if (e == nullptr) return t;
  env->ExceptionClear();
  t.any = true;
  jclass cls = env->GetObjectClass(e);
  jclass classClass = env->FindClass("java/lang/Class");
  t.className = Text(env, static_cast<jstring>(env->CallObjectMethod(
                              cls, env->GetMethodID(classClass, "getName", "()Ljava/lang/String;"))));
  t.message = CallText(env, e, "getMessage");
  jmethodID code = env->GetMethodID(cls, "getCode", "()I");
  if (code != nullptr) {
    t.code = env->CallIntMethod(e, code);
    jobject info = env->CallObjectMethod(
        e, env->GetMethodID(cls, "getNativeErrorInfo", "()Lcom/zarn/rt/db/NativeErrorInfo;"));
    if (info != nullptr) {
      t.context = CallText(env, info, "getContext");
      t.detail = CallText(env, info, "getDetail");
    }
  } else {
    env->ExceptionClear();
  }
  return t;
}

inline jstring J(JNIEnv* env, const std::string& s) { return env->NewStringUTF(s.c_str()); }

// Counts the local references that natives make on `env` and leave behind:
// while it lives, the environment's function table is a copy whose makers
// of strings, arrays, objects and references and whose DeleteLocalRef note
// each reference (the virtual machine grows its local frames without
// complaint, so a native that keeps one per element of a long loop shows
// only here). One watch at a time, on the thread of `env`.
class LocalRefWatch {
 public:
  explicit LocalRefWatch(JNIEnv* env) : env_(env) {
    Real() = env->functions;
    static JNINativeInterface_ table;
    table = *env->functions;
    table.NewString = [](JNIEnv* e, const jchar* s, jsize n) { return Note(Real()->NewString(e, s, n)); };
    table.NewStringUTF = [](JNIEnv* e, const char* s) { return Note(Real()->NewStringUTF(e, s)); };
    table.NewObjectArray = [](JNIEnv* e, jsize n, jclass c, jobject v) {
      return Note(Real()->NewObjectArray(e, n, c, v));
    };
    table.NewIntArray = [](JNIEnv* e, jsize n) { return Note(Real()->NewIntArray(e, n)); };
    table.GetObjectArrayElement = [](JNIEnv* e, jobjectArray a, jsize i) {
      return Note(Real()->GetObjectArrayElement(e, a, i));
    };
    table.NewLocalRef = [](JNIEnv* e, jobject o) { return Note(Real()->NewLocalRef(e, o)); };
    table.FindClass = [](JNIEnv* e, const char* n) { return Note(Real()->FindClass(e, n)); };
    table.GetObjectClass = [](JNIEnv* e, jobject o) { return Note(Real()->GetObjectClass(e, o)); };
    table.NewObjectV = [](JNIEnv* e, jclass c, jmethodID m, va_list a) { return Note(Real()->NewObjectV(e, c, m, a)); };
    table.NewObjectA = [](JNIEnv* e, jclass c, jmethodID m, const jvalue* a) {
      return Note(Real()->NewObjectA(e, c, m, a));
    };
    table.NewObject = &NewObject;
    table.DeleteLocalRef = [](JNIEnv* e, jobject o) {
      Live().erase(o);
      Real()->DeleteLocalRef(e, o);
    };
    Live().clear();
    env->functions = &table;
  }
  ~LocalRefWatch() { env_->functions = Real(); }
  LocalRefWatch(const LocalRefWatch&) = delete;
  LocalRefWatch& operator=(const LocalRefWatch&) = delete;
  // The references made since the watch began and not deleted.
  size_t Left() const { return Live().size(); }

 private:
  static const JNINativeInterface_*& Real() {
    static const JNINativeInterface_* real = nullptr;
    return real;
  }
  static std::set<jobject>& Live() {
    static std::set<jobject> live;
    return live;
  }
  static jobject NewObject(JNIEnv* e, jclass c, jmethodID m, ...) {
    va_list a;
    va_start(a, m);
    jobject made = Note(Real()->NewObjectV(e, c, m, a));
    va_end(a);
    return made;
  }
  template <class T>
  static T Note(T made) {
    if (made != nullptr) Live().insert(made);
    return made;
  }
  JNIEnv* env_;
};

}  // namespace jbindtest

#endif
