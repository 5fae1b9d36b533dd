// The maintenance and backup natives: the restore keys (an unknown
// scenario refused before anything is restored), the collector's address
// limit and its run inside the virtual machine, the handle natives' null
// handle, backup switching and recovery state on an open database, and the
// by-name operations on a closed one; the file information and the
// conversion, recoding and schema natives.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "jvmfixture.h"
#include "loginas.h"
#include "zrparset.h"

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
  // A known scenario passes the keys and reaches the restore, which
  // refuses a description without a backup name.
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1restoreBackup(
      env, nullptr, server, name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
      Strings(env, {"replicationScenario", "mediaSequenceNumber"}), 2, Strings(env, {"HighAvailability", "3"}), 2);
  EXPECT_EQ(TakeCode(env), -2002);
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

// With recovery enabled, the state's parameters fill both arrays, and the
// native leaves none of the strings it made as a local reference of the
// caller's frame (one per parameter and array would overflow a frame in a
// long loop).
TEST_F(Maintenance, RecoveryStateFillsTheArraysAndKeepsNoLocalReference) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1enableRecovery(env, nullptr, db);
  ASSERT_EQ(TakeCode(env), 0);
  const jint count =
      Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recoveryState(env, nullptr, db, nullptr, 0, nullptr, 0);
  ASSERT_EQ(TakeCode(env), 0);
  EXPECT_EQ(count, 8);
  jobjectArray names = env->NewObjectArray(count, env->FindClass("java/lang/String"), nullptr);
  jobjectArray values = env->NewObjectArray(count, env->FindClass("java/lang/String"), nullptr);
  {
    jbindtest::LocalRefWatch watch(env);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recoveryState(env, nullptr, db, names, count, values,
                                                                            count),
              count);
    EXPECT_EQ(watch.Left(), 0u);
  }
  EXPECT_EQ(TakeCode(env), 0);
  std::vector<std::string> got;
  for (jsize i = 0; i < count; ++i) got.push_back(Element(env, names, i));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"actSize", "includeUserTransactions", "initSize", "logicalPath", "maxSize",
                                           "memoryThreshold", "path", "transactionThreshold"}));
  for (jsize i = 0; i < count; ++i) EXPECT_NE(Element(env, values, i), "<null>") << i;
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
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1defragment(env, nullptr, server, name, nullptr, nullptr, nullptr,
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

// The conversion, the versioning of every object and the re-encoding reach
// the base's operations (a database without any recoding description is
// the kernel's -2633, a missing one -2031 for the versioning); the master
// dictionary's operations reach the server; every path gives the runtime
// user back.
TEST_F(Maintenance, ConversionRecodingAndSchemaNatives) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  jstring server = env->NewStringUTF("LOCAL");
  jstring name = env->NewStringUTF((dir / "db").c_str());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1convert(env, nullptr, server, name, nullptr, nullptr, nullptr,
                                                         nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1versionAll(env, nullptr, server, name, nullptr, nullptr, nullptr,
                                                            nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1versionAll(env, nullptr, server,
                                                            env->NewStringUTF((dir / "missing").c_str()), nullptr,
                                                            nullptr, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), -2031);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseRecoding(env, nullptr, server, name, nullptr, nullptr,
                                                                  nullptr, nullptr, 0, nullptr, 0,
                                                                  Strings(env, {"module"}), 1, Strings(env, {"x"}), 1);
  EXPECT_EQ(TakeCode(env), -2633);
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

// A conversion by name on a closed database leaves one that opens, with a
// progress callback bound or without; a missing database and one that a
// handle holds open are the kernel's refusals, and the open one stays
// usable.
TEST_F(Maintenance, ConversionByNameReachesTheBase) {
  jstring server = env->NewStringUTF("LOCAL");
  jstring name = env->NewStringUTF((dir / "db").c_str());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1convert(env, nullptr, server, name, nullptr, nullptr, nullptr,
                                                         nullptr, 0, nullptr, 0);
  EXPECT_LT(TakeCode(env), 0) << "converted while a handle holds it open";
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(env, nullptr, db, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(TakeCode(env), -2651) << "the open database is still served";
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  jobject progress = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"),
                                    env->NewStringUTF("u"));
  for (jobject callback : {static_cast<jobject>(nullptr), progress}) {
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1convert(env, nullptr, server, name, nullptr, callback, nullptr,
                                                           nullptr, 0, nullptr, 0);
    EXPECT_EQ(TakeCode(env), 0);
  }
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1convert(env, nullptr, server,
                                                         env->NewStringUTF((dir / "missing").c_str()), nullptr,
                                                         nullptr, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(TakeCode(env), -2031);
  EXPECT_EQ(zrjbind::UserCount(), 0);
  db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, server, name, 2, 0, nullptr, nullptr,
                                                            nullptr, 0, nullptr, 0);
  EXPECT_NE(db, 0) << TakeCode(env);
}

namespace {

// A security descriptor of the cipher module `module`, type `type`.
jint Descriptor(JNIEnv* env, const char* module, const char* type, const std::string& key) {
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(key.size()));
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(key.size()), reinterpret_cast<const jbyte*>(key.data()));
  return Java_com_zarn_rt_backend_zarn_DatabaseMethods__1createEncryptionDescHdl(
      env, nullptr, env->NewStringUTF(module), env->NewStringUTF(type), bytes, nullptr, 0, nullptr, 0);
}

jintArray Ints(JNIEnv* env, const std::vector<jint>& values) {
  if (values.empty()) return nullptr;
  jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return array;
}

}  // namespace

