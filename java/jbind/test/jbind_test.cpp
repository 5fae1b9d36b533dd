// The binding's natives in a real Java virtual machine started by the test
// program: the runtime's start, databases created, opened, closed and
// deleted in a temporary directory, transactions, kernel failures as Java
// exceptions, string conversion at the limits, handles that the table did
// not issue, and the callbacks into Java. The runtime, once started, stays
// for the process: the tests of its first start run alone in a fresh test
// program when it has started already.
#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jbindfixture.h"
#include "com_zarn_rt_backend_zarn_CollectionMethods.h"
#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrjbind.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrtls.h"
#include "zrwatch.h"
#include "zrtransaction.h"
#include "zrallset.h"
#include "zruser.h"

#ifdef ZR_SANITIZED
// The virtual machine handles its own signals and keeps memory to the end.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1";
}
#endif

namespace {

using namespace jbindtest;
JavaVM*& vm = TheVm();


// The runtime over a configuration of its own in a fresh directory.
class Jbind : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.path() + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir.path() + "/test.cfg").c_str(), 1);
    env = Env();
    ASSERT_NE(Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr), 0);
  }

  jint Open(const std::string& name, jint mode = 2, jobject login = nullptr) {
    return Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, name), mode, 0,
                                                               login, nullptr, nullptr, 0, nullptr, 0);
  }
  // A Java login callback that answers with the user name and password.
  jobject Login(const char* user, const char* password) {
    jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
    if (cls == nullptr) return nullptr;
    jobject login = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), J(env, user));
    env->SetObjectField(login, env->GetFieldID(cls, "password", "Ljava/lang/String;"), J(env, password));
    return login;
  }
  void Close(jint handle) { Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, handle); }

  // A dictionary without databases, made through the kernel.
  void CreateDictionary() {
    zrjbind::AcquireRuntime();
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    zrjbind::ReleaseRuntime();
  }

  void CreateThroughJava(const std::string& name, jboolean oneFile) {
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1create(env, nullptr, J(env, "LOCAL"), J(env, dictName), nullptr,
                                                           0, nullptr, J(env, name), 0, oneFile, nullptr, 0, nullptr,
                                                           0);
  }

  // A dictionary and a database in it, made through the kernel.
  void CreateDatabase() {
    zrjbind::AcquireRuntime();
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
      ZrBase base;
      ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr), 0);
      ASSERT_EQ(base.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    zrjbind::ReleaseRuntime();
  }

  // Tests of the runtime's first start need a program whose runtime has not
  // started.
  bool RanInAFreshProgram() {
    return jbindtest::RanAlone(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1initZarnDone(env, nullptr));
  }

  jint Construct(jint db) {
    return Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(env, nullptr, db, 0, nullptr, -1, -1,
                                                                       JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_FALSE,
                                                                       nullptr, 0, nullptr, 0, JNI_FALSE, JNI_FALSE);
  }

  // A new database open in `db` with a transaction `tx` (not begun) and
  // `count` objects stored and committed through it, their references in
  // `refs`.
  void OpenWithObjects(int count, jint& db, jint& tx, std::vector<ZrRef>& refs);
  // One object stored as above, the transaction begun and the object
  // loaded with a link of the test's own that keeps it loaded.
  void OpenWithHeldObject(jint& db, jint& tx, ZrRef& ref, ZrObject*& held);
  // Gives the test's link of `held` back.
  void LetGo(jint tx, ZrObject* held);
  // Commits and ends the transaction and closes the database.
  void CommitAndClose(jint db, jint tx);

  TempDir dir;
  JNIEnv* env = nullptr;
  std::string dictName = dir / "schema";
  std::string dbName = dir / "db";
};

}  // namespace

// The version, the one start of the runtime over two opens one after the
// other, and the runtime still started after the last close.
TEST_F(Jbind, TwoOpensStartTheRuntimeOnceAndItStaysStarted) {
  if (RanInAFreshProgram()) return;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_Library__1getVersionAsNumber(env, nullptr), 90523);
  const std::string version = Text(env, Java_com_zarn_rt_backend_zarn_Library__1getVersionAsString(env, nullptr));
  EXPECT_EQ(version.rfind("Korvex Java ODMG Binding Runtime9.523\nKernel: ", 0), 0u) << version;
  EXPECT_NE(version.find("\nCommunications: "), std::string::npos);
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1initZarnDone(env, nullptr));
  CreateDatabase();
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1initZarnDone(env, nullptr));
  EXPECT_TRUE(zrjbind::LastStartHadLanguageBinding());  // "languageBinding" = "10" at the first start
  for (int round = 0; round < 2; ++round) {
    const jint db = Open(dbName);
    Thrown t = Take(env);
    ASSERT_NE(db, 0) << t.className << ": " << t.message;
    EXPECT_EQ(zrjbind::UserCount(), 1);
    EXPECT_FALSE(zrjbind::LastStartHadLanguageBinding());
    Close(db);
    t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    EXPECT_EQ(zrjbind::UserCount(), 0);
  }
  EXPECT_EQ(zrjbind::RuntimeStarts(), 1);
  EXPECT_EQ(ZrBase::ZARN()->GetStartCount(), 1);  // InitZARN ran once
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1initZarnDone(env, nullptr));
}

// A database created, opened, used in a transaction, closed and deleted;
// opening it again finds nothing.
TEST_F(Jbind, DatabaseLifecycleWithATransaction) {
  CreateDatabase();
  const jint db = Open(dbName);
  ASSERT_NE(db, 0) << Take(env).message;
  const std::string name = Text(env, Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseProperty(env, nullptr, db, 0));
  EXPECT_NE(name, "");
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseProperty(env, nullptr, db, 7)), "");
  jintArray created = env->NewIntArray(6);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getCreationTime(env, nullptr, db, created);
  EXPECT_FALSE(Take(env).any);
  jint stamp[6];
  env->GetIntArrayRegion(created, 0, 6, stamp);
  EXPECT_GE(stamp[0], 2000);
  const jint tx = Construct(db);
  ASSERT_NE(tx, 0) << Take(env).message;
  ZrTransaction* before = ZrBase::ZARN()->CurrentTransaction();
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), before);  // the previous one is back
  const jlong id = Java_com_zarn_rt_backend_zarn_TransactionMethods__1assignNewObjectId(env, nullptr, db, tx);
  EXPECT_FALSE(Take(env).any);
  EXPECT_NE(id, 0);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Close(db);
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1delete(env, nullptr, J(env, "LOCAL"), J(env, dbName), nullptr,
                                                         nullptr, 0, nullptr, 0);
  Thrown t = Take(env);
  EXPECT_FALSE(t.any) << t.className << ": " << t.message;
  EXPECT_EQ(Open(dbName), 0);
  EXPECT_EQ(Take(env).code, -2031);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// The transaction current when a native begins comes back at its end only
