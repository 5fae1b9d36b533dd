// The maintenance and backup natives of DatabaseMethods. The by-name ones
// start the runtime, install the login callback, connect a temporary base
// to the server and run one kernel operation on the named database; the
// callback, the base, the previous transaction and the runtime user are
// released on every path. The handle ones run on an open database. The
// garbage collection runs the Java collector inside the virtual machine: a
// failure is thrown and the machine goes on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrfileinfo.h"
#include "zrjbind.h"
#include "zrjgc.h"
#include "zrjprogress.h"
#include "zrparset.h"
#include "zrrepldesc.h"

using namespace zrjbind;

namespace {

// Negative, like the kernel's own failures, so it can be returned as a result and pass through the
// same checks. RunGarbageCollection returns it, and the file information natives throw it directly
// when a Java array is missing or too short.
const int kBadArgument = -2002;
const int kNotBuilt = -2999;
const char* const kNullPointer = "Unexpected C++ null pointer";

ZrBase* Database(jint handle) { return Lookup<ZrBase>(handle, HandleKind::Database); }

// A step after the connection and before the descriptors: false after it
// threw, which ends the native.
using Prepare = std::function<bool(ZrBase&)>;
using Operation = std::function<int(ZrBase&, const ZrString&)>;

// The frame of the by-name natives: the runtime started, no transaction
// current, the login callback installed around `body` (server, database);
// everything released on every path.
void ByNameFrame(JNIEnv* env, jstring server, jstring database, jobject login, jobjectArray keys,
                 jobjectArray values, const std::function<void(const ZrString&, const ZrString&)>& body) {
  // Both checks come before the scope and the strings exist, so a runtime that did not start
  // leaves nothing of this frame to undo, and the body does not run.
  if (!StartRuntime(env, keys, values, nullptr)) return;
  if (!StartedWell(env)) return;
  {
    // The inner block makes the strings and the transaction scope end before ReleaseRuntime is
    // called. Merging it with the function body would turn that order round, and their destructors
    // would then run after the runtime user was given up.
    TransactionScope scope(nullptr);
    ZrString serverText, name;
    // A nonzero answer means converted. If either text fails, neither the login callback nor the
    // body is reached, but the block still ends normally and ReleaseRuntime still runs.
    if (JavaStringToNative(env, server, serverText) != 0 && JavaStringToNative(env, database, name) != 0) {
      InstallLoginCallback(env, login);
      body(serverText, name);
      // Removing the callback is a plain statement and not a destructor, so a body has to come
      // back normally. Bodies report failure as a pending Java exception or through a result they
      // check themselves, not by throwing a C++ exception through this frame.
      InstallLoginCallback(env, nullptr);
    }
  }
  ReleaseRuntime();
}

// The common sequence of the by-name natives on a temporary base; the
// operation's result, or 0 after an exception.
int ByName(JNIEnv* env, jstring server, jstring database, jobject login, jobject progress, jintArray descriptors,
           jobjectArray keys, jobjectArray values, const Operation& operation, const Prepare& prepare = nullptr) {
  // Stays 0 unless CheckDatabase accepts the result below. A start that failed, a name that did
  // not convert, a preparation that threw and a kernel error therefore all give 0, and the pending
  // Java exception, not the number, tells a failure from an operation that returned 0.
  int answer = 0;
  ByNameFrame(env, server, database, login, keys, values, [&](const ZrString& serverText, const ZrString& name) {
    ZrBase base;
    // The binding works generically: the operations that open the
    // database by the base's own setting open its dictionary without
    // factories, as every other open of the binding does.
    base.SetOpenDictWithFactory(0);
    // Two values steer the rest: r holds the latest kernel result, negative for failure, and go
    // turns false once the preparation has thrown. Each later step asks for both, so the first
    // failure skips what follows and its code in r is the one that gets reported.
    int r = base.Connect(serverText);
    bool go = true;
    if (r >= 0 && prepare) go = prepare(base);
    if (go && r >= 0) r = ApplySecurityDescriptors(env, descriptors, &base);
    if (go && r >= 0) {
      // The progress object is bound for the operation alone, after the descriptors have been
      // applied. Deactivate also runs when Activate failed and the operation was skipped. The
      // binding points at the local base, so it is declared in this inner block and is destroyed
      // before the base.
      ProgressBinding binding(&base, nullptr, progress);
      r = binding.Activate();
      if (r >= 0) r = operation(base, name);
      binding.Deactivate();
    }
    // With go false an exception is already pending, and checking r as well could raise a second
    // one over it. The check comes before Disconnect, so it sees the base in the state in which
    // the operation left it.
    if (go && CheckDatabase(env, r, &base)) answer = r;
    // After a failed Connect the base may still be unconnected, so the state decides and not r. A
    // base that connected is disconnected here even when the preparation, the descriptors or the
    // operation failed.
    if (base.GetState() != ZrBaseUnconnected) base.Disconnect();
  });
  return answer;
}

// A handle native that hands the Java keys and values to the kernel: the
// kernel's result, 0 after an exception.
int WithParameters(JNIEnv* env, jint database, jobjectArray keys, jobjectArray values,
                   const std::function<int(ZrBase&, ZrParameterSet&)>& call);

// The pairs of two Java String arrays (the shorter decides); false after a
// conversion threw.
bool JavaPairs(JNIEnv* env, jobjectArray keys, jobjectArray values, std::vector<std::pair<ZrString, ZrString>>& out) {
  // A missing array counts as no pairs, which is a success: the caller goes on with an empty list.
  if (keys == nullptr || values == nullptr) return true;
  // With three keys and two values, count is 2 and the third key is ignored.
  const jsize count = std::min(env->GetArrayLength(keys), env->GetArrayLength(values));
  for (jsize i = 0; i < count; ++i) {
    auto* key = static_cast<jstring>(env->GetObjectArrayElement(keys, i));
    auto* value = static_cast<jstring>(env->GetObjectArrayElement(values, i));
    ZrString k, v;
    // The value is not converted once the key has failed, so no further conversion runs on top of
    // the first failure. Pairs converted earlier stay in out, so a caller must not use the list
    // after false.
    const bool ok = JavaStringToNative(env, key, k) != 0 && JavaStringToNative(env, value, v) != 0;
    // Both local references are dropped in each round, before the failure return. Otherwise a long
    // array would pile up references until the native returns to Java.
    env->DeleteLocalRef(key);
    env->DeleteLocalRef(value);
    if (!ok) return false;
    out.emplace_back(k, v);
  }
  return true;
}

// The quality-of-service word of a replication scenario; false for a word
// outside the table.
bool ScenarioBits(const std::string& word, uint32_t& bits) {
  // The values are bit sets that can overlap. DeferredAvailability, 0x5100000, is
  // HighAvailability, 0x5000000, with the LazyDataSafety bit 0x100000 added. StrictDataSafety is
  // 0, so it is a known word that adds no bit, which is why success is told by the return value
  // and not by bits being nonzero.
  static const struct {
    const char* word;
    uint32_t value;
  } kScenarios[] = {{"StrictDataSafety", 0},
                    {"LazyDataSafety", 0x100000},
                    {"HighAvailability", 0x5000000},
                    {"DeferredAvailability", 0x5100000},
                    {"ConfirmedDeferredAvailability", 0x5200000},
                    {"ReaderScalability", 0x10ffff}};
  // The comparison is exact, including upper and lower case. For a word that is not found, bits
  // keeps the value the caller gave it.
  for (const auto& row : kScenarios) {
    if (word == row.word) {
      bits = row.value;  // a description keeps the word as its flags
      return true;
    }
  }
  return false;
}

// Reads decimal digits only and stops at the first other character: "12abc" gives 12, and text
// without a leading number gives 0. A hexadecimal "0x100000" also gives 0, so that bit has to be
// written as 1048576.
int32_t Number(const ZrString& text) { return static_cast<int32_t>(std::strtol(text.StrGet(), nullptr, 10)); }

// Fills the description from the restore keys; false after throwing.
bool ReadRestoreKeys(JNIEnv* env, jobjectArray keys, jobjectArray values, ZrRestoreDesc& description) {
  // The pairs are all converted before the first one is applied, so a failed conversion leaves the
  // description as it was. An unknown scenario is found later, in the loop, when earlier keys may
  // already have changed the description; the caller must then drop it.
  std::vector<std::pair<ZrString, ZrString>> pairs;
  if (!JavaPairs(env, keys, values, pairs)) return false;
  uint32_t quality = 0;
  ZrParameterSet others;
  bool anyOther = false;
  for (const auto& [key, value] : pairs) {
    const std::string name = key.StrGet();
    if (name == "replicationLocation" || name == "location") {
      description.SetName(value);
    } else if (name == "mediaSequenceNumber") {
      description.SetLogNumber(Number(value));
    } else if (name == "qualityOfService") {
      // The numeric form and the scenario word collect into the same bits, in whichever order they
      // come and however often. With qualityOfService "1" and replicationScenario "LazyDataSafety"
      // the result is 0x100001. A later key can add bits but cannot clear those already set.
      quality |= static_cast<uint32_t>(Number(value));
    } else if (name == "replicationScenario") {
      uint32_t bits = 0;
      if (!ScenarioBits(value.StrGet(), bits)) {
        ThrowText(env, kRuntimeException, (std::string("Unknown scenario ") + value.StrGet()).c_str());
        return false;
      }
      quality |= bits;
    } else {
      // A key with no meaning here is no error: it is passed on with its value as a parameter of
      // the description. A misspelled key therefore does not throw at this point.
      others.Append(key, value, 1);
      anyOther = true;
    }
  }
  // Set even when no key named a quality, in which case it is 0, the same value as
  // StrictDataSafety. The parameters, by contrast, are attached only when at least one other key
  // was seen.
  description.SetReplicationScenario(quality);
  if (anyOther) description.SetParameters(&others);
  return true;
}

// Names and files of a backup switch into the two Java arrays.
void FillSwitchArrays(JNIEnv* env, jobjectArray names, jobjectArray files, const ZrString& oldFile,
                      const ZrString& newFile) {
  // Position 0 describes the old file and position 1 the new one, in both arrays, so Java can
  // match a label with its path by index. Callers have to pass a names array that is not null, and
  // each array given needs room for two elements; files may be null.
  env->SetObjectArrayElement(names, 0, env->NewStringUTF("oldFileName"));
  env->SetObjectArrayElement(names, 1, env->NewStringUTF("newFileName"));
  if (files != nullptr) {
    env->SetObjectArrayElement(files, 0, ZrStringToJava(env, oldFile));
    env->SetObjectArrayElement(files, 1, ZrStringToJava(env, newFile));
  }
}

// Whether the name and file arrays of a switch (either may be null) have
// room for both names; else -2002 is thrown before the switch, which would
// otherwise run and leave its names half written.
bool SwitchArraysFit(JNIEnv* env, jobjectArray names, jobjectArray files, ZrBase* base) {
  const auto fits = [env](jobjectArray a) { return a == nullptr || env->GetArrayLength(a) >= 2; };
  if (names == nullptr || (fits(names) && fits(files))) return true;
  ThrowDatabaseError(env, kBadArgument, base);
  return false;
}

// A handle native's base, or null after throwing the null pointer text.
ZrBase* OpenBase(JNIEnv* env, jint database) {
  // Null means that the exception is already pending. Callers just return their neutral value and
  // must not throw again.
  ZrBase* base = Database(database);
  if (base == nullptr) ThrowText(env, kRuntimeException, kNullPointer);
  return base;
}

int WithParameters(JNIEnv* env, jint database, jobjectArray keys, jobjectArray values,
                   const std::function<int(ZrBase&, ZrParameterSet&)>& call) {
  ZrBase* base = OpenBase(env, database);
  if (base == nullptr) return 0;
  // The set lives on this stack frame and is handed over by reference, which is enough because the
  // call runs before the function returns.
  ZrParameterSet parameters;
  AppendJavaParameters(parameters, env, keys, values);
  // The conversion reports failure through the pending exception and not through a result, so it
  // has to be asked for here; otherwise the kernel would run with an incomplete set.
  if (env->ExceptionCheck()) return 0;
  const int r = call(*base, parameters);
  return CheckDatabase(env, r, base) ? r : 0;
}

}  // namespace

