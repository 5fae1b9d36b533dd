// The maintenance and backup natives: the restore keys (an unknown
// scenario refused before anything is restored), the collector's address
// limit and its run inside the virtual machine, the handle natives' null
// handle, backup switching and recovery state on an open database, and the
// by-name operations on a closed one.
#include "jvmfixture.h"

using jvmtest::TakeCode;
using jvmtest::TakeMessage;
using Maintenance = jvmtest::OpenDatabase;

namespace {

jobjectArray Strings(JNIEnv* env, std::initializer_list<const char*> texts) {
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), env->FindClass("java/lang/String"),
                                           nullptr);
  jsize i = 0;
  for (const char* text : texts) env->SetObjectArrayElement(array, i++, env->NewStringUTF(text));
  return array;
}

std::string Element(JNIEnv* env, jobjectArray array, jsize i) {
  auto* text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
  if (text == nullptr) return "<null>";
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string out = chars;
  env->ReleaseStringUTFChars(text, chars);
  return out;
}

}  // namespace

TEST_F(Maintenance, RestoreRefusesAnUnknownScenarioBeforeRestoring) {
  jstring server = env->NewStringUTF("LOCAL");
  jstring name = env->NewStringUTF((dir / "db").c_str());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1restoreBackup(
      env, nullptr, server, name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
      Strings(env, {"location", "replicationScenario"}), 2, Strings(env, {"/backup", "Foo"}), 2);
  EXPECT_EQ(TakeMessage(env), "Unknown scenario Foo");
  // The database is as it was: its transactions still run.
  EXPECT_EQ(zrjbind::UserCount(), 1);
  // A known scenario passes the keys and reaches the restore, which a base
  // does not offer yet.
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1restoreBackup(
      env, nullptr, server, name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
      Strings(env, {"replicationScenario", "mediaSequenceNumber"}), 2, Strings(env, {"HighAvailability", "3"}), 2);
  EXPECT_EQ(TakeCode(env), -2999);
  EXPECT_EQ(zrjbind::UserCount(), 1);
}

TEST_F(Maintenance, GarbageCollectionRefusesLongAddressesAndRunsInTheMachine) {
  const std::string longName(504 - 5, 'd');
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1gc(env, nullptr, env->NewStringUTF("LOCAL"),
                                                     env->NewStringUTF(longName.c_str()), nullptr, nullptr, 0,
                                                     nullptr, 0);
  EXPECT_EQ(TakeCode(env), -2002);
  // A missing database: the collector's code is thrown and the machine goes on.
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1gc(env, nullptr, env->NewStringUTF("LOCAL"),
                                                     env->NewStringUTF((dir / "missing").c_str()), nullptr, nullptr,
                                                     0, nullptr, 0);
  EXPECT_LT(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1gc(env, nullptr, env->NewStringUTF("LOCAL"),
                                                     env->NewStringUTF((dir / "db").c_str()), nullptr, nullptr, 0,
                                                     nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

TEST_F(Maintenance, HandleNativesRefuseANullHandle) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1beginExternalBackup(env, nullptr, 0);
  EXPECT_EQ(TakeMessage(env), "Unexpected C++ null pointer");
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(env, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(TakeMessage(env), "Unexpected C++ null pointer");
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recoveryState(env, nullptr, 0, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(TakeMessage(env), "Unexpected C++ null pointer");
}

TEST_F(Maintenance, BackupsAndRecoveryOnAnOpenDatabase) {
  // Without a backup agent the switch is the kernel's refusal (-2651).
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(env, nullptr, db, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(TakeCode(env), -2651);
  jobjectArray files = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  // A local database without a backup: the kernel's refusal, no names.
  jobjectArray fresh = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1beginExternalBackupWithSwitchBackup(env, nullptr, db,
                                                                                               fresh, 2, files, 2),
            0);
  EXPECT_EQ(TakeCode(env), -2257);
  EXPECT_EQ(Element(env, fresh, 0), "<null>");
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1isExternalBackupRunning(env, nullptr, db));
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1endExternalBackup(env, nullptr, db);
  EXPECT_EQ(TakeCode(env), -2066);
  // The recovery state of a local database is refused; 0 after throwing.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recoveryState(env, nullptr, db, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(TakeCode(env), -2257);
}

// A refused switch fills none of the names arrays.
TEST_F(Maintenance, ARefusedSwitchBackupFillsNoNames) {
  jobjectArray names = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jobjectArray files = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(env, nullptr, db, names, 2, files, 2), 0);
  EXPECT_EQ(TakeCode(env), -2651);
  EXPECT_EQ(Element(env, names, 0), "<null>");
  EXPECT_EQ(Element(env, files, 0), "<null>");
}

TEST_F(Maintenance, ByNameOperationsOnAClosedDatabase) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  jstring server = env->NewStringUTF("LOCAL");
  jstring name = env->NewStringUTF((dir / "db").c_str());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recover(env, nullptr, server, name, nullptr, nullptr, nullptr,
                                                         nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
  // With a progress callback bound on the temporary base for the call.
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  jobject progress = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"),
                                    env->NewStringUTF("u"));
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recover(env, nullptr, server, name, nullptr, progress, nullptr,
                                                         nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recover(env, nullptr, server,
                                                         env->NewStringUTF((dir / "missing").c_str()), nullptr,
                                                         nullptr, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), -2031);
  // Every path gives the runtime user back.
  EXPECT_EQ(zrjbind::UserCount(), 0);
}