// while it exists: with the default transaction of a database current (as
// the program that embeds the binding may make it), the database's close,
// which deletes the database and that transaction, leaves none current; a
// transaction of the program's own that outlives the close comes back.
TEST_F(Jbind, ACloseLeavesNoDeletedTransactionCurrent) {
  CreateDatabase();
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "the program's own transaction" : "the database's default transaction");
    const jint db = Open(dbName);
    ASSERT_NE(db, 0) << Take(env).message;
    ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
    ASSERT_NE(base, nullptr);
    std::unique_ptr<ZrTransaction> mine(own ? new ZrTransaction() : nullptr);
    ZrTransaction* current = own ? mine.get() : base->GetDefaultTransaction();
    ASSERT_NE(current, nullptr);
    ZrTransaction* before = ZrBase::ZARN()->SetCurrentTransaction(current);
    Close(db);
    EXPECT_FALSE(Take(env).any);
    if (own)
      EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), current);
    else
      EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), nullptr);
    ZrBase::ZARN()->SetCurrentTransaction(before);
  }
}

// A missing local database: DatabaseNotFoundException with -2031, the
// detail describing the configuration and the database, the user count as
// before.
TEST_F(Jbind, OpeningAMissingDatabaseThrowsDatabaseNotFound) {
  EXPECT_EQ(Open(dir / "missing"), 0);
  Thrown t = Take(env);
  ASSERT_TRUE(t.any);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.DatabaseNotFoundException");
  EXPECT_EQ(t.code, -2031);
  EXPECT_NE(t.message.find(" (-2031)"), std::string::npos) << t.message;
  EXPECT_EQ(t.context.rfind("ClientConfig='", 0), 0u) << t.context;
  EXPECT_NE(t.context.find(",Database='"), std::string::npos) << t.context;
  EXPECT_EQ(zrjbind::UserCount(), 0);
  // The details were consumed: a second failure carries none of the first.
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_TransactionMethods__1getErrorString(env, nullptr, -2031)),
            t.message);
}

// Handles the table did not issue, or issued for another kind, raise Java
// exceptions; _close of 0 only releases the user.
TEST_F(Jbind, ForeignHandlesRaiseJavaExceptions) {
  CreateDatabase();
  const jint db = Open(dbName);
  ASSERT_NE(db, 0);
  const jint tx = Construct(db);
  ASSERT_NE(tx, 0);
  jintArray stamp = env->NewIntArray(6);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"unknown database", [&] { Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getCreationTime(env, nullptr, 77777, stamp); }, nullptr},
      {"transaction as database", [&] { Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getCreationTime(env, nullptr, tx, stamp); }, nullptr},
      {"database as transaction", [&] { Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, db); }, nullptr},
      {"transaction closed as database", [&] { Close(tx); }, nullptr},
      {"dictionary of a transaction", [&] { Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getDictionary(env, nullptr, tx); }, "Unexpected C++ null pointer."},
      {"property of nothing", [&] { Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseProperty(env, nullptr, 0, 0); }, "Unexpected C++ null pointer"},
      {"threads of nothing", [&] { Java_com_zarn_rt_backend_zarn_DatabaseMethods__1adjustServerThreads(env, nullptr, 77777, 1); }, "Unexpected C++ null pointer"},
  };
  for (const Case& c : cases) {
    c.call();
    Thrown t = Take(env);
    EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryRuntimeException") << c.what;
    if (c.message != nullptr)
      EXPECT_EQ(t.message, c.message) << c.what;
    else
      EXPECT_EQ(t.code, -2002) << c.what;
  }
  EXPECT_EQ(zrjbind::UserCount(), 1);  // nothing was released
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Close(db);
  EXPECT_EQ(zrjbind::UserCount(), 0);
  zrjbind::AcquireRuntime();
  Close(0);
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(zrjbind::UserCount(), 0);
  Close(0);  // never below 0
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// The string limits: 32,767 characters are refused with the text and the
// target kept; 32,766 go through; an 8-bit string of 40,000 characters
// reads back whole.
TEST_F(Jbind, StringsAtTheLimits) {
  ZrString target("kept");
  jstring tooLong = J(env, std::string(32767, 'x'));
  EXPECT_EQ(zrjbind::JavaStringToUnicode(env, tooLong, target), 0);
  Thrown t = Take(env);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryRuntimeException");
  EXPECT_EQ(t.message, "Korvex can only handle strings with length less than 32767 characters !!");
  EXPECT_STREQ(target.StrGet(), "kept");
  // 32,766 characters go through in code set 1; the kernel's 16-bit string
  // holds 32,765 at most, so the 16-bit form refuses 32,766 instead of
  // overflowing it.
  std::u16string longest(32766, u'\u00e9');
  longest[0] = u'A';
  jstring fits = env->NewString(reinterpret_cast<const jchar*>(longest.data()), 32766);
  ZrString native;
  ASSERT_EQ(zrjbind::JavaStringToNative(env, fits, native), 1);
  EXPECT_EQ(native.Len(), 32766);
  EXPECT_EQ(native.GetCodeSet(), 1);
  jstring back = zrjbind::ZrStringToJava(env, native);
  ASSERT_EQ(env->GetStringLength(back), 32766);
  EXPECT_EQ(Text(env, back), Text(env, fits));
  ZrString wide("kept");
  EXPECT_EQ(zrjbind::JavaStringToUnicode(env, fits, wide), 0);
  EXPECT_EQ(Take(env).className, "com.zarn.rt.backend.zarn.LibraryRuntimeException");
  EXPECT_STREQ(wide.StrGet(), "kept");
  jstring widest = env->NewString(reinterpret_cast<const jchar*>(longest.data()), 32765);
  ASSERT_EQ(zrjbind::JavaStringToUnicode(env, widest, wide), 1);
  EXPECT_EQ(wide.Len(), 32765);
  EXPECT_EQ(Text(env, zrjbind::ZrStringToJava(env, wide)), Text(env, widest));
  std::string eight(40000, 'k');
  eight[39999] = 'z';
  ZrString wide8(eight.c_str(), static_cast<unsigned short>(eight.size()));
  ASSERT_EQ(wide8.Len(), 40000);
  jstring whole = zrjbind::ZrStringToJava(env, wide8);
  EXPECT_EQ(Text(env, whole), eight);
  // Null and empty strings.
  ZrString null;
  EXPECT_EQ(zrjbind::JavaStringToUnicode(env, nullptr, null), 1);
  EXPECT_TRUE(zrjbind::ZrStringToJavaOrNull(env, null, 0) == nullptr);
  EXPECT_EQ(Text(env, zrjbind::ZrStringToJavaOrNull(env, null, 1)), "");
  ZrString empty;
  EXPECT_EQ(zrjbind::JavaStringToUnicode(env, J(env, ""), empty), 1);
  EXPECT_FALSE(empty.IsNullValue());
  EXPECT_EQ(Text(env, zrjbind::ZrStringToJavaOrNull(env, empty, 0)), "");
  // A Java long of -1 is both words with every bit set.
  const ZrInt64 all = zrjbind::JavaToInt64(-1);
  EXPECT_EQ(all.GetLow(), 0xFFFFFFFFu);
  EXPECT_EQ(all.GetHigh(), -1);
  EXPECT_EQ(zrjbind::Int64ToJava(all), -1);
}