// The re-encoding by name hands the database, its descriptors and its
// operation keys to the base: without any recoding description it is the
// kernel's -2633; a recoding descriptor whose module is not there fails
// the run; a descriptor array of the wrong length is -2002 before the
// kernel runs. A run with the cipher module's Blowfish rewrites the
// database: it opens with that key as its encryption descriptor and no
// longer without.
TEST_F(Maintenance, RecodingByNameRewritesTheDatabaseUnderTheRecodingDescriptor) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  const jint missing = Descriptor(env, "zr95nosuchcipher", "BF", "key");
  const jint blowfish = Descriptor(env, "zr95cipher", "BF", "a recoding key");
  ASSERT_NE(missing, 0);
  ASSERT_NE(blowfish, 0);
  struct Case {
    const char* label;
    std::vector<jint> descriptors;  // none when empty
    int code;
  };
  const Case cases[] = {{"none", {}, -2633},
                        {"short", {0, 0}, -2002},
                        {"no module", {0, 0, missing}, -5002},
                        {"blowfish", {0, 0, blowfish}, 0}};
  jstring server = env->NewStringUTF("LOCAL");
  jstring name = env->NewStringUTF((dir / "db").c_str());
  for (const Case& c : cases) {
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseRecoding(
        env, nullptr, server, name, nullptr, nullptr, Ints(env, c.descriptors), nullptr, 0, nullptr, 0,
        Strings(env, {"pendingRate"}), 1, Strings(env, {"0"}), 1);
    EXPECT_EQ(TakeCode(env), c.code) << c.label;
    EXPECT_EQ(zrjbind::UserCount(), 0) << c.label;
  }
  const jint plain =
      Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, server, name, 2, 0, nullptr, nullptr,
                                                           nullptr, 0, nullptr, 0);
  EXPECT_EQ(plain, 0);
  EXPECT_LT(TakeCode(env), 0);
  db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, server, name, 2, 0, nullptr,
                                                            Ints(env, {0, blowfish, 0}), nullptr, 0, nullptr, 0);
  EXPECT_NE(db, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1deleteEncryptionDescHdl(env, nullptr, missing);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1deleteEncryptionDescHdl(env, nullptr, blowfish);
}

namespace {

// The number of sub-dictionaries of the master dictionary `path`, or its
// open's code.
int SubDictionaries(const std::string& path) {
  zrjbind::AcquireRuntime();
  ZrMasterDict master;
  int r = master.Connect(ZrString("LOCAL"));
  if (r == 0) r = master.Open(ZrString(path.c_str()), 4, nullptr, 0);
  if (r == 0) r = master.GetNumDictionaries();
  if (master.GetState() == ZrBaseOpened) master.Close();
  if (master.GetState() != ZrBaseUnconnected) master.Disconnect();
  zrjbind::ReleaseRuntime();
  return r;
}

}  // namespace