namespace zrjbind {

// The Java collector on "zarn://" + server + "/" + database; a pair longer
// than 503 characters is refused without collecting.
int RunGarbageCollection(const ZrString& server, const ZrString& database) {
  // A string without text counts as empty, because building a std::string from a null pointer is
  // not allowed.
  const std::string s = server.StrGet() != nullptr ? server.StrGet() : "";
  const std::string d = database.StrGet() != nullptr ? database.StrGet() : "";
  if (s.size() + d.size() > 503) return kBadArgument;
  ZrJGarbageCollector collector;
  return collector.Run(ZrString(("zarn://" + s + "/" + d).c_str()));
}

}  // namespace zrjbind

extern "C" {

// Defines one exported native around a single kernel call. The lambda captures nothing, so the
// call can use base, db and constants but no argument of the native. The result is dropped because
// the Java method is void; a failure still reaches Java as the exception raised in ByName. The
// unnamed jint parameters are not read, but they belong to the native's signature and must stay.
#define ZRJ_BY_NAME_PROGRESS(name, call)                                                                        \
  JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1##name(                                \
      JNIEnv* env, jclass, jstring server, jstring database, jobject login, jobject progress,                    \
      jintArray descriptors, jobjectArray keys, jint, jobjectArray values, jint) {                              \
    ByName(env, server, database, login, progress, descriptors, keys, values,                                             \
           [](ZrBase& base, const ZrString& db) { return call; });                                              \
  }