// A watch notification reaches Java with the class value version << 16 +
// number; a progress report gives Java's answer back.
TEST_F(Jbind, WatchAndProgressCallbacksReachJava) {
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  ASSERT_NE(cls, nullptr);
  jobject callback = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), J(env, "u"));
  zrjbind::DispatchWatch(callback, ZrRef(ZrObjId(7, 8, 9), 0, ZrClassId(120, 3)), 4);
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "classValue", "I")), 196728);
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "base", "I")), 7);
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "low", "I")), 8);
  EXPECT_EQ(env->GetShortField(callback, env->GetFieldID(cls, "high", "S")), 9);
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "event", "I")), 4);
  EXPECT_EQ(zrjbind::DispatchProgress(callback, 1, 2, ZrString("one"), ZrString("two"), 3), 6);
  EXPECT_EQ(Text(env, static_cast<jstring>(env->GetObjectField(callback, env->GetFieldID(cls, "text2", "Ljava/lang/String;")))), "two");
  // A kernel thread attaches for the call and stays attached.
  jobject global = env->NewGlobalRef(callback);
  jint stayed = -1, watcher = -1;
  std::thread([global, &stayed] {
    zrjbind::DispatchWatch(global, ZrRef(ZrObjId(0, 1, 0), 0, ZrClassId(1, 0)), 1);
    JNIEnv* e = nullptr;
    stayed = vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_10);
    vm->DetachCurrentThread();
  }).join();
  EXPECT_EQ(stayed, JNI_OK);
  // The asynchronous watcher thread detaches after each call.
  std::thread([global, &watcher] {
    ZrTLS::GetThreadLocalStorage()->asyncWatcher = 1;
    zrjbind::DispatchWatch(global, ZrRef(ZrObjId(0, 2, 0), 0, ZrClassId(1, 0)), 1);
    JNIEnv* e = nullptr;
    watcher = vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_10);
  }).join();
  EXPECT_EQ(watcher, JNI_EDETACHED);
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "calls", "I")), 4);
}

namespace {

// A watch notification and a progress report to one Java callback object.
struct Dispatch {
  const char* callback;
  std::function<void()> dispatch;
};
std::vector<Dispatch> Dispatches(jobject global) {
  return {{"watch", [global] { zrjbind::DispatchWatch(global, ZrRef(ZrObjId(0, 1, 0), 0, ZrClassId(1, 0)), 1); }},
          {"progress", [global] { zrjbind::DispatchProgress(global, 1, 0, ZrString(""), ZrString(""), 0); }}};
}

}  // namespace

// A kernel thread that a watch or progress callback attached leaves the
// virtual machine when it ends: the machine's count of live threads is
// back where it was (a thread left attached would stay in it for good).
TEST_F(Jbind, KernelThreadsAttachedForCallbacksLeaveTheMachineAtTheirEnd) {
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  ASSERT_NE(cls, nullptr);
  jobject global = env->NewGlobalRef(
      env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), J(env, "u")));
  jclass factory = env->FindClass("java/lang/management/ManagementFactory");
  jobject threads = env->CallStaticObjectMethod(
      factory, env->GetStaticMethodID(factory, "getThreadMXBean", "()Ljava/lang/management/ThreadMXBean;"));
  ASSERT_NE(threads, nullptr);
  jmethodID count = env->GetMethodID(env->GetObjectClass(threads), "getThreadCount", "()I");
  const std::vector<Dispatch> cases = Dispatches(global);
  for (const auto& c : cases) {
    const jint before = env->CallIntMethod(threads, count);
    jint during = -1;
    std::thread([&c, &during] {
      c.dispatch();
      JNIEnv* e = nullptr;
      during = vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_10);
    }).join();
    EXPECT_EQ(during, JNI_OK) << c.callback;  // attached for the thread's life
    EXPECT_EQ(env->CallIntMethod(threads, count), before) << c.callback;
  }
  EXPECT_EQ(env->GetIntField(global, env->GetFieldID(cls, "calls", "I")), 2);
  env->DeleteGlobalRef(global);
}

// A callback that throws: on a Java thread its exception is left to the
// native's caller and no later callback of the thread calls Java past it;
// on a kernel thread, which no Java caller waits on, it is cleared, and the
// thread's next callback reaches Java again.
TEST_F(Jbind, AThrowingCallbackStopsItsJavaThreadAndNotAKernelThread) {
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  ASSERT_NE(cls, nullptr);
  jobject callback = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), J(env, "u"));
  env->SetBooleanField(callback, env->GetFieldID(cls, "fail", "Z"), JNI_TRUE);
  jfieldID calls = env->GetFieldID(cls, "calls", "I");
  for (int report = 0; report < 2; ++report)
    EXPECT_EQ(zrjbind::DispatchProgress(callback, 1, 2, ZrString("one"), ZrString("two"), 3), 0) << report;
  Thrown t = Take(env);
  EXPECT_EQ(t.message, "progress callback failed");
  EXPECT_EQ(env->GetIntField(callback, calls), 1);
  jobject global = env->NewGlobalRef(callback);
  const std::vector<Dispatch> cases = Dispatches(global);
  for (const auto& c : cases) {
    const jint before = env->GetIntField(global, calls);
    bool pending = true;
    std::thread([&c, &pending] {
      c.dispatch();
      c.dispatch();
      JNIEnv* e = nullptr;
      vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_10);
      pending = e == nullptr || e->ExceptionCheck();
    }).join();
    EXPECT_FALSE(pending) << c.callback;
    EXPECT_EQ(env->GetIntField(global, calls), before + 2) << c.callback;
  }
  env->DeleteGlobalRef(global);
}

// Two threads with login callbacks of their own, asked at the same time,
// each get their own user name; without one the kernel's function answers.
TEST_F(Jbind, LoginCallbacksServeTheirOwnThread) {
  zrjbind::AcquireRuntime();
  auto ask = [](const char* user, std::string* got, std::atomic<int>* ready) {
    JNIEnv* e = Env();
    jclass cls = e->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
    jobject cb = e->NewObject(cls, e->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), e->NewStringUTF(user));
    zrjbind::InstallLoginCallback(e, cb);
    ++*ready;
    while (ready->load() < 2) std::this_thread::yield();
    ZrString name, password;
    const int answer = ZrBase::ZARN()->CallLoginFunc(name, password, 0, nullptr);
    *got = std::to_string(answer) + ":" + name.StrGet() + ":" + password.StrGet();
    zrjbind::InstallLoginCallback(e, nullptr);
    vm->DetachCurrentThread();
  };
  std::string first, second;
  std::atomic<int> ready{0};
  std::thread a(ask, "alice", &first, &ready), b(ask, "bob", &second, &ready);
  a.join();
  b.join();
  EXPECT_EQ(first, "1:alice:pw-alice");
  EXPECT_EQ(second, "1:bob:pw-bob");
  ZrString name, password;
  EXPECT_EQ(ZrBase::ZARN()->CallLoginFunc(name, password, 0, nullptr), 2);  // no callback here: cancelled
  zrjbind::ReleaseRuntime();
}