// Schemas added to and removed from a master dictionary by name: each
// change is the master's own afterwards (read by another master
// dictionary object); the kernel's refusals (a schema added twice, one
// removed that the master does not list, a master that is not there) are
// thrown and change nothing.
TEST_F(Maintenance, SchemasAreAddedToAndRemovedFromAMasterDictionary) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  zrjbind::AcquireRuntime();
  {
    ZrClassDict sub;
    ASSERT_EQ(sub.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(sub.Create(ZrString((dir / "s2").c_str()), 4, 0, nullptr), 0);
    ASSERT_EQ(sub.Close(), 0);
    ZrMasterDict master;
    ASSERT_EQ(master.Connect(ZrString("LOCAL")), 0);
    ZrParameterSet parameters;
    parameters.Append(ZrString("Import"), ZrString((dir / "schema").c_str()), 0);
    ASSERT_EQ(master.Create(ZrString((dir / "M").c_str()), 4, 0, &parameters), 0);
    ASSERT_EQ(master.Close(), 0);
  }
  zrjbind::ReleaseRuntime();
  ASSERT_EQ(SubDictionaries(dir / "M"), 1);
  struct Case {
    bool add;
    const char* master;
    const char* schema;
    int code;
    int subDictionaries;
  };
  const Case cases[] = {
      {true, "M", "s2", 0, 2},       {true, "M", "s2", -2052, 2},      {false, "M", "s2", 0, 1},
      {false, "M", "s2", -2026, 1},  {true, "missing", "s2", -2031, 1}, {false, "M", "schema", 0, 0},
  };
  for (const Case& c : cases) {
    jstring server = env->NewStringUTF("LOCAL");
    jstring master = env->NewStringUTF((dir / c.master).c_str());
    jstring schema = env->NewStringUTF((dir / c.schema).c_str());
    if (c.add)
      Java_com_zarn_rt_backend_zarn_DatabaseMethods__1addSchema(env, nullptr, server, master, schema, nullptr,
                                                               nullptr, 0, nullptr, 0);
    else
      Java_com_zarn_rt_backend_zarn_DatabaseMethods__1removeSchema(env, nullptr, server, master, schema, nullptr,
                                                                  nullptr, 0, nullptr, 0);
    const std::string label = std::string(c.add ? "add " : "remove ") + c.schema + " to " + c.master;
    EXPECT_EQ(TakeCode(env), c.code) << label;
    EXPECT_EQ(SubDictionaries(dir / "M"), c.subDictionaries) << label;
    EXPECT_EQ(zrjbind::UserCount(), 0) << label;
  }
}

namespace {

// Whether the database `path` (of the dictionary `schema`) has
// authorisation on, or the code of its open.
int AuthorizationOf(const std::string& schema, const std::string& path) {
  zrjbind::AcquireRuntime();
  int r = 0;
  {
    // A database with users asks the open for a login.
    LoginAs login("KELVOSU", "secret");
    ZrClassDict dict;
    ZrBase base;
    r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(schema.c_str()), 4, nullptr, 0);
    if (r == 0) r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Open(ZrString(path.c_str()), 2, &dict, 0);
    if (r == 0) r = base.AuthorizationEnabled();
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
  }
  zrjbind::ReleaseRuntime();
  return r;
}

}  // namespace

