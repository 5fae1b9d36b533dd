// What the Java binding's benchmarks share: the clock, a Java virtual
// machine with the binding's classes, the check of a native call's
// exception, and the peers program's rates by "peer/workload", read from
// its "peer=... workload=... rate=..." lines (each line is passed on to
// standard output, so that one run prints both sides); the frame that makes
// a bench's virtual machine, dictionary and database.
#ifndef JBINDBENCH_H
#define JBINDBENCH_H

#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "com_zarn_rt_backend_zarn_Library.h"
#include "slots.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrmetatype.h"

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline JNIEnv* StartVm() {
  static std::string classPath = std::string("-Djava.class.path=") + ZR_JBIND_CLASSPATH;
  JavaVMOption options[2];
  options[0].optionString = classPath.data();
  options[1].optionString = const_cast<char*>("-Xrs");
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = 2;
  args.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
  return env;
}

// True, with the exception described and cleared, when the last native
// call of `step` threw.
inline bool Failed(JNIEnv* env, const char* program, const char* step) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  std::fprintf(stderr, "%s: %s failed\n", program, step);
  return true;
}

// A slot table of the bench class's two members (the 32-bit `a` and the
// string payload, Java type codes 4 and 7) prepared through the writer's or
// the reader's natives; 0 when the preparation threw.
inline jint PreparedSlots(JNIEnv* env, const char* program, ZrMetaClass* cls, ZrBase* base,
                          void (*prepare)(JNIEnv*, jclass, jstring, jint, jint, jstring, jint),
                          jint (*end)(JNIEnv*, jclass, jint)) {
  const jint table =
      zrjbind::IssueHandle(new zrjbind::MemberSlotTable(cls, base, 2, false), zrjbind::HandleKind::SlotTable);
  for (int code : {4, 7}) prepare(env, nullptr, env->NewStringUTF("m"), code, 0, nullptr, table);
  end(env, nullptr, table);
  return Failed(env, program, "prepare") ? 0 : table;
}

// The rates of `program DIR/peers PEER`; none when it cannot run.
inline std::map<std::string, double> RunPeers(const char* program, const std::string& dir, const char* peer) {
  std::map<std::string, double> rates;
  std::system(("mkdir -p " + dir + "/peers").c_str());
  FILE* pipe = popen((std::string(program) + " " + dir + "/peers " + peer).c_str(), "r");
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    char name[64] = "", workload[16] = "";
    double rate = 0;
    if (std::sscanf(line, "peer=%63s workload=%15s rate=%lf", name, workload, &rate) == 3)
      rates[std::string(name) + "/" + workload] = rate;
  }
  pclose(pipe);
  return rates;
}

// A bench's frame: `program DIR [peers-program]`; the peers' rates of `peer`
// when a peers program is named, a fresh "DIR/jbind" with an empty
// configuration, the virtual machine with the binding, and the dictionary
// "xdict" with the class `desc` declares and the database "db" of it. 0, or
// the program's exit code with the reason on standard error.
inline int PrepareBench(int argc, char** argv, const char* program, const char* peer,
                        ZrMetaPersClass* (*desc)(ZrClassDict*), std::map<std::string, double>& peers,
                        JNIEnv*& env, std::string& dbName) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [peers-program]\n", program);
    return 2;
  }
  const std::string dir = argv[1];
  if (argc > 2) peers = RunPeers(argv[2], dir, peer);
  const std::string root = dir + "/jbind";
  std::system(("rm -rf " + root + " && mkdir -p " + root).c_str());
  std::ofstream(root + "/bench.cfg") << "";
  setenv("ZRINIFILE", (root + "/bench.cfg").c_str(), 1);
  env = StartVm();
  if (env == nullptr || Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr) == 0) {
    std::fprintf(stderr, "%s: no virtual machine\n", program);
    return 1;
  }
  const std::string dictName = root + "/xdict";
  dbName = root + "/db";
  zrjbind::AcquireRuntime();
  int made = 0;
  {
    ZrClassDict dict;
    unsigned short flags = 0;
    ZrBase base;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr) != 0 ||
        dict.BeginModify() != 0 || dict.AddDesc(desc(&dict), flags, 0, nullptr) != 0 || dict.Link() != 0 ||
        dict.EndModify() != 0 || base.Connect(ZrString("LOCAL")) != 0 ||
        base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr) != 0) {
      std::fprintf(stderr, "%s: no database\n", program);
      made = 1;
    } else {
      base.Close();
      dict.Close();
    }
  }
  if (made == 0) zrjbind::ReleaseRuntime();
  return made;
}

#endif