// A login information that throws for the user name ends the question
// there: the exception is the caller's, the password is not asked for
// past it, and the kernel's login is cancelled.
TEST_F(Jbind, ALoginThatThrowsIsAskedNoFurther) {
  zrjbind::AcquireRuntime();
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/FailingLogin");
  ASSERT_NE(cls, nullptr);
  jobject login = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
  jfieldID asked = env->GetFieldID(cls, "passwordAsked", "I");
  ZrString name, password;
  EXPECT_FALSE(zrjbind::AskJavaLogin(env, login, name, password));
  EXPECT_EQ(Take(env).message, "no user name");
  zrjbind::InstallLoginCallback(env, login);
  EXPECT_EQ(ZrBase::ZARN()->CallLoginFunc(name, password, 0, nullptr), 2);
  zrjbind::InstallLoginCallback(env, nullptr);
  EXPECT_EQ(Take(env).message, "no user name");
  EXPECT_EQ(env->GetIntField(login, asked), 0);
  zrjbind::ReleaseRuntime();
}

// Every native restores the thread's previous current transaction, also
// after throwing.
TEST_F(Jbind, NativesRestoreThePreviousTransactionAfterThrowing) {
  CreateDatabase();
  const jint db = Open(dbName);
  ASSERT_NE(db, 0);
  const jint tx = Construct(db);
  ASSERT_NE(tx, 0);
  ZrTransaction mine;
  ZrTransaction* before = ZrBase::ZARN()->SetCurrentTransaction(&mine);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);  // not begun
  Thrown t = Take(env);
  EXPECT_TRUE(t.any);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryRuntimeException");
  EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), &mine);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1setLock(env, nullptr, 0, 999999, 0, 100, db, tx, 1);
  Take(env);
  EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), &mine);
  EXPECT_EQ(Open(dir / "missing"), 0);
  EXPECT_EQ(Take(env).code, -2031);
  EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), &mine);
  ZrBase::ZARN()->SetCurrentTransaction(before);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Close(db);
}

namespace {

// Stores `count` parameter sets (a persistent class of the kernel's own) in
// the binding's transaction and gives their references.
std::vector<ZrRef> StoreObjects(JNIEnv* env, jint db, jint tx, int count) {
  std::vector<ZrRef> refs;
  ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  ZrTransaction* transaction = zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  {
    zrjbind::TransactionScope scope(transaction);
    for (int i = 0; i < count; ++i) {
      auto* object = new ZrParameterSet;
      if (object->Assign(base, transaction) < 0 || object->Store(FLAT, nullptr, nullptr) < 0) break;
      ZrRef ref;
      refs.push_back(object->GetRef(ref));
      object->Forget(nullptr, nullptr);
    }
  }
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  return refs;
}

// A watch on the environment's function table under which the next
// NewIntArray fails as in a virtual machine out of memory (null, with an
// OutOfMemoryError pending).
class FailingResultArray {
 public:
  explicit FailingResultArray(JNIEnv* env) : env_(env) {
    Real() = env->functions;
    static JNINativeInterface_ table;
    table = *env->functions;
    table.NewIntArray = [](JNIEnv* e, jsize) -> jintArray {
      Real()->ThrowNew(e, Real()->FindClass(e, "java/lang/OutOfMemoryError"), "the test's failure");
      return nullptr;
    };
    env->functions = &table;
  }
  ~FailingResultArray() { env_->functions = Real(); }
  FailingResultArray(const FailingResultArray&) = delete;
  FailingResultArray& operator=(const FailingResultArray&) = delete;

 private:
  static const JNINativeInterface_*& Real() {
    static const JNINativeInterface_* real = nullptr;
    return real;
  }
  JNIEnv* env_;
};

// _getAll of the references: their base, low, high and class words as the
// four Java arrays; with `failResult`, the native's array of handles cannot
// be made.
jintArray GetAll(JNIEnv* env, const std::vector<ZrRef>& refs, jint db, jint tx, bool failResult = false) {
  const auto n = static_cast<jsize>(refs.size());
  std::vector<jint> bases(n), lows(n), classes(n);
  std::vector<jshort> highs(n);
  for (jsize i = 0; i < n; ++i) {
    bases[i] = static_cast<jint>(refs[i].id.base);
    lows[i] = static_cast<jint>(refs[i].id.low);
    highs[i] = static_cast<jshort>(refs[i].id.high);
    classes[i] = static_cast<jint>((refs[i].classId.version << 16) | refs[i].classId.number);
  }
  jintArray jb = env->NewIntArray(n), jl = env->NewIntArray(n), jc = env->NewIntArray(n);
  jshortArray jh = env->NewShortArray(n);
  env->SetIntArrayRegion(jb, 0, n, bases.data());
  env->SetIntArrayRegion(jl, 0, n, lows.data());
  env->SetShortArrayRegion(jh, 0, n, highs.data());
  env->SetIntArrayRegion(jc, 0, n, classes.data());
  if (failResult) {
    FailingResultArray failing(env);
    return Java_com_zarn_rt_backend_zarn_TransactionMethods__1getAll(env, nullptr, jb, jl, jh, jc, db, tx);
  }
  return Java_com_zarn_rt_backend_zarn_TransactionMethods__1getAll(env, nullptr, jb, jl, jh, jc, db, tx);
}

void Jbind::OpenWithObjects(int count, jint& db, jint& tx, std::vector<ZrRef>& refs) {
  CreateDatabase();
  db = Open(dbName);
  ASSERT_NE(db, 0);
  tx = Construct(db);
  ASSERT_NE(tx, 0);
  refs = StoreObjects(env, db, tx, count);
  const Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  ASSERT_EQ(refs.size(), static_cast<size_t>(count));
}

void Jbind::OpenWithHeldObject(jint& db, jint& tx, ZrRef& ref, ZrObject*& held) {
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(OpenWithObjects(1, db, tx, refs));
  ref = refs[0];
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  ZrTransaction* transaction = zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction);
  zrjbind::TransactionScope scope(transaction);
  ZrOnDemand od(ref, base, transaction);
  held = nullptr;
  ASSERT_EQ(od.Get(held, nullptr, nullptr, 0), 0);
  ASSERT_NE(held, nullptr);
}

void Jbind::LetGo(jint tx, ZrObject* held) {
  zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
  held->Forget(nullptr, nullptr);
}