// The name is pasted behind "__1", where JNI spells an underscore of the Java name as "_1". The
// entry recover thus becomes the native of the Java method _recover. Renaming an entry breaks the
// link to its Java method, which shows only when the method is called.
ZRJ_BY_NAME_PROGRESS(recover, base.Recover(db, 0))
ZRJ_BY_NAME_PROGRESS(reorganize, base.Reorg(db, 0, nullptr))
ZRJ_BY_NAME_PROGRESS(defragment, base.Defragment(db, 6))
ZRJ_BY_NAME_PROGRESS(reindex, base.ReIndex(db, 0, nullptr))
ZRJ_BY_NAME_PROGRESS(update, base.Update(db, 0, nullptr))
ZRJ_BY_NAME_PROGRESS(convert, base.Convert(db, nullptr, 0, nullptr))
ZRJ_BY_NAME_PROGRESS(versionAll, base.VersAll(db, 0, nullptr))

#undef ZRJ_BY_NAME_PROGRESS

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1forceNoRecovery(
    JNIEnv* env, jclass, jstring server, jstring database, jobject login, jintArray descriptors, jobjectArray keys,
    jint, jobjectArray values, jint) {
  // This operation takes no progress object from Java, so null goes into the common sequence,
  // which otherwise runs unchanged, descriptors included.
  ByName(env, server, database, login, nullptr, descriptors, keys, values,
         [](ZrBase& base, const ZrString& db) { return base.ForceNoRecovery(db); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1forceDisableReplication(
    JNIEnv* env, jclass, jstring server, jstring database, jobject login, jintArray descriptors, jobjectArray keys,
    jint, jobjectArray values, jint) {
  ByName(env, server, database, login, nullptr, descriptors, keys, values,
         [](ZrBase& base, const ZrString& db) { return base.ForceDisableReplication(db); });
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseXCheck(
    JNIEnv* env, jclass, jstring server, jstring database, jobject login, jobject progress, jintArray descriptors,
    jobjectArray keys, jint, jobjectArray values, jint, jobjectArray operationKeys, jint, jobjectArray operationValues,
    jint) {
  // Two groups of pairs arrive. The operation pairs become this set for the kernel's check, while
  // keys and values go to the start of the runtime. The set is filled first, so a failed
  // conversion returns before the runtime is started or a connection made.
  ZrParameterSet parameters;
  AppendJavaParameters(parameters, env, operationKeys, operationValues);
  if (env->ExceptionCheck()) return 0;
  // The lambda refers to the local set, which is valid because ByName runs the operation before it
  // returns. The kernel's result goes back to Java, with 0 after an exception.
  return ByName(env, server, database, login, progress, descriptors, keys, values,
                [&](ZrBase& base, const ZrString& db) { return base.DatabaseCheck(db, 0, &parameters); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseRecoding(
    JNIEnv* env, jclass, jstring server, jstring database, jobject login, jobject progress, jintArray descriptors,
    jobjectArray keys, jint, jobjectArray values, jint, jobjectArray operationKeys, jint, jobjectArray operationValues,
    jint) {
  // The same order as in the check above: the operation pairs are converted before the runtime
  // starts. Here the kernel's result is dropped, and Java learns of a failure from the exception
  // alone.
  ZrParameterSet parameters;
  AppendJavaParameters(parameters, env, operationKeys, operationValues);
  if (env->ExceptionCheck()) return;
  ByName(env, server, database, login, progress, descriptors, keys, values,
         [&](ZrBase& base, const ZrString& db) { return base.DatabaseRecoding(db, 0, &parameters); });
}

// The restore keys are read after the connection and before the
// descriptors.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1restoreBackup(
    JNIEnv* env, jclass, jstring server, jstring database, jobject login, jobject progress, jintArray descriptors,
    jobjectArray keys, jint, jobjectArray values, jint, jobjectArray restoreKeys, jint, jobjectArray restoreValues,
    jint) {
  // Shared by the two lambdas below and therefore declared outside them. The preparation fills it
  // once the connection stands and the operation reads it afterwards. If reading the keys throws,
  // the preparation returns false and the restore is not called with a half-filled description.
  ZrRestoreDesc description(4);
  ByName(
      env, server, database, login, progress, descriptors, keys, values,
      [&](ZrBase& base, const ZrString& db) { return base.RestoreBackup(db, description, nullptr); },
      [&](ZrBase&) { return ReadRestoreKeys(env, restoreKeys, restoreValues, description); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1gc(JNIEnv* env, jclass, jstring server,
                                                                         jstring database, jobject login,
                                                                         jobjectArray keys, jint,
                                                                         jobjectArray values, jint) {
  // Uses the frame alone and not ByName: the collector is given an address instead of a connected
  // base, so there are no descriptors or progress to set up. For the same reason the check gets no
  // base. A pair of names that is too long comes back as kBadArgument and is reported on this path
  // too.
  ByNameFrame(env, server, database, login, keys, values, [env](const ZrString& serverText, const ZrString& name) {
    CheckDatabase(env, RunGarbageCollection(serverText, name), nullptr);
  });
}

// ---- The master dictionary's schemata.

namespace {

// A temporary master dictionary connected to the server; `step` runs on
// it with the master dictionary's name. Released on every path.
void OnMaster(JNIEnv* env, jstring server, jstring master, jobject login, jobjectArray keys, jobjectArray values,
              const std::function<int(ZrMasterDict&, const ZrString&)>& step) {
  ByNameFrame(env, server, master, login, keys, values, [&](const ZrString& serverText, const ZrString& name) {
    ZrMasterDict dict;
    int r = dict.Connect(serverText);
    // The step may or may not open the dictionary, so the cleanup asks for the state. After a
    // failed Connect neither call need run, after a failed open the dictionary is just
    // disconnected, and an opened one is closed first and then disconnected. The result is checked
    // before this cleanup.
    if (r >= 0) r = step(dict, name);
    CheckDatabase(env, r, &dict);
    if (dict.GetState() == ZrBaseOpened) dict.Close();
    if (dict.GetState() != ZrBaseUnconnected) dict.Disconnect();
  });
}

// Adding or removing a schema (`change`) on the master dictionary opened
// exclusively.
void ChangeSchema(JNIEnv* env, jstring server, jstring master, jstring schema, jobject login, jobjectArray keys,
                  jobjectArray values, int (ZrMasterDict::*change)(const ZrString&)) {
  ZrString schemaName;
  // Gives up only when an exception is pending. A zero answer without one goes on with schemaName
  // as the conversion left it, unlike the server and master names, where any zero answer skips the
  // body.
  if (JavaStringToNative(env, schema, schemaName) == 0 && env->ExceptionCheck()) return;
  OnMaster(env, server, master, login, keys, values, [&](ZrMasterDict& dict, const ZrString& name) {
    // A failed open is returned as it is, so the change is not tried and OnMaster reports the
    // reason for the open's failure. Closing is left to OnMaster, which sees the opened state
    // whether the change succeeded or not.
    const int r = dict.Open(name, 4, nullptr, 0);
    return r < 0 ? r : (dict.*change)(schemaName);
  });
}

}  // namespace

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1addSchema(JNIEnv* env, jclass, jstring server,
                                                                                jstring master, jstring schema,
                                                                                jobject login, jobjectArray keys,
                                                                                jint, jobjectArray values, jint) {
  // Adding and removing share the whole path and differ in the member function passed. A further
  // schema change with the same signature can be added the same way.
  ChangeSchema(env, server, master, schema, login, keys, values, &ZrMasterDict::AddDictionary);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1removeSchema(JNIEnv* env, jclass,
                                                                                   jstring server, jstring master,
                                                                                   jstring schema, jobject login,
                                                                                   jobjectArray keys, jint,
                                                                                   jobjectArray values, jint) {
  ChangeSchema(env, server, master, schema, login, keys, values, &ZrMasterDict::RemoveDictionary);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1updateMasterSchema(
    JNIEnv* env, jclass, jstring server, jstring master, jobject login, jobjectArray keys, jint, jobjectArray values,
    jint) {
  // The qualified name calls the Update of ZrBase itself, even if ZrMasterDict declares or
  // overrides one. Unlike the schema changes, this step does not open the dictionary first; it
  // hands the name to the kernel call.
  OnMaster(env, server, master, login, keys, values,
           [](ZrMasterDict& dict, const ZrString& name) { return dict.ZrBase::Update(name, 0, nullptr); });
}

// ---- On an open database.

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1beginExternalBackup(JNIEnv* env, jclass,
                                                                                          jint database) {
  // With no base the exception is already pending and nothing more is done. The same form serves
  // the other natives here that make one kernel call and return nothing.
  if (ZrBase* base = OpenBase(env, database)) CheckDatabase(env, base->BeginExternalBackup(), base);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1endExternalBackup(JNIEnv* env, jclass,
                                                                                        jint database) {
  if (ZrBase* base = OpenBase(env, database)) CheckDatabase(env, base->EndExternalBackup(), base);
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1isExternalBackupRunning(JNIEnv* env,
                                                                                                  jclass,
                                                                                                  jint database) {
  ZrBase* base = OpenBase(env, database);
  // A bad handle answers false with the exception pending, so false alone does not prove that no
  // backup is running. Any nonzero kernel answer counts as running.
  return base != nullptr && base->IsExternalBackupRunning() != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1beginExternalBackupWithSwitchBackup(
    JNIEnv* env, jclass, jint database, jobjectArray names, jint, jobjectArray files, jint) {
  ZrBase* base = OpenBase(env, database);
  if (base == nullptr || !SwitchArraysFit(env, names, files, base)) return 0;
  ZrString oldFile, newFile;
  if (!CheckDatabase(env, base->BeginExternalBackup(oldFile, newFile), base)) return 0;
  if (oldFile.IsEmpty() != 0 || newFile.IsEmpty() != 0 || names == nullptr) return 0;
  FillSwitchArrays(env, names, files, oldFile, newFile);
  return 2;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1beginIncrementalBackup(JNIEnv* env, jclass,
                                                                                             jint database,
                                                                                             jstring target) {
  ZrBase* base = OpenBase(env, database);
  if (base == nullptr) return;
  ZrString directory;
  // A target that does not convert ends the native before the kernel is called, so no backup
  // begins with an empty directory name.
  if (JavaStringToNative(env, target, directory) == 0) return;
  CheckDatabase(env, base->BeginIncrementalBackup(directory), base);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1endIncrementalBackup(JNIEnv* env, jclass,
                                                                                           jint database) {
  if (ZrBase* base = OpenBase(env, database)) CheckDatabase(env, base->EndIncrementalBackup(), base);
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1isIncrementalBackupRunning(
    JNIEnv* env, jclass, jint database) {
  ZrBase* base = OpenBase(env, database);
  return base != nullptr && base->IsIncrementalBackupRunning() != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1switchBackup(JNIEnv* env, jclass,
                                                                                   jint database,
                                                                                   jobjectArray names, jint,
                                                                                   jobjectArray files, jint) {
  ZrBase* base = OpenBase(env, database);
  if (base == nullptr || !SwitchArraysFit(env, names, files, base)) return 0;
  ZrString oldFile, newFile;
  if (!CheckDatabase(env, base->SwitchBackup(oldFile, newFile), base)) return 0;
  if (names != nullptr) FillSwitchArrays(env, names, files, oldFile, newFile);
  return 2;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1enableRecovery(JNIEnv* env, jclass,
                                                                                     jint database) {
  if (ZrBase* base = OpenBase(env, database)) CheckDatabase(env, base->EnableRecovery(), base);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1disableRecovery(JNIEnv* env, jclass,
                                                                                      jint database) {
  if (ZrBase* base = OpenBase(env, database)) CheckDatabase(env, base->DisableRecovery(), base);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1configureRecovery(
    JNIEnv* env, jclass, jint database, jobjectArray keys, jint, jobjectArray values, jint) {
  // The number the kernel returns is dropped because the Java method is void; a failure has
  // already been turned into an exception in WithParameters.
  WithParameters(env, database, keys, values,
                 [](ZrBase& base, ZrParameterSet& parameters) { return base.ConfigureRecovery(parameters); });
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1recoveryState(JNIEnv* env, jclass,
                                                                                    jint database,
                                                                                    jobjectArray names, jint,
                                                                                    jobjectArray values, jint) {
  ZrBase* base = OpenBase(env, database);
  if (base == nullptr) return 0;
  ZrParameterSet parameters;
  if (!CheckDatabase(env, base->RecoveryState(parameters), base)) return 0;
  const uint32_t count = parameters.GetNum();
  if (names == nullptr) return static_cast<jint>(count);
  const jsize room = std::min(env->GetArrayLength(names), values != nullptr ? env->GetArrayLength(values) : 0);
  for (uint32_t i = 0; i < count && static_cast<jsize>(i) < room; ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    if (parameters.Element(i, name, value) < 0) break;
    // Each string goes as soon as the array holds it, so that a long list
    // does not fill the caller's local frame.
    jstring text = ZrStringToJava(env, *name);
    env->SetObjectArrayElement(names, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
    text = ZrStringToJava(env, *value);
    env->SetObjectArrayElement(values, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
  }
  return static_cast<jint>(count);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseCheck(JNIEnv* env, jclass,
                                                                                    jint database,
                                                                                    jobjectArray keys, jint,
                                                                                    jobjectArray values, jint) {
  // Works on the open database with the pairs from Java. A result of 0 can be the check's own
  // answer or follow an exception, so Java has to rely on the exception to tell them apart.
  return WithParameters(env, database, keys, values,
                        [](ZrBase& base, ZrParameterSet& parameters) { return base.DatabaseCheck(&parameters); });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1scanEventLog(JNIEnv* env, jclass,
                                                                                   jint database,
                                                                                   jobjectArray keys, jint,
                                                                                   jobjectArray values, jint) {
  WithParameters(env, database, keys, values,
                 [](ZrBase& base, ZrParameterSet& parameters) { return base.ScanEventLog(parameters); });
}

// ---- File information, by the positions the Java class fixes.

namespace {

// The file information of the open database: false after throwing.
bool FileInfo(JNIEnv* env, jint database, ZrFileInfo* data, ZrFileInfo* index) {
  ZrBase* base = OpenBase(env, database);
  if (base == nullptr) return false;
  ZrAdmin* admin = base->GetAdmin();
  // A base without an administration object is reported as the error -2008 through the same check
  // as a kernel failure. The index may be null when a caller wants the data file alone. Callers
  // also pass types derived from ZrFileInfo and may read their fields only after true.
  return CheckDatabase(env, admin != nullptr ? admin->DatabaseFileInfo(data, index) : -2008, base);
}

// Writes relative to out, so one function serves both halves of the result: the caller passes the
// start of the array for the data file and a shifted pointer for the index file. The positions
// come from the constants of the Java class, so both sides must be built from the same values.
void PlainValues(const ZrFileInfo& info, jint* out) {
  out[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_STATUS] = static_cast<jint>(info.status);
  out[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_USED_CLUSTERS] = static_cast<jint>(info.usedClusters);
  out[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_FREE_CLUSTERS] = static_cast<jint>(info.freeClusters);
  out[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_TOTAL_CLUSTERS] = static_cast<jint>(info.totalClusters);
  out[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_SIZE] = static_cast<jint>(info.fileSize);
  out[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_CLUSTER_SIZE] = info.clusterSize;
  out[com_zarn_rt_backend_zarn_DatabaseMethods_FILE_STORE_VERSION] = static_cast<jint>(info.storeVersion);
}

void DateTimeValues(JNIEnv* env, const ZrDateTime& value, jintArray target) { DateTimeToJava(env, value, target); }

}  // namespace

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfo(JNIEnv* env, jclass,
                                                                                  jint database,
                                                                                  jintArray values) {
  const jsize n = 2 * com_zarn_rt_backend_zarn_DatabaseMethods_FILE_VALUES;
  // The array is checked before any information is read. OpenBase comes first on this path so that
  // a bad handle is reported as the null pointer text, and an unusable array as kBadArgument only
  // when the base exists. Either way exactly one of the two is thrown.
  if (values == nullptr || env->GetArrayLength(values) < n) {
    if (OpenBase(env, database) != nullptr) ThrowDatabaseError(env, kBadArgument, Database(database));
    return;
  }
  ZrFileInfo data(4), index(4);
  if (!FileInfo(env, database, &data, &index)) return;
  // Starts as zeros, so a position that PlainValues does not assign reaches Java as 0 and not as
  // leftover stack content.
  jint out[2 * com_zarn_rt_backend_zarn_DatabaseMethods_FILE_VALUES] = {};
  PlainValues(data, out);
  // The field at position p of the index file lands at FILE_INDEX_OFFSET + p. The offset and the
  // positions have to stay within twice FILE_VALUES, the size of out.
  PlainValues(index, out + com_zarn_rt_backend_zarn_DatabaseMethods_FILE_INDEX_OFFSET);
  env->SetIntArrayRegion(values, 0, n, out);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfoExtended(JNIEnv* env, jclass,
                                                                                          jint database,
                                                                                          jintArray values) {
  const jsize n = com_zarn_rt_backend_zarn_DatabaseMethods_EXTENDED_VALUES;
  if (values == nullptr || env->GetArrayLength(values) < n) {
    if (OpenBase(env, database) != nullptr) ThrowDatabaseError(env, kBadArgument, Database(database));
    return;
  }
  ZrFileInfoExtended info(4);
  if (!FileInfo(env, database, &info, nullptr)) return;
  jint out[com_zarn_rt_backend_zarn_DatabaseMethods_EXTENDED_VALUES];
  // The Java positions start at 0, while the kernel's array is read from EXTENDED_NODES on: out[0]
  // takes that element, out[1] the one after it. The order in Java thus follows the kernel's order
  // without gaps, and the loop fills all of out, which is why it needs no initial zeros.
  for (int i = 0; i < n; ++i) out[i] = static_cast<jint>(info.extended[com_zarn_rt_backend_zarn_DatabaseMethods_EXTENDED_NODES + i]);
  env->SetIntArrayRegion(values, 0, n, out);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getFileInfoRootBlock(
    JNIEnv* env, jclass, jint database, jintArray values, jobjectArray texts, jint, jintArray created,
    jintArray modified, jintArray rootCreated, jintArray rootConverted) {
  const jsize n = com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_VALUES;
  // Four is the number of text rows written below. A further text needs this limit raised with it,
  // or a shorter array would pass the check and fail while it is being filled.
  if (values == nullptr || env->GetArrayLength(values) < n || texts == nullptr || env->GetArrayLength(texts) < 4) {
    if (OpenBase(env, database) != nullptr) ThrowDatabaseError(env, kBadArgument, Database(database));
    return;
  }
  ZrFileInfoRootBlock info(4);
  if (!FileInfo(env, database, &info, nullptr)) return;
  // Not set to zero, so the assignments below have to cover each position up to ROOT_VALUES. A new
  // position in the Java class needs its own line here.
  jint out[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_VALUES];
  out[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_DATA_CLUSTER_SIZE] = static_cast<jint>(info.dataClusterSize);
  out[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_RECORD_HEADER_SIZE] = static_cast<jint>(info.recordHeaderSize);
  out[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_CLUSTER_SIZE] = info.clusterSize;
  out[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_PROPERTIES] = info.properties;
  out[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_TYPE_MGR_VERSION] = info.typeMgrVersion;
  out[com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_CONVERT_TO_DUP_TREE] = info.convert2DupTree;
  env->SetIntArrayRegion(values, 0, n, out);
  int a = 0, b = 0, c = 0, d = 0;
  info.GetNeededBuild(a, b, c, d);
  // Large enough for any four values: an int takes at most 11 characters, so 44 with three dots,
  // the newline and the final zero make 49. The newline is part of the text that Java receives.
  char build[64];
  std::snprintf(build, sizeof build, "%d.%d.%d.%d\n", a, b, c, d);
  ZrString highest;
  info.highWater.PrintToZrString(highest, nullptr);
  // Each text carries its own position in the Java array, so the order of the rows does not
  // matter.
  const struct {
    int position;
    ZrString text;
  } rows[] = {{com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_TEXT_NEEDED_BUILD, ZrString(build)},
              {com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_TEXT_HIGHEST_ID, highest},
              {com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_TEXT_DICTIONARY, info.dictionaryName},
              {com_zarn_rt_backend_zarn_DatabaseMethods_ROOT_TEXT_DICTIONARY_SERVER, info.dictionaryServer}};
  for (const auto& row : rows) {
    jstring s = ZrStringToJava(env, row.text);
    env->SetObjectArrayElement(texts, row.position, s);
    env->DeleteLocalRef(s);
  }
  // Each date goes into an int array of its own, apart from the values and the texts. These come
  // last, after all values and texts have been stored.
  DateTimeValues(env, info.created, created);
  DateTimeValues(env, info.modified, modified);
  DateTimeValues(env, info.rootCreated, rootCreated);
  DateTimeValues(env, info.rootConverted, rootConverted);
}

}  // extern "C"