// An incremental backup of the database, which switched authorisation on
// while it ran, is restored by name into a copy made before it: the restore
// keys name the backup, and the copy has authorisation on afterwards. A
// restore into the database that a handle holds open is the kernel's
// refusal, and one of an unknown scenario is refused before it; both leave
// the copy as it was.
TEST_F(Maintenance, ABackupIsRestoredByNameIntoACopy) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  const std::string backup = dir / "backup";
  zrjbind::AcquireRuntime();
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Open(ZrString((dir / "schema").c_str()), 4, nullptr, 0), 0);
    ZrBase base;
    ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(base.Copy(ZrString((dir / "db").c_str()), ZrString((dir / "copy").c_str()), nullptr), 0);
    ASSERT_EQ(base.Open(ZrString((dir / "db").c_str()), 2, &dict, 0), 0);
    EXPECT_EQ(base.BeginIncrementalBackup(ZrString(backup.c_str())), 0);
    EXPECT_EQ(base.EnableAuthorization(ZrString("secret"), 1, 1, 1), 0);
    EXPECT_EQ(base.EndIncrementalBackup(), 0);
    EXPECT_EQ(base.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  zrjbind::ReleaseRuntime();
  ASSERT_EQ(AuthorizationOf(dir / "schema", dir / "copy"), 0);
  jstring server = env->NewStringUTF("LOCAL");
  jstring copy = env->NewStringUTF((dir / "copy").c_str());
  db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, server, copy, 2, 0, nullptr, nullptr,
                                                            nullptr, 0, nullptr, 0);
  ASSERT_NE(db, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1restoreBackup(
      env, nullptr, server, copy, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
      Strings(env, {"location", "replicationScenario"}), 2, Strings(env, {backup.c_str(), "StrictDataSafety"}), 2);
  EXPECT_LT(TakeCode(env), 0) << "restored into the open database";
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  EXPECT_EQ(AuthorizationOf(dir / "schema", dir / "copy"), 0);
  // An unknown scenario restores nothing of the backup.
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1restoreBackup(
      env, nullptr, server, copy, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
      Strings(env, {"location", "replicationScenario"}), 2, Strings(env, {backup.c_str(), "Foo"}), 2);
  EXPECT_EQ(TakeMessage(env), "Unknown scenario Foo");
  EXPECT_EQ(AuthorizationOf(dir / "schema", dir / "copy"), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1restoreBackup(
      env, nullptr, server, copy, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
      Strings(env, {"location", "replicationScenario"}), 2, Strings(env, {backup.c_str(), "StrictDataSafety"}), 2);
  EXPECT_EQ(TakeCode(env), 0);
  EXPECT_EQ(zrjbind::UserCount(), 0);
  EXPECT_EQ(AuthorizationOf(dir / "schema", dir / "copy"), 1);
}

// An incremental backup begun and ended through the natives on the database
// the fixture opened through them; while it runs, the backup switch goes
// through its agent.
TEST_F(Maintenance, AnIncrementalBackupRunsOnADatabaseOpenedThroughTheNatives) {
  jstring target = env->NewStringUTF((dir / "incremental").c_str());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1beginIncrementalBackup(env, nullptr, db, target);
  EXPECT_EQ(TakeCode(env), 0);
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1isIncrementalBackupRunning(env, nullptr, db));
  // With a backup agent the switch goes through: 2 without a names array,
  // and 2 with the names filled when one is given.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(env, nullptr, db, nullptr, 0, nullptr, 0), 2);
  EXPECT_EQ(TakeCode(env), 0);
  jobjectArray names = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jobjectArray files = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(env, nullptr, db, names, 2, files, 2), 2);
  EXPECT_EQ(TakeCode(env), 0);
  EXPECT_EQ(Element(env, names, 0), "oldFileName");
  EXPECT_EQ(Element(env, names, 1), "newFileName");
  // The files are the backup file the switch closed and the one after it,
  // side by side in the backup's log directory.
  const std::string closed = Element(env, files, 0), next = Element(env, files, 1);
  EXPECT_NE(closed, next);
  EXPECT_EQ(std::filesystem::path(closed).parent_path(), std::filesystem::path(next).parent_path());
  EXPECT_TRUE(std::filesystem::exists(closed)) << closed;
  EXPECT_TRUE(std::filesystem::exists(next)) << next;
  // Arrays without room for both names are refused (-2002) before the
  // switch, and nothing is written into them.
  jclass string = env->FindClass("java/lang/String");
  const struct {
    jsize names, files;
  } shortOnes[] = {{1, 2}, {2, 1}, {0, 0}};
  for (const auto& c : shortOnes) {
    jobjectArray n = env->NewObjectArray(c.names, string, nullptr);
    jobjectArray f = env->NewObjectArray(c.files, string, nullptr);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(env, nullptr, db, n, 2, f, 2), 0);
    EXPECT_EQ(TakeCode(env), -2002) << c.names << "," << c.files;
    if (c.names > 0) {
      EXPECT_EQ(Element(env, n, 0), "<null>");
    }
    if (c.files > 0) {
      EXPECT_EQ(Element(env, f, 0), "<null>");
    }
  }
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1endIncrementalBackup(env, nullptr, db);
  EXPECT_EQ(TakeCode(env), 0);
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1isIncrementalBackupRunning(env, nullptr, db));
}

// A defragmentation by name asks for the merge and compress phases of the
// data file (6): the progress reports name exactly those two phases, and
// none of the index file or of a conversion.
TEST_F(Maintenance, DefragmentationMergesAndCompressesTheDataFile) {
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  jobject progress = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"),
                                    env->NewStringUTF("u"));
  env->SetBooleanField(progress, env->GetFieldID(cls, "goOn", "Z"), JNI_TRUE);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1defragment(env, nullptr, env->NewStringUTF("LOCAL"),
                                                            env->NewStringUTF((dir / "db").c_str()), nullptr,
                                                            progress, nullptr, nullptr, 0, nullptr, 0);
  ASSERT_EQ(TakeMessage(env), "");
  jobject list = env->GetObjectField(progress, env->GetFieldID(cls, "texts", "Ljava/util/List;"));
  jclass listClass = env->FindClass("java/util/List");
  const jint size = env->CallIntMethod(list, env->GetMethodID(listClass, "size", "()I"));
  std::vector<std::string> phases;
  for (jint i = 0; i < size; ++i) {
    auto* text = static_cast<jstring>(
        env->CallObjectMethod(list, env->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;"), i));
    if (text == nullptr) continue;
    const char* chars = env->GetStringUTFChars(text, nullptr);
    const std::string line = chars;
    env->ReleaseStringUTFChars(text, chars);
    if (line.find("(phase ") != std::string::npos) phases.push_back(line);
  }
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_EQ(phases[0], "merging free store management entries (phase 1 of 2)");
  EXPECT_NE(phases[1].find("(phase 2 of 2)"), std::string::npos) << phases[1];
  EXPECT_EQ(phases[1].find("index file"), std::string::npos) << phases[1];
  EXPECT_EQ(zrjbind::UserCount(), 0);
}