void Jbind::CommitAndClose(jint db, jint tx) {
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  Take(env);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Close(db);
}

}  // namespace

// 250 references, one of them to a missing object, are loaded in batches;
// the missing one gives 0 and no exception; the handles are released.
TEST_F(Jbind, GetAllLoadsByReferenceAndGivesZeroForAMissingObject) {
  jint db = 0, tx = 0;
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(OpenWithObjects(249, db, tx, refs));
  ZrRef missing = refs[0];
  missing.id.low += 100000;
  refs.insert(refs.begin() + 170, missing);
  const jsize n = 250;
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  jintArray handles = GetAll(env, refs, db, tx);
  const Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.className << ": " << t.message;
  ASSERT_NE(handles, nullptr);
  ASSERT_EQ(env->GetArrayLength(handles), n);
  std::vector<jint> got(n);
  env->GetIntArrayRegion(handles, 0, n, got.data());
  for (jsize i = 0; i < n; ++i) {
    if (i == 170) {
      EXPECT_EQ(got[i], 0);
      continue;
    }
    ASSERT_NE(got[i], 0) << i;
    auto* object = zrjbind::Lookup<ZrObject>(got[i], zrjbind::HandleKind::Object);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetObjectId().low, refs[i].id.low);
  }
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(env, nullptr, handles, db, tx);
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(zrjbind::Lookup<ZrObject>(got[0], zrjbind::HandleKind::Object), nullptr);  // the handles are gone
  CommitAndClose(db, tx);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// A _getAll that fails after its batches (its array of handles cannot be
// made) gives back every handle it issued and every link its loads took:
// Java receives none of them. An object that had its handle before keeps
// it.
TEST_F(Jbind, AFailedGetAllLeavesNoObjectHeld) {
  jint db = 0, tx = 0;
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(OpenWithObjects(250, db, tx, refs));
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  // The test holds each object, so that its links can be read after.
  ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  ZrTransaction* transaction = zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction);
  std::vector<ZrObject*> held(refs.size(), nullptr);
  {
    zrjbind::TransactionScope scope(transaction);
    for (size_t i = 0; i < refs.size(); ++i) {
      ZrOnDemand od(refs[i], base, transaction);
      ASSERT_EQ(od.Get(held[i], nullptr, nullptr, 0), 0) << i;
    }
  }
  // One object with its handle from before.
  jintArray before = GetAll(env, {refs[120]}, db, tx);
  ASSERT_FALSE(Take(env).any);
  ASSERT_NE(before, nullptr);
  std::vector<uint32_t> links(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) links[i] = held[i]->GetLinkCount();
  EXPECT_EQ(GetAll(env, refs, db, tx, true), nullptr);
  const Thrown t = Take(env);
  EXPECT_EQ(t.className, "java.lang.OutOfMemoryError");
  EXPECT_EQ(t.message, "Java virtual machine running out of memory");
  for (size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(held[i]->GetLinkCount(), links[i]) << i;
    if (i == 120)
      EXPECT_NE(zrjbind::HandleOf(held[i], zrjbind::HandleKind::Object), 0);
    else
      EXPECT_EQ(zrjbind::HandleOf(held[i], zrjbind::HandleKind::Object), 0) << i;
  }
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(env, nullptr, before, db, tx);
  EXPECT_FALSE(Take(env).any);
  {
    zrjbind::TransactionScope scope(transaction);
    for (ZrObject* object : held) object->Forget(nullptr, nullptr);
  }
  CommitAndClose(db, tx);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// Loads from a large object space (every object of the call held by its
// handle, more than the space keeps in the processor's caches): a second
// call over the references in another order, with one repeated and one
// missing reference, gives each object's handle of the first call, 0 for
// the missing one, and each object has one link for its handle.
TEST_F(Jbind, GetAllFromALargeObjectSpaceGivesTheHandlesHeld) {
  jint db = 0, tx = 0;
  std::vector<ZrRef> refs;
  ASSERT_NO_FATAL_FAILURE(OpenWithObjects(2500, db, tx, refs));
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  jintArray first = GetAll(env, refs, db, tx);
  ASSERT_FALSE(Take(env).any);
  ASSERT_NE(first, nullptr);
  std::vector<jint> held(refs.size());
  env->GetIntArrayRegion(first, 0, static_cast<jsize>(refs.size()), held.data());
  std::vector<ZrRef> again(refs.rbegin(), refs.rend());
  ZrRef missing = refs[0];
  missing.id.low += 100000;
  again.insert(again.begin() + 150, missing);
  again.insert(again.begin() + 1200, refs[7]);
  jintArray second = GetAll(env, again, db, tx);
  ASSERT_FALSE(Take(env).any);
  ASSERT_NE(second, nullptr);
  std::vector<jint> got(again.size());
  env->GetIntArrayRegion(second, 0, static_cast<jsize>(again.size()), got.data());
  for (size_t i = 0; i < again.size(); ++i) {
    if (i == 150) {
      EXPECT_EQ(got[i], 0);
      continue;
    }
    const size_t at = i == 1200 ? 7 : refs.size() - 1 - (i < 150 ? i : i < 1200 ? i - 1 : i - 2);
    ASSERT_EQ(got[i], held[at]) << i;
    auto* object = zrjbind::Lookup<ZrObject>(got[i], zrjbind::HandleKind::Object);
    ASSERT_NE(object, nullptr) << i;
    EXPECT_EQ(object->GetObjectId().low, refs[at].id.low) << i;
    EXPECT_EQ(object->GetLinkCount(), 1u) << i;
  }
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(env, nullptr, second, db, tx);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(env, nullptr, first, db, tx);
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(zrjbind::Lookup<ZrObject>(held[0], zrjbind::HandleKind::Object), nullptr);
  CommitAndClose(db, tx);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// A handle holds one link of its object: loads of an object that already
// has a handle (twice in one call, again in a later call) give the same
// number and no further link, and the release gives the handle's link back,
// so that the object's links are what they were before the loads.
TEST_F(Jbind, ReleasedHandlesGiveTheirLinksBack) {
  jint db = 0, tx = 0;
  ZrRef ref;
  ZrObject* held = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithHeldObject(db, tx, ref, held));
  const uint32_t before = held->GetLinkCount();
  const std::vector<ZrRef> twice = {ref, ref};
  for (int round = 0; round < 3; ++round) {
    jintArray first = GetAll(env, twice, db, tx);
    jintArray second = GetAll(env, twice, db, tx);
    ASSERT_FALSE(Take(env).any);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    jint one[2], two[2];
    env->GetIntArrayRegion(first, 0, 2, one);
    env->GetIntArrayRegion(second, 0, 2, two);
    ASSERT_NE(one[0], 0);
    EXPECT_EQ(one[1], one[0]) << round;
    EXPECT_EQ(two[0], one[0]) << round;
    EXPECT_EQ(zrjbind::Lookup<ZrObject>(one[0], zrjbind::HandleKind::Object), held);
    EXPECT_EQ(held->GetLinkCount(), before + 1) << round;
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(env, nullptr, first, db, tx);
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(env, nullptr, second, db, tx);
    ASSERT_FALSE(Take(env).any);
    EXPECT_EQ(held->GetLinkCount(), before) << round;
    EXPECT_EQ(zrjbind::Lookup<ZrObject>(one[0], zrjbind::HandleKind::Object), nullptr);
  }
  LetGo(tx, held);
  CommitAndClose(db, tx);
}

