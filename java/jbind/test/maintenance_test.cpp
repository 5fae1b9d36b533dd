// The maintenance and backup natives: the restore keys (an unknown
// scenario refused before anything is restored), the collector's address
// limit and its run inside the virtual machine, the handle natives' null
// handle, backup switching and recovery state on an open database, and the
// by-name operations on a closed one; the file information and the
// conversion, recoding and schema natives.
#include <cstdio>
#include <vector>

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

// The file information of an open database at the positions the Java
// class fixes: both files' cluster sizes, the root block's needed build
// with its line feed and its highest identifier; a short array is refused.
TEST_F(Maintenance, FileInformationFillsTheFixedPositions) {
  jintArray plain = env->NewIntArray(14);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfo(env, nullptr, db, plain);
  ASSERT_EQ(TakeMessage(env), "");
  std::vector<jint> v(14);
  env->GetIntArrayRegion(plain, 0, 14, v.data());
  EXPECT_GT(v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_CLUSTER_SIZE], 0);
  EXPECT_GT(v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_SIZE], 0);
  EXPECT_GE(v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_TOTAL_CLUSTERS],
            v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_FREE_CLUSTERS]);
  // The file size is the clusters and the 512-byte header.
  EXPECT_EQ(v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_SIZE],
            v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_TOTAL_CLUSTERS] *
                    v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_CLUSTER_SIZE] +
                512);

  jintArray root = env->NewIntArray(6);
  jobjectArray texts = env->NewObjectArray(4, env->FindClass("java/lang/String"), nullptr);
  jintArray stamps[4];
  for (jintArray& a : stamps) a = env->NewIntArray(6);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfoRootBlock(env, nullptr, db, root, texts, 4, stamps[0],
                                                                       stamps[1], stamps[2], stamps[3]);
  ASSERT_EQ(TakeMessage(env), "");
  const std::string build = Element(env, texts, com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_TEXT_NEEDED_BUILD);
  int a = -1, b = -1, c = -1, d = -1;
  EXPECT_EQ(std::sscanf(build.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d), 4) << build;
  ASSERT_FALSE(build.empty());
  EXPECT_EQ(build.back(), '\n');
  EXPECT_EQ(Element(env, texts, com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_TEXT_HIGHEST_ID).rfind("(", 0), 0u);
  jint created[6];
  env->GetIntArrayRegion(stamps[2], 0, 6, created);
  EXPECT_GE(created[0], 2000);  // the root block's creation year
  jint values[6];
  env->GetIntArrayRegion(root, 0, 6, values);
  EXPECT_EQ(values[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_CLUSTER_SIZE],
            v[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_CLUSTER_SIZE]);

  jintArray extended = env->NewIntArray(8);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfoExtended(env, nullptr, db, extended);
  EXPECT_EQ(TakeMessage(env), "");
  // Refusals leave the arrays untouched.
  jintArray shortArray = env->NewIntArray(3);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfo(env, nullptr, db, shortArray);
  EXPECT_EQ(TakeCode(env), -2002);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfo(env, nullptr, 0, plain);
  EXPECT_EQ(TakeMessage(env), "Unexpected C++ null pointer");
}

// The by-name operations the base does not offer yet answer -2999; the
// master dictionary's operations reach the server; every path gives the
// runtime user back.
TEST_F(Maintenance, ConversionRecodingAndSchemaNatives) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  jstring server = env->NewStringUTF("LOCAL");
  jstring name = env->NewStringUTF((dir / "db").c_str());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1convert(env, nullptr, server, name, nullptr, nullptr, nullptr,
                                                         nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1versionAll(env, nullptr, server, name, nullptr, nullptr, nullptr,
                                                            nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), -2999);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseRecoding(env, nullptr, server, name, nullptr, nullptr,
                                                                  nullptr, nullptr, 0, nullptr, 0,
                                                                  Strings(env, {"module"}), 1, Strings(env, {"x"}), 1);
  EXPECT_EQ(TakeCode(env), -2999);
  jstring missing = env->NewStringUTF((dir / "missing").c_str());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1addSchema(env, nullptr, server, missing, env->NewStringUTF("s"),
                                                           nullptr, nullptr, 0, nullptr, 0);
  EXPECT_LT(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1removeSchema(env, nullptr, server, missing, env->NewStringUTF("s"),
                                                              nullptr, nullptr, 0, nullptr, 0);
  EXPECT_LT(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1updateMasterSchema(env, nullptr, server, missing, nullptr, nullptr,
                                                                    0, nullptr, 0);
  EXPECT_LT(TakeCode(env), 0);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}