// Loading one element of a set again gives the handle it has and no further
// link, also after the object came by reference: forgetting the element
// once gives the handle's link back and ends the handle.
TEST_F(Jbind, ElementsLoadedAgainHoldOneLinkForTheirHandle) {
  jint db = 0, tx = 0;
  ZrRef ref;
  ZrObject* held = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithHeldObject(db, tx, ref, held));
  const uint32_t before = held->GetLinkCount();
  const jint cls = static_cast<jint>((static_cast<uint32_t>(ref.classId.version) << 16) | ref.classId.number);
  const jint set = Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, cls);
  Thrown t = Take(env);
  ASSERT_NE(set, 0) << t.message;
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(
      env, nullptr, tx, static_cast<jint>(ref.id.base), static_cast<jint>(ref.id.low), ref.id.high, cls, set);
  ASSERT_FALSE(Take(env).any);
  auto load = [&] {
    return Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElementAt(env, nullptr, tx, env->NewIntArray(4), set,
                                                                          0, JNI_TRUE);
  };
  const struct {
    const char* what;
    std::function<jint()> first;
  } cases[] = {
      {"two loads of the element", load},
      {"a load by reference, then of the element", [&] {
         jintArray got = GetAll(env, {ref}, db, tx);
         jint handle = 0;
         if (got != nullptr) env->GetIntArrayRegion(got, 0, 1, &handle);
         return handle;
       }},
  };
  for (const auto& c : cases) {
    const jint first = c.first();
    const jint second = load();
    t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    ASSERT_NE(first, 0) << c.what;
    EXPECT_EQ(second, first) << c.what;
    EXPECT_EQ(held->GetLinkCount(), before + 1) << c.what;
    Java_com_zarn_rt_backend_zarn_CollectionMethods__1forgetElement(env, nullptr, tx, second);
    ASSERT_FALSE(Take(env).any) << c.what;
    EXPECT_EQ(held->GetLinkCount(), before) << c.what;
    EXPECT_EQ(zrjbind::Lookup<ZrObject>(first, zrjbind::HandleKind::Object), nullptr) << c.what;
  }
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, tx, set);
  LetGo(tx, held);
  CommitAndClose(db, tx);
}

// A write lock held by one transaction refuses another's with
// LockNotGrantedException; the same code from a database-level rule is a
// LibraryException.
TEST_F(Jbind, ALockHeldElsewhereThrowsLockNotGranted) {
  CreateDatabase();
  const jint db = Open(dbName);
  ASSERT_NE(db, 0);
  const jint first = Construct(db);
  const jint second = Construct(db);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  std::vector<ZrRef> refs = StoreObjects(env, db, first, 1);
  ASSERT_EQ(refs.size(), 1u);
  const ZrRef& r = refs[0];
  const jint cls = static_cast<jint>((r.classId.version << 16) | r.classId.number);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, first);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, second);
  Take(env);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1setLock(env, nullptr, r.id.base, r.id.low, r.id.high, cls, db,
                                                             first, WRITEvWRITE);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1setLock(env, nullptr, r.id.base, r.id.low, r.id.high, cls, db,
                                                             second, WRITEvWRITE);
  t = Take(env);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LockNotGrantedException") << t.message;
  EXPECT_TRUE(t.code == -2040 || t.code == -2041) << t.code;
  EXPECT_NE(t.message.find(" ZrRef:"), std::string::npos) << t.message;
  // An unlock of what the transaction does not hold: the runtime rule, no
  // reference in the details.
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1unsetLock(env, nullptr, r.id.base, r.id.low, r.id.high, cls, db,
                                                               second, WRITEvWRITE);
  t = Take(env);
  EXPECT_EQ(t.code, -2045) << t.message;
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryRuntimeException");
  EXPECT_EQ(t.context.find(std::to_string(r.id.low) + "#"), std::string::npos) << t.context;
  zrjbind::ThrowDatabaseError(env, -2040, nullptr);
  EXPECT_EQ(Take(env).className, "com.zarn.rt.backend.zarn.LibraryException");
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1abort(env, nullptr, second);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1abort(env, nullptr, first);
  Take(env);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, second);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, first);
  Close(db);
}

// _create through a dictionary that does not exist fails with the
// dictionary's code and holds no user afterwards; descriptors of a wrong
// count fail the open with -2002.
TEST_F(Jbind, CreateAndOpenFailuresLeaveNoUser) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1create(env, nullptr, J(env, "LOCAL"), J(env, dir / "nodict"),
                                                         nullptr, 0, nullptr, J(env, dbName), 0, JNI_TRUE, nullptr, 0,
                                                         nullptr, 0);
  Thrown t = Take(env);
  EXPECT_TRUE(t.any);
  EXPECT_LT(t.code, 0);
  EXPECT_EQ(zrjbind::UserCount(), 0);
  CreateDatabase();
  jintArray two = env->NewIntArray(2);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, dbName), 2, 0,
                                                                 nullptr, two, nullptr, 0, nullptr, 0),
            0);
  t = Take(env);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryException");
  EXPECT_EQ(t.code, -2002);
  EXPECT_EQ(zrjbind::UserCount(), 0);
  // {0, 0, 0} opens without any security module.
  jintArray none = env->NewIntArray(3);
  const jint db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, dbName), 2,
                                                                      0, nullptr, none, nullptr, 0, nullptr, 0);
  EXPECT_NE(db, 0) << Take(env).message;
  Close(db);
}

// _create makes a database of a real dictionary; it opens through _open
// with that dictionary, and a second _create of the same name fails with
// -2035 and leaves the first one as it was.
TEST_F(Jbind, CreateMakesADatabaseOfARealDictionary) {
  CreateDictionary();
  CreateThroughJava(dbName, JNI_FALSE);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.code << " " << t.message;
  EXPECT_EQ(zrjbind::UserCount(), 0);
  struct stat info {};
  ASSERT_EQ(stat(dbName.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  jint db = Open(dbName);
  ASSERT_NE(db, 0) << Take(env).message;
  EXPECT_NE(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getDictionary(env, nullptr, db), 0);
  EXPECT_FALSE(Take(env).any);
  Close(db);
  EXPECT_FALSE(Take(env).any);

  CreateThroughJava(dbName, JNI_FALSE);
  t = Take(env);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryException");
  EXPECT_EQ(t.code, -2035) << t.message;
  EXPECT_EQ(zrjbind::UserCount(), 0);
  db = Open(dbName);
  EXPECT_NE(db, 0) << Take(env).message;
  Close(db);
}

// The password transform gives the same text for the same password;
// authorisation stays off for "Enable" and without "admPassword" fails
// with -2306.
TEST_F(Jbind, PasswordsAndAuthorisationSettings) {
  const std::string once = Text(env, Java_com_zarn_rt_backend_zarn_DatabaseMethods__1encryptPassword(env, nullptr, J(env, "secret")));
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_DatabaseMethods__1encryptPassword(env, nullptr, J(env, "secret"))), once);
  EXPECT_NE(once, "secret");
  CreateDatabase();
  jclass stringClass = env->FindClass("java/lang/String");
  auto pairs = [&](std::initializer_list<const char*> texts) {
    jobjectArray a = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
    jsize i = 0;
    for (const char* s : texts) env->SetObjectArrayElement(a, i++, J(env, s));
    return a;
  };
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1userAuthorization(
      env, nullptr, J(env, "LOCAL"), J(env, dbName), nullptr, nullptr, nullptr, 0, nullptr, 0,
      pairs({"authorization", "admPassword"}), 0, pairs({"Enable", "pw"}), 0);
  EXPECT_FALSE(Take(env).any);  // other case: nothing happens
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1userAuthorization(env, nullptr, J(env, "LOCAL"), J(env, dbName),
                                                                    nullptr, nullptr, nullptr, 0, nullptr, 0,
                                                                    pairs({"authorization"}), 0, pairs({"enable"}), 0);
  Thrown t = Take(env);
  EXPECT_EQ(t.code, -2306);
  EXPECT_EQ(t.message.find("pw"), std::string::npos);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

namespace {

// A stored user of a base by login name (one link), or null.
template <typename User>
User* StoredUser(ZrBase* base, unsigned short number, const char* login) {
  struct Extent : ZrAllSet {
    Extent(ZrBase* b, unsigned short n) : ZrAllSet(b, nullptr), id(0, n, nullptr) {}
    const ZrClassIdentifier& GetDescIdentifier() const override { return id; }
    ZrClassIdentifier id;
  } extent(base, number);
  ZrObject* object = nullptr;
  User* found = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0 && found == nullptr;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* user = dynamic_cast<User*>(object);
    if (user != nullptr && std::string(user->GetLoginName().StrGet()) == login) {
      user->Remember();
      found = user;
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return found;
}

}  // namespace

// Authorisation switched on with "addAdminToDefaultGroup" makes the
// administrator a member of "ZrDefault"; without it he stays out. A user's
// password changes only with the right old one (-2301 otherwise, an unknown
// login name fails too), and no password reaches an exception text.
TEST_F(Jbind, AuthorisationJoinsTheDefaultGroupAndPasswordsChange) {
  jclass stringClass = env->FindClass("java/lang/String");
  auto pairs = [&](std::initializer_list<const char*> texts) {
    jobjectArray a = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
    jsize i = 0;
    for (const char* s : texts) env->SetObjectArrayElement(a, i++, J(env, s));
    return a;
  };
  for (bool join : {false, true}) {
    SCOPED_TRACE(join ? "joined" : "not joined");
    const std::string name = dbName + (join ? "1" : "0");
    zrjbind::AcquireRuntime();
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(join ? dict.Open(ZrString(dictName.c_str()), 4, nullptr, 0)
                     : dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr),
                0);
      ZrBase base;
      ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(base.Create(ZrString(name.c_str()), ZrString(""), &dict, nullptr), 0);
      ASSERT_EQ(base.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    zrjbind::ReleaseRuntime();
    if (join)
      Java_com_zarn_rt_backend_zarn_DatabaseMethods__1userAuthorization(
          env, nullptr, J(env, "LOCAL"), J(env, name), nullptr, nullptr, nullptr, 0, nullptr, 0,
          pairs({"authorization", "admPassword", "addAdminToDefaultGroup"}), 0, pairs({"enable", "pw1", "true"}), 0);
    else
      Java_com_zarn_rt_backend_zarn_DatabaseMethods__1userAuthorization(
          env, nullptr, J(env, "LOCAL"), J(env, name), nullptr, nullptr, nullptr, 0, nullptr, 0,
          pairs({"authorization", "admPassword"}), 0, pairs({"enable", "pw1"}), 0);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << t.code << " " << t.message;

    // The database holds the administrator now: the open logs in.
    const jint db = Open(name, 2, Login("KELVOSU", "pw1"));
    ASSERT_NE(db, 0) << Take(env).message;
    ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
    {
      zrjbind::TransactionScope scope(nullptr);
      ZrGroup* group = StoredUser<ZrGroup>(base, ZR_CLASS_GROUP, "ZrDefault");
      ZrIndividual* admin = StoredUser<ZrIndividual>(base, ZR_CLASS_INDIVIDUAL, "KELVOSU");
      ASSERT_NE(group, nullptr);
      ASSERT_NE(admin, nullptr);
      EXPECT_EQ(admin->IsInGroup(group), join ? 1 : 0);
      admin->Forget(nullptr, nullptr);
      group->Forget(nullptr, nullptr);
    }
    if (join) {
      // The password of the administrator.
      const struct {
        const char* login;
        const char* before;
        int code;  // 0 accepted, 1 any failure
      } cases[] = {{"KELVOSU", "wrong1", -2301}, {"nobody", "pw1", 1}, {"KELVOSU", "pw1", 0}};
      for (const auto& c : cases) {
        Java_com_zarn_rt_backend_zarn_DatabaseMethods__1changeUserPassword(env, nullptr, db, J(env, c.login),
                                                                           J(env, c.before), J(env, "pw2"));
        t = Take(env);
        if (c.code == 0) {
          EXPECT_FALSE(t.any) << c.login << ": " << t.code << " " << t.message;
        } else {
          EXPECT_TRUE(t.any) << c.login;
          if (c.code != 1) { EXPECT_EQ(t.code, c.code) << c.login; }
          EXPECT_LT(t.code, 0) << c.login;
        }
        for (const char* secret : {"wrong1", "pw1", "pw2"}) {
          EXPECT_EQ(t.message.find(secret), std::string::npos) << t.message;
          EXPECT_EQ(t.detail.find(secret), std::string::npos) << t.detail;
        }
      }
    }
    Close(db);
    EXPECT_FALSE(Take(env).any);
  }
  // The changed password is the stored one in the database opened again,
  // which the old one no longer opens.
  EXPECT_EQ(Open(dbName + "1", 2, Login("KELVOSU", "pw1")), 0);
  EXPECT_EQ(Take(env).code, -2309);
  const jint db = Open(dbName + "1", 2, Login("KELVOSU", "pw2"));
  ASSERT_NE(db, 0) << Take(env).message;
  {
    zrjbind::TransactionScope scope(nullptr);
    ZrIndividual* admin = StoredUser<ZrIndividual>(zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database),
                                                   ZR_CLASS_INDIVIDUAL, "KELVOSU");
    ASSERT_NE(admin, nullptr);
    ZrString now("pw2"), then("pw1");
    EXPECT_NE(admin->IsPassword(now), 0);
    EXPECT_EQ(admin->IsPassword(then), 0);
    admin->Forget(nullptr, nullptr);
  }
  Close(db);
  EXPECT_FALSE(Take(env).any);
}

// A transaction takes the name it is given; the reconnect server of an
// open database is the one set, and empty for a local one before.
TEST_F(Jbind, TransactionNamesAndTheReconnectServer) {
  CreateDatabase();
  const jint db = Open(dbName);
  ASSERT_NE(db, 0) << Take(env).message;
  const jint tx = Construct(db);
  ASSERT_NE(tx, 0) << Take(env).message;
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1setName(env, nullptr, J(env, "nightly import"), tx);
  EXPECT_FALSE(Take(env).any);
  EXPECT_STREQ(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction)->GetName().StrGet(),
               "nightly import");
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1setName(env, nullptr, J(env, "x"), db);
  EXPECT_EQ(Take(env).code, -2002);  // a database handle is no transaction

  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getReconnectServer(env, nullptr, db)), "");
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1setReconnectServer(env, nullptr, db, J(env, "backup-host"));
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getReconnectServer(env, nullptr, db)),
            "backup-host");
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getReconnectServer(env, nullptr, tx);
  EXPECT_EQ(Take(env).code, -2002);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Close(db);
  EXPECT_FALSE(Take(env).any);
}

// The module entries of the library describe it as "Korvex Java Runtime".
TEST(JbindModule, DescribesItself) {
  void* library = dlopen("libZr95Jbind.so.9.5", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Describe = const char* (*)(unsigned long*, unsigned long*, unsigned long*, unsigned long*, unsigned long*,
                                   const char**, const char**, const char**, int*, const char**, const char**);
  auto describe = reinterpret_cast<Describe>(dlsym(library, "ZrDescribeDll"));
  ASSERT_NE(describe, nullptr);
  unsigned long major = 0, minor = 0, level = 0, build = 0, patch = 9;
  const char *module = nullptr, *date = nullptr, *label = nullptr, *compiler = nullptr, *extra = nullptr;
  int version = 0;
  EXPECT_STREQ(describe(&major, &minor, &level, &build, &patch, &module, &date, &label, &version, &compiler, &extra),
               "Korvex Java Runtime");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(level, 23u);
  EXPECT_EQ(build, 262u);
  EXPECT_EQ(patch, 0u);
  EXPECT_STREQ(module, "zr95Jbind");
  EXPECT_STREQ(label, "unknown");
  EXPECT_STREQ(extra, "");
  auto check = reinterpret_cast<int (*)(int)>(dlsym(library, "ZrCheckDll"));
  ASSERT_NE(check, nullptr);
  EXPECT_GE(check(0), 0);
}

// The program's keys at the start: "relativeToAbsolutePath" with the server
// "LOCAL" becomes "defaultDatabasePath" where the configuration has none;
// "disableNullStrings" other than "false" disables null strings.
TEST_F(Jbind, StartKeysConfigureTheRuntime) {
  if (RanInAFreshProgram()) return;
  jclass stringClass = env->FindClass("java/lang/String");
  auto array = [&](std::initializer_list<std::string> texts) {
    jobjectArray a = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
    jsize i = 0;
    for (const std::string& s : texts) env->SetObjectArrayElement(a, i++, J(env, s));
    return a;
  };
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(
                env, nullptr, J(env, "LOCAL"), J(env, dir / "missing"), 2, 0, nullptr, nullptr,
                array({"relativeToAbsolutePath", "disableNullStrings"}), 0, array({dir.path(), "yes"}), 0),
            0);
  Take(env);
  ZrString path;
  ASSERT_EQ(ZrBase::ZARN()->GetConfig()->Get(ZrString("defaultDatabasePath"), path), 0);
  EXPECT_EQ(std::string(path.StrGet()), dir.path());
  EXPECT_EQ(zrjbind::NullStringsDisabled(), 1);
  // A later start keeps the configured path; "false" leaves null strings on.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(
                env, nullptr, J(env, "LOCAL"), J(env, dir / "missing"), 2, 0, nullptr, nullptr,
                array({"relativeToAbsolutePath", "disableNullStrings"}), 0, array({"/elsewhere", "false"}), 0),
            0);
  Take(env);
  ASSERT_EQ(ZrBase::ZARN()->GetConfig()->Get(ZrString("defaultDatabasePath"), path), 0);
  EXPECT_EQ(std::string(path.StrGet()), dir.path());
  EXPECT_EQ(zrjbind::NullStringsDisabled(), 0);
  // A key that cannot be converted stops the start: nothing is acquired.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, dbName), 2, 0,
                                                                 nullptr, nullptr, array({std::string(40000, 'k')}), 0,
                                                                 array({"v"}), 0),
            0);
  EXPECT_EQ(Take(env).className, "com.zarn.rt.backend.zarn.LibraryRuntimeException");
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// A thread that the runtime did not know is attached by the native it
// enters and detached when it ends; the database serves on.
TEST_F(Jbind, AJavaThreadIsAttachedForItsNativesAndDetachedAtItsEnd) {
  CreateDatabase();
  const jint db = Open(dbName);
  ASSERT_NE(db, 0);
  for (int round = 0; round < 2; ++round) {
    std::string seen;
    std::thread([db, &seen] {
      JNIEnv* e = Env();
      jintArray stamp = e->NewIntArray(6);
      Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getCreationTime(e, nullptr, db, stamp);
      Thrown t = Take(e);
      jint year = 0;
      e->GetIntArrayRegion(stamp, 0, 1, &year);
      seen = t.any ? t.message : std::to_string(year);
      vm->DetachCurrentThread();
    }).join();
    EXPECT_GE(std::atoi(seen.c_str()), 2000) << seen;
  }
  const jint tx = Construct(db);
  EXPECT_NE(tx, 0);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Close(db);
  EXPECT_FALSE(Take(env).any);
}

// A configuration file that cannot be opened fails the start with -2753
// and the detail "ConfigFile='<name>'"; the next start goes on.
TEST_F(Jbind, AMissingConfigurationFileFailsTheStartWithItsName) {
  if (RanInAFreshProgram()) return;
  const std::string missing = dir / "missing.cfg";
  setenv("ZRINIFILE", missing.c_str(), 1);
  EXPECT_EQ(Open(dbName), 0);
  Thrown t = Take(env);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryException");
  EXPECT_EQ(t.code, -2753);
  EXPECT_NE(t.detail.find("ConfigFile='"), std::string::npos) << t.detail;
  EXPECT_EQ(zrjbind::UserCount(), 0);
  EXPECT_EQ(zrjbind::StartResult(), 0);
}
